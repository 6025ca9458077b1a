#include "platterlog.h"

#include <QString>

#include "writelog.h"

namespace platter {

void logFailure(const char* source, int line, const QString& what)
{
    WriteLogHeader(source, line);
    WriteLog("%s", qUtf8Printable(what));
}

} // namespace platter

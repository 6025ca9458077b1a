#include "platterlog.h"

#include <QString>

#include "writelog.h"

namespace platter {

void logFailure(const char* source, int line)
{
    WriteLogHeader(source, line);
    WriteLog("%s", "");
}

void logProblem(const char* source, int line, const QString& message)
{
    WriteLogHeader(source, line);
    WriteLog("%s", qUtf8Printable(message));
}

} // namespace platter

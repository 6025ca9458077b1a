#include "platterlog.h"

#include "writelog.h"

namespace platter {

void logFailure(const char* source, int line)
{
    WriteLogHeader(source, line);
    WriteLog("%s", "");
}

} // namespace platter

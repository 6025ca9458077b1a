/*
 * Passes the text as a "%s" argument, so percent signs in it are printed as they are.
 */
#include "platterlog.h"

#include <QString>

#include "writelog.h"

namespace platter {

void logNote(const char* source, int line, const QString& what)
{
    WriteLogHeader(source, line);
    WriteLog("%s", qUtf8Printable(what));
}

void logFailure(const char* source, int line, const QString& what)
{
    logNote(source, line, what);
}

} // namespace platter

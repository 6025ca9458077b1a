#include "joblog.h"

#include <QLoggingCategory>

#include "writelog.h"

Q_LOGGING_CATEGORY(lcBurnJobs, "tessaly.burnjobs", QtWarningMsg)

namespace JobLog {

void error(const char* source, int line)
{
    WriteLogHeader(source, line);
    WriteLog("%s", "");
}

void step(const QString& text)
{
    qCDebug(lcBurnJobs).noquote() << text;
}

} // namespace JobLog

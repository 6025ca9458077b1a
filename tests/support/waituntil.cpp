/*
 * Polls the condition with events processed between checks; the condition is tested before the
 * deadline, so even zero seconds allows one look.
 */
#include "testsupport.h"

#include <QDeadlineTimer>

QString waitUntil(const QString& what, const std::function<bool()>& done, const std::function<QString()>& seen,
                  int seconds)
{
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return QStringLiteral("waited %1 s for %2; last seen: %3").arg(seconds).arg(what, seen());
        QTest::qWait(10);
    }
    return QString();
}

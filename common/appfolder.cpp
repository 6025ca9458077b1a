/*
 * Joins relative names to a folder looked up afresh on each call, and cleans the result, so
 * "pattern/" loses its trailing slash.
 */
#include "appfolder.h"

#include <QCoreApplication>
#include <QDir>

namespace AppFolder {

QString path()
{
    const QString override = qEnvironmentVariable(kOverrideVariable);
    if (!override.isEmpty())
        return QDir::cleanPath(override);
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString filePath(const QString& relative)
{
    return QDir::cleanPath(path() + QLatin1Char('/') + relative);
}

} // namespace AppFolder

/*
 * Fills a Settings value from the "drives" group of an INI file, starting from the struct's
 * defaults so that a key left out keeps its default. load chooses the file and hands it to
 * fromFile, which resolves relative paths and picks the backend.
 */
#include "discsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cstdlib>

namespace DiscRecording {

Settings Settings::load(const std::string& appFolder)
{
    // An empty variable counts as unset. A named file is not tested for existence, so a wrong path
    // yields the defaults with sourceFile set.
    const char* named = std::getenv(kSettingsVariable);
    if (named && *named)
        return fromFile(named);
    const QString beside = QDir(QString::fromStdString(appFolder)).filePath(QLatin1String(kSettingsFileName));
    // With an empty folder the path would be relative to the working directory, hence the check.
    if (!appFolder.empty() && QFileInfo(beside).isFile())
        return fromFile(beside.toStdString());
    return Settings();
}

Settings Settings::fromFile(const std::string& path)
{
    Settings settings;
    const QFileInfo file(QString::fromStdString(path));
    settings.sourceFile = file.absoluteFilePath().toStdString();
    const QDir folder = file.absoluteDir();
    QSettings ini(file.absoluteFilePath(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("drives"));

    const QString simulated = ini.value(QStringLiteral("simulated")).toString();
    if (!simulated.isEmpty())
        settings.simulatedDrivesFile = QDir::cleanPath(folder.absoluteFilePath(simulated)).toStdString();
    // Simulated drives run whenever a drives file is named, unless libburn is asked for.
    const QString backend = ini.value(QStringLiteral("backend")).toString().trimmed().toLower();
    // Any other word, such as "libburn", keeps Libburn even when a drives file is named.
    if (backend == QLatin1String("simulated") || (backend.isEmpty() && !simulated.isEmpty()))
        settings.kind = Kind::Simulated;

    settings.scanDrives = ini.value(QStringLiteral("scan"), true).toBool();
    const QString stdio = ini.value(QStringLiteral("stdio")).toString();
    if (!stdio.isEmpty())
        settings.stdioPath = QDir::cleanPath(folder.absoluteFilePath(stdio)).toStdString();
    const QString disc = ini.value(QStringLiteral("stdioDisc")).toString();
    if (!disc.isEmpty())
        settings.stdioDisc = mediaTypeFromName(disc.toStdString());
    return settings;
}

} // namespace DiscRecording

#pragma once

#include <QString>
#include <QStringList>

// Work folders named after the process that made them, "<prefix><process id>-XXXXXX": a folder
// whose process is gone (a crash, a kill, the machine going down) can be told from one in use, so
// the next start can take back its room.
namespace PidFolder {

// The QTemporaryDir template of a work folder of this process in `parent`.
QString templateIn(const QString& parent, const QString& prefix);

// Removes the folders in `parent` named "<prefix><process id>-..." whose process is gone: plain
// folders of this user only, never through a link; a folder of this process or of one that still
// runs stays. What could not be removed, one line each naming the path and why.
QStringList removeOrphans(const QString& parent, const QString& prefix);

} // namespace PidFolder

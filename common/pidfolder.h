#pragma once

#include <QString>
#include <QStringList>

// Work folders named after the process that made them, "<prefix><process id>-XXXXXX": a folder
// whose process is gone (a crash, a kill, the machine going down) can be told from one in use, so
// the next start can take back its room.
namespace PidFolder {

// The QTemporaryDir template of a work folder of this process in `parent`.
QString templateIn(const QString& parent, const QString& prefix);

// Removes the folders in `parent` named "<prefix><process id>-..." whose process is gone. Only in
// a folder whose names nobody else can change (SharedFolder's rule), so that a name there still
// stands for what we made; and only run folders, as they are made: folders of this user that
// nobody else can enter (0700), held on a descriptor and emptied through it. A folder of this
// process or of one that still runs stays. What stays that should have gone, one line each naming
// the path and why; a refused `parent` is one line.
QStringList removeOrphans(const QString& parent, const QString& prefix);

} // namespace PidFolder

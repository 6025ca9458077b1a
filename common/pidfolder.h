#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Descriptor;
class WorkFolder;

// Work folders named after the process that made them, "<prefix><process id>-XXXXXX": a folder
// whose process is gone (a crash, a kill, the machine going down) can be told from one in use, so
// the next start can take back its room.
namespace PidFolder {

// The QTemporaryDir template of a work folder of this process in `parent`.
QString templateIn(const QString& parent, const QString& prefix);

// Makes a work folder of this process in `parent` (as templateIn() names it) and, in it, the mark
// that tells it at a later start as a folder a run made: a name and a mode are no such proof, any
// folder of the user's renamed there has them. Null, with `problem` saying why, when either cannot
// be made; a folder whose mark cannot be made is removed again. `held`, when given, receives the
// folder opened for reading, found through `parent` held as it was looked at.
std::unique_ptr<WorkFolder> makeIn(const QString& parent, const QString& prefix, QString& problem,
                                   Descriptor* held = nullptr);

// Removes the folders in `parent` named "<prefix><process id>-..." whose process is gone. Only in
// a folder whose names nobody else can change (SharedFolder's rule), so that a name there still
// stands for what we made; and only run folders: folders of this user that nobody else can look
// in, whatever their mode shows, that hold the mark makeIn() made in them. They are held on a
// descriptor and emptied through it. A folder of this process or of one that still runs stays. What
// stays that should have gone, one line each naming the path and why (a folder of ours there
// without its mark, as an older version left them, among them); a refused `parent` is one line.
QStringList removeOrphans(const QString& parent, const QString& prefix);

} // namespace PidFolder

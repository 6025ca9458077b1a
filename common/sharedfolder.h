#pragma once

#include <QString>

struct stat;

// What another user can do to a folder of ours: the one rule for whether names in a folder, or on
// the way to it, can be changed by someone else.
namespace SharedFolder {

// Why another user could rename, replace or plant a name in the folder `folder` describes: it may
// be written by others and lacks the sticky bit. Empty when nobody else can.
QString whyOthersCanChangeNamesIn(const struct stat& folder);

// Why another user could move what lies in the folder held at `folderFd` (shown as `path`) out of
// its place, or put something of theirs on its way: a folder on the way up that is not ours or
// root's, or whose names others can change. Empty when nobody can.
QString whoCouldChangeTheWayTo(int folderFd, QString path);

} // namespace SharedFolder

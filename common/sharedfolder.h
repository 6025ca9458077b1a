#pragma once

#include <QString>

#include "descriptor.h"

struct stat;

// What another user can do to a folder of ours: the one rule for whether names in a folder, or on
// the way to it, can be changed by someone else.
namespace SharedFolder {

// Why another user could rename, replace or plant a name in the folder `folder` describes: it lacks
// the sticky bit and may be written by others, or by a group that can hold another user (one that
// names another member, or is another user's main group). Empty when nobody else can.
QString whyOthersCanChangeNamesIn(const struct stat& folder);

// Why someone else could rename, replace or remove names in the folder `folder` describes: it is
// another user's (not ours or root's), or whyOthersCanChangeNamesIn(). Empty when nobody else can.
QString whoElseCanChangeNamesIn(const struct stat& folder);

// Why another user could move what lies in the folder held at `folderFd` (shown as `path`) out of
// its place, or put something of theirs on its way: a folder on the way up that is not ours or
// root's, or whose names others can change. Empty when nobody can.
QString whoCouldChangeTheWayTo(int folderFd, QString path);

// The folder `path` reached and held as Descriptors::holdFolder() does (made first with
// MissingFolder::IsMade), its problem also saying who else could change the way to it.
Descriptors::HeldFolder holdFolderOnlyWeCanChange(const QString& path, Descriptors::MissingFolder missing);

} // namespace SharedFolder

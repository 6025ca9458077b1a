#pragma once

#include <QString>

#include "descriptor.h"

// What another user can do to a folder of ours: the one rule for whether names in a folder, or on
// the way to it, can be changed by someone else. It asks what the kernel would let other users do:
// the mode bits, the access list and the groups, and whether they can reach the folder at all, by
// any way: through every place in this process's mount table where its file system shows it.
namespace SharedFolder {

// Why someone else could rename, replace, remove or plant a name in the folder held at `folderFd`
// (O_PATH will do): it is another user's (not ours or root's); or it lacks the sticky bit, some
// other user can search every folder above it, and others may write it, through the other bits, a
// group that can hold another user (one that names another member, is another user's main group,
// or cannot be read), or an access list entry of another user or of such a group. The reason says
// who, and what to do. Empty when nobody else can.
QString whoElseCanChangeNamesIn(int folderFd);

// Why another user could move what lies in the folder held at `folderFd` (shown as `path`) out of
// its place, or put something of theirs on its way: the folder or one above it is another user's,
// or others who can reach it can change its names (as whoElseCanChangeNamesIn()). A folder that no
// other user can search closes the way below it, whatever the modes there say. Empty when nobody
// can.
QString whoCouldChangeTheWayTo(int folderFd, QString path);

// Why another user could list the folder held at `folderFd` (O_PATH will do) or go through it to
// what lies below: it is another user's, or some other user can search every folder above it and
// may read or search it, by the same counting as whoElseCanChangeNamesIn(). The one test of a
// private folder, whatever its mode shows: a file system that fixes modes (FAT, exFAT, NTFS) shows
// 0777 on folders nobody else can reach. Empty when nobody else can.
QString whoElseCanLookIn(int folderFd);

// The folder `path` reached and held as Descriptors::holdFolder() does (made first with
// MissingFolder::IsMade), its problem also saying who else could change the way to it.
Descriptors::HeldFolder holdFolderOnlyWeCanChange(const QString& path, Descriptors::MissingFolder missing);

} // namespace SharedFolder

#pragma once

#include <QString>

#include "descriptor.h"

namespace Descriptors {

// The folder `path` names, reached as followLinks() goes and opened only as a place to work in
// (O_PATH: a folder we may pass and write but not list will do), its own name not followed: a link
// there is no folder. Invalid, with `why`, when it cannot be reached.
Descriptor reachFolderPlace(const QString& path, QString& why);

// A file of ours made anew, 0600, in the folder held at `folderFd`, under a fresh name
// "<prefix><random>" it sets `name` to, and open for writing: nothing of anyone else's is reused,
// nor a link followed. -1, with errno, when none can be made.
int makeFreshFileIn(int folderFd, const QByteArray& prefix, QByteArray& name);

} // namespace Descriptors

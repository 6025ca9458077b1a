#pragma once

#include <QString>

#include "descriptor.h"

namespace Descriptors {

// The folder `path` names, reached as followLinks() goes and opened only as a place to work in
// (O_PATH: a folder we may pass and write but not list will do), its own name not followed: a link
// there is no folder. Invalid, with `why`, when it cannot be reached.
Descriptor reachFolderPlace(const QString& path, QString& why);

} // namespace Descriptors

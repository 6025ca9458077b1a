#pragma once

#include <QString>

// Whether a folder takes new files, asked of the file system itself: for the destination tests and
// for the reason behind a tool that failed writing there.
namespace WriteProbe {

// Writes, closes and removes a small probe file of its own in `folder`: an empty text when that
// works, else the system's reason (for example "Permission denied", "No space left on device").
QString folderWriteError(const QString& folder);

} // namespace WriteProbe

#pragma once

#include <QString>

// Whether a folder takes new files, asked of the file system itself: for the destination tests and
// for the reason behind a tool that failed writing there.
namespace WriteProbe {

// Writes, closes and removes a small probe file of its own in `folder`: 0 when that works, else
// the errno of the step that failed (for example EACCES, or ENOSPC on a full disk).
int folderWriteErrno(const QString& folder);
// As folderWriteErrno, as the system's reason: empty when the probe works.
QString folderWriteError(const QString& folder);

} // namespace WriteProbe

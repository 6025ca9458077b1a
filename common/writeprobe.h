#pragma once

#include <QString>

// Whether a folder takes new files, asked of the file system itself: for the destination tests and
// for the reason behind a tool that failed writing there.
namespace WriteProbe {

// Writes, closes and removes a small probe file of its own in the folder held at `folderFd`
// (O_PATH will do), all relative to that descriptor: 0 when that works, else the errno of the step
// that failed (for example EACCES, or ENOSPC on a full disk). In a folder where someone else could
// rename or replace names (SharedFolder's rule for the folder itself) nothing is made, as it might
// not be ours to remove again: the kernel is asked whether we may write there instead.
int heldFolderWriteErrno(int folderFd);
// As heldFolderWriteErrno, for the folder at `folder`, reached as the link walk goes; EACCES when
// the walk refuses the way to it.
int folderWriteErrno(const QString& folder);
// As folderWriteErrno, as the system's reason or why the way is refused: empty when the probe works.
QString folderWriteError(const QString& folder);

} // namespace WriteProbe

#include "writeprobe.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <stdlib.h>
#include <unistd.h>

#include "descriptor.h"
#include "writewhole.h"

namespace WriteProbe {

int folderWriteErrno(const QString& folder)
{
    // Made exclusively under a fresh name, so nothing of anyone else's is touched.
    QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".tessaly-probe-XXXXXX")));
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return errno;
    // A little data too, so that a full file system shows; a short write is retried so that the
    // system names its reason.
    static const char block[64 * 1024] = {};
    const int writeError = writeWhole(fd, block, sizeof block);
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    ::unlink(probe.constData());
    return writeError ? writeError : closeError;
}

QString folderWriteError(const QString& folder)
{
    const int error = folderWriteErrno(folder);
    return error ? Descriptors::systemError(error) : QString();
}

} // namespace WriteProbe

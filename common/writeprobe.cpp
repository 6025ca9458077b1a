#include "writeprobe.h"

#include <QDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "folderplace.h"
#include "sharedfolder.h"
#include "writewhole.h"

namespace {

int probeErrno(int folderFd)
{
    QByteArray name;
    const int fd = Descriptors::makeFreshFileIn(folderFd, ".tessaly-probe-", name);
    if (fd < 0)
        return errno;
    // A little data too, so that a full file system shows; a short write is retried so that the
    // system names its reason.
    static const char block[64 * 1024] = {};
    const int writeError = writeWhole(fd, block, sizeof block);
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    ::unlinkat(folderFd, name.constData(), 0);
    return writeError ? writeError : closeError;
}

// The errno of the probe, or the reason the way to `folder` is refused in `why`.
int probeFolder(const QString& folder, QString& why)
{
    const Descriptor place = Descriptors::reachFolderPlace(QDir::cleanPath(QDir(folder).absolutePath()), why);
    if (!place.isValid())
        return EACCES;
    return WriteProbe::heldFolderWriteErrno(place.fd());
}

} // namespace

namespace WriteProbe {

int heldFolderWriteErrno(int folderFd)
{
    // Asked of the folder itself: looking a name up in it would take the very search right asked about.
    if (!SharedFolder::whoElseCanChangeNamesIn(folderFd).isEmpty())
        return ::faccessat(folderFd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 ? 0 : errno;
    return probeErrno(folderFd);
}

int folderWriteErrno(const QString& folder)
{
    QString why;
    return probeFolder(folder, why);
}

QString folderWriteError(const QString& folder)
{
    QString why;
    const int error = probeFolder(folder, why);
    if (!why.isEmpty())
        return why;
    return error ? Descriptors::systemError(error) : QString();
}

} // namespace WriteProbe

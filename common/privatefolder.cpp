#include "privatefolder.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

bool ensure(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString userTempFolder()
{
    const QString shared = QDir::tempPath() + QStringLiteral("/tessaly-%1").arg(::geteuid());
    if (ensure(shared))
        return shared;
    // Someone else holds the usual name: use a fresh folder that only this process made, and make
    // another one should that one be taken away.
    static QMutex mutex;
    static QString fallback;
    const QMutexLocker lock(&mutex);
    if (fallback.isEmpty() || !ensure(fallback)) {
        QByteArray pattern = QFile::encodeName(shared + QStringLiteral("-XXXXXX"));
        fallback = ::mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
    }
    return fallback;
}

int openOwnFileForAppend(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace PrivateFolder

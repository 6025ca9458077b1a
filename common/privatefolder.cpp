#include "privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"

namespace PrivateFolder {

namespace {

thread_local QString t_problem;

// Why `path` is not a private folder of ours; empty when it is.
QString whyNotOurs(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("the private folder '%1' cannot be made: %2")
            .arg(path, Descriptors::systemError(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("the private folder '%1' is a link").arg(path);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("the private folder '%1' is not a folder").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("the private folder '%1' is not ours: it belongs to uid %2").arg(path).arg(info.st_uid);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("the private folder '%1' is open to others (mode %2)")
            .arg(path)
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return QString();
}

// `path` when it is (made) a private folder of ours; else empty, with the problem recorded.
QString ensured(const QString& path)
{
    if (ensure(path))
        return path;
    t_problem = whyNotOurs(path);
    if (t_problem.isEmpty())
        t_problem = QStringLiteral("the private folder '%1' cannot be used").arg(path);
    return QString();
}

} // namespace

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
    // No fallback beside a name someone else took: a folder of another name would be this
    // process's alone, and the programs it starts would never find what it puts there.
    return ensured(QDir::tempPath() + QStringLiteral("/tessaly-%1").arg(::geteuid()));
}

QString runFolder()
{
    const QString handedDown = qEnvironmentVariable(kRunFolderVariable);
    if (!handedDown.isEmpty()) {
        if (QDir::isAbsolutePath(handedDown))
            return ensured(QDir::cleanPath(handedDown));
        t_problem = QStringLiteral("the private folder '%1' is no absolute path").arg(handedDown);
        return QString();
    }
    // The runtime folder must already be the user's own (0700); it is never made here.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir() && ensure(runtime))
        return ensured(QDir::cleanPath(runtime) + QStringLiteral("/tessaly"));
    return userTempFolder();
}

QProcessEnvironment withRunFolder(QProcessEnvironment environment)
{
    const QString folder = runFolder();
    if (!folder.isEmpty())
        environment.insert(QLatin1String(kRunFolderVariable), folder);
    return environment;
}

QString problem()
{
    return t_problem;
}

int openOwnFileForAppend(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !Descriptors::isOwnPlainFile(info)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace PrivateFolder

#include "privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "folderplace.h"
#include "folderremover.h"
#include "sharedfolder.h"

namespace PrivateFolder {

namespace {

thread_local QString t_problem;

Descriptor refused(const QString& path, const QString& why)
{
    t_problem = QStringLiteral("the private folder '%1' %2").arg(path, why);
    return Descriptor();
}

// Why the folder that stands at `name` in `parentFd` cannot be opened as one.
QString whyNotOpened(int parentFd, const QByteArray& name, int error)
{
    struct stat entry {};
    if (error == ELOOP || (::fstatat(parentFd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
                           && S_ISLNK(entry.st_mode)))
        return QStringLiteral("is a link");
    if (error == ENOTDIR)
        return QStringLiteral("is not a folder");
    return QStringLiteral("cannot be made: ") + Descriptors::systemError(error);
}

// Why the folder of ours open at `folderFd` (`opened`) is not private: no other user may reach it
// and look in. One this call made is given 0700 first; one found there keeps the mode it has.
QString whyNotPrivate(int folderFd, const struct stat& opened, bool made)
{
    if (made)
        return Descriptors::giveFolderMode(folderFd, 0700, opened);
    return (opened.st_mode & 077) ? SharedFolder::whoElseCanLookIn(folderFd) : QString();
}

// A refused folder this call made goes again, while its name still holds it.
void removeRefused(int parentFd, const QByteArray& name, const struct stat& made)
{
    Descriptors::HeldFolder refused;
    refused.madeParent = Descriptor(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0));
    refused.madeName = name;
    refused.madeDevice = made.st_dev;
    refused.madeInode = made.st_ino;
    FolderRemover remover;
    if (!remover.removeMadeFolder(refused))
        remover.logProblems("a refused private folder cannot be removed");
}

// `path` held when it is a private folder of ours that nobody else can move, made first when
// missing and `make` asks for it; else invalid, with the problem recorded. The way is judged
// before anything is made, so that a refused folder gets nothing of ours.
Descriptor held(const QString& path, bool make)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return refused(path, QStringLiteral("is no absolute path"));
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    const QByteArray name = QFile::encodeName(info.fileName());
    QString why;
    const Descriptor parent = Descriptors::reachFolderPlace(info.path(), why);
    if (!parent.isValid())
        return refused(clean, QStringLiteral("cannot be made: ") + why);
    why = SharedFolder::whoCouldChangeTheWayTo(parent.fd(), info.path());
    if (!why.isEmpty())
        return refused(clean, QStringLiteral("cannot be used: ") + why);
    const bool made = make && ::mkdirat(parent.fd(), name.constData(), 0700) == 0;
    if (make && !made && errno != EEXIST)
        return refused(clean, QStringLiteral("cannot be made: ") + Descriptors::systemError(errno));
    Descriptor folder(::openat(parent.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid())
        return refused(clean, whyNotOpened(parent.fd(), name, errno));
    struct stat opened {};
    if (::fstat(folder.fd(), &opened) != 0)
        return refused(clean, QStringLiteral("cannot be looked at: ") + Descriptors::systemError(errno));
    if (opened.st_uid != ::geteuid())
        return refused(clean, QStringLiteral("is not ours: it ") + Descriptors::belongsToAnotherUser(opened.st_uid));
    const QString open = whyNotPrivate(folder.fd(), opened, made);
    if (!open.isEmpty()) {
        if (made)
            removeRefused(parent.fd(), name, opened);
        return refused(clean, open);
    }
    return folder;
}

Held heldAs(const QString& path, bool make)
{
    Held folder{held(path, make), QDir::cleanPath(path)};
    if (!folder.folder.isValid())
        folder.path.clear();
    return folder;
}

} // namespace

bool ensure(const QString& path)
{
    return held(path, true).isValid();
}

QString userTempFolder()
{
    return holdUserTempFolder().path;
}

Held holdUserTempFolder()
{
    // The system's temporary folder names none that is missing: it would put ours at the root.
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty()) {
        const QString named = qEnvironmentVariable("TMPDIR");
        t_problem = QStringLiteral("the temporary folder '%1' does not exist")
                        .arg(named.isEmpty() ? QStringLiteral("/tmp") : named);
        return Held();
    }
    // No fallback beside a name someone else took: a folder of another name would be this
    // process's alone, and the programs it starts would never find what it puts there.
    return heldAs(temporary + QStringLiteral("/tessaly-%1").arg(::geteuid()), true);
}

Held holdRunFolder()
{
    const QString handedDown = qEnvironmentVariable(kRunFolderVariable);
    if (!handedDown.isEmpty())
        return heldAs(handedDown, true);
    // The runtime folder must already be the user's own (0700); it is never made here.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && held(runtime, false).isValid())
        return heldAs(QDir::cleanPath(runtime) + QStringLiteral("/tessaly"), true);
    return holdUserTempFolder();
}

QString runFolder()
{
    return holdRunFolder().path;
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
    return openOwnFileForAppend(AT_FDCWD, QFile::encodeName(path));
}

int openOwnFileForAppend(int folderFd, const QByteArray& name)
{
    const int fd = ::openat(folderFd, name.constData(),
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

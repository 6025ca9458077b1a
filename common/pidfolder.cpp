#include "pidfolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "folderremover.h"
#include "sharedfolder.h"

namespace {

// Whether the process `pid` is gone; one that exists but is not ours to signal is not.
bool processGone(qint64 pid)
{
    return pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// A run folder as it is made: a folder of ours that nobody else can enter. Anything else under such
// a name (a link, another user's folder, a folder of ours opened up) is none of ours and stays.
bool isRunFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

QString changed(const QString& shown)
{
    return QStringLiteral("'%1' changed while it was removed").arg(shown);
}

// Removes the run folder `name` in the folder held at `parentFd`, the one it opens and checks; what
// stays, when it should have gone, into `kept`.
void removeRunFolder(int parentFd, const QByteArray& name, const QString& shown, QStringList& kept)
{
    const Descriptor folder(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!folder.isValid() || ::fstat(folder.fd(), &opened) != 0 || !isRunFolder(opened))
        return;
    FolderRemover remover;
    if (!remover.clearFolderAt(folder.fd(), shown)) {
        kept << remover.problems();
        return;
    }
    // Only an empty folder goes, and only while its name still holds the one emptied.
    struct stat named {};
    if (::fstatat(parentFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !Descriptors::sameInode(named, opened))
        kept << changed(shown);
    else if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0)
        kept << (errno == ENOTDIR ? changed(shown)
                                  : QStringLiteral("'%1' %2").arg(shown, Descriptors::systemError(errno)));
}

} // namespace

namespace PidFolder {

QString templateIn(const QString& parent, const QString& prefix)
{
    return QDir(parent).filePath(prefix + QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
}

QStringList removeOrphans(const QString& parent, const QString& prefix)
{
    if (parent.isEmpty())
        return {};
    const Descriptors::HeldFolder held =
        SharedFolder::holdFolderOnlyWeCanChange(parent, Descriptors::MissingFolder::Stops);
    if (!held.problem.isEmpty())
        return {QStringLiteral("nothing is removed in '%1': %2").arg(parent, held.problem)};
    if (!held.folder.isValid())
        return {};
    const QRegularExpression ownName(QLatin1Char('^') + QRegularExpression::escape(prefix)
                                     + QStringLiteral("([0-9]{1,10})-[^/]+$"));
    const QDir shownParent(parent);
    QStringList kept;
    for (const QByteArray& name : Descriptors::namesInFolder(held.folder.fd())) {
        const QRegularExpressionMatch match = ownName.match(QFile::decodeName(name));
        if (match.hasMatch() && processGone(match.captured(1).toLongLong()))
            removeRunFolder(held.folder.fd(), name, shownParent.filePath(QFile::decodeName(name)), kept);
    }
    return kept;
}

} // namespace PidFolder

#include "pidfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "folderremover.h"
#include "sharedfolder.h"
#include "workfolder.h"
#include "writewhole.h"

namespace {

// The mark a run leaves in its folder as it makes it. A plain file, as every file system a work
// folder may be on holds one (FAT and exFAT disks hold no extended attributes); hidden, so
// that a look into a kept run folder shows the run's own files, and no tool of a run writes a name
// that begins with a dot.
constexpr char kMarkName[] = ".tessaly-run";
// The mark holds the folder's device and inode, two decimal numbers: a mark moved in from another
// run folder names that folder, not this one.
constexpr qint64 kMarkMaxBytes = 64;

// Whether the process `pid` is gone; one that exists but is not ours to signal is not.
bool processGone(qint64 pid)
{
    return pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// What the mark of the folder `folder` holds.
QByteArray markOf(const struct stat& folder)
{
    return QByteArray::number(quint64(folder.st_dev)) + ' ' + QByteArray::number(quint64(folder.st_ino)) + '\n';
}

// Makes the mark in the run folder held at `folderFd`: exclusively, so that nothing another user put
// at its name is written; empty when it is whole at its name, else why not.
QString markRunFolder(int folderFd)
{
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0)
        return Descriptors::systemError(errno);
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid())
        return QStringLiteral("it is no folder of ours");
    Descriptor mark(::openat(folderFd, kMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!mark.isValid())
        return Descriptors::systemError(errno);
    const QByteArray text = markOf(folder);
    if (const int error = writeWhole(mark.fd(), text.constData(), size_t(text.size())))
        return Descriptors::systemError(error);
    if (::close(mark.release()) != 0)
        return Descriptors::systemError(errno);
    return QString();
}

// Up to `limit` bytes from the start of the file open at `fd`; nothing, with errno, when a read
// fails.
std::optional<QByteArray> startOf(int fd, qint64 limit)
{
    QByteArray bytes(int(limit), Qt::Uninitialized);
    qint64 length = 0;
    while (length < limit) {
        const ssize_t got = ::read(fd, bytes.data() + length, size_t(limit - length));
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR)
            return std::nullopt;
        length += std::max<ssize_t>(got, 0);
    }
    bytes.truncate(int(length));
    return bytes;
}

// Why the folder held at `folderFd` (`folder` its stat) does not hold the mark a run made in it;
// empty when it does. Another user can neither make a plain file of ours with a single name, nor
// move one into a folder he cannot write; one moved in from another run folder names that folder.
QString whyNotMarked(int folderFd, const struct stat& folder)
{
    const Descriptor mark(::openat(folderFd, kMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!mark.isValid())
        return errno == ENOENT ? QStringLiteral("it holds no mark of the run that made it (an older version's run "
                                                "folder, or a folder renamed there)")
            : errno == ELOOP   ? QStringLiteral("its mark is a link")
                               : QStringLiteral("its mark cannot be opened: ") + Descriptors::systemError(errno);
    struct stat info {};
    if (::fstat(mark.fd(), &info) != 0)
        return QStringLiteral("its mark cannot be looked at: ") + Descriptors::systemError(errno);
    if (!Descriptors::isOwnPlainFile(info) || info.st_size > kMarkMaxBytes)
        return QStringLiteral("its mark is no small plain file of ours with a single name");
    const std::optional<QByteArray> text = startOf(mark.fd(), kMarkMaxBytes + 1);
    if (!text)
        return QStringLiteral("its mark cannot be read: ") + Descriptors::systemError(errno);
    return *text == markOf(folder) ? QString() : QStringLiteral("its mark names another folder");
}

// A run folder as it is made: a folder of ours that nobody else can look in. Anything else under
// such a name (a link, another user's folder, a folder of ours opened up) is none of ours and stays.
bool isRunFolder(int folderFd, const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && SharedFolder::whoElseCanLookIn(folderFd).isEmpty();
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
    if (!folder.isValid() || ::fstat(folder.fd(), &opened) != 0 || !isRunFolder(folder.fd(), opened))
        return;
    const QString unmarked = whyNotMarked(folder.fd(), opened);
    if (!unmarked.isEmpty()) {
        kept << QStringLiteral("'%1' stays: %2").arg(shown, unmarked);
        return;
    }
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

std::unique_ptr<WorkFolder> makeIn(const QString& parent, const QString& prefix, QString& problem, Descriptor* held)
{
    // The folder is found again through the parent as it was looked at, never by its whole path.
    const Descriptors::HeldFolder place =
        Descriptors::holdFolder(QFile::encodeName(QDir::cleanPath(parent)), Descriptors::MissingFolder::Stops);
    if (!place.folder.isValid()) {
        problem = QStringLiteral("'%1' cannot be made: %2")
                      .arg(templateIn(parent, prefix),
                           place.problem.isEmpty() ? QStringLiteral("its folder is missing") : place.problem);
        return nullptr;
    }
    auto made = std::make_unique<WorkFolder>(templateIn(parent, prefix));
    if (!made->isValid()) {
        problem = QStringLiteral("'%1' cannot be made: %2").arg(templateIn(parent, prefix), made->errorString());
        return nullptr;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(made->path()).fileName());
    Descriptor folder(::openat(place.folder.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const QString unmarked = folder.isValid() ? markRunFolder(folder.fd()) : Descriptors::systemError(errno);
    if (unmarked.isEmpty()) {
        if (held)
            *held = std::move(folder);
        return made;
    }
    // Unmarked, it could never be told from a folder of the user's: it goes again with `made`.
    problem = QStringLiteral("'%1' cannot be marked as this run's folder: %2").arg(made->path(), unmarked);
    return nullptr;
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

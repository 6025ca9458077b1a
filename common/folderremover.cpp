/*
 * Deletes folder trees and folder contents entry by entry, relative to open descriptors. The path
 * calls hold the parent folder first, then the starting folder's mount is noted in m_mount, and
 * clearAt() and removeSubFolder() call each other down the tree, unlinking a folder once its
 * contents are gone. A failed entry is added to m_problems and the walk goes on with its siblings.
 * m_keep and m_mount serve the whole walk, so an entry point sets both before descending, and one
 * object cannot run two walks at once.
 */
#include "folderremover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "descriptor.h"
#include "writelog.h"

namespace {

using Descriptors::belongsToAnotherUser;
using Descriptors::sameInode;
using Descriptors::systemError;

// O_NOFOLLOW guards only the last part of a path, so what is opened with these flags should be one
// name in a held folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString joined(const QString& folder, const QByteArray& name)
{
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

} // namespace

bool FolderRemover::removeFolder(const QString& path)
{
    return removeAt(path, false);
}

bool FolderRemover::removeEntry(const QString& path)
{
    return removeAt(path, true);
}

bool FolderRemover::removeAt(const QString& path, bool anyEntry)
{
    // A filter left by an earlier clearFolderAt() would spare entries here, and the folder could
    // not go.
    m_keep = {};
    // The path is tidied as text, so that "/a/b/../c/" becomes "/a/c" with parent "/a" and name
    // "c"; "/" leaves no name and is refused.
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") {
        report(path, QStringLiteral("names no folder"));
        return false;
    }
    Descriptor parent;
    if (!holdParent(info, path, parent))
        return false;
    return !parent.isValid() || removeIn(parent.fd(), name, path, anyEntry);
}

// True does not mean that a folder is held: a parent that does not exist leaves `parent` invalid
// without a problem, and callers take that as nothing left to remove.
bool FolderRemover::holdParent(const QFileInfo& info, const QString& path, Descriptor& parent)
{
    Descriptors::HeldFolder held =
        Descriptors::holdFolder(QFile::encodeName(info.absolutePath()), Descriptors::MissingFolder::Stops);
    if (!held.folder.isValid() && !held.problem.isEmpty()) {
        report(path, QStringLiteral("cannot be reached: ") + held.problem);
        return false;
    }
    parent = std::move(held.folder);
    return true;
}

bool FolderRemover::removeEntryAt(int parentFd, const QByteArray& name, const QString& shown)
{
    m_keep = {};
    return removeIn(parentFd, name, shown, true);
}

bool FolderRemover::Mount::operator==(const Mount& other) const
{
    // Where the kernel gives no mount id, the device alone tells a mount of another file system.
    return device == other.device && (!hasId || !other.hasId || id == other.id);
}

// On failure errno is still the one statx() set, and callers build their report from it.
std::optional<FolderRemover::Mount> FolderRemover::mountOf(int fd)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0)
        return std::nullopt;
    Mount mount;
    mount.device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    // A bind mount shows the device it binds: only its mount id tells it.
    mount.hasId = (info.stx_mask & STATX_MNT_ID) != 0;
    mount.id = info.stx_mnt_id;
    return mount;
}

// Sets what removeSubFolder() compares each folder with. Removals pass the parent, so a target
// that is itself a mount point is left standing; clearFolderAt() passes the folder itself, so a
// mount point can be cleared.
bool FolderRemover::stayOnMountOf(int fd, const QString& shown)
{
    const std::optional<Mount> mount = mountOf(fd);
    if (!mount) {
        report(shown, systemError(errno));
        return false;
    }
    m_mount = *mount;
    return true;
}

// An empty result means two things: with `failed` false the entry is not there, which callers
// count as done; with `failed` true the look itself went wrong and is already reported.
std::optional<struct stat> FolderRemover::entryIn(int parentFd, const QByteArray& name, const QString& shown,
                                                  bool& failed)
{
    struct stat seen {};
    failed = false;
    if (::fstatat(parentFd, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0)
        return seen;
    if (errno != ENOENT) {
        report(shown, systemError(errno));
        failed = true;
    }
    return std::nullopt;
}

bool FolderRemover::removeIn(int parentFd, const QByteArray& name, const QString& shown, bool anyEntry)
{
    if (!stayOnMountOf(parentFd, shown))
        return false;
    bool failed = false;
    const std::optional<struct stat> seen = entryIn(parentFd, name, shown, failed);
    if (!seen)
        return !failed;
    if (S_ISDIR(seen->st_mode))
        return removeSubFolder(parentFd, name, *seen, shown, 0) == Emptied::Whole;
    // A link comes here too, as entryIn() does not follow it: the link is unlinked and its target
    // stays.
    if (anyEntry)
        return removeName(parentFd, name, shown) == Emptied::Whole;
    report(shown, QStringLiteral("is not a folder"));
    return false;
}

bool FolderRemover::removeMadeFolder(const Descriptors::HeldFolder& held)
{
    m_keep = {};
    // The hold made no folder, so there is nothing to undo.
    if (!held.madeParent.isValid())
        return true;
    const QString shown = QFile::decodeName(held.madeName);
    if (!stayOnMountOf(held.madeParent.fd(), shown))
        return false;
    bool failed = false;
    const std::optional<struct stat> seen = entryIn(held.madeParent.fd(), held.madeName, shown, failed);
    if (!seen)
        return !failed;
    // The name alone is no proof: another folder may have taken it since, and that one must stay.
    if (seen->st_dev != held.madeDevice || seen->st_ino != held.madeInode) {
        report(shown, QStringLiteral("is no longer the folder that was made"));
        return false;
    }
    return removeSubFolder(held.madeParent.fd(), held.madeName, *seen, shown, 0) == Emptied::Whole;
}

bool FolderRemover::clearFolder(const QString& path, const Keep& keep)
{
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    if (info.fileName().isEmpty()) {
        report(path, QStringLiteral("names no folder"));
        return false;
    }
    Descriptor parent;
    if (!holdParent(info, path, parent))
        return false;
    if (!parent.isValid())
        return true;
    const QByteArray name = QFile::encodeName(info.fileName());
    const Descriptor folder(::openat(parent.fd(), name.constData(), kFolderFlags));
    if (folder.fd() < 0 && errno == ENOENT)
        return true;
    if (folder.fd() < 0) {
        // Saved before fstatat() can overwrite it. The second look is needed because a link opened
        // with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, just as a plain file does.
        const int error = errno;
        struct stat seen {};
        const bool link = ::fstatat(parent.fd(), name.constData(), &seen, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(seen.st_mode);
        report(path, link ? QStringLiteral("is a link")
                          : error == ENOTDIR ? QStringLiteral("is not a folder") : systemError(error));
        return false;
    }
    return clearFolderAt(folder.fd(), path, keep);
}

bool FolderRemover::clearFolderAt(int folderFd, const QString& shown, const Keep& keep)
{
    m_keep = keep;
    struct stat opened {};
    if (::fstat(folderFd, &opened) != 0) {
        report(shown, systemError(errno));
        return false;
    }
    // Stricter than ownedByUsOrRoot(): root's folder is refused too, unless we run as root.
    if (opened.st_uid != ::geteuid()) {
        report(shown, belongsToAnotherUser(opened.st_uid));
        return false;
    }
    if (!stayOnMountOf(folderFd, shown))
        return false;
    // Entries kept on purpose are a success here, while removeIn() counts them as a failure
    // because its folder then still stands.
    return clearAt(folderFd, shown, 0) != Emptied::Failed;
}

// `depth` is what m_keep is told: 0 for entries of the folder being cleared, 1 for those one
// folder further down.
FolderRemover::Emptied FolderRemover::clearAt(int folderFd, const QString& shown, int depth)
{
    int listError = 0;
    const std::vector<QByteArray> names = Descriptors::namesInFolder(folderFd, &listError);
    if (listError != 0)
        return report(shown, QStringLiteral("cannot be listed: ") + systemError(listError));
    Emptied result = Emptied::Whole;
    for (const QByteArray& name : names) {
        const QString entryShown = joined(shown, name);
        struct stat seen {};
        if (::fstatat(folderFd, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                result = report(entryShown, systemError(errno));
            continue;
        }
        const bool folder = S_ISDIR(seen.st_mode);
        // A kept folder is not entered, so m_keep is not asked about what lies inside it.
        Emptied entry = Emptied::Kept;
        if (!m_keep || !m_keep(QFile::decodeName(name), folder, depth))
            entry = folder ? removeSubFolder(folderFd, name, seen, entryShown, depth + 1)
                           : removeName(folderFd, name, entryShown);
        // The worst outcome wins: entries ending Whole, Kept, Failed, Kept give Failed, and Kept
        // replaces only Whole.
        if (entry == Emptied::Failed || (entry == Emptied::Kept && result == Emptied::Whole))
            result = entry;
    }
    return result;
}

FolderRemover::Emptied FolderRemover::removeSubFolder(int parentFd, const QByteArray& name, const struct stat& seen,
                                                      const QString& shown, int depth)
{
    const Descriptor folder(::openat(parentFd, name.constData(), kFolderFlags));
    struct stat opened {};
    if (folder.fd() < 0) {
        if (errno == ENOENT)
            return Emptied::Whole;
        return report(shown, errno == ELOOP || errno == ENOTDIR ? QStringLiteral("changed while it was removed")
                                                                : systemError(errno));
    }
    if (::fstat(folder.fd(), &opened) != 0)
        return report(shown, systemError(errno));
    // `seen` was read by name before the open. Another inode means the name was swapped in
    // between, and m_keep's answer was about the earlier entry.
    if (!sameInode(opened, seen))
        return report(shown, QStringLiteral("changed while it was removed"));
    if (opened.st_uid != ::geteuid())
        return report(shown, belongsToAnotherUser(opened.st_uid));
    const std::optional<Mount> mount = mountOf(folder.fd());
    if (!mount)
        return report(shown, systemError(errno));
    if (!(*mount == m_mount)) {
        // Not ours to empty through this folder: it stays, and says so.
        m_problems << QStringLiteral("'%1' is another file system mounted there, left as it is").arg(shown);
        return Emptied::Kept;
    }
    const Emptied inside = clearAt(folder.fd(), shown, depth);
    // Something is still inside, so the folder cannot be unlinked; passing the result up makes the
    // folders above stay as well.
    if (inside != Emptied::Whole)
        return inside;
    // Only an empty folder goes: a name swapped since for a link or a file is refused by the kernel.
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return Emptied::Whole;
    return report(shown, errno == ENOTDIR ? QStringLiteral("changed while it was removed") : systemError(errno));
}

FolderRemover::Emptied FolderRemover::removeName(int parentFd, const QByteArray& name, const QString& shown)
{
    if (::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT)
        return Emptied::Whole;
    // EISDIR tells that a folder now stands where the earlier look found something else; it is
    // left there.
    return report(shown, errno == EISDIR ? QStringLiteral("changed while it was removed") : systemError(errno));
}

FolderRemover::Emptied FolderRemover::report(const QString& shown, const QString& why)
{
    m_problems << QStringLiteral("'%1' %2").arg(shown, why);
    return Emptied::Failed;
}

// The list is not emptied, so a second call logs the same problems again.
void FolderRemover::logProblems(const char* what) const
{
    for (const QString& problem : m_problems) {
        WriteLogHeader("folderremover", __LINE__);
        WriteLog("%s: %s", what, qUtf8Printable(problem));
    }
}

#include "folderremover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "writelog.h"

namespace {

using Descriptors::belongsToAnotherUser;
using Descriptors::sameInode;
using Descriptors::systemError;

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
    m_keep = {};
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") {
        report(path, QStringLiteral("names no folder"));
        return false;
    }
    // The folders above are left to the kernel, which applies its own rules to links in shared
    // folders; only the last name is the one we check and remove.
    const Descriptor parent(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd() < 0) {
        if (errno == ENOENT)
            return true;
        report(path, systemError(errno));
        return false;
    }
    struct stat seen {};
    if (::fstatat(parent.fd(), name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        report(path, systemError(errno));
        return false;
    }
    if (S_ISDIR(seen.st_mode))
        return removeSubFolder(parent.fd(), name, seen, path, 0) == Emptied::Whole;
    if (anyEntry)
        return removeName(parent.fd(), name, path) == Emptied::Whole;
    report(path, QStringLiteral("is not a folder"));
    return false;
}

bool FolderRemover::clearFolder(const QString& path, const Keep& keep)
{
    m_keep = keep;
    const Descriptor folder(::open(QFile::encodeName(path).constData(), kFolderFlags));
    struct stat opened {};
    if (folder.fd() < 0 && errno == ENOENT)
        return true;
    if (folder.fd() < 0 || ::fstat(folder.fd(), &opened) != 0) {
        report(path, errno == ELOOP ? QStringLiteral("is a link") : systemError(errno));
        return false;
    }
    if (opened.st_uid != ::geteuid()) {
        report(path, belongsToAnotherUser(opened.st_uid));
        return false;
    }
    return clearAt(folder.fd(), path, 0) != Emptied::Failed;
}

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
        Emptied entry = Emptied::Kept;
        if (!m_keep || !m_keep(QFile::decodeName(name), folder, depth))
            entry = folder ? removeSubFolder(folderFd, name, seen, entryShown, depth + 1)
                           : removeName(folderFd, name, entryShown);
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
    if (!sameInode(opened, seen))
        return report(shown, QStringLiteral("changed while it was removed"));
    if (opened.st_uid != ::geteuid())
        return report(shown, belongsToAnotherUser(opened.st_uid));
    const Emptied inside = clearAt(folder.fd(), shown, depth);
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
    return report(shown, errno == EISDIR ? QStringLiteral("changed while it was removed") : systemError(errno));
}

FolderRemover::Emptied FolderRemover::report(const QString& shown, const QString& why)
{
    m_problems << QStringLiteral("'%1' %2").arg(shown, why);
    return Emptied::Failed;
}

void FolderRemover::logProblems(const char* what) const
{
    for (const QString& problem : m_problems) {
        WriteLogHeader("folderremover", __LINE__);
        WriteLog("%s: %s", what, qUtf8Printable(problem));
    }
}

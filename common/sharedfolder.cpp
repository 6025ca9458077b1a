#include "sharedfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the user named `name` is another than us; one the user database does not know is.
bool isAnotherUsersName(const char* name)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    return ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || found->pw_uid != ::geteuid();
}

// Whether a group's member list names a user other than us; true when the group cannot be read.
bool namesAnotherMember(gid_t group)
{
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return true;
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (isAnotherUsersName(*member))
            return true;
    }
    return false;
}

// Whether the group is the main group of a user other than us, in the whole user database.
bool isAnotherUsersMainGroup(gid_t group)
{
    // The database's walk is one per process.
    static std::mutex walk;
    const std::lock_guard<std::mutex> walking(walk);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    bool another = false;
    ::setpwent();
    while (!another && ::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found)
        another = found->pw_gid == group && found->pw_uid != ::geteuid();
    ::endpwent();
    return another;
}

// A group that holds no one but us, as a user's own group does, is no other user.
bool groupHoldsAnotherUser(gid_t group)
{
    return namesAnotherMember(group) || isAnotherUsersMainGroup(group);
}

} // namespace

namespace SharedFolder {

QString whyOthersCanChangeNamesIn(const struct stat& folder)
{
    if (folder.st_mode & S_ISVTX)
        return QString();
    if ((folder.st_mode & S_IWOTH) || ((folder.st_mode & S_IWGRP) && groupHoldsAnotherUser(folder.st_gid)))
        return QStringLiteral("can be written by other users");
    return QString();
}

QString whoElseCanChangeNamesIn(const struct stat& folder)
{
    if (folder.st_uid != ::geteuid() && folder.st_uid != 0)
        return Descriptors::belongsToAnotherUser(folder.st_uid);
    return whyOthersCanChangeNamesIn(folder);
}

QString whoCouldChangeTheWayTo(int folderFd, QString path)
{
    Descriptor at(::openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (at.isValid()) {
        struct stat here {};
        struct stat up {};
        Descriptor parent(::openat(at.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (::fstat(at.fd(), &here) != 0 || !parent.isValid() || ::fstat(parent.fd(), &up) != 0)
            break;
        const QString open = whoElseCanChangeNamesIn(here);
        if (!open.isEmpty())
            return QStringLiteral("'%1' %2").arg(path, open);
        // The root is its own parent.
        if (Descriptors::sameInode(here, up))
            return QString();
        at = std::move(parent);
        path = QFileInfo(path).path();
    }
    return QStringLiteral("the folders above '%1' cannot be looked at").arg(path);
}

Descriptors::HeldFolder holdFolderOnlyWeCanChange(const QString& path, Descriptors::MissingFolder missing)
{
    Descriptors::HeldFolder held = Descriptors::holdFolder(QFile::encodeName(QDir::cleanPath(path)), missing);
    if (held.folder.isValid())
        held.problem = whoCouldChangeTheWayTo(held.folder.fd(), QFile::decodeName(held.path));
    return held;
}

} // namespace SharedFolder

#include "sharedfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accesslist.h"

namespace {

// Whether `uid` is a user other than us and root: root can do anything anyway.
bool isAnotherUser(uid_t uid)
{
    return uid != ::geteuid() && uid != 0;
}

// Whether the user named `name` is another than us; one the user database does not know is.
bool isAnotherUsersName(const char* name)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    return ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || isAnotherUser(found->pw_uid);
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
        another = found->pw_gid == group && isAnotherUser(found->pw_uid);
    ::endpwent();
    return another;
}

QString groupNamed(gid_t group)
{
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QStringLiteral("gid %1").arg(group);
}

// One folder of a way: held as a place, and what it is.
struct WayFolder {
    Descriptor place;
    struct stat info {};
    // Why it could not be looked at; 0 when it was.
    int error = 0;
};

// What other users may do in folders, asked of one way at a time: the groups, whose answers need
// the user database, are looked up once each.
class Judge {
public:
    // Who, besides us, root and the folder's owner, the kernel lets have `permission` in the
    // folder: as a phrase ("any user", "the group staff, which holds other users"), or empty.
    QString othersWith(const WayFolder& folder, uint16_t permission)
    {
        const mode_t mode = folder.info.st_mode;
        if (mode & permission)
            return QStringLiteral("any user");
        // With an access list the group bits are its mask: what they lack, no entry gives.
        if (!((mode >> 3) & permission))
            return QString();
        const AccessList::Read list = AccessList::readFrom(folder.place.fd());
        if (list.outcome == AccessList::Read::NoList)
            return groupHoldsAnotherUser(folder.info.st_gid) ? ownersGroup(folder.info.st_gid) : QString();
        if (list.outcome == AccessList::Read::Unreadable)
            return groupHoldsAnotherUser(folder.info.st_gid)
                ? ownersGroup(folder.info.st_gid)
                : QStringLiteral("whoever its access list names, as it cannot be read");
        return entryWith(list.entries, folder.info.st_gid, permission);
    }

    // Whether another user can search the folder: go through it to what lies below.
    bool othersCanSearch(const WayFolder& folder)
    {
        return isAnotherUser(folder.info.st_uid) || !othersWith(folder, AccessList::MaySearch).isEmpty();
    }

private:
    QString entryWith(const std::vector<AccessList::Entry>& entries, gid_t owningGroup, uint16_t permission)
    {
        uint16_t mask = AccessList::MayRead | AccessList::MayWrite | AccessList::MaySearch;
        for (const AccessList::Entry& entry : entries) {
            if (entry.tag == AccessList::MaskEntry)
                mask = entry.permissions;
        }
        for (const AccessList::Entry& entry : entries) {
            if (!(entry.permissions & mask & permission))
                continue;
            if (entry.tag == AccessList::UserEntry && isAnotherUser(uid_t(entry.id)))
                return QStringLiteral("the user %1, by an access list entry").arg(Descriptors::userNamed(entry.id));
            if (entry.tag == AccessList::GroupOwnerEntry && groupHoldsAnotherUser(owningGroup))
                return ownersGroup(owningGroup);
            if (entry.tag == AccessList::GroupEntry && groupHoldsAnotherUser(gid_t(entry.id)))
                return QStringLiteral("the group %1, which holds other users, by an access list entry")
                    .arg(groupNamed(entry.id));
        }
        return QString();
    }

    static QString ownersGroup(gid_t group)
    {
        return QStringLiteral("the group %1, which holds other users").arg(groupNamed(group));
    }

    // A group that holds no one but us, as a user's own group does, is no other user.
    bool groupHoldsAnotherUser(gid_t group)
    {
        const auto known = m_groups.find(group);
        if (known != m_groups.end())
            return known->second;
        const bool holds = namesAnotherMember(group) || isAnotherUsersMainGroup(group);
        m_groups.emplace(group, holds);
        return holds;
    }

    std::map<gid_t, bool> m_groups;
};

// The folder held at `folderFd` on a descriptor of its own: a duplicate, as one we may write but
// not search could not be opened again.
WayFolder heldAgain(int folderFd)
{
    return WayFolder{Descriptor(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)), {}};
}

// The folder held at `folderFd` and every one above it, up to the root; nothing when the way up
// cannot be looked at.
std::optional<std::vector<WayFolder>> wayUp(int folderFd)
{
    std::vector<WayFolder> way;
    WayFolder at = heldAgain(folderFd);
    while (at.place.isValid() && ::fstat(at.place.fd(), &at.info) == 0) {
        WayFolder parent{Descriptor(::openat(at.place.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}};
        // The root is its own parent.
        const bool root = parent.place.isValid() && ::fstat(parent.place.fd(), &parent.info) == 0
            && Descriptors::sameInode(at.info, parent.info);
        way.push_back(std::move(at));
        if (root)
            return way;
        at = std::move(parent);
    }
    return std::nullopt;
}

// For each folder of `way` (the root last), whether another user can reach it: every folder above
// it lets some other user search it. A folder closed to all but us and root closes all below it.
std::vector<bool> reachOf(const std::vector<WayFolder>& way, Judge& judge)
{
    std::vector<bool> reached(way.size(), true);
    for (size_t i = way.size() - 1; i > 0; --i)
        reached[i - 1] = reached[i] && judge.othersCanSearch(way[i]);
    return reached;
}

QString whyOthersCanWrite(const WayFolder& folder, bool reached, Judge& judge)
{
    if (folder.error)
        return QStringLiteral("cannot be looked at: ") + Descriptors::systemError(folder.error);
    // In a sticky folder only a name's owner (and the folder's) can rename or remove it.
    if (!reached || (folder.info.st_mode & S_ISVTX))
        return QString();
    const QString who = judge.othersWith(folder, AccessList::MayWrite);
    if (who.isEmpty())
        return QString();
    return QStringLiteral("can be written by other users (%1): choose a folder only you can change, or remove "
                          "the others' write access")
        .arg(who);
}

QString whoElseCanChange(const WayFolder& folder, bool reached, Judge& judge)
{
    if (isAnotherUser(folder.info.st_uid))
        return Descriptors::belongsToAnotherUser(folder.info.st_uid)
            + QStringLiteral(": choose a folder only you can change");
    return whyOthersCanWrite(folder, reached, judge);
}

// The way to the folder at `folderFd` with whether others reach the folder itself; a way that
// cannot be looked at is taken as open.
std::pair<WayFolder, bool> judgedWithReach(int folderFd, Judge& judge)
{
    std::optional<std::vector<WayFolder>> way = wayUp(folderFd);
    if (way) {
        const bool reached = reachOf(*way, judge).front();
        return {std::move(way->front()), reached};
    }
    WayFolder folder = heldAgain(folderFd);
    if (!folder.place.isValid() || ::fstat(folder.place.fd(), &folder.info) != 0)
        folder.error = errno;
    return {std::move(folder), true};
}

} // namespace

namespace SharedFolder {

QString whoElseCanChangeNamesIn(int folderFd)
{
    Judge judge;
    const auto [folder, reached] = judgedWithReach(folderFd, judge);
    return whoElseCanChange(folder, reached, judge);
}

QString whoElseCanLookIn(int folderFd)
{
    Judge judge;
    const auto [folder, reached] = judgedWithReach(folderFd, judge);
    if (folder.error)
        return QStringLiteral("cannot be looked at: ") + Descriptors::systemError(folder.error);
    if (isAnotherUser(folder.info.st_uid))
        return Descriptors::belongsToAnotherUser(folder.info.st_uid);
    const QString who = reached ? judge.othersWith(folder, AccessList::MayRead | AccessList::MaySearch) : QString();
    return who.isEmpty() ? QString() : QStringLiteral("can be read or entered by other users (%1)").arg(who);
}

QString whoCouldChangeTheWayTo(int folderFd, QString path)
{
    Judge judge;
    const std::optional<std::vector<WayFolder>> way = wayUp(folderFd);
    if (!way)
        return QStringLiteral("the folders above '%1' cannot be looked at").arg(path);
    const std::vector<bool> reached = reachOf(*way, judge);
    for (size_t i = 0; i < way->size(); ++i) {
        const QString open = whoElseCanChange((*way)[i], reached[i], judge);
        if (!open.isEmpty())
            return QStringLiteral("'%1' %2").arg(path, open);
        path = QFileInfo(path).path();
    }
    return QString();
}

Descriptors::HeldFolder holdFolderOnlyWeCanChange(const QString& path, Descriptors::MissingFolder missing)
{
    Descriptors::HeldFolder held = Descriptors::holdFolder(QFile::encodeName(QDir::cleanPath(path)), missing);
    if (held.folder.isValid())
        held.problem = whoCouldChangeTheWayTo(held.folder.fd(), QFile::decodeName(held.path));
    return held;
}

} // namespace SharedFolder

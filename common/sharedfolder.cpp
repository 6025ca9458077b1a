#include "sharedfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// A path as its names, the root none. The kernel marks a removed folder with "//deleted": an empty
// name, which no folder can be reached by.
using Names = QByteArrayList;

Names namesOf(const QByteArray& path)
{
    Names names = path.split('/');
    names.removeFirst();
    if (names == Names{QByteArray()})
        names.clear();
    return names;
}

bool leadsInto(const Names& outer, const Names& inner)
{
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// A field of the mount table, whose spaces, tabs, newlines and backslashes stand as \ooo.
QByteArray unescaped(const QByteArray& field)
{
    const auto isOctal = [](char digit) { return digit >= '0' && digit <= '7'; };
    QByteArray text;
    for (int at = 0; at < field.size(); ++at) {
        const QByteArray code = field.mid(at + 1, 3);
        if (field[at] == '\\' && code.size() == 3 && std::all_of(code.begin(), code.end(), isOctal)) {
            text += char(((code[0] - '0') << 6) | ((code[1] - '0') << 3) | (code[2] - '0'));
            at += 3;
        } else {
            text += field[at];
        }
    }
    return text;
}

// One mount of this thread's mount table: the folder `root` of a file system (`device`, as
// major:minor) shown at `point`.
struct Mount {
    uint64_t id = 0;
    uint64_t parent = 0;
    QByteArray device;
    Names root;
    Names point;
};
using MountTable = std::vector<Mount>;

// The mount table of this thread's mount namespace; nothing when it cannot be read.
std::optional<MountTable> readMountTable()
{
    QFile file(QStringLiteral("/proc/thread-self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError || text.isEmpty())
        return std::nullopt;
    MountTable table;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArrayList fields = line.split(' ');
        bool known = fields.size() >= 5;
        Mount mount;
        mount.id = known ? fields[0].toULongLong(&known) : 0;
        mount.parent = known ? fields[1].toULongLong(&known) : 0;
        if (!known || !fields[3].startsWith('/') || !fields[4].startsWith('/'))
            return std::nullopt;
        mount.device = fields[2];
        mount.root = namesOf(unescaped(fields[3]));
        mount.point = namesOf(unescaped(fields[4]));
        table.push_back(std::move(mount));
    }
    return table;
}

const Mount* mountWithId(const MountTable& table, uint64_t id)
{
    const auto found = std::find_if(table.begin(), table.end(), [id](const Mount& mount) { return mount.id == id; });
    return found == table.end() ? nullptr : &*found;
}

bool isAncestor(const MountTable& table, const Mount& above, const Mount& mount)
{
    const Mount* at = &mount;
    for (size_t steps = 0; at && steps < table.size(); ++steps) {
        at = at->parent == at->id ? nullptr : mountWithId(table, at->parent);
        if (at == &above)
            return true;
    }
    return false;
}

// Whether a later mount on the way to `mount`'s place covers it: its names lead into that one.
bool isCovered(const MountTable& table, const Mount& mount)
{
    return std::any_of(table.begin(), table.end(), [&](const Mount& other) {
        return &other != &mount && leadsInto(other.point, mount.point) && !isAncestor(table, other, mount);
    });
}

bool isMountedAt(const MountTable& table, const Names& point)
{
    return std::any_of(table.begin(), table.end(), [&](const Mount& mount) { return mount.point == point; });
}

// The mount the file or folder open at `fd` is seen through; nothing when the kernel does not say.
std::optional<uint64_t> mountIdOf(int fd)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 || !(info.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return info.stx_mnt_id;
}

// The path of the folder open at `fd` in this thread's view; nothing when it cannot be read.
std::optional<QByteArray> pathOf(int fd)
{
    QByteArray path(PATH_MAX, Qt::Uninitialized);
    const QByteArray link = "/proc/thread-self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), path.data(), size_t(path.size()));
    if (length <= 0 || length >= path.size() || path[0] != '/')
        return std::nullopt;
    path.truncate(int(length));
    return path;
}

// What other users may do in folders, asked of one way at a time: the groups, whose answers need
// the user database, are looked up once each, and the mount table is read once.
class Judge {
public:
    // Who, besides us, root and the folder's owner, the kernel lets have `permission` in the
    // folder: as a phrase ("any user", "the group staff, which holds other users"), or empty.
    QString othersWith(const WayFolder& folder, uint16_t permission)
    {
        const mode_t mode = folder.info.st_mode;
        if (mode & permission)
            return QStringLiteral("any user");
        // With an access list the group bits are its mask, which the kernel keeps equal to the
        // list's: what they lack, no entry gives.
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

    // The mount table, read on first use.
    const std::optional<MountTable>& mounts()
    {
        if (!m_mountsRead)
            m_mounts = readMountTable();
        m_mountsRead = true;
        return m_mounts;
    }

private:
    QString entryWith(const std::vector<AccessList::Entry>& entries, gid_t owningGroup, uint16_t permission)
    {
        for (const AccessList::Entry& entry : entries) {
            if (!(entry.permissions & permission))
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
    std::optional<MountTable> m_mounts;
    bool m_mountsRead = false;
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

// What walking down names finds.
enum class Walked { Closed, Reached, Unjudged, NotThere };

// From `at`, down `names` (`walked` the path to `at`): Closed at a folder no other user can search,
// before its next name; else Reached where the names end, in `at`. Unjudged when a name cannot be
// followed, or leaves `mount` without another mount at its place. NotThere when another mount
// covers a name: that way leads elsewhere.
Walked walkDown(WayFolder& at, const Names& names, Names walked, const Mount* mount, const MountTable& table,
                Judge& judge)
{
    for (const QByteArray& name : names) {
        if (::fstat(at.place.fd(), &at.info) != 0)
            return Walked::Unjudged;
        if (!judge.othersCanSearch(at))
            return Walked::Closed;
        at = WayFolder{Descriptor(::openat(at.place.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC)), {}};
        walked << name;
        if (!at.place.isValid())
            return Walked::Unjudged;
        if (mount && mountIdOf(at.place.fd()) != mount->id)
            return isMountedAt(table, walked) ? Walked::NotThere : Walked::Unjudged;
    }
    return Walked::Reached;
}

// Whether another user can reach way[index] through `mount`, another mount of its file system,
// whose root holds it: every folder from the root down to the mount's place, and inside it down
// to where the names meet the held way, lets some other user search it, and so does every folder
// of the held way from there down. `fsNames` are the folder's names in its file system, `first`
// the index of the held way's first folder in its mount. Where the names do not meet the held way
// at the same inode, the way cannot be judged: it counts as open.
bool reachedThrough(const Mount& mount, const std::vector<WayFolder>& way, size_t index, size_t first,
                    const Names& fsNames, const Names& heldRoot, const MountTable& table, Judge& judge)
{
    WayFolder at{Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}};
    if (!at.place.isValid())
        return true;
    const Walked toPlace = walkDown(at, mount.point, {}, nullptr, table, judge);
    if (toPlace == Walked::Closed)
        return false;
    if (toPlace != Walked::Reached || mountIdOf(at.place.fd()) != mount.id)
        return !isCovered(table, mount);
    // Down inside the mount to the held way's first folder, or the mount's root is one below it.
    const qsizetype meet = std::max(mount.root.size(), heldRoot.size());
    const Names inside = fsNames.mid(mount.root.size(), meet - mount.root.size());
    if (inside.contains(QByteArray()))
        return false;
    const Walked walked = walkDown(at, inside, mount.point, &mount, table, judge);
    if (walked == Walked::Closed || walked == Walked::NotThere)
        return false;
    if (walked == Walked::Unjudged)
        return true;
    const size_t met = first - size_t(meet - heldRoot.size());
    if (::fstat(at.place.fd(), &at.info) != 0 || !Descriptors::sameInode(at.info, way[met].info))
        return true;
    for (size_t i = met; i > index; --i) {
        if (!judge.othersCanSearch(way[i]))
            return false;
    }
    return true;
}

// Whether another user can reach way[index] by any other mount of its file system whose root holds
// it. Each is seen where its names lead in this thread's mount table; one a later mount covers is
// reached only by a process that kept a folder in it from before, and so is a folder of another
// mount namespace: no rule here sees those. Where the table, the mounts or the folder's path
// cannot be read, the other ways cannot be ruled out: it counts as reached.
bool reachedByAnotherMount(const std::vector<WayFolder>& way, size_t index, Judge& judge)
{
    const std::optional<MountTable>& table = judge.mounts();
    const std::optional<uint64_t> heldId = mountIdOf(way[index].place.fd());
    const Mount* held = table && heldId ? mountWithId(*table, *heldId) : nullptr;
    const std::optional<QByteArray> path = held ? pathOf(way[index].place.fd()) : std::nullopt;
    if (!path)
        return true;
    const Names names = namesOf(*path);
    if (!leadsInto(held->point, names))
        return true;
    // The held way's first folder in that mount, its root.
    size_t first = index;
    while (first + 1 < way.size() && mountIdOf(way[first + 1].place.fd()) == heldId)
        ++first;
    const Names below = names.mid(held->point.size());
    if (qsizetype(first - index) != below.size())
        return true;
    const Names fsNames = held->root + below;
    for (const Mount& mount : *table) {
        // A mount whose place was removed is reached by no name.
        if (&mount == held || mount.device != held->device || !leadsInto(mount.root, fsNames)
            || mount.point.contains(QByteArray()))
            continue;
        if (reachedThrough(mount, way, index, first, fsNames, held->root, *table, judge))
            return true;
    }
    return false;
}

// For each folder of `way` (the root last), whether another user can reach it: every folder above
// it lets some other user search it, on the way held or through any other mount that shows it. A
// folder closed to all but us and root closes all below it on that way.
std::vector<bool> reachOf(const std::vector<WayFolder>& way, Judge& judge)
{
    std::vector<bool> reached(way.size(), true);
    for (size_t i = way.size() - 1; i > 0; --i)
        reached[i - 1] = reached[i] && judge.othersCanSearch(way[i]);
    for (size_t i = 0; i < way.size(); ++i)
        reached[i] = reached[i] || reachedByAnotherMount(way, i, judge);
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

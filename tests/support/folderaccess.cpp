/*
 * Sets up and inspects who may reach a folder: temporary folders open to others, access lists,
 * groups with or without other members, and spare ids. One class switches the effective user for
 * its lifetime and keeps root in the saved id to return. The lookups walk the system's user and
 * group databases and answer -1 where nothing fits. The last function runs code in a thread with a
 * root folder of its own.
 */
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Whether `name` is the name of a user other than us.
bool namesAnotherUser(const char* name)
{
    const passwd* user = ::getpwnam(name);
    // A name without a user entry counts as someone else's, so a group listing it is not taken for
    // ours alone.
    return !user || user->pw_uid != ::geteuid();
}

void appendLittleEndian(QByteArray& bytes, uint value, int size)
{
    // The value 0x0102 in 4 bytes becomes 02 01 00 00, whatever the machine's byte order.
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

QString anotherUsersName()
{
    const passwd* user = ::getpwuid(kAnotherUser);
    return user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("uid %1").arg(kAnotherUser);
}

std::unique_ptr<QTemporaryDir> folderOthersCanReach()
{
    auto folder = std::make_unique<QTemporaryDir>(temporaryFolderAnotherUserCanReach() + QStringLiteral("/reach-XXXXXX"));
    // QTemporaryDir gives access to its owner only, so the mode is widened after it is made.
    if (folder->isValid() && ::chmod(QFile::encodeName(folder->path()).constData(), 0755) != 0)
        folder->remove();
    return folder;
}

ActingAsAnotherUser::ActingAsAnotherUser()
{
    m_wasRoot = ::geteuid() == 0;
    if (!m_wasRoot)
        return;
    // A size of 0 only asks for the count. The list is kept for the destructor to put back.
    const int count = ::getgroups(0, nullptr);
    m_groups.resize(std::max(count, 0));
    if (count < 0 || ::getgroups(count, m_groups.data()) != count)
        return;
    // Groups change before the user: without an effective root id the calls for them would be
    // refused.
    const gid_t group = kAnotherUser;
    // The saved ids stay root's, so that root can be taken back.
    m_acting = ::setgroups(1, &group) == 0 && ::setresgid(gid_t(-1), group, gid_t(-1)) == 0
        && ::setresuid(uid_t(-1), kAnotherUser, uid_t(-1)) == 0;
}

ActingAsAnotherUser::~ActingAsAnotherUser()
{
    // Root comes back first, as the group calls need it. An effective id still 0 means the switch
    // stopped before the user changed, and the groups are restored all the same.
    if (m_wasRoot && (::geteuid() == 0 || ::setresuid(uid_t(-1), 0, uid_t(-1)) == 0)) {
        ::setresgid(gid_t(-1), 0, gid_t(-1));
        ::setgroups(size_t(m_groups.size()), m_groups.data());
    }
}

bool setAccessList(const QString& path, const QList<AccessEntry>& entries)
{
    // Looked at and given its list through one descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    constexpr uint kNoId = 0xffffffff;
    const int groupClass = (info.st_mode >> 3) & 7;
    // Mode 0640 gives tag 1 the permissions 6, tag 4 the permissions 4 and tag 32 none, so the
    // list starts from the access the file already has.
    QList<AccessEntry> all{{1, int(info.st_mode >> 6) & 7, kNoId}, {4, groupClass, kNoId}, {32, int(info.st_mode) & 7, kNoId}};
    int unionOfGroupClass = groupClass;
    bool masked = false;
    for (const AccessEntry& entry : entries) {
        all << AccessEntry{entry.tag, entry.permissions, entry.tag == kMaskEntry ? kNoId : entry.id};
        // Used for the mask when the caller gives none: a group class of 4 and an added entry of 2
        // make 6, so the mask takes nothing away from either.
        unionOfGroupClass |= entry.permissions;
        masked = masked || entry.tag == kMaskEntry;
    }
    if (!masked)
        all << AccessEntry{kMaskEntry, unionOfGroupClass & 7, kNoId};
    // The kernel takes the entries in the order of their tags, and of their ids within a tag.
    std::sort(all.begin(), all.end(), [](const AccessEntry& a, const AccessEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    QByteArray attribute;
    // Four bytes of header, then eight for each entry: two added entries without a mask make six
    // in all, or 52 bytes.
    appendLittleEndian(attribute, 2, 4);
    for (const AccessEntry& entry : all) {
        appendLittleEndian(attribute, uint(entry.tag), 2);
        appendLittleEndian(attribute, uint(entry.permissions), 2);
        appendLittleEndian(attribute, entry.id, 4);
    }
    return ::fsetxattr(fd, "system.posix_acl_access", attribute.constData(), size_t(attribute.size()), 0) == 0;
}

gid_t ownGroup()
{
    const gid_t own = ::getegid();
    const group* entry = ::getgrgid(own);
    if (!entry)
        return gid_t(-1);
    for (char** member = entry->gr_mem; *member; ++member) {
        if (namesAnotherUser(*member))
            return gid_t(-1);
    }
    // A user's main group need not list that user as a member, so the user entries are searched as
    // well.
    bool anotherUsersToo = false;
    ::setpwent();
    while (const passwd* user = ::getpwent())
        anotherUsersToo = anotherUsersToo || (user->pw_gid == own && user->pw_uid != ::geteuid());
    ::endpwent();
    return anotherUsersToo ? gid_t(-1) : own;
}

gid_t groupWithAnotherMember()
{
    gid_t found = gid_t(-1);
    ::setgrent();
    while (const group* entry = ::getgrent()) {
        // The first match is kept: once `found` is set, the remaining groups are read but not
        // searched.
        for (char** member = entry->gr_mem; found == gid_t(-1) && *member; ++member) {
            if (namesAnotherUser(*member))
                found = entry->gr_gid;
        }
    }
    ::endgrent();
    return found;
}

gid_t anotherUsersMainGroup()
{
    const passwd* other = ::getpwuid(kAnotherUser);
    return other ? other->pw_gid : gid_t(-1);
}

gid_t groupWithoutEntry()
{
    gid_t group = 4242;
    // Counts up past ids in use: if 4242 and 4243 have entries, the result is 4244.
    while (::getgrgid(group))
        ++group;
    return group;
}

uid_t yetAnotherUser()
{
    uid_t found = uid_t(-1);
    ::setpwent();
    while (const passwd* user = ::getpwent()) {
        if (found == uid_t(-1) && user->pw_uid != 0 && user->pw_uid != ::geteuid() && user->pw_uid != kAnotherUser)
            found = user->pw_uid;
    }
    ::endpwent();
    return found;
}

bool withRootAt(const QString& folder, const std::function<void()>& act)
{
    bool rooted = false;
    const QByteArray native = QFile::encodeName(folder);
    // A thread of its own needs no way back: its root folder goes when it ends. The join keeps the
    // captured references valid and lets `rooted` be read afterwards.
    std::thread([&] {
        // Root and current folder become this thread's own: nothing else is moved.
        rooted = ::unshare(CLONE_FS) == 0 && ::chroot(native.constData()) == 0 && ::chdir("/") == 0;
        if (rooted)
            act();
    }).join();
    return rooted;
}

#include "descriptor.h"

#include <QByteArrayList>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folderremover.h"
#include "sharedfolder.h"

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor::Descriptor(Descriptor&& other) noexcept
    : m_fd(other.release())
{
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace Descriptors {

namespace {

// Links followed at the last name before it is taken for a loop.
constexpr int kMostLastNameLinks = 8;
// Links followed on the whole way, as the kernel counts them before it says ELOOP.
constexpr int kMostLinks = 40;
// Folders gone up through at most when looking for a folder's place; a deeper one is taken as inside.
constexpr int kMostLevels = 4096;

constexpr int kPlaceFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders made on a way: as the umask leaves it, never writable by group or others, and with the
// setgid bit the kernel hands down.
constexpr mode_t kWayFolderMode = 0755;
// A folder to be held: nobody else looks in before it is held and checked as the one made.
constexpr mode_t kFolderModeUntilHeld = 0700;

bool isDot(const QByteArray& name)
{
    return name == ".";
}

bool isDotDot(const QByteArray& name)
{
    return name == "..";
}

// What a link says, read on the descriptor its owner was checked on; empty when it cannot be read.
QByteArray linkText(int linkFd)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(linkFd, "", text, sizeof text);
    return length > 0 && size_t(length) < sizeof text ? QByteArray(text, int(length)) : QByteArray();
}

// The names of a path's text, "." and empty ones between slashes left out. A trailing slash, or a
// "." at the end, names a folder: a "." stays last for it.
QByteArrayList namesOf(const QByteArray& text)
{
    QByteArrayList names;
    for (const QByteArray& name : text.split('/')) {
        if (!name.isEmpty() && !isDot(name))
            names << name;
    }
    const bool namesFolder = text.endsWith('/') || text == "." || text.endsWith("/.");
    if (namesFolder && !names.isEmpty() && !isDotDot(names.last()))
        names << ".";
    return names;
}

// Whether a path's names end at a folder: no file's place, so no folder is made for it.
bool endsAtFolder(const QByteArrayList& names)
{
    return names.isEmpty() || isDot(names.last()) || isDotDot(names.last());
}

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

// The real path of the folder open at `folderFd`, as the kernel names it; empty, with errno set,
// when unknown: without /proc, or for a path of PATH_MAX bytes or more.
QByteArray realPathOf(int folderFd)
{
    char text[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(folderFd);
    const ssize_t length = ::readlink(link.constData(), text, sizeof text);
    if (length > 0 && size_t(length) < sizeof text)
        return QByteArray(text, int(length));
    if (length >= 0)
        errno = ENAMETOOLONG;
    return QByteArray();
}

// The current folder's path, to name it by when its real path cannot be read; empty when unknown.
QByteArray currentFolderName()
{
    char text[PATH_MAX];
    return ::getcwd(text, sizeof text) ? QByteArray(text) : QByteArray();
}

// Whether the end, a name in the folder `folderFd`, is the fence or lies in it.
bool inFence(int folderFd, const QByteArray& name, const struct stat& fence)
{
    struct stat named {};
    if (::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(named, fence))
        return true;
    return S_ISDIR(fence.st_mode) && withinFolder(folderFd, fence);
}

// A walk along a path's names. It stands in a folder held open, named by the caller's text while
// that names the folder exactly, and by the real path once a ".." has been taken, since ".." leaves
// the folder a link led to, not the one its text names.
class Walk {
public:
    Walk(const QByteArray& path, MissingFolder missing, const struct stat* fence)
        : m_fence(fence),
          m_absolute(path.startsWith('/')),
          m_names(namesOf(path)),
          m_missing(endsAtFolder(m_names) ? MissingFolder::Stops : missing),
          m_valid(!path.isEmpty())
    {
    }

    LinkEnd run()
    {
        std::optional<LinkEnd> end = start();
        if (!end)
            end = walk();
        if (m_fence && (end->stop == LinkEnd::Reached || end->stop == LinkEnd::NoFolder) && end->folder.isValid()
            && (end->stop == LinkEnd::Reached ? inFence(end->folder.fd(), end->name, *m_fence)
                                              : withinFolder(end->folder.fd(), *m_fence)))
            end->stop = LinkEnd::InFence;
        return withMade(std::move(*end));
    }

    // Whether this walk, one that made nothing, ended where a walk that makes them has folders to
    // make: at a file's place, its way through missing folders of the path's own names.
    bool leadsToFoldersToMake(const LinkEnd& end) const
    {
        return m_metMissing && (end.stop == LinkEnd::Reached || (end.stop == LinkEnd::NoFolder && m_awaitsFolders));
    }

private:
    // Stands at the root, or in the current folder itself: its name could meanwhile lead elsewhere.
    std::optional<LinkEnd> start()
    {
        if (!m_valid)
            return stopped(LinkEnd::NoFolder, QByteArray());
        if (m_absolute) {
            toRoot();
            return std::nullopt;
        }
        m_folder = Descriptor(::open(".", kPlaceFlags));
        if (!m_folder.isValid())
            return stopped(LinkEnd::NoFolder, QByteArray("."));
        m_path = realPathOf(m_folder.fd());
        const int error = errno;
        // Only to name it by: the walk goes on from the descriptor.
        if (m_path.isEmpty())
            m_path = currentFolderName();
        if (m_path.isEmpty())
            return noRealPath(QByteArray("."), error);
        return std::nullopt;
    }

    LinkEnd walk()
    {
        while (!m_names.isEmpty()) {
            const QByteArray name = m_names.first();
            const bool last = m_names.size() == 1;
            if (isDot(name) && last)
                return m_made.isEmpty() ? endAtFolder() : stopped(LinkEnd::NoFolder, madePath());
            if (isDotDot(name)) {
                // A folder that would be made is a plain folder: its ".." leads back.
                if (!m_made.isEmpty())
                    m_made.removeLast();
                else if (std::optional<LinkEnd> stop = goUp())
                    return std::move(*stop);
                takeName();
                if (m_names.isEmpty())
                    return m_made.isEmpty() ? endAtFolder() : stopped(LinkEnd::NoFolder, madePath());
                continue;
            }
            if (!m_made.isEmpty()) {
                m_made << name;
                takeName();
                if (last) {
                    m_awaitsFolders = true;
                    return stopped(LinkEnd::NoFolder, madePath());
                }
                continue;
            }
            std::optional<LinkEnd> stop = step(name, last);
            if (stop)
                return std::move(*stop);
        }
        return endAtFolder();
    }

    // Takes the next name where the walk stands; a stop when the walk ends there.
    std::optional<LinkEnd> step(const QByteArray& name, bool last)
    {
        const QByteArray path = joined(m_path, name);
        bool toMake = false;
        bool madeHere = false;
        Descriptor entry(::openat(m_folder.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.isValid() && errno == ENOENT && !last) {
            // Never made through a link's text, as mkdir makes none through a link.
            if (m_fromLink > 0)
                return stopped(LinkEnd::NoFolder, path);
            if (m_missing == MissingFolder::Stops) {
                m_metMissing = true;
                m_made << name;
                takeName();
                return std::nullopt;
            }
            if (m_fence && withinFolder(m_folder.fd(), *m_fence))
                return stopped(LinkEnd::InFence, path);
            if (::mkdirat(m_folder.fd(), name.constData(), kWayFolderMode) == 0)
                madeHere = true;
            else if (errno != EEXIST)
                return stopped(LinkEnd::NoFolder, path);
            toMake = true;
            entry = Descriptor(::openat(m_folder.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat info {};
        // At the last name, what keeps it from being opened is for the writer to meet and name.
        if (!entry.isValid() || ::fstat(entry.fd(), &info) != 0)
            return last ? reached(name, path) : stopped(LinkEnd::NoFolder, path);
        if (S_ISLNK(info.st_mode))
            return follow(entry, info, path, last);
        if (last)
            return reached(name, path);
        if (!S_ISDIR(info.st_mode))
            return stopped(LinkEnd::NotAFolder, path);
        // A folder made meanwhile in place of ours is another user's way to what we write.
        if (toMake && !ownedByUsOrRoot(info)) {
            LinkEnd end = stopped(LinkEnd::ForeignFolder, path);
            end.owner = info.st_uid;
            return end;
        }
        if (madeHere && !m_madeParent.isValid())
            noteMade(name, info);
        m_folder = std::move(entry);
        m_path = path;
        takeName();
        return std::nullopt;
    }

    // Remembers the folder `name`, just made in the folder the walk stands in, as the topmost made.
    void noteMade(const QByteArray& name, const struct stat& info)
    {
        m_madeParent = Descriptor(::openat(m_folder.fd(), ".", kPlaceFlags));
        m_madeName = name;
        m_madeDevice = info.st_dev;
        m_madeInode = info.st_ino;
    }

    // Hands what the walk made to the end it returns.
    LinkEnd withMade(LinkEnd end)
    {
        end.madeParent = std::move(m_madeParent);
        end.madeName = m_madeName;
        end.madeDevice = m_madeDevice;
        end.madeInode = m_madeInode;
        return end;
    }

    // Follows the link open at `entry`, a name at `path`, when it is ours or root's.
    std::optional<LinkEnd> follow(const Descriptor& entry, const struct stat& info, const QByteArray& path, bool last)
    {
        if (!ownedByUsOrRoot(info)) {
            LinkEnd end = stopped(LinkEnd::ForeignLink, path);
            end.owner = info.st_uid;
            return end;
        }
        const QByteArray text = linkText(entry.fd());
        if (text.isEmpty() || ++m_links > kMostLinks || (last && ++m_lastNameLinks > kMostLastNameLinks))
            return stopped(LinkEnd::TooManyLinks, path);
        takeName();
        // A relative target goes on from the folder that holds the link, however it was reached.
        if (text.startsWith('/'))
            toRoot();
        const QByteArrayList targetNames = namesOf(text);
        m_names = targetNames + m_names;
        m_fromLink = int(targetNames.size()) + m_fromLink;
        return std::nullopt;
    }

    void takeName()
    {
        m_names.removeFirst();
        m_fromLink = std::max(0, m_fromLink - 1);
    }

    void toRoot()
    {
        m_folder = Descriptor(::open("/", kPlaceFlags));
        m_path = "/";
    }

    // Goes to the parent folder; a stop when it cannot be opened or named.
    std::optional<LinkEnd> goUp()
    {
        Descriptor parent(::openat(m_folder.fd(), "..", kPlaceFlags));
        if (!parent.isValid())
            return stopped(LinkEnd::NoFolder, m_path);
        const QByteArray path = realPathOf(parent.fd());
        if (path.isEmpty())
            return noRealPath(joined(m_path, ".."), errno);
        m_path = path;
        m_folder = std::move(parent);
        return std::nullopt;
    }

    QByteArray madePath() const
    {
        QByteArray path = m_path;
        for (const QByteArray& name : m_made)
            path = joined(path, name);
        return path;
    }

    LinkEnd reached(const QByteArray& name, const QByteArray& path)
    {
        LinkEnd end;
        end.path = path;
        end.name = name;
        end.folder = std::move(m_folder);
        return end;
    }

    // The folder where the walk stands, as a name in its parent; the root is no name in a folder.
    LinkEnd endAtFolder()
    {
        const QByteArray path = realPathOf(m_folder.fd());
        if (path.isEmpty())
            return noRealPath(m_path, errno);
        Descriptor parent(::openat(m_folder.fd(), "..", kPlaceFlags));
        if (path == "/" || !parent.isValid())
            return stopped(LinkEnd::NoFolder, path);
        m_folder = std::move(parent);
        return reached(path.mid(path.lastIndexOf('/') + 1), path);
    }

    LinkEnd noRealPath(const QByteArray& path, int error)
    {
        LinkEnd end = stopped(LinkEnd::NoRealPath, path);
        end.error = error;
        return end;
    }

    LinkEnd stopped(LinkEnd::Stop stop, const QByteArray& path)
    {
        LinkEnd end;
        end.stop = stop;
        end.path = path;
        if (stop == LinkEnd::NoFolder)
            end.folder = std::move(m_folder);
        return end;
    }

    const struct stat* m_fence;
    const bool m_absolute;
    QByteArrayList m_names;
    const MissingFolder m_missing;
    const bool m_valid;
    // How many of the names ahead come from a link's text.
    int m_fromLink = 0;
    // With MissingFolder::Stops: the missing folders the walk stands in, as if they were made, and
    // the name after them.
    QByteArrayList m_made;
    // With MissingFolder::Stops: whether the way went through a missing folder of the path's own
    // names, and whether it ended at a name in such folders.
    bool m_metMissing = false;
    bool m_awaitsFolders = false;
    Descriptor m_madeParent;
    QByteArray m_madeName;
    dev_t m_madeDevice = 0;
    ino_t m_madeInode = 0;
    Descriptor m_folder;
    QByteArray m_path;
    int m_links = 0;
    int m_lastNameLinks = 0;
};

} // namespace

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ownedByUsOrRoot(const struct stat& info)
{
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

bool isOwnPlainFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

QString userNamed(uid_t user)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(user);
}

QString belongsToAnotherUser(uid_t owner)
{
    return QStringLiteral("belongs to another user (%1)").arg(userNamed(owner));
}

mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool number = false;
            const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&number, 8) : 0;
            if (number)
                return mode_t(mask & 0777);
        }
    }
    return 077;
}

mode_t madeFolderMode(mode_t mode, const struct stat& made)
{
    return (mode & ~processUmask() & ~mode_t(S_IWGRP | S_IWOTH) & 0777) | (made.st_mode & S_ISGID);
}

QString giveMode(int fd, mode_t mode, const std::function<QString()>& whoElseCould)
{
    if (::fchmod(fd, mode) != 0 && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return QStringLiteral("cannot be given its mode: ") + systemError(errno);
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return QStringLiteral("cannot be looked at: ") + systemError(errno);
    if ((now.st_mode & 0777) == (mode & 0777))
        return QString();
    return whoElseCould();
}

QString giveFolderMode(int folderFd, mode_t asked, const struct stat& made)
{
    const bool isPrivate = (asked & 077) == 0;
    return giveMode(folderFd, madeFolderMode(asked, made), [folderFd, isPrivate] {
        return isPrivate ? SharedFolder::whoElseCanLookIn(folderFd) : SharedFolder::whoElseCanChangeNamesIn(folderFd);
    });
}

std::vector<QByteArray> namesInFolder(int folderFd, int* error)
{
    std::vector<QByteArray> names;
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (error)
            *error = errno;
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    if (error)
        *error = errno;
    ::closedir(listing);
    return names;
}

bool withinFolder(int folderFd, const struct stat& folder)
{
    Descriptor at(::openat(folderFd, ".", kPlaceFlags));
    for (int level = 0; at.isValid() && level < kMostLevels; ++level) {
        struct stat here {};
        struct stat up {};
        Descriptor parent(::openat(at.fd(), "..", kPlaceFlags));
        if (::fstat(at.fd(), &here) != 0 || !parent.isValid() || ::fstat(parent.fd(), &up) != 0)
            break;
        if (sameInode(here, folder))
            return true;
        // The root is its own parent.
        if (sameInode(here, up))
            return false;
        at = std::move(parent);
    }
    return true;
}

LinkEnd followLinks(const QByteArray& path, MissingFolder missing, const struct stat* fence)
{
    // The way is looked at whole before anything is made: a way refused makes nothing.
    Walk looking(path, MissingFolder::Stops, fence);
    LinkEnd end = looking.run();
    if (missing == MissingFolder::IsMade && looking.leadsToFoldersToMake(end))
        return Walk(path, MissingFolder::IsMade, fence).run();
    return end;
}

} // namespace Descriptors

namespace Descriptors {

namespace {

constexpr int kHeldFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString quoted(const QByteArray& path)
{
    return QLatin1Char('\'') + QFile::decodeName(path) + QLatin1Char('\'');
}

// The stat of a folder held as a place, or nothing.
std::optional<struct stat> statOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return info;
}

// Names `name` in `parentFd`, the folder `made` that this call made, as the one to remove if refused.
void noteMade(HeldFolder& held, int parentFd, const QByteArray& name, const struct stat& made)
{
    held.madeParent = Descriptor(::openat(parentFd, ".", kPlaceFlags));
    held.madeName = name;
    held.madeDevice = made.st_dev;
    held.madeInode = made.st_ino;
}

// A refusal leaves nothing it made: the folder it names goes, while its name still holds it.
void removeMade(HeldFolder& held)
{
    FolderRemover remover;
    if (!remover.removeMadeFolder(held))
        remover.logProblems("a folder made for a refused folder cannot be removed");
    held.madeParent = Descriptor();
    held.madeName.clear();
    held.madeDevice = 0;
    held.madeInode = 0;
}

// Opens the folder the walk reached, `end.name` in `end.folder`, making it first when `make`.
void openReached(HeldFolder& held, LinkEnd& end, bool make)
{
    const QByteArray& name = end.name;
    Descriptor folder(::openat(end.folder.fd(), name.constData(), kHeldFlags));
    bool made = false;
    if (!folder.isValid() && errno == ENOENT) {
        held.wasMissing = true;
        if (!make)
            return;
        if (::mkdirat(end.folder.fd(), name.constData(), kFolderModeUntilHeld) == 0)
            made = true;
        else if (errno != EEXIST) {
            held.problem = quoted(end.path) + QStringLiteral(" cannot be made: ") + systemError(errno);
            return;
        }
        folder = Descriptor(::openat(end.folder.fd(), name.constData(), kHeldFlags));
    }
    std::optional<struct stat> info = folder.isValid() ? statOf(folder.fd()) : std::nullopt;
    if (!info) {
        // The walk found no link there: one now came in its place; or what was made, or found
        // made, went again at once.
        held.problem = quoted(end.path)
            + (errno == ELOOP ? QStringLiteral(" changed while it was opened")
               : errno == ENOENT && held.wasMissing ? QStringLiteral(" changed while it was made")
               : errno == ENOTDIR ? QStringLiteral(" is not a folder")
                                  : QStringLiteral(" cannot be opened: ") + systemError(errno));
        return;
    }
    // A folder to be written into is ours or root's, whoever made it: another user's folder
    // renamed in at the name, found at the open or at EEXIST, is their way to what we write.
    if (make && !ownedByUsOrRoot(*info)) {
        held.problem = quoted(end.path) + QLatin1Char(' ') + belongsToAnotherUser(info->st_uid);
        return;
    }
    if (made && !held.madeParent.isValid())
        noteMade(held, end.folder.fd(), name, *info);
    const QString modeProblem = made ? giveFolderMode(folder.fd(), kWayFolderMode, *info) : QString();
    if (!modeProblem.isEmpty()) {
        held.problem = quoted(end.path) + QLatin1Char(' ') + modeProblem;
        return;
    }
    held.folder = std::move(folder);
    const QByteArray real = realPathOf(held.folder.fd());
    held.path = real.isEmpty() ? end.path : real;
}

// Why what stands at `name` in `parentFd`, where a folder was to be made, is not taken.
QString whyNotMadeOver(int parentFd, const QByteArray& name, const QByteArray& path)
{
    struct stat there {};
    if (::fstatat(parentFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return quoted(path) + QStringLiteral(" cannot be made: ") + systemError(EEXIST);
    if (there.st_uid != ::geteuid())
        return quoted(path) + (S_ISLNK(there.st_mode) ? QStringLiteral(" is a link that ") : QStringLiteral(" "))
            + belongsToAnotherUser(there.st_uid);
    return quoted(path) + QStringLiteral(" is already there");
}

} // namespace

QString whyNotReached(const LinkEnd& end)
{
    const QString where = quoted(end.path);
    switch (end.stop) {
    case LinkEnd::Reached:
        return QString();
    case LinkEnd::NoFolder:
        return where + QStringLiteral(" cannot be reached");
    case LinkEnd::NotAFolder:
        return where + QStringLiteral(" is not a folder");
    case LinkEnd::ForeignLink:
        return where + QStringLiteral(" is a link that ") + belongsToAnotherUser(end.owner);
    case LinkEnd::ForeignFolder:
        return where + QLatin1Char(' ') + belongsToAnotherUser(end.owner);
    case LinkEnd::TooManyLinks:
        return where + QStringLiteral(" leads through too many links");
    case LinkEnd::InFence:
        return where + QStringLiteral(" lies where it may not");
    case LinkEnd::NoRealPath:
        return end.error == ENAMETOOLONG
                   ? where + QStringLiteral(" has a real path of %1 bytes or longer").arg(PATH_MAX)
                   : where + QStringLiteral(": its real path cannot be read from /proc (") + systemError(end.error)
                         + QLatin1Char(')');
    }
    return QString();
}

HeldFolder holdFolder(const QByteArray& path, MissingFolder missing)
{
    HeldFolder held;
    held.path = path;
    // The root is no name in a folder; nothing on the way to it can be another user's.
    if (path == "/") {
        held.folder = Descriptor(::open("/", kHeldFlags));
        if (!held.folder.isValid())
            held.problem = quoted(path) + QStringLiteral(" cannot be opened: ") + systemError(errno);
        return held;
    }
    LinkEnd end = followLinks(path, MissingFolder::Stops);
    held.wasMissing = end.stop == LinkEnd::NoFolder;
    if (end.stop == LinkEnd::NoFolder && missing == MissingFolder::IsMade && end.folder.isValid())
        end = followLinks(path, MissingFolder::IsMade);
    // Also when the way then stops: what this call made goes again with a refused run.
    held.madeParent = std::move(end.madeParent);
    held.madeName = end.madeName;
    held.madeDevice = end.madeDevice;
    held.madeInode = end.madeInode;
    held.path = end.path;
    if (end.stop == LinkEnd::NoFolder && missing == MissingFolder::Stops)
        return held;
    if (end.stop == LinkEnd::Reached)
        openReached(held, end, missing == MissingFolder::IsMade);
    else
        held.problem = whyNotReached(end);
    if (!held.problem.isEmpty())
        removeMade(held);
    return held;
}

QString whyNotReplaced(int folderFd, const QByteArray& name, const QString& shown, struct stat& existing,
                       bool& exists)
{
    exists = ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists)
        return errno == ENOENT ? QString()
                               : QStringLiteral("'%1' cannot be written: %2").arg(shown, systemError(errno));
    if (!S_ISREG(existing.st_mode))
        return QStringLiteral("'%1' cannot be written: it is not a plain file").arg(shown);
    if (existing.st_uid != ::geteuid())
        return QStringLiteral("the file '%1' ").arg(shown) + belongsToAnotherUser(existing.st_uid);
    if (::faccessat(folderFd, name.constData(), W_OK, AT_EACCESS) != 0)
        return QStringLiteral("'%1' cannot be written: %2").arg(shown, systemError(errno));
    return QString();
}

HeldFolder makeFolderAt(int parentFd, const QByteArray& name, const QByteArray& path, mode_t mode)
{
    HeldFolder held;
    held.path = path;
    if (::mkdirat(parentFd, name.constData(), kFolderModeUntilHeld) != 0) {
        held.problem = errno == EEXIST ? whyNotMadeOver(parentFd, name, path)
                                       : quoted(path) + QStringLiteral(" cannot be made: ") + systemError(errno);
        return held;
    }
    Descriptor folder(::openat(parentFd, name.constData(), kHeldFlags));
    const std::optional<struct stat> info = folder.isValid() ? statOf(folder.fd()) : std::nullopt;
    // Only one who can change names in the parent could have put anything else there since.
    if (!info || info->st_uid != ::geteuid()) {
        held.problem = quoted(path) + QStringLiteral(" changed while it was made");
        return held;
    }
    noteMade(held, parentFd, name, *info);
    const QString modeProblem = giveFolderMode(folder.fd(), mode, *info);
    if (!modeProblem.isEmpty()) {
        held.problem = quoted(path) + QLatin1Char(' ') + modeProblem;
        removeMade(held);
        return held;
    }
    held.folder = std::move(folder);
    return held;
}

} // namespace Descriptors

#include "descriptor.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Links followed at a path before it is taken for a loop.
constexpr int kMostLinks = 8;

bool ownedByUsOrRoot(const struct stat& info)
{
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

// What a link says, read on the descriptor its owner was checked on; empty when it cannot be read.
QString linkText(int linkFd)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(linkFd, "", text, sizeof text);
    return length > 0 && size_t(length) < sizeof text ? QFile::decodeName(QByteArray(text, int(length))) : QString();
}

// Where a walk stands: a folder held open, and a name of it. The name is the caller's text while
// that names the folder exactly, and the real path once a ".." has been taken, since ".." leaves
// the folder a link led to, not the one its text names.
struct Place {
    Descriptor folder;
    QString path;
};

QString joined(const QString& folder, const QString& name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

Place rootPlace()
{
    return {Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), QStringLiteral("/")};
}

// The path from the root, without cleaning: a ".." is taken where the kernel takes it.
QString absoluteText(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

// The real path of the folder open at `folderFd`, as the kernel names it; empty when unknown.
QString realPathOf(int folderFd)
{
    char text[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(folderFd);
    const ssize_t length = ::readlink(link.constData(), text, sizeof text);
    return length > 0 && size_t(length) < sizeof text ? QFile::decodeName(QByteArray(text, int(length))) : QString();
}

// Goes on into the folder `name` of the place, opened only as a place to work in (O_PATH), so that
// a folder we may write but not list serves too. A link there is the kernel's to follow. A missing
// folder, when asked for, is made right there; mkdirat never makes one through a dangling link.
bool enter(Place& place, const QString& name, MissingFolder missing)
{
    if (name == QLatin1String("."))
        return true;
    const QByteArray native = QFile::encodeName(name);
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    Descriptor next(::openat(place.folder.fd(), native.constData(), kFlags));
    if (!next.isValid() && errno == ENOENT && missing == MissingFolder::IsMade) {
        // What we made is opened, never a link put in its place; one made meanwhile is taken as it is.
        if (::mkdirat(place.folder.fd(), native.constData(), 0777) == 0)
            next = Descriptor(::openat(place.folder.fd(), native.constData(), kFlags | O_NOFOLLOW));
        else if (errno == EEXIST)
            next = Descriptor(::openat(place.folder.fd(), native.constData(), kFlags));
    }
    if (!next.isValid())
        return false;
    place.path = name == QLatin1String("..") ? realPathOf(next.fd()) : joined(place.path, name);
    place.folder = std::move(next);
    return !place.path.isEmpty();
}

// The end of a path that names a folder ("." or ".." last): that folder, as a name in its parent.
LinkEnd endAtFolder(Place& place, const QStringList& names, MissingFolder missing)
{
    LinkEnd end;
    if (!names.isEmpty() && !enter(place, names.first(), missing)) {
        end.stop = LinkEnd::NoFolder;
        return end;
    }
    end.path = realPathOf(place.folder.fd());
    end.folder = Descriptor(::openat(place.folder.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The root is no name in a folder.
    if (end.path.isEmpty() || end.path == QLatin1String("/") || !end.folder.isValid())
        end.stop = LinkEnd::NoFolder;
    return end;
}

} // namespace

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isOwnPlainFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

QString belongsToAnotherUser(uid_t owner)
{
    return QStringLiteral("belongs to another user (uid %1)").arg(owner);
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

LinkEnd followLinks(const QString& path, MissingFolder missing)
{
    LinkEnd end;
    Place place = rootPlace();
    QStringList names = absoluteText(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int links = 0;; ++links) {
        // The folders before the last name, each where the kernel finds it.
        while (names.size() > 1) {
            if (!enter(place, names.first(), missing)) {
                end.stop = LinkEnd::NoFolder;
                // Where the end would lie once the missing folders were made: plain folders, so the
                // text beyond the real path is what the kernel would walk.
                end.path = QDir::cleanPath(joined(realPathOf(place.folder.fd()), names.join(QLatin1Char('/'))));
                return end;
            }
            names.removeFirst();
        }
        if (names.isEmpty() || names.first() == QLatin1String(".") || names.first() == QLatin1String(".."))
            return endAtFolder(place, names, missing);
        const QString name = names.first();
        end.path = joined(place.path, name);
        const Descriptor entry(
            ::openat(place.folder.fd(), QFile::encodeName(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!entry.isValid() || ::fstat(entry.fd(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            end.folder = std::move(place.folder);
            return end;
        }
        if (!ownedByUsOrRoot(info)) {
            end.stop = LinkEnd::ForeignLink;
            end.linkOwner = info.st_uid;
            return end;
        }
        const QString target = linkText(entry.fd());
        if (target.isEmpty() || links == kMostLinks)
            break;
        // A relative target goes on from the folder that holds the link, however it was reached.
        if (target.startsWith(QLatin1Char('/')))
            place = rootPlace();
        names = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    end.stop = LinkEnd::TooManyLinks;
    return end;
}

} // namespace Descriptors

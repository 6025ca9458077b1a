#include "descriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The folder at `path` opened as a place to work in, so that a folder we may write but not list
// serves too.
Descriptor openFolder(const QString& path, MissingFolder missing)
{
    const QByteArray native = QFile::encodeName(path);
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    Descriptor folder(::open(native.constData(), kFlags));
    if (!folder.isValid() && errno == ENOENT && missing == MissingFolder::IsMade && QDir().mkpath(path))
        folder = Descriptor(::open(native.constData(), kFlags));
    return folder;
}

// What a link says, read on the descriptor its owner was checked on; empty when it cannot be read.
QString linkText(int linkFd)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(linkFd, "", text, sizeof text);
    return length > 0 && size_t(length) < sizeof text ? QFile::decodeName(QByteArray(text, int(length))) : QString();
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
    end.path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        const QFileInfo place(end.path);
        Descriptor folder = openFolder(place.absolutePath(), missing);
        if (!folder.isValid()) {
            end.stop = LinkEnd::NoFolder;
            return end;
        }
        const Descriptor entry(::openat(folder.fd(), QFile::encodeName(place.fileName()).constData(),
                                        O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!entry.isValid() || ::fstat(entry.fd(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            end.folder = std::move(folder);
            return end;
        }
        if (!ownedByUsOrRoot(info)) {
            end.stop = LinkEnd::ForeignLink;
            end.linkOwner = info.st_uid;
            return end;
        }
        const QString target = linkText(entry.fd());
        if (target.isEmpty())
            break;
        end.path = QDir::cleanPath(QDir(place.absolutePath()).absoluteFilePath(target));
    }
    end.stop = LinkEnd::TooManyLinks;
    return end;
}

} // namespace Descriptors

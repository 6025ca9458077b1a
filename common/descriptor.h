#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include <sys/types.h>

struct stat;

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Hands the descriptor over, for a close whose result counts; it is no longer closed here.
    int release();

private:
    int m_fd;
};

// What files and folders of other users are checked with, on a descriptor or relative to one.
namespace Descriptors {

// The system's reason for an errno value.
QString systemError(int error);

// Whether two stats are of one file.
bool sameInode(const struct stat& a, const struct stat& b);

// Whether a stat is of a plain file of ours that has no other name: a hard link elsewhere could be
// another user's way to keep or read what we write, or one of our files we would change unaware.
bool isOwnPlainFile(const struct stat& info);

// Why a file or folder of `owner` is not used: "belongs to another user (uid …)".
QString belongsToAnotherUser(uid_t owner);

// The names the folder open at `folderFd` lists, "." and ".." left out; read on a descriptor of
// its own, so that `folderFd` keeps no listing position. `error`, when given, is set to why the
// listing failed or ended early (0 when it did not).
std::vector<QByteArray> namesInFolder(int folderFd, int* error = nullptr);

// Where a path leads once the links at its last name are followed, found the way the kernel finds
// it: each folder on the way is opened from the one before, so a ".." leaves the folder a link led
// to, and a link's relative target goes on from the folder that holds the link. Each hop at the
// last name is opened without following it, and its owner checked and its text read on that one
// descriptor, so a name swapped in between is never what is followed. Only links of ours or root's
// are followed there: in a folder others can write, anyone may plant one pointing at a file of
// ours. Links to the folders on the way are the kernel's to follow, under its own rules for links
// in shared folders. With MissingFolder::IsMade, a missing folder is made where the kernel would
// look for it, never through a dangling link.
struct LinkEnd {
    enum Stop { Reached, NoFolder, ForeignLink, TooManyLinks };
    Stop stop = Reached;
    // Reached: the absolute path where no link stands (a file, or nothing yet), as the caller wrote
    // it while that names it exactly, else by its folder's real path. NoFolder: where it would lie
    // once the missing folders were made. Else the link where the way stopped.
    QString path;
    // Reached: the end's folder, opened only as a place to work in (O_PATH).
    Descriptor folder;
    // ForeignLink: the owner of the link that is not followed.
    uid_t linkOwner = 0;
};
enum class MissingFolder { Stops, IsMade };
LinkEnd followLinks(const QString& path, MissingFolder missing);

} // namespace Descriptors

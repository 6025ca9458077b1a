#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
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

// Whether a file or folder is ours or root's: one we may follow, enter or write into.
bool ownedByUsOrRoot(const struct stat& info);

// Whether a stat is of a plain file of ours that has no other name: a hard link elsewhere could be
// another user's way to keep or read what we write, or one of our files we would change unaware.
bool isOwnPlainFile(const struct stat& info);

// A user as people know them: the login name, or "uid …" where the user database has none.
QString userNamed(uid_t user);

// Why a file or folder of `owner` is not used: "belongs to another user (<login name>)".
QString belongsToAnotherUser(uid_t owner);

// The process's umask, read where it does not change it: umask() sets it for every thread at
// once, and a file another thread makes meanwhile would get none. Without /proc the strictest (077).
mode_t processUmask();

// The mode of a folder a run makes, `mode` as the umask leaves it, never open to group or other
// write; the setgid bit a folder inherits (`made`, as mkdir made it) is kept, so that what goes
// into a family folder keeps taking the family's group.
mode_t madeFolderMode(mode_t mode, const struct stat& made);

// Gives the file or folder open at `fd` the mode `mode`. A file system that fixes modes (FAT, exFAT
// and NTFS as they are mounted) refuses the change (EPERM, ENOSYS, EOPNOTSUPP) or leaves the mode
// as it was: there a mode is no evidence, and what it was to keep from others is judged as things
// stand by `whoElseCould`, which says why another user could still do it (empty when nobody can).
// Empty when the mode is held, or nobody else could; else why not, a phrase that follows the name
// ("cannot be given its mode: ...", or `whoElseCould`'s reason).
QString giveMode(int fd, mode_t mode, const std::function<QString()>& whoElseCould);

// giveMode() for a folder asked to be `asked` (as madeFolderMode() gives it): a folder asked with
// no group or other bits is private, and judged by who else can look in it; any other is written
// into, and judged by who else can change names in it.
QString giveFolderMode(int folderFd, mode_t asked, const struct stat& made);

// The names the folder open at `folderFd` lists, "." and ".." left out; read on a descriptor of
// its own, so that `folderFd` keeps no listing position. `error`, when given, is set to why the
// listing failed or ended early (0 when it did not).
std::vector<QByteArray> namesInFolder(int folderFd, int* error = nullptr);

// Whether the folder open at `folderFd` is the folder `folder` or lies inside it, found by going up
// by ".." on descriptors to the root; true as well when the way up cannot be looked at.
bool withinFolder(int folderFd, const struct stat& folder);

// Where a path leads once its links are followed, found the way the kernel finds it: each folder
// on the way is opened from the one before, so a ".." leaves the folder a link led to, and a link's
// relative target goes on from the folder that holds the link. Nothing is left to the kernel to
// follow: every name is opened without following it, and a link, on the way or at the last name,
// has its owner checked and its text read on that one descriptor, so a name swapped in between is
// never what is followed. Only links of ours or root's are followed: in a folder others can write,
// anyone may plant one pointing at a folder or file of ours. Names are the bytes the file system
// holds. A trailing slash names a folder, as it does for the kernel.
// A relative path goes on from the current folder itself, not from the text of its name.
// With MissingFolder::IsMade, a missing folder the path itself names is made where the kernel would
// look for it (never one a link's text names, as mkdir makes none through a link); one found made
// meanwhile by another user is not used. The way is first looked at whole, making nothing: a way
// that stops, or ends where nothing may be written, leaves no folder behind. With
// MissingFolder::Stops nothing is made, and a missing folder is taken as the plain folder it would
// be once made: a ".." after it leads back to where the walk stood, as it will once the folder is
// there.
// `fence`, when given, is a file or folder the end must neither be nor lie in: no folder is made
// inside it, and an end there stops the walk.
struct LinkEnd {
    enum Stop { Reached, NoFolder, NotAFolder, ForeignLink, ForeignFolder, TooManyLinks, InFence, NoRealPath };
    Stop stop = Reached;
    // Reached: the absolute path of the end (a file, or nothing yet), as the caller wrote it while
    // that names it exactly, else by its folder's real path. NoFolder: where the end would lie once
    // the missing folders were made. InFence: the end or the folder where one was to be made.
    // NotAFolder: the file that stands where a folder must. NoRealPath: the folder, as far as it can
    // be named, whose real path a ".." needs and the kernel cannot give. Else the link or folder of
    // another user.
    QByteArray path;
    // Reached: the end's name in its folder.
    QByteArray name;
    // Reached: the end's folder, opened only as a place to work in (O_PATH). NoFolder: the deepest
    // folder of the way that exists.
    Descriptor folder;
    // ForeignLink, ForeignFolder: its owner.
    uid_t owner = 0;
    // NoRealPath: why the real path cannot be read: ENAMETOOLONG for one of PATH_MAX bytes or
    // more, else what reading it from /proc met.
    int error = 0;
    // MissingFolder::IsMade: the topmost folder this walk's own mkdir made, as a name in its parent
    // (held as a place), and which folder that was; invalid when it made none. One found made
    // meanwhile, by another run of ours too, is not this walk's to remove.
    Descriptor madeParent;
    QByteArray madeName;
    dev_t madeDevice = 0;
    ino_t madeInode = 0;
};
enum class MissingFolder { Stops, IsMade };
LinkEnd followLinks(const QByteArray& path, MissingFolder missing, const struct stat* fence = nullptr);

} // namespace Descriptors

namespace Descriptors {

// Why a walk of followLinks() stopped before its end, naming what stands in the way and, for
// another user's link or folder, its owner; empty when it reached its end.
QString whyNotReached(const LinkEnd& end);

// A folder reached the way followLinks() goes and held open for reading, so that what was checked
// is what is then listed, cleared or written into, whatever happens to its name meanwhile. With
// MissingFolder::IsMade the folder is to be written into: it is made when missing, with those above
// it, 0700 until it is held and then given what madeFolderMode() gives for 0755, as
// giveFolderMode() does; one that is not ours or root's is refused with its owner, whether it was
// there at the open or came in while it was made. A refused hold leaves no folder it made.
struct HeldFolder {
    // O_RDONLY | O_DIRECTORY; invalid when not held.
    Descriptor folder;
    // The folder's real path once held, else where it was looked for.
    QByteArray path;
    // Why it is not held; empty when it is, or when nothing is there (MissingFolder::Stops).
    QString problem;
    // Whether the folder, or one above it, was missing when it was looked for.
    bool wasMissing = false;
    // The topmost folder this call made, as a name in its parent (held as a place, O_PATH), and
    // which folder that was; invalid when everything was there.
    Descriptor madeParent;
    QByteArray madeName;
    dev_t madeDevice = 0;
    ino_t madeInode = 0;
};
HeldFolder holdFolder(const QByteArray& path, MissingFolder missing);

// Why the file at `name` in the folder held open at `folderFd` (`shown` names it) may not be
// replaced by a file of ours: it is no plain file, not ours, or not writable. Empty when it may, or
// when nothing is there; `existing` and `exists` say what is.
QString whyNotReplaced(int folderFd, const QByteArray& name, const QString& shown, struct stat& existing,
                       bool& exists);

// Makes the folder `name` in the folder held open at `parentFd` (`path` names it) and holds it, 0700
// until held and then given the mode madeFolderMode() gives for `mode`, as giveFolderMode() does: a
// plain folder of ours that this call made, so nothing another user put at the name is taken (the
// refusal names its owner). Nothing is made above it. The made fields name it; a folder refused
// after it was made is removed again.
HeldFolder makeFolderAt(int parentFd, const QByteArray& name, const QByteArray& path, mode_t mode = 0755);

} // namespace Descriptors

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

#include <sys/types.h>

class Descriptor;
class QFileInfo;
struct stat;
namespace Descriptors {
struct HeldFolder;
}

// Removes folders of ours, or what they hold, through descriptors only. The folders above the one
// named are reached as Descriptors::followLinks() goes, another user's link on the way refused.
// Each folder is opened without following a link and checked on that descriptor (a folder, ours);
// its entries are looked at and removed relative to that descriptor, never through a path again.
// So in a folder others can write, a name swapped for a link between the look and the use leads
// nowhere: links are removed as names and never followed, and a name that changed under the walk
// is skipped and reported. The removal stays on the file system it starts on: a folder mounted
// below (a stick, a bind mount) is kept whole, and reported.
class FolderRemover {
public:
    // Whether an entry stays: its name, whether it is a folder, and how deep it lies (0 for an
    // entry of the folder itself). A folder that keeps an entry stays too.
    using Keep = std::function<bool(const QString& name, bool folder, int depth)>;

    // Removes the folder at `path` with everything in it. True when it is gone, or nothing was
    // there; false, with problems(), when it is no folder of ours or something in it stays.
    bool removeFolder(const QString& path);
    // Removes what stands at `path`: a folder as removeFolder() does, anything else (a link among
    // them) as a name.
    bool removeEntry(const QString& path);
    // Removes everything the folder at `path` holds but what `keep` keeps. True when nothing is
    // there, or it is a folder of ours and nothing went wrong in it (kept entries are no failure).
    bool clearFolder(const QString& path, const Keep& keep = {});
    // As clearFolder(), for the folder held open at `folderFd` (shown as `shown`).
    bool clearFolderAt(int folderFd, const QString& shown, const Keep& keep = {});
    // As removeEntry(), for the name `name` in the folder held open at `parentFd`.
    bool removeEntryAt(int parentFd, const QByteArray& name, const QString& shown);
    // Removes the topmost folder holdFolder() made on the way to `held`, whole, while its name
    // still holds that folder: true when it is gone, or none was made.
    bool removeMadeFolder(const Descriptors::HeldFolder& held);

    // What was skipped or could not be removed, one line each naming the path and why.
    QStringList problems() const { return m_problems; }
    // Writes each problem to the error log after `what` ("a work folder cannot be removed").
    void logProblems(const char* what) const;

private:
    enum class Emptied { Whole, Kept, Failed };
    // Which mount a file or folder lies on.
    struct Mount {
        dev_t device = 0;
        quint64 id = 0;
        bool hasId = false;
        bool operator==(const Mount& other) const;
    };
    // The mount of what is open at `fd`; nothing when it cannot be looked at.
    static std::optional<Mount> mountOf(int fd);
    // Takes the mount of `fd` as the one the removal stays on; false, reported for `shown`, when it
    // cannot be looked at.
    bool stayOnMountOf(int fd, const QString& shown);

    bool removeAt(const QString& path, bool anyEntry);
    // The entry `name` in `parentFd` as it is, not followed; nothing when it is not there, or when
    // it cannot be looked at (`failed`, reported).
    std::optional<struct stat> entryIn(int parentFd, const QByteArray& name, const QString& shown, bool& failed);
    bool removeIn(int parentFd, const QByteArray& name, const QString& shown, bool anyEntry);
    // The folder above `info`'s last name, reached as followLinks() goes, into `parent`: left
    // invalid when nothing is there; false, reported for `path`, when it cannot be reached.
    bool holdParent(const QFileInfo& info, const QString& path, Descriptor& parent);
    Emptied clearAt(int folderFd, const QString& shown, int depth);
    Emptied removeSubFolder(int parentFd, const QByteArray& name, const struct stat& seen, const QString& shown,
                            int depth);
    Emptied removeName(int parentFd, const QByteArray& name, const QString& shown);
    Emptied report(const QString& shown, const QString& why);

    Keep m_keep;
    Mount m_mount;
    QStringList m_problems;
};

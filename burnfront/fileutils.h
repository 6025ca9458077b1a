#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Names, paths, folders and free space for the burn front end. A path's "drive" is the nearest
// folder of it that exists: that is the file system a file or folder at the path would go to.

// Whether `name` may be used as a folder name: not empty, no leading dot or blank, no trailing dot
// or blank, none of " * / : < > ? \ |.
bool IsFileNameValid(const QString& name);

// True when `path` is not a folder, or a folder with no visible entry.
bool isFolderEmpty(const QString& path);

// The nearest existing folder of `path` (the path itself when it is one, its folder when it is a
// file), or an empty text when the path is empty or relative, or when an entry above it is a file.
QString nearestExistingFolder(const QString& path);

// Total and free bytes of the file system that holds `path`; true when more than `need` bytes are
// free (equal is not enough). Both outputs are 0 and the result false when nothing can be asked.
bool CheckDiscSizeInfo(const QString& path, unsigned long long need, unsigned long long& total,
                       unsigned long long& free);

// Test hook: answers CheckDiscSizeInfo's question about a folder in place of the file system.
using FreeSpaceQuery = std::function<bool(const QString& folder, unsigned long long& total, unsigned long long& free)>;
void setFreeSpaceQuery(FreeSpaceQuery query);

// Whether a file or folder at `path` would land in an existing folder.
bool IsDriverValid(const QString& path);

// Deletes the visible contents of `folder`: sub-folders (when `subFolders`, except the one named
// `keepFolder`) after clearing them, and files (when `files`) whose name and suffix differ from
// `keepSuffix`. Symbolic links are removed, never followed; the way to the folder and the walk in
// it go on descriptors (FolderRemover), so another user's link is refused and a name swapped
// meanwhile is skipped. True when nothing is there, or the folder is ours and all it was to lose
// went; else false, with what stayed and why in `problems` (when given) and the error log.
bool ClearDirContents(const QString& folder, bool subFolders, bool files, const QString& keepFolder,
                      const QString& keepSuffix, QStringList* problems = nullptr);
// The same for the folder held open at `folderFd`, shown as `shown`.
bool ClearDirContents(int folderFd, const QString& shown, bool subFolders, bool files, const QString& keepFolder,
                      const QString& keepSuffix, QStringList* problems = nullptr);

// Whether ClearDirContents, called with these flags and names, keeps an entry `depth` folders
// below the one it clears (0: an entry of that folder).
bool keptByClearing(const QString& name, bool isFolder, int depth, bool subFolders, bool files,
                    const QString& keepFolder, const QString& keepSuffix);

// The folder of `path` ending in "/": the path when it is a folder, else its parent when that is
// one, else the user's Documents folder.
QString GetDirWithSeprator(const QString& path);

// Whether an existing file can be opened for writing: on this system nothing locks a file another
// program uses, so a file that cannot be written is the one that is "in use".
bool isFileOpenableForWriting(const QString& path);

// `path` with every "\" turned into "/".
QString withForwardSlashes(QString path);

// The drive of `path` as messages name it: the path itself.
QString GetDriver(const QString& path);

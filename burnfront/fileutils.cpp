/*
 * Checks names, finds the folder a path would land in, measures free space and empties folders for
 * the front end. The space and drive checks rest on nearestExistingFolder, so they also work for a
 * target that has yet to be made. Both ClearDirContents forms meet in clearAsTold, which hands the
 * rule of keptByClearing to a FolderRemover and passes on its problems. The one shared state is
 * s_freeSpaceQuery, which replaces the file system's answer while it is set.
 */
#include "fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/statvfs.h>

#include "folderremover.h"

namespace {

FreeSpaceQuery s_freeSpaceQuery;

bool queryFileSystem(const QString& folder, unsigned long long& total, unsigned long long& free)
{
    struct statvfs fs {};
    if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    // Block counts are in units of f_frsize; f_bsize stands in where that is 0. With 4096-byte
    // units, 1000 available blocks give 4096000 bytes.
    const unsigned long long blockSize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // f_bavail leaves out blocks reserved for the superuser, so this can be less than all unused
    // space.
    free = blockSize * static_cast<unsigned long long>(fs.f_bavail);
    total = blockSize * static_cast<unsigned long long>(fs.f_blocks);
    return true;
}

bool isNameBoundary(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The text after the name's last dot, lower-cased; empty without a dot.
QString suffixOf(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

bool IsFileNameValid(const QString& name)
{
    // The empty test must come first, as front() and back() need at least one character.
    if (name.isEmpty() || isNameBoundary(name.front()) || isNameBoundary(name.back()))
        return false;
    static const QString forbidden = QStringLiteral("\"*/:<>?\\|");
    for (const QChar c : name) {
        if (forbidden.contains(c))
            return false;
    }
    return true;
}

bool isFolderEmpty(const QString& path)
{
    if (!QFileInfo(path).isDir())
        return true;
    // QDir::Hidden is not asked for, so a folder holding just dot files counts as empty.
    return QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

QString nearestExistingFolder(const QString& path)
{
    const QString start = QDir::cleanPath(withForwardSlashes(path));
    if (start.isEmpty() || !QDir::isAbsolutePath(start))
        return QString();
    QString current = start;
    // Climbs one level a round: for /home/a/new/disc.iso with only /home/a there, it tries the
    // file, then /home/a/new, and answers /home/a.
    for (;;) {
        const QFileInfo info(current);
        if (info.isDir())
            return current;
        // The path itself may be a file (an image to overwrite); an entry above it must be a folder.
        if (info.exists() && current != start)
            return QString();
        // The root is its own parent, which ends the climb.
        const QString parent = info.path();
        if (parent == current)
            return QString();
        current = parent;
    }
}

bool CheckDiscSizeInfo(const QString& path, unsigned long long need, unsigned long long& total,
                       unsigned long long& free)
{
    total = 0;
    free = 0;
    const QString folder = nearestExistingFolder(path);
    if (folder.isEmpty())
        return false;
    const bool known = s_freeSpaceQuery ? s_freeSpaceQuery(folder, total, free) : queryFileSystem(folder, total, free);
    if (!known) {
        // A query may have filled one output before it failed, so both are set back to 0.
        total = 0;
        free = 0;
        return false;
    }
    return free > need;
}

void setFreeSpaceQuery(FreeSpaceQuery query)
{
    s_freeSpaceQuery = std::move(query);
}

bool IsDriverValid(const QString& path)
{
    return !nearestExistingFolder(path).isEmpty();
}

namespace {

// Clears with `clear` (a FolderRemover's clearing) by the rule of ClearDirContents.
bool clearAsTold(const std::function<bool(FolderRemover&, const FolderRemover::Keep&)>& clear, bool subFolders,
                 bool files, const QString& keepFolder, const QString& keepSuffix, QStringList* problems)
{
    // Captures by reference, which holds because the remover uses it only while this function
    // runs.
    const auto keep = [&](const QString& name, bool isFolder, int depth) {
        return keptByClearing(name, isFolder, depth, subFolders, files, keepFolder, keepSuffix);
    };
    FolderRemover remover;
    const bool cleared = clear(remover, keep);
    if (!cleared)
        remover.logProblems("a folder cannot be cleared");
    if (problems)
        *problems = remover.problems();
    return cleared;
}

} // namespace

bool ClearDirContents(const QString& folder, bool subFolders, bool files, const QString& keepFolder,
                      const QString& keepSuffix, QStringList* problems)
{
    return clearAsTold([&](FolderRemover& remover, const FolderRemover::Keep& keep) {
        return remover.clearFolder(folder, keep);
    }, subFolders, files, keepFolder, keepSuffix, problems);
}

bool ClearDirContents(int folderFd, const QString& shown, bool subFolders, bool files, const QString& keepFolder,
                      const QString& keepSuffix, QStringList* problems)
{
    return clearAsTold([&](FolderRemover& remover, const FolderRemover::Keep& keep) {
        return remover.clearFolderAt(folderFd, shown, keep);
    }, subFolders, files, keepFolder, keepSuffix, problems);
}

bool keptByClearing(const QString& name, bool isFolder, int depth, bool subFolders, bool files,
                    const QString& keepFolder, const QString& keepSuffix)
{
    // The flags and the folder to keep speak of the folder's own entries; below it, everything
    // visible goes but the files of the suffix to keep.
    if (name.startsWith(QLatin1Char('.')))
        return true;
    // Below the top level a visible folder is never kept, whatever the flags say; at depth 0 it
    // stays when sub-folders are spared or its name matches.
    if (isFolder)
        return depth == 0 && (!subFolders || name.compare(keepFolder, Qt::CaseInsensitive) == 0);
    if (depth == 0 && !files)
        return true;
    // With the suffix "iso", both a file named "iso" and "Film.ISO" stay, while "film.iso.txt"
    // goes, since the last dot decides.
    return name.compare(keepSuffix, Qt::CaseInsensitive) == 0 || suffixOf(name) == keepSuffix.toLower();
}

QString GetDirWithSeprator(const QString& path)
{
    QString result = withForwardSlashes(path);
    // "/home/a/x.iso" is cut to "/home/a/". A name without a slash gives index -1, so nothing is
    // left and the Documents folder is used.
    if (!QFileInfo(result).isDir())
        result = result.left(result.lastIndexOf(QLatin1Char('/')) + 1);
    if (!QFileInfo(result).isDir())
        result = withForwardSlashes(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (!result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result;
}

QString GetDriver(const QString& path)
{
    return path;
}

bool isFileOpenableForWriting(const QString& path)
{
    QFile file(path);
    // ExistingOnly keeps the test from creating a missing file, and ReadWrite does not truncate,
    // so the contents survive it.
    return file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly);
}

QString withForwardSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

#include "fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/statvfs.h>

namespace {

FreeSpaceQuery s_freeSpaceQuery;

bool queryFileSystem(const QString& folder, unsigned long long& total, unsigned long long& free)
{
    struct statvfs fs {};
    if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    const unsigned long long blockSize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    free = blockSize * static_cast<unsigned long long>(fs.f_bavail);
    total = blockSize * static_cast<unsigned long long>(fs.f_blocks);
    return true;
}

bool isNameBoundary(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The default listing: files and folders, hidden entries left out. System entries are asked for
// so that a broken symbolic link is seen (and removed) too.
QFileInfoList visibleEntries(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

bool IsFileNameValid(const QString& name)
{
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
    return QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

QString nearestExistingFolder(const QString& path)
{
    const QString start = QDir::cleanPath(withForwardSlashes(path));
    if (start.isEmpty() || !QDir::isAbsolutePath(start))
        return QString();
    QString current = start;
    for (;;) {
        const QFileInfo info(current);
        if (info.isDir())
            return current;
        // The path itself may be a file (an image to overwrite); an entry above it must be a folder.
        if (info.exists() && current != start)
            return QString();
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

bool ClearDirContents(const QString& folder, bool subFolders, bool files, const QString& keepFolder,
                      const QString& keepSuffix)
{
    const QFileInfo self(folder);
    if (self.isSymLink() || !self.isDir())
        return true;
    const QString suffixToKeep = keepSuffix.toLower();
    for (const QFileInfo& entry : visibleEntries(folder)) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (subFolders && entry.fileName().compare(keepFolder, Qt::CaseInsensitive) != 0) {
                ClearDirContents(entry.filePath(), true, true, QString(), keepSuffix);
                QDir().rmdir(entry.filePath());
            }
            continue;
        }
        const bool keptByName = entry.fileName().compare(keepSuffix, Qt::CaseInsensitive) == 0;
        const bool keptBySuffix = entry.suffix().toLower() == suffixToKeep;
        if (files && !keptByName && !keptBySuffix)
            QFile::remove(entry.filePath());
    }
    return true;
}

QString GetDirWithSeprator(const QString& path)
{
    QString result = withForwardSlashes(path);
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
    return file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly);
}

QString withForwardSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

/*
 * Turns a path list or project file into image entries, checks their sources on disk and renders
 * each entry as a graft-point line. Both readers append to the caller's list. checkImageEntries
 * then rewrites that list in place, replacing each sourcePath with its resolved path and clearing
 * contentsOnly for anything that is not a folder, so graftPoint and holdsDvdVideo belong after it.
 * Problems travel as text: the readers return false and set an error line, while the checks return
 * the line itself, empty when nothing is wrong.
 */
#include "imagesources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agentprotocol.h"
#include "descriptor.h"

namespace {

QString cannotOpen(const QString& path, const QString& reason)
{
    return QString::fromLatin1(AgentProtocol::kCannotOpen) + QLatin1Char('\'') + path + QStringLiteral("': ") + reason;
}

QString cannotOpen(const QString& path, const char* reason)
{
    return cannotOpen(path, QString::fromLocal8Bit(reason));
}

QString inaccessible(const QString& path)
{
    return QString::fromLatin1(AgentProtocol::kInaccessible) + QLatin1Char('\'') + path + QLatin1Char('\'');
}

bool readLines(const QString& path, QStringList& lines, QString& error)
{
    QByteArray bytes;
    if (!ImageSources::readListFile(path, bytes, error))
        return false;
    const QString text = QString::fromUtf8(bytes);
    // A final line end leaves an empty last element: "a\r\nb\n" gives "a", "b" and "". Both
    // callers skip empty lines, so it never becomes an entry.
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        lines.append(line);
    }
    return true;
}

// An image folder as genisoimage takes it: absolute, no empty, "." or ".." parts, no trailing "/".
bool normaliseImageFolder(const QString& folder, QString& normalised)
{
    if (!folder.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts;
    // Skipping empty parts folds repeated and trailing slashes: "//photos/2009/" becomes
    // "/photos/2009", and "/" has no parts and stays "/".
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        parts.append(part);
    }
    normalised = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    return true;
}

QString escapeGraft(QString text)
{
    // Backslashes go first; done second, this would double the ones just put before "=". The text
    // a=b\c becomes a\=b\\c.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('='), QLatin1String("\\="));
    return text;
}

// genisoimage's UDF stores names in 16-bit units.
bool fitsUdf(const QString& name)
{
    // toUcs4 joins surrogate pairs, so a character that takes two 16-bit units shows up here as
    // one value above 0xffff.
    for (const char32_t codePoint : name.toUcs4()) {
        if (codePoint > 0xffff)
            return false;
    }
    return true;
}

// Walks one source below its resolved top: genisoimage drops links, devices, pipes and sockets, and
// files or folders it cannot open, with a warning at most, so each of them is a failure here.
QString walk(const QByteArray& path, bool udf)
{
    // The decoded text serves only messages and the name check. The system calls take the raw
    // bytes, so a name that does not decode cleanly is still looked up as it is on disk.
    const QString shown = QString::fromLocal8Bit(path);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return inaccessible(shown);
    if (udf && !fitsUdf(QFileInfo(shown).fileName()))
        return cannotOpen(shown, "UDF cannot hold a character of the name");
    if (S_ISLNK(st.st_mode))
        return cannotOpen(shown, "symbolic links are not followed");
    if (S_ISREG(st.st_mode)) {
        // Opened only to prove that it can be read. The path may have changed since lstat:
        // O_NOFOLLOW then refuses a link, and O_NONBLOCK keeps a FIFO from holding up the open.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return cannotOpen(shown, Descriptors::systemError(errno));
        ::close(fd);
        return QString();
    }
    if (!S_ISDIR(st.st_mode))
        return cannotOpen(shown, "not a regular file or folder");

    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return cannotOpen(shown, Descriptors::systemError(errno));
    // The names are gathered and the folder closed before going deeper, so a deep tree does not
    // hold one open directory per level.
    QList<QByteArray> children;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before the loop and saved before closedir, which may change it.
    errno = 0;
    while (const dirent* child = ::readdir(dir)) {
        if (std::strcmp(child->d_name, ".") != 0 && std::strcmp(child->d_name, "..") != 0)
            children.append(path + '/' + child->d_name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0)
        return cannotOpen(shown, Descriptors::systemError(readError));
    for (const QByteArray& child : children) {
        const QString problem = walk(child, udf);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

} // namespace

namespace ImageSources {

bool readListFile(const QString& path, QByteArray& bytes, QString& error)
{
    // A list names what goes into the image: it must be ours, reached through no link of another
    // user's, and opened on the name the walk reached without following a link put there since.
    // Not blocking in the open, so that a FIFO is refused rather than waited on.
    const Descriptors::LinkEnd end = Descriptors::followLinks(QFile::encodeName(path), Descriptors::MissingFolder::Stops);
    if (end.stop != Descriptors::LinkEnd::Reached) {
        error = end.stop == Descriptors::LinkEnd::NoFolder ? inaccessible(path)
                                                            : cannotOpen(path, Descriptors::whyNotReached(end));
        return false;
    }
    const Descriptor fd(::openat(end.folder.fd(), end.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid()) {
        const int openError = errno;
        // With O_NOFOLLOW, a link as the last part of the path makes the open fail with ELOOP.
        error = openError == ENOENT  ? inaccessible(path)
                : openError == ELOOP ? cannotOpen(path, "a link put at its name is not followed")
                                     : cannotOpen(path, Descriptors::systemError(openError));
        return false;
    }
    // These checks ask the open descriptor, not the path, so they describe the very file that is
    // read below even if the name is replaced meanwhile.
    struct stat st;
    QString problem;
    if (::fstat(fd.fd(), &st) != 0)
        problem = cannotOpen(path, Descriptors::systemError(errno));
    else if (!S_ISREG(st.st_mode))
        problem = cannotOpen(path, "not a regular file");
    else if (st.st_uid != ::geteuid())
        problem = cannotOpen(path, Descriptors::belongsToAnotherUser(st.st_uid));
    else if (st.st_size > kListFileLimit)
        problem = cannotOpen(path, QStringLiteral("larger than %1 bytes").arg(kListFileLimit));
    QFile file;
    if (problem.isEmpty() && file.open(fd.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        // One byte more than allowed is requested, so a file that grew after fstat is noticed
        // instead of being cut silently.
        bytes = file.read(kListFileLimit + 1);
        if (bytes.size() > kListFileLimit)
            problem = cannotOpen(path, QStringLiteral("larger than %1 bytes").arg(kListFileLimit));
    }
    error = problem;
    return problem.isEmpty();
}

bool readPathList(const QString& listFile, QList<ImageEntry>& entries, QString& error)
{
    QStringList lines;
    if (!readLines(listFile, lines, error))
        return false;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        // contentsOnly is set for files too, as the kind of source is not known yet;
        // checkImageEntries clears it for them.
        entries.append(ImageEntry{QStringLiteral("/"), line, true});
    }
    if (entries.isEmpty()) {
        error = QStringLiteral("the path list %1 names no path").arg(listFile);
        return false;
    }
    return true;
}

bool readProjectFile(const QString& projectFile, QList<ImageEntry>& entries, QString& error)
{
    QStringList lines;
    if (!readLines(projectFile, lines, error))
        return false;
    int number = 0;
    for (const QString& line : lines) {
        // Counted before blank and comment lines are skipped, so the number in an error is the
        // line's place in the file.
        ++number;
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int tab = line.indexOf(QLatin1Char('\t'));
        ImageEntry entry;
        entry.imageFolder = QStringLiteral("/");
        // Only the first tab separates, so later tabs stay in the path. A line without one is all
        // path and lands in the image's root.
        entry.sourcePath = tab < 0 ? line : line.mid(tab + 1);
        if ((tab >= 0 && !normaliseImageFolder(line.left(tab), entry.imageFolder))
            || entry.sourcePath.isEmpty()) {
            error = QStringLiteral("%1:%2: not an entry of a project file").arg(projectFile).arg(number);
            return false;
        }
        entries.append(entry);
    }
    if (entries.isEmpty()) {
        error = QStringLiteral("%1: the project names no file").arg(projectFile);
        return false;
    }
    return true;
}

QString checkImageEntries(QList<ImageEntry>& entries, bool udf)
{
    for (ImageEntry& entry : entries) {
        // genisoimage ignores a top-level link, so the top is resolved here; below it nothing is.
        const QFileInfo top(QDir::current().absoluteFilePath(entry.sourcePath));
        // Empty when the path does not exist, which includes a link whose target is gone.
        const QString resolved = top.canonicalFilePath();
        if (resolved.isEmpty())
            return inaccessible(entry.sourcePath);
        // The graft list is line based.
        if (resolved.contains(QLatin1Char('\n')))
            return cannotOpen(entry.sourcePath, "a line end in the path");
        entry.sourcePath = resolved;
        if (!QFileInfo(resolved).isDir())
            entry.contentsOnly = false;
        const QString problem = walk(QFile::encodeName(resolved), udf);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

QString graftPoint(const ImageEntry& entry)
{
    QString target = entry.imageFolder;
    // For /home/x/pics in image folder /photos the line is /photos/pics/=/home/x/pics, or
    // /photos/=/home/x/pics with contentsOnly. A file /home/x/a.jpg in the root gives
    // /a.jpg=/home/x/a.jpg.
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    if (!entry.contentsOnly) {
        target += QFileInfo(entry.sourcePath).fileName();
        if (QFileInfo(entry.sourcePath).isDir())
            target += QLatin1Char('/');
    }
    return escapeGraft(target) + QLatin1Char('=') + escapeGraft(entry.sourcePath);
}

bool holdsDvdVideo(const QList<ImageEntry>& entries)
{
    for (const ImageEntry& entry : entries) {
        if (entry.imageFolder != QLatin1String("/"))
            continue;
        const QFileInfo source(entry.sourcePath);
        if (!source.isDir())
            continue;
        // With contentsOnly the folder's own name is not in the image, so VIDEO_TS must be inside
        // it; otherwise the folder itself must bear that name.
        if (entry.contentsOnly ? QFileInfo(QDir(entry.sourcePath), QStringLiteral("VIDEO_TS")).isDir()
                               : source.fileName() == QLatin1String("VIDEO_TS"))
            return true;
    }
    return false;
}

} // namespace ImageSources

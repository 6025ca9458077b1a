#include "isotarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folderremover.h"
#include "writewhole.h"

namespace {

// A lock file another job removes between our open and our lock is looked at again.
constexpr int kClaimAttempts = 3;

// Whether `name` in the folder still stands for the file open at `fd` (a link there never does).
bool sameInode(int fd, int folderFd, const QByteArray& name)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The temporary file of a target ".<name>.partial-XXXXXX": distinct enough that clearing what a
// killed job left never takes a file of the user's.
const char* const kPartialInfix = ".partial-";
constexpr int kPartialRandomChars = 6;

QByteArray partialPrefix(const QByteArray& name)
{
    return QByteArray(".") + name + kPartialInfix;
}

// Removes the temporary files a killed job of this target left: plain files of ours only, never
// through a link. Called with the target locked, so no job is writing one of them.
void removeLeftPartials(int folderFd, const QByteArray& name)
{
    const QByteArray prefix = partialPrefix(name);
    for (const QByteArray& entry : namesInFolder(folderFd)) {
        if (entry.size() != prefix.size() + kPartialRandomChars || !entry.startsWith(prefix))
            continue;
        struct stat state {};
        if (::fstatat(folderFd, entry.constData(), &state, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(state.st_mode)
            && state.st_uid == ::geteuid() && state.st_nlink == 1)
            ::unlinkat(folderFd, entry.constData(), 0);
    }
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Links followed at a target before it is taken for a loop.
constexpr int kMostLinks = 8;

bool ownedByUsOrRoot(const struct stat& info)
{
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

// Opens the folder at `path`, made when missing; -1 when it cannot be had. Only as a place to
// work in, so that a folder we may write but not list serves too.
int openFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    int fd = ::open(native.constData(), kFlags);
    if (fd < 0 && errno == ENOENT && QDir().mkpath(path))
        fd = ::open(native.constData(), kFlags);
    return fd;
}

// What a link says, read on the descriptor its owner was checked on; empty when it cannot be read.
QString linkText(int linkFd)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(linkFd, "", text, sizeof text);
    return length > 0 && size_t(length) < sizeof text ? QFile::decodeName(QByteArray(text, int(length))) : QString();
}

// The file a target's name stands for, its folder held open at `folderFd`. A link there is followed
// only when it is ours or root's: in a folder others can write, anyone may plant one pointing at a
// file of ours. Each hop is opened without following it and its owner checked and its text read on
// that one descriptor, so a name swapped in between is never what is followed. The folders on the
// way are left to the kernel, which applies its own rules to links in shared folders. Empty, with
// the reason, when a link must not be followed or the folder cannot be had.
QString followedTarget(const QString& requested, int& folderFd, QString& problem)
{
    QString path = QDir::cleanPath(QFileInfo(requested).absoluteFilePath());
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        const QFileInfo place(path);
        const int folder = openFolder(place.absolutePath());
        if (folder < 0) {
            problem = QStringLiteral("'%1' cannot be written: its folder cannot be made").arg(requested);
            return QString();
        }
        const int entry = ::openat(folder, QFile::encodeName(place.fileName()).constData(),
                                   O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (entry < 0 || ::fstat(entry, &info) != 0 || !S_ISLNK(info.st_mode)) {
            if (entry >= 0)
                ::close(entry);
            folderFd = folder;
            return path;
        }
        ::close(folder);
        const QString target = ownedByUsOrRoot(info) ? linkText(entry) : QString();
        ::close(entry);
        if (!ownedByUsOrRoot(info)) {
            problem = QStringLiteral("'%1' is a link of another user (uid %2) and is not followed").arg(path).arg(info.st_uid);
            return QString();
        }
        if (target.isEmpty())
            break;
        path = QDir::cleanPath(QDir(place.absolutePath()).absoluteFilePath(target));
    }
    problem = QStringLiteral("'%1' cannot be written: too many links").arg(requested);
    return QString();
}

// The permissions a file made now gets: 0666 less the umask, read without changing it (changing
// it, even for a moment, would touch files other threads create meanwhile).
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(0666 & ~mask);
        }
    }
    // Unknown: the narrowest choice.
    return 0600;
}

QString ownerProblem(const QString& what, const QString& path, const struct stat& info)
{
    return QStringLiteral("%1 '%2' belongs to another user (uid %3)").arg(what, path).arg(info.st_uid);
}

// Opens the lock file, made 0600 when missing; an existing one is used only when it is a plain
// file of ours, so that nobody else's file is locked, written or has its mode taken.
int openLockFile(int folderFd, const QByteArray& lockName, const QString& shown, QString& problem)
{
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        int fd = ::openat(folderFd, lockName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::openat(folderFd, lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            problem = QStringLiteral("the lock file '%1' cannot be opened: %2").arg(shown, systemError());
            return -1;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            problem = S_ISREG(info.st_mode) ? ownerProblem(QStringLiteral("the lock file"), shown, info)
                                            : QStringLiteral("the lock file '%1' is not a plain file").arg(shown);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    problem = QStringLiteral("the lock file '%1' keeps changing").arg(shown);
    return -1;
}

// Why an existing file at `path` may not be replaced by our image; empty when it may (or none is there).
QString replaceProblem(int folderFd, const QByteArray& name, const QString& shown, struct stat& existing, bool& exists)
{
    exists = ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists)
        return QString();
    if (!S_ISREG(existing.st_mode))
        return QStringLiteral("'%1' cannot be written: it is not a plain file").arg(shown);
    if (existing.st_uid != ::geteuid())
        return ownerProblem(QStringLiteral("the file"), shown, existing);
    if (::faccessat(folderFd, name.constData(), W_OK, AT_EACCESS) != 0)
        return QStringLiteral("'%1' cannot be written: %2").arg(shown, systemError());
    return QString();
}

// A fresh name of the temporary file: six letters or digits.
QByteArray randomPartialName(const QByteArray& name)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray partial = partialPrefix(name);
    for (int i = 0; i < kPartialRandomChars; ++i)
        partial += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
    return partial;
}

} // namespace

IsoTarget::IsoTarget(const QString& path, int folderFd)
    : m_path(path),
      m_name(QFile::encodeName(QFileInfo(path).fileName())),
      m_lockName(QByteArray(".") + m_name + ".lock"),
      m_folderFd(folderFd)
{
}

IsoTarget::~IsoTarget()
{
    abandon();
    if (m_lockFd >= 0) {
        // Removed while still held: a job that opened it meanwhile finds it gone and looks again.
        ::unlinkat(m_folderFd, m_lockName.constData(), 0);
        ::close(m_lockFd);
    }
    ::close(m_folderFd);
}

std::unique_ptr<IsoTarget> IsoTarget::claim(const QString& requested, QString& problem)
{
    const QString name = QFileInfo(requested).fileName();
    int folderFd = -1;
    const QString path = name.isEmpty() ? QString() : followedTarget(requested, folderFd, problem);
    if (path.isEmpty()) {
        if (problem.isEmpty())
            problem = QStringLiteral("'%1' cannot be written: it names no file").arg(requested);
        return nullptr;
    }
    // From here on the folder is used only through its descriptor: a folder swapped meanwhile
    // cannot redirect the lock, the temporary file or the rename.
    std::unique_ptr<IsoTarget> target(new IsoTarget(path, folderFd));
    struct stat existing {};
    bool exists = false;
    problem = replaceProblem(folderFd, target->m_name, path, existing, exists);
    if (!problem.isEmpty())
        return nullptr;
    const QString lockShown = QFileInfo(path).absolutePath() + QLatin1Char('/') + QFile::decodeName(target->m_lockName);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const int fd = openLockFile(folderFd, target->m_lockName, lockShown, problem);
        if (fd < 0)
            return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            problem = QStringLiteral("'%1' is being written by another job").arg(requested);
            return nullptr;
        }
        if (sameInode(fd, folderFd, target->m_lockName)) {
            target->m_lockFd = fd;
            removeLeftPartials(folderFd, target->m_name);
            // An image of ours in place keeps its permissions; a new one gets what a new file gets.
            target->m_mode = exists ? existing.st_mode & 0777 : newFileMode();
            return target;
        }
        ::close(fd);
    }
    problem = QStringLiteral("'%1' is being written by another job").arg(requested);
    return nullptr;
}

bool IsoTarget::fail(const QString& what)
{
    m_problem = QStringLiteral("'%1' cannot be written: %2").arg(m_path, what);
    return false;
}

bool IsoTarget::begin()
{
    abandon();
    // Names taken meanwhile are passed over; this many in a row means something else is wrong.
    constexpr int kNameAttempts = 100;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray partial = randomPartialName(m_name);
        // 0600 while it is written: nobody else may open it, or link it to keep a copy of the image.
        const int fd = ::openat(m_folderFd, partial.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return fail(systemError());
        m_tempFd = fd;
        m_tempName = partial;
        m_finished = false;
        return true;
    }
    return fail(QStringLiteral("no free name for the temporary file"));
}

bool IsoTarget::write(const char* bytes, qint64 length)
{
    const int error = writeWhole(m_tempFd, bytes, size_t(length));
    if (error != 0)
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    return true;
}

bool IsoTarget::finish()
{
    // A full disk or a failing device shows at the flush at the latest.
    if (::fsync(m_tempFd) != 0)
        return fail(systemError());
    m_finished = true;
    return true;
}

bool IsoTarget::commit()
{
    if (m_tempName.isEmpty() || m_tempFd < 0 || !m_finished)
        return fail(QStringLiteral("the image was not finished"));
    // Whatever took the name since the start is replaced only when it is a plain file of ours.
    struct stat existing {};
    bool exists = false;
    const QString problem = replaceProblem(m_folderFd, m_name, m_path, existing, exists);
    if (!problem.isEmpty()) {
        m_problem = problem;
        return false;
    }
    // The final permissions only now that the image is whole.
    if (::fchmod(m_tempFd, mode_t(m_mode)) != 0)
        return fail(systemError());
    const int fd = m_tempFd;
    m_tempFd = -1;
    if (::close(fd) != 0)
        return fail(systemError());
    if (::renameat(m_folderFd, m_tempName.constData(), m_folderFd, m_name.constData()) != 0)
        return fail(systemError());
    m_tempName.clear();
    return true;
}

void IsoTarget::abandon()
{
    if (m_tempFd >= 0) {
        ::close(m_tempFd);
        m_tempFd = -1;
    }
    if (!m_tempName.isEmpty()) {
        ::unlinkat(m_folderFd, m_tempName.constData(), 0);
        m_tempName.clear();
    }
    m_finished = false;
}

#include "isotarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "writewhole.h"

namespace {

// A lock file another job removes between our open and our lock is looked at again.
constexpr int kClaimAttempts = 3;

bool sameInode(int fd, const QByteArray& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// The temporary file of a target ".<name>.partial-XXXXXX": distinct enough that clearing what a
// killed job left never takes a file of the user's.
const char* const kPartialInfix = ".partial-";
constexpr int kPartialRandomChars = 6;

QByteArray partialPrefix(const QString& path)
{
    const QFileInfo info(path);
    return QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + kPartialInfix;
}

// Removes the temporary files a killed job of this target left: plain files of ours only, never
// through a link. Called with the target locked, so no job is writing one of them.
void removeLeftPartials(const QString& path)
{
    const QFileInfo info(path);
    const QString prefix = QStringLiteral(".") + info.fileName() + QLatin1String(kPartialInfix);
    const QStringList names = QDir(info.absolutePath()).entryList({prefix + QStringLiteral("*")},
                                                                  QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (name.size() != prefix.size() + kPartialRandomChars)
            continue;
        const QByteArray left = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + name);
        struct stat state {};
        if (::lstat(left.constData(), &state) == 0 && S_ISREG(state.st_mode) && state.st_uid == ::geteuid()
            && state.st_nlink == 1)
            ::unlink(left.constData());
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

// The file a target's name stands for. A link there is followed only when it is ours or root's:
// in a folder others can write, anyone may plant one pointing at a file of ours. The folders on the
// way are left to the kernel, which applies its own rules to links in shared folders. Empty, with
// the reason, when a link must not be followed.
QString followedTarget(const QString& requested, QString& problem)
{
    QString path = QDir::cleanPath(QFileInfo(requested).absoluteFilePath());
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        const QByteArray native = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        if (!ownedByUsOrRoot(info)) {
            problem = QStringLiteral("'%1' is a link of another user (uid %2) and is not followed").arg(path).arg(info.st_uid);
            return QString();
        }
        const QString target = QFile::symLinkTarget(path);
        if (target.isEmpty())
            break;
        path = QDir::cleanPath(target);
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
int openLockFile(const QByteArray& lockPath, QString& problem)
{
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        int fd = ::open(lockPath.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        const QString shown = QFile::decodeName(lockPath);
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
    problem = QStringLiteral("the lock file '%1' keeps changing").arg(QFile::decodeName(lockPath));
    return -1;
}

// Why an existing file at `path` may not be replaced by our image; empty when it may (or none is there).
QString replaceProblem(const QByteArray& path, const QString& shown, struct stat& existing, bool& exists)
{
    exists = ::lstat(path.constData(), &existing) == 0;
    if (!exists)
        return QString();
    if (!S_ISREG(existing.st_mode))
        return QStringLiteral("'%1' cannot be written: it is not a plain file").arg(shown);
    if (existing.st_uid != ::geteuid())
        return ownerProblem(QStringLiteral("the file"), shown, existing);
    if (::access(path.constData(), W_OK) != 0)
        return QStringLiteral("'%1' cannot be written: %2").arg(shown, systemError());
    return QString();
}

} // namespace

IsoTarget::IsoTarget(const QString& path)
    : m_path(path),
      m_encodedPath(QFile::encodeName(path)),
      m_lockPath(QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.")
                                   + QFileInfo(path).fileName() + QStringLiteral(".lock")))
{
}

IsoTarget::~IsoTarget()
{
    abandon();
    if (m_lockFd >= 0) {
        // Removed while still held: a job that opened it meanwhile finds it gone and looks again.
        ::unlink(m_lockPath.constData());
        ::close(m_lockFd);
    }
}

std::unique_ptr<IsoTarget> IsoTarget::claim(const QString& requested, QString& problem)
{
    const QString name = QFileInfo(requested).fileName();
    const QString path = name.isEmpty() ? QString() : followedTarget(requested, problem);
    if (path.isEmpty()) {
        if (problem.isEmpty())
            problem = QStringLiteral("'%1' cannot be written: it names no file").arg(requested);
        return nullptr;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        problem = QStringLiteral("'%1' cannot be written: its folder cannot be made").arg(requested);
        return nullptr;
    }
    struct stat existing {};
    bool exists = false;
    problem = replaceProblem(QFile::encodeName(path), path, existing, exists);
    if (!problem.isEmpty())
        return nullptr;
    std::unique_ptr<IsoTarget> target(new IsoTarget(path));
    const QByteArray& lockPath = target->m_lockPath;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const int fd = openLockFile(lockPath, problem);
        if (fd < 0)
            return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            problem = QStringLiteral("'%1' is being written by another job").arg(requested);
            return nullptr;
        }
        if (sameInode(fd, lockPath)) {
            target->m_lockFd = fd;
            removeLeftPartials(path);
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
    QByteArray pattern = partialPrefix(m_path) + QByteArray(kPartialRandomChars, 'X');
    // 0600 while it is written: nobody else may open it, or link it to keep a copy of the image.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(systemError());
    m_tempFd = fd;
    m_tempPath = pattern;
    m_finished = false;
    return true;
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
    if (m_tempPath.isEmpty() || m_tempFd < 0 || !m_finished)
        return fail(QStringLiteral("the image was not finished"));
    // Whatever took the name since the start is replaced only when it is a plain file of ours.
    struct stat existing {};
    bool exists = false;
    const QString problem = replaceProblem(m_encodedPath, m_path, existing, exists);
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
    if (::rename(m_tempPath.constData(), m_encodedPath.constData()) != 0)
        return fail(systemError());
    m_tempPath.clear();
    return true;
}

void IsoTarget::abandon()
{
    if (m_tempFd >= 0) {
        ::close(m_tempFd);
        m_tempFd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
    }
    m_finished = false;
}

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

// The path as the file will be written: a link that exists is followed to the file it names.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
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
    const QString path = resolved(requested);
    if (name.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) {
        problem = QStringLiteral("'%1' cannot be written: its folder cannot be made").arg(requested);
        return nullptr;
    }
    const QByteArray encoded = QFile::encodeName(path);
    struct stat existing {};
    if (::stat(encoded.constData(), &existing) == 0
        && (!S_ISREG(existing.st_mode) || ::access(encoded.constData(), W_OK) != 0)) {
        problem = QStringLiteral("'%1' cannot be written: %2")
                      .arg(requested, S_ISREG(existing.st_mode) ? systemError() : QStringLiteral("it is not a plain file"));
        return nullptr;
    }
    std::unique_ptr<IsoTarget> target(new IsoTarget(path));
    const QByteArray& lockPath = target->m_lockPath;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            problem = QStringLiteral("'%1' cannot be written: %2").arg(requested, systemError());
            if (fd >= 0)
                ::close(fd);
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            problem = QStringLiteral("'%1' is being written by another job").arg(requested);
            return nullptr;
        }
        if (sameInode(fd, lockPath)) {
            target->m_lockFd = fd;
            removeLeftPartials(path);
            // A new image gets the permissions a new file gets here; one in place keeps its own.
            target->m_mode = (S_ISREG(existing.st_mode) ? existing.st_mode : info.st_mode) & 07777;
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
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(systemError());
    m_tempFd = fd;
    m_tempPath = pattern;
    // The finished file takes the target's permissions, not the temporary file's private ones.
    if (::fchmod(fd, mode_t(m_mode)) != 0)
        return fail(systemError());
    return true;
}

bool IsoTarget::write(const char* bytes, qint64 length)
{
    while (length > 0) {
        const ssize_t n = ::write(m_tempFd, bytes, size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? systemError() : QStringLiteral("nothing was written"));
        bytes += n;
        length -= n;
    }
    return true;
}

bool IsoTarget::finish()
{
    // A full disk or a failing device shows at the flush or the close at the latest.
    if (::fsync(m_tempFd) != 0)
        return fail(systemError());
    const int fd = m_tempFd;
    m_tempFd = -1;
    if (::close(fd) != 0)
        return fail(systemError());
    return true;
}

bool IsoTarget::commit()
{
    if (m_tempPath.isEmpty() || m_tempFd >= 0)
        return fail(QStringLiteral("the image was not finished"));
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
}

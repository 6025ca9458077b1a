#include "isotarget.h"

#include <QCryptographicHash>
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

#include "descriptor.h"
#include "sharedfolder.h"
#include "utils.h"
#include "writewhole.h"

namespace {

const char* const kSource = "isotarget";

// A lock file another job removes between our open and our lock is looked at again.
constexpr int kClaimAttempts = 3;

using Descriptors::systemError;

// Whether `name` in the folder still stands for the file open at `fd` (a link there never does).
bool stillNamed(int fd, int folderFd, const QByteArray& name)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && Descriptors::sameInode(opened, named);
}

// The temporary file of a target ".<stem>.partial-XXXXXX": distinct enough that clearing what a
// killed job left never takes a file of the user's.
const char* const kPartialInfix = ".partial-";
constexpr int kPartialRandomChars = 6;

// What the helper files of a target are named by: its name, while the longest helper name still
// fits in a name the kernel takes; else the name's start and a digest of the whole name.
QByteArray helperStem(const QByteArray& name)
{
    const int room = NAME_MAX - 1 - int(std::strlen(kPartialInfix)) - kPartialRandomChars;
    if (name.size() <= room)
        return name;
    const QByteArray digest = QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16);
    return name.left(room - 1 - digest.size()) + '~' + digest;
}

QByteArray partialPrefix(const QByteArray& name)
{
    return QByteArray(".") + helperStem(name) + kPartialInfix;
}

// Removes the temporary files a killed job of this target left: plain files of ours only, never
// through a link. Called with the target locked, so no job is writing one of them.
void removeLeftPartials(int folderFd, const QByteArray& name)
{
    const QByteArray prefix = partialPrefix(name);
    for (const QByteArray& entry : Descriptors::namesInFolder(folderFd)) {
        if (entry.size() != prefix.size() + kPartialRandomChars || !entry.startsWith(prefix))
            continue;
        struct stat state {};
        if (::fstatat(folderFd, entry.constData(), &state, AT_SYMLINK_NOFOLLOW) == 0
            && Descriptors::isOwnPlainFile(state))
            ::unlinkat(folderFd, entry.constData(), 0);
    }
}

// The permissions a file made now gets: 0666 less the umask.
mode_t newFileMode()
{
    return 0666 & ~Descriptors::processUmask();
}

// Whether the file just made at `fd` shows the mode it was made with (0600 less the umask): a file
// system that fixes modes shows its own.
bool showsModeMadeWith(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (info.st_mode & 0777) == (newFileMode() & 0600);
}

// Why the way to a target stopped short of its end, naming the target, or what stopped the way.
QString wayProblem(const QString& requested, const Descriptors::LinkEnd& end)
{
    const QString where = QFile::decodeName(end.path);
    switch (end.stop) {
    case Descriptors::LinkEnd::NoFolder:
        return QStringLiteral("'%1' cannot be written: its folder cannot be made").arg(requested);
    case Descriptors::LinkEnd::NotAFolder:
        return QStringLiteral("'%1' cannot be written: '%2' is not a folder").arg(requested, where);
    case Descriptors::LinkEnd::ForeignLink:
        return QStringLiteral("'%1' is a link of another user (%2) and is not followed")
            .arg(where, Descriptors::userNamed(end.owner));
    case Descriptors::LinkEnd::ForeignFolder:
        return QStringLiteral("'%1' cannot be written: the folder '%2' was made meanwhile by another user (%3)")
            .arg(requested, where, Descriptors::userNamed(end.owner));
    case Descriptors::LinkEnd::TooManyLinks:
        return QStringLiteral("'%1' cannot be written: too many links").arg(requested);
    case Descriptors::LinkEnd::NoRealPath:
        if (end.error == ENAMETOOLONG)
            return QStringLiteral("'%1' cannot be written: its way goes up from '%2', a folder whose real path is "
                                  "%3 bytes or longer")
                .arg(requested, where)
                .arg(PATH_MAX);
        return QStringLiteral("'%1' cannot be written: the real path of '%2' cannot be read from /proc (%3)")
            .arg(requested, where, systemError(end.error));
    case Descriptors::LinkEnd::InFence:
    case Descriptors::LinkEnd::Reached:
        break;
    }
    return QString();
}

QString ownerProblem(const QString& what, const QString& path, const struct stat& info)
{
    return QStringLiteral("%1 '%2' ").arg(what, path) + Descriptors::belongsToAnotherUser(info.st_uid);
}

// Why the lock file open with the status `info` is not taken.
QString lockFileProblem(const QString& shown, const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("the lock file '%1' is not a plain file").arg(shown);
    if (info.st_uid != ::geteuid())
        return ownerProblem(QStringLiteral("the lock file"), shown, info);
    return QStringLiteral("the lock file '%1' has another name besides (a hard link)").arg(shown);
}

// Opens the lock file, made 0600 when missing; an existing one is used only when it is a plain
// file of ours, so that nobody else's file is locked, written or has its mode taken.
Descriptor openLockFile(int folderFd, const QByteArray& lockName, const QString& shown, QString& problem)
{
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        Descriptor lock(::openat(folderFd, lockName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!lock.isValid() && errno == ENOENT)
            lock = Descriptor(
                ::openat(folderFd, lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock.isValid() && errno == EEXIST)
            continue;
        if (!lock.isValid()) {
            problem = QStringLiteral("the lock file '%1' cannot be opened: %2").arg(shown, systemError(errno));
            return lock;
        }
        struct stat info {};
        if (::fstat(lock.fd(), &info) != 0 || !Descriptors::isOwnPlainFile(info)) {
            problem = lockFileProblem(shown, info);
            return Descriptor();
        }
        return lock;
    }
    problem = QStringLiteral("the lock file '%1' keeps changing").arg(shown);
    return Descriptor();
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

IsoTarget::IsoTarget(const QByteArray& path, const QByteArray& name, Descriptor folder)
    : m_path(path),
      m_name(name),
      m_lockName(QByteArray(".") + helperStem(m_name) + ".lock"),
      m_folder(std::move(folder))
{
}

IsoTarget::~IsoTarget()
{
    abandon();
    // Removed while still held, so a job that opened it meanwhile finds it gone and looks again;
    // and only while its name still stands for it: another file may stand there now.
    if (m_lock.isValid() && stillNamed(m_lock.fd(), m_folder.fd(), m_lockName))
        ::unlinkat(m_folder.fd(), m_lockName.constData(), 0);
}

QString IsoTarget::shown() const
{
    return QFile::decodeName(m_path);
}

std::unique_ptr<IsoTarget> IsoTarget::claim(const QByteArray& requested, QString& problem, const struct stat* outside)
{
    const QString asked = QFile::decodeName(requested);
    if (QFileInfo(asked).fileName().isEmpty()) {
        problem = QStringLiteral("'%1' cannot be written: it names no file").arg(asked);
        return nullptr;
    }
    Descriptors::LinkEnd end = Descriptors::followLinks(requested, Descriptors::MissingFolder::IsMade, outside);
    if (end.stop == Descriptors::LinkEnd::InFence) {
        problem = S_ISDIR(outside->st_mode)
                      ? QStringLiteral("'%1' lies inside the folder being imaged").arg(QFile::decodeName(end.path))
                      : QStringLiteral("'%1' is the file being imaged").arg(QFile::decodeName(end.path));
        return nullptr;
    }
    if (end.stop != Descriptors::LinkEnd::Reached) {
        problem = wayProblem(asked, end);
        return nullptr;
    }
    // From here on the folder is used only through its descriptor: a folder swapped meanwhile
    // cannot redirect the lock, the temporary file or the rename.
    std::unique_ptr<IsoTarget> target(new IsoTarget(end.path, end.name, std::move(end.folder)));
    const QString path = target->shown();
    const int folderFd = target->m_folder.fd();
    struct stat existing {};
    bool exists = false;
    problem = Descriptors::whyNotReplaced(folderFd, target->m_name, path, existing, exists);
    if (!problem.isEmpty())
        return nullptr;
    const QString lockShown = QFileInfo(path).absolutePath() + QLatin1Char('/') + QFile::decodeName(target->m_lockName);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        Descriptor lock = openLockFile(folderFd, target->m_lockName, lockShown, problem);
        if (!lock.isValid())
            return nullptr;
        if (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0) {
            problem = QStringLiteral("'%1' is being written by another job").arg(asked);
            return nullptr;
        }
        if (stillNamed(lock.fd(), folderFd, target->m_lockName)) {
            target->m_lock = std::move(lock);
            removeLeftPartials(folderFd, target->m_name);
            // An image of ours in place keeps its permissions; a new one gets what a new file gets.
            target->m_mode = exists ? existing.st_mode & 0777 : newFileMode();
            return target;
        }
    }
    problem = QStringLiteral("'%1' is being written by another job").arg(asked);
    return nullptr;
}

bool IsoTarget::fail(const QString& what)
{
    m_problem = QStringLiteral("'%1' cannot be written: %2").arg(shown(), what);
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
        Descriptor temp(::openat(m_folder.fd(), partial.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
        if (!temp.isValid() && errno == EEXIST)
            continue;
        if (!temp.isValid())
            return fail(systemError(errno));
        m_temp = std::move(temp);
        m_tempName = partial;
        m_finished = false;
        return true;
    }
    return fail(QStringLiteral("no free name for the temporary file"));
}

bool IsoTarget::write(const char* bytes, qint64 length)
{
    const int error = writeWhole(m_temp.fd(), bytes, size_t(length));
    if (error != 0)
        return fail(systemError(error));
    return true;
}

bool IsoTarget::finish()
{
    // A full disk or a failing device shows at the flush at the latest.
    if (::fsync(m_temp.fd()) != 0)
        return fail(systemError(errno));
    m_finished = true;
    return true;
}

bool IsoTarget::commit()
{
    if (m_tempName.isEmpty() || !m_temp.isValid() || !m_finished)
        return fail(QStringLiteral("the image was not finished"));
    // Whatever took the name since the start is replaced only when it is a plain file of ours.
    struct stat existing {};
    bool exists = false;
    const QString problem = Descriptors::whyNotReplaced(m_folder.fd(), m_name, shown(), existing, exists);
    if (!problem.isEmpty()) {
        m_problem = problem;
        return false;
    }
    // Where others can look in the folder and the file system holds modes, the image stays 0600
    // until in place: they could open it by its temporary name. Elsewhere it gets its final mode
    // while whole under that name, so that an image that cannot have it is never put in place.
    const bool modeInPlace = showsModeMadeWith(m_temp.fd()) && !SharedFolder::whoElseCanLookIn(m_folder.fd()).isEmpty();
    if (!modeInPlace && !giveFinalMode()) {
        abandon();
        return false;
    }
    // In a folder others can write, the temporary name may have been given to another file; the
    // rename goes by name, so what it put in place is looked at again on our descriptor.
    if (!stillNamed(m_temp.fd(), m_folder.fd(), m_tempName))
        return fail(QStringLiteral("its temporary file was replaced meanwhile"));
    if (::renameat(m_folder.fd(), m_tempName.constData(), m_folder.fd(), m_name.constData()) != 0)
        return fail(systemError(errno));
    m_tempName.clear();
    // What stands at the name is not ours to remove: it is left, and the image is not done.
    if (!stillNamed(m_temp.fd(), m_folder.fd(), m_name))
        return fail(QStringLiteral("another file took the image's place as it was put there") + ownerOfName());
    if (modeInPlace && !giveFinalMode()) {
        // Not done, so not there: its name goes while it stands for the image, and the image is emptied.
        if (stillNamed(m_temp.fd(), m_folder.fd(), m_name))
            ::unlinkat(m_folder.fd(), m_name.constData(), 0);
        abandon();
        return false;
    }
    if (::close(m_temp.release()) != 0)
        return fail(systemError(errno));
    return true;
}

bool IsoTarget::giveFinalMode()
{
    const QString problem = Descriptors::giveMode(m_temp.fd(), mode_t(m_mode), [this] {
        // Where the file system fixes modes, the image is as private as its folder.
        const QString open = SharedFolder::whoElseCanLookIn(m_folder.fd());
        return open.isEmpty() ? open : QStringLiteral("it cannot be given its mode, and its folder ") + open;
    });
    return problem.isEmpty() || fail(problem);
}

void IsoTarget::abandon()
{
    if (m_temp.isValid()) {
        // Emptied on our descriptor: under a name another user gave it, or none, no copy stays.
        if (::ftruncate(m_temp.fd(), 0) != 0)
            LogEngineFailure(kSource, __LINE__, QStringLiteral("an abandoned image of '%1' could not be emptied: %2")
                                                    .arg(shown(), systemError(errno)));
        // Its name removed only while it still stands for the file written: another may stand there now.
        if (!m_tempName.isEmpty() && stillNamed(m_temp.fd(), m_folder.fd(), m_tempName))
            ::unlinkat(m_folder.fd(), m_tempName.constData(), 0);
    }
    m_tempName.clear();
    m_temp = Descriptor();
    m_finished = false;
}

QString IsoTarget::ownerOfName() const
{
    struct stat named {};
    if (::fstatat(m_folder.fd(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_uid == ::geteuid())
        return QString();
    return QStringLiteral(", a file that ") + Descriptors::belongsToAnotherUser(named.st_uid);
}

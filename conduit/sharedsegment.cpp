#include "sharedsegment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "folderplace.h"
#include "privatefolder.h"
#include "writewhole.h"

namespace {

const QString kKeyFilePrefix = QStringLiteral("conduit_");
const QString kKeyFileSuffix = QStringLiteral(".key");

union SemaphoreArgument {
    int val;
    semid_ds* buf;
};

bool isOurs(const ipc_perm& permissions)
{
    const uid_t self = ::geteuid();
    return permissions.uid == self && permissions.cuid == self && (permissions.mode & 077) == 0;
}

// Eight random bytes for each of the two keys of a segment: its own and its semaphore's.
constexpr int kKeyBytes = 8;
constexpr int kKeyFileBytes = 2 * kKeyBytes;

key_t keyFromBytes(const char* bytes)
{
    const key_t key = key_t(qFromUnaligned<quint32>(bytes) ^ qFromUnaligned<quint32>(bytes + 4));
    return key == IPC_PRIVATE || key == key_t(-1) ? key_t(1) : key;
}

// The semaphore's key is drawn apart from the segment's: a key seen in the system's table (a
// segment's, once it exists) tells nothing about the other.
SharedSegment::Keys keysFromBytes(const char* bytes)
{
    SharedSegment::Keys keys{keyFromBytes(bytes), keyFromBytes(bytes + kKeyBytes)};
    if (keys.semaphore == keys.segment)
        keys.semaphore = keys.segment == key_t(1) ? key_t(2) : key_t(1);
    return keys;
}

// The system keys the key file `name` in the folder held at `folderFd` holds; none when there is no
// file or it is not a plain file of ours.
SharedSegment::Keys readKeyFile(int folderFd, const QByteArray& name)
{
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    char bytes[kKeyFileBytes];
    const bool usable = ::fstat(fd, &info) == 0 && Descriptors::isOwnPlainFile(info)
        && ::read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
    ::close(fd);
    return usable ? keysFromBytes(bytes) : SharedSegment::Keys{};
}

// A new key file `name` of random contents in the folder held at `folderFd`, put in place whole so
// that a reader never sees it half written. The key is drawn, not taken from the file's inode:
// inodes are reused at once, and a key that a foreign segment took would come back for the next
// name.
bool makeKeyFile(int folderFd, const QByteArray& name)
{
    QByteArray scratch;
    const int fd = Descriptors::makeFreshFileIn(folderFd, name + '.', scratch);
    if (fd < 0)
        return false;
    quint32 words[kKeyFileBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    const bool written = writeWhole(fd, words, sizeof words) == 0;
    ::close(fd);
    const bool placed = written && ::linkat(folderFd, scratch.constData(), folderFd, name.constData(), 0) == 0;
    ::unlinkat(folderFd, scratch.constData(), 0);
    return placed;
}

// As readKeyFile, the file made first when missing; `made` tells whether this call made it.
SharedSegment::Keys keysMadeIfMissing(int folderFd, const QByteArray& name, bool& made)
{
    made = makeKeyFile(folderFd, name);
    return readKeyFile(folderFd, name);
}

// Removes the key file when it still names `keys`, so that a newer file of that name stays.
void removeKeyFile(int folderFd, const QByteArray& name, const SharedSegment::Keys& keys)
{
    const SharedSegment::Keys named = readKeyFile(folderFd, name);
    if (named.segment == keys.segment && named.semaphore == keys.semaphore)
        ::unlinkat(folderFd, name.constData(), 0);
}

void removeOwnSemaphore(key_t key)
{
    const int semaphore = ::semget(key, 0, 0);
    if (semaphore < 0)
        return;
    semid_ds state {};
    SemaphoreArgument argument;
    argument.buf = &state;
    if (::semctl(semaphore, 0, IPC_STAT, argument) == 0 && isOurs(state.sem_perm))
        ::semctl(semaphore, 0, IPC_RMID);
}

// Creating, clearing and removing segments take turns between all our processes, so that a key
// file is never taken away between its making and its segment's first attach.
class FolderLock {
public:
    explicit FolderLock(int folderFd)
    {
        if (folderFd < 0)
            return;
        m_fd = ::openat(folderFd, "conduit.lock", O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !Descriptors::isOwnPlainFile(info))) {
            ::close(m_fd);
            m_fd = -1;
        }
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The key file of a segment name in the held folder, to name it.
QString keyFileShown(const PrivateFolder::Held& folder, const QString& key)
{
    return folder.path + QLatin1Char('/') + QFile::decodeName(SharedSegment::keyFileName(key));
}

} // namespace

SharedSegment::~SharedSegment()
{
    detach();
}

void SharedSegment::setKey(const QString& key)
{
    detach();
    m_key = key;
}

QString SharedSegment::keyFolder()
{
    return PrivateFolder::runFolder();
}

QString SharedSegment::keyFilePath(const QString& key)
{
    const QString folder = keyFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QFile::decodeName(keyFileName(key));
}

QByteArray SharedSegment::keyFileName(const QString& key)
{
    QString readable;
    for (const QChar ch : key) {
        if (ch.isLetterOrNumber() && ch.unicode() < 128)
            readable += ch;
    }
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QFile::encodeName(kKeyFilePrefix + readable + QLatin1Char('_') + QString::fromLatin1(hash)
                             + kKeyFileSuffix);
}

SharedSegment::Keys SharedSegment::systemKeys(const QString& key)
{
    const PrivateFolder::Held folder = PrivateFolder::holdRunFolder();
    if (!folder.folder.isValid())
        return {};
    bool made = false;
    return keysMadeIfMissing(folder.folder.fd(), keyFileName(key), made);
}

bool SharedSegment::fail(const QString& what, bool withSystemReason)
{
    const int error = errno;
    m_problem = withSystemReason ? what + QStringLiteral(": ") + Descriptors::systemError(error) : what;
    return false;
}

bool SharedSegment::noFolder()
{
    return fail(QStringLiteral("no key folder for '%1': %2").arg(m_key, PrivateFolder::problem()), false);
}

bool SharedSegment::create(qsizetype size)
{
    detach();
    m_problem.clear();
    if (m_key.isEmpty() || size <= 0)
        return fail(QStringLiteral("no name or size for a new segment"), false);
    PrivateFolder::Held folder = PrivateFolder::holdRunFolder();
    if (!folder.folder.isValid())
        return noFolder();
    const FolderLock lock(folder.folder.fd());
    if (!lock.held())
        return fail(QStringLiteral("the key folder of '%1' cannot be locked").arg(m_key));
    const QByteArray name = keyFileName(m_key);
    bool madeFile = false;
    const Keys keys = keysMadeIfMissing(folder.folder.fd(), name, madeFile);
    if (keys.segment == -1)
        return fail(QStringLiteral("no key file of ours at '%1'").arg(keyFileShown(folder, m_key)), false);
    // Exclusive, both of them: anything under a key is a stream of that name still held, or not ours.
    // The semaphore goes first, so that it is ours before the segment shows any key in the system.
    const int semaphore = ::semget(keys.semaphore, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (semaphore < 0 || !ownSemaphore(semaphore) || !initialised(semaphore)) {
        if (semaphore < 0)
            fail(QStringLiteral("the semaphore of '%1' cannot be made").arg(m_key));
        if (semaphore >= 0)
            ::semctl(semaphore, 0, IPC_RMID);
        if (madeFile)
            removeKeyFile(folder.folder.fd(), name, keys);
        return false;
    }
    const int id = ::shmget(keys.segment, size_t(size), IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 || !attachId(id, keys)) {
        if (id < 0)
            fail(QStringLiteral("the segment '%1' cannot be made").arg(m_key));
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
        ::semctl(semaphore, 0, IPC_RMID);
        if (madeFile)
            removeKeyFile(folder.folder.fd(), name, keys);
        return false;
    }
    m_semaphore = semaphore;
    m_folder = std::move(folder.folder);
    return true;
}

bool SharedSegment::attach()
{
    detach();
    m_problem.clear();
    if (m_key.isEmpty())
        return fail(QStringLiteral("no segment name"), false);
    PrivateFolder::Held folder = PrivateFolder::holdRunFolder();
    if (!folder.folder.isValid())
        return noFolder();
    const Keys keys = readKeyFile(folder.folder.fd(), keyFileName(m_key));
    if (keys.segment == -1)
        return fail(QStringLiteral("no key file of ours at '%1'").arg(keyFileShown(folder, m_key)), false);
    const int id = ::shmget(keys.segment, 0, 0);
    if (id < 0)
        return fail(QStringLiteral("the segment '%1' is not there").arg(m_key));
    const int semaphore = ::semget(keys.semaphore, 1, 0);
    if (semaphore < 0 || !ownSemaphore(semaphore))
        return fail(QStringLiteral("the semaphore of '%1' is not ours").arg(m_key), semaphore < 0);
    if (!attachId(id, keys))
        return false;
    m_semaphore = semaphore;
    m_folder = std::move(folder.folder);
    return true;
}

bool SharedSegment::attachId(int id, const Keys& keys)
{
    void* memory = ::shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1))
        return fail(QStringLiteral("the segment '%1' cannot be attached").arg(m_key));
    shmid_ds state {};
    if (::shmctl(id, IPC_STAT, &state) != 0) {
        fail(QStringLiteral("the segment '%1' cannot be looked at").arg(m_key));
        ::shmdt(memory);
        return false;
    }
    if (!isOurs(state.shm_perm)) {
        fail(QStringLiteral("the segment '%1' is not ours alone (owner %2, creator %3, mode %4)")
                 .arg(m_key)
                 .arg(state.shm_perm.uid)
                 .arg(state.shm_perm.cuid)
                 .arg(state.shm_perm.mode & 0777, 3, 8, QLatin1Char('0')),
             false);
        ::shmdt(memory);
        return false;
    }
    m_memory = memory;
    m_size = qsizetype(state.shm_segsz);
    m_id = id;
    m_keys = keys;
    return true;
}

void SharedSegment::detach()
{
    if (m_memory) {
        ::shmdt(m_memory);
        const FolderLock lock(m_folder.fd());
        shmid_ds state {};
        if (lock.held() && ::shmctl(m_id, IPC_STAT, &state) == 0 && state.shm_nattch == 0
            && isOurs(state.shm_perm)) {
            ::shmctl(m_id, IPC_RMID, nullptr);
            removeOwnSemaphore(m_keys.semaphore);
            removeKeyFile(m_folder.fd(), keyFileName(m_key), m_keys);
        }
    }
    m_folder = Descriptor();
    m_memory = nullptr;
    m_size = 0;
    m_id = -1;
    m_semaphore = -1;
    m_keys = {};
}

bool SharedSegment::lock()
{
    if (!m_memory || m_semaphore < 0)
        return fail(QStringLiteral("the segment '%1' is not attached").arg(m_key), false);
    sembuf take {0, -1, SEM_UNDO};
    while (::semop(m_semaphore, &take, 1) != 0) {
        if (errno != EINTR)
            return fail(QStringLiteral("the lock of '%1' cannot be taken").arg(m_key));
    }
    return true;
}

bool SharedSegment::unlock()
{
    if (m_semaphore < 0)
        return fail(QStringLiteral("the segment '%1' is not attached").arg(m_key), false);
    sembuf give {0, 1, SEM_UNDO};
    if (::semop(m_semaphore, &give, 1) != 0)
        return fail(QStringLiteral("the lock of '%1' cannot be given back").arg(m_key));
    return true;
}

bool SharedSegment::ownSemaphore(int semaphore)
{
    semid_ds state {};
    SemaphoreArgument argument;
    argument.buf = &state;
    if (::semctl(semaphore, 0, IPC_STAT, argument) != 0)
        return fail(QStringLiteral("the semaphore of '%1' cannot be looked at").arg(m_key));
    if (!isOurs(state.sem_perm))
        return fail(QStringLiteral("the semaphore of '%1' is not ours alone (owner %2, creator %3, mode %4)")
                        .arg(m_key)
                        .arg(state.sem_perm.uid)
                        .arg(state.sem_perm.cuid)
                        .arg(state.sem_perm.mode & 0777, 3, 8, QLatin1Char('0')),
                    false);
    return true;
}

bool SharedSegment::initialised(int semaphore)
{
    SemaphoreArgument argument;
    argument.val = 1;
    if (::semctl(semaphore, 0, SETVAL, argument) != 0)
        return fail(QStringLiteral("the semaphore of '%1' cannot be set").arg(m_key));
    return true;
}

void SharedSegment::clearOrphans()
{
    const PrivateFolder::Held folder = PrivateFolder::holdRunFolder();
    const FolderLock lock(folder.folder.fd());
    if (!lock.held())
        return;
    const QByteArray prefix = QFile::encodeName(kKeyFilePrefix);
    const QByteArray suffix = QFile::encodeName(kKeyFileSuffix);
    for (const QByteArray& name : Descriptors::namesInFolder(folder.folder.fd())) {
        if (!name.startsWith(prefix) || !name.endsWith(suffix))
            continue;
        const Keys keys = readKeyFile(folder.folder.fd(), name);
        if (keys.segment == -1)
            continue;
        const int id = ::shmget(keys.segment, 0, 0);
        shmid_ds state {};
        if (id >= 0 && ::shmctl(id, IPC_STAT, &state) == 0) {
            // Held by somebody: a stream in use. A segment that is not ours makes the file useless.
            if (isOurs(state.shm_perm) && state.shm_nattch > 0)
                continue;
            if (isOurs(state.shm_perm))
                ::shmctl(id, IPC_RMID, nullptr);
        }
        removeOwnSemaphore(keys.semaphore);
        removeKeyFile(folder.folder.fd(), name, keys);
    }
}

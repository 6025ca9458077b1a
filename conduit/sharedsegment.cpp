#include "sharedsegment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "privatefolder.h"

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

bool isOwnPlainFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

constexpr int kKeyBytes = 8;

key_t keyFromBytes(const char* bytes)
{
    const key_t key = key_t(qFromUnaligned<quint32>(bytes) ^ qFromUnaligned<quint32>(bytes + 4));
    return key == IPC_PRIVATE || key == key_t(-1) ? key_t(1) : key;
}

// The system key a key file holds; -1 when there is none or the file is not a plain file of ours.
key_t readKeyFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    char bytes[kKeyBytes];
    const bool usable = ::fstat(fd, &info) == 0 && isOwnPlainFile(info)
        && ::read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
    ::close(fd);
    return usable ? keyFromBytes(bytes) : key_t(-1);
}

// A new key file of random contents, put in place whole so that a reader never sees it half
// written. The key is drawn, not taken from the file's inode: inodes are reused at once, and a
// key that a foreign segment took would come back for the next name.
bool makeKeyFile(const QByteArray& path)
{
    QByteArray scratch = path + ".XXXXXX";
    const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    quint32 words[kKeyBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    const bool written = ::write(fd, words, sizeof words) == ssize_t(sizeof words);
    ::close(fd);
    const bool placed = written && ::link(scratch.constData(), path.constData()) == 0;
    ::unlink(scratch.constData());
    return placed;
}

// The system key named by a key file; -1 when it is missing or not ours.
key_t keyFromFile(const QString& path)
{
    return readKeyFile(QFile::encodeName(path));
}

// As keyFromFile, the file made first when missing; `made` tells whether this call made it.
key_t keyMadeIfMissing(const QString& path, bool& made)
{
    made = makeKeyFile(QFile::encodeName(path));
    return keyFromFile(path);
}

// Removes the key file when it still names `key`, so that a newer file of that name stays.
void removeKeyFile(const QString& path, key_t key)
{
    const QByteArray native = QFile::encodeName(path);
    if (readKeyFile(native) == key)
        ::unlink(native.constData());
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
    explicit FolderLock(const QString& folder)
    {
        if (folder.isEmpty())
            return;
        m_fd = ::open(QFile::encodeName(folder + QStringLiteral("/conduit.lock")).constData(),
                      O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !isOwnPlainFile(info))) {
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
    return PrivateFolder::userTempFolder();
}

QString SharedSegment::keyFilePath(const QString& key)
{
    QString readable;
    for (const QChar ch : key) {
        if (ch.isLetterOrNumber() && ch.unicode() < 128)
            readable += ch;
    }
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return keyFolder() + QLatin1Char('/') + kKeyFilePrefix + readable + QLatin1Char('_')
        + QString::fromLatin1(hash) + kKeyFileSuffix;
}

key_t SharedSegment::systemKey(const QString& key)
{
    bool made = false;
    return keyMadeIfMissing(keyFilePath(key), made);
}

bool SharedSegment::create(qsizetype size)
{
    detach();
    if (m_key.isEmpty() || size <= 0)
        return false;
    const QString path = keyFilePath(m_key);
    const FolderLock lock(QFileInfo(path).path());
    if (!lock.held())
        return false;
    bool madeFile = false;
    const key_t key = keyMadeIfMissing(path, madeFile);
    if (key == -1)
        return false;
    // Exclusive: a segment under the key is a stream of that name still held, or not ours.
    const int id = ::shmget(key, size_t(size), IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 || !attachId(id, key)) {
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
        if (madeFile)
            removeKeyFile(path, key);
        return false;
    }
    return true;
}

bool SharedSegment::attach()
{
    detach();
    if (m_key.isEmpty())
        return false;
    const key_t key = keyFromFile(keyFilePath(m_key));
    if (key == -1)
        return false;
    const int id = ::shmget(key, 0, 0);
    return id >= 0 && attachId(id, key);
}

bool SharedSegment::attachId(int id, key_t key)
{
    void* memory = ::shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1))
        return false;
    shmid_ds state {};
    if (::shmctl(id, IPC_STAT, &state) != 0 || !isOurs(state.shm_perm)) {
        ::shmdt(memory);
        return false;
    }
    m_memory = memory;
    m_size = qsizetype(state.shm_segsz);
    m_id = id;
    m_systemKey = key;
    return true;
}

void SharedSegment::detach()
{
    if (m_memory) {
        ::shmdt(m_memory);
        const QString path = keyFilePath(m_key);
        const FolderLock lock(QFileInfo(path).path());
        shmid_ds state {};
        if (lock.held() && ::shmctl(m_id, IPC_STAT, &state) == 0 && state.shm_nattch == 0
            && isOurs(state.shm_perm)) {
            ::shmctl(m_id, IPC_RMID, nullptr);
            removeOwnSemaphore(m_systemKey);
            removeKeyFile(path, m_systemKey);
        }
    }
    m_memory = nullptr;
    m_size = 0;
    m_id = -1;
    m_semaphore = -1;
    m_systemKey = -1;
}

bool SharedSegment::lock()
{
    if (!m_memory || (m_semaphore < 0 && !openSemaphore()))
        return false;
    sembuf take {0, -1, SEM_UNDO};
    while (::semop(m_semaphore, &take, 1) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool SharedSegment::unlock()
{
    if (m_semaphore < 0)
        return false;
    sembuf give {0, 1, SEM_UNDO};
    return ::semop(m_semaphore, &give, 1) == 0;
}

bool SharedSegment::openSemaphore()
{
    int semaphore = ::semget(m_systemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (semaphore >= 0) {
        SemaphoreArgument argument;
        argument.val = 1;
        if (::semctl(semaphore, 0, SETVAL, argument) != 0) {
            ::semctl(semaphore, 0, IPC_RMID);
            return false;
        }
    } else if (errno == EEXIST) {
        // Made by another holder, which may not have opened it yet: a take waits until it has.
        semaphore = ::semget(m_systemKey, 1, 0);
    }
    if (semaphore < 0)
        return false;
    semid_ds state {};
    SemaphoreArgument argument;
    argument.buf = &state;
    if (::semctl(semaphore, 0, IPC_STAT, argument) != 0 || !isOurs(state.sem_perm))
        return false;
    m_semaphore = semaphore;
    return true;
}

void SharedSegment::clearOrphans()
{
    const QString folder = keyFolder();
    const FolderLock lock(folder);
    if (!lock.held())
        return;
    const QStringList names = QDir(folder).entryList({kKeyFilePrefix + QLatin1Char('*') + kKeyFileSuffix},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const key_t key = keyFromFile(path);
        if (key == -1)
            continue;
        const int id = ::shmget(key, 0, 0);
        shmid_ds state {};
        if (id >= 0 && ::shmctl(id, IPC_STAT, &state) == 0) {
            // Held by somebody: a stream in use. A segment that is not ours makes the file useless.
            if (isOurs(state.shm_perm) && state.shm_nattch > 0)
                continue;
            if (isOurs(state.shm_perm))
                ::shmctl(id, IPC_RMID, nullptr);
        }
        removeOwnSemaphore(key);
        removeKeyFile(path, key);
    }
}

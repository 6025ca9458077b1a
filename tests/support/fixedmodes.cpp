// Sticks whose modes their mount fixes: the chmod calls as FAT drivers answer them, and real FUSE
// mounts of NTFS and exFAT images where the machine can have them.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The answer in force (0: none), and the folder it holds in, set before the answer is.
std::atomic<int> g_answer{0};
char g_folder[PATH_MAX];

template <typename Call>
Call realCall(const char* name)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

// The real path of what is open at `fd`; empty when unknown.
std::string pathOf(int fd)
{
    char text[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
    return length > 0 && size_t(length) < sizeof text ? std::string(text, size_t(length)) : std::string();
}

bool inFixedFolder(const std::string& path)
{
    const size_t length = std::strlen(g_folder);
    return !path.empty() && path.compare(0, length, g_folder) == 0 && (path.size() == length || path[length] == '/');
}

// What the driver answers for giving what is open at `fd` the mode `mode`: 0 to let the call
// through, else the errno it fails with.
int fixedAnswer(int fd, mode_t mode)
{
    const int answer = g_answer.load();
    if (answer == 0 || !inFixedFolder(pathOf(fd)))
        return 0;
    if (answer == int(ChmodAnswer::WithoutChmod))
        return ENOSYS;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return 0;
    // Only the read-only attribute can change: the read and search bits are the mount's.
    return ((info.st_mode ^ mode) & 0555) ? EPERM : 0;
}

// fixedAnswer() for a name, opened as a place as the call would reach it.
int fixedAnswerAt(int folderFd, const char* name, mode_t mode, bool follow)
{
    if (g_answer.load() == 0)
        return 0;
    const std::string path = name[0] == '/' || folderFd == AT_FDCWD
        ? std::string(name)
        : "/proc/self/fd/" + std::to_string(folderFd) + '/' + name;
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return 0;
    const int answer = fixedAnswer(fd, mode);
    ::close(fd);
    return answer;
}

int failWith(int error)
{
    errno = error;
    return -1;
}

} // namespace

// Found before libc's by every object of the process, the shared libraries' too.
extern "C" {

int fchmod(int fd, mode_t mode)
{
    if (const int error = fixedAnswer(fd, mode))
        return failWith(error);
    static const auto real = realCall<int (*)(int, mode_t)>("fchmod");
    return real(fd, mode);
}

int chmod(const char* path, mode_t mode)
{
    if (const int error = fixedAnswerAt(AT_FDCWD, path, mode, true))
        return failWith(error);
    static const auto real = realCall<int (*)(const char*, mode_t)>("chmod");
    return real(path, mode);
}

int fchmodat(int folderFd, const char* name, mode_t mode, int flags)
{
    if (const int error = fixedAnswerAt(folderFd, name, mode, !(flags & AT_SYMLINK_NOFOLLOW)))
        return failWith(error);
    static const auto real = realCall<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return real(folderFd, name, mode, flags);
}

} // extern "C"

ModesFixedIn::ModesFixedIn(const QString& folder, ChmodAnswer answer)
{
    const QByteArray real = QFile::encodeName(QDir(folder).canonicalPath());
    Q_ASSERT(g_answer.load() == 0 && !real.isEmpty() && size_t(real.size()) < sizeof g_folder);
    std::memcpy(g_folder, real.constData(), size_t(real.size()) + 1);
    g_answer.store(int(answer));
}

ModesFixedIn::~ModesFixedIn()
{
    g_answer.store(0);
}

namespace {

// Runs `program` to its end; empty when it succeeded, else what it said.
QString ran(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return program + QStringLiteral(" cannot be started: ") + process.errorString();
    process.waitForFinished(-1);
    const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (output)
        *output = said;
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    return QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')), said);
}

} // namespace

FuseStick::FuseStick(Kind kind, Reach reach)
    : m_place(std::make_unique<QTemporaryDir>(
        (reach == OnlyUs ? QDir::tempPath() : temporaryFolderAnotherUserCanReach()) + QStringLiteral("/stick-XXXXXX")))
{
    if (::geteuid() != 0) {
        m_why = QStringLiteral("only root can mount a stick here");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_why = QStringLiteral("no /dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (!m_place->isValid()) {
        m_why = QStringLiteral("no folder for the stick: ") + m_place->errorString();
        return;
    }
    if (reach == Others)
        QFile::setPermissions(m_place->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                   | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString image = m_place->filePath(QStringLiteral("stick.img"));
    m_path = m_place->filePath(QStringLiteral("STICK"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(32 << 20) || !QDir().mkdir(m_path)) {
        m_why = QStringLiteral("no image for the stick: ") + file.errorString();
        return;
    }
    file.close();
    const QString owner = QStringLiteral("uid=%1,gid=%2").arg(::geteuid()).arg(::getegid());
    if (kind == Ntfs) {
        m_why = ran(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"), image});
        if (m_why.isEmpty())
            m_why = ran(QStringLiteral("ntfs-3g"), {QStringLiteral("-o"), owner + QStringLiteral(",windows_names"),
                                                    image, m_path});
    } else {
        // Run as root, exFAT's FUSE driver wants a block device.
        m_why = ran(QStringLiteral("mkfs.exfat"), {image});
        if (m_why.isEmpty())
            m_why = ran(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &m_loop);
        if (!m_why.isEmpty())
            m_loop.clear();
        if (m_why.isEmpty())
            m_why = ran(QStringLiteral("mount.exfat-fuse"),
                        {QStringLiteral("-o"), owner + QStringLiteral(",dmask=022"), m_loop, m_path});
    }
    m_mounted = m_why.isEmpty();
}

FuseStick::~FuseStick()
{
    if (m_mounted && !ran(QStringLiteral("umount"), {m_path}).isEmpty())
        ran(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
    if (!m_loop.isEmpty())
        ran(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
}

QString FuseStick::kindName(Kind kind)
{
    return kind == Ntfs ? QStringLiteral("NTFS") : QStringLiteral("exFAT");
}

/*
 * Runs a function in a forked child that has a mount namespace of its own, and returns the bytes
 * it produced through a pipe. The mounts vanish with the child, so nothing is unmounted here. The
 * parent reads to the end of the pipe before it reaps the child, and trusts the bytes only if the
 * exit status is 0.
 */
#include "testsupport.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool writeTo(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    // One write for the whole text, as the kernel takes an id map in a single write.
    const bool written = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    if (fd >= 0)
        ::close(fd);
    return written;
}

// In the child: a mount namespace of its own, whose mounts reach no other; for an ordinary user
// inside a user namespace in which it keeps its own ids.
bool enterMountNamespace()
{
    if (::geteuid() == 0)
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // Read before unshare(), after which the ids show as unmapped. User 1000 gets the map "1000
    // 1000 1"; the kernel accepts such a group map only once setgroups is denied.
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray gid = QByteArray::number(::getegid());
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeTo("/proc/self/setgroups", "deny")
        && writeTo("/proc/self/uid_map", uid + ' ' + uid + " 1") && writeTo("/proc/self/gid_map", gid + ' ' + gid + " 1")
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool makeMount(const MountStep& step)
{
    const QByteArray place = QFile::encodeName(step.place);
    if (step.source.isEmpty())
        return ::mount("none", place.constData(), "tmpfs", 0, nullptr) == 0;
    return ::mount(QFile::encodeName(step.source).constData(), place.constData(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

std::optional<QByteArray> withMounts(const QList<MountStep>& mounts, const std::function<QByteArray()>& act)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        bool made = enterMountNamespace();
        // In list order, so a later place may lie inside an earlier mount. After a failure the
        // rest are skipped.
        for (const MountStep& step : mounts)
            made = made && makeMount(step);
        if (!made)
            ::_exit(2);
        const QByteArray answer = act();
        ::_exit(::write(channel[1], answer.constData(), size_t(answer.size())) == answer.size() ? 0 : 3);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return std::nullopt;
    }
    QByteArray answer;
    char buffer[4096];
    for (;;) {
        // The end comes only when no write end is open, hence the close of the parent's own above.
        // Reading before waiting also lets the child write more than the pipe holds.
        const ssize_t length = ::read(channel[0], buffer, sizeof buffer);
        if (length > 0)
            answer.append(buffer, int(length));
        else if (length == 0 || errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Failed mounts, a short write and a crash all give no value, while an empty answer is still a
    // value.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

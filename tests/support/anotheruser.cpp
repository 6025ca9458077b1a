/*
 * Runs code under another user's id in forked children, so that the test's own process keeps its
 * ids. One kind of child repeats an action and counts its successes in memory shared with the
 * parent, which reads the count, waits for it to grow or, in the stepped pace, asks for one change
 * at a time and sleeps on a futex until it is made. One-shot checks fork, act and answer through
 * the exit status. The last two helpers find a temporary folder that user can search, and copy a
 * program into a folder with the libraries beside it.
 */
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <climits>

#include <grp.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Placed in the shared mapping, so both processes use the same atomics. After the fork the child
// writes `actions` and `gaveUp`, and the parent writes `asked`.
struct AnotherUsersProcess::Shared {
    std::atomic<int> actions{0};
    std::atomic<bool> gaveUp{false};
    // Stepped: the changes asked for so far.
    std::atomic<int> asked{0};
};

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is an int");

// Sleeps while `word` holds `value`, at most `milliseconds` (0: without end), in memory shared with
// another process.
void futexWait(std::atomic<int>& word, int value, int milliseconds = 0)
{
    // 1500 ms becomes 1 s and 500000000 ns. The kernel sleeps only if the word still holds
    // `value`, so a change made just before the call is not missed. A return proves nothing by
    // itself: callers read the word again.
    const timespec bound{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT, value, milliseconds > 0 ? &bound : nullptr,
              nullptr, 0);
}

void futexWake(std::atomic<int>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// In the child: becomes the other user for good, groups first while it still may.
bool becomeAnotherUser()
{
    const gid_t group = kAnotherUser;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0
        && ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) == 0;
}

} // namespace

AnotherUsersProcess::AnotherUsersProcess(std::function<bool()> act, Pace pace)
{
    // Mapped before the fork and shared: in private memory the child's counts would stay in its
    // own copy.
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    m_shared = new (memory) Shared;
    m_pid = ::fork();
    // The parent returns here, as does a failed fork with -1. The child never leaves this
    // constructor: it ends by _exit() or by the destructor's SIGKILL.
    if (m_pid != 0)
        return;
    if (!becomeAnotherUser())
        ::_exit(1);
    if (pace == Pace::Stepped) {
        for (;;) {
            // Read once, so that the comparison and the wait use the same value. With 3 asked for
            // and 2 done, the child acts until it succeeds once, makes the count 3 and wakes the
            // parent.
            const int asked = m_shared->asked;
            if (m_shared->actions == asked) {
                futexWait(m_shared->asked, asked);
                continue;
            }
            while (!act()) {
            }
            ++m_shared->actions;
            futexWake(m_shared->actions);
        }
    }
    // Bounded by attempts, not by time: this many failures in a row and it is getting nowhere.
    constexpr int kFailuresInARow = 100000;
    int failures = 0;
    for (;;) {
        if (act()) {
            ++m_shared->actions;
            failures = 0;
        } else if (++failures == kFailuresInARow) {
            // The child goes on trying, and a later success does not take the flag back.
            m_shared->gaveUp = true;
        }
    }
}

AnotherUsersProcess::~AnotherUsersProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_shared)
        ::munmap(m_shared, sizeof(Shared));
}

int AnotherUsersProcess::actions() const
{
    return m_shared ? m_shared->actions.load() : 0;
}

bool AnotherUsersProcess::waitForActions(int count) const
{
    if (m_pid <= 0)
        return false;
    while (m_shared->actions < count && !m_shared->gaveUp) {
        // 0 means that the child still runs. Anything else ends the wait, as when the child could
        // not change its user and exited: its count would never grow.
        if (::waitpid(m_pid, nullptr, WNOHANG) != 0)
            return false;
        std::this_thread::yield();
    }
    return m_shared->actions >= count;
}

bool AnotherUsersProcess::moveNow(int seconds) const
{
    if (m_pid <= 0)
        return false;
    // The request's own number is what `actions` must reach: after four requests this one waits
    // for 5.
    const int asked = ++m_shared->asked;
    futexWake(m_shared->asked);
    const QDeadlineTimer deadline(seconds * 1000);
    for (int actions = m_shared->actions; actions < asked; actions = m_shared->actions) {
        if (deadline.hasExpired() || ::waitpid(m_pid, nullptr, WNOHANG) != 0)
            return false;
        // Slices of 10 ms let the loop notice the deadline or the child's end, neither of which
        // wakes the futex.
        futexWait(m_shared->actions, actions, 10);
    }
    return true;
}

bool asAnotherUser(const std::function<bool()>& act)
{
    const pid_t pid = ::fork();
    // `act` runs in the child, so what it changes in memory is lost to the caller; only its result
    // comes back. A failed change of user also exits with 1.
    if (pid == 0)
        ::_exit(becomeAnotherUser() && act() ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString temporaryFolderAnotherUserCanReach()
{
    const QByteArray temporary = QFile::encodeName(QDir::tempPath());
    if (asAnotherUser([&] { return ::access(temporary.constData(), X_OK) == 0; }))
        return QDir::tempPath();
    return QStringLiteral("/tmp");
}

QString programAnotherUserCanRun(const QString& program, const QString& folder)
{
    const QFileInfo staged(program);
    const QStringList libraries = staged.dir().entryList({QStringLiteral("lib*.so*")}, QDir::Files);
    if (!staged.isExecutable() || !QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0755) != 0)
        return QString();
    for (const QString& file : libraries + QStringList{staged.fileName()}) {
        const QString copy = QDir(folder).filePath(file);
        // QFile::copy() does not overwrite, so a folder that already holds one of these files
        // makes the result empty.
        if (!QFile::copy(staged.dir().filePath(file), copy) || ::chmod(QFile::encodeName(copy).constData(), 0755) != 0)
            return QString();
    }
    return QDir(folder).filePath(staged.fileName());
}

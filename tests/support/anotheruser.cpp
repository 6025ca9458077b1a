#include "testsupport.h"

#include <atomic>

#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

struct AnotherUsersProcess::Shared {
    std::atomic<int> actions{0};
    std::atomic<bool> gaveUp{false};
};

namespace {

// In the child: becomes the other user for good, groups first while it still may.
bool becomeAnotherUser()
{
    const gid_t group = kAnotherUser;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0
        && ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) == 0;
}

} // namespace

AnotherUsersProcess::AnotherUsersProcess(std::function<bool()> act)
{
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    m_shared = new (memory) Shared;
    m_pid = ::fork();
    if (m_pid != 0)
        return;
    if (!becomeAnotherUser())
        ::_exit(1);
    // Bounded by attempts, not by time: this many failures in a row and it is getting nowhere.
    constexpr int kFailuresInARow = 100000;
    int failures = 0;
    for (;;) {
        if (act()) {
            ++m_shared->actions;
            failures = 0;
        } else if (++failures == kFailuresInARow) {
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
        if (::waitpid(m_pid, nullptr, WNOHANG) != 0)
            return false;
        std::this_thread::yield();
    }
    return m_shared->actions >= count;
}

bool asAnotherUser(const std::function<bool()>& act)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(becomeAnotherUser() && act() ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

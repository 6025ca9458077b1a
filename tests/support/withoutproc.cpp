#include "testsupport.h"

#include <sched.h>
#include <sys/mount.h>

bool withoutProc(const std::function<void()>& act)
{
    bool hidden = false;
    std::thread([&] {
        // The mount stays private to this thread's namespace: nothing else loses /proc.
        hidden = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
              && ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
        if (hidden)
            act();
    }).join();
    return hidden;
}

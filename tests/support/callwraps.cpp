// The calls a test may wrap at link time (tessaly_test_wrap_calls in CMake), each running the
// living BeforeCall's step first. A call the test does not wrap has no real one here: weak, it is
// never reached.
#include "testsupport.h"

#include <cstdarg>

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {

int __real_mkdirat(int folderFd, const char* name, mode_t mode) __attribute__((weak));
int __real_openat(int folderFd, const char* name, int flags, ...) __attribute__((weak));
int __real_unlinkat(int folderFd, const char* name, int flags) __attribute__((weak));

int __wrap_mkdirat(int folderFd, const char* name, mode_t mode)
{
    BeforeCall::step("mkdirat", folderFd, name);
    return __real_mkdirat(folderFd, name, mode);
}

int __wrap_openat(int folderFd, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    BeforeCall::step("openat", folderFd, name);
    return __real_openat(folderFd, name, flags, mode);
}

int __wrap_unlinkat(int folderFd, const char* name, int flags)
{
    BeforeCall::step("unlinkat", folderFd, name);
    return __real_unlinkat(folderFd, name, flags);
}

} // extern "C"

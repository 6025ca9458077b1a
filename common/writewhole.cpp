/*
 * Repeats write() on the remaining bytes until none are left or an error ends it.
 */
#include "writewhole.h"

#include <cerrno>
#include <unistd.h>

int writeWhole(int fd, const void* bytes, std::size_t size)
{
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // A zero return sets no errno, and trying again could loop for ever.
        if (written == 0)
            return ENOSPC;
        next += written;
        size -= std::size_t(written);
    }
    return 0;
}

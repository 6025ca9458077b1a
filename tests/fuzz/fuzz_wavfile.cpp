// The burn agent's WAV check over any file: where the samples of an audio track lie.
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("wav", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size))
        std::abort();
    off_t offset = -1;
    const int64_t samples = wavsize(fd, &offset);
    // What the check accepts lies inside the file.
    if (samples > 0 && (offset < 12 || offset + samples > off_t(size)))
        std::abort();
    ::close(fd);
    return 0;
}

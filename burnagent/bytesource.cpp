#include "bytesource.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "iconduitfile.h"

namespace {

// A file is read in large pieces; the stream moves 64 KiB per call like the image tools.
constexpr std::size_t kFileReadSize = 4 * 1024 * 1024;
constexpr std::size_t kStreamReadSize = 64 * 1024;

} // namespace

std::size_t FileSource::pieceSize() const
{
    return kFileReadSize;
}

int64_t FileSource::read(unsigned char* buffer, std::size_t wanted)
{
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::read(m_fd, buffer + done, wanted - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return int64_t(done);
}

std::size_t StreamSource::pieceSize() const
{
    return kStreamReadSize;
}

int64_t StreamSource::read(unsigned char* buffer, std::size_t wanted)
{
    const int n = m_stream.ReadBuf(buffer, int(wanted), 1);
    if (n < 0)
        return -1;
    // The stream hands out no more than asked, but its count comes from shared memory.
    return int64_t(std::min<std::size_t>(std::size_t(n), wanted));
}

bool StreamSource::stopped() const
{
    return m_stream.IsStoped() != 0;
}

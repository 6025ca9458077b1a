/*
 * Finds the sample data of a WAV file through an already open descriptor and words the refusal
 * when the file does not fit. wavsize takes the file size and hands it to checkChunks, which walks
 * the chunks from the start until it meets the data chunk. The format chunk has to come before
 * that, since the samples are accepted only once their format was checked. A negative result is a
 * failure code that wavRefusal turns into text.
 */
#include "wavfile.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint16_t kChannels = 2;
constexpr uint32_t kSampleRate = 44100;
constexpr uint16_t kBitsPerSample = 16;
constexpr int kChunkHeaderSize = 8;
constexpr int kFormatBodySize = 16;

uint32_t littleEndian32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint16_t littleEndian16(const unsigned char* bytes)
{
    return uint16_t(bytes[0] | bytes[1] << 8);
}

// Fills the whole buffer or fails: a short read goes on from where it stopped, and an end of file
// or an error before `size` bytes gives false.
bool readAt(int fd, off_t position, unsigned char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, position + off_t(done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

int64_t checkChunks(int fd, off_t fileSize, off_t* dataOffset)
{
    unsigned char header[kChunkHeaderSize + 4];
    if (!readAt(fd, 0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0
        || std::memcmp(header + kChunkHeaderSize, "WAVE", 4) != 0)
        return kWavMalformed;

    bool formatSeen = false;
    // The first chunk begins after the 12 bytes just read: "RIFF", a size that is not looked at,
    // and "WAVE".
    off_t position = sizeof header;
    for (;;) {
        // This also ends the walk of a file without a data chunk: past the last chunk no header
        // can be read.
        if (!readAt(fd, position, header, kChunkHeaderSize))
            return kWavMalformed;
        const uint32_t size = littleEndian32(header + 4);
        const off_t body = position + kChunkHeaderSize;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            unsigned char format[kFormatBodySize];
            if (size < kFormatBodySize || !readAt(fd, body, format, sizeof format))
                return kWavMalformed;
            if (littleEndian16(format + 2) != kChannels || littleEndian32(format + 4) != kSampleRate
                || littleEndian16(format + 14) != kBitsPerSample)
                return kWavWrongFormat;
            formatSeen = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!formatSeen)
                return kWavWrongFormat;
            // A data chunk cut short by the end of the file holds only what is there.
            *dataOffset = body;
            // With a size field of 1000 and only 600 bytes left after the chunk header, the result
            // is 600.
            return std::min<int64_t>(size, fileSize - body);
        }
        // Chunks of odd size are followed by a pad byte that belongs to no chunk.
        position = body + off_t(size) + off_t(size & 1u);
    }
}

} // namespace

int64_t wavsize(int fd, off_t* dataOffset)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return kWavUnreadable;
    const int64_t result = checkChunks(fd, info.st_size, dataOffset);
    ::lseek(fd, 0, SEEK_SET);
    return result;
}

std::string wavRefusal(const std::string& path, int64_t check)
{
    switch (check) {
    case kWavUnreadable:
        return "the file " + path + " cannot be read.";
    case kWavWrongFormat:
        return "the file " + path + " does not hold 2-channel 44100 Hz 16-bit samples.";
    case kWavMalformed:
        return "the file " + path + " is not a WAV file.";
    // A check of 0, a data chunk without samples, ends up here.
    default:
        return "the WAV file " + path + " holds no samples.";
    }
}

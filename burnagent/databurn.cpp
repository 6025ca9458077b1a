#include "databurn.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agentoutput.h"
#include "agentprotocol.h"
#include "burnthread.h"
#include "burnstatus.h"
#include "bytesource.h"
#include "iconduitfile.h"
#include "drivequery.h"
#include "mediaprep.h"

using namespace DiscRecording;

namespace {

constexpr std::size_t kBufferSize = 4 * 1024 * 1024;

const char* const kDashes = "-------------------------------------------\n";

// The device and parameter lines and the burn's opening; null after a printed failure, with
// `reason` set.
OrviBurnerHandle* openBurn(const char* dev, uint64_t size, BurnState& state, std::string* reason)
{
    out("\nopen device to burn. device name: %s...\n", dev);
    BURNERPARAM param;
    param.speed = 0.0;
    param.nextTrack = 1;
    param.totalSize = size;
    out("%s", kDashes);
    out("dev_speed= %f\nnext_track= %d\ntotal_size= %" PRIu64 "\n", param.speed, param.nextTrack, param.totalSize);
    out("%s", kDashes);
    OrviBurnerHandle* handle = OrviBurnerOpen(dev, &param, state, reason);
    if (!handle)
        err("\ncall OrviBurnerOpen failed. device: %s\n", dev);
    return handle;
}

// A run that ends before a burn was opened: the engine learns why from the failure line, unless
// the writer thread printed one ("" then).
int failBeforeBurn(const std::string& reason)
{
    if (!reason.empty())
        printFailureLine(reason);
    err("\n%s\n\n", AgentProtocol::kBurnFailedFinal);
    return -1;
}

// Closes the burn and prints the final line: success only when every byte was handed over and
// the burn itself succeeded.
int finishBurn(OrviBurnerHandle* handle, bool complete)
{
    bool burned = false;
    if (handle) {
        if (!complete)
            OrviBurnerStopFeeding(handle);
        if (OrviBurnerClose(handle, &burned) != 0)
            err("\nparent thread knows that burner thread failed. thread flag != ORVIBURNER_FIFO_FINISH.\n");
    }
    if (handle && complete && burned) {
        out("\n%s\n\n", AgentProtocol::kBurnSuccessfully);
        return 0;
    }
    err("\n%s\n\n", AgentProtocol::kBurnFailedFinal);
    return -1;
}

// Hands `size` bytes of the source to the burn; false when the source or the burn gave up.
bool feed(ByteSource& source, OrviBurnerHandle* handle, uint64_t size, BurnState& state)
{
    std::vector<unsigned char> buffer(kBufferSize);
    uint64_t handedOver = 0;
    while (handedOver < size) {
        const std::size_t wanted = std::size_t(std::min<uint64_t>(source.pieceSize(), size - handedOver));
        const int64_t n = source.read(buffer.data(), wanted);
        if (n < 0) {
            err("\nread iso file failed.\n");
            if (source.stopped())
                state.stopRequest = true;
            return false;
        }
        if (n > 0 && OrviBurnerWrite(handle, buffer.data(), int(n)) != int(n)) {
            err("\nOrviBurnerWrite failed.\n");
            return false;
        }
        handedOver += uint64_t(n);
        // A source that ends before its measured size ends the burn as a read error would: the
        // burn is waiting for bytes that will not come.
        if (uint64_t(n) < wanted) {
            err("\nread iso file failed.\n");
            return false;
        }
    }
    return true;
}

// The burn of `size` bytes from an opened source, with its final line.
int burnFromSource(ByteSource& source, const char* dev, uint64_t size, BurnState& state)
{
    std::string reason;
    OrviBurnerHandle* handle = openBurn(dev, size, state, &reason);
    if (!handle)
        return failBeforeBurn(reason);
    out("\nburning...");
    const bool complete = feed(source, handle, size, state);
    return finishBurn(handle, complete);
}

} // namespace

int DuplaBurnIsoWork(const char* isoPath, const char* dev, BurnState& state)
{
    out("\nbegin burning device...");
    out("\nopen iso file. filename: %s...", isoPath);
    // Not blocking in the open, so that a FIFO is refused rather than waited on.
    const int fd = ::open(isoPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        err("\nopen iso file failed. filename: %s.\n", isoPath);
        const std::string why = fd < 0 ? std::strerror(openError) : "not a regular file";
        return failBeforeBurn("open iso file failed. filename: " + std::string(isoPath) + " (" + why + ").");
    }

    out("\ncalculating image size...");
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end <= 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        err("\nseek iso file failed. filename: %s.\n", isoPath);
        ::close(fd);
        return failBeforeBurn("the image " + std::string(isoPath) + " is empty or cannot be measured.");
    }

    FileSource source(fd);
    const int result = burnFromSource(source, dev, uint64_t(end), state);
    ::close(fd);
    return result;
}

int DuplaBurnMemIsoWork(const char* streamName, const char* dev, BurnState& state)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream) {
        err("\ncreate share file error\n");
        return failBeforeBurn("create share file error");
    }
    out("\nbegin burning device...");
    bool opened = false;
    // The image tool waits on the other side for as long as the stream runs: every failure
    // stops it, so that the tool gives up too.
    auto end = [stream, &opened](int result) {
        if (result != 0 && opened)
            stream->Stop();
        stream->Release();
        return result;
    };

    out("\nopen iso file. filename: %s...", streamName);
    std::vector<char> name(streamName, streamName + std::strlen(streamName) + 1);
    if (!stream->Open(name.data())) {
        out("\nopen share file error\n");
        return end(failBeforeBurn("open share file error: " + std::string(streamName) + ": " + stream->LastProblem()));
    }
    opened = true;

    out("\ncalculating image size...");
    const long long storedSize = stream->GetISOSize();
    // -1 means the image tool has not stored a size (yet): there is no size to print, and
    // nothing to count the bytes against.
    if (storedSize >= 0)
        out("%s%llu\r\n", AgentProtocol::kImageSize, static_cast<unsigned long long>(storedSize));
    if (storedSize <= 0) {
        err("\nno image size in share file %s.\n", streamName);
        return end(failBeforeBurn("no image size in share file " + std::string(streamName) + "."));
    }

    StreamSource source(*stream);
    return end(burnFromSource(source, dev, uint64_t(storedSize), state));
}

int EraseBurner(const char* dev, BurnState& state)
{
    const std::shared_ptr<Drive> drive = StaticGetDevRetain(dev);
    if (!drive) {
        err("\ncan't get device.\n");
        return -1;
    }
    out("\n%s", AgentProtocol::kBeginErasing);
    DriveHold hold(*drive);
    hold.reserveMedia();
    StatusCell cell;
    if (StaticErase(*drive, state, &cell) != 0) {
        err("\ncall StaticErase failed.\n");
        return -1;
    }
    hold.releaseReservation();
    if (!hold.acquireExclusiveAccess())
        return -1;
    hold.reserveMedia();
    out("\n%s", AgentProtocol::kWaitForDevice);
    return cell.succeeded ? 0 : -1;
}

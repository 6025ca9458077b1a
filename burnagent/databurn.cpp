#include "databurn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agentoutput.h"
#include "agentprotocol.h"
#include "agentstate.h"
#include "conduitfileimp.h"
#include "drivenames.h"
#include "drivequery.h"

using namespace DiscRecording;

namespace {

constexpr std::size_t kFileReadSize = 4 * 1024 * 1024;
constexpr int kStreamReadSize = 64 * 1024;
constexpr uint32_t kBlockSize = 2048;
// Drives need a moment after an erase before they take a burn.
constexpr auto kSettleAfterErase = std::chrono::seconds(10);
constexpr std::size_t kErrorTextLimit = 255;

const char* const kDashes = "-------------------------------------------\n";

// On a line of its own, so that no text left open before it hides it from the engine.
void printFailureLine(const std::string& text)
{
    outLine("%s %s failed: %s\n", AgentProtocol::kBurnFailed, AgentProtocol::kBurnFailedWhat, text.c_str());
}

// A text printed with its line breaks, as the reason on a failure line.
std::string reasonOf(const char* text)
{
    std::string reason(text);
    reason.erase(std::remove(reason.begin(), reason.end(), '\n'), reason.end());
    return reason;
}

bool isBlank(const MediaInfo& media)
{
    return media.blank.value_or(false) && media.appendable.value_or(false);
}

void setFlag(OrviBurnerHandle* handle, int flag)
{
    {
        std::lock_guard<std::mutex> lock(handle->flagMutex);
        handle->threadFlag = flag;
    }
    handle->flagChanged.notify_all();
    // A main thread waiting for room must see the writer thread leave the running state.
    handle->fifo->wake();
}

// Attaches a status observer on this thread's run loop, starts the burn or erase and runs the
// loop until it ends. `start` returns the set-up text of a step that failed, or null once it
// started. Returns the text of the step that failed, or null when the loop ran.
const char* runUntilEnd(StatusSender& sender, const std::function<const char*()>& start, StatusCell& cell,
                        const char* centerFailure, const char* sourceFailure)
{
    std::unique_ptr<NotificationCenter> center = agentBackend()->createNotificationCenter();
    if (!center)
        return centerFailure;
    RunLoopSource* source = center->createRunLoopSource();
    if (!source)
        return sourceFailure;
    RunLoop& loop = RunLoop::current();
    source->addToRunLoop(loop);
    center->addObserver(sender, [&cell](const Status& status) { StaticBurnOrEraseCallBack(status, cell); });
    const char* failure = start();
    if (!failure)
        loop.run();
    source->invalidate();
    return failure;
}

// Burns the data track for the writer thread; false after a set-up failure, printed.
bool burnTrack(Drive& drive, OrviBurnerHandle* handle, StatusCell& cell)
{
    out("\n%s", AgentProtocol::kBeginBurning);
    Backend* backend = agentBackend();
    const char* setupFailure = nullptr;

    std::unique_ptr<PropertySet> properties = backend->createProperties();
    std::unique_ptr<Track> track;
    std::unique_ptr<Burn> burn;
    if (!properties) {
        setupFailure = "\ncall CFDictionaryCreateMutable failed.\n";
    } else {
        AddBurnProperty(*properties, Property::BlockSize, kBlockSize);
        AddBurnProperty(*properties, Property::BlockType, 8);
        AddBurnProperty(*properties, Property::DataForm, 16);
        AddBurnProperty(*properties, Property::SessionFormat, 0);
        AddBurnProperty(*properties, Property::TrackMode, 5);
        // Whole blocks only; an image is a whole number of blocks.
        AddBurnProperty(*properties, Property::TrackLength, unsigned(handle->totalSize / kBlockSize));
        properties->setBool(Property::VerifyDisc, false);
        track = backend->createTrack(*properties, StaticTrackProducerCallBack);
        if (!track)
            setupFailure = "\ncall DRTrackCreate failed.\n";
    }
    if (track) {
        track->setRefCon(handle->fifo);
        burn = drive.createBurn();
        if (!burn)
            setupFailure = "\nwarning: call DRBurnCreate failed.\n";
    }
    if (burn) {
        g_runningBurn = burn.get();
        if (g_speedFactor > 0) {
            PropertySet burnProperties = burn->properties();
            if (AddBurnProperty(burnProperties, Property::RequestedSpeed, requestedSpeedFor(g_speedFactor, g_isDVDMedia)) == 0)
                burn->setProperties(burnProperties);
        }
        Track* layoutTrack = track.get();
        Burn* running = burn.get();
        // The start's result is not looked at: the service reports the end of every started burn.
        auto start = [running, layoutTrack]() -> const char* {
            running->writeLayout({layoutTrack});
            return nullptr;
        };
        setupFailure = runUntilEnd(*burn, start, cell,
            "\nwarning: call DRNotificationCenterCreate failed.\n",
            "\nwarning: call DRNotificationCenterCreateRunLoopSource failed.\n");
    }

    g_runningBurn = nullptr;
    burn.reset();
    track.reset();
    properties.reset();
    if (setupFailure) {
        err("%s", setupFailure);
        out("\ncall StaticBurn failed.\n");
        return false;
    }
    return true;
}

} // namespace

uint32_t requestedSpeedFor(float factor, bool dvdMedia)
{
    const float speed = factor * (dvdMedia ? 1385.0f : 176.0f);
    if (!(speed > 0))
        return 0;
    if (speed >= 4294967295.0f)
        return UINT32_MAX;
    return uint32_t(speed);
}

int AddBurnProperty(PropertySet& properties, Property key, unsigned value)
{
    if (!properties.setNumber(key, value)) {
        err("\ncall CFNumberCreate failed.\n");
        return -1;
    }
    return 0;
}

void StaticBurnOrEraseCallBack(const Status& status, StatusCell& cell)
{
    if (status.state == StatusState::Done) {
        if (!g_erasing)
            out("\n%s\n", AgentProtocol::kFixatingTime);
        out("\n%s\n", AgentProtocol::kSucceed);
        cell.lastState.reset();
        cell.ended = true;
        cell.succeeded = true;
        RunLoop::current().stop();
        return;
    }
    if (status.state == StatusState::Failed) {
        out("\n%s\n", AgentProtocol::kFailed);
        std::string text = AgentProtocol::kNoErrorMessage;
        if (status.errorText) {
            text = asciiText(*status.errorText);
            if (text.size() > kErrorTextLimit)
                text.resize(kErrorTextLimit);
        }
        printFailureLine(text);
        cell.lastState.reset();
        cell.ended = true;
        cell.failureReported = true;
        RunLoop::current().stop();
        return;
    }
    if (cell.lastState == status.state) {
        out("+");
        return;
    }
    cell.lastState = status.state;
    switch (status.state) {
    case StatusState::Preparing:
        out("\npreparing...");
        break;
    case StatusState::TrackWrite:
        out("\nwriting track...");
        break;
    case StatusState::TrackClose:
        out("\nclosing track...");
        break;
    case StatusState::SessionClose:
        out("\nclosing session...");
        out("\n%s\n", AgentProtocol::kFixating);
        break;
    case StatusState::Verifying:
        out("\nverifiying...");
        break;
    case StatusState::Erasing:
        out("\nerasing...");
        break;
    case StatusState::Done:
    case StatusState::Failed:
        break;
    }
}

int StaticTrackProducerCallBack(Track& track, TrackMessage message, ProductionRequest* request)
{
    auto abortRunningBurn = [] {
        if (Burn* burn = g_runningBurn.load())
            burn->abort();
        g_stopRequest = false;
        g_stopped = true;
    };

    switch (message) {
    case TrackMessage::PreBurn:
        out("***kDRTrackMessagePreBurn\n");
        return 0;
    case TrackMessage::PostBurn:
        out("***kDRTrackMessagePostBurn\n");
        return 0;
    case TrackMessage::EstimateLength:
        out("***kDRTrackMessageEstimateLength\n");
        return 0;
    case TrackMessage::ProducePreGap:
        out("***kDRTrackMessageProducePreGap\n");
        return 0;
    case TrackMessage::ProduceData: {
        if (g_stopRequest) {
            abortRunningBurn();
            return -1;
        }
        if (g_stopped || !request)
            return -1;
        auto* fifo = static_cast<BurnFifo*>(track.refCon());
        const int read = OrviBurnerFifoRead(fifo, request->buffer, int(request->requested));
        if (read < 0) {
            if (g_stopRequest)
                abortRunningBurn();
            return -1;
        }
        request->produced = uint32_t(read);
        return 0;
    }
    case TrackMessage::Other:
        break;
    }
    return 0;
}

int StaticPrepareMedia(Drive& drive, std::string* reason)
{
    auto unusable = [reason](const char* text) {
        err("%s", text);
        *reason = reasonOf(text);
        return -1;
    };

    const std::optional<DriveStatus> status = drive.copyStatus();
    if (!status || !status->mediaPresent)
        return unusable("\ncall DRDeviceCopyStatus failed.\n");
    if (!*status->mediaPresent)
        return unusable("\nno media present.\n");
    if (!status->media)
        return unusable("\ncall CFDictionaryGetValue for kDRDeviceMediaInfoKey failed.\n");
    const MediaInfo& media = *status->media;
    if (!media.type)
        return unusable("\ncall CFDictionaryGetValue for kDRDeviceMediaTypeKey failed.\n");

    const bool blank = isBlank(media);
    const DiscKind& kind = discKind(*media.type);
    switch (kind.family) {
    case DiscFamily::CD:
        // CDs are burned as they are, whatever they hold.
        g_isDVDMedia = false;
        return 0;
    case DiscFamily::DVD:
        g_isDVDMedia = true;
        if (kind.rewritable)
            return blank ? 0 : 1;
        return blank ? 0 : unusable("\nread-only media not blank.\n");
    case DiscFamily::BD:
        if (!kind.rewritable && !kind.writeOnce)
            break;
        g_isDVDMedia = true;
        if (kind.rewritable)
            return blank ? 0 : 1;
        return blank ? 0 : unusable("\nread-only media(BDR) not blank.\n");
    case DiscFamily::None:
        break;
    }
    return unusable("\nunknown media kind.\n");
}

int StaticErase(Drive& drive, StatusCell* cell)
{
    bool ran = false;
    const std::optional<DriveStatus> status = drive.copyStatus();
    if (!status) {
        err("DRDeviceCopyStatus( pchDev ) error\n");
    } else if (!status->mediaPresent.value_or(false)) {
        err("no disk\n");
    } else {
        g_erasing = true;
        std::unique_ptr<Erase> erase = drive.createErase();
        const char* failure = nullptr;
        if (!erase) {
            failure = "\nwarning: call DREraseCreate failed.\n";
        } else {
            Erase* running = erase.get();
            auto start = [running]() -> const char* {
                std::unique_ptr<PropertySet> properties = agentBackend()->createProperties();
                if (!properties)
                    return "\nwarning: call CFDictionaryCreateMutable failed.\n";
                AddBurnProperty(*properties, Property::EraseType, EraseQuick);
                running->setProperties(*properties);
                running->start();
                return nullptr;
            };
            failure = runUntilEnd(*erase, start, *cell, "\nwarning: call DRNotificationCenterCreate failed.\n",
                                  "\nwarning: call DRNotificationCenterCreateRunLoopSource failed.\n");
        }
        if (failure)
            err("%s", failure);
        ran = failure == nullptr;
    }
    out("\n%s\n", AgentProtocol::kFinishedErase);
    g_erasing = false;
    return ran ? 0 : -1;
}

void OrviBurnerMainThrMac(OrviBurnerHandle* handle)
{
    setFlag(handle, ORVIBURNER_FIFO_RUNNING);

    std::string reason;
    bool finished = false;
    bool failureReported = false;
    const std::shared_ptr<Drive> drive = StaticGetDevRetain(std::to_string(handle->driveIndex).c_str());
    if (!drive) {
        err("\ncan't get device.\n");
        reason = "can't get device.";
    } else {
        bool prepared = false;
        const int preparation = StaticPrepareMedia(*drive, &reason);
        if (preparation == 0) {
            if (drive->acquireExclusiveAccess() != 0) {
                err("\ncall DRDeviceAcquireExclusiveAccess failed.\n");
                reason = "call DRDeviceAcquireExclusiveAccess failed.";
            } else {
                drive->acquireMediaReservation();
                prepared = true;
            }
        } else if (preparation == 1) {
            out("\n%s", AgentProtocol::kBeginErasing);
            drive->acquireMediaReservation();
            StatusCell erase;
            if (StaticErase(*drive, &erase) != 0) {
                err("\ncall StaticErase failed.\n");
                reason = "call StaticErase failed.";
                drive->releaseMediaReservation();
                drive->releaseExclusiveAccess();
            } else if (!erase.succeeded) {
                // Writing over a disc whose erase failed cannot give a good disc.
                reason = "erase failed.";
                failureReported = erase.failureReported;
                drive->releaseMediaReservation();
                drive->releaseExclusiveAccess();
            } else {
                drive->releaseMediaReservation();
                if (drive->acquireExclusiveAccess() != 0) {
                    err("\ncall DRDeviceAcquireExclusiveAccess failed.\n");
                    reason = "call DRDeviceAcquireExclusiveAccess failed.";
                } else {
                    drive->acquireMediaReservation();
                    out("\n%s", AgentProtocol::kWaitForDevice);
                    std::this_thread::sleep_for(kSettleAfterErase);
                    prepared = true;
                }
            }
        }

        if (prepared && g_stopRequest) {
            // The image stopped coming while the disc was being prepared: leave the disc as it is.
            reason = "the image data stopped before the burn began.";
        } else if (prepared) {
            StatusCell cell;
            if (burnTrack(*drive, handle, cell)) {
                finished = cell.ended;
                handle->burnSucceeded = cell.succeeded;
                failureReported = cell.failureReported;
                if (!finished)
                    reason = "the burn did not end.";
            } else {
                reason = "call StaticBurn failed.";
            }
        }
        if (prepared) {
            drive->releaseMediaReservation();
            drive->releaseExclusiveAccess();
        }
    }

    if (finished) {
        setFlag(handle, ORVIBURNER_FIFO_FINISH);
        out("\n%s\n", AgentProtocol::kBurnerThreadSucceed);
    } else {
        // The engine knows a failed burn only by this line and the exit status.
        if (!failureReported)
            printFailureLine(reason);
        setFlag(handle, ORVIBURNER_FIFO_FAILED);
        out("\n%s\n", AgentProtocol::kBurnerThreadFailed);
    }
}

OrviBurnerHandle* OrviBurnerOpen(const char* dev, const BURNERPARAM* param)
{
    if (!dev || !param) {
        err("\ninvalid parameters.\n");
        return nullptr;
    }
    auto* handle = new OrviBurnerHandle;
    handle->speed = param->speed;
    handle->totalSize = param->totalSize;
    handle->driveIndex = GetDevIndex(dev);
    if (handle->driveIndex < 0) {
        err("\ninvalid device name: %s.\n", dev);
        delete handle;
        return nullptr;
    }
    handle->fifo = OrviBurnerFifoOpen(handle->totalSize);
    handle->threadFlag = ORVIBURNER_FIFO_STARTING;
    try {
        handle->thread = std::thread(OrviBurnerMainThrMac, handle);
    } catch (const std::system_error&) {
        err("\ncreate thread failed.\n");
        OrviBurnerFifoClose(handle->fifo);
        delete handle;
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(handle->flagMutex);
        handle->flagChanged.wait(lock, [handle] { return handle->threadFlag != ORVIBURNER_FIFO_STARTING; });
    }
    if (handle->threadFlag != ORVIBURNER_FIFO_RUNNING) {
        err("\npchVoid->viThrFlag != ORVIBURNER_FIFO_RUNNING.\n");
        handle->thread.join();
        OrviBurnerFifoClose(handle->fifo);
        delete handle;
        return nullptr;
    }
    return handle;
}

int OrviBurnerWrite(OrviBurnerHandle* handle, const unsigned char* data, int len)
{
    if (!handle || OrviBurnerFifoWrite(handle->fifo, data, len, &handle->threadFlag) != 0) {
        err("\ncall OrviBurnerFifoWrite failed.\n");
        return -1;
    }
    return len;
}

void OrviBurnerStopFeeding(OrviBurnerHandle* handle)
{
    g_stopRequest = true;
    if (handle)
        handle->fifo->cancel();
}

int OrviBurnerClose(OrviBurnerHandle* handle, bool* burnSucceeded)
{
    if (!handle)
        return -1;
    handle->thread.join();
    const int result = handle->threadFlag == ORVIBURNER_FIFO_FINISH ? 0 : -1;
    if (burnSucceeded)
        *burnSucceeded = handle->burnSucceeded;
    OrviBurnerFifoClose(handle->fifo);
    delete handle;
    return result;
}

namespace {

// The device and parameter lines and the burn's opening; null after a printed failure.
OrviBurnerHandle* openBurn(const char* dev, uint64_t size)
{
    out("\nopen device to burn. device name: %s...\n", dev);
    BURNERPARAM param;
    param.speed = 0.0;
    param.nextTrack = 1;
    param.totalSize = size;
    out("%s", kDashes);
    out("dev_speed= %f\nnext_track= %d\ntotal_size= %" PRIu64 "\n", param.speed, param.nextTrack, param.totalSize);
    out("%s", kDashes);
    OrviBurnerHandle* handle = OrviBurnerOpen(dev, &param);
    if (!handle)
        err("\ncall OrviBurnerOpen failed. device: %s\n", dev);
    return handle;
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

} // namespace

int DuplaBurnIsoWork(const char* isoPath, const char* dev, double)
{
    out("\nbegin burning device...");
    std::vector<unsigned char> buffer(kFileReadSize);

    out("\nopen iso file. filename: %s...", isoPath);
    const int fd = ::open(isoPath, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        err("\nopen iso file failed. filename: %s.\n", isoPath);
        return finishBurn(nullptr, false);
    }

    out("\ncalculating image size...");
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end <= 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        err("\nseek iso file failed. filename: %s.\n", isoPath);
        ::close(fd);
        return finishBurn(nullptr, false);
    }
    const uint64_t size = uint64_t(end);

    OrviBurnerHandle* handle = openBurn(dev, size);
    if (!handle) {
        ::close(fd);
        return finishBurn(nullptr, false);
    }

    out("\nburning...");
    bool complete = true;
    uint64_t handedOver = 0;
    while (handedOver < size) {
        const ssize_t n = ::read(fd, buffer.data(), std::size_t(std::min<uint64_t>(buffer.size(), size - handedOver)));
        if (n < 0 && errno == EINTR)
            continue;
        // A file that ends before its measured size ends the burn as a read error would: the
        // burn is waiting for bytes that will not come.
        if (n <= 0) {
            err("\nread iso file failed.\n");
            complete = false;
            break;
        }
        if (OrviBurnerWrite(handle, buffer.data(), int(n)) != int(n)) {
            err("\nOrviBurnerWrite failed.\n");
            complete = false;
            break;
        }
        handedOver += uint64_t(n);
    }
    const int result = finishBurn(handle, complete);
    ::close(fd);
    return result;
}

int DuplaBurnMemIsoWork(const char* streamName, const char* dev, double)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream) {
        err("\ncreate share file error\n");
        return finishBurn(nullptr, false);
    }
    out("\nbegin burning device...");
    std::vector<unsigned char> buffer(kFileReadSize);

    auto end = [stream](int result) {
        stream->Release();
        return result;
    };

    out("\nopen iso file. filename: %s...", streamName);
    std::vector<char> name(streamName, streamName + std::strlen(streamName) + 1);
    if (!stream->Open(name.data())) {
        out("\nopen share file error\n");
        return end(finishBurn(nullptr, false));
    }

    out("\ncalculating image size...");
    const long long storedSize = stream->GetISOSize();
    out("%s%llu\r\n", AgentProtocol::kImageSize, static_cast<unsigned long long>(storedSize));
    if (storedSize <= 0) {
        // -1 means the image tool never stored a size: there is nothing to count the bytes against.
        err("\nno image size in share file %s.\n", streamName);
        return end(finishBurn(nullptr, false));
    }
    const uint64_t size = uint64_t(storedSize);

    OrviBurnerHandle* handle = openBurn(dev, size);
    if (!handle)
        return end(finishBurn(nullptr, false));

    out("\nburning...");
    bool complete = true;
    uint64_t left = size;
    while (left > 0) {
        const int wanted = int(std::min<uint64_t>(left, kStreamReadSize));
        const int n = stream->ReadBuf(buffer.data(), wanted, 1);
        if (n < 0) {
            err("\nread iso file failed.\n");
            if (stream->IsStoped())
                g_stopRequest = true;
            complete = false;
            break;
        }
        if (n > 0 && OrviBurnerWrite(handle, buffer.data(), n) != n) {
            err("\nOrviBurnerWrite failed.\n");
            complete = false;
            break;
        }
        left -= uint64_t(std::min(n, wanted));
        // A short read comes only once the writer has ended the stream: the image is shorter
        // than its stored size, and waiting for the rest would never end.
        if (n < wanted) {
            err("\nread iso file failed.\n");
            complete = false;
            break;
        }
    }
    return end(finishBurn(handle, complete));
}

int EraseBurner(const char* dev)
{
    const std::shared_ptr<Drive> drive = StaticGetDevRetain(dev);
    if (!drive) {
        err("\ncan't get device.\n");
        return -1;
    }
    out("\n%s", AgentProtocol::kBeginErasing);
    drive->acquireMediaReservation();
    StatusCell cell;
    if (StaticErase(*drive, &cell) != 0) {
        err("\ncall StaticErase failed.\n");
        drive->releaseMediaReservation();
        return -1;
    }
    drive->releaseMediaReservation();
    if (drive->acquireExclusiveAccess() != 0) {
        err("\ncall DRDeviceAcquireExclusiveAccess failed.\n");
        return -1;
    }
    drive->acquireMediaReservation();
    out("\n%s", AgentProtocol::kWaitForDevice);
    drive->releaseMediaReservation();
    drive->releaseExclusiveAccess();
    return cell.succeeded ? 0 : -1;
}

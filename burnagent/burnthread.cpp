/*
 * Runs a data burn on a thread of its own while the caller feeds it. OrviBurnerOpen creates the
 * handle and the FIFO, starts the writer thread and waits for its flag to leave the starting
 * state. That thread prepares the disc, builds the track and sits in the status loop, while the
 * producer callback takes from the FIFO what OrviBurnerWrite puts in. threadFlag tells the feeding
 * side whether the thread still runs, and stopRequest tells the producer to abort. OrviBurnerClose
 * comes last, once for each handle that was opened.
 */
#include "burnthread.h"

#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "agentoutput.h"
#include "agentprotocol.h"
#include "burnstatus.h"
#include "drivequery.h"
#include "mediaprep.h"

using namespace DiscRecording;

namespace {

constexpr uint32_t kBlockSize = 2048;

// Runs the burn of `tracks` to its end; the text of a set-up step that failed, or null.
const char* runBurn(Drive& drive, const std::vector<Track*>& tracks, BurnState& state, StatusCell& cell)
{
    std::unique_ptr<Burn> burn = drive.createBurn();
    if (!burn)
        return "\nwarning: call DRBurnCreate failed.\n";
    // Lets the producer reach the burn to abort it; cleared again before the Burn is destroyed on
    // return.
    state.runningBurn = burn.get();
    if (state.speedFactor > 0) {
        PropertySet burnProperties = burn->properties();
        if (AddBurnProperty(burnProperties, Property::RequestedSpeed, requestedSpeedFor(state.speedFactor, state.dvdMedia)) == 0)
            burn->setProperties(burnProperties);
    }
    Burn* running = burn.get();
    // The start's result is not looked at: the service reports the end of every started burn.
    auto start = [running, &tracks]() -> const char* {
        running->writeLayout(tracks);
        return nullptr;
    };
    const char* failure = runUntilEnd(*burn, start, cell, false, "\nwarning: call DRNotificationCenterCreate failed.\n",
                                      "\nwarning: call DRNotificationCenterCreateRunLoopSource failed.\n");
    state.runningBurn = nullptr;
    return failure;
}

void setFlag(OrviBurnerHandle* handle, int flag)
{
    {
        // Set under the mutex that OrviBurnerOpen waits with, so that its wait cannot miss the
        // change.
        std::lock_guard<std::mutex> lock(handle->flagMutex);
        handle->threadFlag = flag;
    }
    handle->flagChanged.notify_all();
    // A main thread waiting for room must see the writer thread leave the running state.
    handle->fifo->wake();
}

// The blocks that hold `bytes`: an image that ends inside a block is padded to its end.
unsigned blocksFor(uint64_t bytes)
{
    // 5000 bytes give 7047 / 2048 = 3 blocks; 4096 bytes give exactly 2.
    return unsigned((bytes + kBlockSize - 1) / kBlockSize);
}

// The data track's layout: 2048-byte blocks.
std::unique_ptr<Track> createDataTrack(Backend& backend, OrviBurnerHandle* handle, const char** failure)
{
    std::unique_ptr<PropertySet> properties = backend.createProperties();
    if (!properties) {
        *failure = "\ncall CFDictionaryCreateMutable failed.\n";
        return nullptr;
    }
    AddBurnProperty(*properties, Property::BlockSize, kBlockSize);
    AddBurnProperty(*properties, Property::BlockType, 8);
    AddBurnProperty(*properties, Property::DataForm, 16);
    AddBurnProperty(*properties, Property::SessionFormat, 0);
    AddBurnProperty(*properties, Property::TrackMode, 5);
    AddBurnProperty(*properties, Property::TrackLength, blocksFor(handle->totalSize));
    properties->setBool(Property::VerifyDisc, false);
    std::unique_ptr<Track> track = backend.createTrack(*properties, StaticTrackProducerCallBack);
    if (!track) {
        *failure = "\ncall DRTrackCreate failed.\n";
        return nullptr;
    }
    // The producer is handed only the track and finds the FIFO and the run's state through this
    // pointer.
    track->setRefCon(handle);
    return track;
}

// Burns the data track for the writer thread; false after a set-up failure, printed.
bool burnTrack(Drive& drive, OrviBurnerHandle* handle, StatusCell& cell)
{
    out("\n%s", AgentProtocol::kBeginBurning);
    const char* setupFailure = nullptr;
    std::unique_ptr<Track> track = createDataTrack(*agentBackend(), handle, &setupFailure);
    std::vector<Track*> layout;
    if (track)
        layout.push_back(track.get());
    // Without a track the layout is empty and setupFailure is set, so burnLayout prints the text
    // and starts no burn.
    return burnLayout(drive, layout, setupFailure, handle->state, cell);
}

// Turns the request into the stopped state, so that later requests for data are refused without
// another abort. runningBurn is null while no burn is running.
void abortRunningBurn(BurnState& state)
{
    if (Burn* burn = state.runningBurn.load())
        burn->abort();
    state.stopRequest = false;
    state.stopped = true;
}

} // namespace

bool burnLayout(Drive& drive, const std::vector<Track*>& tracks, const char* setupFailure, BurnState& state,
                StatusCell& cell)
{
    if (!setupFailure)
        setupFailure = runBurn(drive, tracks, state, cell);
    if (setupFailure) {
        err("%s", setupFailure);
        out("\ncall StaticBurn failed.\n");
        return false;
    }
    return true;
}

uint32_t requestedSpeedFor(float factor, bool dvdMedia)
{
    // A factor of 8 gives 11080 for a DVD, and 24 gives 4224 for a CD.
    const float speed = factor * (dvdMedia ? 1385.0f : 176.0f);
    // Written this way round so that a NaN also gives 0.
    if (!(speed > 0))
        return 0;
    // Converting a float beyond the range of uint32_t is undefined, so the value is capped first.
    if (speed >= 4294967295.0f)
        return UINT32_MAX;
    return uint32_t(speed);
}

int StaticTrackProducerCallBack(Track& track, TrackMessage message, ProductionRequest* request)
{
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
        auto* handle = static_cast<OrviBurnerHandle*>(track.refCon());
        BurnState& state = handle->state;
        if (state.stopRequest) {
            abortRunningBurn(state);
            return -1;
        }
        if (state.stopped || !request)
            return -1;
        // Blocks the service until the request is filled, the total ends or the FIFO is cancelled.
        int read = OrviBurnerFifoRead(handle->fifo, request->buffer, int(request->requested));
        if (read < 0) {
            // A stop can arrive while the read above is waiting; its cancel then makes that read
            // fail.
            if (state.stopRequest)
                abortRunningBurn(state);
            return -1;
        }
        // The track ends on a whole block: behind the image's last byte come zeros, as a
        // recorder's padding gives.
        if (uint32_t(read) < request->requested && handle->fifo->drained()) {
            // With a total of 5000 bytes and a request for 6144, 5000 are read and 1144 zeros
            // follow.
            std::memset(request->buffer + read, 0, request->requested - uint32_t(read));
            read = int(request->requested);
        }
        request->produced = uint32_t(read);
        return 0;
    }
    case TrackMessage::Other:
        break;
    }
    return 0;
}

void OrviBurnerMainThrMac(OrviBurnerHandle* handle)
{
    // Set before the disc is prepared: OrviBurnerOpen returns, and the feeding fills the ring
    // meanwhile and then waits for room.
    setFlag(handle, ORVIBURNER_FIFO_RUNNING);
    BurnState& state = handle->state;

    std::string reason;
    bool finished = false;
    bool failureReported = false;
    const std::shared_ptr<Drive> drive = StaticGetDevRetain(std::to_string(handle->driveIndex).c_str());
    if (!drive) {
        err("\ncan't get device.\n");
        reason = "can't get device.";
    } else {
        DriveHold hold(*drive);
        const bool prepared = prepareForBurn(*drive, state, hold, &reason, &failureReported);
        if (prepared && state.stopRequest) {
            // The image stopped coming while the disc was being prepared: leave the disc as it is.
            reason = "the image data stopped before the burn began.";
        } else if (prepared) {
            StatusCell cell;
            if (burnTrack(*drive, handle, cell)) {
                // Only a burn that reported done leaves a good disc.
                finished = cell.succeeded;
                handle->burnSucceeded = cell.succeeded;
                failureReported = cell.failureReported;
                if (!cell.ended)
                    reason = "the burn did not end.";
            } else {
                reason = "call StaticBurn failed.";
            }
        }
    }

    if (finished) {
        setFlag(handle, ORVIBURNER_FIFO_FINISH);
        out("\n%s\n", AgentProtocol::kBurnerThreadSucceed);
    } else {
        // The engine knows a failed burn only by this line and the exit status.
        if (!failureReported)
            printFailureLine(reason);
        // Comes after the failure line, because it releases a main thread that is waiting for room
        // and goes on to print its own failure texts.
        setFlag(handle, ORVIBURNER_FIFO_FAILED);
        out("\n%s\n", AgentProtocol::kBurnerThreadFailed);
    }
}

OrviBurnerHandle* OrviBurnerOpen(const char* dev, const BURNERPARAM* param, BurnState& state, std::string* reason)
{
    if (!dev || !param) {
        err("\ninvalid parameters.\n");
        *reason = "invalid parameters.";
        return nullptr;
    }
    auto handle = std::make_unique<OrviBurnerHandle>(state);
    handle->speed = param->speed;
    handle->totalSize = param->totalSize;
    handle->driveIndex = GetDevIndex(dev);
    if (handle->driveIndex < 0) {
        err("\ninvalid device name: %s.\n", dev);
        *reason = agentBackend() ? "invalid device name: " + std::string(dev) + "."
                                 : serviceUnavailableReason();
        return nullptr;
    }
    handle->fifo = OrviBurnerFifoOpen(handle->totalSize, state.totalHandedOver);
    handle->threadFlag = ORVIBURNER_FIFO_STARTING;
    OrviBurnerHandle* running = handle.get();
    try {
        handle->thread = std::thread(OrviBurnerMainThrMac, running);
    } catch (const std::system_error&) {
        err("\ncreate thread failed.\n");
        *reason = "create thread failed.";
        // The handle frees itself but holds the FIFO as a plain pointer, which has to be closed by
        // hand.
        OrviBurnerFifoClose(handle->fifo);
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(handle->flagMutex);
        handle->flagChanged.wait(lock, [running] { return running->threadFlag != ORVIBURNER_FIFO_STARTING; });
    }
    // A thread that fails at once, for example without a drive, may have gone from running to
    // failed before this side looks.
    if (handle->threadFlag != ORVIBURNER_FIFO_RUNNING) {
        err("\npchVoid->viThrFlag != ORVIBURNER_FIFO_RUNNING.\n");
        // The thread ran and already ended, with its failure line.
        reason->clear();
        // The thread still uses the FIFO and the handle, so it has to end before either is freed.
        handle->thread.join();
        OrviBurnerFifoClose(handle->fifo);
        return nullptr;
    }
    // From here the caller owns the handle and gives it back through OrviBurnerClose.
    return handle.release();
}

// Blocks while the ring is full. Returns len even where bytes past the total were dropped.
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
    if (!handle)
        return;
    // Set before the cancel, so that a producer woken by it finds the request and aborts the burn.
    handle->state.stopRequest = true;
    handle->fifo->cancel();
}

int OrviBurnerClose(OrviBurnerHandle* handle, bool* burnSucceeded)
{
    if (!handle)
        return -1;
    // Waits for the burn's end, so a feed that stopped short of the total needs
    // OrviBurnerStopFeeding first; otherwise the producer waits for bytes that never come. After
    // the join the flag and burnSucceeded no longer change.
    handle->thread.join();
    const int result = handle->threadFlag == ORVIBURNER_FIFO_FINISH ? 0 : -1;
    if (burnSucceeded)
        *burnSucceeded = handle->burnSucceeded;
    OrviBurnerFifoClose(handle->fifo);
    delete handle;
    return result;
}

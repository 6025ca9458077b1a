#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agentstate.h"
#include "burnfifo.h"
#include "burnstatus.h"
#include "discrecording.h"

struct BURNERPARAM {
    double speed = 0.0; // only printed
    int nextTrack = 1;  // only printed
    uint64_t totalSize = 0;
};

// One data burn: the FIFO, the drive and the writer thread that prepares the disc and runs the
// burn, which takes its data from the FIFO.
struct OrviBurnerHandle {
    explicit OrviBurnerHandle(BurnState& runState)
        : state(runState)
    {
    }

    BurnState& state;
    BurnFifo* fifo = nullptr;
    int driveIndex = -1;
    uint64_t totalSize = 0;
    double speed = 0.0;
    std::atomic<int> threadFlag{ORVIBURNER_FIFO_STARTING};
    std::thread thread;
    bool burnSucceeded = false; // the burn itself reported done

    std::mutex flagMutex;
    std::condition_variable flagChanged;
};

// Finds the drive, starts the writer thread and waits until it runs; null after a printed
// failure, with `reason` set ("" when the writer thread printed its own failure line).
OrviBurnerHandle* OrviBurnerOpen(const char* dev, const BURNERPARAM* param, BurnState& state, std::string* reason);
// Hands `len` bytes to the burn: `len`, or -1 once the writer thread ended or the feeding stopped.
int OrviBurnerWrite(OrviBurnerHandle* handle, const unsigned char* data, int len);
// Ends the feeding early: the burn is aborted at its next request for data.
void OrviBurnerStopFeeding(OrviBurnerHandle* handle);
// Waits for the writer thread and frees the handle: 0 when the thread ended as finished, else -1.
int OrviBurnerClose(OrviBurnerHandle* handle, bool* burnSucceeded);

// The writer thread.
void OrviBurnerMainThrMac(OrviBurnerHandle* handle);
// The data track's producer: answers the service's messages, taking the data from the FIFO.
int StaticTrackProducerCallBack(DiscRecording::Track& track, DiscRecording::TrackMessage message,
                                DiscRecording::ProductionRequest* request);

// Burns `tracks` on a prepared drive to the burn's end, unless an earlier set-up step failed
// (`setupFailure`, its text); false after a set-up failure, printed with "call StaticBurn failed.".
bool burnLayout(DiscRecording::Drive& drive, const std::vector<DiscRecording::Track*>& tracks, const char* setupFailure,
                BurnState& state, StatusCell& cell);

// The requested write speed in kB/s for speed factor `factor`.
uint32_t requestedSpeedFor(float factor, bool dvdMedia);

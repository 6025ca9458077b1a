#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "burnfifo.h"
#include "discrecording.h"

struct BURNERPARAM {
    double speed = 0.0; // only printed
    int nextTrack = 1;  // only printed
    uint64_t totalSize = 0;
};

// One data burn: the FIFO, the drive and the writer thread that runs the burn.
struct OrviBurnerHandle {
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

// What the status callback saw of one burn or erase.
struct StatusCell {
    std::optional<DiscRecording::StatusState> lastState;
    bool ended = false;          // a done or failed status came
    bool succeeded = false;      // ... and it was done
    bool failureReported = false; // a "burnfailedmes:" line was printed
};

// "-burniso", "-burnermem": 0 when the image was burned, else -1.
int DuplaBurnIsoWork(const char* isoPath, const char* dev, double speed);
int DuplaBurnMemIsoWork(const char* streamName, const char* dev, double speed);
// "-erase": 0 when the disc was erased, else -1.
int EraseBurner(const char* dev);

OrviBurnerHandle* OrviBurnerOpen(const char* dev, const BURNERPARAM* param);
int OrviBurnerWrite(OrviBurnerHandle* handle, const unsigned char* data, int len);
// Ends the feeding early: the burn is aborted at its next request for data.
void OrviBurnerStopFeeding(OrviBurnerHandle* handle);
// Waits for the writer thread and frees the handle: 0 when the thread ended as finished, else -1.
int OrviBurnerClose(OrviBurnerHandle* handle, bool* burnSucceeded);

void OrviBurnerMainThrMac(OrviBurnerHandle* handle);
// 0 burn as it is, 1 erase first, -1 unusable; `reason` gets the text of an unusable disc.
int StaticPrepareMedia(DiscRecording::Drive& drive, std::string* reason);
int StaticTrackProducerCallBack(DiscRecording::Track& track, DiscRecording::TrackMessage message,
                                DiscRecording::ProductionRequest* request);
void StaticBurnOrEraseCallBack(const DiscRecording::Status& status, StatusCell& cell);
int AddBurnProperty(DiscRecording::PropertySet& properties, DiscRecording::Property key, unsigned value);
// 0 when the quick erase ran to its end (successful or not), -1 when it was not started.
int StaticErase(DiscRecording::Drive& drive, StatusCell* cell);

// The requested write speed in kB/s for speed factor `factor`.
uint32_t requestedSpeedFor(float factor, bool dvdMedia);

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "discrecording.h"

// The disc-recording service of this run; null when none could be opened, which every lookup
// then reports as a drive list that cannot be had.
DiscRecording::Backend* agentBackend();
void setAgentBackend(std::unique_ptr<DiscRecording::Backend> backend);

// Process-wide values of one run. Each has one writer at a time; they are atomic because the
// main thread, the writer thread and the service's producer thread all look at them.
extern float g_speedFactor;                              // X of "-speed="; -1 the drive's default
extern std::atomic<bool> g_isDVDMedia;                   // set by the media check: DVD or BD media
extern std::atomic<bool> g_erasing;                      // an erase is running
extern std::atomic<bool> g_stopRequest;                  // the stream was stopped: abort the burn
extern std::atomic<bool> g_stopped;                      // the burn was aborted
extern std::atomic<DiscRecording::Burn*> g_runningBurn;  // the burn being run, for the producer
extern std::atomic<uint64_t> g_totalHandedOver;          // bytes handed to the burn so far

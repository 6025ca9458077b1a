#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "discrecording.h"

// The disc-recording service of this run; null when none could be opened, which every lookup
// then reports as a drive list that cannot be had.
DiscRecording::Backend* agentBackend();
// `error` says why there is none.
void setAgentBackend(std::unique_ptr<DiscRecording::Backend> backend, const std::string& error = std::string());
// The reason of a failure line when there is no service.
std::string serviceUnavailableReason();

// What the main thread, the writer thread and the service's producer thread share during one
// burn or erase. Each value has one writer at a time; they are atomic because the others read
// them while it writes.
struct BurnState {
    float speedFactor = -1;                          // X of "-speed="; set before any thread starts
    std::atomic<bool> dvdMedia{false};               // writer thread: the media check saw DVD or BD
    std::atomic<bool> erasing{false};                // an erase is running
    std::atomic<bool> stopRequest{false};            // main thread: the stream was stopped
    std::atomic<bool> stopped{false};                // producer: the burn was aborted
    std::atomic<DiscRecording::Burn*> runningBurn{nullptr}; // writer thread: the burn being run
    std::atomic<uint64_t> totalHandedOver{0};        // main thread: bytes handed to the burn
};

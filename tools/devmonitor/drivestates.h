#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the device watcher knows of one drive: its name (the burn agent's name) and its disc.
struct DriveState {
    std::string name;
    bool discPresent = false;
    std::string discType;   // the burn agent's type name ("DVD+R", "Unknown"); empty without a disc
    std::string discStatus; // "blank", "appendable", "complete", "unknown", or "none" without a disc
    uint64_t discChanges = 0; // the drive's count of discs in and out, where it keeps one
};

// The drives in list order.
using DriveSnapshot = std::vector<DriveState>;

namespace DriveEvents {

// "Device Name: N;Disc Type: T;Disc Status: S;Disc Present: YES|NO", where T is "No Disc" when the
// drive holds none.
std::string deviceLine(const DriveState& drive);

// "remove device: N".
std::string removeLine(const std::string& name);

// The lines for what changed from `before` to `after`: a removal line for each drive that is gone,
// then a device line for each drive that is new, whose disc came, went or is another kind of disc,
// or whose count of disc changes moved (a disc swapped between two looks). Other changes (a disc
// that was burned or erased) are no event.
std::vector<std::string> lines(const DriveSnapshot& before, const DriveSnapshot& after);

} // namespace DriveEvents

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "discrecording.h"

// What the status callback saw of one burn or erase.
struct StatusCell {
    std::optional<DiscRecording::StatusState> lastState;
    bool ended = false;           // a done or failed status came
    bool succeeded = false;       // ... and it was done
    bool failureReported = false; // a "burnfailedmes:" line was printed
};

// "burnfailedmes: burn failed... failed: <reason>", on a line of its own.
void printFailureLine(const std::string& reason);

// Prints the status texts of a burn (`erasing` false) or an erase, and stops the current run
// loop at the end.
void StaticBurnOrEraseCallBack(const DiscRecording::Status& status, StatusCell& cell, bool erasing);

// Attaches a status observer on this thread's run loop, starts the burn or erase and runs the
// loop until it ends. `start` returns the set-up text of a step that failed, or null once it
// started. Returns the text of the step that failed, or null when the loop ran.
const char* runUntilEnd(DiscRecording::StatusSender& sender, const std::function<const char*()>& start,
                        StatusCell& cell, bool erasing, const char* centerFailure, const char* sourceFailure);

// 0, or -1 with its text printed when the number cannot be made (the key is then left out).
int AddBurnProperty(DiscRecording::PropertySet& properties, DiscRecording::Property key, unsigned value);

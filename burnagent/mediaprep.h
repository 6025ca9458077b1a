#pragma once

#include <string>

#include "agentstate.h"
#include "burnstatus.h"
#include "discrecording.h"

// The agent's holds on a drive (exclusive access, media reservation), each released when the
// guard ends, reservation first.
class DriveHold {
public:
    explicit DriveHold(DiscRecording::Drive& drive)
        : m_drive(drive)
    {
    }
    ~DriveHold() { release(); }
    DriveHold(const DriveHold&) = delete;
    DriveHold& operator=(const DriveHold&) = delete;

    // False, with the text printed, when the drive refuses.
    bool acquireExclusiveAccess();
    void reserveMedia();
    void releaseReservation();
    void release();

private:
    DiscRecording::Drive& m_drive;
    bool m_exclusive = false;
    bool m_reserved = false;
};

// 0 burn as it is, 1 erase first, -1 unusable; `reason` gets the text of an unusable disc.
// Records in `state` whether the disc is DVD or BD media.
int StaticPrepareMedia(DiscRecording::Drive& drive, BurnState& state, std::string* reason);

// The quick erase with its status texts: 0 when it ran to its end (successful or not), -1 when
// it was not started.
int StaticErase(DiscRecording::Drive& drive, BurnState& state, StatusCell* cell);

// Makes the disc ready for the burn and takes the holds on `hold`: checks the media and, for a
// used rewritable disc, erases it and lets the drive settle. False with `reason` (and
// `failureReported` when a "burnfailedmes:" line was printed) when the disc cannot be burned.
bool prepareForBurn(DiscRecording::Drive& drive, BurnState& state, DriveHold& hold, std::string* reason,
                    bool* failureReported);

/*
 * Decides from the drive's status whether a disc can be burned, erases it first if needed, and
 * takes the drive holds for the burn. prepareForBurn leads: StaticPrepareMedia classifies the
 * disc, StaticErase runs only for a used rewritable DVD or BD, and the DriveHold passed in carries
 * the holds on to the caller. Failure texts are printed where they arise, and a one-line form goes
 * into reason.
 */
#include "mediaprep.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "agentoutput.h"
#include "agentprotocol.h"

using namespace DiscRecording;

namespace {

// Drives need a moment after an erase before they take a burn.
constexpr auto kSettleAfterErase = std::chrono::seconds(10);

// A text printed with its line breaks, as the reason on a failure line.
std::string reasonOf(const char* text)
{
    // "\nno media present.\n" becomes "no media present.", which fits on one line.
    std::string reason(text);
    reason.erase(std::remove(reason.begin(), reason.end(), '\n'), reason.end());
    return reason;
}

bool isBlank(const MediaInfo& media)
{
    return media.blank.value_or(false) && media.appendable.value_or(false);
}

} // namespace

bool DriveHold::acquireExclusiveAccess()
{
    if (m_drive.acquireExclusiveAccess() != 0) {
        err("\ncall DRDeviceAcquireExclusiveAccess failed.\n");
        return false;
    }
    // Set only after the drive agreed, so release() never gives back access that was refused.
    m_exclusive = true;
    return true;
}

// The hold is a flag and not a count: a second reservation without a release between them would be
// given back only once.
void DriveHold::reserveMedia()
{
    m_drive.acquireMediaReservation();
    m_reserved = true;
}

void DriveHold::releaseReservation()
{
    if (m_reserved)
        m_drive.releaseMediaReservation();
    m_reserved = false;
}

// The flags are cleared, so the destructor does nothing more after an explicit release.
void DriveHold::release()
{
    releaseReservation();
    if (m_exclusive)
        m_drive.releaseExclusiveAccess();
    m_exclusive = false;
}

// A used DVD or BD gives 1 if rewritable and -1 if not; a CD gives 0 even when used, so it is
// never erased on this path. reason must not be null and is written only with -1.
int StaticPrepareMedia(Drive& drive, BurnState& state, std::string* reason)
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
        state.dvdMedia = false;
        return 0;
    case DiscFamily::DVD:
        state.dvdMedia = true;
        if (kind.rewritable)
            return blank ? 0 : 1;
        return blank ? 0 : unusable("\nread-only media not blank.\n");
    case DiscFamily::BD:
        // A BD kind that can't be written at all falls to the unknown-kind error.
        if (!kind.rewritable && !kind.writeOnce)
            break;
        state.dvdMedia = true;
        if (kind.rewritable)
            return blank ? 0 : 1;
        return blank ? 0 : unusable("\nread-only media(BDR) not blank.\n");
    case DiscFamily::None:
        break;
    }
    return unusable("\nunknown media kind.\n");
}

// A result of 0 says only that the erase ran; whether it succeeded is in cell, which must not be
// null.
int StaticErase(Drive& drive, BurnState& state, StatusCell* cell)
{
    bool ran = false;
    const std::optional<DriveStatus> status = drive.copyStatus();
    if (!status) {
        err("DRDeviceCopyStatus( pchDev ) error\n");
    } else if (!status->mediaPresent.value_or(false)) {
        err("no disk\n");
    } else {
        state.erasing = true;
        std::unique_ptr<Erase> erase = drive.createErase();
        const char* failure = nullptr;
        if (!erase) {
            failure = "\nwarning: call DREraseCreate failed.\n";
        } else {
            Erase* running = erase.get();
            // Handed to runUntilEnd as the step that begins the erase. It returns a failure text
            // or null, and the properties must be set before start().
            auto start = [running]() -> const char* {
                std::unique_ptr<PropertySet> properties = agentBackend()->createProperties();
                if (!properties)
                    return "\nwarning: call CFDictionaryCreateMutable failed.\n";
                AddBurnProperty(*properties, Property::EraseType, EraseQuick);
                running->setProperties(*properties);
                running->start();
                return nullptr;
            };
            failure = runUntilEnd(*erase, start, *cell, true, "\nwarning: call DRNotificationCenterCreate failed.\n",
                                  "\nwarning: call DRNotificationCenterCreateRunLoopSource failed.\n");
        }
        if (failure)
            err("%s", failure);
        ran = failure == nullptr;
    }
    // Printed on every path, even when no erase was started, so this line is no sign of success.
    out("\n%s\n", AgentProtocol::kFinishedErase);
    state.erasing = false;
    return ran ? 0 : -1;
}

// On success both paths end with exclusive access taken first and the reservation second.
// failureReported is written only when an erase ran and failed, so the caller must initialise it.
bool prepareForBurn(Drive& drive, BurnState& state, DriveHold& hold, std::string* reason, bool* failureReported)
{
    const int preparation = StaticPrepareMedia(drive, state, reason);
    if (preparation < 0)
        return false;
    if (preparation == 0) {
        if (!hold.acquireExclusiveAccess()) {
            *reason = "call DRDeviceAcquireExclusiveAccess failed.";
            return false;
        }
        hold.reserveMedia();
        return true;
    }

    out("\n%s", AgentProtocol::kBeginErasing);
    // The erase runs under the reservation alone; exclusive access is requested only afterwards.
    hold.reserveMedia();
    StatusCell erase;
    if (StaticErase(drive, state, &erase) != 0) {
        err("\ncall StaticErase failed.\n");
        *reason = "call StaticErase failed.";
        hold.release();
        return false;
    }
    if (!erase.succeeded) {
        // Writing over a disc whose erase failed cannot give a good disc.
        *reason = "erase failed.";
        *failureReported = erase.failureReported;
        hold.release();
        return false;
    }
    // The reservation from the erase is given back before exclusive access is requested, then
    // taken anew. If access is refused, nothing is left to release.
    hold.releaseReservation();
    if (!hold.acquireExclusiveAccess()) {
        *reason = "call DRDeviceAcquireExclusiveAccess failed.";
        return false;
    }
    hold.reserveMedia();
    out("\n%s", AgentProtocol::kWaitForDevice);
    // Blocks this thread for the full ten seconds with both holds already taken.
    std::this_thread::sleep_for(kSettleAfterErase);
    return true;
}

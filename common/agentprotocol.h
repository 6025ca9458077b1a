#pragma once

// The texts by which the burn engine reads the disc-side programs: burnagent, mkisofs,
// bd_image_creator, cdrecord and devmonitor print them, and the engine's parsers look for them.
// Markers are matched anywhere in a line, prefixes at its start; neither may change, or the
// engine stops understanding the programs. Line ends and the values after a prefix are the
// printing program's.
namespace AgentProtocol {

// ---- Image size and progress (burnagent "-burnermem", mkisofs, bd_image_creator) --------------

// The image size in bytes as a decimal after it.
inline constexpr const char* kImageSize = "isosize=";
// The bytes handed to the burn so far, as a decimal after it.
inline constexpr const char* kWrittenSize = "xxxnowwritedisosize:";
// An audio track (its number from 1 after it) is being written (burnagent "-audio", cdrecord).
inline constexpr const char* kOpenTrack = "xxxOpentrack ";

// ---- Burn and erase (burnagent) ----------------------------------------------------------------

// "burnfailedmes: <what> failed: <reason>": a burn or erase failed, with the reason.
inline constexpr const char* kBurnFailed = "burnfailedmes:";
inline constexpr const char* kBurnFailedWhat = "burn failed...";
inline constexpr const char* kNoErrorMessage = "no error message available.";
// The session is being closed, and the burn is done.
inline constexpr const char* kFixating = "Fixating...";
inline constexpr const char* kFixatingTime = "Fixating time:";
inline constexpr const char* kBeginErasing = "begin erasing...";
inline constexpr const char* kFinishedErase = "finished erase...";
inline constexpr const char* kWaitForDevice = "wait for 10 seconds for device...";
inline constexpr const char* kBeginBurning = "begin burning...";
// The burn's or erase's own end.
inline constexpr const char* kSucceed = "succeed.";
inline constexpr const char* kFailed = "failed.";
// The writer thread's end, and the run's final line.
inline constexpr const char* kBurnerThreadSucceed = "burner thread succeed.";
inline constexpr const char* kBurnerThreadFailed = "burner thread failed.";
inline constexpr const char* kBurnSuccessfully = "burn successfully.";
inline constexpr const char* kBurnFailedFinal = "burn failed.";

// ---- Drive lists and discs (burnagent "-scanbus", "-minfo", "-bsdname") ------------------------

// "orvi burner rom <index>" opens a drive's block; "vendor:<name>" ends it.
inline constexpr const char* kDriveBlock = "orvi burner rom ";
inline constexpr const char* kVendor = "vendor:";
// A capability line: "  Does write <disc kind name> media".
inline constexpr const char* kDoesWrite = "  Does write ";
inline constexpr const char* kDoesWriteEnd = " media";
inline constexpr const char* kDeviceIs = "device is ";
inline constexpr const char* kNoMatchDevice = "no match device";
inline constexpr const char* kWriteSpeeds = "Available Write Speeds: ";
inline constexpr const char* kWriteSpeedsUnknown = "unknown";
inline constexpr const char* kBlankStatus = "disc blank status:";
inline constexpr const char* kDiscType = "cd type:";
inline constexpr const char* kWriteSpeed = "write speed:";
inline constexpr const char* kCapacity = "capacity:";

// ---- Files an image cannot take (mkisofs, bd_image_creator) ------------------------------------

// Each is followed by the path in single quotes; the engine looks for the marker alone.
inline constexpr const char* kCannotOpen = "Cannot open ";
inline constexpr const char* kCannotRead = "Cannot read ";
inline constexpr const char* kInaccessible = "Non-existent or inaccessible: ";

// ---- Image tools' error lines the engine skips: progress and lock noise ------------------------

inline constexpr const char* kProgressEstimate = "done, estimate";
inline constexpr const char* kBlockSizeNoise = "***bs***";
inline constexpr const char* kAlreadyLocked = "QSharedMemory::lock: already locked";

// ---- The outside recorder (cdrecord) -----------------------------------------------------------

inline constexpr const char* kScanbusHeader = "scsibus0:";
inline constexpr const char* kMountedMediaType = "Mounted media type: ";
// "disk status:" and the state word after blanks: "empty", "incomplete", "complete", "unknown".
inline constexpr const char* kDiskStatus = "disk status:";

// ---- Drive events (devmonitor) -----------------------------------------------------------------

// "Device Name: N;Disc Type: T;Disc Status: S;Disc Present: YES|NO"; fields end at ";".
inline constexpr const char* kDeviceName = "Device Name: ";
inline constexpr const char* kDiscTypeField = ";Disc Type: ";
inline constexpr const char* kDiscStatusField = ";Disc Status: ";
inline constexpr const char* kDiscPresentField = ";Disc Present: ";
inline constexpr const char* kNoDisc = "No Disc";
inline constexpr const char* kRemoveDevice = "remove device: ";

} // namespace AgentProtocol

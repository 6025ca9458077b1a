/*
 * Turns the difference between two drive snapshots into the text lines of the watcher. Drives are
 * matched by name alone, so a drive whose name changes counts as one removed and one new. The
 * functions keep no state: the caller holds the earlier snapshot.
 */
#include "drivestates.h"

#include <algorithm>

#include "agentprotocol.h"

namespace DriveEvents {

namespace {

// The pointer leads into the given snapshot and holds only while that stays unchanged; null means
// no such name.
const DriveState* find(const DriveSnapshot& drives, const std::string& name)
{
    const auto at = std::find_if(drives.begin(), drives.end(),
                                 [&name](const DriveState& drive) { return drive.name == name; });
    return at == drives.end() ? nullptr : &*at;
}

} // namespace

std::string deviceLine(const DriveState& drive)
{
    using namespace AgentProtocol;
    return kDeviceName + drive.name + kDiscTypeField + (drive.discPresent ? drive.discType : std::string(kNoDisc))
        + kDiscStatusField + (drive.discPresent ? drive.discStatus : std::string("none")) + kDiscPresentField
        + (drive.discPresent ? "YES" : "NO");
}

std::string removeLine(const std::string& name)
{
    return AgentProtocol::kRemoveDevice + name;
}

std::vector<std::string> lines(const DriveSnapshot& before, const DriveSnapshot& after)
{
    std::vector<std::string> result;
    for (const DriveState& old : before) {
        if (!find(after, old.name))
            result.push_back(removeLine(old.name));
    }
    for (const DriveState& now : after) {
        const DriveState* old = find(before, now.name);
        // Where a watcher leaves the count at 0, presence and type alone decide.
        if (!old || old->discPresent != now.discPresent || old->discType != now.discType
            || old->discChanges != now.discChanges)
            result.push_back(deviceLine(now));
    }
    return result;
}

} // namespace DriveEvents

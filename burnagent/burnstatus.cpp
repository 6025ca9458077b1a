/*
 * Turns the status notifications of a burn or erase into printed text and a result in the caller's
 * StatusCell. runUntilEnd registers the observer, starts the work and blocks in this thread's run
 * loop; the callback prints each change of state and, on a done or failed status, fills the cell
 * and stops the loop. The cell has to stay alive until runUntilEnd returns, since the observer
 * holds a reference to it.
 */
#include "burnstatus.h"

#include "agentoutput.h"
#include "agentprotocol.h"
#include "agentstate.h"
#include "drivenames.h"

using namespace DiscRecording;

namespace {

constexpr std::size_t kErrorTextLimit = 255;

const char* stateText(StatusState state)
{
    switch (state) {
    case StatusState::Preparing:
        return "\npreparing...";
    case StatusState::TrackWrite:
        return "\nwriting track...";
    case StatusState::TrackClose:
        return "\nclosing track...";
    case StatusState::SessionClose:
        return "\nclosing session...";
    case StatusState::Verifying:
        return "\nverifiying...";
    case StatusState::Erasing:
        return "\nerasing...";
    case StatusState::Done:
    case StatusState::Failed:
        break;
    }
    return "";
}

// Has to run on the thread whose loop is running, as it stops the current one. Clearing lastState
// lets the first status of a later run with the same cell print its text.
void endCell(StatusCell& cell)
{
    cell.lastState.reset();
    cell.ended = true;
    RunLoop::current().stop();
}

} // namespace

void printFailureLine(const std::string& reason)
{
    // On a line of its own, so that no text left open before it hides it from the engine.
    outLine("%s %s failed: %s\n", AgentProtocol::kBurnFailed, AgentProtocol::kBurnFailedWhat,
            asciiText(reason).c_str());
}

void StaticBurnOrEraseCallBack(const Status& status, StatusCell& cell, bool erasing)
{
    if (status.state == StatusState::Done) {
        if (!erasing)
            out("\n%s\n", AgentProtocol::kFixatingTime);
        out("\n%s\n", AgentProtocol::kSucceed);
        cell.succeeded = true;
        endCell(cell);
        return;
    }
    if (status.state == StatusState::Failed) {
        out("\n%s\n", AgentProtocol::kFailed);
        std::string text = AgentProtocol::kNoErrorMessage;
        if (status.errorText) {
            text = asciiText(*status.errorText);
            if (text.size() > kErrorTextLimit)
                text.resize(kErrorTextLimit);
        }
        printFailureLine(text);
        cell.failureReported = true;
        endCell(cell);
        return;
    }
    // A repeated state adds only a plus sign: preparing followed by three track writes prints each
    // text once and then two plus signs.
    if (cell.lastState == status.state) {
        out("+");
        return;
    }
    cell.lastState = status.state;
    out("%s", stateText(status.state));
    if (status.state == StatusState::SessionClose)
        out("\n%s\n", AgentProtocol::kFixating);
}

const char* runUntilEnd(StatusSender& sender, const std::function<const char*()>& start, StatusCell& cell,
                        bool erasing, const char* centerFailure, const char* sourceFailure)
{
    std::unique_ptr<NotificationCenter> center = agentBackend()->createNotificationCenter();
    if (!center)
        return centerFailure;
    RunLoopSource* source = center->createRunLoopSource();
    if (!source)
        return sourceFailure;
    RunLoop& loop = RunLoop::current();
    source->addToRunLoop(loop);
    // Attached before the start, so that an early status is not missed.
    center->addObserver(sender, [&cell, erasing](const Status& status) {
        StaticBurnOrEraseCallBack(status, cell, erasing);
    });
    const char* failure = start();
    // After a failed start no status would come to stop the loop, so it is not entered.
    if (!failure)
        loop.run();
    source->invalidate();
    return failure;
}

int AddBurnProperty(PropertySet& properties, Property key, unsigned value)
{
    if (!properties.setNumber(key, value)) {
        err("\ncall CFNumberCreate failed.\n");
        return -1;
    }
    return 0;
}

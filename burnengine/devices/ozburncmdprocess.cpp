/*
 * Runs the burn agent or the outside recorder for one command and judges the outcome from its
 * exit, its output lines and whether it was killed. All commands pass through runTool, which
 * collects the lines that the public methods then hand to AgentParsers or search for known texts.
 * Queries use a bounded wait, ending at the time limit or when the device manager stops; drive
 * commands wait to the end. Results go into the manager's drive records or the caller's disc
 * record.
 */
#include "ozburncmdprocess.h"

#include <QElapsedTimer>

#include "agentparsers.h"
#include "agentprotocol.h"
#include "appfolder.h"
#include "burnenginelogging.h"
#include "idevicemanager.h"
#include "ozdeviceparser.h"
#include "ozdevicemanager.h"
#include "utils.h"

namespace {

constexpr const char* kSource = "ozburncmdprocess";
// The agent and the recorder write Latin-1 lines; a zero byte ends one too.
constexpr LineCutter::Options kToolLines = LineCutter::ZeroEndsLine;

bool anyLineHolds(const QStringList& lines, const char* text)
{
    for (const QString& line : lines)
        if (line.contains(QLatin1String(text)))
            return true;
    return false;
}

bool anyLineIs(const QStringList& lines, const char* text)
{
    for (const QString& line : lines)
        if (line.trimmed() == QLatin1String(text))
            return true;
    return false;
}

// The handler keeps a reference to the list, so the list must outlive the runner. In runTool the
// lists are members and the runner is local.
ToolRunner::LineHandler appendTo(QStringList& lines)
{
    return [&lines](const QByteArray& line) { lines.append(QString::fromLatin1(line)); };
}

} // namespace

OzBurnCmdProcess::OzBurnCmdProcess(OzDeviceManager* manager)
    : pDeviceManager(manager)
{
}

OzBurnCmdProcess::~OzBurnCmdProcess()
{
    qCDebug(lcBurnEngine) << "~OzBurnCmdProcess()";
}

// Without a manager nothing can ask for a stop, so this is false.
bool OzBurnCmdProcess::stopped() const
{
    return pDeviceManager && pDeviceManager->IsEnd();
}

ToolResult OzBurnCmdProcess::runTool(const QString& program, const QStringList& arguments, Wait wait)
{
    // Both lists start empty, so the texts searched for afterwards can only come from this
    // command.
    m_lines.clear();
    m_errorLines.clear();
    ToolRunner runner;
    runner.setOutputHandler(appendTo(m_lines), kToolLines);
    runner.setErrorHandler(appendTo(m_errorLines), kToolLines);
    QElapsedTimer clock;
    clock.start();
    const ToolResult result = runner.run(AppFolder::filePath(program), arguments, [&](bool ended) {
        // An ended tool needs no kill, and Wait::ToTheEnd passes over both the time limit and a
        // stop: an erase is not broken off halfway.
        if (ended || wait != Wait::Bounded)
            return;
        const bool overTime = clock.elapsed() > m_queryLimitMs;
        if (!stopped() && !overTime)
            return;
        // A stop is asked for by the manager and is killed without a log line; only a tool over
        // its time is reported.
        if (!stopped()) {
            LogEngineFailure(kSource, __LINE__,
                             QStringLiteral("%1 over its time of %2 ms, killed").arg(program).arg(m_queryLimitMs));
            BurnCDRUtils::Log("%s", "tool query over its time, killed");
        }
        runner.stop();
    });
    // Kept beyond the call, so that the caller can tell a tool that never ran from one that found
    // nothing.
    m_toolFailedToStart = !result.started;
    if (m_toolFailedToStart) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("%1 did not start: %2").arg(program, runner.errorString()));
        BurnCDRUtils::Log("cannot start %s: %s", qPrintable(program), qPrintable(runner.errorString()));
    }
    return result;
}

ToolResult OzBurnCmdProcess::runAgent(const QStringList& arguments, Wait wait)
{
    return runTool(QStringLiteral("burnagent"), arguments, wait);
}

ToolResult OzBurnCmdProcess::runRecorder(const QStringList& arguments)
{
    return runTool(QStringLiteral("cdrecord"), arguments, Wait::Bounded);
}

bool OzBurnCmdProcess::StartScanMacCDRom()
{
    // A stopped manager lists no drives.
    if (stopped()) {
        // The pointer can be used without a test here, because stopped() is true only with a
        // manager.
        pDeviceManager->StoreScannedDrives({});
        return true;
    }
    // A scan cut short by a stop still reports the drives listed so far.
    if (!runAgent({QStringLiteral("-scanbus")}, Wait::Bounded).started)
        return false;
    if (pDeviceManager)
        pDeviceManager->StoreScannedDrives(AgentParsers::parseDriveList(m_lines));
    return true;
}

bool OzBurnCmdProcess::GetDisc(OzBurnerInfo* drive, OzDiscInfo*& disc)
{
    if (!drive)
        return false;
    // A record made here belongs to the caller even when the query fails below, since `disc` is a
    // reference to the caller's pointer.
    if (!disc) {
        disc = new OzDiscInfo;
        disc->strName = drive->strName;
    }
    // runTool clears the list too, but the returns below come before it; without this line
    // ResultLines would still show the previous command.
    m_lines.clear();
    if (!pDeviceManager) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("disc query without a device manager"));
        return false;
    }
    if (pDeviceManager->IsEnd())
        return false;
    // A killed query tells nothing sure of the disc.
    const ToolResult result = runAgent({QStringLiteral("-minfo"), drive->strName}, Wait::Bounded);
    if (!result.started || result.killed)
        return false;
    const AgentParsers::DiscReport report = AgentParsers::parseDisc(m_lines);
    // Done even when the report names no disc: a report without a speed line leaves the drive with
    // an empty list instead of the last disc's speeds.
    pDeviceManager->ReplaceSpeeds(drive, report.speeds);
    AgentParsers::applyDiscReport(report, *disc);
    return report.present();
}

// A good exit alone is not enough: the run also fails when the agent prints one of these texts,
// the first looked for in its standard output, the second in its error output. Callers add the
// checks that belong to their own command.
bool OzBurnCmdProcess::runDriveCommand(OzBurnerInfo* drive, const char* option)
{
    if (!drive)
        return false;
    return runAgent({QString::fromLatin1(option), drive->strName}, Wait::ToTheEnd).succeeded()
           && !anyLineHolds(m_lines, "error parameter")
           && !anyLineHolds(m_errorLines, "can't get device");
}

bool OzBurnCmdProcess::Erase(OzBurnerInfo* drive, int)
{
    // The agent erases quickly whatever mode is asked for.
    return runDriveCommand(drive, "-erase") && anyLineIs(m_lines, AgentProtocol::kSucceed)
           && !anyLineHolds(m_lines, AgentProtocol::kBurnFailed);
}

bool OzBurnCmdProcess::CloseDevice(OzBurnerInfo* drive)
{
    return runDriveCommand(drive, "-load")
           && !anyLineHolds(m_errorLines, "DRDeviceEjectMedia failed");
}

bool OzBurnCmdProcess::EjectDevice(OzBurnerInfo* drive)
{
    return runDriveCommand(drive, "-eject")
           && !anyLineHolds(m_errorLines, "DRDeviceEjectMedia failed");
}

int OzBurnCmdProcess::LockCDROM(OzBurnerInfo*, int)
{
    return 0;
}

QString OzBurnCmdProcess::GetMacDeviceByBurnerInfoName(const QString& name)
{
    m_lines.clear();
    if (!pDeviceManager) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("device query without a device manager"));
        return QString();
    }
    // Unlike the disc queries, a scan killed on the way is still searched, as the lines read until
    // then may already name the drive.
    if (pDeviceManager->IsEnd() || !runRecorder({QStringLiteral("-scanbus")}).started)
        return QString();
    return AgentParsers::findRecorderAddress(m_lines, name);
}

bool OzBurnCmdProcess::MacGetIsNewDiskStatus(const QString& address)
{
    m_lines.clear();
    if (!pDeviceManager) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("disc status query without a device manager"));
        return false;
    }
    // The address becomes part of an argument: only the recorder's own form is passed on.
    if (!AgentParsers::isRecorderAddress(address)) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("not a recorder address: ") + address);
        return false;
    }
    if (pDeviceManager->IsEnd())
        return false;
    // For the address "0,1,0" the second argument becomes "dev=0,1,0".
    const ToolResult result =
        runRecorder({QStringLiteral("-v"), QStringLiteral("dev=") + address, QStringLiteral("-minfo")});
    // A killed query may have left half its lines, so it counts as not empty whatever they say.
    return result.started && !result.killed && AgentParsers::recorderDiscIsEmpty(m_lines);
}

// The name is first mapped to a profile and then to its bit. The 0 for other kinds lets
// parseDriveList join the results with "or" without a test.
int OzBurnCmdProcess::GetWriteType(const QString& kind)
{
    const int profile = OzDeviceParser::GetDiskNameByType(kind);
    return OzDeviceParser::IsWritebleDisc(profile) ? OzDeviceParser::ConvertDiscType2WriteDiscType(profile) : 0;
}

#include "ozburncmdprocess.h"

#include <QDebug>
#include <QElapsedTimer>

#include "agentparsers.h"
#include "agentprotocol.h"
#include "appfolder.h"
#include "idevicemanager.h"
#include "ozdeviceparser.h"
#include "ozdevicemanager.h"
#include "utils.h"

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kQuerySliceMs = 100;
constexpr int kEraseSliceMs = 30000;
constexpr int kTraySliceMs = 1000;
constexpr const char* kSource = "ozburncmdprocess";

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

} // namespace

OzBurnCmdProcess::OzBurnCmdProcess(OzDeviceManager* manager)
    : pDeviceManager(manager)
{
}

OzBurnCmdProcess::~OzBurnCmdProcess()
{
    if (state() != QProcess::NotRunning) {
        kill();
        waitForFinished(kStartTimeoutMs);
    }
    qDebug() << "~OzBurnCmdProcess()";
}

bool OzBurnCmdProcess::stopped() const
{
    return pDeviceManager && pDeviceManager->IsEnd();
}

bool OzBurnCmdProcess::startTool(const QString& program, const QStringList& arguments, CmdType type)
{
    iCmdType = type;
    m_lines.clear();
    m_errorLines.clear();
    m_stdout.finish();
    m_stderr.finish();
    // Program and arguments apart: a drive name is one argument, whatever characters it holds.
    const QString folder = AppFolder::path();
    setWorkingDirectory(folder);
    start(folder + QLatin1Char('/') + program, arguments, QIODevice::ReadWrite);
    m_toolFailedToStart = !waitForStarted(kStartTimeoutMs);
    if (!m_toolFailedToStart)
        return true;
    LogEngineFailure(kSource, __LINE__);
    BurnCDRUtils::Log("cannot start %s: %s", qPrintable(program), qPrintable(errorString()));
    iCmdType = Idle;
    return false;
}

bool OzBurnCmdProcess::startAgent(const QStringList& arguments, CmdType type)
{
    return startTool(QStringLiteral("burnagent"), arguments, type);
}

bool OzBurnCmdProcess::startRecorder(const QStringList& arguments, CmdType type)
{
    return startTool(QStringLiteral("cdrecord"), arguments, type);
}

void OzBurnCmdProcess::on_tpStdoutReady()
{
    const QByteArray bytes = readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    switch (iCmdType) {
    case AgentScan:
    case AgentDisc:
    case AgentEject:
    case AgentLoad:
    case AgentErase:
    case RecorderScan:
    case RecorderDisc:
        m_lines += m_stdout.feed(bytes);
        break;
    default:
        LogEngineFailure(kSource, __LINE__);
        break;
    }
}

void OzBurnCmdProcess::on_tpStderrReady()
{
    const QByteArray bytes = readAllStandardError();
    if (!bytes.isEmpty())
        m_errorLines += m_stderr.feed(bytes);
}

void OzBurnCmdProcess::finishOutput()
{
    on_tpStdoutReady();
    on_tpStderrReady();
    m_lines += m_stdout.finish();
    m_errorLines += m_stderr.finish();
}

bool OzBurnCmdProcess::waitProcessCmd()
{
    closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const bool ended = waitForFinished(kQuerySliceMs) || state() == QProcess::NotRunning;
        if (!ended && (stopped() || clock.elapsed() > m_queryLimitMs)) {
            if (!stopped()) {
                LogEngineFailure(kSource, __LINE__);
                BurnCDRUtils::Log("%s", "tool query over its time, killed");
            }
            kill();
            waitForFinished(kStartTimeoutMs);
            finishOutput();
            return false;
        }
        on_tpStdoutReady();
        on_tpStderrReady();
        if (ended) {
            finishOutput();
            return true;
        }
    }
}

void OzBurnCmdProcess::waitToTheEnd(int sliceMs)
{
    closeWriteChannel();
    while (!waitForFinished(sliceMs) && state() != QProcess::NotRunning) {
        on_tpStdoutReady();
        on_tpStderrReady();
    }
    finishOutput();
}

bool OzBurnCmdProcess::endedCleanly() const
{
    return exitStatus() == QProcess::NormalExit && exitCode() == 0;
}

bool OzBurnCmdProcess::StartScanMacCDRom()
{
    // A stopped manager lists no drives.
    if (stopped()) {
        pDeviceManager->StoreScannedDrives({});
        return true;
    }
    if (!startAgent({QStringLiteral("-scanbus")}, AgentScan))
        return false;
    // A scan cut short by a stop still reports the drives listed so far.
    waitProcessCmd();
    if (pDeviceManager)
        pDeviceManager->StoreScannedDrives(AgentParsers::parseDriveList(m_lines));
    iCmdType = Idle;
    return true;
}

bool OzBurnCmdProcess::GetDisc(OzBurnerInfo* drive, OzDiscInfo*& disc)
{
    if (!drive)
        return false;
    if (!disc) {
        disc = new OzDiscInfo;
        disc->strName = drive->strName;
    }
    m_lines.clear();
    if (!pDeviceManager) {
        LogEngineFailure(kSource, __LINE__);
        return false;
    }
    if (pDeviceManager->IsEnd())
        return false;
    if (!startAgent({QStringLiteral("-minfo"), drive->strName}, AgentDisc))
        return false;
    // A killed query tells nothing sure of the disc.
    const bool complete = waitProcessCmd();
    iCmdType = Idle;
    if (!complete)
        return false;
    const AgentParsers::DiscReport report = AgentParsers::parseDisc(m_lines);
    pDeviceManager->ReplaceSpeeds(drive, report.speeds);
    AgentParsers::applyDiscReport(report, *disc);
    return report.present();
}

bool OzBurnCmdProcess::runDriveCommand(OzBurnerInfo* drive, const char* option, CmdType type, int sliceMs)
{
    if (!drive || !startAgent({QString::fromLatin1(option), drive->strName}, type))
        return false;
    waitToTheEnd(sliceMs);
    iCmdType = Idle;
    return endedCleanly() && !anyLineHolds(m_lines, "error parameter")
           && !anyLineHolds(m_errorLines, "can't get device");
}

bool OzBurnCmdProcess::Erase(OzBurnerInfo* drive, int)
{
    // The agent erases quickly whatever mode is asked for.
    return runDriveCommand(drive, "-erase", AgentErase, kEraseSliceMs) && anyLineIs(m_lines, AgentProtocol::kSucceed)
           && !anyLineHolds(m_lines, AgentProtocol::kBurnFailed);
}

bool OzBurnCmdProcess::CloseDevice(OzBurnerInfo* drive)
{
    return runDriveCommand(drive, "-load", AgentLoad, kTraySliceMs)
           && !anyLineHolds(m_errorLines, "DRDeviceEjectMedia failed");
}

bool OzBurnCmdProcess::EjectDevice(OzBurnerInfo* drive)
{
    return runDriveCommand(drive, "-eject", AgentEject, kTraySliceMs)
           && !anyLineHolds(m_errorLines, "DRDeviceEjectMedia failed");
}

int OzBurnCmdProcess::LockCDROM(OzBurnerInfo*, int)
{
    iCmdType = Idle;
    return 0;
}

QString OzBurnCmdProcess::GetMacDeviceByBurnerInfoName(const QString& name)
{
    m_lines.clear();
    if (!pDeviceManager) {
        LogEngineFailure(kSource, __LINE__);
        return QString();
    }
    if (pDeviceManager->IsEnd() || !startRecorder({QStringLiteral("-scanbus")}, RecorderScan))
        return QString();
    waitProcessCmd();
    iCmdType = Idle;
    return AgentParsers::findRecorderAddress(m_lines, name);
}

bool OzBurnCmdProcess::MacGetIsNewDiskStatus(const QString& address)
{
    m_lines.clear();
    if (!pDeviceManager) {
        LogEngineFailure(kSource, __LINE__);
        return false;
    }
    // The address becomes part of an argument: only the recorder's own form is passed on.
    if (!AgentParsers::isRecorderAddress(address)) {
        LogEngineFailure(kSource, __LINE__);
        return false;
    }
    if (pDeviceManager->IsEnd()
        || !startRecorder({QStringLiteral("-v"), QStringLiteral("dev=") + address, QStringLiteral("-minfo")},
                          RecorderDisc))
        return false;
    const bool complete = waitProcessCmd();
    iCmdType = Idle;
    return complete && AgentParsers::recorderDiscIsEmpty(m_lines);
}

int OzBurnCmdProcess::GetWriteType(const QString& kind)
{
    const int profile = OzDeviceParser::GetDiskNameByType(kind);
    return OzDeviceParser::IsWritebleDisc(profile) ? OzDeviceParser::ConvertDiscType2WriteDiscType(profile) : 0;
}

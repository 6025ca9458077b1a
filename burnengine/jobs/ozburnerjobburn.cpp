// Burns: the disc check, then the burn agent reading an ISO file or the job's shared ISO stream,
// its output turned into progress, sealing, erase and failure messages.
#include "ozburnerjob.h"

#include <QDir>
#include <QFileInfo>

#include "appfolder.h"
#include "idevicemanager.h"
#include "ozdeviceparser.h"
#include "utils.h"
#include "ozburnercheck.h"
#include "ozburnerjobcmd.h"
#include "idatasource.h"
#include "ozdatasoucefactory.h"
#include "toolrunner.h"

namespace {

const char* const kSource = "ozburnerjobburn";

// How long a tool that reported a failure may take to end by itself.
constexpr int kToolEndMs = 10000;
// A copy reports every block: between two changes of the percent, the count of bytes written
// goes to the caller at most this often.
constexpr qint64 kBytesPostMs = 100;

// Why an ISO file that the data source refused cannot be burned.
QString unusableIsoFile(const QString& iso)
{
    const QFileInfo file(iso);
    if (!file.isFile() || !file.isReadable())
        return QStringLiteral("the ISO file cannot be read");
    if (file.size() == 0)
        return QStringLiteral("the ISO file is empty");
    if (file.size() % DataSourceVolume::kSectorBytes != 0)
        return QStringLiteral("the ISO file's size is not a whole number of 2048-byte sectors");
    return QStringLiteral("the ISO file cannot be opened");
}

// How long a burn tool that reported a failure, or whose job was stopped, may take to end by
// itself: after a failure line for a while (unless the job is stopped too); after a stop only
// when its stream tells it (the agent reading an ISO file is ended at once).
int endingGraceMs(bool failed, bool running, bool killOnStop)
{
    if (failed)
        return running ? kToolEndMs : 0;
    return killOnStop ? 0 : OzBurnerJob::kStopGraceMs;
}

} // namespace

// --- Starts -------------------------------------------------------------------------------------

int OzBurnerJob::StartBurner(const QString& drive, const QString& isoFile, int msgId, int eraseMode)
{
    if (!prepareStart(msgId))
        return 0;
    if (!knownDiscClass() || !CreateDstBurner(drive))
        return refuseStart(kSource, __LINE__, BurnFail_Drive, QString(),
                           QStringLiteral("the drive cannot be used: ") + drive);
    // The agent burns the file's bytes as they are: a disc image of another format goes through
    // the stream instead.
    const QString iso = callerPath(isoFile);
    if (!OzDataSouceFactory::IsPlainIso(iso))
        return refuseStart(kSource, __LINE__, BurnFail_ImageOpen, iso, QStringLiteral("not an ISO file"));
    if (!CheckISOImageFile(iso) || m_imageSize <= 0)
        return refuseStart(kSource, __LINE__, BurnFail_ImageOpen, iso, unusableIsoFile(iso));
    m_eraseMode = eraseMode;
    m_sourcePath = iso;
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("OzBurnerJob::StartBurner before StartBurnThreadFile")));
    return startOneWorker(BurnFile);
}

int OzBurnerJob::StartBurnerFolder(const QString& drive, const QString& folder, const QString& volume, int msgId,
                                   int eraseMode)
{
    return startFolderBurn(drive, callerPath(folder), volume, msgId, eraseMode, FolderImage);
}

int OzBurnerJob::startFolderBurn(const QString& drive, const QString& folder, const QString& volume, int msgId,
                                 int eraseMode, int producer)
{
    // Refused before any tool runs, the drive's query included.
    if (!prepareStart(msgId) || !listablePath(folder) || !knownDiscClass() || !CreateDstBurner(drive))
        return 0;
    m_volumeLabel = volume;
    if (!QDir(folder).exists()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the folder to burn is missing: ") + folder);
        return 0;
    }
    m_eraseMode = eraseMode;
    m_sourcePath = folder;
    m_imageSize = 0;
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("OzBurnerJob::StartBurnerFolder before StartBurnThreadFolder")));
    return startTwoWorkers(producer, BurnFromStream);
}

int OzBurnerJob::StartBurnerProject(const QString& drive, const QString& projectFile, const QString& volume,
                                    int msgId, int eraseMode)
{
    if (!prepareStart(msgId) || !knownDiscClass() || !CreateDstBurner(drive))
        return 0;
    m_volumeLabel = volume;
    m_eraseMode = eraseMode;
    const QFileInfo project(callerPath(projectFile));
    if (!project.exists() || !project.isFile()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the project file is missing: ") + project.filePath());
        return 0;
    }
    m_projectPath = project.filePath();
    m_imageSize = 0;
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("OzBurnerJob::StartBurnerProject before StartBurnThreadProject")));
    return startTwoWorkers(ProjectImage, BurnFromStream);
}

// --- Job functions ------------------------------------------------------------------------------

void OzBurnerJob::BurnFileFunc()
{
    bool gaveUp = false;
    int result = 0;
    if (checkBeforeBurn(gaveUp)) {
        SetSpeedParameter();
        InitPos();
        result = runBurnTool(burnAgentArguments(QStringLiteral("-burniso"), m_sourcePath), true);
    }
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("burned finished***")));
    finishJob(result != 0);
}

void OzBurnerJob::BurnFromShareMemFunc()
{
    QElapsedTimer clock;
    clock.start();
    WaitForProducer();
    int result = 0;
    if (m_sizeKnown) {
        bool gaveUp = false;
        if (checkBeforeBurn(gaveUp)) {
            SetSpeedParameter();
            InitPos();
            const QStringList arguments = burnsWithRecorder()
                ? recorderArguments()
                : burnAgentArguments(QStringLiteral("-burnermem"), streamName());
            if (arguments.isEmpty())
                m_failureCode = BurnFail_ToolStart;
            else
                result = runBurnTool(arguments, false);
            StopConduit();
            setReaderOpened();
            // The image tool's end counts as well: a source that failed it fails the burn, and is
            // the cause of a burn it cut short.
            waitForImageTool();
            if (m_sourceFailure > 0)
                m_failureCode = m_sourceFailure.load();
        }
        if (gaveUp)
            StopConduit();
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("burned finished***")));
        PostOrSendMessage(BurnMsg_WorkTime, int(clock.elapsed()), false);
    }
    setReaderOpened();
    finishJob(result != 0 && m_failureCode == BurnFail_GaveUp);
}

// --- The burn tool ------------------------------------------------------------------------------

QStringList OzBurnerJob::burnAgentArguments(const QString& mode, const QString& source) const
{
    QStringList arguments{mode, m_drive ? m_drive->name() : QString(), source};
    if (!m_speedOption.isEmpty())
        arguments << m_speedOption;
    return arguments;
}

QStringList OzBurnerJob::recorderDriveArguments()
{
    const QString address = m_drive ? m_drive->recorderAddress() : QString();
    if (address.isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no recorder address for the drive"));
        return {};
    }
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("dev=") + address};
    if (!m_speedText.isEmpty() && !m_speedOption.isEmpty())
        arguments << m_speedOption;
    if (OzBurnerJobCmd::NeedCheckNewDisc(this, address) && OzBurnerJobCmd::IsNewDVDPlusRW(this)) {
        BurnCDRUtils::Log("%s", "dvd+rw need format");
        arguments << QStringLiteral("-format") << QStringLiteral("-force");
    }
    return arguments;
}

QStringList OzBurnerJob::recorderArguments()
{
    QStringList arguments = recorderDriveArguments();
    if (arguments.isEmpty())
        return {};
    if (m_dvdVideo)
        arguments << QStringLiteral("-dao");
    arguments << QStringLiteral("driveropts=burnfree") << QStringLiteral("autoreload=0") << streamName();
    return arguments;
}

void OzBurnerJob::SetSpeedParameter()
{
    if (m_speedText.isEmpty())
        return;
    if (!m_drive || m_drive->name().isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("a speed without a drive"));
        return;
    }
    // The option is only given while the disc's speed list is the one the speed was chosen from.
    const QList<int> fresh = m_drive->freshSpeeds();
    bool ok = false;
    const int speed = m_speedText.toInt(&ok);
    if (!fresh.isEmpty() && fresh == m_drive->storedSpeeds() && ok && speed >= 1)
        m_speedOption = QStringLiteral("-speed=") + m_speedText;
}

int OzBurnerJob::runBurnTool(const QStringList& arguments, bool killOnStop)
{
    const int result = driveBurnTool(arguments, killOnStop);
    // However the burn ended, its erase estimate ends before the end message; none follows it.
    m_agentErasePending = 0;
    setEraseTimerRunning(false);
    return result;
}

int OzBurnerJob::driveBurnTool(const QStringList& arguments, bool killOnStop)
{
    if (!m_drive || m_drive->name().isEmpty()) {
        m_failureCode = BurnFail_Drive;
        LogEngineFailure(kSource, __LINE__, QStringLiteral("burn without a drive"));
        return 0;
    }
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("SpeedParameter=") + m_speedOption));
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("start burn *** ") + arguments.join(QLatin1Char(' '))));
    const QString program = burnsWithRecorder() ? QStringLiteral("cdrecord") : QStringLiteral("burnagent");
    ToolRunner tool;
    bool succeeded = false;
    bool failed = false;
    tool.setOutputHandler(
        [&](const QByteArray& line) {
            if (!failed && m_running && handleBurnToolLine(QString::fromLatin1(line), succeeded) == 0)
                failed = true;
        },
        LineCutter::ZeroEndsLine);
    bool streamStopped = false;
    const ToolResult result = tool.run(AppFolder::filePath(program), arguments, [&](bool ended) {
        if (ended || (!failed && m_running))
            return;
        // Whatever happens next on the drive must not meet this tool still running. The agent's
        // reads fail on the stopped stream and it ends by itself.
        if (!killOnStop && !streamStopped) {
            StopConduit();
            streamStopped = true;
        }
        tool.stop(endingGraceMs(failed, m_running, killOnStop));
    });
    if (!result.started) {
        LogEngineFailure(kSource, __LINE__, program + QStringLiteral(" did not start: ") + tool.errorString());
        m_failureCode = BurnFail_ToolStart;
        return 0;
    }
    if (failed || !m_running)
        return 0;
    if (result.crashed || result.exitCode != 0) {
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("cdrecord exit with %1").arg(result.exitCode)));
        m_failureCode = BurnFail_ToolExit;
        return 0;
    }
    // The agent always prints its success line; the outside recorder prints none.
    if (!succeeded && !burnsWithRecorder()) {
        m_failureCode = BurnFail_Write;
        return 0;
    }
    return 1;
}

int OzBurnerJob::handleBurnToolLine(const QString& line, bool& succeeded)
{
    long long value = 0;
    QString text;
    if (OzBurnerJobCmd::IsWriteSize(line, value)) {
        setReaderOpened();
        UpdatePos(value);
    } else if (OzBurnerJobCmd::IsWriteSpeed(line, text)) {
    } else if (OzBurnerJobCmd::IsStartFixating(line)) {
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("start sealed ***")));
        PostOrSendMessage(BurnMsg_Sealing, 0, false);
    } else if (OzBurnerJobCmd::IsEndFixating(line)) {
        PostOrSendMessage(BurnMsg_Sealing, 1, false);
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("sealed end: isosize: %1").arg(m_imageSize.load())));
    } else if (OzBurnerJobCmd::IsOpenDiscError(line) || OzBurnerJobCmd::IsOpenDiscError2(line)) {
        m_failureCode = BurnFail_Session;
        return 0;
    } else if (OzBurnerJobCmd::IsWriteDiscError(line)) {
        m_failureCode = BurnFail_Write;
        return 0;
    } else if (OzBurnerJobCmd::IsGetOpenTrack(line, value)) {
        BurnCDRUtils::Log("%s", qUtf8Printable(line));
        if (m_audioJob)
            PostOrSendMessage(BurnMsg_Track, int(value), true);
    } else if (OzBurnerJobCmd::IsMacWriteDiscError(line)) {
        setEraseTimerRunning(false);
        m_agentErasePending = 0;
        m_failureCode = BurnFail_Write;
        return 0;
    } else if (OzBurnerJobCmd::IsMacCantOpenDevice(line)) {
        m_failureCode = BurnFail_Drive;
        return 0;
    } else if (OzBurnerJobCmd::IsMacEraseStart(line)) {
        PostOrSendMessage(BurnMsg_EraseState, 0, true);
        setEraseTimerRunning(true, m_drive && m_drive->disc() ? m_drive->disc()->iDiscType : Profile_NoDisc);
    } else if (OzBurnerJobCmd::IsMacEraseEnd(line)) {
        m_agentErasePending = 0;
        finishEraseEstimate();
        setEraseTimerRunning(false);
        PostOrSendMessage(BurnMsg_EraseState, 1, true);
        PostOrSendMessage(BurnMsg_Erased, 1, false);
    } else if (OzBurnerJobCmd::IsBurnSucceeded(line)) {
        succeeded = true;
    } else {
        BurnCDRUtils::Log("%s", qUtf8Printable(line));
    }
    return 1;
}

// --- Progress -----------------------------------------------------------------------------------

void OzBurnerJob::InitPos()
{
    m_lastPercent = 0;
    m_lastBytes = 0;
    m_bytesPostClock.invalidate();
    const qint64 size = m_imageSize;
    qint64 total = 0;
    if (!m_drive) {
        total = size / 10485760 + 5000;
    } else if (const OzDiscInfo* disc = m_drive->disc()) {
        double x = 2.0;
        if (m_speed >= 1)
            x = OzDeviceParser::IsDVDType(disc->iDiscType) && m_speed >= 5 ? 4.0 : double(m_speed);
        const qint64 rate = OzDeviceParser::GetSpeedWithX(disc->iDiscType, x);
        total = (rate > 0 ? size / rate : 0) + 60000;
    } else {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("progress without a disc record"));
    }
    m_totalMs = total;
    m_remainingMs = total;
    m_progressClock.start();
    if (!m_agentErasePending) {
        PostOrSendMessage(BurnMsg_Percent, 0, true);
        PostOrSendMessage(BurnMsg_SecondsLeft, int(total / 1000), true);
    }
}

void OzBurnerJob::UpdatePos(qint64 bytes)
{
    const bool quiet = m_agentErasePending != 0;
    const qint64 size = m_imageSize;
    const int percent = size > 0 ? int(bytes * 100 / size) : m_lastPercent.load();
    if (bytes > m_lastBytes) {
        // The last block moves the percent to 100: the whole count is always posted.
        const bool due = percent != m_lastPercent || !m_bytesPostClock.isValid()
                         || m_bytesPostClock.hasExpired(kBytesPostMs);
        if (due && !quiet) {
            PostOrSendMessage(BurnMsg_KiBWritten, int(bytes / 1024), true);
            // From after the post, so that two posts are never closer than the interval.
            m_bytesPostClock.start();
        }
        m_lastBytes = bytes;
    }
    if (size <= 0 || percent == m_lastPercent)
        return;
    if (!quiet)
        PostOrSendMessage(BurnMsg_Percent, percent, true);
    m_lastPercent = percent;
    const qint64 elapsed = m_progressClock.elapsed();
    if (percent == 0) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("a percent change to 0 after %1 bytes").arg(bytes));
        return;
    }
    m_totalMs = elapsed * 100 / percent + 60000;
    m_remainingMs = m_totalMs - elapsed;
    if (!quiet)
        PostOrSendMessage(BurnMsg_SecondsLeft, int(m_remainingMs / 1000), true);
}

// Image making: the image tool writes a folder's or a project's image into the job's shared ISO
// stream (worker B); the burn agent burns it, or worker A copies it into an ".iso" file.
#include "ozburnerjob.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "agentprotocol.h"
#include "appfolder.h"
#include "descriptor.h"
#include "iconduitfile.h"
#include "isotarget.h"
#include "idevicemanager.h"
#include "ozdeviceparser.h"
#include "utils.h"
#include "workfolder.h"
#include "ozburnerjobcmd.h"
#include "toolrunner.h"

namespace {

const char* const kSource = "ozburnerjobimage";

constexpr int kErrorTextChars = 2048;

// Whether the target, as the ISO target would follow its links, is the source or lies in it.
// Nothing is made: a missing folder on the way counts as the plain folder it would be.
bool targetWithinSource(const QByteArray& target, const struct stat& source)
{
    return Descriptors::followLinks(target, Descriptors::MissingFolder::Stops, &source).stop
        == Descriptors::LinkEnd::InFence;
}

// The number after "isosize=", blanks around it allowed; 0 when there is none.
qint64 sizeAfterMarker(const QString& line)
{
    const QLatin1String marker(AgentProtocol::kImageSize);
    bool ok = false;
    const qint64 size = line.mid(line.indexOf(marker) + marker.size()).trimmed().toLongLong(&ok);
    return ok ? size : 0;
}

} // namespace

// --- Starts -------------------------------------------------------------------------------------

int OzBurnerJob::StartMakeISOFromFolder(const QString& isoFile, const QString& folder, const QString& volume,
                                        int msgId)
{
    return startImageJob(isoFile, callerPath(folder), volume, msgId, FolderImage);
}

int OzBurnerJob::StartMakeISOFromProject(const QString& isoFile, const QString& projectFile, const QString& volume,
                                         int msgId)
{
    return startImageJob(isoFile, callerPath(projectFile), volume, msgId, ProjectImage);
}

// The target is taken as given: the walk reads the current folder as the file system names it.
int OzBurnerJob::startImageJob(const QString& isoFile, const QString& source, const QString& volume, int msgId,
                               int producer)
{
    const bool folder = producer != ProjectImage;
    if (!StoptThreadWorking(5000)) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the running job did not stop for an image start"));
        return 0;
    }
    if (folder && !listablePath(source))
        return 0;
    auto refuse = [&](int code) {
        if (code > 0)
            m_failureCode = code;
        LogEngineFailure(kSource, __LINE__, QStringLiteral("image job refused: %1 to ").arg(source) + isoFile);
        return 0;
    };
    if (QFileInfo(isoFile).fileName().isEmpty())
        return refuse(folder ? BurnFail_Target : 0);
    SetMessageID(msgId);
    m_volumeLabel = volume;
    // One look at the source: what is checked is what the image is later kept out of.
    struct stat sourceInfo {};
    if (::stat(QFile::encodeName(source).constData(), &sourceInfo) != 0
        || (folder ? !S_ISDIR(sourceInfo.st_mode) : !S_ISREG(sourceInfo.st_mode)))
        return refuse(folder ? BurnFail_Target : 0);
    // Imaging a folder into a file inside it would read the image back into itself. Looked at
    // before the claim, so that a refused start makes nothing; the claim looks again at the
    // folder it takes, before it makes, locks or removes anything.
    const QByteArray target = QFile::encodeName(isoFile);
    if (targetWithinSource(target, sourceInfo)) {
        setProblem(kSource, __LINE__, QStringLiteral("'%1' lies inside the source being imaged").arg(isoFile));
        return refuse(folder ? BurnFail_Target : 0);
    }
    if (!claimIsoTarget(target, &sourceInfo))
        return refuse(folder ? BurnFail_Target : 0);
    m_drive.reset();
    m_currentDisc = nullptr;
    m_imageSize = 0;
    if (folder) {
        m_sourcePath = source;
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("OzBurnerJob::StartMakeISOFromFolder before StartMakeISOFolder")));
        return startTwoWorkers(producer, IsoFileFromStream);
    }
    m_projectPath = source;
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("OzBurnerJob::StartMakeISOFromProject before StartMakeISOProject")));
    return startTwoWorkers(ProjectImage, IsoFileFromStream);
}

// --- Producers (worker B) -----------------------------------------------------------------------

QStringList OzBurnerJob::PrepareISOCmdParameter() const
{
    QStringList arguments;
    if (m_udf)
        arguments << QStringLiteral("-UDF");
    if (m_isoLevel)
        arguments << QStringLiteral("-iso-level") << QString::number(m_isoLevel);
    if (!m_volumeLabel.isEmpty())
        arguments << QStringLiteral("-volid") << m_volumeLabel;
    return arguments;
}

std::unique_ptr<WorkFolder> OzBurnerJob::makeWorkFolder()
{
    QString problem;
    std::unique_ptr<WorkFolder> work = OzBurnerJobCmd::MakeWorkFolder(problem);
    if (work)
        return work;
    m_failureCode = BurnFail_ImageBegin;
    setProblem(kSource, __LINE__, problem);
    WakeAnotherProcess();
    return nullptr;
}

void OzBurnerJob::MakeConduitFromFolderFunc()
{
    // The path list lives in a folder of this job's own, made and (unless the settings keep it)
    // removed here.
    const std::unique_ptr<WorkFolder> work = makeWorkFolder();
    if (!work)
        return;
    work->setAutoRemove(BurnCDRUtils::GetInitValue(QStringLiteral("global"), QStringLiteral("mkisodirfile"), 1).toInt() != 0);
    const QString listFile = OzBurnerJobCmd::AppendFolderByTempFile(work->path(), m_sourcePath);
    if (listFile.isEmpty()) {
        m_failureCode = BurnFail_ImageBegin;
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no path list for the image tool in ") + work->path());
        WakeAnotherProcess();
        return;
    }
    QStringList arguments = PrepareISOCmdParameter();
    arguments << QStringLiteral("--path-list") << listFile;
    produceImage(arguments);
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("makeiso remote %1").arg(streamName())));
}

void OzBurnerJob::MakeConduitFromProjectFileFunc()
{
    QStringList arguments = PrepareISOCmdParameter();
    arguments << QStringLiteral("-project") << m_projectPath;
    produceImage(arguments);
}

void OzBurnerJob::produceImage(QStringList arguments)
{
    produceImage(QStringLiteral("mkisofs"), [&arguments](OzBurnerJobCmd&, const QString& name) {
        return arguments << QStringLiteral("-conduitfile") << name;
    });
}

void OzBurnerJob::produceImage(const QString& program, const StreamArguments& argumentsFor,
                               const std::function<void(OzBurnerJobCmd& stream, bool ended)>& eachPass)
{
    {
        OzBurnerJobCmd cmd;
        QString name;
        if (!claimStream(cmd, name))
            return;
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("mem name=%1").arg(name)));
        const QStringList arguments = argumentsFor(cmd, name);
        if (arguments.isEmpty()) {
            m_failureCode = BurnFail_ImageBegin;
            LogEngineFailure(kSource, __LINE__, QStringLiteral("no arguments for the image tool ") + program);
            WakeAnotherProcess();
        } else {
            runImageTool(program, arguments, [&](bool ended) {
                if (eachPass)
                    eachPass(cmd, ended);
            });
        }
        WaitAnotherHasOpenMemory();
    }
    // The creator's hold is gone; a reader still waiting on an empty ring gives up.
    StopConduit();
}

void OzBurnerJob::runImageTool(const QString& program, const QStringList& arguments,
                               const std::function<void(bool ended)>& eachPass)
{
    BurnCDRUtils::Log("%s", qUtf8Printable(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))));
    ToolRunner tool;
    // The tool prints file names in UTF-8.
    tool.setOutputHandler([this](const QByteArray& line) { handleImageToolOutput(QString::fromUtf8(line)); },
                          LineCutter::ZeroEndsLine);
    tool.setErrorHandler([this](const QByteArray& line) { handleImageToolError(QString::fromUtf8(line)); },
                         LineCutter::ZeroEndsLine);
    m_imageToolEnded = 0;
    bool stopSeen = false;
    const ToolResult result = tool.run(AppFolder::filePath(program), arguments, [&](bool ended) {
        if (eachPass)
            eachPass(ended);
        if (m_sizeKnown)
            WakeAnotherProcess();
        // The tool ends once it finds its stream stopped (by a stop, or by a reader that gave
        // up); one that does not is ended.
        if (!ended && !stopSeen && (!m_running || m_streamStopped)) {
            StopConduit();
            stopSeen = true;
            tool.stop(kStopGraceMs);
        }
    });
    if (!result.started) {
        m_failureCode = BurnFail_ImageBegin;
        setProblem(kSource, __LINE__, program + QStringLiteral(" did not start: ") + tool.errorString());
        setImageToolEnded();
        WakeAnotherProcess();
        return;
    }
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("makeiso process end %1").arg(result.crashed ? 1 : 0)));
    // A tool that died failed, whatever became of its stream (a burn it cut short stops the stream
    // too); one whose stream the job stopped ends with a failure of its own making; one that ended
    // without telling the size gave no image.
    const bool died = result.crashed && !result.killed;
    if (m_running && (died || (!m_streamStopped && (result.exitCode != 0 || !m_sizeKnown)))) {
        int expected = BurnFail_GaveUp;
        m_failureCode.compare_exchange_strong(expected, BurnFail_ImageTool);
        if (result.crashed)
            sourceFailed(BurnFail_ImageTool);
        imageToolFailed(program, result);
    }
    setImageToolEnded();
    if (!m_sizeKnown)
        WakeAnotherProcess();
}

void OzBurnerJob::imageToolFailed(const QString& program, const ToolResult& result)
{
    QString lastLine;
    {
        QMutexLocker lock(&m_textMutex);
        // A file the tool could not take is the reason already. Otherwise what the tool said is
        // the cause of what its reader saw (a stream that ended short), and goes first.
        lastLine = m_imageToolLastError;
        if (!m_failingFile.isEmpty() || (lastLine.isEmpty() && !m_problem.isEmpty()))
            return;
    }
    QString how = result.crashed ? QStringLiteral("ended abnormally")
                                 : QStringLiteral("ended with exit code %1").arg(result.exitCode);
    if (!m_sizeKnown && !result.crashed && result.exitCode == 0)
        how = QStringLiteral("ended without an image size");
    setProblem(kSource, __LINE__,
               QStringLiteral("the image tool %1 %2").arg(program, how)
                   + (lastLine.isEmpty() ? QString() : QStringLiteral(": ") + lastLine));
}

void OzBurnerJob::handleImageToolOutput(const QString& line)
{
    if (line.contains(QLatin1String(AgentProtocol::kImageSize))) {
        const qint64 size = sizeAfterMarker(line);
        if (size > 0) {
            m_imageSize = size;
            m_sizeKnown = 1;
        } else {
            LogEngineFailure(kSource, __LINE__, QStringLiteral("no image size in the tool's line: ") + line);
        }
    }
    QMutexLocker lock(&m_textMutex);
    m_imageStdout += line + QStringLiteral("\r\n");
}

void OzBurnerJob::handleImageToolError(const QString& line)
{
    if (line.contains(QLatin1String(AgentProtocol::kProgressEstimate))
        || line.contains(QLatin1String(AgentProtocol::kBlockSizeNoise))
        || line.contains(QLatin1String(AgentProtocol::kAlreadyLocked)))
        return;
    ProcessCannotOpenOrRead(line);
    QMutexLocker lock(&m_textMutex);
    if (!line.trimmed().isEmpty())
        m_imageToolLastError = line.trimmed();
    if (m_imageStderr.size() > kErrorTextChars) {
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("mkiso log:") + m_imageStderr));
        m_imageStderr.clear();
    }
    m_imageStderr += line + QStringLiteral("\r\n");
    if (!m_failingFile.isEmpty())
        m_imageStderr.clear();
}

void OzBurnerJob::ProcessCannotOpenOrRead(const QString& line)
{
    int code = 0;
    if (line.contains(QLatin1String(AgentProtocol::kCannotRead)))
        code = BurnFail_SourceRead;
    else if (line.contains(QLatin1String(AgentProtocol::kCannotOpen))
             || line.contains(QLatin1String(AgentProtocol::kInaccessible)))
        code = BurnFail_SourceOpen;
    if (!code)
        return;
    {
        QMutexLocker lock(&m_textMutex);
        m_failingFile = BurnCDRUtils::GetStringBetween(line, QStringLiteral("'"), QStringLiteral("'"));
        m_failureCode = code;
    }
    // The tool's line says why it could not take the file; the file's name alone does not.
    setProblem(kSource, __LINE__, line.trimmed());
}

// --- The ISO-file consumer (worker A) -----------------------------------------------------------

void OzBurnerJob::MakeISOFileFromFolderFunc()
{
    WaitForProducer();
    int result = 0;
    if (m_sizeKnown) {
        if (m_running) {
            result = MakeISOFileFromFolderImp();
            setReaderOpened();
            // A copy that ended early leaves the tool blocked on a full ring.
            if (!result)
                StopConduit();
        }
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("writed finished***%1 %2").arg(result).arg(m_running.load())));
        waitForImageTool();
    }
    setReaderOpened();
    // What the tool reported counts: a file it could not take leaves the image incomplete.
    const bool succeeded = result != 0 && m_running && m_failureCode == BurnFail_GaveUp;
    finishJob(settleIsoTarget(succeeded));
}

int OzBurnerJob::MakeISOFileFromFolderImp()
{
    std::unique_ptr<IConduitFile, void (*)(IConduitFile*)> stream(IConduitFile::CreateInstance(),
                                                                  [](IConduitFile* s) { s->Release(); });
    if (!stream) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no shared ISO stream object"));
        return 0;
    }
    QByteArray key = streamName().toLatin1();
    if (!stream->Open(key.data())) {
        streamNotJoined(kSource, __LINE__, *stream, streamName());
        return 0;
    }
    setReaderOpened();
    const qint64 size = stream->GetISOSize();
    if (size <= 0) {
        m_failureCode = BurnFail_ImageBegin;
        const QString why = QString::fromLocal8Bit(stream->LastProblem());
        setProblem(kSource, __LINE__,
                   QStringLiteral("the shared ISO stream %1 holds no image size").arg(streamName())
                       + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        return 0;
    }
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("start write iso file")));
    const auto readStream = [&stream](char* buffer, int length) {
        const int n = stream->ReadBuf(reinterpret_cast<unsigned char*>(buffer), length, 1);
        if (n < 0) {
            LogEngineFailure(kSource, __LINE__,
                             QStringLiteral("the shared ISO stream's read failed with %1: %2")
                                 .arg(n)
                                 .arg(QString::fromLocal8Bit(*stream->LastProblem() ? stream->LastProblem() : "stopped")));
            BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("readbuf error=%1").arg(n)));
        }
        return n;
    };
    const CopyEnd end = copyIntoTarget(QStringLiteral("The image tool's image"), readStream, size);
    if (end == CopyEnd::ReadFailed) {
        // The stream ended short of its size: the tool gave up, for a reason it may report.
        int unknown = BurnFail_GaveUp;
        m_failureCode.compare_exchange_strong(unknown, BurnFail_ImageTool);
    }
    const int result = end == CopyEnd::Whole ? 1 : 0;
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("end write iso file")));
    return result;
}

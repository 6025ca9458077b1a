#include "ozburnerjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <algorithm>

#include "iconduitfile.h"
#include "isotarget.h"
#include "utils.h"
#include "ozburnercheck.h"
#include "ozburnerjobcmd.h"
#include "ozmacsetting.h"

namespace {

const char* const kSource = "ozburnerjob";

constexpr int kStartWaitMs = 5000;
constexpr int kReleaseWaitMs = 3000;

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// A sent message waits here for its answer on the owner's thread.
struct SentReply {
    bool done = false;
    bool abandoned = false;
    int answer = 0;
};

} // namespace

IBurnerJob* IBurnerJob::Create(IDeviceManager* manager)
{
    return new OzBurnerJob(makeJobDevices(manager));
}

void IBurnerJob::Release()
{
    delete this;
}

OzBurnerJob::OzBurnerJob(std::unique_ptr<JobDevices> devices)
    : m_devices(std::move(devices)), m_checker(std::make_unique<OzBurnerCheck>(this)),
      m_eraseTimer(this)
{
    connect(&m_eraseTimer, &QTimer::timeout, this, &OzBurnerJob::updateEraseTimer);
    connect(&m_workerA, &QThread::finished, this, [this] { onWorkerFinished(true); });
    connect(&m_workerB, &QThread::finished, this, [this] { onWorkerFinished(false); });
}

OzBurnerJob::~OzBurnerJob()
{
    // Nothing more reaches the caller; the workers are stopped and waited for, never terminated:
    // every wait of theirs is bounded or woken by the stop. Events keep flowing meanwhile.
    m_releasing = true;
    Stop();
    QElapsedTimer waited;
    waited.start();
    for (BurnerThread* worker : {&m_workerA, &m_workerB}) {
        while (!worker->waitMessage(kReleaseWaitMs)) {
            if (waited.hasExpired(kReleaseWaitMs))
                LogEngineFailure(kSource, __LINE__,
                                 QStringLiteral("a worker runs %1 ms after the release").arg(waited.elapsed()));
        }
    }
}

// --- Settings and getters -----------------------------------------------------------------------

void OzBurnerJob::SetMessageID(int msgId) { m_messageId = msgId; }
int OzBurnerJob::GetMessageID() { return m_messageId; }

bool OzBurnerJob::IsRunning()
{
    // A job counts as running until its end message has gone out.
    return m_workerA.isRunning() || m_workerB.isRunning() || m_endPending;
}

void OzBurnerJob::SetReturn(int answer) { m_answer = answer; }
void OzBurnerJob::SetFirstCheckError(bool on) { m_firstCheckError = on; }
void OzBurnerJob::SetCheckAutoEject(bool on) { m_checkAutoEject = on; }
void OzBurnerJob::Register(IBurnerJobCallBack* callback) { m_callback = callback; }
void OzBurnerJob::SetDirectErase(int on) { m_directErase = on; }
void OzBurnerJob::SetContinueWork(int on) { m_continueWork = on; }
void OzBurnerJob::SetInfactErase(int on) { m_reallyErase = on; }
void OzBurnerJob::SetIgnore(int on) { m_ignore = on; }
qint64 OzBurnerJob::GetCurImageFileSize() { return m_imageSize; }
void OzBurnerJob::SetBurnDiscType(Burn_Disc_Type discClass) { m_discClass = discClass; }
void OzBurnerJob::SetMKISOLevel(int level) { m_isoLevel = level; }
void OzBurnerJob::SetUDF(int on) { m_udf = on; }
void OzBurnerJob::SetDVDVideo(int on) { m_dvdVideo = on; }
void OzBurnerJob::SetBurnByCdrecod(int on) { m_outsideRecorder = on; }
int OzBurnerJob::IsFailed() { return m_failed; }
int OzBurnerJob::GetFailedNum() { return m_failureCode; }
void OzBurnerJob::SetCheckData(int on) { m_checkData = on; }
void OzBurnerJob::StopCheck() {}
qint64 OzBurnerJob::GetSizeNum() { return 0; }
qint64 OzBurnerJob::GetWriteISOSize() { return 0; }

OzDiscInfo* OzBurnerJob::GetCurDiscInfo()
{
    return m_drive ? m_drive->disc() : nullptr;
}

QString OzBurnerJob::GetLastStdOut()
{
    QMutexLocker lock(&m_textMutex);
    return m_imageStdout;
}

QString OzBurnerJob::GetLastErrorStdOut()
{
    QMutexLocker lock(&m_textMutex);
    return m_problem;
}

QString OzBurnerJob::GetLastErrorMes()
{
    QMutexLocker lock(&m_textMutex);
    return m_failingFile;
}

void OzBurnerJob::SetWirteXSpeed(const QString& speed)
{
    m_speedText = speed;
    m_speedText.remove(QLatin1Char('X'));
    bool ok = false;
    m_speed = m_speedText.toInt(&ok);
    if (!ok)
        m_speed = 0;
}

// --- Starts that start nothing ------------------------------------------------------------------

int OzBurnerJob::StartMakeISO(int msgId, const QString&, const QString&, const QString&)
{
    if (IsRunning())
        LogEngineFailure(kSource, __LINE__, QStringLiteral("a start that starts nothing, while a job runs"));
    else
        SetMessageID(msgId);
    return 0;
}

int OzBurnerJob::StartCopyCDRom(const QString&, int msgId, const QString&)
{
    return StartMakeISO(msgId, QString(), QString(), QString());
}

qint64 OzBurnerJob::StartGetSize(int msgId, const QString&, int)
{
    return StartMakeISO(msgId, QString(), QString(), QString());
}

int OzBurnerJob::StartCopyFile(int msgId, const QString&, const QString&)
{
    StoptThreadWorking(kStartWaitMs);
    return StartMakeISO(msgId, QString(), QString(), QString());
}

int OzBurnerJob::StartMakeAndBurnISO(int msgId, const QString&, bool, const QString&)
{
    StoptThreadWorking(kStartWaitMs);
    if (IsRunning())
        LogEngineFailure(kSource, __LINE__, QStringLiteral("a start that starts nothing, while a job runs"));
    SetMessageID(msgId);
    return 0;
}

// --- Start frame --------------------------------------------------------------------------------

bool OzBurnerJob::StoptThreadWorking(int ms)
{
    if (!IsRunning())
        return true;
    m_workerA.waitMessage(ms);
    // The end message may still be queued behind the worker's last messages.
    QCoreApplication::processEvents();
    return !IsRunning();
}

bool OzBurnerJob::prepareStart(int msgId)
{
    if (!StoptThreadWorking(kStartWaitMs)) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the running job did not stop for a start"));
        return false;
    }
    SetMessageID(msgId);
    return true;
}

bool OzBurnerJob::CreateDstBurner(const QString& drive)
{
    std::unique_ptr<JobDrive> opened = m_devices ? m_devices->open(drive) : nullptr;
    if (!opened) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the drive cannot be opened: ") + drive);
        return false;
    }
    m_currentDisc = nullptr;
    m_drive = std::move(opened);
    return true;
}

QString OzBurnerJob::callerPath(const QString& path)
{
    return path.isEmpty() ? path : QDir::current().absoluteFilePath(path);
}

int OzBurnerJob::refuseStart(const char* source, int line, int code, const QString& path, const QString& why)
{
    m_failureCode = code;
    // Control characters are shown as codes, so that the text stays on its log line.
    QString shown;
    for (const QChar c : path.isEmpty() ? why : why + QStringLiteral(": ") + path)
        shown += isControl(c) ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    {
        QMutexLocker lock(&m_textMutex);
        m_failingFile = path;
    }
    setProblem(source, line, shown);
    return 0;
}

void OzBurnerJob::setProblem(const char* source, int line, const QString& problem)
{
    LogEngineFailure(source, line, problem);
    QMutexLocker lock(&m_textMutex);
    m_problem = problem;
}

bool OzBurnerJob::listablePath(const QString& path)
{
    const bool listable = std::none_of(path.begin(), path.end(), isControl);
    if (!listable)
        refuseStart(kSource, __LINE__, BurnFail_Target, path, QStringLiteral("a control character in the source path"));
    return listable;
}

void OzBurnerJob::sourceFailed(int code)
{
    m_failureCode = code;
    m_sourceFailure = code;
}

bool OzBurnerJob::knownDiscClass() const
{
    switch (m_discClass) {
    case Burn_Disc_Any: case Burn_Disc_NoCD: case Burn_Disc_CDOnly: case Burn_Disc_NoCD2:
        return true;
    default:
        LogEngineFailure(kSource, __LINE__, QStringLiteral("unknown disc class %1").arg(int(m_discClass)));
        return false;
    }
}

void OzBurnerJob::resetForStart()
{
    // What a crashed or killed application's jobs left behind goes now.
    OzBurnerJobCmd::ClearOrphanedWorkFolders();
    m_failureCode = BurnFail_GaveUp;
    m_sourceFailure = 0;
    {
        QMutexLocker lock(&m_textMutex);
        m_failingFile.clear();
    }
    m_failed = 0;
    m_agentErasePending = 0;
    m_sizeKnown = 0;
    m_readerOpened = 0;
    m_consumerMustWait = 1;
    m_imageToolEnded = 1;
    m_streamStopped = 0;
    setStreamName(QString());
    {
        QMutexLocker lock(&m_textMutex);
        m_problem.clear();
        m_imageToolLastError.clear();
    }
    m_running = 1;
    m_endPending = false;
}

int OzBurnerJob::startOneWorker(int type)
{
    resetForStart();
    m_usesWorkerB = false;
    m_workerADone = false;
    m_workerBDone = true;
    m_workerA.SetBurnerJob(this, type);
    m_workerA.start(QThread::InheritPriority);
    return 1;
}

int OzBurnerJob::startTwoWorkers(int producer, int consumer)
{
    resetForStart();
    m_usesWorkerB = true;
    m_workerADone = false;
    m_workerBDone = false;
    m_workerB.SetBurnerJob(this, producer);
    m_workerB.start(QThread::InheritPriority);
    m_workerA.SetBurnerJob(this, consumer);
    m_workerA.start(QThread::InheritPriority);
    return 1;
}

void OzBurnerJob::RunJobFunction(int type)
{
    switch (type) {
    case BurnFile: BurnFileFunc(); break;
    case CheckOnly: CheckOnlyFunc(); break;
    case BurnFromStream: BurnFromShareMemFunc(); break;
    case Erase: EraseFunc(); break;
    case FolderImage: MakeConduitFromFolderFunc(); break;
    case ProjectImage: MakeConduitFromProjectFileFunc(); break;
    case DiscImageToStream: ReadISOFromPlatter(); break;
    case IsoFileFromStream: MakeISOFileFromFolderFunc(); break;
    case BurnAudio: BurnCDFunc(); break;
    case BDImage: MakeBDConduitFromFolderFunc(); break;
    case ImageToIsoFile: ConverterImage2ISO(); break;
    default: LogEngineFailure(kSource, __LINE__, QStringLiteral("unknown job type %1").arg(type)); break;
    }
}

// --- End of a job -------------------------------------------------------------------------------

void OzBurnerJob::postEnd(int kind, int value)
{
    if (kind == BurnMsg_Failed)
        m_failed = 1;
    m_endKind = kind;
    m_endValue = value;
    m_endPending = true;
    m_running = 0;
}

void OzBurnerJob::finishJob(bool succeeded)
{
    if (!m_running)
        postEnd(BurnMsg_Stopped, 0);
    else if (succeeded)
        postEnd(BurnMsg_Done, 0);
    else
        postEnd(BurnMsg_Failed, m_failureCode);
}

void OzBurnerJob::onWorkerFinished(bool workerA)
{
    // The thread emits finished just before it ends: wait for its very end before the caller may
    // start the next job.
    (workerA ? m_workerA : m_workerB).wait();
    (workerA ? m_workerADone : m_workerBDone) = true;
    if (m_workerADone && m_workerBDone) {
        // The job's ".iso" file is free for the next job only now that this one has ended.
        m_isoTarget.reset();
        deliverEnd();
    }
}

void OzBurnerJob::deliverEnd()
{
    if (!m_endPending)
        return;
    m_endPending = false;
    deliverPost(m_endKind, m_endValue);
}

// --- Messages -----------------------------------------------------------------------------------

int OzBurnerJob::PostOrSendMessage(int kind, int value, bool post)
{
    if (!m_callback || m_messageId == 0)
        return 0;
    if (kind == BurnMsg_Failed)
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("zr_burn_failed = %1").arg(value)));
    else if (kind == BurnMsg_Question)
        BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("notified_check w = 4, l = %1").arg(value)));
    if (post) {
        deliverPost(kind, value);
        return 0;
    }
    if (!m_running)
        return 0;
    return sendAndWait(kind, value);
}

void OzBurnerJob::deliverPost(int kind, int value)
{
    const int id = m_messageId;
    auto deliver = [this, id, kind, value] {
        if (m_callback && id != 0 && !m_releasing)
            m_callback->postMessage(id, kind, value);
    };
    if (QThread::currentThread() == thread())
        deliver();
    else
        QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
}

int OzBurnerJob::sendAndWait(int kind, int value)
{
    if (kind == BurnMsg_Question)
        ++m_questionsAsked;
    ++m_sentMessages;
    const int id = m_messageId;
    auto reply = std::make_shared<SentReply>();
    auto deliver = [this, reply, id, kind, value] {
        {
            QMutexLocker lock(&m_replyMutex);
            if (reply->abandoned || m_releasing)
                return;
        }
        // A question starts unanswered, so that an old answer is never taken for a new one.
        m_answer = 0;
        // The caller may release the job while it answers (a prompt's own event loop).
        QPointer<OzBurnerJob> alive(this);
        if (m_callback)
            m_callback->sendMessage(id, kind, value);
        if (!alive)
            return;
        QMutexLocker lock(&m_replyMutex);
        reply->answer = m_answer;
        reply->done = true;
        m_replied.wakeAll();
    };
    QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
    QMutexLocker lock(&m_replyMutex);
    while (!reply->done && m_running)
        m_replied.wait(&m_replyMutex);
    if (!reply->done) {
        // Stopped: the question counts as answered 0 and is not delivered any more.
        reply->abandoned = true;
        return 0;
    }
    lock.unlock();
    if (kind == BurnMsg_Question && reply->answer != 0)
        endDvdPlayer();
    return reply->answer;
}

void OzBurnerJob::callOnOwner(std::function<void()> work)
{
    auto reply = std::make_shared<SentReply>();
    QMetaObject::invokeMethod(this, [this, reply, work] {
        work();
        QMutexLocker lock(&m_replyMutex);
        reply->done = true;
        m_replied.wakeAll();
    }, Qt::QueuedConnection);
    QMutexLocker lock(&m_replyMutex);
    while (!reply->done && m_running)
        m_replied.wait(&m_replyMutex);
}

void OzBurnerJob::pauseUnlessStopped(int ms)
{
    QMutexLocker lock(&m_replyMutex);
    if (m_running)
        m_replied.wait(&m_replyMutex, ms);
}

void OzBurnerJob::endDvdPlayer()
{
    // Inserting a disc may start the platform's DVD player, which would hold the drive.
    OzMacSetting processes;
    const int pid = processes.GetProcessIDByName(QString::fromLatin1(OzMacSetting::kDvdPlayerPath));
    if (pid > 0)
        processes.killProcessByID(pid);
}

void OzBurnerJob::setEraseTimerRunning(bool on, int profile)
{
    if (on)
        m_eraseTimer.InitTime(profile, m_eraseMode);
    // Queued calls reach the owner in order: a stop always runs there before the job's end message.
    callOnOwner([this, on] {
        if (on && m_running)
            m_eraseTimer.start(1000);
        else
            m_eraseTimer.stop();
    });
}

void OzBurnerJob::finishEraseEstimate()
{
    m_eraseTimer.DoLastTime([this](int percent) { PostOrSendMessage(BurnMsg_ErasePercent, percent, true); });
}

void OzBurnerJob::updateEraseTimer()
{
    PostOrSendMessage(BurnMsg_ErasePercent, m_eraseTimer.TickPercent(), true);
}

// --- Stop and the hand-off ----------------------------------------------------------------------

void OzBurnerJob::Stop()
{
    {
        QMutexLocker lock(&m_handoffMutex);
        m_running = 0;
        StopConduit();
        m_consumerMustWait = 0;
        m_readerOpened = 1;
        m_handoff.wakeAll();
    }
    {
        QMutexLocker lock(&m_replyMutex);
        m_replied.wakeAll();
    }
    BurnCDRUtils::Log("%s", qUtf8Printable(QStringLiteral("stop burn ***")));
}

void OzBurnerJob::setStreamName(const QString& name)
{
    QMutexLocker lock(&m_streamMutex);
    m_streamName = name;
}

bool OzBurnerJob::claimStream(OzBurnerJobCmd& cmd, QString& name)
{
    if (!cmd.GetCanUseMem(name)) {
        m_failureCode = BurnFail_ImageBegin;
        setProblem(kSource, __LINE__, QStringLiteral("no shared ISO stream could be made: ") + cmd.problem());
        WakeAnotherProcess();
        return false;
    }
    setStreamName(name);
    return true;
}

void OzBurnerJob::streamNotJoined(const char* source, int line, IConduitFile& stream, const QString& name)
{
    m_failureCode = BurnFail_ImageBegin;
    setProblem(source, line,
               QStringLiteral("the shared ISO stream %1 cannot be joined: %2")
                   .arg(name, QString::fromLocal8Bit(stream.LastProblem())));
}

QString OzBurnerJob::streamName() const
{
    QMutexLocker lock(&m_streamMutex);
    return m_streamName;
}

void OzBurnerJob::StopConduit()
{
    const QString name = streamName();
    if (name.isEmpty())
        return;
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream)
        return;
    QByteArray key = name.toLatin1();
    if (stream->Open(key.data())) {
        m_streamStopped = 1;
        stream->Stop();
    }
    stream->Release();
}

void OzBurnerJob::WakeAnotherProcess()
{
    QMutexLocker lock(&m_handoffMutex);
    m_consumerMustWait = 0;
    m_handoff.wakeAll();
}

void OzBurnerJob::WaitForProducer()
{
    QMutexLocker lock(&m_handoffMutex);
    while (m_consumerMustWait)
        m_handoff.wait(&m_handoffMutex);
}

void OzBurnerJob::setReaderOpened()
{
    QMutexLocker lock(&m_handoffMutex);
    m_readerOpened = 1;
    m_handoff.wakeAll();
}

void OzBurnerJob::setImageToolEnded()
{
    QMutexLocker lock(&m_replyMutex);
    m_imageToolEnded = 1;
    m_replied.wakeAll();
}

void OzBurnerJob::waitForImageTool()
{
    QMutexLocker lock(&m_replyMutex);
    while (!m_imageToolEnded && m_running)
        m_replied.wait(&m_replyMutex);
}

void OzBurnerJob::WaitAnotherHasOpenMemory()
{
    QMutexLocker lock(&m_handoffMutex);
    while (!m_readerOpened)
        m_handoff.wait(&m_handoffMutex);
}

// --- Check-only and erase jobs ------------------------------------------------------------------

int OzBurnerJob::StartBurnerCheck(const QString& drive, qint64 imageSize, int msgId, int eraseMode)
{
    if (!prepareStart(msgId) || !knownDiscClass() || !CreateDstBurner(drive))
        return 0;
    m_eraseMode = eraseMode;
    m_imageSize = imageSize;
    return startOneWorker(CheckOnly);
}

void OzBurnerJob::CheckOnlyFunc()
{
    bool gaveUp = false;
    for (;;) {
        const int asked = m_questionsAsked;
        if (m_checker->CheckDiscOnly(gaveUp) || m_ignore || !m_running || gaveUp)
            break;
        if (asked == m_questionsAsked)
            pauseUnlessStopped(1000);
    }
    if (!m_running)
        postEnd(BurnMsg_Stopped, 0);
    else if (gaveUp && m_failureCode != BurnFail_GaveUp)
        postEnd(BurnMsg_Failed, m_failureCode);
    else
        postEnd(BurnMsg_CheckEnd, gaveUp ? 1 : 0);
}

int OzBurnerJob::StartErase(const QString& drive, int msgId, int eraseMode)
{
    // Stored once the start is sure to go ahead: a refused start leaves a running job alone.
    if (!prepareStart(msgId) || !CreateDstBurner(drive))
        return 0;
    m_eraseMode = eraseMode;
    return startOneWorker(Erase);
}

void OzBurnerJob::EraseFunc()
{
    QElapsedTimer clock;
    clock.start();
    bool gaveUp = false;
    for (;;) {
        const int asked = m_questionsAsked;
        if (m_checker->CheckEraseDisc(gaveUp) || !m_running || gaveUp)
            break;
        if (asked == m_questionsAsked)
            pauseUnlessStopped(1000);
    }
    PostOrSendMessage(BurnMsg_WorkTime, int(clock.elapsed()), true);
    finishJob(!gaveUp);
}

bool OzBurnerJob::checkBeforeBurn(bool& gaveUp)
{
    for (;;) {
        const int asked = m_questionsAsked;
        if (m_checker->CheckDisc(gaveUp))
            return m_running != 0;
        if (!m_running || gaveUp)
            return false;
        if (!m_checker->deviceOk()) {
            m_failureCode = BurnFail_Drive;
            gaveUp = true;
            return false;
        }
        if (asked == m_questionsAsked)
            pauseUnlessStopped(1000);
    }
}

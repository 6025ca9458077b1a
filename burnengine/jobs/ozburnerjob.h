#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

#include "burnerthread.h"
#include "erasetimer.h"
#include "iburnerjob.h"
#include "jobdrive.h"
#include "ozdeviceparser.h"

class IConduitFile;
class IsoTarget;
class OzBurnerCheck;
class OzBurnerJobCmd;
class WorkFolder;
struct ToolResult;
struct stat;

// The one job object behind IBurnerJob. It lives on the caller's thread, which receives every
// message; worker A runs the job (in two-worker jobs the consumer of the image stream), worker B
// the producer. A worker never outlives the object: stopping wakes every wait of a worker, and the
// object is freed only once both have ended.
class OzBurnerJob : public IBurnerJob {
    Q_OBJECT
public:
    // Job types: the job function each worker runs.
    enum Type {
        BurnFile = 1,
        CheckOnly = 2,
        BurnFromStream = 3,
        Erase = 4,
        BurnAudio = 5,
        FolderImage = 12,
        ProjectImage = 13,
        DiscImageToStream = 14,
        IsoFileFromStream = 15,
        ImageToIsoFile = 16,
        BDImage = 18,
    };

    // How long a tool may take to notice that its stream was stopped before it is ended.
    static constexpr int kStopGraceMs = 3000;

    // The job opens its drives through `devices` (those of the caller's device manager).
    explicit OzBurnerJob(std::unique_ptr<JobDevices> devices);
    ~OzBurnerJob() override;

    void SetMessageID(int msgId) override;
    int GetMessageID() override;
    bool IsRunning() override;
    void SetReturn(int answer) override;
    void SetFirstCheckError(bool on) override;
    void SetCheckAutoEject(bool on) override;
    void Register(IBurnerJobCallBack* callback) override;
    void SetDirectErase(int on) override;
    void SetContinueWork(int on) override;
    void SetInfactErase(int on) override;
    void SetIgnore(int on) override;
    void Stop() override;
    int StartBurner(const QString& drive, const QString& isoFile, int msgId, int eraseMode) override;
    int StartBurnerCheck(const QString& drive, qint64 imageSize, int msgId, int eraseMode) override;
    int StartErase(const QString& drive, int msgId, int eraseMode) override;
    int StartBurnerFolder(const QString& drive, const QString& folder, const QString& volume, int msgId,
                          int eraseMode) override;
    int StartMakeISOFromFolder(const QString& isoFile, const QString& folder, const QString& volume,
                               int msgId) override;
    int StartMakeBDISOFromBDFolder(const QString& isoFile, const QString& folder, const QString& volume,
                                   int msgId) override;
    int StartBurnerProject(const QString& drive, const QString& projectFile, const QString& volume, int msgId,
                           int eraseMode) override;
    int StartMakeISOFromProject(const QString& isoFile, const QString& projectFile, const QString& volume,
                                int msgId) override;
    int StartBurnerRFile(const QString& drive, const QString& imageFile, int msgId, int eraseMode) override;
    int StartConvertISOFile(const QString& isoFile, const QString& imageFile, int msgId, int) override;
    int StartBurnerBDFolder(const QString& drive, const QString& folder, const QString& volume, int msgId,
                            int eraseMode) override;
    qint64 GetCurImageFileSize() override;
    void SetBurnDiscType(Burn_Disc_Type discClass) override;
    void SetMKISOLevel(int level) override;
    void SetUDF(int on) override;
    void SetDVDVideo(int on) override;
    void SetBurnByCdrecod(int on) override;
    int IsFailed() override;
    int GetFailedNum() override;
    int StartBurnCD(const QString& drive, const QStringList& wavFiles, int msgId, int eraseMode) override;
    int StartBurnCD2(const QString& drive, const QString& folder, int msgId, int eraseMode) override;
    int StartMakeISO(int msgId, const QString&, const QString&, const QString&) override;
    int StartCopyCDRom(const QString&, int msgId, const QString&) override;
    int StartCopyFile(int msgId, const QString&, const QString&) override;
    int StartMakeAndBurnISO(int msgId, const QString&, bool, const QString&) override;
    void SetCheckData(int on) override;
    void StopCheck() override;
    void SetWirteXSpeed(const QString& speed) override;
    OzDiscInfo* GetCurDiscInfo() override;
    qint64 StartGetSize(int msgId, const QString&, int) override;
    qint64 GetSizeNum() override;
    QString GetLastErrorStdOut() override;
    QString GetLastStdOut() override;
    QString GetLastErrorMes() override;
    qint64 GetWriteISOSize() override;

    // Delivers a message to the callback: posted ones are queued to the owner's thread, sent ones
    // wait there until answered (or the job stops) and return the answer. Silent without a
    // callback or with message id 0.
    virtual int PostOrSendMessage(int kind, int value, bool post);

    // --- Used by the workers and the disc check ---------------------------------------------------
    void RunJobFunction(int type);
    bool running() const { return m_running != 0; }
    JobDrive* drive() const { return m_drive.get(); }
    const OzDiscInfo* currentDisc() const { return m_currentDisc; }
    void setCurrentDisc(const OzDiscInfo* disc) { m_currentDisc = disc; }
    qint64 imageSize() const { return m_imageSize; }
    int discClass() const { return m_discClass; }
    int eraseMode() const { return m_eraseMode; }
    bool directErase() const { return m_directErase != 0; }
    bool continueWork() const { return m_continueWork != 0; }
    bool reallyErase() const { return m_reallyErase != 0; }
    bool ignore() const { return m_ignore != 0; }
    bool burnsWithRecorder() const { return m_outsideRecorder != 0; }
    void setAgentErasePending(bool on) { m_agentErasePending = on ? 1 : 0; }
    void setFailureCode(int code) { m_failureCode = code; }
    int questionsAsked() const { return m_questionsAsked; }
    // Sent messages so far, answered or not.
    int sentMessages() const { return m_sentMessages; }
    int speed() const { return m_speed; }
    // Starts or stops the erase estimate on the owner's thread; returns once done there (or stopped).
    void setEraseTimerRunning(bool on, int profile = Profile_NoDisc);
    // Closes the erase estimate (jumps, then 100).
    void finishEraseEstimate();
    // Sleeps up to `ms`, woken by Stop.
    void pauseUnlessStopped(int ms);
    // Ends the platform's DVD player, which a newly inserted disc may have started.
    void endDvdPlayer();

public slots:
    void updateEraseTimer();

private:
    // Start frame.
    bool StoptThreadWorking(int ms);
    bool prepareStart(int msgId);
    bool CreateDstBurner(const QString& drive);
    bool knownDiscClass() const;
    // The path as the caller means it, against the caller's working folder: the tools run in the
    // application folder and would read a relative path from there.
    static QString callerPath(const QString& path);
    // The reason a start was refused or a job failed, logged under the caller's source and line
    // and kept for GetLastErrorStdOut.
    void setProblem(const char* source, int line, const QString& problem);
    // Refuses a start: the failure code, `path` as the failing name and the reason (setProblem),
    // under the calling file's source name and line; returns 0.
    int refuseStart(const char* source, int line, int code, const QString& path, const QString& why);
    // Whether a tool's path list can carry `path`; a path with a control character (a line end
    // would split it into two paths) refuses the start with failure code 5.
    bool listablePath(const QString& path);
    // A producer's failure: the cause of whatever it cut short downstream.
    void sourceFailed(int code);
    int startOneWorker(int type);
    int startTwoWorkers(int producer, int consumer);
    void resetForStart();
    void onWorkerFinished(bool workerA);
    void deliverEnd();
    void finishJob(bool succeeded);
    void postEnd(int kind, int value);

    // Messages.
    void deliverPost(int kind, int value);
    int sendAndWait(int kind, int value);
    // Runs `work` on the owner's thread and returns once it ran, or at once when the job stops.
    void callOnOwner(std::function<void()> work);


    // Hand-off between the workers.
    void WakeAnotherProcess();
    void WaitForProducer();
    void WaitAnotherHasOpenMemory();
    // The consumer has attached to the stream, or will not: the producer may let it go.
    void setReaderOpened();
    // The image tool has ended (its verdict recorded); wakes a consumer waiting for it.
    void setImageToolEnded();
    // Waits until the image tool has ended, or the job stops.
    void waitForImageTool();
    void StopConduit();
    void setStreamName(const QString& name);
    // Makes the stream a producer writes into and records its name; false (the job failed to
    // begin, the waiting side woken) when no stream can be had.
    bool claimStream(OzBurnerJobCmd& cmd, QString& name);
    QString streamName() const;

    // Job functions.
    void CheckOnlyFunc();
    void EraseFunc();
    void BurnFileFunc();
    void BurnFromShareMemFunc();
    void MakeConduitFromFolderFunc();
    void MakeConduitFromProjectFileFunc();
    void MakeISOFileFromFolderFunc();
    int MakeISOFileFromFolderImp();
    // Audio CDs.
    int startAudioJob(const QString& drive, const QStringList& wavFiles, int msgId, int eraseMode);
    void BurnCDFunc();
    int BurnCDImp();
    // Blu-ray images.
    void MakeBDConduitFromFolderFunc();
    QString CreateBDXMFile(const QString& folder);
    // The check loop of the burns: false when the burn must not go on.
    bool checkBeforeBurn(bool& gaveUp);

    // The burn tool.
    void SetSpeedParameter();
    QStringList burnAgentArguments(const QString& mode, const QString& source) const;
    // The outside recorder's command for the stream; empty when the drive has no recorder address.
    QStringList recorderArguments();
    // Its address, speed and formatting part; empty when the drive has no recorder address.
    QStringList recorderDriveArguments();
    int runBurnTool(const QStringList& arguments, bool killOnStop);
    int driveBurnTool(const QStringList& arguments, bool killOnStop);
    int handleBurnToolLine(const QString& line, bool& succeeded);
    void InitPos();
    void UpdatePos(qint64 bytes);

    // The image tool.
    QStringList PrepareISOCmdParameter() const;
    // Runs the image tool `program` (of the application folder) to its end; `eachPass` runs after
    // each look at its output, `ended` set on the last.
    void runImageTool(const QString& program, const QStringList& arguments,
                      const std::function<void(bool ended)>& eachPass = {});
    // The job's own folder for the files it hands a tool, in the private folder; null, the job
    // failed with the reason, where it cannot be made there.
    std::unique_ptr<WorkFolder> makeWorkFolder();
    void handleImageToolOutput(const QString& line);
    void handleImageToolError(const QString& line);
    // A stream of the job that `stream` could not join: the failure code and the stream's reason.
    void streamNotJoined(const char* source, int line, IConduitFile& stream, const QString& name);
    // Records why the image tool failed, with its last error line, unless a reason is known.
    void imageToolFailed(const QString& program, const ToolResult& result);
    void ProcessCannotOpenOrRead(const QString& line);
    // `producer`: FolderImage, ProjectImage or BDImage.
    int startImageJob(const QString& isoFile, const QString& source, const QString& volume, int msgId,
                      int producer);
    // A folder's image burned; `producer`: FolderImage or BDImage.
    int startFolderBurn(const QString& drive, const QString& folder, const QString& volume, int msgId,
                        int eraseMode, int producer);
    // Creates the job's stream, runs the image tool into it and holds the stream until read.
    void produceImage(QStringList arguments);
    // The tool's arguments for the stream of that name; none when it cannot be run.
    using StreamArguments = std::function<QStringList(OzBurnerJobCmd& stream, const QString& name)>;
    // As above for the image tool `program`; `eachPass` as for runImageTool, with the stream.
    void produceImage(const QString& program, const StreamArguments& argumentsFor,
                      const std::function<void(OzBurnerJobCmd& stream, bool ended)>& eachPass = {});

    // ISO files.
    // Takes the ".iso" file a job is to write, refusing one that another job writes, and with
    // `outside` one that is that file or folder or lies in it; false with the problem recorded.
    bool claimIsoTarget(const QByteArray& isoFile, const struct stat* outside = nullptr);
    // Where a copy takes its bytes: up to `length` of them; 0 at the end, negative on a failure.
    using ReadPiece = std::function<int(char* buffer, int length)>;
    enum class CopyEnd { Whole, ReadFailed, WriteFailed, Stopped };
    // Copies `size` bytes of `source` (a name for the messages) into the claimed target's
    // temporary file, checking every write and the close, stopping when the job stops and
    // reporting progress. Nothing is put in place yet.
    CopyEnd copyIntoTarget(const QString& source, const ReadPiece& read, qint64 size);
    // Why a copy of `source` ended after `copied` of `size` bytes.
    static QString cutShort(const QString& source, qint64 copied, qint64 size);
    // Puts the copied file in place when the job succeeded, else removes it; gives the job's result.
    bool settleIsoTarget(bool succeeded);

    // Disc images.
    // 1 when a data source for the path opens; the image size becomes the bytes it delivers.
    int CheckISOImageFile(const QString& path);
    void ReadISOFromPlatter();
    void copyImageIntoStream(const QString& name);
    void ConverterImage2ISO();
    int ConverterImage2ISOImp();

    std::unique_ptr<JobDevices> m_devices;
    std::atomic<int> m_running{0};
    int m_isoLevel = 1;
    int m_udf = 0;
    int m_dvdVideo = 0;
    int m_discClass = Burn_Disc_Any;
    std::atomic<int> m_messageId{0};
    std::unique_ptr<JobDrive> m_drive;
    std::atomic<int> m_answer{0};
    int m_checkData = 0;
    BurnerThread m_workerA;
    BurnerThread m_workerB;
    std::unique_ptr<OzBurnerCheck> m_checker;
    std::atomic<int> m_failureCode{BurnFail_GaveUp};
    std::atomic<int> m_sourceFailure{0}; // the producer's failure code, 0 while it has none
    IBurnerJobCallBack* m_callback = nullptr;
    bool m_firstCheckError = false;
    bool m_checkAutoEject = false;
    std::atomic<qint64> m_imageSize{0};
    QString m_sourcePath;
    QString m_projectPath;
    QStringList m_audioFiles;
    std::atomic<int> m_audioJob{0}; // the track lines are reported
    int m_eraseMode = 0;
    std::atomic<int> m_continueWork{0};
    std::atomic<int> m_directErase{0};
    std::atomic<int> m_reallyErase{1};
    std::atomic<int> m_ignore{0};
    std::atomic<int> m_failed{0};
    std::atomic<int> m_agentErasePending{0};
    int m_outsideRecorder = 0;
    QMutex m_handoffMutex;
    QWaitCondition m_handoff;
    std::atomic<int> m_consumerMustWait{1};
    std::atomic<int> m_readerOpened{0};
    mutable QMutex m_textMutex;
    std::atomic<int> m_sizeKnown{0};
    mutable QMutex m_streamMutex;
    QString m_streamName;
    QString m_volumeLabel = QStringLiteral("My DVD");
    QString m_speedText;
    QString m_speedOption;
    int m_speed = 0;
    // Progress of a burn or a copy.
    std::atomic<qint64> m_totalMs{0};
    std::atomic<qint64> m_remainingMs{0};
    std::atomic<int> m_lastPercent{0};
    std::atomic<qint64> m_lastBytes{0};
    QElapsedTimer m_progressClock;
    QElapsedTimer m_bytesPostClock;     // since the last count of bytes written was posted
    EraseTimer m_eraseTimer;
    const OzDiscInfo* m_currentDisc = nullptr;
    // The image tool's texts, under the text mutex.
    QString m_imageStdout;
    QString m_imageStderr;
    // The image tool's last error line: a tool that fails says why last.
    QString m_imageToolLastError;
    QString m_failingFile;
    std::atomic<int> m_imageToolEnded{1};
    std::atomic<int> m_streamStopped{0};
    // The ".iso" file of the job that writes one, held until both workers have ended.
    std::unique_ptr<IsoTarget> m_isoTarget;
    // Under the text mutex.
    QString m_problem;

    // Sent messages and calls on the owner's thread wait here; Stop wakes them.
    QMutex m_replyMutex;
    QWaitCondition m_replied;
    std::atomic<int> m_questionsAsked{0};
    std::atomic<int> m_sentMessages{0};
    std::atomic<bool> m_releasing{false};
    // The end message waits until both workers have ended.
    std::atomic<bool> m_endPending{false};
    int m_endKind = BurnMsg_Done;
    int m_endValue = 0;
    bool m_usesWorkerB = false;
    bool m_workerADone = true;
    bool m_workerBDone = true;
};

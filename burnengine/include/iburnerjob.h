#pragma once

// The burn engine's jobs as the burn front end sees them: one job object runs one job on a drive or
// on image data and reports through numbered status messages.

#include <QObject>
#include <QString>
#include <QStringList>

#include "orviburnercdrexport.h"

class IDeviceManager;
class OzDiscInfo;

// The disc class a job's disc check enforces: the value names the discs it refuses.
enum Burn_Disc_Type {
    Burn_Disc_Any = -1,   // refuses nothing
    Burn_Disc_NoCD = 1,   // refuses CD-R and CD-RW (the front end's DVD jobs)
    Burn_Disc_CDOnly = 2, // refuses writable DVDs and BDs (audio CDs)
    Burn_Disc_NoCD2 = 4,  // refuses CD-R and CD-RW
};

// Kinds of status message: the second argument of postMessage and sendMessage.
enum BurnJobMessage {
    BurnMsg_Percent = 0,       // posted: percent of the image written
    BurnMsg_Done = 1,          // posted: the job succeeded
    BurnMsg_Failed = 2,        // posted: the job failed; the value is a BurnJobFailure
    BurnMsg_Sealing = 3,       // sent: 0 sealing started, 1 ended
    BurnMsg_Question = 4,      // sent and answered: a BurnJobQuestion
    BurnMsg_SecondsLeft = 5,   // posted
    BurnMsg_KiBWritten = 6,    // posted
    BurnMsg_DiscWait = 7,      // sent by a disc wait that nothing calls
    BurnMsg_WorkTime = 9,      // milliseconds the job's work took
    BurnMsg_Erased = 10,       // sent: 1 erased, 0 not
    BurnMsg_ErasePercent = 12, // posted: 0 to 99 while erasing, then 100
    BurnMsg_EraseState = 14,   // posted: 0 erase started, 1 ended
    BurnMsg_DiscChanged = 15,  // sent: the record behind GetCurDiscInfo changed
    BurnMsg_CheckEnd = 16,     // posted: end of a check-only job, 1 the user gave up, 0 passed
    BurnMsg_Stopped = 17,      // posted: the job ended after Stop
    BurnMsg_Track = 18,        // posted: an audio track was opened
};

// Disc questions (the value of a BurnMsg_Question message). Answer 0 gives up.
enum BurnJobQuestion {
    BurnAsk_NoDisc = 0,
    BurnAsk_NotWritable = 1,
    BurnAsk_EraseDisc = 2,
    BurnAsk_NotBlankNotErasable = 3,
    BurnAsk_TooSmall = 4,
    BurnAsk_NeedCD = 5,
    BurnAsk_NeedDVD = 6,
    BurnAsk_NeedDVD2 = 7,
};

// Failure codes (the value of a BurnMsg_Failed message).
enum BurnJobFailure {
    BurnFail_GaveUp = -1,        // the user gave up at a disc question
    BurnFail_Drive = 1,          // the drive cannot be used
    BurnFail_ImageOpen = 2,      // the disc image cannot be opened
    BurnFail_Session = 3,        // no new session or track, or no disc type
    BurnFail_Write = 4,          // the recorder reported a write error or a failed burn
    BurnFail_Target = 5,         // the output path is not writable or the source folder is missing
    BurnFail_IsoWrite = 7,       // the ISO output file cannot be written
    BurnFail_ToolExit = 9,       // the burn tool crashed or ended with a non-zero exit code
    BurnFail_ImageTool = 11,     // the image tool ended abnormally
    BurnFail_ToolStart = 12,     // the burn tool did not start
    BurnFail_ImageBegin = 13,    // image making cannot begin
    BurnFail_SourceOpen = 14,    // the image tool cannot open a source file
    BurnFail_SourceRead = 15,    // the image tool cannot read a source file
};

// The caller's side of the message channel. Every call comes on the thread that owns the job.
class IBurnerJobCallBack {
public:
    virtual ~IBurnerJobCallBack() = default;
    virtual int Message(int msgId, const wchar_t* text) = 0;
    virtual int postMessage(int msgId, int kind, int value) = 0;
    // A worker waits until this returns; an answer is given with IBurnerJob::SetReturn meanwhile.
    virtual int sendMessage(int msgId, int kind, int value) = 0;
};

class ORVIBURNERCDR_EXPORT IBurnerJob : public QObject {
public:
    // A new job bound to `manager` (not owned), living on the calling thread.
    static IBurnerJob* Create(IDeviceManager* manager);
    // Stops a running job and frees the object.
    void Release();

    virtual void SetMessageID(int msgId) = 0;
    virtual int GetMessageID() = 0;
    virtual bool IsRunning() = 0;
    virtual void SetReturn(int answer) = 0;
    virtual void SetFirstCheckError(bool on) = 0;
    virtual void SetCheckAutoEject(bool on) = 0;
    virtual void Register(IBurnerJobCallBack* callback) = 0;
    virtual void SetDirectErase(int on) = 0;
    virtual void SetContinueWork(int on) = 0;
    virtual void SetInfactErase(int on) = 0;
    virtual void SetIgnore(int on) = 0;
    virtual void Stop() = 0;
    virtual int StartBurner(const QString& drive, const QString& isoFile, int msgId, int eraseMode) = 0;
    virtual int StartBurnerCheck(const QString& drive, qint64 imageSize, int msgId, int eraseMode) = 0;
    virtual int StartErase(const QString& drive, int msgId, int eraseMode) = 0;
    virtual int StartBurnerFolder(const QString& drive, const QString& folder, const QString& volume, int msgId,
                                  int eraseMode) = 0;
    virtual int StartMakeISOFromFolder(const QString& isoFile, const QString& folder, const QString& volume,
                                       int msgId) = 0;
    virtual int StartMakeBDISOFromBDFolder(const QString& isoFile, const QString& folder, const QString& volume,
                                           int msgId) = 0;
    virtual int StartBurnerProject(const QString& drive, const QString& projectFile, const QString& volume,
                                   int msgId, int eraseMode) = 0;
    virtual int StartMakeISOFromProject(const QString& isoFile, const QString& projectFile, const QString& volume,
                                        int msgId) = 0;
    virtual int StartBurnerRFile(const QString& drive, const QString& imageFile, int msgId, int eraseMode) = 0;
    virtual int StartConvertISOFile(const QString& isoFile, const QString& imageFile, int msgId, int) = 0;
    virtual int StartBurnerBDFolder(const QString& drive, const QString& folder, const QString& volume, int msgId,
                                    int eraseMode) = 0;
    virtual qint64 GetCurImageFileSize() = 0;
    virtual void SetBurnDiscType(Burn_Disc_Type discClass) = 0;
    virtual void SetMKISOLevel(int level) = 0;
    virtual void SetUDF(int on) = 0;
    virtual void SetDVDVideo(int on) = 0;
    virtual void SetBurnByCdrecod(int on) = 0;
    virtual int IsFailed() = 0;
    virtual int GetFailedNum() = 0;
    virtual int StartBurnCD(const QString& drive, const QStringList& wavFiles, int msgId, int eraseMode) = 0;
    virtual int StartBurnCD2(const QString& drive, const QString& folder, int msgId, int eraseMode) = 0;
    virtual int StartMakeISO(int msgId, const QString&, const QString&, const QString&) = 0;
    virtual int StartCopyCDRom(const QString&, int msgId, const QString&) = 0;
    virtual int StartCopyFile(int msgId, const QString&, const QString&) = 0;
    virtual int StartMakeAndBurnISO(int msgId, const QString&, bool, const QString&) = 0;
    virtual void SetCheckData(int on) = 0;
    virtual void StopCheck() = 0;
    virtual void SetWirteXSpeed(const QString& speed) = 0;
    virtual OzDiscInfo* GetCurDiscInfo() = 0;
    virtual qint64 StartGetSize(int msgId, const QString&, int) = 0;
    virtual qint64 GetSizeNum() = 0;
    virtual QString GetLastErrorStdOut() = 0;
    virtual QString GetLastStdOut() = 0;
    virtual QString GetLastErrorMes() = 0;
    virtual qint64 GetWriteISOSize() = 0;

protected:
    IBurnerJob() = default;
    ~IBurnerJob() override = default;
};

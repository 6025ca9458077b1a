#pragma once

#include <QObject>
#include <QString>

#include "orviburnercdrexport.h"
#include "ozburnerinfo.h"

// Hears of an erase on an opened drive: status 1 with value 0 when it starts, value 1 when it ended.
class IBurnerCmdCallBack {
public:
    virtual ~IBurnerCmdCallBack() = default;
    virtual void burnerCmdCallStatus(int status, int value, void* data) = 0;
};

// The disc in a drive, as the burn agent reported it.
class ORVIBURNERCDR_EXPORT OzDiscInfo {
public:
    OzDiscInfo();

    static bool IsBDType(int profile);
    static bool IsDVDType(int profile);
    static bool IsCDType(int profile);
    static bool DiscTypeIsCanBurnType(int profile);
    // An audio CD's data bytes as the ISO bytes they stand for, with the lead-in allowance.
    static qint64 ConvertAudioCDSize(qint64 bytes);

    bool IsCanBurn() const;
    bool CanRead() const { return true; }
    // Every field but the two texts back to 0 or false.
    void Init();

    QString strName;
    // MMC profile of the disc; 0 when its type text was not recognised.
    int iDiscType;
    QString strDiscType;
    int iReserved1;
    int iReserved2;
    qint64 llWriteSpeed; // kB/s
    qint64 llCapacity;   // bytes
    qint64 llFreeSize;   // bytes; the capacity
    bool bBlank;
    bool bErasable;
    bool bWritable;
    int iNewDisc;
};

class IDeviceManager;
class OzBurnCmdProcess;

// An opened drive. Used by one thread at a time; every operation runs the burn agent and blocks
// until it ends.
class ORVIBURNERCDR_EXPORT OzBurner {
public:
    explicit OzBurner(IDeviceManager* manager);
    ~OzBurner();

    void SetBunrerInfo(OzBurnerInfo* info);
    OzBurnerInfo* GetBurnerInfo() const { return pBurnerInfo; }
    void SetOzBurnerJob(IBurnerCmdCallBack* callBack) { pCmdCallBack = callBack; }

    // The disc now in the drive, owned by this handle until the next failing query, Clean or
    // Release; null without a disc, or when the agent could not tell.
    OzDiscInfo* GetDiscInfo();
    // The last GetDiscInfo could not start the burn agent: its null tells nothing of the disc.
    bool DiscQueryFailedToStart() const { return m_discQueryFailedToStart; }
    // 1 when the agent closed the tray (opened it, erased the disc), else 0.
    int CloseDoor(int unused = 0);
    int EjectDisc(int unused = 0);
    int Erase(int mode);
    int LockCDROM(int lock);
    OzDiscInfo* GetOrCreateDiscInfo(QString name);
    int GetDevice() const { return 0; }
    void Clean();
    // Deletes the disc record and the handle.
    void Release();

private:
    int runTrayCommand(bool (OzBurnCmdProcess::*command)(OzBurnerInfo*));

    OzBurnerInfo* pBurnerInfo;
    OzDiscInfo* pDiscInfo;
    IDeviceManager* pDeviceManager;
    IBurnerCmdCallBack* pCmdCallBack;
    bool m_discQueryFailedToStart = false;
};

// The list of disc writers. One manager serves the GUI thread, the device thread and the job
// threads at once: its records change under its own lock, so read them through GetBurnerInfoCopy.
class ORVIBURNERCDR_EXPORT IDeviceManager : public QObject {
public:
    static IDeviceManager* Create();
    void Release();

    // UpdateDriver's answer when the burn agent cannot be started: no drive is known to be there.
    static constexpr int kScanFailed = -1;

    // Scans the drives anew; the number of present drives, or kScanFailed.
    virtual int UpdateDriver() = 0;
    virtual int GetBurnerInfoCount() = 0;
    // The i-th present drive, or null. The record stays valid as long as the manager.
    virtual OzBurnerInfo* GetBurnerInfo(int index) = 0;
    virtual QString GetBurnerString(int index) = 0;
    // A new handle on the drive of exactly this name (present or not), or null; free it with
    // OzBurner::Release.
    virtual OzBurner* OpenBurner(const QString& name) = 0;
    // Ends all tool work of this manager for good: waiting queries kill their tools at once.
    virtual void Stop() = 0;
    // A whole copy of the i-th present drive (speeds included) taken under the lock; false when
    // there is no such drive.
    virtual bool GetBurnerInfoCopy(int index, OzBurnerInfo& copy) = 0;

    ~IDeviceManager() override = default;

protected:
    IDeviceManager() = default;
};

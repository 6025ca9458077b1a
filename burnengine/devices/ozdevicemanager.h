#pragma once

#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>

#include "agentparsers.h"
#include "idevicemanager.h"

// The device manager: every drive seen since it was made, in the order first seen. The GUI
// thread, the device thread and the job threads all call it; its list and its records' fields
// change only under its mutex.
class OzDeviceManager : public IDeviceManager {
    Q_OBJECT
public:
    OzDeviceManager();
    ~OzDeviceManager() override;

    int UpdateDriver() override;
    int GetBurnerInfoCount() override;
    OzBurnerInfo* GetBurnerInfo(int index) override;
    QString GetBurnerString(int index) override;
    OzBurner* OpenBurner(const QString& name) override;
    void Stop() override;
    bool GetBurnerInfoCopy(int index, OzBurnerInfo& copy) override;

    // True once stopped; read by every waiting tool query.
    bool IsEnd() const { return iRunning.load() == 0; }
    // The record of exactly this name, made and appended when new; never null.
    OzBurnerInfo* GetExistOrCreateBurnerInfo(const QString& name);
    // Every record absent.
    void Reset();
    // Deletes every record.
    void Clean();
    OzBurner* OpenBurner(int index);
    int GetBurnerInfoIndex(OzBurnerInfo* info);

    // One drive listing: exactly its drives present, with their write types.
    void StoreScannedDrives(const QVector<AgentParsers::ScannedDrive>& drives);
    // Replaces a drive's speed list (the drive need not be one of the manager's records).
    void ReplaceSpeeds(OzBurnerInfo* drive, const QVector<BurnDiscSpeed>& speeds);

private:
    OzBurnerInfo* presentRecord(int index) const;
    OzBurnerInfo* recordNamed(const QString& name) const;
    OzBurner* openRecord(OzBurnerInfo* info);

    QVector<OzBurnerInfo*> vecBurnerInfo;
    mutable QMutex mutex;
    std::atomic<int> iRunning{1};
};

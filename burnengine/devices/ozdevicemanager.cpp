/*
 * Keeps one record per drive name and marks drives present or absent instead of removing them, so
 * a record pointer stays valid until Clean deletes it. UpdateDriver runs a scan and
 * StoreScannedDrives turns a drive listing into present marks. Indexes taken and returned here
 * count present records only, so they can shift after a scan. The mutex is not recursive: the
 * private lookups expect it held already, while the public methods lock it themselves.
 */
#include "ozdevicemanager.h"

#include <QMutexLocker>

#include "ozburncmdprocess.h"
#include "utils.h"

namespace {
constexpr const char* kSource = "ozdevicemanager";
}

IDeviceManager* IDeviceManager::Create()
{
    return new OzDeviceManager;
}

void IDeviceManager::Release()
{
    // The object must come from new, as Create makes it, and must not be touched afterwards.
    delete this;
}

OzDeviceManager::OzDeviceManager() = default;

OzDeviceManager::~OzDeviceManager()
{
    Clean();
}

int OzDeviceManager::UpdateDriver()
{
    OzBurnCmdProcess process(this);
    if (!process.StartScanMacCDRom()) {
        // A failed scan leaves no drive marked present from an earlier one.
        Reset();
        return kScanFailed;
    }
    return GetBurnerInfoCount();
}

int OzDeviceManager::GetBurnerInfoCount()
{
    const QMutexLocker lock(&mutex);
    return int(std::count_if(vecBurnerInfo.cbegin(), vecBurnerInfo.cend(),
                             [](const OzBurnerInfo* info) { return info->bExist; }));
}

// Call with the mutex held. With records A (absent), B and C, index 0 gives B and 1 gives C, while
// 2 passes the range check and still ends in null, without a log entry.
OzBurnerInfo* OzDeviceManager::presentRecord(int index) const
{
    if (index < 0 || index >= vecBurnerInfo.size()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no drive record %1").arg(index));
        return nullptr;
    }
    int present = 0;
    for (OzBurnerInfo* info : vecBurnerInfo)
        if (info->bExist && present++ == index)
            return info;
    return nullptr;
}

OzBurnerInfo* OzDeviceManager::recordNamed(const QString& name) const
{
    for (OzBurnerInfo* info : vecBurnerInfo)
        if (info->strName == name)
            return info;
    return nullptr;
}

OzBurnerInfo* OzDeviceManager::GetBurnerInfo(int index)
{
    const QMutexLocker lock(&mutex);
    return presentRecord(index);
}

bool OzDeviceManager::GetBurnerInfoCopy(int index, OzBurnerInfo& copy)
{
    const QMutexLocker lock(&mutex);
    const OzBurnerInfo* info = presentRecord(index);
    if (!info)
        return false;
    copy = *info;
    // The assignment above copies only the fields OzBurnerInfo's own operator= names, so these are
    // carried over one by one under the same lock.
    copy.strTarget = info->strTarget;
    copy.strLun = info->strLun;
    copy.vecSpeeds = info->vecSpeeds;
    copy.maxSpeed = info->maxSpeed;
    copy.curSpeed = info->curSpeed;
    return true;
}

QString OzDeviceManager::GetBurnerString(int index)
{
    const QMutexLocker lock(&mutex);
    const OzBurnerInfo* info = presentRecord(index);
    return info ? info->strName + QLatin1Char(' ') + info->strDevice : QString();
}

OzBurner* OzDeviceManager::openRecord(OzBurnerInfo* info)
{
    auto* burner = new OzBurner(this);
    burner->SetBunrerInfo(info);
    return burner;
}

OzBurner* OzDeviceManager::OpenBurner(const QString& name)
{
    if (name.isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no drive name to open"));
        return nullptr;
    }
    // The name must equal strName exactly, not the longer text of GetBurnerString. Unlike opening
    // by index, this also finds an absent drive.
    OzBurnerInfo* info = nullptr;
    {
        const QMutexLocker lock(&mutex);
        info = recordNamed(name);
    }
    // The lock has ended by here, so the burner is built without the mutex held.
    return info ? openRecord(info) : nullptr;
}

OzBurner* OzDeviceManager::OpenBurner(int index)
{
    OzBurnerInfo* info = GetBurnerInfo(index);
    if (!info) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no drive %1 to open").arg(index));
        return nullptr;
    }
    return openRecord(info);
}

// With A absent and B and C present, C gives 1. A record that is absent or unknown gives the count
// of present drives, here 2, which is no valid index.
int OzDeviceManager::GetBurnerInfoIndex(OzBurnerInfo* info)
{
    const QMutexLocker lock(&mutex);
    int present = 0;
    for (const OzBurnerInfo* record : vecBurnerInfo) {
        if (!record->bExist)
            continue;
        if (record == info)
            return present;
        ++present;
    }
    return present;
}

void OzDeviceManager::Stop()
{
    // Nothing in this class sets the flag back to 1, so a stopped manager stays stopped.
    iRunning.store(0);
}

OzBurnerInfo* OzDeviceManager::GetExistOrCreateBurnerInfo(const QString& name)
{
    const QMutexLocker lock(&mutex);
    if (OzBurnerInfo* info = recordNamed(name))
        return info;
    auto* info = new OzBurnerInfo;
    info->strName = name;
    vecBurnerInfo.append(info);
    return info;
}

void OzDeviceManager::Reset()
{
    const QMutexLocker lock(&mutex);
    for (OzBurnerInfo* info : vecBurnerInfo)
        info->bExist = false;
}

void OzDeviceManager::Clean()
{
    const QMutexLocker lock(&mutex);
    qDeleteAll(vecBurnerInfo);
    vecBurnerInfo.clear();
}

void OzDeviceManager::StoreScannedDrives(const QVector<AgentParsers::ScannedDrive>& drives)
{
    // One lock spans clearing and marking, so no reader sees a moment without drives. Calling
    // Reset or GetExistOrCreateBurnerInfo here would lock the mutex twice and hang.
    const QMutexLocker lock(&mutex);
    for (OzBurnerInfo* info : vecBurnerInfo)
        info->bExist = false;
    for (const AgentParsers::ScannedDrive& drive : drives) {
        // Two listed drives of one name share a record, and the later one's write types stay.
        OzBurnerInfo* info = recordNamed(drive.name);
        if (!info) {
            info = new OzBurnerInfo;
            info->strName = drive.name;
            vecBurnerInfo.append(info);
        }
        info->bExist = true;
        info->iWriteType = drive.writeTypes;
    }
}

void OzDeviceManager::ReplaceSpeeds(OzBurnerInfo* drive, const QVector<BurnDiscSpeed>& speeds)
{
    // The pointer is used unchecked, so it must not be null.
    const QMutexLocker lock(&mutex);
    drive->vecSpeeds = speeds;
}

/*
 * Implements the disc record and the drive object that the rest of the engine works with. Each
 * OzBurner operation makes its own OzBurnCmdProcess, runs one command in it and turns the answer
 * into a pointer or a 0/1 result. The drive has to be set with SetBunrerInfo first, and Erase
 * further needs a disc record from an earlier GetDiscInfo. That record belongs to the OzBurner,
 * which deletes it in Clean.
 */
#include "idevicemanager.h"

#include "ozburncmdprocess.h"
#include "ozdeviceparser.h"
#include "ozdevicemanager.h"
#include "utils.h"

namespace {
constexpr const char* kSource = "ozburner";
}

OzDiscInfo::OzDiscInfo()
    : strName(QLatin1String(""))
{
    Init();
}

// Resets the disc's data but leaves strName alone.
void OzDiscInfo::Init()
{
    iDiscType = Profile_NoDisc;
    iReserved1 = 0;
    iReserved2 = 0;
    llWriteSpeed = 0;
    llCapacity = 0;
    llFreeSize = 0;
    bBlank = false;
    bErasable = false;
    bWritable = false;
    iNewDisc = 0;
}

bool OzDiscInfo::IsBDType(int profile)
{
    return OzDeviceParser::IsBDType(profile);
}

bool OzDiscInfo::IsDVDType(int profile)
{
    return OzDeviceParser::IsDVDType(profile);
}

// Decided from the text of the type's name, in either case, and not from the profile number
// itself.
bool OzDiscInfo::IsCDType(int profile)
{
    return OzDeviceParser::GetDiskTypeName(profile).toUpper().contains(QLatin1String("CD"));
}

bool OzDiscInfo::DiscTypeIsCanBurnType(int profile)
{
    return OzDeviceParser::IsWritebleDisc(profile);
}

qint64 OzDiscInfo::ConvertAudioCDSize(qint64 bytes)
{
    // The division comes first and drops a remainder, so only whole blocks of 2352 count: 4704
    // bytes give 2 * 2048 + 409600 = 413696, and anything under 2352 gives 409600.
    return bytes / 2352 * 2048 + 409600;
}

bool OzDiscInfo::IsCanBurn() const
{
    return OzDeviceParser::IsWritebleDisc(iDiscType);
}

OzBurner::OzBurner(IDeviceManager* manager)
    : pBurnerInfo(nullptr)
    , pDiscInfo(nullptr)
    , pDeviceManager(manager)
    , pCmdCallBack(nullptr)
{
}

OzBurner::~OzBurner()
{
    Clean();
}

void OzBurner::SetBunrerInfo(OzBurnerInfo* info)
{
    // Only the pointer is kept; the drive record is not deleted here and must stay alive while
    // this object uses it.
    pBurnerInfo = info;
}

namespace {
OzDeviceManager* implementationOf(IDeviceManager* manager)
{
    // Null for a null manager or one of another class. OzBurnCmdProcess accepts that, but its disc
    // query then fails.
    return dynamic_cast<OzDeviceManager*>(manager);
}
} // namespace

// An existing record is used again under the new name, so a pointer given out earlier stays good
// until Clean.
OzDiscInfo* OzBurner::GetOrCreateDiscInfo(QString name)
{
    if (!pDiscInfo)
        pDiscInfo = new OzDiscInfo;
    pDiscInfo->strName = name;
    return pDiscInfo;
}

OzDiscInfo* OzBurner::GetDiscInfo()
{
    if (!pBurnerInfo) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("disc query without a drive"));
        return nullptr;
    }
    OzDiscInfo* disc = GetOrCreateDiscInfo(pBurnerInfo->strName);
    // `disc` is never null at this point, so the query fills the record this object owns and makes
    // none of its own.
    OzBurnCmdProcess process(implementationOf(pDeviceManager));
    const bool present = process.GetDisc(pBurnerInfo, disc);
    // Copied out because `process` ends with this function.
    m_discQueryFailedToStart = process.ToolFailedToStart();
    if (!present) {
        // Drops the record when no disc was reported, which ends every pointer returned before and
        // makes Erase refuse until a later query finds a disc.
        Clean();
        return nullptr;
    }
    return pDiscInfo;
}

// The member pointer selects the command, so closing and ejecting share the check for a drive and
// the conversion to 1 or 0.
int OzBurner::runTrayCommand(bool (OzBurnCmdProcess::*command)(OzBurnerInfo*))
{
    if (!pBurnerInfo) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("tray command without a drive"));
        return 0;
    }
    OzBurnCmdProcess process(implementationOf(pDeviceManager));
    return (process.*command)(pBurnerInfo) ? 1 : 0;
}

int OzBurner::CloseDoor(int)
{
    return runTrayCommand(&OzBurnCmdProcess::CloseDevice);
}

int OzBurner::EjectDisc(int)
{
    return runTrayCommand(&OzBurnCmdProcess::EjectDevice);
}

int OzBurner::Erase(int mode)
{
    if (!pBurnerInfo)
        return 0;
    // Goes by the last disc query, not by a new look at the drive.
    if (!pDiscInfo || !OzDeviceParser::IsEraseableType(pDiscInfo->iDiscType)) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the disc cannot be erased"));
        return 0;
    }
    if (pCmdCallBack)
        pCmdCallBack->burnerCmdCallStatus(1, 0, nullptr);
    OzBurnCmdProcess process(implementationOf(pDeviceManager));
    const bool erased = process.Erase(pBurnerInfo, mode);
    // The second call says only that the erase is over, with the same values for success and
    // failure; the outcome is in the return value.
    if (pCmdCallBack)
        pCmdCallBack->burnerCmdCallStatus(1, 1, nullptr);
    return erased ? 1 : 0;
}

int OzBurner::LockCDROM(int lock)
{
    if (!pBurnerInfo) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("tray lock without a drive"));
        return 0;
    }
    OzBurnCmdProcess process(implementationOf(pDeviceManager));
    process.LockCDROM(pBurnerInfo, lock);
    return 0;
}

void OzBurner::Clean()
{
    delete pDiscInfo;
    // Set to null so that a second Clean, such as the one in the destructor, deletes nothing and
    // the next query makes a new record.
    pDiscInfo = nullptr;
}

void OzBurner::Release()
{
    // The object must have been made with new and must not be touched after this call.
    delete this;
}

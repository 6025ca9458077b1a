#include "ozburnercheck.h"

#include "idevicemanager.h"
#include "ozdeviceparser.h"
#include "utils.h"
#include "ozburnerjob.h"

namespace {

const char* const kSource = "ozburnercheck";

bool isCDR(int profile)
{
    return profile == Profile_CDR || profile == Profile_CDRW;
}

bool isWritableDVDOrBD(int profile)
{
    return OzDeviceParser::IsWritebleDisc(profile) && !isCDR(profile);
}

// DVD+RW, BD-RE and DVD-RAM are ready for writing right after an erase; the others are read again.
bool readyAfterErase(int profile)
{
    return profile == Profile_DVDPlusRW || profile == Profile_BDRE || profile == Profile_DVDRAM;
}

} // namespace

OzBurnerCheck::OzBurnerCheck(OzBurnerJob* job) : m_job(job) {}

const OzDiscInfo* OzBurnerCheck::currentDisc() const
{
    const OzDiscInfo* disc = m_job->currentDisc();
    if (!disc)
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no disc record for the check"));
    return disc;
}

bool OzBurnerCheck::refuse(int question, bool& gaveUp)
{
    if (m_job->PostOrSendMessage(BurnMsg_Question, question, false) == 0)
        gaveUp = true;
    return false;
}

bool OzBurnerCheck::CheckDisc(bool& gaveUp)
{
    if (!GetDevice(gaveUp)) {
        m_deviceOk = false;
        return false;
    }
    return CheckDiscOnly(gaveUp);
}

bool OzBurnerCheck::CheckDiscOnly(bool& gaveUp)
{
    return WaitDisc(gaveUp) && IsDiscNeedCDOrDVD(gaveUp) && IsCanWriteDisc(gaveUp) && IsCanWriteDisc2(gaveUp)
        && CheckDiscSizeIsEnough(gaveUp) && DiscIsEmpty(gaveUp);
}

bool OzBurnerCheck::CheckEraseDisc(bool& gaveUp)
{
    if (!WaitDisc(gaveUp) || !IsCanWriteDisc(gaveUp))
        return false;
    return DiscIsEmpty(gaveUp) || !gaveUp;
}

bool OzBurnerCheck::GetDevice(bool& gaveUp)
{
    gaveUp = false;
    JobDrive* drive = m_job->drive();
    if (!drive || drive->name().isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("disc check without a drive"));
        return false;
    }
    m_job->endDvdPlayer();
    return true;
}

bool OzBurnerCheck::WaitDisc(bool& gaveUp)
{
    gaveUp = false;
    JobDrive* drive = m_job->drive();
    if (!drive) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("disc wait without a drive"));
        return false;
    }
    for (;;) {
        m_job->setCurrentDisc(nullptr);
        const JobDrive::Query found = drive->queryDisc();
        if (found == JobDrive::Query::ToolFailed) {
            m_job->setFailureCode(BurnFail_ToolStart);
            gaveUp = true;
            return false;
        }
        if (found == JobDrive::Query::Disc || !m_job->running())
            break;
        m_job->PostOrSendMessage(BurnMsg_DiscChanged, 0, false);
        if (m_job->PostOrSendMessage(BurnMsg_Question, BurnAsk_NoDisc, false) == 0) {
            gaveUp = true;
            break;
        }
        if (m_job->ignore())
            break;
    }
    m_job->setCurrentDisc(drive->disc());
    m_job->PostOrSendMessage(BurnMsg_DiscChanged, 0, false);
    return drive->disc() != nullptr;
}

bool OzBurnerCheck::IsDiscNeedCDOrDVD(bool& gaveUp)
{
    gaveUp = false;
    const OzDiscInfo* disc = currentDisc();
    if (!disc)
        return false;
    switch (m_job->discClass()) {
    case Burn_Disc_Any:
        return true;
    case Burn_Disc_NoCD:
        return isCDR(disc->iDiscType) ? refuse(BurnAsk_NeedDVD, gaveUp) : true;
    case Burn_Disc_CDOnly:
        return isWritableDVDOrBD(disc->iDiscType) ? refuse(BurnAsk_NeedCD, gaveUp) : true;
    case Burn_Disc_NoCD2:
        return isCDR(disc->iDiscType) ? refuse(BurnAsk_NeedDVD2, gaveUp) : true;
    default:
        // The starts refuse other classes; no answer could make such a check pass.
        LogEngineFailure(kSource, __LINE__,
                         QStringLiteral("disc check for an unknown disc class %1").arg(int(m_job->discClass())));
        gaveUp = true;
        return false;
    }
}

bool OzBurnerCheck::IsCanWriteDisc(bool& gaveUp)
{
    gaveUp = false;
    const OzDiscInfo* disc = currentDisc();
    if (!disc)
        return false;
    return disc->bWritable ? true : refuse(BurnAsk_NotWritable, gaveUp);
}

bool OzBurnerCheck::IsCanWriteDisc2(bool& gaveUp)
{
    gaveUp = false;
    const OzDiscInfo* disc = currentDisc();
    if (!disc)
        return false;
    return disc->bBlank || OzDeviceParser::IsEraseableType(disc->iDiscType) ? true
                                                                 : refuse(BurnAsk_NotBlankNotErasable, gaveUp);
}

bool OzBurnerCheck::CheckDiscSizeIsEnough(bool& gaveUp)
{
    gaveUp = false;
    const OzDiscInfo* disc = currentDisc();
    if (!disc)
        return false;
    return disc->llCapacity > m_job->imageSize() ? true : refuse(BurnAsk_TooSmall, gaveUp);
}

bool OzBurnerCheck::DiscIsEmpty(bool& gaveUp)
{
    gaveUp = false;
    const OzDiscInfo* disc = currentDisc();
    if (!disc)
        return false;
    if (disc->bBlank)
        return true;
    if (!disc->bErasable)
        return refuse(BurnAsk_NotBlankNotErasable, gaveUp);
    if (!m_job->directErase() && m_job->PostOrSendMessage(BurnMsg_Question, BurnAsk_EraseDisc, false) == 0) {
        gaveUp = !m_job->continueWork();
        return false;
    }
    if (!m_job->reallyErase())
        return true;
    m_job->setAgentErasePending(false);
    if (!m_job->burnsWithRecorder()) {
        // The burn agent erases the disc itself before it writes.
        m_job->setAgentErasePending(true);
        return true;
    }
    return engineErase(gaveUp);
}

BurnerCmdErase::BurnerCmdErase(OzBurnerJob* job) : m_job(job) {}

void BurnerCmdErase::burnerCmdCallStatus(int status, int value, void*)
{
    if (!m_job)
        LogEngineFailure(kSource, __LINE__, QStringLiteral("erase progress without a job"));
    else if (status == 0)
        m_job->PostOrSendMessage(BurnMsg_ErasePercent, value, true);
    else if (status == 1)
        m_job->PostOrSendMessage(BurnMsg_EraseState, value, true);
    else
        LogEngineFailure(kSource, __LINE__, QStringLiteral("erase progress of unknown kind %1").arg(status));
}

bool OzBurnerCheck::engineErase(bool&)
{
    const int profile = m_job->currentDisc()->iDiscType;
    m_job->setEraseTimerRunning(true, profile);
    BurnerCmdErase reporter(m_job);
    const bool erased = m_job->drive()->erase(m_job->eraseMode(), &reporter);
    m_job->finishEraseEstimate();
    m_job->setEraseTimerRunning(false);
    m_job->PostOrSendMessage(BurnMsg_Erased, erased ? 1 : 0, false);
    return erased && readyAfterErase(profile);
}

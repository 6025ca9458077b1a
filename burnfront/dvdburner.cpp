/*
 * Stands between the burn front end and the engine: it owns the device manager and one job at a
 * time, and caches what is known of writers and discs. A check, a burn or an image first goes
 * through prepareJob, which swaps the old job for a new one and registers the callback that gets
 * its messages. Speed, check and erase settings live here, as they outlast a job. The cached lists
 * are guarded by m_lock and handed out as copies; the job and manager pointers are not under that
 * lock.
 */
#include "ozmburner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

namespace {

constexpr int kMessageId = 5000;
// How long a starter lets the previous job's workers finish; its last message is handled while
// they may still be ending.
constexpr int kPreviousJobWaitMs = 10000;
constexpr int kPollMs = 50;

BSBurnerInfo cachedWriter(const OzBurnerInfo& drive)
{
    BSBurnerInfo info;
    info.strName = drive.strName;
    info.strSecond = drive.strDevice;
    info.iWriteType = drive.iWriteType;
    info.vecSpeeds = drive.vecSpeeds;
    info.maxSpeed = drive.maxSpeed;
    return info;
}

BSDiscInfo cachedDisc(const OzDiscInfo& disc)
{
    BSDiscInfo info;
    info.iDiscType = disc.iDiscType;
    info.strDiscType = disc.strDiscType;
    info.llWriteSpeed = static_cast<quint64>(disc.llWriteSpeed);
    info.llCapacity = static_cast<quint64>(disc.llCapacity);
    info.llFreeSize = static_cast<quint64>(disc.llFreeSize);
    info.bBlank = disc.bBlank;
    info.bWritable = disc.bWritable;
    info.bErasable = disc.bErasable;
    return info;
}

} // namespace

DVDBurner* DVDBurner::Instance()
{
    // Made once and never destroyed by the static teardown: the engine is released from the
    // application object's destructor (releaseEngine), while Qt still stands.
    static DVDBurner* const instance = new DVDBurner;
    return instance;
}

DVDBurner::DVDBurner()
    : m_deviceManager(IDeviceManager::Create())
{
    qAddPostRoutine(&DVDBurner::releaseEngine);
}

void DVDBurner::releaseEngine()
{
    Instance()->Clean();
}

// Both pointers are set to null after release, so a second call does nothing and the null checks
// in the other methods hold.
void DVDBurner::Clean()
{
    // The job was made on the device manager, so it goes first.
    if (m_job) {
        m_job->Release();
        m_job = nullptr;
    }
    if (m_deviceManager) {
        m_deviceManager->Release();
        m_deviceManager = nullptr;
    }
}

void DVDBurner::StopBeforeExit()
{
    if (m_deviceManager)
        m_deviceManager->Stop();
}

bool DVDBurner::IsRunning() const
{
    return m_job && m_job->IsRunning();
}

void DVDBurner::Stop()
{
    if (m_job)
        m_job->Stop();
}

void DVDBurner::SetReturn(int value)
{
    if (m_job)
        m_job->SetReturn(value);
}

void DVDBurner::SetIgnore(int value)
{
    if (m_job)
        m_job->SetIgnore(value);
}

void DVDBurner::SetContinueWork(int value)
{
    if (m_job)
        m_job->SetContinueWork(value);
}

void DVDBurner::SetXSpeed(const QString& speed)
{
    m_speed = speed;
}

void DVDBurner::SetOnlyCheck(int value)
{
    m_onlyCheck = value != 0;
}

void DVDBurner::SetDirectErase(int value)
{
    m_directErase = value != 0;
}

// A new job has none of the old one's settings, so callers set speed, UDF and the like after this
// returns true. On false nothing may be started.
bool DVDBurner::prepareJob(OzBurnerCallback* callback)
{
    if (!m_deviceManager)
        return false;
    if (m_job && m_job->IsRunning()) {
        const QDeadlineTimer deadline(kPreviousJobWaitMs);
        // Each round handles events for up to 50 ms and then sleeps 50 ms. Slots can therefore run
        // before prepareJob returns.
        while (m_job->IsRunning() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
            QThread::msleep(kPollMs);
        }
        // Past the deadline the old job stays in m_job, still with its own callback, and the start
        // is refused.
        if (m_job->IsRunning())
            return false;
    }
    if (m_job)
        m_job->Release();
    // If this yields null, m_job no longer points at the released job, and later calls see that
    // there is none.
    m_job = IBurnerJob::Create(m_deviceManager);
    if (!m_job)
        return false;
    m_job->SetBurnDiscType(Burn_Disc_NoCD);
    m_job->Register(callback);
    return true;
}

bool DVDBurner::StartCheckBurnDVDFirst(OzBurnerCallback* callback, unsigned long long size, const QString& drive)
{
    if (!prepareJob(callback))
        return false;
    m_job->SetInfactErase(0);
    // Set before the start because the job's questions are answered by way of onlyCheck(), and a
    // question may come as soon as the job runs.
    m_onlyCheck = true;
    if (m_job->StartBurnerCheck(drive, static_cast<qint64>(size), kMessageId, 0) != 0)
        return true;
    m_onlyCheck = false;
    return false;
}

bool DVDBurner::BurnDiscFromFolder(OzBurnerCallback* callback, const QString& folder, const QString& drive,
                                   const QString& volume)
{
    if (!prepareJob(callback))
        return false;
    m_job->SetWirteXSpeed(m_speed);
    m_job->SetFirstCheckError(true);
    m_job->SetUDF(1);
    // The consent to erase is usually given during the check, whose job is gone by now;
    // m_directErase carries it over to this one.
    if (m_directErase)
        m_job->SetDirectErase(1);
    m_job->SetDVDVideo(1);
    return m_job->StartBurnerFolder(drive, folder, volume, kMessageId, 0) != 0;
}

bool DVDBurner::MakeISOFromFolder(OzBurnerCallback* callback, const QString& folder, const QString& volume,
                                  const QString& isoPath)
{
    if (!prepareJob(callback))
        return false;
    m_job->SetWirteXSpeed(m_speed);
    m_job->SetFirstCheckError(true);
    m_job->SetUDF(1);
    return m_job->StartMakeISOFromFolder(isoPath, folder, volume, kMessageId) != 0;
}

// A finished job is kept until the next prepareJob, so its reason can still be read after its end
// message.
QString DVDBurner::lastFailureReason() const
{
    return m_job ? m_job->GetLastErrorStdOut() : QString();
}

// Answers 0 as well when there is no manager or the drive cannot be opened, so 0 alone does not
// tell these cases from the engine's own result.
int DVDBurner::DuplaToolsEject(const QString& drive)
{
    if (!m_deviceManager)
        return 0;
    OzBurner* handle = m_deviceManager->OpenBurner(drive);
    if (!handle)
        return 0;
    const int result = handle->EjectDisc(0);
    handle->Release();
    return result;
}

void DVDBurner::UpdateDevices()
{
    if (!m_deviceManager)
        return;
    m_deviceManager->UpdateDriver();
    const QMutexLocker lock(&m_lock);
    m_writers.clear();
    const int count = m_deviceManager->GetBurnerInfoCount();
    for (int i = 0; i < count; ++i) {
        OzBurnerInfo drive;
        // Drives that cannot write are of no use to the chooser.
        if (m_deviceManager->GetBurnerInfoCopy(i, drive) && drive.iWriteType != 0)
            m_writers.append(cachedWriter(drive));
    }
}

void DVDBurner::UpdateDiscs()
{
    if (!m_deviceManager)
        return;
    // The drives are opened and queried on a copy, outside the lock, so readers of the cached
    // lists do not wait for slow hardware.
    QVector<BSBurnerInfo> writers;
    {
        const QMutexLocker lock(&m_lock);
        writers = m_writers;
    }
    QMap<QString, BSDiscInfo> discs;
    for (BSBurnerInfo& writer : writers) {
        OzBurner* handle = m_deviceManager->OpenBurner(writer.strName);
        // A drive that cannot be opened stays in the list with its earlier speeds but gets no disc
        // entry, as the map is built afresh.
        if (!handle)
            continue;
        if (const OzDiscInfo* disc = handle->GetDiscInfo())
            discs.insert(writer.strName, cachedDisc(*disc));
        // The disc query leaves the drive's speeds at what this disc allows.
        UpdateMacSpeedList(writer);
        handle->Release();
    }
    const QMutexLocker lock(&m_lock);
    // Both lists are replaced under one lock, so a reader holding it never finds new discs beside
    // old speeds.
    m_discs = discs;
    m_writers = writers;
}

void DVDBurner::UpdateMacSpeedList(BSBurnerInfo& info) const
{
    // The drive is looked up by name because its index may differ from its place in m_writers.
    // Without a match the speed list stays empty and maxSpeed keeps its value.
    info.vecSpeeds.clear();
    const int count = m_deviceManager->GetBurnerInfoCount();
    for (int i = 0; i < count; ++i) {
        OzBurnerInfo drive;
        if (m_deviceManager->GetBurnerInfoCopy(i, drive) && drive.strName == info.strName) {
            info.vecSpeeds = drive.vecSpeeds;
            info.maxSpeed = drive.maxSpeed;
            return;
        }
    }
}

void DVDBurner::UpdateDiscInfo(const QString& drive)
{
    if (!m_job)
        return;
    // Takes the disc from the job's own view instead of opening the drive again. No disc removes
    // the entry, so GetDiscInfo then answers nullopt rather than the previous disc.
    const OzDiscInfo* disc = m_job->GetCurDiscInfo();
    const QMutexLocker lock(&m_lock);
    if (disc)
        m_discs.insert(drive, cachedDisc(*disc));
    else
        m_discs.remove(drive);
}

QVector<BSBurnerInfo> DVDBurner::GetBurnerInfos() const
{
    const QMutexLocker lock(&m_lock);
    return m_writers;
}

std::optional<BSBurnerInfo> DVDBurner::GetBurnerInfo(const QString& name) const
{
    const QMutexLocker lock(&m_lock);
    for (const BSBurnerInfo& writer : m_writers) {
        if (writer.strName == name)
            return writer;
    }
    return std::nullopt;
}

std::optional<BSDiscInfo> DVDBurner::GetDiscInfo(const QString& name) const
{
    const QMutexLocker lock(&m_lock);
    const auto found = m_discs.constFind(name);
    if (found == m_discs.constEnd())
        return std::nullopt;
    // The value is copied out before the lock is let go, so a later refresh cannot change what the
    // caller holds.
    return *found;
}

/*
 * Estimates erase progress from elapsed ticks, not from the drive. InitTime picks the duration and
 * zeroes the count, GetPos advances it, and DoLastTime closes it with 100.
 */
#include "erasetimer.h"

#include "ozdeviceparser.h"
#include "utils.h"

EraseTimer::EraseTimer(QObject* parent) : QTimer(parent) {}

int EraseTimer::EstimatedSeconds(int profile, int eraseMode)
{
    const bool full = eraseMode != 0;
    switch (profile) {
    case Profile_CDRW: return full ? 600 : 120;
    case Profile_DVDRAM:
    case Profile_DVDRWRestricted:
    case Profile_DVDRWSequential: return full ? 1800 : 180;
    case Profile_DVDPlusRW: return full ? 1800 : 30;
    case Profile_BDRE: return full ? 3600 : 30;
    default: return 0;
    }
}

void EraseTimer::InitTime(int profile, int eraseMode)
{
    m_ticks = 0;
    m_total = EstimatedSeconds(profile, eraseMode);
    if (m_total == 0)
        LogEngineFailure("erasetimer", __LINE__, QStringLiteral("no erase estimate for disc profile %1").arg(profile));
}

int EraseTimer::GetPos()
{
    const int ticks = ++m_ticks;
    const int total = m_total;
    return total > 0 ? int(qint64(ticks) * 100 / total) : 0;
}

void EraseTimer::DoLastTime(const std::function<void(int)>& post)
{
    if (m_ticks < m_total) {
        // With 60 of 120 ticks gone the step is 20. TickPercent adds a tick itself, so the jumps
        // show 81/120 = 67 and 102/120 = 85.
        const int step = (m_total - m_ticks) / 3;
        for (int jump = 0; jump < 2; ++jump) {
            m_ticks += step;
            post(TickPercent());
        }
    }
    post(100);
}

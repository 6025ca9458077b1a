#include "erasetimer.h"

#include "utils.h"

EraseTimer::EraseTimer(QObject* parent) : QTimer(parent) {}

int EraseTimer::EstimatedSeconds(int profile, int eraseMode)
{
    const bool full = eraseMode != 0;
    switch (profile) {
    case 10: return full ? 600 : 120;       // CD-RW
    case 18:                                 // DVD-RAM
    case 19: case 20: return full ? 1800 : 180; // DVD-RW
    case 26: return full ? 1800 : 30;        // DVD+RW
    case 67: return full ? 3600 : 30;        // BD-RE
    default: return 0;
    }
}

void EraseTimer::InitTime(int profile, int eraseMode)
{
    m_ticks = 0;
    m_total = EstimatedSeconds(profile, eraseMode);
    if (m_total == 0)
        LogEngineFailure("erasetimer", __LINE__);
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
        const int step = (m_total - m_ticks) / 3;
        for (int jump = 0; jump < 2; ++jump) {
            m_ticks += step;
            post(TickPercent());
        }
    }
    post(100);
}

#include "packettimeline.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

void PacketTimeline::reset(const AVStream* stream)
{
    m_stream = stream;
    m_offset = 0;
    m_lastStart = AV_NOPTS_VALUE;
    m_lastEnd = AV_NOPTS_VALUE;
    m_mended = false;
}

int64_t PacketTimeline::place(const AVPacket* packet)
{
    const int64_t raw = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (raw == AV_NOPTS_VALUE || !m_stream)
        return raw;
    int64_t time = raw + m_offset;
    if (m_lastStart != AV_NOPTS_VALUE && time < m_lastStart) {
        m_offset += m_lastEnd - time;
        time = m_lastEnd;
        m_mended = true;
    }
    m_lastStart = time;
    m_lastEnd = time + plausibleDuration(packet->duration);
    return time;
}

int64_t PacketTimeline::plausibleDuration(int64_t duration) const
{
    // The last packet of a part may carry a length that is none at all (a negative count taken as
    // unsigned); no real frame lasts longer than FLAC's largest, 65535 samples at 4 kHz.
    constexpr int64_t kLongestMicroseconds = 65536LL * 1000000 / 4000;
    const int64_t longest = av_rescale_q(kLongestMicroseconds, AV_TIME_BASE_Q, m_stream->time_base);
    return duration > 0 && duration <= longest ? duration : 0;
}

#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVPacket;
struct AVStream;

// The packet times of one stream made continuous. A chained Ogg (files joined end to end, as
// recorded streams are) counts its time again from zero with each part, and in later parts steps
// back at every page: a packet that goes back in time is placed where the one before it ended, so
// that the parts follow one another as a player plays them.
class PacketTimeline
{
public:
    // Forgets every packet placed; times then count from the next one.
    void reset(const AVStream* stream);

    // The packet's time on the continuous timeline, in its stream's time base; AV_NOPTS_VALUE when
    // it carries none.
    int64_t place(const AVPacket* packet);
    // Where the last packet placed ends; AV_NOPTS_VALUE before the first.
    int64_t end() const { return m_lastEnd; }
    // Some packet went back in time: a header's length tells of the first part only.
    bool mended() const { return m_mended; }

private:
    int64_t plausibleDuration(int64_t duration) const;

    const AVStream* m_stream = nullptr;
    int64_t m_offset = 0;
    int64_t m_lastStart = AV_NOPTS_VALUE;
    int64_t m_lastEnd = AV_NOPTS_VALUE;
    bool m_mended = false;
};

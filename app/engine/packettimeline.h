#pragma once

#include <QByteArrayList>

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVPacket;
struct AVStream;
struct AVVorbisParseContext;

// The packet times of one stream made continuous. A chained Ogg (files joined end to end, as
// recorded streams are) counts its time again from zero with each part, in that part's own sample
// rate: each part is placed where the one before it ended, at its own rate, as a player plays them.
// A later part brings its codec headers as packets; these last no time.
class PacketTimeline
{
public:
    PacketTimeline() = default;
    ~PacketTimeline();
    PacketTimeline(const PacketTimeline&) = delete;
    PacketTimeline& operator=(const PacketTimeline&) = delete;

    // Forgets every packet placed; times then count from the next one, in the stream's own units.
    void reset(const AVStream* stream);

    // The packet's time on the continuous timeline, in its stream's time base; AV_NOPTS_VALUE when
    // it carries none.
    int64_t place(const AVPacket* packet);
    // Where the last packet placed ends; AV_NOPTS_VALUE before the first.
    int64_t end() const { return m_lastEnd; }
    // The last packet placed is a codec header of a part, not sound.
    bool header() const { return m_header; }
    // The last packet placed opened a part after the first: a decoder starts afresh there.
    bool partBegan() const { return m_began; }
    // A part after the first has been placed: a header's length tells of one part only.
    bool chained() const { return m_chained; }

private:
    void beginPart(int rate);
    // Durations of a later Vorbis part: the demuxer counts them with the first part's block sizes.
    void keepVorbisHeader(const AVPacket* packet);
    int64_t placeVorbis(const AVPacket* packet);
    int64_t inStreamBase(int64_t partUnits) const;
    int64_t plausibleDuration(int64_t duration) const;
    void forgetVorbis();

    const AVStream* m_stream = nullptr;
    // The unit of the current part's times: its sample rate's, or the stream's time base in the
    // first part.
    int m_partRate = 0;
    int64_t m_offset = 0;
    bool m_partPending = false;     // a part has begun and its first sound is still to come
    int64_t m_lastStart = AV_NOPTS_VALUE;
    int64_t m_lastEnd = AV_NOPTS_VALUE;
    bool m_header = false;
    bool m_began = false;
    bool m_chained = false;
    QByteArrayList m_vorbisHeaders;
    AVVorbisParseContext* m_vorbis = nullptr;
};

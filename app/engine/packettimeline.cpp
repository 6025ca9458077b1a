#include "packettimeline.h"

#include <cstring>

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace {

// What a packet of a part's codec headers tells: whether it is one, and whether it is the first
// one of a part, with the part's sample rate (0 when it gives none).
struct PartHeader
{
    bool header = false;
    bool opensPart = false;
    int rate = 0;
};

PartHeader partHeaderOf(AVCodecID codec, const AVPacket* packet)
{
    const uint8_t* data = packet->data;
    const int size = data ? packet->size : 0;
    PartHeader part;
    switch (codec) {
    case AV_CODEC_ID_VORBIS:
        // Sound packets start with a clear bit, headers with their odd type and "vorbis"; the
        // identification header holds the rate at byte 12.
        part.header = size >= 7 && (data[0] & 1) && std::memcmp(data + 1, "vorbis", 6) == 0;
        part.opensPart = part.header && data[0] == 1;
        if (part.opensPart && size >= 16)
            part.rate = int(qMin<uint32_t>(AV_RL32(data + 12), INT_MAX));
        break;
    case AV_CODEC_ID_FLAC:
        // Sound frames start with their sync code 0xFF; the Ogg mapping's first header is 0x7F
        // "FLAC" with the stream information, whose rate is 20 bits at byte 27; the others are
        // metadata blocks.
        part.header = size >= 1 && data[0] != 0xFF;
        part.opensPart = part.header && size >= 5 && data[0] == 0x7F && std::memcmp(data + 1, "FLAC", 4) == 0;
        if (part.opensPart && size >= 30)
            part.rate = (data[27] << 12) | (data[28] << 4) | (data[29] >> 4);
        break;
    case AV_CODEC_ID_OPUS:
        // Opus counts its time at 48 kHz whatever rate its header names.
        part.opensPart = size >= 8 && std::memcmp(data, "OpusHead", 8) == 0;
        part.header = part.opensPart || (size >= 8 && std::memcmp(data, "OpusTags", 8) == 0);
        part.rate = part.opensPart ? 48000 : 0;
        break;
    default:
        break;
    }
    return part;
}

// Samples the decoder drops from the packet's start (an Opus part's pre-skip).
int64_t skippedAtStart(const AVPacket* packet)
{
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    return skip && size >= 4 ? AV_RL32(skip) : 0;
}

} // namespace

PacketTimeline::~PacketTimeline()
{
    forgetVorbis();
}

void PacketTimeline::reset(const AVStream* stream)
{
    m_stream = stream;
    m_partRate = 0;
    m_offset = 0;
    m_partPending = false;
    m_lastStart = AV_NOPTS_VALUE;
    m_lastEnd = AV_NOPTS_VALUE;
    m_header = false;
    m_began = false;
    m_chained = false;
    forgetVorbis();
}

int64_t PacketTimeline::place(const AVPacket* packet)
{
    m_header = false;
    m_began = false;
    if (!m_stream)
        return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;

    const AVCodecID codec = m_stream->codecpar->codec_id;
    const PartHeader part = partHeaderOf(codec, packet);
    if (part.header) {
        m_header = true;
        if (part.opensPart && m_lastEnd != AV_NOPTS_VALUE) {
            beginPart(part.rate);
            m_began = true;
        }
        if (codec == AV_CODEC_ID_VORBIS && m_chained)
            keepVorbisHeader(packet);
        return m_lastEnd;
    }
    if (m_vorbis)
        return placeVorbis(packet);

    const int64_t raw = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (raw == AV_NOPTS_VALUE)
        return raw;
    int64_t time = inStreamBase(raw) + m_offset;
    // Vorbis parts open with their headers; their times going back are the demuxer
    // setting right what it guessed on the page a seek landed on.
    const bool headed = codec == AV_CODEC_ID_VORBIS;
    if (!headed && !m_partPending && m_lastStart != AV_NOPTS_VALUE && time < m_lastStart) {
        // A part that brings no header of its own counts from zero again; one that starts with a
        // pre-skip (Opus, as the demuxer hands it on) is a new stream for its decoder too.
        beginPart(0);
        m_began = skippedAtStart(packet) > 0;
    }
    if (m_partPending) {
        // What the decoder skips at the part's start is no sound: its first sample follows the
        // last part's last.
        m_offset = m_lastEnd - inStreamBase(raw + skippedAtStart(packet));
        time = inStreamBase(raw) + m_offset;
        m_partPending = false;
    }
    m_lastStart = time;
    m_lastEnd = time + plausibleDuration(inStreamBase(packet->duration));
    return time;
}

void PacketTimeline::beginPart(int rate)
{
    m_chained = true;
    m_partPending = true;
    if (rate > 0)
        m_partRate = rate;
    forgetVorbis();
}

void PacketTimeline::keepVorbisHeader(const AVPacket* packet)
{
    if (packet->data[0] == 1)
        m_vorbisHeaders.clear();
    m_vorbisHeaders.append(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size));
    if (packet->data[0] != 5 || m_vorbisHeaders.size() != 3)
        return;
    // The parser takes the three headers each after its length in two bytes.
    QByteArray extradata;
    for (const QByteArray& header : qAsConst(m_vorbisHeaders)) {
        if (header.size() > 0xFFFF)
            return;
        extradata.append(char(header.size() >> 8)).append(char(header.size() & 0xFF)).append(header);
    }
    m_vorbis = av_vorbis_parse_init(reinterpret_cast<const uint8_t*>(extradata.constData()), int(extradata.size()));
}

int64_t PacketTimeline::placeVorbis(const AVPacket* packet)
{
    const int samples = av_vorbis_parse_frame(m_vorbis, packet->data, packet->size);
    const int64_t duration = plausibleDuration(inStreamBase(qMax(0, samples)));
    // A part's first packet completes no block: it sounds nothing and ends where the part begins.
    const int64_t time = m_partPending ? m_lastEnd - duration : m_lastEnd;
    m_partPending = false;
    m_lastStart = time;
    m_lastEnd = time + duration;
    return time;
}

int64_t PacketTimeline::inStreamBase(int64_t partUnits) const
{
    return m_partRate > 0 ? av_rescale_q(partUnits, AVRational{1, m_partRate}, m_stream->time_base) : partUnits;
}

int64_t PacketTimeline::plausibleDuration(int64_t duration) const
{
    // The last packet of a part may carry a length that is none at all (a negative count taken as
    // unsigned); no real frame lasts longer than FLAC's largest, 65535 samples at 4 kHz.
    constexpr int64_t kLongestMicroseconds = 65536LL * 1000000 / 4000;
    const int64_t longest = av_rescale_q(kLongestMicroseconds, AV_TIME_BASE_Q, m_stream->time_base);
    return duration > 0 && duration <= longest ? duration : 0;
}

void PacketTimeline::forgetVorbis()
{
    av_vorbis_parse_free(&m_vorbis);
    m_vorbisHeaders.clear();
}

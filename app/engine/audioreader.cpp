#include "audioreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "clipfileprobe.h"
#include "ffmpegerror.h"
#include "packettimeline.h"
#include "sampledecoding.h"

namespace {

// The largest decoded audio frame of the older decoding interface; the work buffer starts there
// and grows only for frames that are larger still (FLAC allows 65535 samples per frame).
constexpr int kWorkBufferBytes = 192000;
constexpr int kBytesPerSample = 2;

// No real clip lies outside these; a header that claims more would size the resampler's filter
// bank and buffers by a number nobody checked (a rate of 2 GHz sets up a filter of gigabytes).
constexpr int kMinSampleRate = 4000;
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 8;

// Opus needs 80 ms of decoding before the sound it gives is whole, wherever the seek lands (what
// its container tells, if anything, may be less).
constexpr double kOpusPreroll = 0.08;
// After a seek, a decoder lacks what it carries from frame to frame: the overlap of its transform,
// MP3's bit reservoir of a few frames back, a WMA decoder's two packets. A seek aims this much
// before the time asked for, and the sound before it is dropped.
constexpr double kDecoderHistory = 0.25;

// The first frames, decoded at open, from which the clip's first sample is placed in the stream's
// time: enough that a stamp off among them does not move it, few enough to hold.
constexpr int kOriginFrames = 16;
constexpr double kOriginSeconds = 0.5;

QString tr(const char* text)
{
    return QCoreApplication::translate("AudioReader", text);
}

double median(std::vector<double> values)
{
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Why a stream of this rate and channel count is not read; empty when it is.
QString formatRefusal(int sampleRate, int channels)
{
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate)
        return tr("its sample rate of %1 Hz is outside %2 to %3 Hz")
            .arg(sampleRate).arg(kMinSampleRate).arg(kMaxSampleRate);
    if (channels < 1 || channels > kMaxChannels)
        return tr("it has %1 channels, and at most %2 are read").arg(channels).arg(kMaxChannels);
    return QString();
}

struct OpenedFile
{
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int streamIndex = -1;
    bool chained = false;
    QString refusal;    // why no stream was taken, when none was
};

void closeAudioFile(OpenedFile& file)
{
    avcodec_free_context(&file.codec);
    avformat_close_input(&file.format);
    avio_closep(&file.io);
}

// No other protocol is allowed, whatever the name says, for the file nor for anything its format
// refers to.
AVDictionary* localFilesOnly()
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

// A decoder of the stream, opened; null when there is none or it does not open.
AVCodecContext* openDecoder(const AVStream* stream)
{
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return nullptr;
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    if (codec && avcodec_parameters_to_context(codec, stream->codecpar) >= 0
        && avcodec_open2(codec, decoder, nullptr) >= 0) {
        codec->pkt_timebase = stream->time_base;
        return codec;
    }
    avcodec_free_context(&codec);
    return nullptr;
}

// Opens a local file and the decoder of its first audio stream that has one that opens and whose
// rate and channels are bounded. The file's own structure is checked first, through the same
// descriptor FFmpeg then reads. Returns false with format null when the file can't be opened or
// read as media; with format set but no codec when it holds no usable audio. Either way
// file.refusal says why.
bool openAudioFile(const QString& path, OpenedFile& file)
{
    file.refusal = tr("not an audio clip it can read");
    const QByteArray url = QByteArrayLiteral("file:") + path.toUtf8();
    AVDictionary* options = localFilesOnly();
    const int reached = avio_open2(&file.io, url.constData(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (reached < 0)
        return false;
    const ClipFileProbe probe(file.io);
    file.chained = probe.chained();
    if (!probe.refusal().isEmpty()) {
        file.refusal = probe.refusal();
        closeAudioFile(file);
        return false;
    }
    file.format = avformat_alloc_context();
    if (!file.format) {
        closeAudioFile(file);
        return false;
    }
    file.format->pb = file.io;
    file.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    options = localFilesOnly();
    const int opened = avformat_open_input(&file.format, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0 || avformat_find_stream_info(file.format, nullptr) < 0) {
        closeAudioFile(file);
        return false;
    }
    file.refusal = tr("it holds no audio it can decode");
    for (unsigned int i = 0; i < file.format->nb_streams; ++i) {
        const AVCodecParameters* parameters = file.format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const QString refusal = formatRefusal(parameters->sample_rate, parameters->ch_layout.nb_channels);
        if (!refusal.isEmpty()) {
            file.refusal = refusal;
            continue;
        }
        if (AVCodecContext* codec = openDecoder(file.format->streams[i])) {
            file.refusal.clear();
            file.codec = codec;
            file.streamIndex = int(i);
            return true;
        }
    }
    return false;
}

// The header's length, or the end of the stream's last packet when the file stops well before that
// (a file cut short keeps the header of the whole), when the header gives none, or when the length
// is only guessed from the bit rate. Reads the packets, from where the stream information left
// them, without decoding them.
double lengthTheFileHolds(const OpenedFile& file, double claimed)
{
    const AVStream* stream = file.format->streams[file.streamIndex];
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return claimed;
    PacketTimeline timeline;
    timeline.reset(stream);
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    while (av_read_frame(file.format, packet) >= 0) {
        if (packet->stream_index == file.streamIndex) {
            const int64_t time = timeline.place(packet);
            if (time != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE || time < first)
                    first = time;
                last = last == AV_NOPTS_VALUE ? timeline.end() : qMax(last, timeline.end());
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (last == AV_NOPTS_VALUE)
        return claimed;
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : first;
    const double measured = (last - origin) * av_q2d(stream->time_base);
    if (measured <= 0)
        return claimed;
    // Frame rounding and encoder padding part the two by far less than this.
    constexpr double kShortfall = 0.5;
    const bool guessed = file.format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const bool partsUnknownToTheHeader = file.chained || timeline.chained();
    return guessed || partsUnknownToTheHeader || claimed < 0.001 || measured + kShortfall < claimed ? measured
                                                                                                    : claimed;
}

// "0:12.3": minutes, seconds and tenths into the clip, as its playback shows them.
QString clipTimeText(double seconds)
{
    const qint64 tenths = qMax<qint64>(0, qint64(seconds * 10));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg(tenths % 600 / 10, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

QString layoutName(const AVChannelLayout& layout)
{
    char name[64] = {};
    return av_channel_layout_describe(&layout, name, sizeof name) > 0 ? QString::fromUtf8(name)
                                                                      : QStringLiteral("?");
}

void channelLayoutOf(const AVFrame* frame, AVChannelLayout& layout)
{
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&layout, &frame->ch_layout);
}

} // namespace

AudioReader::AudioReader() = default;

AudioReader::~AudioReader()
{
    close();
    av_channel_layout_uninit(&m_resamplerLayout);
}

bool AudioReader::open(const QString& path, const AudioInfo& target)
{
    close();
    m_path = path;
    m_target = target;
    m_streamIndex = -1;
    m_endOfClip = false;
    m_nextTime = 0;
    m_starting = false;
    m_checkLanding = false;
    m_skipUntil = -std::numeric_limits<double>::infinity();
    m_skipped = false;
    m_checkRewind = false;
    m_firstPacketSeen = false;
    m_firstPacketTime = AV_NOPTS_VALUE;
    m_chained = false;
    m_pageMatters = false;
    m_firstPartGrid = 0;
    m_failure.clear();
    if (!formatRefusal(m_target.sampleRate, m_target.channels).isEmpty() || !openFile())
        return false;

    const AVCodecParameters* parameters = m_format->streams[m_streamIndex]->codecpar;
    m_neededPreroll = parameters->seek_preroll > 0 ? double(parameters->seek_preroll) / parameters->sample_rate : 0;
    if (parameters->codec_id == AV_CODEC_ID_OPUS)
        m_neededPreroll = qMax(m_neededPreroll, kOpusPreroll);
    m_preroll = m_neededPreroll + kDecoderHistory;
    learnOrigin();
    return true;
}

bool AudioReader::openFile()
{
    OpenedFile file;
    const bool found = openAudioFile(m_path, file);
    m_io = file.io;
    m_format = file.format;
    if (!found) {
        close();
        return false;
    }
    m_codec = file.codec;
    m_streamIndex = file.streamIndex;
    m_chained = m_chained || file.chained;
    m_timeline.reset(m_format->streams[m_streamIndex]);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame || !reserveStaged(kWorkBufferBytes)) {
        close();
        return false;
    }
    m_atStart = true;
    return true;
}

void AudioReader::learnOrigin()
{
    // The clip starts with the first sample its decoder gives from the file's start, whatever the
    // stream's start time says: a WMA decoder stamps its frames some packets ahead of their sound.
    // Where that sample lies in the stream's time is read from the stamps of the first frames
    // against the samples decoded before each, not from the first stamp alone: a container that
    // counts in milliseconds rounds the first frame of Opus (13.5 ms) otherwise than the rest, and
    // Vorbis stamps a frame after a short block apart from its sound.
    const AVStream* stream = m_format->streams[m_streamIndex];
    m_origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
    std::vector<double> origins;
    double decoded = 0;
    while (int(m_held.size()) < kOriginFrames && decoded < kOriginSeconds && decodeFrame() == 0) {
        if (m_frame->best_effort_timestamp != AV_NOPTS_VALUE)
            origins.push_back(m_frame->best_effort_timestamp * av_q2d(stream->time_base) - decoded);
        if (m_frame->sample_rate > 0)
            decoded += double(m_frame->nb_samples) / m_frame->sample_rate;
        m_firstPartGrid = std::gcd(m_firstPartGrid, m_frame->nb_samples);
        AVFrame* held = av_frame_alloc();
        if (!held)
            break;
        av_frame_move_ref(held, m_frame);
        m_held.push_back(held);
    }
    if (!origins.empty())
        m_origin = median(origins);
    m_endOfClip = false;
    m_atStart = !m_held.empty();
    beginPart(0, m_firstPartGrid);
    resetLanding(true);
}

int AudioReader::seek(double seconds)
{
    m_endOfClip = false;
    if (!m_format)
        return -1;
    m_startTime = seconds;
    m_starting = true;
    m_seekBack = 0;
    return seekBefore(seconds - m_preroll);
}

int AudioReader::seekBefore(double target)
{
    m_nextTime = qMax(0.0, target);
    m_checkLanding = false;
    m_pageMatters = false;
    if (target <= 0) {
        // From the file's start, all of it: what a decoder drops there (a pre-skip) is no sound.
        m_skipUntil = -std::numeric_limits<double>::infinity();
        return rewind();
    }
    m_skipUntil = target;
    m_checkLanding = true;
    // A chain's demuxer finds nothing past its first part once it has sought: the file is read
    // from its start instead.
    if (m_chained)
        return rewind();
    const AVStream* stream = m_format->streams[m_streamIndex];
    const int64_t at = std::llround((m_origin + target) / av_q2d(stream->time_base));
    const int result = av_seek_frame(m_format, m_streamIndex, at, AVSEEK_FLAG_BACKWARD);
    if (result < 0)
        return rewind();
    restartDecoding();
    m_pageMatters = true;
    m_atStart = false;
    return result;
}

int AudioReader::rewind()
{
    if (m_atStart)
        return 0;
    // The demuxer's own way back keeps what it has learnt of the file (where an MP3's frames lie);
    // it must land on the file's first packet, or the file is opened again.
    if (!m_chained && m_firstPacketTime != AV_NOPTS_VALUE
        && av_seek_frame(m_format, m_streamIndex, m_firstPacketTime, AVSEEK_FLAG_BACKWARD) >= 0) {
        restartDecoding();
        // A decoder new as at the open: one flushed may not drop again what it dropped at its
        // start (Opus's pre-skip that Matroska states as the codec's delay).
        AVCodecContext* fresh = openDecoder(m_format->streams[m_streamIndex]);
        if (fresh) {
            avcodec_free_context(&m_codec);
            m_codec = fresh;
            resetLanding(true);
            m_checkRewind = true;
            return 0;
        }
    }
    return reopen();
}

int AudioReader::reopen()
{
    close();
    if (!openFile())
        return -1;
    beginPart(0, m_firstPartGrid);
    resetLanding(true);
    return 0;
}

void AudioReader::seekFurtherBack()
{
    m_seekBack = qMax(1.0, 2 * m_seekBack);
    seekBefore(m_startTime - m_preroll - m_seekBack);
}

void AudioReader::restartDecoding()
{
    // Nothing decoded before the seek may sound after it, nor stay in the resampler's filter.
    avcodec_flush_buffers(m_codec);
    m_draining = false;
    dropHeld();
    m_skipped = false;
    dropStaged();
    forgetResampler();
    m_timeline.reset(m_format->streams[m_streamIndex]);
    beginPart(0, m_firstPartGrid);
    resetLanding(false);
}

void AudioReader::dropHeld()
{
    for (AVFrame*& frame : m_held)
        av_frame_free(&frame);
    m_held.clear();
}

void AudioReader::resetLanding(bool fromStart)
{
    m_fromStart = fromStart;
    m_placed = false;
    m_landings.clear();
    m_sinceLanding = 0;
    m_landingUnsure = false;
    m_landingPosition = kNoPosition;
    m_crossedPage = false;
}

void AudioReader::beginPart(double start, int grid)
{
    m_partStart = start;
    m_partGrid = grid;
}

bool AudioReader::decodeAudio(SampleDecoding& buffer, int n)
{
    const qint64 goal = qint64(n) * 256;
    buffer.writePos &= ~1;

    for (;;) {
        if (m_stagedBytes > 0) {
            const int copied = qMin(m_stagedBytes, buffer.room());
            if (copied > 0) {
                unsigned char* to = buffer.buffer + buffer.writePos;
                if (m_stagedSilent)
                    std::memset(to, 0, size_t(copied));
                else
                    std::memcpy(to, m_staged + m_stagedOffset, size_t(copied));
                buffer.writePos += copied;
                m_stagedOffset += copied;
                m_stagedBytes -= copied;
            }
            if (m_stagedBytes > 0)
                return true;  // the buffer is full up to its margin
            dropStaged();
        }
        if (buffer.writePos >= goal)
            return true;
        if (!m_codec) {
            m_endOfClip = true;
            return true;
        }
        if (receiveFrame() != 0)
            return true;

        m_atStart = false;
        const double time = placeFrame();
        if (landedLate(time) || (m_landingUnsure && m_pageMatters && reachesStart(time))) {
            av_frame_unref(m_frame);
            seekFurtherBack();
            continue;
        }
        const int skipped = samplesBeforeStart(time);
        QString why;
        const bool converted = skipped >= m_frame->nb_samples || convertFrame(why, skipped);
        if (!converted)
            silenceFrame(time, skipped, why);
        if (m_frame->sample_rate > 0)
            m_nextTime = time + double(m_frame->nb_samples) / m_frame->sample_rate;
        av_frame_unref(m_frame);
        if (!converted)
            return false;
    }
}

int AudioReader::receiveFrame()
{
    if (!m_held.empty()) {
        AVFrame* held = m_held.front();
        m_held.pop_front();
        av_frame_move_ref(m_frame, held);
        av_frame_free(&held);
        return 0;
    }
    return decodeFrame();
}

int AudioReader::decodeFrame()
{
    for (;;) {
        const int received = avcodec_receive_frame(m_codec, m_frame);
        if (received == 0)
            return 0;
        if (received == AVERROR_EOF || m_draining) {
            m_endOfClip = true;
            return AVERROR_EOF;
        }
        // Any other result (more input needed, or a decoding error that dropped the rest of a
        // packet): go on with the next packet.
        if (!sendNextPacket())
            return AVERROR_EOF;
    }
}

bool AudioReader::sendNextPacket()
{
    if (av_read_frame(m_format, m_packet) < 0) {
        // End of file or a read error: take what the decoder still holds, then end.
        avcodec_send_packet(m_codec, nullptr);
        m_draining = true;
        return true;
    }
    const bool own = m_packet->stream_index == m_streamIndex;
    const AVStream* stream = m_format->streams[m_packet->stream_index];
    int64_t time = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
    if (own && !std::exchange(m_firstPacketSeen, true))
        m_firstPacketTime = time;
    if (own && std::exchange(m_checkRewind, false) && time != m_firstPacketTime) {
        // A demuxer may seek past the file's first packets (an M4A's priming one): from the start
        // it is opened again.
        av_packet_unref(m_packet);
        return reopen() == 0;
    }
    if (own) {
        // The decoder hands the packet's time on to its frames.
        time = m_timeline.place(m_packet);
        m_packet->pts = m_packet->dts = time;
        m_chained = m_chained || m_timeline.chained();
        // A part's decoder starts as for a file of its own; its frames lie on a grid of their own
        // from where the part begins.
        if (m_timeline.partBegan()) {
            avcodec_flush_buffers(m_codec);
            beginPart(clipSeconds(m_timeline.end(), stream), 0);
        }
    }
    if (time != AV_NOPTS_VALUE && clipSeconds(time, stream) > m_target.end) {
        av_packet_unref(m_packet);
        m_endOfClip = true;
        return false;
    }
    // What ends before the time sought is not decoded; a part's headers set its decoder up.
    const bool before = own && !m_timeline.header() && m_timeline.end() != AV_NOPTS_VALUE
                        && clipSeconds(m_timeline.end(), stream) <= m_skipUntil;
    if (own && before) {
        m_skipped = true;
    } else if (own) {
        // A decoder takes what follows a gap as it takes a seek, and so is its first frame placed.
        if (std::exchange(m_skipped, false)) {
            avcodec_flush_buffers(m_codec);
            resetLanding(false);
        }
        notePosition(m_packet->pos);
        avcodec_send_packet(m_codec, m_packet);  // a refused packet is dropped
    }
    av_packet_unref(m_packet);
    return true;
}

void AudioReader::notePosition(int64_t position)
{
    // Packets of one Ogg page share the page's position; other containers give each its own, or
    // none.
    if (m_landingPosition == kNoPosition && position >= 0)
        m_landingPosition = position;
    else if (position != m_landingPosition)
        m_crossedPage = true;
}

bool AudioReader::landedLate(double time)
{
    // Frames that end before the packets sought (one held from the file's start) are no landing.
    const double end = m_frame->sample_rate > 0 ? time + double(m_frame->nb_samples) / m_frame->sample_rate : time;
    if (!m_checkLanding || end <= m_skipUntil)
        return false;
    m_checkLanding = false;
    // The decoder's first sound comes at least the pre-roll it needs before the time asked for.
    return time > m_startTime - m_neededPreroll + 0.5 / m_target.sampleRate;
}

double AudioReader::clipSeconds(int64_t time, const AVStream* stream) const
{
    return time * av_q2d(stream->time_base) - m_origin;
}

bool AudioReader::reachesStart(double time) const
{
    return m_starting && m_frame->sample_rate > 0
           && time + double(m_frame->nb_samples) / m_frame->sample_rate > m_startTime;
}

int AudioReader::samplesBeforeStart(double time)
{
    if (!m_starting)
        return 0;
    const AVFrame* frame = m_frame;
    const int64_t before = frame->sample_rate > 0 ? std::llround((m_startTime - time) * frame->sample_rate) : 0;
    if (before < frame->nb_samples)
        m_starting = false;
    return int(qBound(int64_t(0), before, int64_t(frame->nb_samples)));
}

bool AudioReader::convertFrame(QString& why, int skipped)
{
    const int channels = m_target.channels;
    const int blockBytes = channels * kBytesPerSample;
    const AVFrame* frame = m_frame;
    const int samples = frame->nb_samples - skipped;
    if (samples <= 0)
        return true;
    // The frame's samples from the first one kept, in each of its planes.
    const AVSampleFormat format = AVSampleFormat(frame->format);
    const int planar = av_sample_fmt_is_planar(format);
    const int skippedBytes = skipped * av_get_bytes_per_sample(format)
                             * (planar ? 1 : frame->ch_layout.nb_channels);
    const uint8_t* in[kMaxChannels] = {};
    for (int plane = 0; plane < (planar ? qMin(frame->ch_layout.nb_channels, kMaxChannels) : 1); ++plane)
        in[plane] = frame->extended_data[plane] + skippedBytes;

    const bool asTheOutput = format == AV_SAMPLE_FMT_S16 && frame->ch_layout.nb_channels == channels
                             && frame->sample_rate == m_target.sampleRate;
    // The sound the resampler still holds comes before this frame's.
    if (m_resampler && (asTheOutput || !resamplerTakes(frame)) && !drainResampler(why))
        return false;
    const int staged = m_stagedBytes;

    if (asTheOutput) {
        const int bytes = samples * blockBytes;
        if (!reserveStaged(staged + bytes)) {
            why = ffmpegErrorText(AVERROR(ENOMEM));
            return false;
        }
        std::memcpy(m_staged + staged, in[0], size_t(bytes));
        m_stagedBytes = staged + bytes;
        return true;
    }

    if (!configureResampler(frame, why))
        return false;
    const int outSamples = swr_get_out_samples(m_resampler, samples);
    int converted = outSamples;
    if (outSamples >= 0 && !reserveStaged(staged + outSamples * blockBytes))
        converted = AVERROR(ENOMEM);
    uint8_t* out = m_staged + staged;
    if (converted >= 0)
        converted = swr_convert(m_resampler, &out, outSamples, in, samples);
    if (converted < 0) {
        why = ffmpegErrorText(converted);
        return false;
    }
    // No output yet is no loss: the resampler keeps the input for its next output.
    m_stagedBytes = staged + converted * blockBytes;
    return true;
}

bool AudioReader::drainResampler(QString& why)
{
    const int blockBytes = m_target.channels * kBytesPerSample;
    const int outSamples = swr_get_out_samples(m_resampler, 0);
    int converted = outSamples;
    if (outSamples > 0 && !reserveStaged(outSamples * blockBytes))
        converted = AVERROR(ENOMEM);
    uint8_t* out = m_staged;
    if (converted > 0)
        converted = swr_convert(m_resampler, &out, outSamples, nullptr, 0);
    forgetResampler();
    if (converted < 0) {
        why = ffmpegErrorText(converted);
        return false;
    }
    m_stagedBytes = converted * blockBytes;
    return true;
}

double AudioReader::placeFrame()
{
    const int rate = m_frame->sample_rate;
    m_partGrid = std::gcd(m_partGrid, m_frame->nb_samples);
    m_landingUnsure = false;
    // Once the time sought has come, each frame follows the one before: stamps may round or jump.
    if (m_placed && !m_starting)
        return m_nextTime;
    double time = m_nextTime;
    const int64_t pts = m_frame->best_effort_timestamp;
    if (m_fromStart) {
        time = m_sinceLanding;
    } else if (pts != AV_NOPTS_VALUE) {
        // Where decoding set in, by the stamps of the frames since, each less the sound decoded
        // before it.
        const AVStream* stream = m_format->streams[m_streamIndex];
        m_landings.push_back(Landing{clipSeconds(pts, stream) - m_sinceLanding, m_crossedPage});
        time = landingPlace(stream) + m_sinceLanding;
    }
    m_placed = true;
    if (rate > 0)
        m_sinceLanding += double(m_frame->nb_samples) / rate;
    return time;
}

double AudioReader::landingPlace(const AVStream* stream)
{
    const int rate = m_frame->sample_rate;
    if (rate > 0 && av_q2d(stream->time_base) * rate > 1) {
        // Stamps coarser than a sample scatter about the place: their middle, on the grid.
        std::vector<double> places;
        for (const Landing& landing : m_landings)
            places.push_back(landing.at);
        return onGrid(median(places), stream);
    }
    // Stamps as fine as a sample may still be off: Vorbis stamps a frame after a short block apart
    // from its sound, and an Ogg page that a seek lands on counts its times from a guess, which the
    // next page's own position sets right. Two frames in a row that agree are believed, from the
    // next page on when the demuxer sought.
    const double sample = rate > 0 ? 0.5 / rate : 0;
    for (size_t i = m_landings.size(); i-- > 1;) {
        const Landing& later = m_landings[i];
        const Landing& earlier = m_landings[i - 1];
        if ((!m_pageMatters || (later.afterPage && earlier.afterPage)) && std::abs(later.at - earlier.at) <= sample)
            return later.at;
    }
    m_landingUnsure = true;
    return m_landings.back().at;
}

double AudioReader::onGrid(double time, const AVStream* stream) const
{
    // A container that counts coarser than a sample (Matroska and ASF count milliseconds, a chain's
    // later part of a higher rate counts in the first part's) leaves a stamp that uncertain. A
    // part's frames lie on a grid from its first sample, as fine as their lengths' common divisor;
    // a time within that uncertainty of the grid lies on it.
    const int rate = m_frame->sample_rate;
    const double unit = av_q2d(stream->time_base) * rate;
    if (rate <= 0 || m_partGrid <= 1 || unit <= 1)
        return time;
    const double samples = (time - m_partStart) * rate;
    const double onGrid = std::round(samples / m_partGrid) * m_partGrid;
    return std::abs(onGrid - samples) <= unit ? m_partStart + onGrid / rate : time;
}

void AudioReader::silenceFrame(double time, int skipped, const QString& why)
{
    const AVFrame* frame = m_frame;
    // A frame of a rate no clip has lasts as long as at the output's rate.
    const int rate = formatRefusal(frame->sample_rate, frame->ch_layout.nb_channels).isEmpty()
                         ? frame->sample_rate
                         : m_target.sampleRate;
    if (m_failure.isEmpty()) {
        m_failure = tr("Sound of %1 at %2 cannot be converted: %3.")
                        .arg(QDir::toNativeSeparators(m_path), clipTimeText(time + double(skipped) / rate), why);
    }
    const int64_t samples =
        av_rescale_rnd(frame->nb_samples - skipped, m_target.sampleRate, rate, AV_ROUND_NEAR_INF);
    dropStaged();
    m_stagedBytes = int(qMin<int64_t>(samples * m_target.channels * kBytesPerSample, INT_MAX));
    m_stagedSilent = m_stagedBytes > 0;
}

bool AudioReader::resamplerTakes(const AVFrame* frame) const
{
    AVChannelLayout layout = {};
    channelLayoutOf(frame, layout);
    const bool same = m_resamplerFormat == frame->format && m_resamplerRate == frame->sample_rate
                      && av_channel_layout_compare(&m_resamplerLayout, &layout) == 0;
    av_channel_layout_uninit(&layout);
    return same;
}

bool AudioReader::configureResampler(const AVFrame* frame, QString& why)
{
    // A stream may change its format midway: the frame's own numbers are checked again.
    why = formatRefusal(frame->sample_rate, frame->ch_layout.nb_channels);
    if (!why.isEmpty())
        return false;
    if (resamplerTakes(frame) && (m_resampler || !m_resamplerRefusal.isEmpty())) {
        // A resampler that could not be made for this input is not tried again for each frame.
        why = m_resamplerRefusal;
        return m_resampler != nullptr;
    }

    forgetResampler();
    channelLayoutOf(frame, m_resamplerLayout);
    m_resamplerFormat = frame->format;
    m_resamplerRate = frame->sample_rate;
    AVChannelLayout outLayout = {};
    av_channel_layout_default(&outLayout, m_target.channels);
    const int made = swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_S16,
                                         m_target.sampleRate, &m_resamplerLayout,
                                         AVSampleFormat(frame->format), frame->sample_rate, 0,
                                         nullptr);
    if (made >= 0) {
        av_opt_set_int(m_resampler, "filter_size", 16, 0);
        av_opt_set_int(m_resampler, "phase_shift", 10, 0);
        av_opt_set_int(m_resampler, "linear_interp", 0, 0);
        av_opt_set_double(m_resampler, "cutoff", 0.8, 0);
        if (m_resamplerLayout.nb_channels == 1 && m_target.channels == 2) {
            // A mono clip plays at its own level on both sides, not 3 dB down.
            const double both[2] = {1.0, 1.0};
            swr_set_matrix(m_resampler, both, 1);
        }
    }
    const int initialised = made < 0 ? made : swr_init(m_resampler);
    if (initialised < 0) {
        swr_free(&m_resampler);
        // The rates and formats are ones the resampler takes: what it refuses is the mix.
        m_resamplerRefusal = initialised == AVERROR(EINVAL)
                                 ? tr("its channel layout %1 cannot be mixed to %2")
                                       .arg(layoutName(m_resamplerLayout), layoutName(outLayout))
                                 : ffmpegErrorText(initialised);
        why = m_resamplerRefusal;
    }
    av_channel_layout_uninit(&outLayout);
    return initialised >= 0;
}

void AudioReader::forgetResampler()
{
    swr_free(&m_resampler);
    m_resamplerFormat = -1;
    m_resamplerRate = 0;
    av_channel_layout_uninit(&m_resamplerLayout);
    m_resamplerRefusal.clear();
}

bool AudioReader::reserveStaged(int bytes)
{
    if (bytes <= m_stagedCapacity)
        return true;
    auto* grown = static_cast<unsigned char*>(av_realloc(m_staged, size_t(bytes)));
    if (!grown)
        return false;
    m_staged = grown;
    m_stagedCapacity = bytes;
    return true;
}

void AudioReader::dropStaged()
{
    m_stagedBytes = 0;
    m_stagedOffset = 0;
    m_stagedSilent = false;
}

void AudioReader::close()
{
    forgetResampler();
    av_freep(&m_staged);
    m_stagedCapacity = 0;
    dropStaged();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    avio_closep(&m_io);
    m_draining = false;
    m_skipped = false;
    m_checkRewind = false;
    dropHeld();
    m_atStart = false;
}

bool AudioReader::parse(AudioInfo& info, QString* refusal)
{
    info.duration = 0;
    OpenedFile file;
    const bool found = openAudioFile(info.path, file);
    if (refusal)
        *refusal = file.refusal;
    if (!file.format)
        return false;

    if (found) {
        const AVStream* stream = file.format->streams[file.streamIndex];
        info.bitsPerSample = 16;
        info.channels = file.codec->ch_layout.nb_channels;
        info.sampleRate = file.codec->sample_rate;
        if (stream->duration != AV_NOPTS_VALUE)
            info.duration = stream->duration * av_q2d(stream->time_base);
        if (info.duration < 0.001 && file.format->duration != AV_NOPTS_VALUE)
            info.duration = double(file.format->duration) / AV_TIME_BASE;
        info.duration = lengthTheFileHolds(file, info.duration);
    }
    info.start = 0;
    info.end = info.duration;
    const QFileInfo facts(info.path);
    info.suffix = facts.suffix();
    info.size = facts.size();
    info.modified = facts.lastModified();
    closeAudioFile(file);
    return found;
}

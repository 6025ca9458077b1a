#include "avwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "ffmpegerror.h"

namespace {

// The DVD decoder's video buffer: 224 KiB.
constexpr int kVbvBufferBits = 1835008;
// The decoder starts on the first picture once half the buffer has arrived. A fuller buffer
// (3/4) lets a detailed first I-picture grow so large that its data reaches the multiplexer's
// decoder model after the picture's decoding time, and mplex then refuses the stream.
constexpr int kVbvInitialBits = kVbvBufferBits / 2;
constexpr int kMpeg2MainLevel = 8;
// Numerators and denominators of a stored sample aspect ratio stay within a byte.
constexpr int kMaxAspectTerm = 255;
// Row alignment of converted pictures; with it every plane of a DVD picture starts aligned too.
constexpr int kPictureAlign = 64;
// MPEG video's sequence end code. A multiplexer takes a picture as whole only when the next
// start code follows it, so an elementary stream without it loses its last picture.
constexpr unsigned char kSequenceEndCode[] = {0x00, 0x00, 0x01, 0xb7};
// Threads making frames ready: composing and converting a frame take a few milliseconds, its
// encoding a fraction of that across the encoder's threads, so one for every two processors,
// and no more than keep ahead of the writers on a large machine.
constexpr int kMostFramePreparers = 4;
// The slices of a picture wait for one another several times a picture: past a few threads
// those waits cost more time than the threads save.
constexpr int kMostEncoderSlices = 4;

// The file is a bare MPEG-1 or MPEG-2 video stream, which ends with the sequence end code.
bool isMpegVideoStream(const AVFormatContext* format, const AVCodecContext* codec)
{
    const char* name = format->oformat->name;
    return (codec->codec_id == AV_CODEC_ID_MPEG1VIDEO || codec->codec_id == AV_CODEC_ID_MPEG2VIDEO)
           && (std::strcmp(name, "mpeg1video") == 0 || std::strcmp(name, "mpeg2video") == 0);
}

QString tr(const char* text)
{
    return QCoreApplication::translate("AVWriter", text);
}

} // namespace

namespace EncodingThreads {

int framePreparers()
{
    // Qt counts the processors this process may run on (its affinity mask), not the machine's.
    return std::clamp(QThread::idealThreadCount() / 2, 1, kMostFramePreparers);
}

int encoderSlices()
{
    return std::clamp(QThread::idealThreadCount() - framePreparers(), 1, kMostEncoderSlices);
}

int pictureConverters()
{
    return QThread::idealThreadCount();
}

} // namespace EncodingThreads

AVWriter::AVWriter()
{
    std::memset(&m_videoCfg, 0, sizeof m_videoCfg);
    std::memset(&m_audioCfg, 0, sizeof m_audioCfg);
}

AVWriter::~AVWriter()
{
    close();
}

bool AVWriter::open(const QString& fileName, const VideoCodecCfg& video, const AudioCodecCfg& audio)
{
    close();
    m_failed = false;
    m_error = 0;
    {
        const QMutexLocker locker(&m_failureLock);
        m_failure.clear();
    }
    m_fileName = fileName;
    if (video.codecId == AV_CODEC_ID_NONE && audio.codecId == AV_CODEC_ID_NONE)
        return false;

    const QByteArray name = fileName.toUtf8();
    const AVOutputFormat* format = av_guess_format(nullptr, name.constData(), nullptr);
    if (!format) {
        fail(AVERROR_MUXER_NOT_FOUND, tr("No kind of file is known for the name %1").arg(shownFileName()));
        return false;
    }
    const int made = avformat_alloc_output_context2(&m_format, format, nullptr, name.constData());
    if (made < 0) {
        fail(made, tr("%1 cannot be prepared").arg(shownFileName()));
        close();
        return false;
    }
    m_videoCfg = video;
    m_audioCfg = audio;

    if ((m_videoCfg.codecId != AV_CODEC_ID_NONE && !addVideoStream())
        || (m_audioCfg.codecId != AV_CODEC_ID_NONE && !addAudioStream())
        || !openFile(name)) {
        close();
        return false;
    }
    return true;
}

bool AVWriter::addVideoStream()
{
    const VideoCodecCfg& cfg = m_videoCfg;
    const AVCodec* encoder = avcodec_find_encoder(AVCodecID(cfg.codecId));
    if (!encoder || encoder->type != AVMEDIA_TYPE_VIDEO) {
        fail(AVERROR_ENCODER_NOT_FOUND, tr("No video encoder for %1").arg(shownFileName()));
        return false;
    }
    if (cfg.srcWidth <= 0 || cfg.srcHeight <= 0 || cfg.dstWidth <= 0 || cfg.dstHeight <= 0
        || cfg.timeBase.num <= 0 || cfg.timeBase.den <= 0 || cfg.aspectNum <= 0 || cfg.aspectDen <= 0) {
        fail(AVERROR(EINVAL), tr("The video settings of %1 are not valid").arg(shownFileName()));
        return false;
    }

    m_videoStream = avformat_new_stream(m_format, nullptr);
    m_videoCodec = avcodec_alloc_context3(encoder);
    if (!m_videoStream || !m_videoCodec) {
        fail(AVERROR(ENOMEM), tr("The video encoder for %1 cannot be prepared").arg(shownFileName()));
        return false;
    }
    m_videoStream->id = 0;

    AVCodecContext* c = m_videoCodec;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->width = cfg.dstWidth;
    c->height = cfg.dstHeight;
    c->time_base = cfg.timeBase;
    c->framerate = av_inv_q(cfg.timeBase);
    c->bit_rate = cfg.bitRate;
    c->bit_rate_tolerance = cfg.bitRate;
    c->rc_min_rate = cfg.bitRate;
    c->rc_max_rate = cfg.bitRate;
    c->rc_buffer_size = kVbvBufferBits;
    c->rc_initial_buffer_occupancy = kVbvInitialBits;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    const float aspect = float(cfg.aspectNum) / float(cfg.aspectDen) * float(cfg.dstHeight)
                         / float(cfg.dstWidth);
    c->sample_aspect_ratio = av_d2q(aspect, kMaxAspectTerm);
    if (cfg.codecId == AV_CODEC_ID_MPEG2VIDEO) {
        c->profile = FF_PROFILE_MPEG2_MAIN;
        c->level = kMpeg2MainLevel;
    }
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Slices of a picture are encoded on threads of their own; this holds no picture back, so
    // the stream is the same kind as from one thread.
    c->thread_count = EncodingThreads::encoderSlices();
    c->thread_type = FF_THREAD_SLICE;

    // As numbers: FFmpeg reads a text through the C library's number format, which under a
    // decimal-comma locale refuses "0.5". An encoder without these options (raw video) goes
    // without them.
    int opened = 0;
    for (const auto& [name, value] : {std::pair{"rc_init_cplx", 0.5}, std::pair{"rc_buf_aggressivity", 1.0}}) {
        const int set = av_opt_set_double(c, name, value, AV_OPT_SEARCH_CHILDREN);
        if (set < 0 && set != AVERROR_OPTION_NOT_FOUND && opened >= 0)
            opened = set;
    }
    if (opened >= 0)
        opened = avcodec_open2(c, encoder, nullptr);
    const int described = opened < 0 ? opened : avcodec_parameters_from_context(m_videoStream->codecpar, c);
    if (described < 0) {
        fail(described, tr("The video encoder %1 cannot be opened for %2").arg(QString::fromUtf8(encoder->name),
                                                                                 shownFileName()));
        return false;
    }
    m_videoStream->time_base = c->time_base;
    m_videoStream->sample_aspect_ratio = c->sample_aspect_ratio;

    // Converted pictures come and go once a frame; their planes go round in a pool rather than
    // being allocated anew each time.
    const int pictureBytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, cfg.dstWidth,
                                                      cfg.dstHeight, kPictureAlign);
    if (pictureBytes > 0)
        m_picturePool = av_buffer_pool_init(size_t(pictureBytes) + kPictureAlign, av_buffer_alloc);
    const int prepared = pictureBytes <= 0 ? pictureBytes : !m_picturePool ? AVERROR(ENOMEM) : m_converter.prepare(cfg);
    if (prepared < 0) {
        fail(prepared, tr("Pictures for %1 cannot be converted").arg(shownFileName()));
        return false;
    }
    return true;
}

bool AVWriter::addAudioStream()
{
    const AudioCodecCfg& cfg = m_audioCfg;
    const AVCodec* encoder = avcodec_find_encoder(AVCodecID(cfg.codecId));
    const AVSampleFormat inputFormat = AVSampleFormat(cfg.sampleFormat);
    if (!encoder || encoder->type != AVMEDIA_TYPE_AUDIO || !encoder->sample_fmts) {
        fail(AVERROR_ENCODER_NOT_FOUND, tr("No audio encoder for %1").arg(shownFileName()));
        return false;
    }
    if (cfg.channels <= 0 || cfg.channels > AV_NUM_DATA_POINTERS || cfg.sampleRate <= 0
        || !av_get_sample_fmt_name(inputFormat) || av_sample_fmt_is_planar(inputFormat)) {
        fail(AVERROR(EINVAL), tr("The audio settings of %1 are not valid").arg(shownFileName()));
        return false;
    }

    m_audioStream = avformat_new_stream(m_format, nullptr);
    m_audioCodec = avcodec_alloc_context3(encoder);
    if (!m_audioStream || !m_audioCodec) {
        fail(AVERROR(ENOMEM), tr("The audio encoder for %1 cannot be prepared").arg(shownFileName()));
        return false;
    }
    m_audioStream->id = int(m_format->nb_streams) - 1;

    AVCodecContext* c = m_audioCodec;
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    av_channel_layout_default(&c->ch_layout, cfg.channels);
    c->sample_rate = cfg.sampleRate;
    c->bit_rate = cfg.bitRate;
    c->time_base = AVRational{1, cfg.sampleRate};
    // The encoder takes what it takes (planar float for AC-3); the samples handed in are
    // converted to it.
    c->sample_fmt = encoder->sample_fmts[0];
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == inputFormat)
            c->sample_fmt = inputFormat;
    }
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int opened = avcodec_open2(c, encoder, nullptr);
    // Sound is encoded a whole encoder frame at a time.
    if (opened >= 0 && c->frame_size <= 0)
        opened = AVERROR(ENOSYS);
    if (opened >= 0)
        opened = avcodec_parameters_from_context(m_audioStream->codecpar, c);
    if (opened < 0) {
        fail(opened, tr("The audio encoder %1 cannot be opened for %2").arg(QString::fromUtf8(encoder->name),
                                                                              shownFileName()));
        return false;
    }
    m_audioStream->time_base = c->time_base;

    int ready = swr_alloc_set_opts2(&m_soundConverter, &c->ch_layout, c->sample_fmt, c->sample_rate,
                                    &c->ch_layout, inputFormat, cfg.sampleRate, 0, nullptr);
    if (ready >= 0)
        ready = swr_init(m_soundConverter);
    m_soundFrame = ready >= 0 ? av_frame_alloc() : nullptr;
    if (ready >= 0 && !m_soundFrame)
        ready = AVERROR(ENOMEM);
    if (ready >= 0) {
        m_soundFrame->format = c->sample_fmt;
        m_soundFrame->nb_samples = c->frame_size;
        m_soundFrame->sample_rate = c->sample_rate;
        ready = av_channel_layout_copy(&m_soundFrame->ch_layout, &c->ch_layout);
    }
    if (ready >= 0)
        ready = av_frame_get_buffer(m_soundFrame, 0);
    if (ready < 0) {
        fail(ready, tr("Sound for %1 cannot be converted").arg(shownFileName()));
        return false;
    }
    return true;
}

bool AVWriter::openFile(const QByteArray& fileName)
{
    m_packet = av_packet_alloc();
    if (!m_packet) {
        fail(AVERROR(ENOMEM), tr("%1 cannot be prepared").arg(shownFileName()));
        return false;
    }
    if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
        const int opened = avio_open(&m_format->pb, fileName.constData(), AVIO_FLAG_WRITE);
        if (opened < 0) {
            fail(opened, tr("%1 cannot be created").arg(shownFileName()));
            return false;
        }
    }
    const int header = avformat_write_header(m_format, nullptr);
    if (header < 0) {
        fail(header, tr("Writing %1 failed").arg(shownFileName()));
        return false;
    }
    m_headerWritten = true;
    return true;
}

bool AVWriter::writeVideoFrame(AVPicture& picture)
{
    if (!m_videoCodec)
        return false;
    int error = 0;
    if (AVFrame* converted = convertVideoFrame(picture, &error))
        return encodeVideoFrame(converted);
    failUnconvertedPicture(error);
    return false;
}

AVFrame* AVWriter::convertVideoFrame(const AVPicture& picture, int* error)
{
    return convertVideoFrame(picture, m_converter, error);
}

AVFrame* AVWriter::convertVideoFrame(const AVPicture& picture, PictureConverter& converter, int* error) const
{
    int result = AVERROR(EINVAL);
    AVFrame* converted = m_videoCodec ? av_frame_alloc() : nullptr;
    if (converted) {
        converted->format = AV_PIX_FMT_YUV420P;
        converted->width = m_videoCfg.dstWidth;
        converted->height = m_videoCfg.dstHeight;
        converted->sample_aspect_ratio = m_videoCodec->sample_aspect_ratio;
        converted->buf[0] = av_buffer_pool_get(m_picturePool);
        result = converted->buf[0] ? av_image_fill_arrays(converted->data, converted->linesize, converted->buf[0]->data,
                                                          AV_PIX_FMT_YUV420P, converted->width, converted->height,
                                                          kPictureAlign)
                                   : AVERROR(ENOMEM);
        if (result >= 0)
            result = converter.convert(m_videoCfg, picture, converted);
    } else if (m_videoCodec) {
        result = AVERROR(ENOMEM);
    }
    if (result < 0) {
        av_frame_free(&converted);
        if (error)
            *error = result;
    }
    return converted;
}

PictureConverter::~PictureConverter()
{
    release();
}

void PictureConverter::release()
{
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    if (m_source) {
        // The planes were the caller's.
        std::memset(m_source->data, 0, sizeof m_source->data);
        av_frame_free(&m_source);
    }
    m_prepared = false;
}

int PictureConverter::prepare(const VideoCodecCfg& cfg)
{
    const bool same = m_prepared && cfg.srcWidth == m_cfg.srcWidth && cfg.srcHeight == m_cfg.srcHeight
                      && cfg.srcPixelFormat == m_cfg.srcPixelFormat && cfg.dstWidth == m_cfg.dstWidth
                      && cfg.dstHeight == m_cfg.dstHeight;
    if (same)
        return 0;
    release();
    m_cfg = cfg;
    if (cfg.srcPixelFormat != AV_PIX_FMT_YUV420P || cfg.srcWidth != cfg.dstWidth
        || cfg.srcHeight != cfg.dstHeight) {
        m_source = av_frame_alloc();
        m_scaler = sws_alloc_context();
        if (!m_source || !m_scaler) {
            release();
            return AVERROR(ENOMEM);
        }
        m_source->format = cfg.srcPixelFormat;
        m_source->width = cfg.srcWidth;
        m_source->height = cfg.srcHeight;
        av_opt_set_int(m_scaler, "srcw", cfg.srcWidth, 0);
        av_opt_set_int(m_scaler, "srch", cfg.srcHeight, 0);
        av_opt_set_int(m_scaler, "src_format", cfg.srcPixelFormat, 0);
        av_opt_set_int(m_scaler, "dstw", cfg.dstWidth, 0);
        av_opt_set_int(m_scaler, "dsth", cfg.dstHeight, 0);
        av_opt_set_int(m_scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(m_scaler, "sws_flags", SWS_BILINEAR, 0);
        // Never 0 (FFmpeg's own count): on a process that may use one processor, the scaler then
        // makes two frames twice and frees them once.
        av_opt_set_int(m_scaler, "threads", std::max(m_threads, 1), 0);
        const int initialised = sws_init_context(m_scaler, nullptr, nullptr);
        if (initialised < 0) {
            release();
            return initialised;
        }
    }
    m_prepared = true;
    return 0;
}

int PictureConverter::convert(const VideoCodecCfg& cfg, const AVPicture& picture, AVFrame* converted)
{
    const int prepared = prepare(cfg);
    if (prepared < 0)
        return prepared;
    if (!m_scaler) {
        // Copied, so that the caller may draw into its picture while this one is encoded.
        const uint8_t* planes[4] = {picture.data[0], picture.data[1], picture.data[2],
                                    picture.data[3]};
        const int linesizes[4] = {picture.linesize[0], picture.linesize[1], picture.linesize[2],
                                  picture.linesize[3]};
        av_image_copy(converted->data, converted->linesize, planes, linesizes, AV_PIX_FMT_YUV420P,
                      converted->width, converted->height);
        return 0;
    }
    for (int plane = 0; plane < 4; ++plane) {
        m_source->data[plane] = picture.data[plane];
        m_source->linesize[plane] = picture.linesize[plane];
    }
    // The scaler takes a reference to its source, and copies a source that has no buffer:
    // one that borrows the caller's picture spares that copy of every frame.
    m_source->buf[0] = av_buffer_create(picture.data[0], picture.linesize[0] * cfg.srcHeight,
                                        [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    const int scaled = m_source->buf[0] ? sws_scale_frame(m_scaler, converted, m_source) : AVERROR(ENOMEM);
    av_buffer_unref(&m_source->buf[0]);
    return std::min(scaled, 0);
}

bool AVWriter::encodeVideoFrame(AVFrame* picture)
{
    if (!m_videoCodec || m_failed) {
        av_frame_free(&picture);
        return false;
    }
    if (picture) {
        // Presentation times count frames in the codec's time base.
        picture->pts = m_picturesEncoded++;
        const int refused = sendAndWrite(m_videoCodec, m_videoStream, picture);
        av_frame_free(&picture);
        if (refused < 0)
            fail(refused, tr("The encoder refused picture %1 of %2").arg(m_picturesEncoded).arg(shownFileName()));
    }
    return !m_failed;
}

void AVWriter::failUnconvertedPicture(int error)
{
    fail(error, tr("Picture %1 of %2 cannot be converted").arg(m_picturesEncoded + 1).arg(shownFileName()));
}

bool AVWriter::writeAudioBuffer(const short* samples, int bytes)
{
    if (m_failed)
        return false;
    if (!m_audioCodec || !samples || bytes <= 0)
        return true;

    if (m_pendingCapacity - m_pendingBytes < bytes) {
        const int needed = m_pendingBytes + bytes;
        auto* grown = static_cast<uint8_t*>(av_malloc(size_t(needed)));
        if (!grown) {
            fail(AVERROR(ENOMEM), tr("Sound frame %1 of %2 cannot be held")
                                      .arg(m_samplesEncoded / m_audioCodec->frame_size + 1)
                                      .arg(shownFileName()));
            return false;
        }
        if (m_pendingBytes > 0)
            std::memcpy(grown, m_pending, size_t(m_pendingBytes));
        av_free(m_pending);
        m_pending = grown;
        m_pendingCapacity = needed;
    }
    std::memcpy(m_pending + m_pendingBytes, samples, size_t(bytes));
    m_pendingBytes += bytes;

    const int frameBytes = av_get_bytes_per_sample(AVSampleFormat(m_audioCfg.sampleFormat))
                           * m_audioCodec->frame_size * m_audioCfg.channels;
    int used = 0;
    // Nothing after a frame that failed reaches the file.
    while (!m_failed && m_pendingBytes - used >= frameBytes) {
        encodeAudioFrame(m_pending + used);
        used += frameBytes;
    }
    if (used > 0) {
        m_pendingBytes -= used;
        std::memmove(m_pending, m_pending + used, size_t(m_pendingBytes));
    }
    return !m_failed;
}

void AVWriter::encodeAudioFrame(const uint8_t* samples)
{
    const int samplesPerFrame = m_audioCodec->frame_size;
    const qint64 frame = m_samplesEncoded / samplesPerFrame + 1;
    m_soundFrame->pts = m_samplesEncoded;
    m_samplesEncoded += samplesPerFrame;
    int converted = av_frame_make_writable(m_soundFrame);
    if (converted >= 0) {
        converted = swr_convert(m_soundConverter, m_soundFrame->data, samplesPerFrame, &samples, samplesPerFrame);
        if (converted >= 0 && converted != samplesPerFrame)
            converted = AVERROR_EXTERNAL;
    }
    if (converted < 0) {
        fail(converted, tr("Sound frame %1 of %2 cannot be converted").arg(frame).arg(shownFileName()));
        return;
    }
    const int refused = sendAndWrite(m_audioCodec, m_audioStream, m_soundFrame);
    if (refused < 0)
        fail(refused, tr("The encoder refused sound frame %1 of %2").arg(frame).arg(shownFileName()));
}

int AVWriter::sendAndWrite(AVCodecContext* codec, AVStream* stream, const AVFrame* frame)
{
    const int sent = avcodec_send_frame(codec, frame);
    if (sent < 0)
        return sent;
    for (;;) {
        const int received = avcodec_receive_packet(codec, m_packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return 0;
        if (received < 0)
            return received;
        av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
        m_packet->stream_index = stream->index;
        const int written = av_write_frame(m_format, m_packet);
        if (written < 0)
            fail(written, tr("Writing %1 failed").arg(shownFileName()));
        av_packet_unref(m_packet);
    }
}

void AVWriter::fail(int error, const QString& what)
{
    const QMutexLocker locker(&m_failureLock);
    if (m_failed)
        return;
    m_error = error;
    m_failure = what;
    m_failed = true;
}

QString AVWriter::shownFileName() const
{
    return QDir::toNativeSeparators(m_fileName);
}

QString AVWriter::failureReason() const
{
    const QMutexLocker locker(&m_failureLock);
    if (!m_failed)
        return QString();
    const QString reason = errorText();
    return (reason.isEmpty() ? m_failure : m_failure + QStringLiteral(": ") + reason) + QLatin1Char('.');
}

QString AVWriter::errorText() const
{
    return ffmpegErrorText(m_error);
}

bool AVWriter::close()
{
    if (m_format) {
        if (m_headerWritten) {
            // Drain the encoders so that no picture handed in is lost; sound that does not
            // fill a whole encoder frame stays unwritten.
            if (m_videoCodec) {
                const int drained = sendAndWrite(m_videoCodec, m_videoStream, nullptr);
                if (drained < 0)
                    fail(drained, tr("The video encoder cannot finish %1").arg(shownFileName()));
                if (isMpegVideoStream(m_format, m_videoCodec))
                    avio_write(m_format->pb, kSequenceEndCode, sizeof kSequenceEndCode);
            }
            if (m_audioCodec) {
                const int drained = sendAndWrite(m_audioCodec, m_audioStream, nullptr);
                if (drained < 0)
                    fail(drained, tr("The audio encoder cannot finish %1").arg(shownFileName()));
            }
            const int trailer = av_write_trailer(m_format);
            if (trailer < 0)
                fail(trailer, tr("Writing %1 failed").arg(shownFileName()));
        }
        // The last buffered bytes reach the file here.
        if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
            const int closed = avio_closep(&m_format->pb);
            if (closed < 0)
                fail(closed, tr("Writing %1 failed").arg(shownFileName()));
        }
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    avcodec_free_context(&m_videoCodec);
    avcodec_free_context(&m_audioCodec);
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    m_headerWritten = false;

    // Pictures still held elsewhere keep the pool until they are freed.
    av_buffer_pool_uninit(&m_picturePool);
    swr_free(&m_soundConverter);
    av_frame_free(&m_soundFrame);
    av_packet_free(&m_packet);
    av_freep(&m_pending);

    m_picturesEncoded = 0;
    m_samplesEncoded = 0;
    m_pendingBytes = 0;
    m_pendingCapacity = 0;
    std::memset(&m_videoCfg, 0, sizeof m_videoCfg);
    std::memset(&m_audioCfg, 0, sizeof m_audioCfg);
    return !m_failed;
}

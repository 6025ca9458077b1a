#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>

extern "C" {
#include <libavutil/rational.h>
}

#include "avpicture.h"

struct AVCodecContext;
struct AVBufferPool;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

// Video settings of one output file. The numeric fields carry FFmpeg's own constants
// (AVPixelFormat, AVCodecID, AVMediaType); codecId 0 means the file has no video stream.
struct VideoCodecCfg
{
    int srcWidth;
    int srcHeight;
    int dstWidth;
    int dstHeight;
    int srcPixelFormat;
    int codecId;
    int codecType;
    AVRational timeBase;    // seconds per frame: 1/25 or 1001/30000
    int aspectDen;
    int aspectNum;
    int bitRate;
};

// Audio settings of one output file; codecId 0 means the file has no audio stream.
struct AudioCodecCfg
{
    int channels;
    int sampleRate;
    int sampleFormat;       // format of the samples handed in, interleaved
    int codecId;
    int codecType;
    int bitRate;
};

// How the processors the process may use are shared while encoding: threads that make frames
// ready (compose and convert them, several frames at once), and a few of the rest for the
// encoder's slices, so that the slices of a picture don't wait for processors the others hold.
namespace EncodingThreads {
int framePreparers();
int encoderSlices();
// Threads converting a picture written on its own: every processor the process may use.
int pictureConverters();
} // namespace EncodingThreads

// Converts pictures to the encoder's format and size for one writer's settings, one picture at
// a time; several converters convert several frames at once. Set up on first use, and anew when
// the settings change.
class PictureConverter
{
public:
    // threads: how many threads each picture is converted on, one at least.
    explicit PictureConverter(int threads) : m_threads(threads) {}
    ~PictureConverter();

    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Sets the converter up for the settings; 0, or FFmpeg's error when it cannot convert them.
    int prepare(const VideoCodecCfg& cfg);
    // Converts the picture into the frame's planes (YUV 4:2:0 of the settings' output size);
    // 0, or FFmpeg's error when it cannot be converted.
    int convert(const VideoCodecCfg& cfg, const AVPicture& picture, AVFrame* converted);

private:
    void release();

    int m_threads;
    VideoCodecCfg m_cfg {};
    bool m_prepared = false;
    SwsContext* m_scaler = nullptr;     // null when the pictures come in the encoder's format
    AVFrame* m_source = nullptr;        // the caller's picture, as the scaler takes it
};

// One output file with at most one video and one audio stream; the container follows the file
// name ("video.m2v" raw MPEG-2 video, "audio.ac3" raw AC-3). A failure sticks until the next open,
// and nothing handed in after it is encoded, as the file is incomplete whatever follows: a failed
// write (a full disk), and so a picture or a sound frame that cannot be converted or that the
// encoder refuses, since a file short of one frame puts its sound out of step with its pictures
// for the rest of it.
class AVWriter
{
public:
    AVWriter();
    ~AVWriter();

    AVWriter(const AVWriter&) = delete;
    AVWriter& operator=(const AVWriter&) = delete;

    // False when the file is not ready; failureReason() then says why, unless neither setting
    // names a codec.
    bool open(const QString& fileName, const VideoCodecCfg& video, const AudioCodecCfg& audio);
    // Converts the picture and encodes it: convertVideoFrame() then encodeVideoFrame(). False
    // when the file has no video or the writer failed.
    bool writeVideoFrame(AVPicture& picture);
    // The picture in the encoder's format and size, in planes of its own (the caller's picture
    // is free again on return); null when it cannot be made, and error (when given) then holds
    // FFmpeg's reason. The picture comes padded from allocPicture, as swscale reads past its last
    // pixel. May run on one thread while encodeVideoFrame() runs on another, as long as the
    // pictures are encoded in order.
    AVFrame* convertVideoFrame(const AVPicture& picture, int* error = nullptr);
    // The same on the caller's converter, so that several threads convert pictures at once.
    AVFrame* convertVideoFrame(const AVPicture& picture, PictureConverter& converter,
                               int* error = nullptr) const;
    // Encodes the next picture and frees it; false when the file has no video or the writer
    // failed.
    bool encodeVideoFrame(AVFrame* picture);
    // The picture due next could not be converted (FFmpeg's error): the file fails at it.
    void failUnconvertedPicture(int error);
    // False when the writer failed.
    bool writeAudioBuffer(const short* samples, int bytes);
    // Drains the encoders and completes the file; false when any write of it failed. Closing a
    // closed writer reports the last file's result again.
    bool close();
    // The file could not be made, or failed while it was written; may be asked on any thread.
    bool failed() const { return m_failed; }
    // The first failure for the user, as a sentence: what failed, naming the file, and the
    // picture or sound frame where one failed, with FFmpeg's or the system's reason. Empty when
    // there was none; kept after close, until the next open.
    QString failureReason() const;

    const VideoCodecCfg& videoConfig() const { return m_videoCfg; }
    const AudioCodecCfg& audioConfig() const { return m_audioCfg; }
    bool hasVideo() const { return m_videoCodec != nullptr; }
    // The opened video encoder, to read its settings; null without video.
    const AVCodecContext* videoEncoder() const { return m_videoCodec; }
    bool hasAudio() const { return m_audioCodec != nullptr; }
    // Sound handed in that does not yet fill a whole encoder frame.
    int pendingAudioBytes() const { return m_pendingBytes; }
    int picturesEncoded() const { return m_picturesEncoded; }

private:
    // FFmpeg's or the system's reason for the first failure ("No space left on device"); empty
    // when there was none.
    QString errorText() const;
    bool addVideoStream();
    bool addAudioStream();
    bool openFile(const QByteArray& fileName);
    void encodeAudioFrame(const uint8_t* samples);
    // Hands the frame (null: the end) to the encoder and writes the packets it gives; 0, or the
    // encoder's error. A failed write fails the file itself.
    int sendAndWrite(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    // Marks the file as failed, keeping the first failure: FFmpeg's error code and, for the
    // user, what failed ("Picture 7 of /tmp/video.m2v cannot be converted").
    void fail(int error, const QString& what);
    QString shownFileName() const;

    QString m_fileName;
    AVFormatContext* m_format = nullptr;
    VideoCodecCfg m_videoCfg;
    AVCodecContext* m_videoCodec = nullptr;
    AVStream* m_videoStream = nullptr;
    AudioCodecCfg m_audioCfg;
    AVCodecContext* m_audioCodec = nullptr;
    AVStream* m_audioStream = nullptr;
    AVPacket* m_packet = nullptr;
    AVBufferPool* m_picturePool = nullptr;  // planes of converted pictures, reused
    PictureConverter m_converter{EncodingThreads::pictureConverters()};
    AVFrame* m_soundFrame = nullptr;    // one encoder frame in the encoder's sample format
    SwrContext* m_soundConverter = nullptr;
    bool m_headerWritten = false;
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_error{0};
    mutable QMutex m_failureLock;       // guards m_failure, set on an encoding thread
    QString m_failure;
    int m_picturesEncoded = 0;
    int64_t m_samplesEncoded = 0;
    int m_pendingBytes = 0;
    int m_pendingCapacity = 0;
    uint8_t* m_pending = nullptr;
};

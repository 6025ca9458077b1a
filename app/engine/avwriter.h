#pragma once

#include <QByteArray>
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
} // namespace EncodingThreads

// Converts pictures to the encoder's format and size for one writer's settings, one picture at
// a time; several converters convert several frames at once. Set up on first use, and anew when
// the settings change.
class PictureConverter
{
public:
    // threads: how many threads each picture is converted on; 0 for as many as the process may use.
    explicit PictureConverter(int threads) : m_threads(threads) {}
    ~PictureConverter();

    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Sets the converter up for the settings; false when FFmpeg cannot convert them.
    bool prepare(const VideoCodecCfg& cfg);
    // Converts the picture into the frame's planes (YUV 4:2:0 of the settings' output size);
    // false when it cannot be converted.
    bool convert(const VideoCodecCfg& cfg, const AVPicture& picture, AVFrame* converted);

private:
    void release();

    int m_threads;
    VideoCodecCfg m_cfg {};
    bool m_prepared = false;
    SwsContext* m_scaler = nullptr;     // null when the pictures come in the encoder's format
    AVFrame* m_source = nullptr;        // the caller's picture, as the scaler takes it
};

// One output file with at most one video and one audio stream; the container follows the file
// name ("video.m2v" raw MPEG-2 video, "audio.ac3" raw AC-3). A failed write of the file (a full
// disk) sticks until the next open: the file is incomplete whatever is handed in after it.
class AVWriter
{
public:
    AVWriter();
    ~AVWriter();

    AVWriter(const AVWriter&) = delete;
    AVWriter& operator=(const AVWriter&) = delete;

    bool open(const QString& fileName, const VideoCodecCfg& video, const AudioCodecCfg& audio);
    // Converts the picture and encodes it: convertVideoFrame() then encodeVideoFrame().
    bool writeVideoFrame(AVPicture& picture);
    // The picture in the encoder's format and size, in planes of its own (the caller's picture
    // is free again on return); null when it cannot be made. The picture comes padded from
    // allocPicture, as swscale reads past its last pixel. May run on one thread while
    // encodeVideoFrame() runs on another, as long as the pictures are encoded in order.
    AVFrame* convertVideoFrame(const AVPicture& picture);
    // The same on the caller's converter, so that several threads convert pictures at once.
    AVFrame* convertVideoFrame(const AVPicture& picture, PictureConverter& converter) const;
    // Encodes the next picture and frees it; false when the file has no video or a write failed.
    bool encodeVideoFrame(AVFrame* picture);
    // False when a write failed.
    bool writeAudioBuffer(const short* samples, int bytes);
    // Drains the encoders and completes the file; false when any write of it failed. Closing a
    // closed writer reports the last file's result again.
    bool close();
    // A write of the file failed; may be asked on any thread.
    bool failed() const { return m_failed; }
    // The system's reason for the first failed creation or write of the file ("No space left on
    // device"); empty when there was none. Kept after close, until the next open.
    QString errorText() const;

    const VideoCodecCfg& videoConfig() const { return m_videoCfg; }
    const AudioCodecCfg& audioConfig() const { return m_audioCfg; }
    bool hasVideo() const { return m_videoCodec != nullptr; }
    bool hasAudio() const { return m_audioCodec != nullptr; }
    // Sound handed in that does not yet fill a whole encoder frame.
    int pendingAudioBytes() const { return m_pendingBytes; }
    int picturesEncoded() const { return m_picturesEncoded; }

private:
    bool addVideoStream();
    bool addAudioStream();
    bool openFile(const QByteArray& fileName);
    void encodeAudioFrame(const uint8_t* samples);
    void sendAndWrite(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    // Marks the file as failed, keeping the first FFmpeg error code.
    void fail(int error);

    AVFormatContext* m_format = nullptr;
    VideoCodecCfg m_videoCfg;
    AVCodecContext* m_videoCodec = nullptr;
    AVStream* m_videoStream = nullptr;
    AudioCodecCfg m_audioCfg;
    AVCodecContext* m_audioCodec = nullptr;
    AVStream* m_audioStream = nullptr;
    AVPacket* m_packet = nullptr;
    AVBufferPool* m_picturePool = nullptr;  // planes of converted pictures, reused
    // Pictures written one at a time are converted on as many threads as the process may use.
    PictureConverter m_converter{0};
    AVFrame* m_soundFrame = nullptr;    // one encoder frame in the encoder's sample format
    SwrContext* m_soundConverter = nullptr;
    bool m_headerWritten = false;
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_error{0};
    int m_picturesEncoded = 0;
    int64_t m_samplesEncoded = 0;
    int m_pendingBytes = 0;
    int m_pendingCapacity = 0;
    uint8_t* m_pending = nullptr;
};

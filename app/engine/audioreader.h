#pragma once

#include <QString>

#include <deque>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "mediainfo.h"
#include "packettimeline.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVStream;
struct AVPacket;
struct SampleDecoding;
struct SwrContext;

// Decodes one audio clip at a time into interleaved signed 16-bit PCM in the target's channel
// count and sample rate, from a seek position up to the target's end point.
class AudioReader
{
public:
    AudioReader();
    ~AudioReader();

    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    bool open(const QString& path, const AudioInfo& target);
    // Decoding then starts at the sample `seconds` into the clip (its first sample is time 0);
    // FFmpeg's seek result, negative when the file could not be positioned.
    int seek(double seconds);
    // Fills buffer until its writePos reaches n * 256 bytes or the clip ends; never writes past
    // the buffer's allocation (capacity plus its margin). False when it stopped at a piece of the
    // clip that cannot be converted: the piece would start at writePos, and the next call puts
    // silence of its length there, so that what follows keeps its time.
    bool decodeAudio(SampleDecoding& buffer, int n);
    void close();
    // The first piece of the clip that could not be converted since open, as a sentence for the
    // user that names the clip and the time in it; empty when there was none.
    QString failureReason() const { return m_failure; }

    // Reads the facts of the file named by info.path; true when it has a decodable audio stream of
    // a sample rate and channel count that real clips have. Its length is how far its packets go
    // when that falls well short of what its header claims, or when its header tells of one part
    // of a chain. On false, refusal (when given) says why.
    static bool parse(AudioInfo& info, QString* refusal = nullptr);

    bool m_endOfClip = false;

private:
    // Opens m_path and the decoder of its audio stream; false, with everything released, when
    // it can't.
    bool openFile();
    // Decodes the file's first frames, which stay for decodeAudio: the clip's time 0 is the first
    // one's first sample.
    void learnOrigin();
    // Positions the file so that decoding starts `target` seconds into the clip, reading the
    // packets before it without decoding them.
    int seekBefore(double target);
    // Back to the file's start, unless nothing has been taken from it.
    int rewind();
    int reopen();
    // The seek landed after the time asked for: further back.
    void seekFurtherBack();
    // Forgets whatever was decoded before a seek.
    void restartDecoding();
    void dropHeld();
    // Frames from here on follow one another from where decoding sets in: the file's start, or a
    // place their stamps tell.
    void resetLanding(bool fromStart);
    void beginPart(double start, int grid);
    // The next frame in m_frame, a held one first: 0, or an end (m_endOfClip then set).
    int receiveFrame();
    // The next frame the decoder gives.
    int decodeFrame();
    // Reads the next packet and hands it to the decoder unless it lies wholly before the time
    // sought; false at the end of the clip.
    bool sendNextPacket();
    // The frame holds the first sound after a seek, and its time shows the seek landed too late.
    bool landedLate(double time);
    // Stages the decoded frame, less its first `skipped` samples, in the output format; false
    // with why when it cannot.
    bool convertFrame(QString& why, int skipped);
    bool configureResampler(const AVFrame* frame, QString& why);
    bool resamplerTakes(const AVFrame* frame) const;
    // Stages what the resampler still holds and lets it go: the input changed its format midway.
    bool drainResampler(QString& why);
    void forgetResampler();
    // Where the decoded frame starts in the clip, in seconds.
    double placeFrame();
    // Where decoding set in, in the clip, by the stamps of the frames since.
    double landingPlace(const AVStream* stream);
    void notePosition(int64_t position);
    // The decoded frame holds the sample the last seek asked for or a later one.
    bool reachesStart(double time) const;
    // The time on the grid of the part's frames, where the stamp's uncertainty allows.
    double onGrid(double time, const AVStream* stream) const;
    // Seconds in the clip of a time of the given stream.
    double clipSeconds(int64_t time, const AVStream* stream) const;
    // Samples of the decoded frame, starting at `time`, that lie before the time the last seek
    // asked for; 0 once the first sample at or after it has come.
    int samplesBeforeStart(double time);
    // Stages silence as long as the frame less its first `skipped` samples in place of it, and
    // keeps the first failure.
    void silenceFrame(double time, int skipped, const QString& why);
    // Room for `bytes` staged bytes, keeping those already staged.
    bool reserveStaged(int bytes);
    void dropStaged();

    QString m_path;
    AudioInfo m_target;
    int m_streamIndex = -1;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    bool m_draining = false;
    SwrContext* m_resampler = nullptr;
    // Input format the resampler was made for.
    int m_resamplerFormat = -1;
    int m_resamplerRate = 0;
    AVChannelLayout m_resamplerLayout = {};
    // Why no resampler could be made for that input; empty when one was, or none was tried.
    QString m_resamplerRefusal;
    // Converted samples not yet handed to the caller's buffer: a decoded frame may hold more
    // than the buffer has room for.
    unsigned char* m_staged = nullptr;
    int m_stagedCapacity = 0;
    int m_stagedBytes = 0;
    int m_stagedOffset = 0;
    bool m_stagedSilent = false;    // the staged bytes are silence, not in m_staged
    // Time in the clip of the next frame, for frames that carry none.
    double m_nextTime = 0;
    PacketTimeline m_timeline;
    // The clip's first sample in the stream's time, in seconds.
    double m_origin = 0;
    // Frames decoded at open and not yet taken.
    std::deque<AVFrame*> m_held;
    // Where decoding set in: at the file's start, or a place each stamp since tells, less the sound
    // decoded before it.
    bool m_fromStart = false;
    bool m_placed = false;          // a frame has been placed since
    struct Landing
    {
        double at = 0;
        bool afterPage = false;     // of a frame decoded after a page other than the first
    };
    std::vector<Landing> m_landings;
    double m_sinceLanding = 0;      // seconds decoded since
    bool m_landingUnsure = false;   // no two frames since agree on it
    bool m_pageMatters = false;     // the demuxer sought: times on its first page are guessed
    static constexpr int64_t kNoPosition = INT64_MIN;
    int64_t m_landingPosition = kNoPosition;    // of the first packet decoded since
    bool m_crossedPage = false;
    // The chained part being decoded: where it begins in the clip, and the common divisor of its
    // frames' lengths (0 before the first).
    double m_partStart = 0;
    int m_partGrid = 0;
    int m_firstPartGrid = 0;
    // Seconds of sound the decoder needs before the time sought to give it whole (Opus asks for
    // 80 ms), and how far before it a seek aims.
    double m_neededPreroll = 0;
    double m_preroll = 0;
    bool m_chained = false;         // an Ogg of parts joined end to end: the demuxer cannot seek in it
    bool m_atStart = false;         // nothing has been taken from the file since it was opened
    double m_startTime = 0;         // the time the last seek asked for
    bool m_starting = false;        // no sample at or after it has been decoded yet
    double m_skipUntil = 0;         // packets that end by then (seconds in the clip) are not decoded
    bool m_skipped = false;         // packets were left out since the decoder last had one
    bool m_checkLanding = false;    // the first frame after a demuxer seek is still to come
    bool m_checkRewind = false;     // the first packet after the demuxer sought the start is to come
    bool m_firstPacketSeen = false;
    int64_t m_firstPacketTime = AV_NOPTS_VALUE;   // of the stream, as the file holds it
    double m_seekBack = 0;          // seconds before the first target of the seek aimed at now
    QString m_failure;
};

#pragma once

#include <QString>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "mediainfo.h"
#include "packettimeline.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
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
    // when that falls well short of what its header claims. On false, refusal (when given) says
    // why.
    static bool parse(AudioInfo& info, QString* refusal = nullptr);

    bool m_endOfClip = false;

private:
    // Opens m_path and the decoder of its audio stream; false, with everything released, when
    // it can't.
    bool openFile();
    // Stages the decoded frame, less its first `skipped` samples, in the output format; false
    // with why when it cannot.
    bool convertFrame(QString& why, int skipped);
    bool configureResampler(const AVFrame* frame, QString& why);
    void forgetResampler();
    // Where the decoded frame starts in the clip, in seconds.
    double frameTime() const;
    // Samples of the decoded frame, starting at `time`, that lie before the time the last seek
    // asked for; 0 once the first sample at or after it has come.
    int samplesBeforeStart(double time);
    // Where the clip's end lies past the length the file's header gives (a chained Ogg): its times
    // cannot find a place in the clip.
    bool clipPassesItsHeader() const;
    // Stages silence as long as the frame less its first `skipped` samples in place of it, and
    // keeps the first failure.
    void silenceFrame(double time, int skipped, const QString& why);
    bool reserveStaged(int bytes);
    void dropStaged();

    QString m_path;
    AudioInfo m_target;
    int m_streamIndex = -1;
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
    bool m_seekFromStart = false;   // seeks read the file from its start
    double m_startTime = 0;         // the time the last seek asked for
    bool m_starting = false;        // no sample at or after it has been decoded yet
    QString m_failure;
};

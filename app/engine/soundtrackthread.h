#pragma once

#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

extern "C" {
#include <libavutil/rational.h>
}

#include "audioreader.h"
#include "mediainfo.h"
#include "sampledecoding.h"

class StoryBoardData;
struct RenderParam;

// The sound track of the slideshow, decoded ahead on a thread of its own: the model's clips one
// after another, each from its trim start to its trim end, repeated when looping is on, silence
// after the last. The frame composer derives from it; its consumers (the preview player and the
// encoding driver) drain m_sound on the GUI thread with non-blocking tries of its mutex.
class SoundTrackThread : public QThread
{
public:
    SoundTrackThread();
    // Stops the thread and waits for its end.
    ~SoundTrackThread() override;

    // Empties the hand-off buffer and starts the thread; a stop asked for before this call is
    // forgotten, one asked for after it is kept.
    void start();
    // Asks the thread to end after its current pass and returns at once.
    void stop();
    // One pass of the thread: hands decoded sound over, or decodes the next piece.
    void renderAudio();
    // Opens the clip that sounds at a video frame and seeks into it. Only while stopped.
    void positionAudioReader(unsigned long frame);
    // The first piece of a clip since start() that could not be converted and sounds as silence
    // in its place: the reader's sentence for the user, and in *at where the piece starts in the
    // sound handed over since start(), in bytes. Empty when there was none. Any thread may ask.
    QString lostSound(qint64* at) const;
    // The hand-off buffers were had at the last init; without them the track stays empty.
    bool hasSound() const { return m_sound.buffer && m_decoded.buffer; }
    // Why there is no sound track when hasSound() is false, for the user.
    static QString soundFailure();

    // The story-board model, not owned; the owner sets it and changes the clip list and
    // loopAudio only while the thread is stopped.
    StoryBoardData* m_data = nullptr;
    SampleDecoding m_sound;
    int m_bytesPerFrame = 0;    // bytes of sound per video frame

protected:
    void run() override;
    // Sound part of the composer's init and release; only while stopped. False when the
    // hand-off buffers cannot be had.
    bool initSound(const RenderParam& param);
    void releaseSound();

private:
    enum class Pass { Worked, Busy, Full };

    Pass renderPass();
    Pass handOver();
    void decodeAhead();
    void openClip(int index, double seconds);
    void forgetDecoded();
    void noteLostSound(const QString& reason, qint64 at);

    int m_clipIndex = 0;        // the clip to open when the current one ends
    AudioReader m_audioReader;
    AudioInfo m_targetAudio;    // output format and the current clip's trim points
    QSemaphore m_stopSemaphore;
    AVRational m_frameRate = {25, 1};
    // Sound decoded without the lock held, moved into m_sound on the next pass.
    SampleDecoding m_decoded;
    int m_decodedTaken = 0;
    int m_currentClip = -1;     // the clip being decoded, -1 before the first
    qint64 m_clipBytes = 0;     // sound the current clip gave so far
    int m_silentClips = 0;      // clips in a row that ended without giving any sound
    qint64 m_handedBytes = 0;   // moved into m_sound since start()
    mutable QMutex m_lostLock;  // guards the two below, read by the consumers
    QString m_lostReason;
    qint64 m_lostAt = -1;
};

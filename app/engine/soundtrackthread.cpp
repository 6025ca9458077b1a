#include "soundtrackthread.h"

#include <QCoreApplication>

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

#include "enginehelpers.h"
#include "enginelogging.h"
#include "storyboarddata.h"

namespace {

// The hand-off buffer holds this many video frames of sound.
constexpr int kFramesAhead = 256;
// Sound decoded per pass, in sample frames (about a third of a second at 48 kHz), so that the
// consumers never wait long for the lock.
constexpr int kPieceSampleFrames = 16384;
// m_clipIndex for "no clip left": only silence follows.
constexpr int kNoClipLeft = INT_MAX;
// Pauses of the thread: after a failed try of the lock, and while the buffer is full.
constexpr int kBusyPauseMs = 1;
constexpr int kFullPauseMs = 2;

bool allocSound(SampleDecoding& sound, qint64 capacity)
{
    sound.buffer = nullptr;
    sound.capacity = sound.writePos = sound.readPos = 0;
    if (capacity <= 0 || capacity > INT_MAX - SampleDecoding::kMargin)
        return false;
    sound.buffer = static_cast<unsigned char*>(av_malloc(size_t(capacity + SampleDecoding::kMargin)));
    if (!sound.buffer)
        return false;
    sound.capacity = int(capacity);
    return true;
}

void freeSound(SampleDecoding& sound)
{
    av_freep(&sound.buffer);
    sound.capacity = sound.writePos = sound.readPos = 0;
}

} // namespace

SoundTrackThread::SoundTrackThread() = default;

SoundTrackThread::~SoundTrackThread()
{
    stop();
    wait();
    releaseSound();
}

bool SoundTrackThread::initSound(const RenderParam& param)
{
    releaseSound();
    m_targetAudio.channels = param.channels;
    m_targetAudio.sampleRate = param.sampleRate;
    m_targetAudio.bitsPerSample = param.bitsPerSample;
    m_frameRate = param.frameRate;
    m_bytesPerFrame = 0;
    if (param.frameRate.num > 0 && param.frameRate.den > 0) {
        const qint64 bytes = qint64(param.channels) * param.sampleRate * param.bitsPerSample
                             * param.frameRate.den / param.frameRate.num / 8;
        if (bytes > 0 && bytes <= (INT_MAX - SampleDecoding::kMargin) / kFramesAhead)
            m_bytesPerFrame = int(bytes);
    }
    const int blockBytes = param.channels * param.bitsPerSample / 8;
    const bool allocated = allocSound(m_sound, qint64(m_bytesPerFrame) * kFramesAhead)
                           && allocSound(m_decoded, qint64(blockBytes) * kPieceSampleFrames);
    if (!allocated) {
        // Without them there is no sound to hand over: the consumers ask hasSound().
        releaseSound();
        qCWarning(lcEngine, "%s", qUtf8Printable(soundFailure()));
    }

    // The clip the reader holds was opened for the old format: start again from the first.
    m_audioReader.close();
    m_clipIndex = 0;
    m_currentClip = -1;
    m_clipBytes = 0;
    m_silentClips = 0;
    return allocated;
}

QString SoundTrackThread::soundFailure()
{
    return QCoreApplication::translate("SoundTrackThread", "Not enough memory for the sound track.");
}

void SoundTrackThread::releaseSound()
{
    freeSound(m_sound);
    freeSound(m_decoded);
    m_decodedTaken = 0;
}

void SoundTrackThread::start()
{
    if (isRunning()) {
        stop();
        wait();
    }
    // Drained here, on the caller's thread: a stop asked for between this call and the thread's
    // first pass must still end it.
    while (m_stopSemaphore.tryAcquire(1)) {
    }
    m_sound.writePos = 0;
    m_sound.readPos = 0;
    m_handedBytes = 0;
    {
        const QMutexLocker locker(&m_lostLock);
        m_lostReason.clear();
        m_lostAt = -1;
    }
    QThread::start(QThread::InheritPriority);
}

void SoundTrackThread::stop()
{
    m_stopSemaphore.release(1);
}

void SoundTrackThread::run()
{
    int pauseMs = 0;
    while (!m_stopSemaphore.tryAcquire(1, pauseMs)) {
        switch (renderPass()) {
        case Pass::Worked: pauseMs = 0; break;
        case Pass::Busy: pauseMs = kBusyPauseMs; break;
        case Pass::Full: pauseMs = kFullPauseMs; break;
        }
    }
}

void SoundTrackThread::renderAudio()
{
    renderPass();
}

SoundTrackThread::Pass SoundTrackThread::renderPass()
{
    if (!hasSound())
        return Pass::Full;
    if (m_decoded.writePos > m_decodedTaken)
        return handOver();
    decodeAhead();
    return Pass::Worked;
}

SoundTrackThread::Pass SoundTrackThread::handOver()
{
    if (!m_sound.mutex.tryLock())
        return Pass::Busy;
    const int room = m_sound.capacity - m_sound.writePos;
    if (room <= 0) {
        m_sound.mutex.unlock();
        return Pass::Full;
    }
    const int bytes = qMin(room, m_decoded.writePos - m_decodedTaken);
    std::memcpy(m_sound.buffer + m_sound.writePos, m_decoded.buffer + m_decodedTaken, size_t(bytes));
    m_sound.writePos += bytes;
    m_sound.mutex.unlock();

    m_handedBytes += bytes;
    m_decodedTaken += bytes;
    if (m_decodedTaken == m_decoded.writePos)
        forgetDecoded();
    return Pass::Worked;
}

void SoundTrackThread::decodeAhead()
{
    forgetDecoded();
    const int clips = m_data ? int(m_data->audios.size()) : 0;
    if (clips == 0 || unsigned(m_clipIndex) > unsigned(clips)) {
        std::memset(m_decoded.buffer, 0, size_t(m_decoded.capacity));
        m_decoded.writePos = m_decoded.capacity;
        return;
    }

    const int before = m_decoded.writePos;
    const bool whole = m_audioReader.decodeAudio(m_decoded, m_decoded.capacity / 256);
    m_clipBytes += m_decoded.writePos - before;
    // Everything decoded before went into m_sound: the piece starts this far into it.
    if (!whole)
        noteLostSound(m_audioReader.failureReason(), m_handedBytes + m_decoded.writePos);
    if (!m_audioReader.m_endOfClip)
        return;

    // The clip has ended. When a whole round of clips gave no sound at all (every file missing
    // or unreadable), looping would go round for ever without filling the buffer: go silent.
    if (m_currentClip >= 0) {
        m_silentClips = m_clipBytes > 0 ? 0 : m_silentClips + 1;
        if (m_silentClips >= clips) {
            m_clipIndex = kNoClipLeft;
            return;
        }
    }
    int next = m_clipIndex;
    if (m_clipIndex >= clips) {
        if (!m_data->loopAudio) {
            m_clipIndex = clips + 1;
            return;
        }
        next = 0;
    }
    openClip(next, m_data->audios.at(next).start);
}

void SoundTrackThread::openClip(int index, double seconds)
{
    const AudioInfo& clip = m_data->audios.at(index);
    m_targetAudio.start = clip.start;
    m_targetAudio.end = clip.end;
    m_audioReader.open(clip.path, m_targetAudio);
    m_audioReader.seek(seconds);
    m_clipIndex = index + 1;
    m_currentClip = index;
    m_clipBytes = 0;
}

void SoundTrackThread::noteLostSound(const QString& reason, qint64 at)
{
    const QMutexLocker locker(&m_lostLock);
    if (m_lostAt >= 0)
        return;
    // The preview plays on with the piece silent; this says why it is.
    qCWarning(lcEngine, "%s", qUtf8Printable(reason));
    m_lostReason = reason;
    m_lostAt = at;
}

QString SoundTrackThread::lostSound(qint64* at) const
{
    const QMutexLocker locker(&m_lostLock);
    if (at)
        *at = m_lostAt;
    return m_lostReason;
}

void SoundTrackThread::forgetDecoded()
{
    m_decoded.writePos = 0;
    m_decodedTaken = 0;
}

void SoundTrackThread::positionAudioReader(unsigned long frame)
{
    if (!m_data || m_data->audios.isEmpty())
        return;
    forgetDecoded();
    m_audioReader.close();
    m_clipIndex = kNoClipLeft;
    m_currentClip = -1;
    m_silentClips = 0;

    const QList<AudioInfo>& clips = m_data->audios;
    qint64 total = 0;
    for (const AudioInfo& clip : clips)
        total += secondToFrame(clip.end - clip.start, m_frameRate);
    qint64 position = qint64(frame);
    if (m_data->loopAudio) {
        // With every clip shorter than a frame no clip holds any frame: silence.
        if (total == 0)
            return;
        position %= total;
    }

    qint64 clipStart = 0;
    for (int i = 0; i < clips.size(); ++i) {
        const qint64 length = secondToFrame(clips.at(i).end - clips.at(i).start, m_frameRate);
        if (position >= clipStart && position < clipStart + length) {
            openClip(i, frameToSecond((unsigned long)(position - clipStart), m_frameRate)
                            + clips.at(i).start);
            return;
        }
        clipStart += length;
    }
}

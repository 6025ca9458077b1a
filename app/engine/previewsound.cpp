#include "previewsound.h"

#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cstring>

#include "sampledecoding.h"
#include "soundtrackthread.h"

namespace {

// How long start() waits for more sound while the track's thread runs but delivers nothing.
// The thread decodes far faster than real time, so this only ends a wait that would not end.
constexpr qint64 kSoundWaitMs = 3000;
// Tries of the hand-off lock per tick before the refill is left to the next tick; the producer
// holds the lock only while it copies one piece of sound.
constexpr int kLockTries = 200;

} // namespace

PreviewSound::PreviewSound(PreviewSoundDeviceOpener opener)
    : m_opener(std::move(opener))
{
    m_free.reserve(kBufferCount);
}

PreviewSound::~PreviewSound()
{
    release();
}

void PreviewSound::open()
{
    release();
    PreviewSoundDevice opened;
    if (m_opener)
        opened = m_opener();
    else
        opened.device = alcOpenDevice(nullptr);
    const ALCint* attributes = opened.contextAttributes.empty() ? nullptr : opened.contextAttributes.data();
    if (!m_voice.open(opened.device, attributes, "the preview"))
        return;
    alSourcef(m_voice.source, AL_GAIN, m_gain);
    m_free.assign(m_voice.buffers, m_voice.buffers + kBufferCount);
}

void PreviewSound::release()
{
    m_playing = false;
    m_carry = 0;
    m_free.clear();
    m_voice.release();
}

void PreviewSound::setFormat(int channels, int sampleRate, AVRational frameRate)
{
    m_channels = channels;
    m_sampleRate = sampleRate;
    if (frameRate.num > 0 && frameRate.den > 0)
        m_frameRate = frameRate;
}

void PreviewSound::start(SoundTrackThread& track)
{
    stop();
    m_playing = true;
    // A track without its buffer never has sound to pace the pictures: they keep the clock's.
    m_clocked = !hasDevice() || track.m_bytesPerFrame <= 0 || !track.hasSound();
    if (m_clocked) {
        m_clock.start();
        m_clockFrames = 0;
        return;
    }

    m_voice.makeCurrent();
    alSourceRewind(m_voice.source);
    QElapsedTimer sinceSound;
    sinceSound.start();
    while (!m_free.empty()) {
        const Fill filled = fillFreeBuffers(track.m_sound, track.m_bytesPerFrame);
        if (filled == Fill::Filled) {
            sinceSound.restart();
        } else if (filled == Fill::Empty) {
            if (!track.isRunning() || sinceSound.elapsed() >= kSoundWaitMs)
                break;
            QThread::yieldCurrentThread();
        }
    }
    if (queuedBuffers() > 0)
        alSourcePlay(m_voice.source);
}

void PreviewSound::stop()
{
    m_playing = false;
    m_carry = 0;
    if (!hasDevice())
        return;
    m_voice.makeCurrent();
    alSourceStop(m_voice.source);
    alSourcei(m_voice.source, AL_BUFFER, 0);
    m_free.assign(m_voice.buffers, m_voice.buffers + kBufferCount);
}

int PreviewSound::takeFinished()
{
    if (!m_playing)
        return 0;
    if (m_clocked) {
        const qint64 passed = m_clock.nsecsElapsed() * m_frameRate.num
                              / (qint64(m_frameRate.den) * 1000000000);
        const int frames = int(passed - m_clockFrames);
        m_clockFrames = passed;
        return frames;
    }

    m_voice.makeCurrent();
    ALint processed = 0;
    alGetSourcei(m_voice.source, AL_BUFFERS_PROCESSED, &processed);
    processed = std::min<ALint>(processed, kBufferCount - ALint(m_free.size()));
    if (processed <= 0)
        return 0;
    ALuint names[kBufferCount];
    alSourceUnqueueBuffers(m_voice.source, processed, names);
    m_free.insert(m_free.end(), names, names + processed);
    return processed;
}

void PreviewSound::refill(SoundTrackThread& track)
{
    if (!m_playing || m_clocked)
        return;
    m_voice.makeCurrent();
    for (int tries = 0; !m_free.empty() && tries < kLockTries; ++tries) {
        if (fillFreeBuffers(track.m_sound, track.m_bytesPerFrame) != Fill::Busy)
            break;
        QThread::yieldCurrentThread();
    }
    // A source whose queue ran dry has stopped by itself; it plays again from what is queued.
    ALint state = AL_STOPPED;
    alGetSourcei(m_voice.source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && queuedBuffers() > 0)
        alSourcePlay(m_voice.source);
}

PreviewSound::Fill PreviewSound::fillFreeBuffers(SampleDecoding& sound, int bytesPerFrame)
{
    if (!sound.mutex.tryLock())
        return Fill::Busy;
    const ALenum format = m_channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    int filled = 0;
    const unsigned char* data = nullptr;
    int size = 0;
    while (!m_free.empty() && takeFrame(sound, bytesPerFrame, &data, &size)) {
        // OpenAL copies the bytes here, while the lock still keeps them in place.
        const ALuint buffer = m_free.back();
        m_free.pop_back();
        alBufferData(buffer, format, data, size, m_sampleRate);
        alSourceQueueBuffers(m_voice.source, 1, &buffer);
        ++filled;
    }
    sound.mutex.unlock();
    return filled > 0 ? Fill::Filled : Fill::Empty;
}

bool PreviewSound::takeFrame(SampleDecoding& sound, int bytesPerFrame, const unsigned char** data,
                             int* size)
{
    // Whole stereo samples only; what is left over goes into the next buffer.
    const int wanted = bytesPerFrame + m_carry;
    const int taken = wanted & ~3;
    const int unread = sound.writePos - sound.readPos;
    // A buffer may be a few bytes longer than a frame: wait until all of it is there rather
    // than read past writePos.
    if (taken <= 0 || unread < taken) {
        // Too little left: move the tail to the front so the producer can append behind it.
        if (sound.readPos > 0 && sound.writePos >= bytesPerFrame) {
            std::memmove(sound.buffer, sound.buffer + sound.readPos, size_t(unread));
            sound.writePos = unread;
            sound.readPos = 0;
        }
        return false;
    }
    *data = sound.buffer + sound.readPos;
    *size = taken;
    m_carry = wanted - taken;
    sound.readPos += taken;
    if (sound.readPos >= sound.writePos)
        sound.readPos = sound.writePos = 0;
    return true;
}

void PreviewSound::setGain(float gain)
{
    m_gain = std::max(gain, 0.0f);
    if (m_voice.makeCurrent())
        alSourcef(m_voice.source, AL_GAIN, m_gain);
}

int PreviewSound::queuedBuffers() const
{
    if (!m_voice.makeCurrent())
        return 0;
    ALint queued = 0;
    alGetSourcei(m_voice.source, AL_BUFFERS_QUEUED, &queued);
    return queued;
}

#pragma once

#include <QElapsedTimer>

#include <functional>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>

extern "C" {
#include <libavutil/rational.h>
}

#include "openalvoice.h"

class SoundTrackThread;
struct SampleDecoding;

// A device for the preview's sound and the attributes of the context made on it.
struct PreviewSoundDevice
{
    ALCdevice* device = nullptr;            // closed by the output that takes it
    std::vector<ALCint> contextAttributes;  // zero-terminated; empty for none
};

// Opens the device the preview plays on. The default opens the system's default output; a test
// hands over a loopback device that it renders itself.
using PreviewSoundDeviceOpener = std::function<PreviewSoundDevice()>;

// The preview's sound: one OpenAL source with 256 queued buffers of one video frame of sound
// each, filled from the sound track's hand-off buffer. Every buffer the source finishes is one
// video frame played, so the finished buffers pace the pictures. Without a device, or for a track
// that has no sound buffer, a wall clock stands in for the source: the pictures keep their pace
// and nothing is heard.
class PreviewSound
{
public:
    static constexpr int kBufferCount = OpenALVoice::kBufferCount;

    explicit PreviewSound(PreviewSoundDeviceOpener opener = {});
    ~PreviewSound();

    PreviewSound(const PreviewSound&) = delete;
    PreviewSound& operator=(const PreviewSound&) = delete;

    // Opens the device, makes the context, the buffers and the source. Without a device, or
    // when the context can't be made, the output stays silent.
    void open();
    // Deletes the buffers and the source, destroys the context and closes the device.
    void release();
    bool hasDevice() const { return m_voice.isOpen(); }

    // The sound format of the hand-off buffer and the video frame rate it is paced by.
    void setFormat(int channels, int sampleRate, AVRational frameRate);

    // Fills every buffer from the track's hand-off buffer and starts playing. While the track's
    // thread runs it waits for sound, but not for ever: after a while without any new sound it
    // starts with what it has, and later ticks queue the rest.
    void start(SoundTrackThread& track);
    // Stops playing and detaches every buffer; the carry goes back to 0.
    void stop();
    bool isPlaying() const { return m_playing; }

    // Video frames finished since the last call: buffers the source has played (they wait to be
    // refilled), or without a device the frames the clock has passed.
    int takeFinished();
    // Refills and requeues finished buffers while the hand-off buffer holds a frame of sound;
    // restarts a source that ran dry. Never waits for sound.
    void refill(SoundTrackThread& track);

    // Source gain, 1 for full volume and 0 for silence; kept across open and release.
    void setGain(float gain);
    float gain() const { return m_gain; }

    // Bytes of sound not yet handed to OpenAL because buffer sizes are taken down to whole
    // stereo samples.
    int carry() const { return m_carry; }
    // Buffers on the source, played or waiting.
    int queuedBuffers() const;

private:
    enum class Fill { Filled, Empty, Busy };

    Fill fillFreeBuffers(SampleDecoding& sound, int bytesPerFrame);
    bool takeFrame(SampleDecoding& sound, int bytesPerFrame, const unsigned char** data, int* size);

    PreviewSoundDeviceOpener m_opener;
    OpenALVoice m_voice;
    // Buffers off the source, waiting to be filled; reserved once so playing never allocates.
    std::vector<ALuint> m_free;
    int m_carry = 0;
    int m_channels = 2;
    int m_sampleRate = 48000;
    AVRational m_frameRate = {25, 1};
    float m_gain = 1.0f;
    bool m_playing = false;
    bool m_clocked = false;     // paced by the clock: no device, or a track without sound
    // The stand-in clock without a device: frames passed since start and those already told.
    QElapsedTimer m_clock;
    qint64 m_clockFrames = 0;
};

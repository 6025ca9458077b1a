#pragma once

#include <QByteArray>

#include <AL/alc.h>

#include "previewsound.h"

// OpenAL Soft's loopback device for sound tests: the test renders what the device plays, as
// 48000 Hz stereo signed 16-bit, whenever it wants the next samples.
class ALLoopback
{
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    // False when the OpenAL library has no loopback devices.
    static bool available();

    // An opener for a PreviewSound or a player; the device it opens is the one render() reads.
    PreviewSoundDeviceOpener opener();
    // Mixes and returns the next sampleFrames frames of what the device plays; only while the
    // output that opened the device lives.
    QByteArray render(int sampleFrames);

private:
    ALCdevice* m_device = nullptr;
};

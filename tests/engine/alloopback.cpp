/*
 * Opens an OpenAL Soft loopback device on request and pulls its mixed sound out by hand. The
 * closure from opener() stores the device handle when it runs, not when it is made, so this object
 * must outlive the closure, and render() gives silence until then.
 */
#include "alloopback.h"

#include <AL/alext.h>

namespace {

LPALCLOOPBACKOPENDEVICESOFT openFunction()
{
    return reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
}

} // namespace

bool ALLoopback::available()
{
    return alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") && openFunction();
}

PreviewSoundDeviceOpener ALLoopback::opener()
{
    return [this] {
        PreviewSoundDevice opened;
        if (const auto open = openFunction())
            opened.device = open(nullptr);
        opened.contextAttributes = {ALC_FREQUENCY, kSampleRate,
                                    ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                    ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, 0};
        m_device = opened.device;
        return opened;
    };
}

QByteArray ALLoopback::render(int sampleFrames)
{
    // Two bytes a sample: 480 frames take 480 * 2 * 2 = 1920 bytes.
    QByteArray pcm(sampleFrames * kChannels * 2, '\0');
    const auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(m_device, "alcRenderSamplesSOFT"));
    if (m_device && renderSamples)
        renderSamples(m_device, pcm.data(), sampleFrames);
    return pcm;
}

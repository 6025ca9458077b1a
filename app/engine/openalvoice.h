#pragma once

#include <AL/al.h>
#include <AL/alc.h>

// One OpenAL source with its queue of buffers on a device and context of its own, so that the
// program's players (the preview, the Edit Audio dialog) never share OpenAL state.
struct OpenALVoice {
    static constexpr int kBufferCount = 256;

    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint source = 0;
    ALuint buffers[kBufferCount] = {};

    // Takes `openedDevice` (it is closed again when a later step fails), makes its context
    // current, the buffers and one source that is neither attenuated nor placed. False when any
    // step fails: a notice naming `player` says so and everything is released, so it plays
    // silently.
    bool open(ALCdevice* openedDevice, const ALCint* contextAttributes, const char* player);
    // Deletes the source and buffers, destroys the context and closes the device.
    void release();
    // Makes the context current when another is; false without a context.
    bool makeCurrent() const;
    bool isOpen() const { return context != nullptr; }
};

/*
 * Builds and tears down one OpenAL playback chain: device, context, buffers, source. Each failure
 * in open ends in release, which copes with a half-built chain by testing each handle. AL calls
 * act on whichever context is current, so makeCurrent has to come before them.
 */
#include "openalvoice.h"

#include <algorithm>

#include "enginelogging.h"

bool OpenALVoice::open(ALCdevice* openedDevice, const ALCint* contextAttributes, const char* player)
{
    release();
    device = openedDevice;
    if (!device) {
        qCDebug(lcEngine, "Notice: no sound device, %s plays silently", player);
        return false;
    }
    context = alcCreateContext(device, contextAttributes);
    if (!context || !alcMakeContextCurrent(context)) {
        qCDebug(lcEngine, "Notice: no sound context, %s plays silently", player);
        release();
        return false;
    }
    // Clears any older error, so that the check below reports only on the two generating calls.
    alGetError();
    alGenBuffers(kBufferCount, buffers);
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        qCDebug(lcEngine, "Notice: no sound source, %s plays silently", player);
        release();
        return false;
    }
    // Neither attenuated nor placed: the sound plays as it is.
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_DIRECTION, 0.0f, 0.0f, 0.0f);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    return true;
}

void OpenALVoice::release()
{
    if (context) {
        makeCurrent();
        if (source) {
            alSourceStop(source);
            // Detaches the queued buffers, since OpenAL refuses to delete a buffer still attached
            // to a source.
            alSourcei(source, AL_BUFFER, 0);
            alDeleteSources(1, &source);
        }
        // alGenBuffers makes all the names or none, so the first one answers for the whole array.
        if (buffers[0])
            alDeleteBuffers(kBufferCount, buffers);
        // Leave another player's context alone.
        if (alcGetCurrentContext() == context)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    if (device)
        alcCloseDevice(device);
    // Zeroed handles make a second release do nothing, which open relies on when it releases
    // first.
    source = 0;
    std::fill(std::begin(buffers), std::end(buffers), 0u);
    context = nullptr;
    device = nullptr;
}

bool OpenALVoice::makeCurrent() const
{
    if (!context)
        return false;
    if (alcGetCurrentContext() != context)
        alcMakeContextCurrent(context);
    return true;
}

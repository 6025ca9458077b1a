// The audio reader over any file: its facts on import, then decoding as the sound-track thread
// does, resampled to the DVD's 48 kHz stereo.
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "audioreader.h"
#include "fuzzinput.h"
#include "sampledecoding.h"

namespace {

// A clip is decoded for at most this long, in buffers of kBlocks * 256 bytes.
constexpr double kMaxSeconds = 4.0;
constexpr int kBlocks = 64;
// Enough passes for kMaxSeconds even when a pass hands over a single frame.
constexpr int kMaxPasses = 20000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    av_log_set_level(AV_LOG_QUIET);
    FuzzInput::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AudioInfo info;
    info.path = FuzzInput::write(data, size);
    if (!AudioReader::parse(info))
        return 0;

    AudioInfo target;
    target.channels = 2;
    target.sampleRate = 48000;
    target.bitsPerSample = 16;
    target.end = info.duration > 0 && info.duration < kMaxSeconds ? info.duration : kMaxSeconds;
    AudioReader reader;
    if (!reader.open(info.path, target))
        return 0;
    SampleDecoding buffer;
    buffer.capacity = kBlocks * 256;
    std::vector<unsigned char> storage(size_t(buffer.capacity + SampleDecoding::kMargin));
    buffer.buffer = storage.data();
    for (int pass = 0; pass < kMaxPasses && !reader.m_endOfClip; ++pass) {
        reader.decodeAudio(buffer, kBlocks);
        buffer.writePos = 0;
    }
    reader.close();
    return 0;
}

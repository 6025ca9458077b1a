/*
 * Steps in front of avcodec_open2 and, while g_slices is above zero, sets slice threading on video
 * encoders before the real call. The scope object only switches this process-wide state, so scopes
 * must not overlap: the end of one switches it off for both.
 */
#include "encoderslices.h"

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>

// The linker's --wrap=avcodec_open2 names the real one so.
int __real_avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options);
int __wrap_avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options);
}

namespace {

// Encoders open on the encoding threads.
std::atomic<int> g_slices{0};
std::atomic<int> g_opened{0};

} // namespace

int __wrap_avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options)
{
    const int slices = g_slices;
    if (slices > 0 && codec && av_codec_is_encoder(codec) && codec->type == AVMEDIA_TYPE_VIDEO) {
        context->thread_count = slices;
        context->thread_type = FF_THREAD_SLICE;
        // Counted before the real call, so an opening that then fails counts too.
        ++g_opened;
    }
    return __real_avcodec_open2(context, codec, options);
}

EncoderSlices::EncoderSlices(int slices)
{
    g_opened = 0;
    g_slices = slices;
}

EncoderSlices::~EncoderSlices()
{
    g_slices = 0;
}

int EncoderSlices::opened() const
{
    return g_opened;
}

#include "resamplerfault.h"

#include <atomic>
#include <cerrno>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>

// The linker's --wrap=swr_convert names the real one so.
int __real_swr_convert(SwrContext* s, uint8_t** out, int outCount, const uint8_t** in, int inCount);
int __wrap_swr_convert(SwrContext* s, uint8_t** out, int outCount, const uint8_t** in, int inCount);
}

namespace {

// Conversions run on the sound thread and the encoding threads.
std::atomic<int> g_output{AV_SAMPLE_FMT_NONE};
std::atomic<int> g_failing{0};
std::atomic<int> g_seen{0};

bool convertsInto(SwrContext* s, int format)
{
    AVSampleFormat output = AV_SAMPLE_FMT_NONE;
    return s && av_opt_get_sample_fmt(s, "out_sample_fmt", 0, &output) >= 0 && output == format;
}

} // namespace

int __wrap_swr_convert(SwrContext* s, uint8_t** out, int outCount, const uint8_t** in, int inCount)
{
    const int format = g_output.load();
    if (format != AV_SAMPLE_FMT_NONE && convertsInto(s, format) && ++g_seen == g_failing.load())
        return AVERROR(ENOMEM);
    return __real_swr_convert(s, out, outCount, in, inCount);
}

ResamplerFault::ResamplerFault(AVSampleFormat output, int failing)
    : m_failing(failing)
{
    g_seen = 0;
    g_failing = failing;
    g_output = output;
}

ResamplerFault::~ResamplerFault()
{
    g_output = AV_SAMPLE_FMT_NONE;
}

int ResamplerFault::conversions() const
{
    return g_seen.load();
}

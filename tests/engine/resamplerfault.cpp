/*
 * Steps in front of swr_convert and answers chosen calls with an out-of-memory error instead of
 * converting. Only conversions into the watched format advance the shared counter, which is then
 * looked up in the list of failing numbers. This state belongs to the whole process, so only one
 * ResamplerFault may live at a time.
 */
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
constexpr int kMostFailing = 8;
std::atomic<int> g_output{AV_SAMPLE_FMT_NONE};
// Unused places hold 0, which matches nothing because counting starts at 1.
std::atomic<int> g_failing[kMostFailing];
std::atomic<int> g_seen{0};

bool failsAt(int conversion)
{
    for (const std::atomic<int>& failing : g_failing) {
        if (failing.load() == conversion)
            return true;
    }
    return false;
}

bool convertsInto(SwrContext* s, int format)
{
    AVSampleFormat output = AV_SAMPLE_FMT_NONE;
    return s && av_opt_get_sample_fmt(s, "out_sample_fmt", 0, &output) >= 0 && output == format;
}

} // namespace

int __wrap_swr_convert(SwrContext* s, uint8_t** out, int outCount, const uint8_t** in, int inCount)
{
    const int format = g_output.load();
    // The order of the tests matters: the counter moves only after the format has matched. With
    // {2}, the second such conversion fails and the third goes through.
    if (format != AV_SAMPLE_FMT_NONE && convertsInto(s, format) && failsAt(++g_seen))
        return AVERROR(ENOMEM);
    return __real_swr_convert(s, out, outCount, in, inCount);
}

ResamplerFault::ResamplerFault(AVSampleFormat output, int failing)
    : ResamplerFault(output, QList<int>{failing})
{
}

ResamplerFault::ResamplerFault(AVSampleFormat output, const QList<int>& failing)
    : m_failing(failing)
{
    Q_ASSERT(!failing.isEmpty() && failing.size() <= kMostFailing);
    g_seen = 0;
    for (int i = 0; i < kMostFailing; ++i)
        g_failing[i] = i < failing.size() ? failing.at(i) : 0;
    // Set last, since the format arms the wrapper: the counter and the list are ready by then.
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

#pragma once

#include <QList>

extern "C" {
#include <libavutil/samplefmt.h>
}

// Makes one conversion (or several) of FFmpeg's resampler fail (Cannot allocate memory), as when memory runs
// out midway, until the end of the scope: the `failing`th conversion into `output` counted from
// the scope's start. Conversions into other formats, and every other one, go through unchanged.
// The test links with -Wl,--wrap=swr_convert, which routes every conversion of the program
// through this.
class ResamplerFault
{
public:
    ResamplerFault(AVSampleFormat output, int failing);
    // The same for each conversion of the list, in rising order.
    ResamplerFault(AVSampleFormat output, const QList<int>& failing);
    ~ResamplerFault();
    ResamplerFault(const ResamplerFault&) = delete;
    ResamplerFault& operator=(const ResamplerFault&) = delete;

    // Conversions into the format seen so far, the failed ones included.
    int conversions() const;
    // Every conversion of the list has failed.
    bool struck() const { return conversions() >= m_failing.last(); }

private:
    QList<int> m_failing;
};

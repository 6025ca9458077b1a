#pragma once

// Opens every video encoder of the program with `slices` slices of a picture until the end of the
// scope, whatever this machine's processors make the program choose. An encoder of more than one
// slice makes room for a whole coded picture at its largest (some 5 MB for a DVD picture), one of
// one slice far less: a test of what runs out of memory must not depend on the processors. The
// test links with -Wl,--wrap=avcodec_open2, which routes every opening of the program through this.
class EncoderSlices
{
public:
    explicit EncoderSlices(int slices);
    ~EncoderSlices();
    EncoderSlices(const EncoderSlices&) = delete;
    EncoderSlices& operator=(const EncoderSlices&) = delete;

    // Video encoders opened with those slices so far.
    int opened() const;
};

// The line cutter, fed what a broken or hostile tool could print. The first byte picks the
// options, the second where the output is cut into two reads; the rest is the output. However it
// is cut, the lines are the same, hold no line end, and give back every byte that is no line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "linecutter.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArrayList cutInTwo(LineCutter::Options options, const QByteArray& output, qsizetype at)
{
    LineCutter cutter(options);
    QByteArrayList lines = cutter.feed(output.left(at));
    lines += cutter.feed(output.mid(at));
    lines += cutter.finish();
    require(cutter.finish().isEmpty());
    return lines;
}

bool endsLine(char c, LineCutter::Options options)
{
    return c == '\n' || c == '\r' || (c == '\0' && options.testFlag(LineCutter::ZeroEndsLine));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const LineCutter::Options options = LineCutter::Options::fromInt(data[0] & 0x3);
    const QByteArray output(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    const QByteArrayList lines = cutInTwo(options, output, data[1] % (output.size() + 1));
    require(lines == cutInTwo(options, output, output.size()));

    QByteArray text;
    qsizetype ends = 0;
    for (const char c : output) {
        if (endsLine(c, options))
            ++ends;
        else
            text.append(c);
    }
    QByteArray joined;
    for (const QByteArray& line : lines) {
        require(options.testFlag(LineCutter::KeepEmptyLines) || !line.isEmpty());
        for (const char c : line)
            require(!endsLine(c, options));
        joined += line;
    }
    require(joined == text);
    // With empty lines kept, every line end closes one line, and a tail makes one more.
    if (options.testFlag(LineCutter::KeepEmptyLines))
        require(lines.size() == ends + (output.isEmpty() || endsLine(output.back(), options) ? 0 : 1));
    return 0;
}

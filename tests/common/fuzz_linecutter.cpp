// The line cutter, fed what a broken or hostile tool could print. The first byte picks the options
// and the line limit, the next three where the output is cut into reads; the rest is the output.
// However it is cut, the lines are those of the whole output cut at its line ends, each longer one
// in pieces of the limit: none holds a line end or passes the limit, and every other byte is kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "linecutter.h"

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr qsizetype kLimits[] = {LineCutter::kDefaultLineLimit, 1, 3, 16};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool endsLine(char c, LineCutter::Options options)
{
    return c == '\n' || c == '\r' || (c == '\0' && options.testFlag(LineCutter::ZeroEndsLine));
}

QByteArrayList cutAt(LineCutter::Options options, qsizetype limit, const QByteArray& output,
                     std::vector<qsizetype> cuts)
{
    std::sort(cuts.begin(), cuts.end());
    LineCutter cutter(options, limit);
    QByteArrayList lines;
    qsizetype from = 0;
    for (const qsizetype at : cuts) {
        lines += cutter.feed(output.mid(from, at - from));
        from = at;
    }
    lines += cutter.feed(output.mid(from));
    lines += cutter.finish();
    require(cutter.finish().isEmpty());
    return lines;
}

// The lines as they must come out, worked out on the whole output at once.
QByteArrayList expectedLines(LineCutter::Options options, qsizetype limit, const QByteArray& output)
{
    QByteArrayList lines;
    auto addLine = [&](const QByteArray& line, bool ended) {
        if (line.isEmpty()) {
            if (ended && options.testFlag(LineCutter::KeepEmptyLines))
                lines.append(line);
            return;
        }
        for (qsizetype at = 0; at < line.size(); at += limit)
            lines.append(line.mid(at, limit));
    };
    QByteArray line;
    for (const char c : output) {
        if (endsLine(c, options)) {
            addLine(line, true);
            line.clear();
        } else {
            line.append(c);
        }
    }
    addLine(line, false);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    const LineCutter::Options options = LineCutter::Options::fromInt(data[0] & 0x3);
    const qsizetype limit = kLimits[(data[0] >> 2) & 0x3];
    const QByteArray output(reinterpret_cast<const char*>(data) + kHeaderBytes, qsizetype(size - kHeaderBytes));
    std::vector<qsizetype> cuts;
    for (size_t i = 1; i < kHeaderBytes; ++i)
        cuts.push_back(data[i] % (output.size() + 1));

    const QByteArrayList lines = cutAt(options, limit, output, cuts);
    require(lines == expectedLines(options, limit, output));
    require(lines == cutAt(options, limit, output, {}));
    for (const QByteArray& line : lines) {
        require(line.size() <= limit);
        for (const char c : line)
            require(!endsLine(c, options));
    }
    return 0;
}

// Draws the wipe patterns into a folder as "*.wpt" files: 8-bit grey pictures (PNG inside) in
// which each pixel's level says when the next photo shows there: the brightest first, the
// darkest last. Each pattern is a smooth ramp of levels, so the wipe's edge is soft.
//
//   wptgen <folder>

#include <QDir>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 540;
constexpr double kPi = 3.141592653589793;

// A pixel, given in units of the picture (u, v from 0 to 1, v downwards) and in pixels from the
// centre (dx, dy).
struct Point
{
    double u, v;
    double dx, dy;
};

// When a pixel shows, from 0 (first) to 1 (last).
using Timing = std::function<double(const Point&)>;

struct Pattern
{
    const char* name;
    Timing timing;
};

double fraction(double value)
{
    return value - std::floor(value);
}

double radius(const Point& p)
{
    return std::hypot(p.dx, p.dy) / std::hypot(kWidth / 2.0, kHeight / 2.0);
}

// Clockwise from twelve o'clock, 0 to 1.
double clockAngle(const Point& p)
{
    const double angle = std::atan2(p.dx, -p.dy);
    return (angle < 0 ? angle + 2 * kPi : angle) / (2 * kPi);
}

// Blocks shown in an order shuffled with a fixed seed, so every build draws the same pattern.
Timing randomBlocks(int columns, int rows)
{
    const int count = columns * rows;
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    std::mt19937 random(20240601u);
    for (int i = count - 1; i > 0; --i) {
        const int j = int(random() % uint32_t(i + 1));
        std::swap(order[size_t(i)], order[size_t(j)]);
    }
    return [order, columns, rows, count](const Point& p) {
        const int column = std::min(columns - 1, int(p.u * columns));
        const int row = std::min(rows - 1, int(p.v * rows));
        return double(order[size_t(row * columns + column)]) / (count - 1);
    };
}

std::vector<Pattern> patterns()
{
    return {
        {"01-from-left", [](const Point& p) { return p.u; }},
        {"02-from-right", [](const Point& p) { return 1 - p.u; }},
        {"03-from-top", [](const Point& p) { return p.v; }},
        {"04-from-bottom", [](const Point& p) { return 1 - p.v; }},
        {"05-diagonal-top-left", [](const Point& p) { return (p.u + p.v) / 2; }},
        {"06-diagonal-top-right", [](const Point& p) { return (1 - p.u + p.v) / 2; }},
        {"07-box-in", [](const Point& p) { return 1 - 2 * std::max(std::fabs(p.u - 0.5), std::fabs(p.v - 0.5)); }},
        {"08-box-out", [](const Point& p) { return 2 * std::max(std::fabs(p.u - 0.5), std::fabs(p.v - 0.5)); }},
        {"09-circle-out", [](const Point& p) { return radius(p); }},
        {"10-circle-in", [](const Point& p) { return 1 - radius(p); }},
        {"11-clock", [](const Point& p) { return clockAngle(p); }},
        {"12-barn-doors-open", [](const Point& p) { return 2 * std::fabs(p.u - 0.5); }},
        {"13-barn-doors-close", [](const Point& p) { return 1 - 2 * std::fabs(p.v - 0.5); }},
        {"14-blinds-horizontal", [](const Point& p) { return fraction(p.v * 8); }},
        {"15-blinds-vertical", [](const Point& p) { return fraction(p.u * 10); }},
        {"16-checker",
         [](const Point& p) {
             // One colour of the board across its cells first, the other after it.
             const int parity = (int(p.u * 8) + int(p.v * 6)) % 2;
             return (fraction(p.u * 8) + parity) / 2;
         }},
        {"17-random-blocks", randomBlocks(16, 12)},
        {"18-spiral", [](const Point& p) { return (std::min(1.0, radius(p)) * 3 + clockAngle(p)) / 4; }},
        {"19-diamond", [](const Point& p) { return std::fabs(p.u - 0.5) + std::fabs(p.v - 0.5); }},
        {"20-split-diagonal",
         [](const Point& p) { return std::fabs((p.u - 0.5) + (p.v - 0.5)); }},
    };
}

QImage draw(const Timing& timing)
{
    std::vector<double> times(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Point p{(x + 0.5) / kWidth, (y + 0.5) / kHeight, x + 0.5 - kWidth / 2.0,
                          y + 0.5 - kHeight / 2.0};
            times[size_t(y) * kWidth + x] = timing(p);
        }
    }
    // Stretched to the whole range, so that every wipe starts at its first frame and ends at its
    // last.
    const auto [first, last] = std::minmax_element(times.begin(), times.end());
    const double start = *first;
    const double span = *last > start ? *last - start : 1.0;
    QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const double t = (times[size_t(y) * kWidth + x] - start) / span;
            row[x] = uchar(std::lround(255 * (1 - t)));
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wptgen <folder>\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "wptgen: cannot make %s\n", argv[1]);
        return 1;
    }
    // Patterns of an earlier set must not linger: the composer takes every "*.wpt" there.
    for (const QString& old : folder.entryList({QStringLiteral("*.wpt")}, QDir::Files))
        folder.remove(old);
    for (const Pattern& pattern : patterns()) {
        const QString path = folder.filePath(QString::fromLatin1(pattern.name) + QStringLiteral(".wpt"));
        if (!draw(pattern.timing).save(path, "PNG")) {
            std::fprintf(stderr, "wptgen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

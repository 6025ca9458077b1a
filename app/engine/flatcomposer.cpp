#include "flatcomposer.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bands of rows composed at once beside the calling thread's own: enough to keep up with the
// encoder, few enough to leave it its processors (a helper for every four of them, at most three).
constexpr int kHelperThreads = 3;
constexpr int kProcessorsPerHelper = 4;

// Eight 16-bit lanes: two pixels' four channels, widened for the products.
typedef uint16_t Lanes __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

inline Lanes loadTwo(const uint32_t* pixels)
{
    Bytes8 bytes;
    std::memcpy(&bytes, pixels, sizeof bytes);
    return __builtin_convertvector(bytes, Lanes);
}

inline void storeTwo(uint32_t* pixels, Lanes lanes)
{
    const Bytes8 bytes = __builtin_convertvector(lanes, Bytes8);
    std::memcpy(pixels, &bytes, sizeof bytes);
}

// (a x keep + b x weight) / 256, rounded: a step of linear filtering, keep + weight = 256.
inline Lanes interpolate(Lanes a, Lanes b, Lanes keep, Lanes weight)
{
    return (a * keep + b * weight + 128) >> 8;
}

// a x b / 255 by the first two terms of its geometric series, rounded: exact at 0 and 255.
inline Lanes multiply(Lanes a, Lanes b)
{
    const Lanes product = a * b;
    return (product + (product >> 8) + 128) >> 8;
}

// Two pixels of source over destination by the source's alpha, saturated.
inline Lanes blend(Lanes source, Lanes destination)
{
    const Lanes alpha = __builtin_shufflevector(source, source, 3, 3, 3, 3, 7, 7, 7, 7);
    const Lanes sum = multiply(source, alpha) + multiply(destination, 255 - alpha);
    const Lanes over = (Lanes)(sum > 255);
    return (sum & ~over) | (over & 255);
}

// B, G, R, A words to R, G, B, A bytes.
inline uint32_t toRgba(uint32_t bgra)
{
    return (bgra & 0xff00ff00u) | ((bgra >> 16) & 0xffu) | ((bgra & 0xffu) << 16);
}

} // namespace

FlatComposer::FlatComposer()
    : m_workers(std::min(kHelperThreads, QThread::idealThreadCount() / kProcessorsPerHelper))
{
}

bool FlatComposer::sample(double origin, double step, int count, int texels, Sampling& out)
{
    out.first.resize(size_t(count));
    out.weight.resize(size_t(count));
    for (int k = 0; k < count; ++k) {
        // The renderer's texel position: the centre's coordinate less half a texel, in 24.8 fixed point.
        const double position = std::floor(((origin + step * k) - 0.5) * 256.0);
        if (!(position >= 0.0 && position < double(texels - 1) * 256.0))
            return false;
        const int fixed = int(position);
        out.first[size_t(k)] = fixed >> 8;
        out.weight[size_t(k)] = uint32_t(fixed & 0xff);
    }
    return true;
}

bool FlatComposer::compose(const std::vector<Layer>& layers, int width, int height, unsigned char* rgba)
{
    if (layers.empty() || width < 1 || height < 1 || !rgba)
        return false;
    m_columns.resize(layers.size());
    m_rows.resize(layers.size());
    m_layers.clear();
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        if (!layer.texels || !sample(layer.uOrigin, layer.uStep, width, layer.columns, m_columns[i])
            || !sample(layer.vOrigin, layer.vStep, height, layer.rows, m_rows[i]))
            return false;
        m_layers.push_back(&layer);
    }
    const int bands = m_workers.bands();
    const int rowsPerBand = (height + bands - 1) / bands;
    m_workers.run([&](int band) {
        const int first = band * rowsPerBand;
        composeRows(first, std::min(height, first + rowsPerBand), width, rgba);
    });
    return true;
}

void FlatComposer::composeRows(int firstRow, int endRow, int width, unsigned char* rgba) const
{
    // Rows of whole pixel pairs, so that the last odd pixel has a partner to go with.
    const size_t pairs = (size_t(width) + 1) / 2;
    std::vector<uint32_t> row(pairs * 2);
    std::vector<uint32_t> layerRow(pairs * 2);
    std::vector<uint32_t> down;
    for (int y = firstRow; y < endRow; ++y) {
        for (size_t i = 0; i < m_layers.size(); ++i) {
            const Layer& layer = *m_layers[i];
            const Sampling& columns = m_columns[i];
            // Down first, over the texels this row's pixels reach, into one row; then across it.
            const int from = std::min(columns.first.front(), columns.first.back());
            const int to = std::max(columns.first.front(), columns.first.back()) + 2;
            const size_t span = size_t(to - from);
            down.resize(span);
            const uint32_t* upper = layer.texels + size_t(m_rows[i].first[size_t(y)]) * size_t(layer.columns) + from;
            const uint32_t* lower = upper + layer.columns;
            const Lanes weight = Lanes{} + uint16_t(m_rows[i].weight[size_t(y)]);
            const Lanes keep = 256 - weight;
            for (size_t k = 0; k < span; k += 2) {
                // An odd last texel goes with the one before it, which comes out the same again.
                const size_t at = std::min(k, span - 2);
                storeTwo(&down[at], interpolate(loadTwo(upper + at), loadTwo(lower + at), keep, weight));
            }
            uint32_t* target = layer.blended ? layerRow.data() : row.data();
            for (int x = 0; x < width; ++x) {
                const Lanes across = Lanes{} + uint16_t(columns.weight[size_t(x)]);
                const Lanes steps = __builtin_shufflevector(256 - across, across, 0, 1, 2, 3, 8, 9, 10, 11);
                const Lanes products = loadTwo(&down[size_t(columns.first[size_t(x)] - from)]) * steps;
                const Lanes sum = (products + __builtin_shufflevector(products, products, 4, 5, 6, 7, 0, 1, 2, 3) + 128) >> 8;
                uint32_t two[2];
                storeTwo(two, sum);
                target[x] = two[0];
            }
            if (layer.blended) {
                for (size_t k = 0; k < pairs * 2; k += 2)
                    storeTwo(&row[k], blend(loadTwo(&layerRow[k]), loadTwo(&row[k])));
            }
        }
        auto* out = reinterpret_cast<uint32_t*>(rgba + size_t(y) * size_t(width) * 4);
        for (int x = 0; x < width; ++x)
            out[x] = toRgba(row[size_t(x)]);
    }
}

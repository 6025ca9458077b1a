/*
 * Resamples a stack of picture layers on the CPU and composes them into one RGBA frame. sample()
 * works out, for one axis, which texel and 8-bit weight each output position uses; compose() then
 * runs the row routine picked by fastest(). For each output row, a layer is filtered between two
 * texel rows, then between neighbouring columns, and replaces or blends over what the earlier
 * layers left; the finished row is reordered to RGBA. The scalar and vector routines round at the
 * same steps, so they must be changed together to keep giving equal pixels.
 */
#include "layerresampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// What a texture holds around its picture, as a B, G, R, A word on this little-endian machine.
constexpr uint32_t kBorderTexel = 0xff000000u;
// The shifts and masks below depend on this order: blue is bits 0 to 7, green 8 to 15, red 16 to
// 23 and alpha 24 to 31.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "texels are little-endian B, G, R, A words");

// ---- The arithmetic, one pixel at a time: the reference, and the vector variants' tails. ----

// A step of linear filtering, rounded: (a x (256 - weight) + b x weight) / 256 per channel.
inline uint32_t filterTexels(uint32_t a, uint32_t b, uint32_t weight)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // With a = 100, b = 200 and weight 64: 100 x 192 + 200 x 64 = 32000, plus 128 and shifted
        // by 8 gives 125. Weight 0 returns a unchanged.
        const uint32_t mixed = (((a >> shift) & 0xffu) * (256 - weight) + ((b >> shift) & 0xffu) * weight + 128) >> 8;
        out |= mixed << shift;
    }
    return out;
}

// a x b / 255 by the first two terms of its geometric series, rounded: exact at 0 and 255.
inline uint32_t multiply255(uint32_t a, uint32_t b)
{
    // For 128 x 128: 16384 + 64 + 128 = 16576, which shifts down to 64. For 255 x 255: 65025 + 254
    // + 128 = 65407, which gives 255.
    const uint32_t product = a * b;
    return (product + (product >> 8) + 128) >> 8;
}

// Source over destination by the source's alpha, every channel (alpha too), saturated.
inline uint32_t blendOver(uint32_t source, uint32_t destination)
{
    // The source colours are multiplied by alpha here, so they must not be premultiplied. Alpha
    // goes through the same formula: 128 over 255 gives 64 + 127 = 191, not 255.
    const uint32_t alpha = source >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = multiply255((source >> shift) & 0xffu, alpha)
                             + multiply255((destination >> shift) & 0xffu, 255 - alpha);
        out |= std::min(sum, 255u) << shift;
    }
    return out;
}

// Swaps blue and red and leaves green and alpha in place, so that the word's bytes lie in memory
// as R, G, B, A.
inline uint32_t toRgba(uint32_t bgra)
{
    return (bgra & 0xff00ff00u) | ((bgra >> 16) & 0xffu) | ((bgra & 0xffu) << 16);
}

// Replaces the alpha byte rather than scaling it, and leaves the colours as they are.
inline uint32_t withAlpha(uint32_t word, uint32_t alpha)
{
    return (word & 0x00ffffffu) | (alpha << 24);
}

// The layer's texel at (row, column) of its bordered picture, with the layer's alpha.
uint32_t texel(const FlatLayer& layer, int row, int column)
{
    // In bordered coordinates the picture's own texels run from 1 to height and 1 to width, hence
    // the - 1 below. The border stays opaque whatever alpha the layer has.
    if (row < 1 || column < 1 || row > layer.height || column > layer.width)
        return kBorderTexel;
    const size_t k = size_t(row - 1) * size_t(layer.width) + size_t(column - 1);
    switch (layer.alpha) {
    case FlatLayer::Alpha::Uniform: return withAlpha(layer.pixels[k], layer.uniformAlpha);
    case FlatLayer::Alpha::Mask: return withAlpha(layer.pixels[k], layer.alphaOfLevel[layer.mask[k]]);
    case FlatLayer::Alpha::Own: break;
    }
    return layer.pixels[k];
}

// Filters down first and across second. Each step rounds, so the other order could give different
// values from the vector routines. The second row or column may already be the border.
uint32_t samplePixel(const FlatLayer& layer, int x, int y)
{
    const int row = layer.rowFirst[size_t(y)];
    const int column = layer.columnFirst[size_t(x)];
    const uint32_t down = layer.rowWeight[size_t(y)];
    const uint32_t left = filterTexels(texel(layer, row, column), texel(layer, row + 1, column), down);
    const uint32_t right = filterTexels(texel(layer, row, column + 1), texel(layer, row + 1, column + 1), down);
    return filterTexels(left, right, layer.columnWeight[size_t(x)]);
}

void composeRowsScalar(const FlatFrame& frame, int firstRow, int endRow, unsigned char* rgba)
{
    std::vector<uint32_t> row(size_t(frame.width));
    for (int y = firstRow; y < endRow; ++y) {
        // Each row starts as transparent black, which is what a blended first layer is laid over.
        std::fill(row.begin(), row.end(), 0u);
        for (const FlatLayer& layer : frame.layers) {
            for (int x = 0; x < frame.width; ++x) {
                const uint32_t sampled = samplePixel(layer, x, y);
                row[size_t(x)] = layer.blended ? blendOver(sampled, row[size_t(x)]) : sampled;
            }
        }
        // rgba is the start of the whole frame, not of firstRow, so separate row ranges can be
        // written into one buffer.
        auto* out = rgba + size_t(y) * size_t(frame.width) * 4;
        for (int x = 0; x < frame.width; ++x) {
            const uint32_t word = toRgba(row[size_t(x)]);
            std::memcpy(out + size_t(x) * 4, &word, 4);
        }
    }
}

// ---- The same arithmetic on vectors of 16-bit lanes, built once per kind of processor. ----

#define TESSALY_INLINE inline __attribute__((always_inline))

// Vectors of `Texels` texels: their words, their bytes, and the bytes widened to 16-bit lanes.
template <int Texels>
struct Vectors
{
    typedef uint32_t Words __attribute__((vector_size(4 * Texels)));
    typedef uint8_t Bytes __attribute__((vector_size(4 * Texels)));
    typedef uint16_t Lanes __attribute__((vector_size(8 * Texels)));
    // Each 64-bit element holds two neighbouring texels, which lets gatherPairs() fetch both with
    // one read.
    typedef uint64_t Pairs __attribute__((vector_size(4 * Texels)));
};

template <int Texels>
TESSALY_INLINE typename Vectors<Texels>::Words loadWords(const uint32_t* words)
{
    typename Vectors<Texels>::Words v;
    // Copying by memcpy allows addresses that are aligned for a single word only, as rows and
    // spans start at arbitrary texels.
    std::memcpy(&v, words, sizeof v);
    return v;
}

template <int Texels>
TESSALY_INLINE void storeWords(uint32_t* words, typename Vectors<Texels>::Words v)
{
    std::memcpy(words, &v, sizeof v);
}

template <int Texels>
TESSALY_INLINE typename Vectors<Texels>::Lanes widen(typename Vectors<Texels>::Words v)
{
    // The cast only reinterprets the bits as bytes; the conversion then zero-extends each byte
    // into its own 16-bit lane, leaving room for products.
    return __builtin_convertvector((typename Vectors<Texels>::Bytes)v, typename Vectors<Texels>::Lanes);
}

// Each lane is cut to its low 8 bits, so the callers must bring the values down to 0 to 255 first.
template <int Texels>
TESSALY_INLINE typename Vectors<Texels>::Words narrow(typename Vectors<Texels>::Lanes v)
{
    return (typename Vectors<Texels>::Words)__builtin_convertvector(v, typename Vectors<Texels>::Bytes);
}

// How a row's words get the layer's alpha: kept where keep is set, the rest from bits.
struct RowAlpha
{
    // The defaults change nothing, as border rows and rows with their own alpha need. A uniform
    // alpha of 128 would be keep 0x00ffffff with bits 0x80000000.
    uint32_t keep = 0xffffffffu;
    uint32_t bits = 0;
};

// Filters count texels down between two rows by weight (0 to 255) into out.
template <int Texels>
TESSALY_INLINE void filterDown(const uint32_t* upper, RowAlpha upperAlpha, const uint32_t* lower, RowAlpha lowerAlpha,
                               uint32_t weight, size_t count, uint32_t* out)
{
    using W = typename Vectors<Texels>::Words;
    using L = typename Vectors<Texels>::Lanes;
    size_t i = 0;
    const W upperKeep = W{} + upperAlpha.keep;
    const W upperBits = W{} + upperAlpha.bits;
    // The lower row is not read in this case.
    if (weight == 0) {
        // On a texel row: the upper row as it is.
        for (; i + Texels <= count; i += Texels)
            storeWords<Texels>(out + i, (loadWords<Texels>(upper + i) & upperKeep) | upperBits);
        for (; i < count; ++i)
            out[i] = (upper[i] & upperAlpha.keep) | upperAlpha.bits;
        return;
    }
    const W lowerKeep = W{} + lowerAlpha.keep;
    const W lowerBits = W{} + lowerAlpha.bits;
    const L below = L{} + uint16_t(weight);
    // The weight is at least 1 here, so both factors lie between 1 and 255.
    const L above = L{} + uint16_t(256 - weight);
    for (; i + Texels <= count; i += Texels) {
        const L a = widen<Texels>((loadWords<Texels>(upper + i) & upperKeep) | upperBits);
        const L b = widen<Texels>((loadWords<Texels>(lower + i) & lowerKeep) | lowerBits);
        // The two weights add up to 256, so the largest sum is 255 x 256 + 128 = 65408, which
        // still fits an unsigned 16-bit lane.
        storeWords<Texels>(out + i, narrow<Texels>((a * above + b * below + 128) >> 8));
    }
    for (; i < count; ++i)
        out[i] = filterTexels((upper[i] & upperAlpha.keep) | upperAlpha.bits,
                              (lower[i] & lowerAlpha.keep) | lowerAlpha.bits, weight);
}

// The two texels that each of Pixels output pixels samples, side by side.
template <int Pixels>
TESSALY_INLINE typename Vectors<2 * Pixels>::Words gatherPairs(const uint32_t* down, const int* offsets)
{
    using P = typename Vectors<2 * Pixels>::Pairs;
    // Reads texels offsets[p] and offsets[p] + 1 together, the left one landing in the lower half.
    // The span must therefore hold one texel beyond the largest offset.
    auto pair = [&](int p) {
        uint64_t two;
        std::memcpy(&two, down + offsets[p], sizeof two);
        return two;
    };
    P pairs;
    if constexpr (Pixels == 2)
        pairs = P{pair(0), pair(1)};
    else if constexpr (Pixels == 4)
        pairs = P{pair(0), pair(1), pair(2), pair(3)};
    else
        static_assert(Pixels == 2 || Pixels == 4, "two or four pixels a step");
    return (typename Vectors<2 * Pixels>::Words)pairs;
}

// Within each group of eight lanes, exchanges the left texel's four channels with the right one's.
// Adding the result to the original puts the sum of both texels in each half.
template <int Pixels, size_t... I>
TESSALY_INLINE typename Vectors<2 * Pixels>::Lanes swapPairHalves(typename Vectors<2 * Pixels>::Lanes v,
                                                                  std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, (I % 8 < 4 ? int(I) + 4 : int(I) - 4)...);
}

// Keeps the first four lanes of each eight, so 0 to 3, then 8 to 11 and so on, dropping the
// duplicate half of each sum.
template <int Pixels, size_t... I>
TESSALY_INLINE typename Vectors<Pixels>::Lanes firstOfPairs(typename Vectors<2 * Pixels>::Lanes v,
                                                            std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, int(I / 4 * 8 + I % 4)...);
}

// Filters across: output pixel x from texels offsets[x] and offsets[x] + 1 of down, by the
// column's weights (four lanes of 256 - weight, then four of weight).
template <int Pixels>
TESSALY_INLINE void filterAcross(const uint32_t* down, const int* offsets, const uint16_t* weights, int count,
                                 uint32_t* out)
{
    using L2 = typename Vectors<2 * Pixels>::Lanes;
    int x = 0;
    for (; x + Pixels <= count; x += Pixels) {
        const L2 texels = widen<2 * Pixels>(gatherPairs<Pixels>(down, offsets + x));
        L2 steps;
        // Each pixel owns eight weights, laid out to match the eight lanes of its texel pair, so
        // one multiplication weighs both texels.
        std::memcpy(&steps, weights + size_t(x) * 8, sizeof steps);
        const L2 products = texels * steps;
        const L2 sums = (products + swapPairHalves<Pixels>(products, std::make_index_sequence<8 * Pixels>()) + 128) >> 8;
        storeWords<Pixels>(out + x, narrow<Pixels>(firstOfPairs<Pixels>(sums, std::make_index_sequence<4 * Pixels>())));
    }
    // The pixels left over take the right texel's weight from lane 4, the first of the second
    // group of four.
    for (; x < count; ++x)
        out[x] = filterTexels(down[offsets[x]], down[offsets[x] + 1], weights[size_t(x) * 8 + 4]);
}

// Spreads lane 3 of each group of four, the pixel's alpha, over that whole group, so that one
// multiplication scales its four channels.
template <int Pixels, size_t... I>
TESSALY_INLINE typename Vectors<Pixels>::Lanes alphaLanes(typename Vectors<Pixels>::Lanes v, std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, int(I / 4 * 4 + 3)...);
}

template <int Pixels>
TESSALY_INLINE typename Vectors<Pixels>::Lanes multiplyLanes(typename Vectors<Pixels>::Lanes a,
                                                             typename Vectors<Pixels>::Lanes b)
{
    // The same formula as multiply255(). With both factors at most 255 the sum peaks at 65407, so
    // the 16-bit lanes do not wrap.
    const typename Vectors<Pixels>::Lanes product = a * b;
    return (product + (product >> 8) + 128) >> 8;
}

// Blends count pixels of source over destination, in place.
template <int Pixels>
TESSALY_INLINE void blendRow(const uint32_t* source, uint32_t* destination, int count)
{
    using L = typename Vectors<Pixels>::Lanes;
    int x = 0;
    for (; x + Pixels <= count; x += Pixels) {
        const L s = widen<Pixels>(loadWords<Pixels>(source + x));
        const L d = widen<Pixels>(loadWords<Pixels>(destination + x));
        const L alpha = alphaLanes<Pixels>(s, std::make_index_sequence<4 * Pixels>());
        const L sum = multiplyLanes<Pixels>(s, alpha) + multiplyLanes<Pixels>(d, 255 - alpha);
        // The comparison sets a lane to all ones where it holds. The masks below use that to take
        // the smaller of sum and 255 without a branch, matching blendOver().
        const L over = (L)(sum > 255);
        storeWords<Pixels>(destination + x, narrow<Pixels>((sum & ~over) | (over & 255)));
    }
    for (; x < count; ++x)
        destination[x] = blendOver(source[x], destination[x]);
}

template <int Pixels>
TESSALY_INLINE void storeRgba(const uint32_t* row, int count, unsigned char* out)
{
    using W = typename Vectors<Pixels>::Words;
    int x = 0;
    for (; x + Pixels <= count; x += Pixels) {
        const W v = loadWords<Pixels>(row + x);
        const W rgba = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
        std::memcpy(out + size_t(x) * 4, &rgba, sizeof rgba);
    }
    for (; x < count; ++x) {
        const uint32_t word = toRgba(row[x]);
        std::memcpy(out + size_t(x) * 4, &word, 4);
    }
}

// What a layer's rows need, worked out once a frame: the span of bordered columns its output
// columns reach, each column's offset into that span and its weights, its texels with their
// alpha when a mask gives it, and whether the columns stand on whole texels one after another.
struct LayerRows
{
    int from = 0;
    int to = 0;
    std::vector<int> offsets;
    std::vector<uint16_t> weights;
    std::vector<uint32_t> masked;
    const uint32_t* pixels = nullptr;
    RowAlpha alpha;
    bool onTexels = false;
};

void prepareLayer(const FlatLayer& layer, int width, LayerRows& rows)
{
    // The columns may run either way, as in a mirrored layer, so the span is taken from both ends.
    // This needs columns that only rise or only fall, and a width of at least 1.
    rows.from = std::min(layer.columnFirst.front(), layer.columnFirst.back());
    // The end is exclusive, and each pixel also reads the texel after its first. First columns 3
    // to 10 give from 3 and to 12, a span of nine texels.
    rows.to = std::max(layer.columnFirst.front(), layer.columnFirst.back()) + 2;
    rows.offsets.resize(size_t(width));
    rows.weights.resize(size_t(width) * 8);
    rows.onTexels = true;
    for (int x = 0; x < width; ++x) {
        const uint16_t weight = layer.columnWeight[size_t(x)];
        rows.offsets[size_t(x)] = layer.columnFirst[size_t(x)] - rows.from;
        // A weight of 64 is stored as 192 four times, then 64 four times.
        std::fill_n(rows.weights.begin() + x * 8, 4, uint16_t(256 - weight));
        std::fill_n(rows.weights.begin() + x * 8 + 4, 4, weight);
        // One fractional weight, gap or repeated column turns this off, and so does a mirrored
        // layer wider than one pixel.
        rows.onTexels = rows.onTexels && weight == 0 && rows.offsets[size_t(x)] == rows.offsets[0] + x;
    }
    // The record is reused from frame to frame, so the pointer and alpha of an earlier layer must
    // be replaced here.
    rows.pixels = layer.pixels;
    rows.alpha = RowAlpha();
    if (layer.alpha == FlatLayer::Alpha::Uniform) {
        // A uniform alpha needs no copy of the picture: filterDown() puts it in while loading each
        // texel.
        rows.alpha = RowAlpha{0x00ffffffu, uint32_t(layer.uniformAlpha) << 24};
    } else if (layer.alpha == FlatLayer::Alpha::Mask) {
        const size_t count = size_t(layer.width) * size_t(layer.height);
        // The mask is applied to the whole picture once, so texels shared by several output rows
        // are not looked up again. rows.pixels then points into this buffer and holds until it is
        // next resized.
        rows.masked.resize(count);
        for (size_t k = 0; k < count; ++k)
            rows.masked[k] = withAlpha(layer.pixels[k], layer.alphaOfLevel[layer.mask[k]]);
        rows.pixels = rows.masked.data();
    }
}

// One layer's samples of output row y into target.
template <int Texels, int Pixels>
TESSALY_INLINE void sampleRow(const FlatLayer& layer, const LayerRows& rows, int y, int width,
                              const uint32_t* blackRow, std::vector<uint32_t>& down, uint32_t* target)
{
    // Texel rows outside the picture are its border: opaque black, which keeps its alpha.
    auto pictureRow = [&](int row, const uint32_t*& words, RowAlpha& alpha) {
        if (row >= 1 && row <= layer.height) {
            words = rows.pixels + size_t(row - 1) * size_t(layer.width);
            alpha = rows.alpha;
        } else {
            // The filter reads this row at the picture's own columns, so it must be at least as
            // long as the layer is wide.
            words = blackRow;
            alpha = RowAlpha();
        }
    };
    const int row = layer.rowFirst[size_t(y)];
    const uint32_t*upper = nullptr;
    const uint32_t* lower = nullptr;
    RowAlpha upperAlpha;
    RowAlpha lowerAlpha;
    pictureRow(row, upper, upperAlpha);
    pictureRow(row + 1, lower, lowerAlpha);

    // The old contents need no clearing, as the border fills and filterDown() together write the
    // whole span.
    down.resize(size_t(rows.to - rows.from));
    // Bordered columns 1 to width of the picture are its own; 0 and width + 1 the border's.
    const int first = std::max(rows.from, 1);
    // For a picture 10 wide and a span from 0 to 12, first is 1 and end is 11: ten columns are
    // filtered, and columns 0 and 11 are filled as border.
    const int end = std::min(rows.to, layer.width + 1);
    auto border = [&](int from, int to) {
        std::fill(down.begin() + (from - rows.from), down.begin() + (to - rows.from), kBorderTexel);
    };
    if (end > first) {
        // Border columns are filled rather than filtered, since mixing two opaque black texels
        // gives the same texel again.
        border(rows.from, first);
        border(end, rows.to);
        filterDown<Texels>(upper + (first - 1), upperAlpha, lower + (first - 1), lowerAlpha, layer.rowWeight[size_t(y)],
                           size_t(end - first), down.data() + (first - rows.from));
    } else {
        border(rows.from, rows.to);
    }

    // With zero weights on consecutive columns, filtering across would return the same texels, so
    // a plain copy does.
    if (rows.onTexels)
        std::memcpy(target, down.data() + rows.offsets[0], size_t(width) * 4);
    else
        filterAcross<Pixels>(down.data(), rows.offsets.data(), rows.weights.data(), width, target);
}

template <int Texels, int Pixels>
TESSALY_INLINE void composeRowsVector(const FlatFrame& frame, int firstRow, int endRow, unsigned char* rgba)
{
    const int width = frame.width;
    // The buffers outlive the call, which saves allocating them for each frame, and each thread
    // has its own, so calls on different threads do not share them.
    thread_local std::vector<LayerRows> layers;
    thread_local std::vector<uint32_t> row;
    thread_local std::vector<uint32_t> layerRow;
    thread_local std::vector<uint32_t> down;
    thread_local std::vector<uint32_t> blackRow;
    layers.resize(frame.layers.size());
    int widest = width;
    // This runs once per call, however few rows are asked for, so splitting a frame into many
    // ranges repeats the preparation, masks included.
    for (size_t i = 0; i < frame.layers.size(); ++i) {
        prepareLayer(frame.layers[i], width, layers[i]);
        widest = std::max(widest, frame.layers[i].width);
    }
    row.assign(size_t(width), 0u);
    // Not cleared, because sampleRow() writes the full width before blendRow() reads it.
    layerRow.resize(size_t(width));
    blackRow.assign(size_t(widest), kBorderTexel);

    for (int y = firstRow; y < endRow; ++y) {
        // The row still holds the previous output row. A first layer that is not blended
        // overwrites all of it, so clearing is needed only under a blended one.
        if (!frame.layers.empty() && frame.layers.front().blended)
            std::fill(row.begin(), row.end(), 0u);
        for (size_t i = 0; i < frame.layers.size(); ++i) {
            const FlatLayer& layer = frame.layers[i];
            // An unblended layer is sampled straight into the row, replacing colour and alpha; a
            // blended one goes through layerRow first.
            uint32_t* target = layer.blended ? layerRow.data() : row.data();
            sampleRow<Texels, Pixels>(layer, layers[i], y, width, blackRow.data(), down, target);
            if (layer.blended)
                blendRow<Pixels>(layerRow.data(), row.data(), width);
        }
        storeRgba<Pixels>(row.data(), width, rgba + size_t(y) * size_t(width) * 4);
    }
}

// Built for any x86-64 (or other) processor, with the vectors its baseline has.
__attribute__((flatten)) void composeRowsPortable(const FlatFrame& frame, int firstRow, int endRow,
                                                  unsigned char* rgba)
{
    // An output pixel takes two texels, so four texels a step down and two pixels a step across
    // both load 16 bytes of texels.
    composeRowsVector<4, 2>(frame, firstRow, endRow, rgba);
}

bool always()
{
    return true;
}

#if defined(__x86_64__)
// Built for processors with 256-bit integer vectors.
__attribute__((target("avx2"), flatten)) void composeRowsAvx2(const FlatFrame& frame, int firstRow, int endRow,
                                                              unsigned char* rgba)
{
    // Flattening pulls the templates into this function, so they are compiled with its wider
    // instructions. Call it only where hasAvx2() returned true; another processor would stop on an
    // illegal instruction.
    composeRowsVector<8, 4>(frame, firstRow, endRow, rgba);
}

bool hasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
#endif

} // namespace

namespace LayerResampler {

// Requires first + 1 to stay below texels: with 10 texels, first is at most 8. On false, the
// vectors have their new size but entries from the failing position on are not set, so they must
// not be used.
bool sample(double origin, double step, int count, int texels, std::vector<int>& first, std::vector<uint16_t>& weight)
{
    first.resize(size_t(count));
    weight.resize(size_t(count));
    for (int k = 0; k < count; ++k) {
        // The renderer's texel position: the centre's coordinate less half a texel, in 24.8 fixed point.
        const double position = std::floor(((origin + step * k) - 0.5) * 256.0);
        // Written as a negated condition so that a NaN, which fails both comparisons, is refused
        // too.
        if (!(position >= 0.0 && position < double(texels - 1) * 256.0))
            return false;
        const int fixed = int(position);
        first[size_t(k)] = fixed >> 8;
        weight[size_t(k)] = uint16_t(fixed & 0xff);
    }
    return true;
}

const std::vector<Variant>& variants()
{
    // Ordered from slowest to fastest, because fastest() searches from the back. The list is built
    // on first use and lives until the program ends, so references into it stay valid.
    static const std::vector<Variant> all = {
        {"scalar", always, composeRowsScalar},
        {"portable", always, composeRowsPortable},
#if defined(__x86_64__)
        {"avx2", hasAvx2, composeRowsAvx2},
#endif
    };
    return all;
}

const Variant& fastest()
{
    // The processor is asked once and the choice kept for later calls.
    static const Variant& chosen = [] () -> const Variant& {
        const std::vector<Variant>& all = variants();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->runsHere())
                return *it;
        }
        return all.front();
    }();
    return chosen;
}

// With an empty size, no layers or no buffer, nothing is written. Otherwise rgba must have room
// for width x height x 4 bytes, and each layer needs an entry for every output row and column.
void compose(const FlatFrame& frame, unsigned char* rgba)
{
    if (frame.width < 1 || frame.height < 1 || frame.layers.empty() || !rgba)
        return;
    fastest().composeRows(frame, 0, frame.height, rgba);
}

} // namespace LayerResampler

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// One picture of a frame composed on the processor: it faces the viewer unturned (at most
// mirrored) and covers the whole frame, so every output column samples it at one texel column
// and every output row at one texel row.
struct FlatLayer
{
    // The picture's width x height B, G, R, A words, rows packed. Around it lies a border of one
    // opaque black texel (what its texture holds around it), which sampling may reach.
    const uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Where the alpha of every texel of the picture comes from: its own, one value for all (a
    // dissolve), or a mask's level through a table (a wipe). The border stays opaque.
    enum class Alpha { Own, Uniform, Mask };
    Alpha alpha = Alpha::Own;
    uint8_t uniformAlpha = 255;
    const uint8_t* mask = nullptr;              // width x height levels, as the pixels
    std::array<uint8_t, 256> alphaOfLevel = {};
    bool blended = false;                       // drawn over what is below by its alpha; else replaces it
    // Per output column (and row): the first of the two texels sampled, counted in the bordered
    // picture (the border's first texel is 0), and the second's weight, 0 to 255.
    std::vector<int> columnFirst;
    std::vector<uint16_t> columnWeight;
    std::vector<int> rowFirst;
    std::vector<uint16_t> rowWeight;
};

// A frame of flat layers, bottom-most first; the first replaces whatever was there.
struct FlatFrame
{
    int width = 0;
    int height = 0;
    std::vector<FlatLayer> layers;
    // Whatever the layers' pixels and masks live in, held while the frame waits to be composed.
    std::vector<std::shared_ptr<const void>> holds;
};

// Composes flat frames in the eight-bit arithmetic of a software renderer: texel positions in
// fixed point with eight fractional bits, linear filtering down, then across, each step rounded
// to eight bits; blending with products rounded to the nearest of 255 levels and a saturated sum.
// Several variants do the same arithmetic, each built for a kind of processor; the plain scalar
// one is the reference the others are held to, bit for bit.
namespace LayerResampler {

// Sets where count output pixels, the first centred at texel coordinate origin (texel k's centre
// at k + 0.5, in the bordered picture of texels texels) and each step from the one before,
// sample. False when a sample would reach past the texels.
bool sample(double origin, double step, int count, int texels, std::vector<int>& first,
            std::vector<uint16_t>& weight);

struct Variant
{
    const char* name;
    bool (*runsHere)();
    // Composes output rows firstRow to endRow - 1 into the frame's R, G, B, A bytes.
    void (*composeRows)(const FlatFrame& frame, int firstRow, int endRow, unsigned char* rgba);
};

// Every variant, the scalar reference first, the fastest last.
const std::vector<Variant>& variants();
// The fastest variant that runs on this processor.
const Variant& fastest();
// Composes the whole frame into width x height R, G, B, A bytes with the fastest variant.
void compose(const FlatFrame& frame, unsigned char* rgba);

} // namespace LayerResampler

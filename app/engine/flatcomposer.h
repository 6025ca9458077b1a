#pragma once

#include <cstdint>
#include <vector>

#include "bandworkers.h"

// Composes on the processor a frame whose pictures all face the viewer, unturned, and each cover
// the whole frame: every output pixel then samples each picture once, at a texel position that
// depends on its column alone in one direction and on its row alone in the other. A software
// renderer spends several times the processor time on the same frame, most of it in its general
// texture path, so the encoder takes these frames from here.
//
// Sampling and blending follow the eight-bit arithmetic of a software renderer: texel positions
// in fixed point with eight fractional bits, linear filtering down, then across, each step
// rounded to eight bits; blending with products rounded to the nearest of 255 levels. The pixels
// may differ from the renderer's by a level or so where a picture moves, never where it stands
// on whole texels. Rows are composed in bands on a few threads (BandWorkers).
class FlatComposer
{
public:
    // One picture, bottom-most first. Its texels hold the picture with a border of one opaque
    // black texel all round (what its texture holds around it), as 32-bit B, G, R, A words.
    struct Layer
    {
        const uint32_t* texels = nullptr;
        int columns = 0;            // texels per row, the border included
        int rows = 0;
        // The texel coordinate (border included; texel k's centre at k + 0.5) of output pixel
        // column 0's centre, and its change per column; the same for rows.
        double uOrigin = 0.0;
        double uStep = 1.0;
        double vOrigin = 0.0;
        double vStep = 1.0;
        bool blended = false;       // drawn over what is below by its alpha; else replaces it
    };

    FlatComposer();

    // Writes width x height pixels of R, G, B, A bytes, output row 0 from the layers' row 0
    // positions. False, writing nothing, when a layer's samples would reach past its texels.
    bool compose(const std::vector<Layer>& layers, int width, int height, unsigned char* rgba);

private:
    // Where each output column (or row) samples a layer: the first of the two texels and the
    // weight of the second, 0 to 255. Columns run one way across the texels, up or down.
    struct Sampling
    {
        std::vector<int> first;
        std::vector<uint32_t> weight;
    };

    static bool sample(double origin, double step, int count, int texels, Sampling& out);
    void composeRows(int firstRow, int endRow, int width, unsigned char* rgba) const;

    BandWorkers m_workers;
    std::vector<const Layer*> m_layers;
    std::vector<Sampling> m_columns;
    std::vector<Sampling> m_rows;
};

#pragma once

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <functional>

// PNG files for the picture tests, made without holding a picture's pixels.
namespace PngFixtures {

// A well-formed PNG start whose header claims width x height, with a few bytes of image data:
// what a decompression bomb or a very large photo shows before its pixels are read.
QByteArray pngClaiming(quint32 width, quint32 height);

struct Layout
{
    int colourType = 2;     // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA
    int bitDepth = 8;       // 8 or 16
    bool interlaced = false;
};

// Writes a PNG of width by height row by row, each pixel given by pixel(x, y) (grey layouts take
// its red, 16-bit ones each byte twice). False when it could not be written.
bool writePng(const QString& path, int width, int height, const Layout& layout,
              const std::function<QRgb(int, int)>& pixel);

} // namespace PngFixtures

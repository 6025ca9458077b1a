#pragma once

#include <cstdint>

// A picture as the composer, the drawer and the writers hand it around: up to four planes with
// their line sizes. Allocation belongs to whoever makes it (see allocPicture).
struct AVPicture
{
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int linesize[4] = {0, 0, 0, 0};
};

// Spare bytes after the last plane: swscale's converters read and write whole 16-byte pieces,
// beyond the last pixel of a tightly packed picture.
inline constexpr int kPicturePadding = 64;

// Allocates the planes of a picture of the given FFmpeg pixel format and size, rows packed and
// kPicturePadding spare bytes after them, so that swscale may take it; false when the size or
// format is invalid or memory runs out (the picture is then left empty).
bool allocPicture(AVPicture& picture, int pixelFormat, int width, int height);
// Frees what allocPicture made; harmless on an empty picture.
void freePicture(AVPicture& picture);

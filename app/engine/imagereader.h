#pragma once

#include <QString>

#include "avpicture.h"
#include "mediainfo.h"

// Turns picture files into what the engine needs. Stateless; safe on any thread. Every
// operation returns false, leaving its output untouched, when the file can't be decoded.
class ImageReader
{
public:
    // Thumbnails of the photo strip.
    static constexpr int kThumbnailWidth = 80;
    static constexpr int kThumbnailHeight = 60;

    // A wipe pattern as an 8-bit grey mask of width by height, rows top first, into a picture
    // made by allocPicture (swscale writes it).
    static bool readPattern(const QString& path, AVPicture& picture, int width, int height);
    // A photo as a BGRA frame of width by height, rows bottom first: turned by 90 degrees
    // clockwise when asked, fitted inside the frame and centred on opaque black.
    static bool read(const QString& path, AVPicture& picture, int width, int height, bool turn);
    // Fills the record's file facts, EXIF orientation and texts, and both thumbnails from the
    // file named by info.path, decoding no more of its pixels than the thumbnails need where the
    // format allows. On false, refusal (when given) says why.
    static bool parse(ImageInfo& info, QString* refusal = nullptr);
    // Bits per pixel of a format number an image handler reports; 0 when the number names no
    // format (a cut-short JPEG reports one its handler never set).
    static int bitsPerPixel(int handlerFormat);
};

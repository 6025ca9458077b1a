// The picture reader over any file, as the editor and the composer use it: the facts and
// thumbnails on import, a photo fitted into a frame plain and turned, and a wipe pattern.
#include "avpicture.h"
#include "fuzzinput.h"
#include "imagereader.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Small frames keep each run quick; the conversions are the same at any size.
constexpr int kFrameWidth = 72;
constexpr int kFrameHeight = 48;

struct Picture
{
    Picture(int format) { allocPicture(picture, format, kFrameWidth, kFrameHeight); }
    ~Picture() { freePicture(picture); }
    AVPicture picture;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInput::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImageInfo info;
    info.path = FuzzInput::write(data, size);
    if (!ImageReader::parse(info))
        return 0;
    Picture frame(AV_PIX_FMT_BGRA);
    ImageReader::read(info.path, frame.picture, kFrameWidth, kFrameHeight, false);
    ImageReader::read(info.path, frame.picture, kFrameWidth, kFrameHeight, true);
    Picture mask(AV_PIX_FMT_GRAY8);
    ImageReader::readPattern(info.path, mask.picture, kFrameWidth, kFrameHeight);
    return 0;
}

/*
 * Gives a picture one zeroed block that all its planes point into, so data[0] alone owns the
 * memory.
 */
#include "avpicture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

bool allocPicture(AVPicture& picture, int pixelFormat, int width, int height)
{
    // Old planes are dropped, not freed: call freePicture first on a picture in use.
    picture = AVPicture();
    const auto format = static_cast<AVPixelFormat>(pixelFormat);
    // Rows packed (alignment 1): the drawer uploads them as one block.
    const int bytes = av_image_get_buffer_size(format, width, height, 1);
    if (bytes < 0)
        return false;
    auto* buffer = static_cast<uint8_t*>(av_mallocz(size_t(bytes) + kPicturePadding));
    if (!buffer)
        return false;
    if (av_image_fill_arrays(picture.data, picture.linesize, buffer, format, width, height, 1) < 0) {
        av_free(buffer);
        // Planes may already point into the freed buffer; a later freePicture would free it again.
        picture = AVPicture();
        return false;
    }
    return true;
}

void freePicture(AVPicture& picture)
{
    av_freep(&picture.data[0]);
    // The other planes still point into the freed block.
    picture = AVPicture();
}

#include "avpicture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

bool allocPicture(AVPicture& picture, int pixelFormat, int width, int height)
{
    picture = AVPicture();
    // Rows packed (alignment 1): the drawer uploads them as one block.
    if (av_image_alloc(picture.data, picture.linesize, width, height,
                       static_cast<AVPixelFormat>(pixelFormat), 1) < 0) {
        picture = AVPicture();
        return false;
    }
    return true;
}

void freePicture(AVPicture& picture)
{
    av_freep(&picture.data[0]);
    picture = AVPicture();
}

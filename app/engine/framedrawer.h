#pragma once

#include "mediainfo.h"

// What the frame composer asks of a drawer. A frame is recorded between beginDraw and endDraw:
// the binds load the frame's pictures into numbered textures, then drawFrame draws each of those
// textures, back to front. Pictures are width x height BGRA, rows packed, bottom row first;
// masks are width x height grey bytes, mask byte k belonging to picture pixel k.
class FrameDrawer
{
public:
    virtual ~FrameDrawer() = default;

    virtual void beginDraw() = 0;
    virtual void bindFrame(int texture, const void* bgra) = 0;
    // Every pixel's alpha set to alpha (0 to 1).
    virtual void bindDissolveFrame(int texture, float alpha, const void* bgra) = 0;
    // Each pixel's alpha from the mask: the picture shows where the mask is brighter than about
    // progress x 255, over a soft band that softness widens.
    virtual void bindWipeFrame(int texture, float progress, float softness, const unsigned char* mask,
                               const void* bgra) = 0;
    // orientation: the code 0..7 of the photo; transform: the zoom transform, null for none.
    virtual void drawFrame(int texture, int orientation, const GLTransform* transform) = 0;
    virtual void endDraw() = 0;
};

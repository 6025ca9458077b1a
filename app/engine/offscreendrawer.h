#pragma once

#include <memory>

#include "gldrawer.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

// A drawer on a context of its own: an off-screen surface and a framebuffer object of the frame
// size, which frames are drawn into and read back from. Made and used on the GUI thread. The
// context is made at the first initialize.
class OffscreenDrawer : public GLDrawer
{
public:
    OffscreenDrawer();
    ~OffscreenDrawer() override;

    // Also drops the framebuffer object; the context stays for the next initialize.
    void release() override;
    // False until a context could be made (no OpenGL on this display).
    bool hasContext() const;

protected:
    bool makeDrawerCurrent() override;

private:
    bool ensureContext();

    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLFramebufferObject> m_framebuffer;
    bool m_contextFailed = false;
};

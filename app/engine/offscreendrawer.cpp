/*
 * Gives the drawer a GL context without a window and a framebuffer object to draw into.
 * makeDrawerCurrent creates the context on first use, then makes it current, matches the
 * framebuffer to frameSize() and binds it. Releasing drops the framebuffer but keeps context and
 * surface, so a later call builds only what is gone.
 */
#include "offscreendrawer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

OffscreenDrawer::OffscreenDrawer() = default;

OffscreenDrawer::~OffscreenDrawer()
{
    release();
    if (m_context)
        m_context->doneCurrent();
}

bool OffscreenDrawer::hasContext() const
{
    return m_context != nullptr;
}

bool OffscreenDrawer::ensureContext()
{
    if (m_context)
        return true;
    // A failed attempt is remembered for the object's lifetime, so later calls return at once.
    if (m_contextFailed)
        return false;
    // The drawer speaks fixed-function GL: ask for a compatibility profile.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);

    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    auto surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(format);
    surface->create();
    if (!context->create() || !surface->isValid() || !context->makeCurrent(surface.get())) {
        m_contextFailed = true;
        return false;
    }
    // The members are set only after every step has succeeded, so a non-null m_context also means
    // a valid surface.
    m_context = std::move(context);
    m_surface = std::move(surface);
    initializeGL();
    return true;
}

bool OffscreenDrawer::makeDrawerCurrent()
{
    if (!ensureContext() || !m_context->makeCurrent(m_surface.get()))
        return false;
    const QSize size = frameSize();
    if (size.width() < 1 || size.height() < 1)
        return false;
    if (!m_framebuffer || m_framebuffer->size() != size) {
        // The old framebuffer goes first. If the new one is invalid the member stays null, and the
        // next call tries again.
        m_framebuffer.reset();
        auto framebuffer = std::make_unique<QOpenGLFramebufferObject>(size);
        if (!framebuffer->isValid())
            return false;
        m_framebuffer = std::move(framebuffer);
    }
    return m_framebuffer->bind();
}

void OffscreenDrawer::release()
{
    GLDrawer::release();
    // The framebuffer belongs to this context, which must be current when it is deleted.
    if (m_framebuffer && m_context)
        m_context->makeCurrent(m_surface.get());
    m_framebuffer.reset();
}

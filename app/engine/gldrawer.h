#pragma once

#include <QSize>

#include <memory>
#include <vector>

#include "flatcomposer.h"
#include "framedrawer.h"

// The OpenGL frame drawer: a few 2048 x 2048 textures, one per picture of a frame, drawn as
// frame-sized rectangles under a zoom transform and the photo's orientation, with the frame's
// drawing recorded into one display list that every paint replays. Legacy fixed-function GL
// (a compatibility-profile context).
//
// Pictures go into their textures when bound, so the list holds only the drawing and a paint
// replays no upload; a picture whose pixels the texture already holds is not uploaded again.
//
// On a software renderer every full-frame rectangle costs its pixels' texture loads, so a frame
// is drawn with no more than it needs: the opaque black background is a clear, an opaque
// picture is drawn without blending, and what an opaque picture covering the whole frame hides
// (the pictures below it and the background) is left out. A frame read back again unchanged
// (the same drawing of the same pictures) is copied from the last read-back. A frame read back
// whose pictures all face the viewer unturned and cover it is composed on the processor from
// copies of the textures' pictures (FlatComposer), at a fraction of the renderer's cost.
//
// The drawer owns no context: its host provides one through makeDrawerCurrent (an off-screen
// context with a framebuffer object for encoding, a widget's context for the preview) and calls
// initializeGL, resizeGL and paintGL as a GL widget would. GL resources are made once a context
// can be made current, so initialize may come before the host's context exists.
class GLDrawer : public FrameDrawer
{
public:
    static constexpr int kTextureSize = 2048;

    GLDrawer();
    // Frees the CPU buffers only: a host releases the GL resources (release) while its context
    // still exists, before it goes.
    ~GLDrawer() override;

    GLDrawer(const GLDrawer&) = delete;
    GLDrawer& operator=(const GLDrawer&) = delete;

    // Sets up for frames of frameSize with textureCount picture textures; flipped draws the
    // frame upside down, so that rows read back come top row first. Earlier resources are
    // released. False when the size does not fit the textures.
    bool initialize(QSize frameSize, int textureCount, bool flipped);
    // Frees every GL resource, the blend buffer and what the processor's composition keeps (its
    // threads too), and forgets the set-up. Harmless when nothing was made, and when called twice.
    virtual void release();
    // For a host whose context goes away: frees the GL resources but keeps the set-up, so that
    // the next initializeGL makes them again.
    void suspendResources();
    bool hasResources() const { return m_list != 0; }

    void beginDraw() override;
    void bindFrame(int texture, const void* bgra) override;
    void bindDissolveFrame(int texture, float alpha, const void* bgra) override;
    void bindWipeFrame(int texture, float progress, float softness, const unsigned char* mask,
                       const void* bgra) override;
    void drawFrame(int texture, int orientation, const GLTransform* transform) override;
    void endDraw() override;

    // Paints the recorded frame now and reads its width x height pixels from the framebuffer
    // that the host binds (never a window's after a swap). format and type are GL's; rows arrive
    // bottom row first. A frame read before, unchanged since, comes from the kept read-back; one
    // of flat covering pictures read as RGBA bytes into a view of exactly the frame is composed
    // on the processor instead, and the framebuffer is then left as it was.
    void readFrame(unsigned int format, unsigned int type, void* pixels);

    void prepareAlphaLUT(double progress, double softness);
    void prepareWipeBuffer();
    const double* alphaLUT() const { return m_alphaLUT; }

    // Host side, with the drawer's context current: once per new context; on a new size; to paint.
    void initializeGL();
    virtual void resizeGL(int width, int height);
    virtual void paintGL();

    // The colour around and behind the frame; initialize resets it to opaque black. Kept, so
    // that resources made later, or again, get it too.
    void setClearColor(float red, float green, float blue, float alpha);

    QSize frameSize() const { return m_frameSize; }
    // Where a frame-sized picture lies in its texture.
    int pictureLeft() const;
    int pictureTop() const;

protected:
    // Makes the drawer's context current, with the framebuffer to draw in bound. False when the
    // host has no context (yet).
    virtual bool makeDrawerCurrent() = 0;
    // Asks the host to repaint after a frame was recorded; a host that only reads back ignores it.
    virtual void requestRepaint() {}
    // The host's answer to a new frame size; the default sets the viewport for exactly the frame.
    virtual void resizeForFrame(const QSize& frameSize);

private:
    // One drawFrame of the frame being recorded.
    struct Draw
    {
        int texture = 0;
        int orientation = 0;
        bool transformed = false;
        GLTransform transform;
        bool opaque = false;        // every texel the rectangle meets is opaque; set when compiled

        bool operator==(const Draw& other) const;
    };

    void createResources();
    void destroyResources();
    void drawRectangle();
    void drawPicture(const Draw& draw);
    void upload(int texture, const void* bgra, bool opaque);
    // Keeps a copy of what the texture now holds around the picture's place, for the processor.
    void keepTexels(int texture, const void* bgra);
    void forgetUploads();
    // Whether the draw's rectangle reaches past every edge of the frame.
    bool coversFrame(const Draw& draw) const;
    // Compiles the list from the draws that show: from the topmost opaque one that covers the
    // frame on, without the background; else all of them over it. An unchanged frame keeps its list.
    void compileFrame();
    void clearBackground();
    // Something that shows in the frame changed: the next read-back draws anew.
    void frameChanged() { ++m_frameVersion; }
    bool canReuseReadBack(unsigned int format, unsigned int type) const;
    // Where the compiled draw samples its picture for each pixel of the frame; false when the
    // processor can't compose it (turned, not covering the frame, or beyond the view's depth).
    bool flatLayer(const Draw& draw, FlatComposer::Layer& layer) const;
    bool viewsWholeFrame() const;
    bool composeOnProcessor(unsigned int format, unsigned int type, void* pixels);

    QSize m_frameSize = QSize(-1, -1);
    int m_textureCount = 0;
    bool m_flipped = false;
    bool m_pending = false;         // set up, resources not made yet
    std::vector<unsigned int> m_textures;
    unsigned int m_list = 0;
    bool m_recording = false;
    std::vector<Draw> m_draws;      // recorded since beginDraw, compiled into the list by endDraw
    // What bindFrame last put into each picture texture, to leave out an upload of the same
    // pixels; empty when the texture holds something else (a blend, or nothing yet).
    std::vector<std::vector<unsigned char>> m_uploaded;
    std::vector<bool> m_opaque;     // per picture texture: every texel opaque (alpha 255)
    // Per picture texture, its picture with a one-texel border of the opaque black around it.
    std::vector<std::vector<uint32_t>> m_texels;
    std::unique_ptr<FlatComposer> m_flat;   // made at the first frame composed so
    std::vector<Draw> m_compiled;   // what the list draws
    bool m_compiledBackground = false;  // whether the list's frame starts from the background
    // The frame's state, counted up at every change; the one the last read-back painted; and
    // that read-back's copy, kept once a frame came twice.
    quint64 m_frameVersion = 1;
    quint64 m_paintedVersion = 0;
    std::vector<unsigned char> m_readBack;
    unsigned int m_readFormat = 0;
    unsigned int m_readType = 0;
    double m_alphaLUT[256] = {};
    std::unique_ptr<unsigned char[]> m_blendBuffer;
    float m_corners[4][2] = {};
    float m_clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

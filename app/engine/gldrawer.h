#pragma once

#include <QSize>

#include <array>
#include <memory>
#include <vector>

#include "framedrawer.h"
#include "layerresampler.h"

// The OpenGL frame drawer: a few 2048 x 2048 textures, one per picture of a frame, drawn as
// frame-sized rectangles under a zoom transform and the photo's orientation, with the frame's
// drawing recorded into one display list that every paint replays. Legacy fixed-function GL
// (a compatibility-profile context).
//
// A bound picture is kept as a copy of its pixels, made when they change; a picture whose
// pixels the texture already holds is not copied or uploaded again. Textures are uploaded, and the
// list compiled, when OpenGL is next to draw them, so frames it never draws cost neither.
//
// On a software renderer every full-frame rectangle costs its pixels' texture loads, so a frame
// is drawn with no more than it needs: the opaque black background is a clear, an opaque
// picture is drawn without blending, and what an opaque picture covering the whole frame hides
// (the pictures below it and the background) is left out. A frame read back again unchanged
// (the same drawing of the same pictures) is copied from the last read-back. Some frames read
// back are composed on the processor from the kept pictures instead (flatFrame says which), at
// a fraction of the renderer's cost; the encoder has them composed on threads of its own.
//
// The drawer owns no context: its host provides one through makeDrawerCurrent (an off-screen
// context with a framebuffer object for encoding, a widget's context for the preview) and calls
// initializeGL, resizeGL and paintGL as a GL widget would. GL resources are made once a context
// can be made current, so initialize may come before the host's context exists.
class GLDrawer : public FrameDrawer
{
public:
    static constexpr int kTextureSize = 2048;

    // How the frames read back were made, counted since the drawer was made.
    struct FramePaths
    {
        quint64 processor = 0;      // composed on the processor (flatFrame)
        quint64 renderer = 0;       // drawn by OpenGL and read from its framebuffer
        quint64 kept = 0;           // copied from the read-back of the same frame before
    };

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
    // Frees every GL resource, the blend buffer and the kept pictures, and forgets the set-up.
    // Harmless when nothing was made, and when called twice.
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
    // that flatFrame takes is composed on the processor, and the framebuffer is then left as it was.
    void readFrame(unsigned int format, unsigned int type, void* pixels);
    // The recorded frame as layers for the processor to compose later, on any thread, into
    // width x height pixels of the format and type given, when flatFrame takes it (counted as
    // composed on the processor); else false, and readFrame draws it.
    bool takeFlatFrame(unsigned int format, unsigned int type, FlatFrame& frame);
    const FramePaths& framePaths() const { return m_paths; }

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
    // The GL name of picture texture number `texture`, 0 when there is none.
    unsigned int pictureTexture(int texture) const;

private:
    struct Picture;
    struct Mask;

    // Where a drawn rectangle lies, from its transform and orientation.
    struct Placement
    {
        bool turned = false;        // rotated by its transform
        double x = 0.0;             // translation
        double y = 0.0;
        double z = 0.0;
        bool mirrorX = false;       // the orientation's half turn about the y axis
        bool mirrorY = false;       // and about the x axis
        bool covers = false;        // reaches past every edge of the frame, within the view's depth
    };

    // One drawFrame of the frame being recorded.
    struct Draw
    {
        int texture = 0;
        int orientation = 0;
        bool transformed = false;
        GLTransform transform;
        Placement placement;
        bool opaque = false;        // every texel the rectangle meets is opaque; set at endDraw

        bool operator==(const Draw& other) const;
    };

    // What a picture texture holds: a picture with its own alpha, one alpha for all its pixels,
    // or each pixel's alpha from a mask through a table; nothing bound yet is opaque black.
    struct Content
    {
        std::shared_ptr<const Picture> picture;
        FlatLayer::Alpha alpha = FlatLayer::Alpha::Own;
        uint8_t uniformAlpha = 255;
        std::shared_ptr<const Mask> mask;
        std::array<uint8_t, 256> alphaOfLevel = {};
        bool opaque = true;

        bool operator==(const Content& other) const;
    };

    void createResources();
    void destroyResources();
    void drawRectangle();
    void drawPicture(const Draw& draw);
    Placement placementOf(const Draw& draw) const;
    // The kept picture for these pixels: the texture's own when they are the same, else a copy.
    std::shared_ptr<const Picture> keptPicture(int texture, const void* bgra) const;
    void setContent(int texture, Content content);
    // Brings the GL textures up to what they hold, before OpenGL draws from them.
    void uploadTexture(int texture);
    void uploadTextures();
    void forgetContents();
    // Chooses the draws that show: from the topmost opaque one that covers the frame on, without
    // the background; else all of them over it.
    void chooseShownDraws();
    void compileList();
    void clearBackground();
    // Something that shows in the frame changed: the next read-back draws anew.
    void frameChanged() { ++m_frameVersion; }
    bool canReuseReadBack(unsigned int format, unsigned int type) const;
    bool flatFrame(unsigned int format, unsigned int type, FlatFrame& frame) const;
    bool flatLayer(const Draw& draw, FlatLayer& layer) const;
    bool viewsWholeFrame() const;
    void drawAndReadBack(unsigned int format, unsigned int type, void* pixels);

    QSize m_frameSize = QSize(-1, -1);
    int m_textureCount = 0;
    bool m_flipped = false;
    bool m_pending = false;         // set up, resources not made yet
    std::vector<unsigned int> m_textures;
    unsigned int m_list = 0;
    bool m_recording = false;
    std::vector<Draw> m_draws;      // recorded since beginDraw, chosen from by endDraw
    std::vector<Content> m_contents;    // per picture texture
    std::vector<bool> m_uploaded;   // per picture texture: the GL texture holds its content
    std::vector<Draw> m_shown;      // what the frame draws
    bool m_shownBackground = true;  // whether the frame starts from the background
    bool m_listStale = false;       // the list does not draw m_shown yet
    // The frame's state, counted up at every change; the one the last read-back painted; and
    // that read-back's copy, kept once a frame came twice.
    quint64 m_frameVersion = 1;
    quint64 m_paintedVersion = 0;
    std::vector<unsigned char> m_readBack;
    unsigned int m_readFormat = 0;
    unsigned int m_readType = 0;
    FramePaths m_paths;
    double m_alphaLUT[256] = {};
    std::unique_ptr<unsigned char[]> m_blendBuffer;
    float m_corners[4][2] = {};
    float m_clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

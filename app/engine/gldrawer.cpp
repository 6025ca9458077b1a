#include "gldrawer.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "enginelogging.h"

namespace {

constexpr double kPi = 3.141592653589793;
// What a texture holds outside its picture, as a B, G, R, A word on this little-endian machine.
constexpr uint32_t kOpaqueBlack = 0xff000000u;
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "texels are kept as little-endian words");
// The frustum's near and far planes: nothing outside them is drawn.
constexpr double kNear = 2.0;
constexpr double kFar = 10000.0;

// The half turns that show a picture in its orientation: codes 4 to 7 were turned by 90 degrees
// when read, and these complete each code. Both: about the y axis, then the x axis.
struct HalfTurns
{
    bool aboutY = false;
    bool aboutX = false;
};

HalfTurns halfTurns(int orientation)
{
    switch (orientation) {
    case 1:
    case 4: return {false, true};
    case 2:
    case 7: return {true, false};
    case 3:
    case 5: return {true, true};
    default: return {};
    }
}

} // namespace

GLDrawer::GLDrawer() = default;

GLDrawer::~GLDrawer() = default;

bool GLDrawer::initialize(QSize frameSize, int textureCount, bool flipped)
{
    release();
    if (frameSize.width() < 1 || frameSize.height() < 1 || frameSize.width() > kTextureSize
        || frameSize.height() > kTextureSize || textureCount < 0)
        return false;
    m_frameSize = frameSize;
    m_textureCount = textureCount;
    m_flipped = flipped;
    m_clearColor[0] = m_clearColor[1] = m_clearColor[2] = 0.0f;
    m_clearColor[3] = 1.0f;
    m_pending = true;
    if (makeDrawerCurrent())
        createResources();
    return true;
}

void GLDrawer::release()
{
    m_pending = false;
    if (hasResources()) {
        // Without the context its objects are gone with it; only the names are forgotten.
        if (makeDrawerCurrent())
            destroyResources();
        m_textures.clear();
        m_list = 0;
    }
    m_recording = false;
    m_draws.clear();
    m_compiled.clear();
    m_uploaded.clear();
    m_opaque.clear();
    m_texels.clear();
    m_flat.reset();
    m_readBack.clear();
    m_blendBuffer.reset();
}

void GLDrawer::suspendResources()
{
    const bool wasSetUp = m_pending || hasResources();
    release();
    m_pending = wasSetUp;
}

void GLDrawer::createResources()
{
    if (!m_pending)
        return;
    m_pending = false;
    const int width = m_frameSize.width();
    const int height = m_frameSize.height();

    glClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
    m_list = glGenLists(1);
    m_textures.assign(size_t(m_textureCount), 0u);
    if (m_textureCount > 0)
        glGenTextures(m_textureCount, m_textures.data());

    // Every texture starts opaque black.
    std::vector<unsigned char> black(size_t(kTextureSize) * kTextureSize * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4)
        black[i] = 255;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // The pictures lie well inside their textures, so no sample reaches an edge: clamped to the
    // edge texel rather than to the border colour, a software renderer samples them on its
    // eight-bit path, about a fifth cheaper for a moving frame (a channel may differ by one).
    for (unsigned int texture : m_textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTextureSize, kTextureSize, 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, black.data());
    }

    const float halfWidth = float(width / 2);
    const float halfHeight = float(height / 2);
    const float corners[4][2] = {
        {-halfWidth, -halfHeight}, {halfWidth, -halfHeight}, {halfWidth, halfHeight}, {-halfWidth, halfHeight}};
    std::memcpy(m_corners, corners, sizeof corners);

    // Texture coordinates follow the object coordinates, so that a corner meets the texel at
    // the same offset from the texture's centre, whatever transform moves the rectangle.
    const float planeS[4] = {1.0f / kTextureSize, 0.0f, 0.0f, 0.5f};
    const float planeT[4] = {0.0f, (m_flipped ? -1.0f : 1.0f) / kTextureSize, 0.0f, 0.5f};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_S, GL_OBJECT_PLANE, planeS);
    glEnable(GL_TEXTURE_GEN_S);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, planeT);
    glEnable(GL_TEXTURE_GEN_T);

    forgetUploads();
    m_compiled.clear();
    // A new list draws only the background until a frame is recorded.
    m_compiledBackground = true;
    glNewList(m_list, GL_COMPILE);
    glEndList();
    frameChanged();
    resizeForFrame(m_frameSize);
}

void GLDrawer::forgetUploads()
{
    m_uploaded.assign(size_t(m_textureCount), {});
    m_opaque.assign(size_t(m_textureCount), true);
    // Every texture starts opaque black.
    const size_t texels = size_t(m_frameSize.width() + 2) * size_t(m_frameSize.height() + 2);
    m_texels.assign(size_t(m_textureCount), std::vector<uint32_t>(texels, kOpaqueBlack));
}

void GLDrawer::destroyResources()
{
    if (!m_textures.empty())
        glDeleteTextures(GLsizei(m_textures.size()), m_textures.data());
    if (m_list)
        glDeleteLists(m_list, 1);
}

void GLDrawer::setClearColor(float red, float green, float blue, float alpha)
{
    m_clearColor[0] = red;
    m_clearColor[1] = green;
    m_clearColor[2] = blue;
    m_clearColor[3] = alpha;
    frameChanged();
    if (hasResources() && makeDrawerCurrent())
        glClearColor(red, green, blue, alpha);
}

void GLDrawer::resizeForFrame(const QSize& frameSize)
{
    resizeGL(frameSize.width(), frameSize.height());
}

int GLDrawer::pictureLeft() const
{
    return int((kTextureSize - m_frameSize.width()) * 0.5);
}

int GLDrawer::pictureTop() const
{
    return int((kTextureSize - m_frameSize.height()) * 0.5);
}

void GLDrawer::initializeGL()
{
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    createResources();
}

void GLDrawer::resizeGL(int width, int height)
{
    if (m_frameSize.width() < 1 || m_frameSize.height() < 1)
        return;
    frameChanged();
    if (height == 0)
        height = 1;
    const int frameWidth = m_frameSize.width();
    const int frameHeight = m_frameSize.height();
    if (double(width) / height <= double(frameWidth) / frameHeight) {
        const int viewHeight = width * frameHeight / frameWidth;
        glViewport(0, (height - viewHeight) / 2, width, viewHeight);
    } else {
        const int viewWidth = height * frameWidth / frameHeight;
        glViewport((width - viewWidth) / 2, 0, viewWidth, height);
    }
    // A W x H rectangle at distance W fills the view exactly.
    const double aspect = double(frameHeight) / frameWidth;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1.0, 1.0, -aspect, aspect, kNear, kFar);
    glMatrixMode(GL_MODELVIEW);
}

void GLDrawer::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT);
    if (!hasResources())
        return;
    if (m_compiledBackground)
        clearBackground();
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -float(m_frameSize.width()));
    glCallList(m_list);
    glFinish();
}

void GLDrawer::clearBackground()
{
    // The frame's own area, which the clear colour's bars around it keep out of.
    int viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(m_clearColor[0], m_clearColor[1], m_clearColor[2], m_clearColor[3]);
    glDisable(GL_SCISSOR_TEST);
}

void GLDrawer::drawRectangle()
{
    glBegin(GL_TRIANGLES);
    glVertex2fv(m_corners[0]);
    glVertex2fv(m_corners[3]);
    glVertex2fv(m_corners[2]);
    glVertex2fv(m_corners[0]);
    glVertex2fv(m_corners[2]);
    glVertex2fv(m_corners[1]);
    glEnd();
}

void GLDrawer::beginDraw()
{
    if (!hasResources() || !makeDrawerCurrent())
        return;
    // The list is compiled by endDraw, so that the binds in between upload at once instead of
    // going into the list with their pixels.
    m_recording = true;
    m_draws.clear();
}

void GLDrawer::drawFrame(int texture, int orientation, const GLTransform* transform)
{
    if (!hasResources() || texture < 0 || texture >= m_textureCount || !makeDrawerCurrent())
        return;
    Draw draw;
    draw.texture = texture;
    draw.orientation = orientation;
    if (transform) {
        draw.transformed = true;
        draw.transform = *transform;
        if (transform->kind != GLTransform::Translate && transform->kind != GLTransform::Rotate)
            qCDebug(lcEngine, "Don't know what kind FX it is!");
    }
    if (m_recording)
        m_draws.push_back(draw);
    else
        drawPicture(draw);
}

void GLDrawer::drawPicture(const Draw& draw)
{
    glPushMatrix();
    if (draw.transformed) {
        const float* v = draw.transform.values;
        if (draw.transform.kind == GLTransform::Translate)
            glTranslatef(v[0], v[1], v[2]);
        else if (draw.transform.kind == GLTransform::Rotate)
            glRotatef(v[0], v[1], v[2], v[3]);
    }
    const HalfTurns turns = halfTurns(draw.orientation);
    if (turns.aboutY)
        glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    if (turns.aboutX)
        glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
    glBindTexture(GL_TEXTURE_2D, m_textures[size_t(draw.texture)]);
    drawRectangle();
    glPopMatrix();
}

void GLDrawer::endDraw()
{
    if (!hasResources() || !makeDrawerCurrent())
        return;
    if (m_recording) {
        compileFrame();
        m_draws.clear();
        m_recording = false;
    }
    requestRepaint();
}

bool GLDrawer::Draw::operator==(const Draw& other) const
{
    if (texture != other.texture || orientation != other.orientation || transformed != other.transformed
        || opaque != other.opaque)
        return false;
    return !transformed
        || (transform.kind == other.transform.kind
            && std::memcmp(transform.values, other.transform.values, sizeof transform.values) == 0);
}

bool GLDrawer::coversFrame(const Draw& draw) const
{
    // The half turns of the orientation map the rectangle onto itself; a rotation is taken
    // never to cover.
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    if (draw.transformed && draw.transform.kind == GLTransform::Rotate)
        return false;
    if (draw.transformed && draw.transform.kind == GLTransform::Translate) {
        x = draw.transform.values[0];
        y = draw.transform.values[1];
        z = draw.transform.values[2];
    }
    // At distance d a rectangle of the frame's width spans the view's width times W / d.
    const double distance = double(m_frameSize.width()) - z;
    if (distance <= 0.0)
        return false;
    const double scale = double(m_frameSize.width()) / distance;
    const double halfWidth = m_corners[1][0];
    const double halfHeight = m_corners[2][1];
    const double viewHalfWidth = m_frameSize.width() / 2.0;
    const double viewHalfHeight = m_frameSize.height() / 2.0;
    return (x - halfWidth) * scale <= -viewHalfWidth && (x + halfWidth) * scale >= viewHalfWidth
        && (y - halfHeight) * scale <= -viewHalfHeight && (y + halfHeight) * scale >= viewHalfHeight;
}

void GLDrawer::compileFrame()
{
    // Each texture holds its last upload by now, whenever in the recording it was bound.
    for (Draw& draw : m_draws)
        draw.opaque = m_opaque[size_t(draw.texture)];
    // Whatever lies under the topmost opaque picture that covers the frame never shows.
    size_t first = m_draws.size();
    while (first > 0 && !(m_draws[first - 1].opaque && coversFrame(m_draws[first - 1])))
        --first;
    const bool background = first == 0;
    if (first > 0)
        --first;
    const std::vector<Draw> shown(m_draws.begin() + std::ptrdiff_t(first), m_draws.end());
    if (background == m_compiledBackground && shown == m_compiled)
        return;
    glNewList(m_list, GL_COMPILE);
    bool blending = true;
    for (const Draw& draw : shown) {
        if (draw.opaque == blending) {
            blending = !draw.opaque;
            blending ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        }
        drawPicture(draw);
    }
    // A picture drawn outside a recording blends, as the drawer was set up.
    if (!blending)
        glEnable(GL_BLEND);
    glEndList();
    m_compiled = shown;
    m_compiledBackground = background;
    frameChanged();
}

void GLDrawer::upload(int texture, const void* bgra, bool opaque)
{
    glBindTexture(GL_TEXTURE_2D, m_textures[size_t(texture)]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, pictureLeft(), pictureTop(), m_frameSize.width(),
                    m_frameSize.height(), GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    m_opaque[size_t(texture)] = opaque;
    keepTexels(texture, bgra);
    frameChanged();
}

void GLDrawer::keepTexels(int texture, const void* bgra)
{
    const int width = m_frameSize.width();
    const int height = m_frameSize.height();
    uint32_t* texels = m_texels[size_t(texture)].data();
    const auto* rows = static_cast<const unsigned char*>(bgra);
    for (int y = 0; y < height; ++y)
        std::memcpy(texels + size_t(y + 1) * size_t(width + 2) + 1, rows + size_t(y) * size_t(width) * 4,
                    size_t(width) * 4);
}

void GLDrawer::bindFrame(int texture, const void* bgra)
{
    if (!hasResources() || !bgra || texture < 0 || texture >= m_textureCount || !makeDrawerCurrent())
        return;
    // A photo stays for many frames: compare its pixels, which the caller may have changed in
    // place, with what the texture holds, rather than trust the address.
    const size_t bytes = size_t(m_frameSize.width()) * m_frameSize.height() * 4;
    std::vector<unsigned char>& uploaded = m_uploaded[size_t(texture)];
    if (uploaded.size() == bytes && std::memcmp(uploaded.data(), bgra, bytes) == 0)
        return;
    const auto* pixels = static_cast<const unsigned char*>(bgra);
    unsigned char alpha = 255;
    for (size_t k = 3; k < bytes; k += 4)
        alpha &= pixels[k];
    upload(texture, bgra, alpha == 255);
    uploaded.assign(pixels, pixels + bytes);
}

void GLDrawer::prepareWipeBuffer()
{
    if (!m_blendBuffer && m_frameSize.width() > 0 && m_frameSize.height() > 0)
        m_blendBuffer.reset(new unsigned char[size_t(m_frameSize.width()) * m_frameSize.height() * 4]);
}

void GLDrawer::bindDissolveFrame(int texture, float alpha, const void* bgra)
{
    if (!hasResources() || !bgra || texture < 0 || texture >= m_textureCount)
        return;
    prepareWipeBuffer();
    const size_t pixels = size_t(m_frameSize.width()) * m_frameSize.height();
    const unsigned char a = static_cast<unsigned char>(int(alpha * 255.0f));
    // Colours copied and alpha set in one pass, four bytes at a time.
    const auto* source = static_cast<const unsigned char*>(bgra);
    unsigned char* buffer = m_blendBuffer.get();
    for (size_t k = 0; k < pixels * 4; k += 4) {
        buffer[k] = source[k];
        buffer[k + 1] = source[k + 1];
        buffer[k + 2] = source[k + 2];
        buffer[k + 3] = a;
    }
    if (makeDrawerCurrent()) {
        upload(texture, buffer, a == 255);
        m_uploaded[size_t(texture)].clear();
    }
}

void GLDrawer::prepareAlphaLUT(double progress, double softness)
{
    const double band = std::sin(progress * kPi) * softness;
    const int lo = int((progress - band) * 255);
    const int hi = int((progress + band) * 255);
    for (int level = 0; level < 256; ++level) {
        if (level < lo)
            m_alphaLUT[level] = 0.0;
        else if (level < hi)
            m_alphaLUT[level] = double(level - lo) * 255 / (hi - lo);
        else
            m_alphaLUT[level] = 255.0;
    }
}

void GLDrawer::bindWipeFrame(int texture, float progress, float softness, const unsigned char* mask,
                             const void* bgra)
{
    if (!hasResources() || !bgra || !mask || texture < 0 || texture >= m_textureCount)
        return;
    prepareWipeBuffer();
    const size_t pixels = size_t(m_frameSize.width()) * m_frameSize.height();
    prepareAlphaLUT(progress, softness);
    unsigned char alpha[256];
    for (int level = 0; level < 256; ++level)
        alpha[level] = static_cast<unsigned char>(int(m_alphaLUT[level]));
    const auto* source = static_cast<const unsigned char*>(bgra);
    unsigned char* buffer = m_blendBuffer.get();
    unsigned char all = 255;
    for (size_t k = 0; k < pixels; ++k) {
        buffer[k * 4] = source[k * 4];
        buffer[k * 4 + 1] = source[k * 4 + 1];
        buffer[k * 4 + 2] = source[k * 4 + 2];
        buffer[k * 4 + 3] = alpha[mask[k]];
        all &= alpha[mask[k]];
    }
    if (makeDrawerCurrent()) {
        upload(texture, buffer, all == 255);
        m_uploaded[size_t(texture)].clear();
    }
}

bool GLDrawer::canReuseReadBack(unsigned int format, unsigned int type) const
{
    return !m_readBack.empty() && m_paintedVersion == m_frameVersion && format == m_readFormat
        && type == m_readType;
}

void GLDrawer::readFrame(unsigned int format, unsigned int type, void* pixels)
{
    if (!hasResources() || !pixels || !makeDrawerCurrent())
        return;
    if (canReuseReadBack(format, type)) {
        std::memcpy(pixels, m_readBack.data(), m_readBack.size());
        return;
    }
    if (!composeOnProcessor(format, type, pixels)) {
        paintGL();
        glFlush();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, m_frameSize.width(), m_frameSize.height(), format, type, pixels);
    }
    // A frame read a second time is kept for its further repeats (a still photo's many frames);
    // frames that change every time are not copied. Only the four-byte formats, whose size is plain.
    const bool repeated = m_paintedVersion == m_frameVersion;
    m_paintedVersion = m_frameVersion;
    m_readBack.clear();
    if (repeated && type == GL_UNSIGNED_BYTE && (format == GL_RGBA || format == GL_BGRA)) {
        const auto* bytes = static_cast<const unsigned char*>(pixels);
        m_readBack.assign(bytes, bytes + size_t(m_frameSize.width()) * m_frameSize.height() * 4);
        m_readFormat = format;
        m_readType = type;
    }
}

bool GLDrawer::viewsWholeFrame() const
{
    int viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    return viewport[0] == 0 && viewport[1] == 0 && viewport[2] == m_frameSize.width()
        && viewport[3] == m_frameSize.height();
}

bool GLDrawer::flatLayer(const Draw& draw, FlatComposer::Layer& layer) const
{
    if (draw.transformed && draw.transform.kind == GLTransform::Rotate)
        return false;
    const bool moved = draw.transformed && draw.transform.kind == GLTransform::Translate;
    const double x = moved ? draw.transform.values[0] : 0.0;
    const double y = moved ? draw.transform.values[1] : 0.0;
    const double z = moved ? draw.transform.values[2] : 0.0;
    const double width = m_frameSize.width();
    const double height = m_frameSize.height();
    const double distance = width - z;
    if (!(distance > kNear && distance < kFar) || !coversFrame(draw))
        return false;
    // The half turns of the orientation mirror the rectangle in its plane.
    const HalfTurns turns = halfTurns(draw.orientation);
    const double mirrorX = turns.aboutY ? -1.0 : 1.0;
    const double mirrorY = turns.aboutX ? -1.0 : 1.0;
    // A pixel centre at (X, Y) from the view's centre shows object point ((X / scale - x) / mirror,
    // (Y / scale - y) / mirror), whose texel coordinate is the object coordinate plus half the
    // texture, and one more for the border the layer's texels have around the picture.
    const double scale = width / distance;
    const double flip = m_flipped ? -1.0 : 1.0;
    layer.texels = m_texels[size_t(draw.texture)].data();
    layer.columns = m_frameSize.width() + 2;
    layer.rows = m_frameSize.height() + 2;
    layer.uStep = 1.0 / (scale * mirrorX);
    layer.uOrigin = ((0.5 - width / 2.0) / scale - x) / mirrorX + kTextureSize / 2.0 - pictureLeft() + 1.0;
    layer.vStep = flip / (scale * mirrorY);
    layer.vOrigin = flip * (((0.5 - height / 2.0) / scale - y) / mirrorY) + kTextureSize / 2.0 - pictureTop() + 1.0;
    layer.blended = !draw.opaque;
    return true;
}

bool GLDrawer::composeOnProcessor(unsigned int format, unsigned int type, void* pixels)
{
    // The list's first draw is then an opaque picture covering the frame.
    if (format != GL_RGBA || type != GL_UNSIGNED_BYTE || m_compiledBackground || m_compiled.empty()
        || !viewsWholeFrame())
        return false;
    std::vector<FlatComposer::Layer> layers(m_compiled.size());
    for (size_t i = 0; i < m_compiled.size(); ++i) {
        if (!flatLayer(m_compiled[i], layers[i]))
            return false;
    }
    if (!m_flat)
        m_flat = std::make_unique<FlatComposer>();
    return m_flat->compose(layers, m_frameSize.width(), m_frameSize.height(), static_cast<unsigned char*>(pixels));
}

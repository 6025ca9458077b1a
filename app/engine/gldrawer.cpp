#include "gldrawer.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "enginelogging.h"

namespace {

constexpr double kPi = 3.141592653589793;
// What a texture holds outside its picture, as a B, G, R, A word on this little-endian machine.
constexpr uint32_t kOpaqueBlack = 0xff000000u;
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pictures are kept as little-endian words");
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

// A bound picture's pixels, as B, G, R, A words, and whether all are opaque.
struct GLDrawer::Picture
{
    std::vector<uint32_t> words;
    bool opaque = true;
};

// A bound wipe mask's levels, and which levels occur in it.
struct GLDrawer::Mask
{
    std::vector<uint8_t> levels;
    std::array<bool, 256> present = {};
};

GLDrawer::GLDrawer() = default;

GLDrawer::~GLDrawer() = default;

bool GLDrawer::initialize(QSize frameSize, int textureCount, bool flipped)
{
    GLDrawer::release();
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
    m_shown.clear();
    m_contents.clear();
    m_uploaded.clear();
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
    const std::vector<uint32_t> black(size_t(kTextureSize) * kTextureSize, kOpaqueBlack);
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

    forgetContents();
    // A new list draws only the background until a frame is recorded.
    m_shown.clear();
    m_shownBackground = true;
    m_listStale = true;
    frameChanged();
    resizeForFrame(m_frameSize);
}

void GLDrawer::forgetContents()
{
    m_contents.assign(size_t(m_textureCount), Content());
    m_uploaded.assign(size_t(m_textureCount), true);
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

unsigned int GLDrawer::pictureTexture(int texture) const
{
    return texture >= 0 && size_t(texture) < m_textures.size() ? m_textures[size_t(texture)] : 0u;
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
    uploadTextures();
    if (m_listStale)
        compileList();
    if (m_shownBackground)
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
    draw.placement = placementOf(draw);
    if (m_recording) {
        m_draws.push_back(draw);
    } else {
        uploadTexture(texture);
        drawPicture(draw);
    }
}

GLDrawer::Placement GLDrawer::placementOf(const Draw& draw) const
{
    Placement placement;
    // A transform of another kind moves nothing.
    placement.turned = draw.transformed && draw.transform.kind == GLTransform::Rotate;
    if (draw.transformed && draw.transform.kind == GLTransform::Translate) {
        placement.x = draw.transform.values[0];
        placement.y = draw.transform.values[1];
        placement.z = draw.transform.values[2];
    }
    const HalfTurns turns = halfTurns(draw.orientation);
    placement.mirrorX = turns.aboutY;
    placement.mirrorY = turns.aboutX;
    // The half turns map the rectangle onto itself; a rotation is taken never to cover. At
    // distance d a rectangle of the frame's width spans the view's width times W / d.
    const double distance = double(m_frameSize.width()) - placement.z;
    if (placement.turned || !(distance > kNear && distance < kFar))
        return placement;
    const double scale = double(m_frameSize.width()) / distance;
    const double halfWidth = m_corners[1][0];
    const double halfHeight = m_corners[2][1];
    const double viewHalfWidth = m_frameSize.width() / 2.0;
    const double viewHalfHeight = m_frameSize.height() / 2.0;
    placement.covers = (placement.x - halfWidth) * scale <= -viewHalfWidth
                       && (placement.x + halfWidth) * scale >= viewHalfWidth
                       && (placement.y - halfHeight) * scale <= -viewHalfHeight
                       && (placement.y + halfHeight) * scale >= viewHalfHeight;
    return placement;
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
    if (draw.placement.mirrorX)
        glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    if (draw.placement.mirrorY)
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
        chooseShownDraws();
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

void GLDrawer::chooseShownDraws()
{
    // Each texture holds its last bind by now, whenever in the recording it was bound.
    for (Draw& draw : m_draws)
        draw.opaque = m_contents[size_t(draw.texture)].opaque;
    // Whatever lies under the topmost opaque picture that covers the frame never shows.
    size_t first = m_draws.size();
    while (first > 0 && !(m_draws[first - 1].opaque && m_draws[first - 1].placement.covers))
        --first;
    const bool background = first == 0;
    if (first > 0)
        --first;
    std::vector<Draw> shown(m_draws.begin() + std::ptrdiff_t(first), m_draws.end());
    if (background == m_shownBackground && shown == m_shown)
        return;
    m_shown = std::move(shown);
    m_shownBackground = background;
    m_listStale = true;
    frameChanged();
}

void GLDrawer::compileList()
{
    glNewList(m_list, GL_COMPILE);
    bool blending = true;
    for (const Draw& draw : m_shown) {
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
    m_listStale = false;
}

bool GLDrawer::Content::operator==(const Content& other) const
{
    return picture == other.picture && alpha == other.alpha && uniformAlpha == other.uniformAlpha
        && mask == other.mask && alphaOfLevel == other.alphaOfLevel;
}

std::shared_ptr<const GLDrawer::Picture> GLDrawer::keptPicture(int texture, const void* bgra) const
{
    // A photo stays for many frames: compare its pixels, which the caller may have changed in
    // place, with the texture's, rather than trust the address.
    const size_t count = size_t(m_frameSize.width()) * size_t(m_frameSize.height());
    const std::shared_ptr<const Picture>& held = m_contents[size_t(texture)].picture;
    if (held && std::memcmp(held->words.data(), bgra, count * 4) == 0)
        return held;
    auto picture = std::make_shared<Picture>();
    picture->words.resize(count);
    std::memcpy(picture->words.data(), bgra, count * 4);
    uint32_t alpha = kOpaqueBlack;
    for (uint32_t word : picture->words)
        alpha &= word;
    picture->opaque = alpha == kOpaqueBlack;
    return picture;
}

void GLDrawer::setContent(int texture, Content content)
{
    Content& held = m_contents[size_t(texture)];
    if (content == held)
        return;
    held = std::move(content);
    m_uploaded[size_t(texture)] = false;
    frameChanged();
}

void GLDrawer::uploadTextures()
{
    for (int texture = 0; texture < m_textureCount; ++texture)
        uploadTexture(texture);
}

void GLDrawer::uploadTexture(int texture)
{
    if (m_uploaded[size_t(texture)])
        return;
    m_uploaded[size_t(texture)] = true;
    const Content& content = m_contents[size_t(texture)];
    if (!content.picture)
        return;
    const uint32_t* words = content.picture->words.data();
    if (content.alpha != FlatLayer::Alpha::Own) {
        // The blend with each pixel's alpha set, in the blend buffer.
        prepareWipeBuffer();
        const size_t count = content.picture->words.size();
        auto* blend = reinterpret_cast<uint32_t*>(m_blendBuffer.get());
        for (size_t k = 0; k < count; ++k) {
            const uint32_t alpha = content.alpha == FlatLayer::Alpha::Uniform
                                       ? content.uniformAlpha
                                       : content.alphaOfLevel[content.mask->levels[k]];
            blend[k] = (words[k] & 0x00ffffffu) | (alpha << 24);
        }
        words = blend;
    }
    glBindTexture(GL_TEXTURE_2D, m_textures[size_t(texture)]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, pictureLeft(), pictureTop(), m_frameSize.width(),
                    m_frameSize.height(), GL_BGRA, GL_UNSIGNED_BYTE, words);
}

void GLDrawer::bindFrame(int texture, const void* bgra)
{
    if (!hasResources() || !bgra || texture < 0 || texture >= m_textureCount)
        return;
    Content content;
    content.picture = keptPicture(texture, bgra);
    content.opaque = content.picture->opaque;
    setContent(texture, std::move(content));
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
    Content content;
    content.picture = keptPicture(texture, bgra);
    content.alpha = FlatLayer::Alpha::Uniform;
    content.uniformAlpha = static_cast<unsigned char>(int(alpha * 255.0f));
    content.opaque = content.uniformAlpha == 255;
    setContent(texture, std::move(content));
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
    Content content;
    content.picture = keptPicture(texture, bgra);
    content.alpha = FlatLayer::Alpha::Mask;
    const size_t count = size_t(m_frameSize.width()) * size_t(m_frameSize.height());
    const std::shared_ptr<const Mask>& held = m_contents[size_t(texture)].mask;
    if (held && std::memcmp(held->levels.data(), mask, count) == 0) {
        content.mask = held;
    } else {
        auto levels = std::make_shared<Mask>();
        levels->levels.assign(mask, mask + count);
        for (uint8_t level : levels->levels)
            levels->present[level] = true;
        content.mask = std::move(levels);
    }
    prepareAlphaLUT(progress, softness);
    content.opaque = true;
    for (int level = 0; level < 256; ++level) {
        content.alphaOfLevel[size_t(level)] = static_cast<unsigned char>(int(m_alphaLUT[level]));
        if (content.mask->present[size_t(level)] && content.alphaOfLevel[size_t(level)] != 255)
            content.opaque = false;
    }
    setContent(texture, std::move(content));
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
        ++m_paths.kept;
        return;
    }
    FlatFrame flat;
    if (flatFrame(format, type, flat)) {
        LayerResampler::compose(flat, static_cast<unsigned char*>(pixels));
        ++m_paths.processor;
    } else {
        drawAndReadBack(format, type, pixels);
        ++m_paths.renderer;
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

void GLDrawer::drawAndReadBack(unsigned int format, unsigned int type, void* pixels)
{
    paintGL();
    glFlush();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, m_frameSize.width(), m_frameSize.height(), format, type, pixels);
}

bool GLDrawer::takeFlatFrame(unsigned int format, unsigned int type, FlatFrame& frame)
{
    if (!hasResources() || !makeDrawerCurrent() || !flatFrame(format, type, frame))
        return false;
    ++m_paths.processor;
    // What is read back next is not this frame's copy.
    m_readBack.clear();
    m_paintedVersion = m_frameVersion;
    return true;
}

bool GLDrawer::viewsWholeFrame() const
{
    int viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    return viewport[0] == 0 && viewport[1] == 0 && viewport[2] == m_frameSize.width()
        && viewport[3] == m_frameSize.height();
}

// The one rule for a frame composed on the processor rather than drawn by OpenGL: it is read as
// R, G, B, A bytes into a view of exactly the frame; it starts from an opaque picture covering the
// frame, so no background shows; and every picture drawn faces the viewer unturned (its orientation
// at most mirrors it), covers the frame within the view's depth, and is sampled within its texels.
bool GLDrawer::flatFrame(unsigned int format, unsigned int type, FlatFrame& frame) const
{
    if (format != GL_RGBA || type != GL_UNSIGNED_BYTE || m_shownBackground || m_shown.empty() || !viewsWholeFrame())
        return false;
    frame.width = m_frameSize.width();
    frame.height = m_frameSize.height();
    frame.layers.resize(m_shown.size());
    frame.holds.clear();
    for (size_t i = 0; i < m_shown.size(); ++i) {
        const Draw& draw = m_shown[i];
        const Content& content = m_contents[size_t(draw.texture)];
        if (!content.picture || !flatLayer(draw, frame.layers[i]))
            return false;
        frame.holds.push_back(content.picture);
        if (content.mask)
            frame.holds.push_back(content.mask);
    }
    return true;
}

bool GLDrawer::flatLayer(const Draw& draw, FlatLayer& layer) const
{
    const Placement& placement = draw.placement;
    if (placement.turned || !placement.covers)
        return false;
    const double width = m_frameSize.width();
    const double height = m_frameSize.height();
    const double mirrorX = placement.mirrorX ? -1.0 : 1.0;
    const double mirrorY = placement.mirrorY ? -1.0 : 1.0;
    // A pixel centre at (X, Y) from the view's centre shows object point ((X / scale - x) / mirror,
    // (Y / scale - y) / mirror), whose texel coordinate is the object coordinate plus half the
    // texture, and one more for the border around the picture.
    const double scale = width / (width - placement.z);
    const double flip = m_flipped ? -1.0 : 1.0;
    const double uStep = 1.0 / (scale * mirrorX);
    const double uOrigin = ((0.5 - width / 2.0) / scale - placement.x) / mirrorX + kTextureSize / 2.0 - pictureLeft() + 1.0;
    const double vStep = flip / (scale * mirrorY);
    const double vOrigin = flip * (((0.5 - height / 2.0) / scale - placement.y) / mirrorY) + kTextureSize / 2.0
                           - pictureTop() + 1.0;
    if (!LayerResampler::sample(uOrigin, uStep, m_frameSize.width(), m_frameSize.width() + 2, layer.columnFirst,
                                layer.columnWeight)
        || !LayerResampler::sample(vOrigin, vStep, m_frameSize.height(), m_frameSize.height() + 2, layer.rowFirst,
                                   layer.rowWeight))
        return false;
    const Content& content = m_contents[size_t(draw.texture)];
    layer.pixels = content.picture->words.data();
    layer.width = m_frameSize.width();
    layer.height = m_frameSize.height();
    layer.alpha = content.alpha;
    layer.uniformAlpha = content.uniformAlpha;
    layer.mask = content.mask ? content.mask->levels.data() : nullptr;
    layer.alphaOfLevel = content.alphaOfLevel;
    layer.blended = !draw.opaque;
    return true;
}

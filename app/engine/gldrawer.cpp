#include "gldrawer.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "enginelogging.h"

namespace {

constexpr double kPi = 3.141592653589793;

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
        m_background = 0;
        m_list = 0;
    }
    m_recording = false;
    m_draws.clear();
    m_uploaded.clear();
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
    glGenTextures(1, &m_background);

    // Every texture starts opaque black.
    std::vector<unsigned char> black(size_t(kTextureSize) * kTextureSize * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4)
        black[i] = 255;
    std::vector<unsigned int> all = m_textures;
    all.push_back(m_background);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (unsigned int texture : all) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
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
    resizeForFrame(m_frameSize);
}

void GLDrawer::forgetUploads()
{
    m_uploaded.assign(size_t(m_textureCount), {});
}

void GLDrawer::destroyResources()
{
    if (!m_textures.empty())
        glDeleteTextures(GLsizei(m_textures.size()), m_textures.data());
    if (m_background)
        glDeleteTextures(1, &m_background);
    if (m_list)
        glDeleteLists(m_list, 1);
}

void GLDrawer::setClearColor(float red, float green, float blue, float alpha)
{
    m_clearColor[0] = red;
    m_clearColor[1] = green;
    m_clearColor[2] = blue;
    m_clearColor[3] = alpha;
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
    glFrustum(-1.0, 1.0, -aspect, aspect, 2.0, 10000.0);
    glMatrixMode(GL_MODELVIEW);
}

void GLDrawer::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT);
    if (!hasResources())
        return;
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -float(m_frameSize.width()));
    glCallList(m_list);
    glFinish();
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
    // Codes 4 to 7 were turned by 90 degrees when read; these half turns complete each code.
    switch (draw.orientation) {
    case 1:
    case 4: glRotatef(180.0f, 1.0f, 0.0f, 0.0f); break;
    case 2:
    case 7: glRotatef(180.0f, 0.0f, 1.0f, 0.0f); break;
    case 3:
    case 5:
        glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
        glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
        break;
    default: break;
    }
    glBindTexture(GL_TEXTURE_2D, m_textures[size_t(draw.texture)]);
    drawRectangle();
    glPopMatrix();
}

void GLDrawer::endDraw()
{
    if (!hasResources() || !makeDrawerCurrent())
        return;
    if (m_recording) {
        glNewList(m_list, GL_COMPILE);
        glBindTexture(GL_TEXTURE_2D, m_background);
        drawRectangle();
        for (const Draw& draw : m_draws)
            drawPicture(draw);
        glEndList();
        m_draws.clear();
        m_recording = false;
    }
    requestRepaint();
}

void GLDrawer::upload(int texture, const void* bgra)
{
    glBindTexture(GL_TEXTURE_2D, m_textures[size_t(texture)]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, pictureLeft(), pictureTop(), m_frameSize.width(),
                    m_frameSize.height(), GL_BGRA, GL_UNSIGNED_BYTE, bgra);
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
    upload(texture, bgra);
    const auto* pixels = static_cast<const unsigned char*>(bgra);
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
        upload(texture, buffer);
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
    for (size_t k = 0; k < pixels; ++k) {
        buffer[k * 4] = source[k * 4];
        buffer[k * 4 + 1] = source[k * 4 + 1];
        buffer[k * 4 + 2] = source[k * 4 + 2];
        buffer[k * 4 + 3] = alpha[mask[k]];
    }
    if (makeDrawerCurrent()) {
        upload(texture, buffer);
        m_uploaded[size_t(texture)].clear();
    }
}

void GLDrawer::readFrame(unsigned int format, unsigned int type, void* pixels)
{
    if (!hasResources() || !pixels || !makeDrawerCurrent())
        return;
    paintGL();
    glFlush();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, m_frameSize.width(), m_frameSize.height(), format, type, pixels);
}

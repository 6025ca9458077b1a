// The composer's frames on the drawer, compared pixel by pixel with the same frames drawn the
// plain way: the frame cleared, an opaque black background rectangle, then every picture drawn
// with blending, whatever it covers or hides, every frame drawn anew, from picture textures
// that clamp to their border colour.
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <GL/gl.h>

#include <algorithm>
#include <vector>

#include "offscreendrawer.h"
#include "storyboarddata.h"
#include "storyboardrender.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 540;
// Largest difference of one channel of one pixel that the two ways may show with dynamic zoom
// on; with it off they show the same pixels. Textures clamped to their edge texel sample the
// same texels, but a software renderer filters them at eight bits a channel instead of in
// floating point: a moved picture's pixels may differ by one, a dissolve of two such by two, a
// soft wipe's edge by three. Still pictures sample texel centres and stay the same.
constexpr int kMovingPixelBound = 3;
// Except on the line where the renderer joins the two triangles of a moving picture's rectangle:
// for a picture mirrored top to bottom, close to its place, it samples there up to a fifth of a
// texel away from the rest (the frames composed on the processor have no such line). A channel
// there is held to the plain frame's range over the pixel and its neighbours, within the bound,
// and no more pixels of a frame stray so than two such lines can hold.
constexpr int kSeamPixels = 2 * (kWidth + kHeight);

// Draws each frame the plain way, immediately, on a context of its own: drawFrame outside a
// recording draws at once with the drawer's blending on.
class PlainDrawer : public OffscreenDrawer
{
public:
    ~PlainDrawer() override
    {
        if (m_black && makeDrawerCurrent())
            glDeleteTextures(1, &m_black);
    }

    void beginDraw() override
    {
        if (!makeDrawerCurrent())
            return;
        if (!m_black) {
            const unsigned char black[4] = {0, 0, 0, 255};
            glGenTextures(1, &m_black);
            glBindTexture(GL_TEXTURE_2D, m_black);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, black);
        }
        // The pictures' textures as they were first set up, clamping to their border colour.
        for (int texture = 0; texture < 2; ++texture) {
            glBindTexture(GL_TEXTURE_2D, pictureTexture(texture));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        }
        glEnable(GL_BLEND);
        glClear(GL_COLOR_BUFFER_BIT);
        glLoadIdentity();
        glTranslatef(0.0f, 0.0f, -float(kWidth));
        glBindTexture(GL_TEXTURE_2D, m_black);
        const float x = kWidth / 2;
        const float y = kHeight / 2;
        glBegin(GL_TRIANGLES);
        glVertex2f(-x, -y);
        glVertex2f(-x, y);
        glVertex2f(x, y);
        glVertex2f(-x, -y);
        glVertex2f(x, y);
        glVertex2f(x, -y);
        glEnd();
    }
    void endDraw() override {}

    std::vector<unsigned char> read()
    {
        std::vector<unsigned char> rgba(size_t(kWidth) * kHeight * 4);
        if (makeDrawerCurrent()) {
            glFinish();
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        }
        return rgba;
    }

private:
    unsigned int m_black = 0;
};

std::vector<unsigned char> readBack(GLDrawer& drawer)
{
    std::vector<unsigned char> rgba(size_t(kWidth) * kHeight * 4);
    drawer.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// How the composed frame departs from the plain one: its largest channel difference and where,
// beyond the bound; and the pixels beyond it that still lie within the plain frame's range
// around them (see kSeamPixels).
struct Difference
{
    int largest = 0;
    size_t at = 0;
    int seamPixels = 0;
};

// The lowest and highest value of channel k's pixel and its eight neighbours in the plain frame.
std::pair<int, int> rangeAround(const std::vector<unsigned char>& frame, size_t k)
{
    const int x = int(k / 4 % kWidth);
    const int y = int(k / 4 / kWidth);
    int low = 255;
    int high = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::clamp(x + dx, 0, kWidth - 1);
            const int ny = std::clamp(y + dy, 0, kHeight - 1);
            const int value = frame[(size_t(ny) * kWidth + size_t(nx)) * 4 + k % 4];
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    return {low, high};
}

Difference compare(const std::vector<unsigned char>& composed, const std::vector<unsigned char>& plain, int bound,
                   bool seamsAllowed)
{
    Difference difference;
    size_t lastSeamPixel = size_t(-1);
    for (size_t k = 0; k < composed.size(); ++k) {
        const int value = composed[k];
        const int d = std::abs(value - int(plain[k]));
        if (d <= bound)
            continue;
        if (seamsAllowed) {
            const auto [low, high] = rangeAround(plain, k);
            if (value >= low - bound && value <= high + bound) {
                if (k / 4 != lastSeamPixel)
                    ++difference.seamPixels;
                lastSeamPixel = k / 4;
                continue;
            }
        }
        if (d > difference.largest) {
            difference.largest = d;
            difference.at = k;
        }
    }
    return difference;
}

// A detailed picture: bands of colour under a fine checker, so that every turn, offset or
// blend shows.
QImage detailed(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int checker = ((x / 3 + y / 3) % 2) * 40;
            image.setPixel(x, y, qRgb((x * 255 / width + seed * 60) % 256, (y * 255 / height + checker) % 256,
                                      (seed * 97 + (x ^ y)) % 256));
        }
    }
    return image;
}

struct Photo
{
    QSize size;                 // the photo's own; other than 4:3 it is drawn with borders
    int orientation = 0;
    GLTransform start;
    GLTransform end;
};

GLTransform translate(float x, float y, float z)
{
    GLTransform transform;
    transform.kind = GLTransform::Translate;
    transform.values[0] = x;
    transform.values[1] = y;
    transform.values[2] = z;
    return transform;
}

GLTransform rotate(float degrees)
{
    GLTransform transform;
    transform.kind = GLTransform::Rotate;
    transform.values[0] = degrees;
    transform.values[3] = 1.0f;
    return transform;
}

} // namespace

Q_DECLARE_METATYPE(Photo)

class TestComposedFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framesMatchThePlainDrawing_data();
    void framesMatchThePlainDrawing();

private:
    QTemporaryDir m_folder;
    QString m_pattern;
};

void TestComposedFrames::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // A soft diagonal wipe pattern.
    QImage pattern(kWidth, kHeight, QImage::Format_Grayscale8);
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = pattern.scanLine(y);
        for (int x = 0; x < kWidth; ++x)
            row[x] = uchar((x + y) * 255 / (kWidth + kHeight));
    }
    m_pattern = m_folder.filePath("wipe.png");
    QVERIFY(pattern.save(m_pattern));
}

void TestComposedFrames::framesMatchThePlainDrawing_data()
{
    QTest::addColumn<QList<Photo>>("photos");
    QTest::addColumn<bool>("zoom");
    QTest::addColumn<bool>("transitions");
    QTest::addColumn<bool>("wipe");
    // Every frame that shows a picture is composed on the processor; else OpenGL draws some.
    QTest::addColumn<bool>("flat");

    const QSize fills(800, 600);
    const QSize tall(300, 600);
    const QSize wide(1600, 400);
    const GLTransform none;
    const GLTransform towards = translate(40, -25, 180);
    const QList<Photo> filling = {{fills, 0, none, towards}, {fills, 1, none, towards}, {fills, 2, none, towards}};
    const QList<Photo> bordered = {{tall, 0, none, towards}, {wide, 3, none, towards}, {tall, 6, none, towards}};
    // Moved away and aside, and turned: the background shows around the pictures.
    const QList<Photo> uncovering = {{fills, 0, translate(0, 0, -200), translate(120, 60, -400)},
                                     {fills, 5, rotate(0), rotate(12)},
                                     {wide, 7, translate(-300, 0, 0), translate(300, 0, 50)}};
    // A picture covering the frame, flat on its own, under a turned one and one moved away: the
    // processor refuses the frames they share, and OpenGL draws them whole.
    const QList<Photo> coveredOver = {{fills, 0, none, towards},
                                      {fills, 4, rotate(0), rotate(12)},
                                      {fills, 2, none, towards},
                                      {fills, 1, translate(0, 0, -150), translate(30, 20, -300)}};

    for (const bool zoom : {true, false}) {
        const char* z = zoom ? "zoom" : "still";
        QTest::addRow("%s, filling, dissolve", z) << filling << zoom << true << false << true;
        QTest::addRow("%s, filling, wipe", z) << filling << zoom << true << true << true;
        QTest::addRow("%s, filling, no transitions", z) << filling << zoom << false << false << true;
        QTest::addRow("%s, borders, dissolve", z) << bordered << zoom << true << false << true;
        QTest::addRow("%s, borders, wipe", z) << bordered << zoom << true << true << true;
        QTest::addRow("%s, borders, no transitions", z) << bordered << zoom << false << false << true;
    }
    QTest::addRow("zoom, uncovering, dissolve") << uncovering << true << true << false << false;
    QTest::addRow("zoom, uncovering, wipe") << uncovering << true << true << true << false;
    QTest::addRow("zoom, covered over, dissolve") << coveredOver << true << true << false << false;
    QTest::addRow("zoom, covered over, wipe") << coveredOver << true << true << true << false;
}

void TestComposedFrames::framesMatchThePlainDrawing()
{
    QFETCH(QList<Photo>, photos);
    QFETCH(bool, zoom);
    QFETCH(bool, transitions);
    QFETCH(bool, wipe);
    QFETCH(bool, flat);

    StoryBoardData model;
    for (int i = 0; i < photos.size(); ++i) {
        const Photo& photo = photos.at(i);
        ImageInfo info;
        info.path = m_folder.filePath(QStringLiteral("photo%1x%2-%3.png").arg(photo.size.width()).arg(photo.size.height()).arg(i));
        if (!QFile::exists(info.path))
            QVERIFY(detailed(photo.size.width(), photo.size.height(), i).save(info.path));
        info.orientation = photo.orientation;
        info.fxStart = photo.start;
        info.fxEnd = photo.end;
        model.photos.append(info);
    }
    model.photoMs = 400;
    model.photoSec = 0.4;
    model.transitionMs = 400;
    model.transitionSec = 0.4;
    model.useTransition = transitions;
    model.dynamicZoom = zoom;
    model.dissolveOnly = !wipe;
    if (wipe)
        model.patterns = {m_pattern};

    const RenderParam param;
    StoryBoardRender render;
    render.init(param);
    render.m_data = &model;
    render.onStoryBoardDataChanged();
    QVERIFY(render.m_totalFrames > 20);

    OffscreenDrawer drawer;
    PlainDrawer plain;
    for (GLDrawer* each : {static_cast<GLDrawer*>(&drawer), static_cast<GLDrawer*>(&plain)}) {
        QVERIFY(each->initialize(QSize(kWidth, kHeight), 2, true));
        // Where nothing is drawn this colour would show.
        each->setClearColor(0.5f, 0.5f, 0.5f, 0.0f);
    }
    // The test command gives every test of this kind a display with OpenGL.
    QVERIFY2(drawer.hasContext(), "no OpenGL on this display");

    // One frame past the end shows the background alone.
    for (unsigned long frame = 0; frame <= render.m_totalFrames; ++frame) {
        render.seek(frame, false, &drawer);
        const std::vector<unsigned char> composed = readBack(drawer);
        render.seek(frame, false, &plain);
        const std::vector<unsigned char> expected = plain.read();
        const Difference difference = compare(composed, expected, zoom ? kMovingPixelBound : 0, zoom);
        QVERIFY2(difference.largest == 0,
                 qPrintable(QStringLiteral("frame %1: channel %2 of pixel (%3, %4) differs by %5")
                                .arg(frame)
                                .arg(difference.at % 4)
                                .arg(difference.at / 4 % kWidth)
                                .arg(difference.at / 4 / kWidth)
                                .arg(difference.largest)));
        QVERIFY2(difference.seamPixels <= kSeamPixels,
                 qPrintable(QStringLiteral("frame %1: %2 pixels stray beyond the bound").arg(frame).arg(difference.seamPixels)));
    }

    // The frame past the end shows the background alone, which OpenGL draws.
    const GLDrawer::FramePaths& paths = drawer.framePaths();
    QCOMPARE(paths.processor + paths.renderer + paths.kept, quint64(render.m_totalFrames) + 1);
    if (flat) {
        QVERIFY(paths.processor > 0);
        QCOMPARE(paths.renderer, quint64(1));
    } else {
        QVERIFY(paths.renderer > 1);
    }
}

QTEST_MAIN(TestComposedFrames)
#include "tst_composedframes.moc"

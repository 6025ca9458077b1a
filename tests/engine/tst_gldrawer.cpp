#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

#include <GL/gl.h>

#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "avpicture.h"
#include "imagereader.h"
#include "offscreendrawer.h"
#include "picturefixtures.h"

using namespace PictureFixtures;

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 540;

class Drawer : public OffscreenDrawer
{
public:
    using OffscreenDrawer::makeDrawerCurrent;
};

// A BGRA picture of the frame size, rows bottom first, as the picture reader delivers it.
struct Picture
{
    Picture() { allocPicture(picture, AV_PIX_FMT_BGRA, kWidth, kHeight); }
    ~Picture() { freePicture(picture); }
    void fill(QRgb colour, int alpha = 255)
    {
        for (int k = 0; k < kWidth * kHeight; ++k)
            set(k, colour, alpha);
    }
    void set(int k, QRgb colour, int alpha = 255)
    {
        uint8_t* p = picture.data[0] + k * 4;
        p[0] = uint8_t(qBlue(colour));
        p[1] = uint8_t(qGreen(colour));
        p[2] = uint8_t(qRed(colour));
        p[3] = uint8_t(alpha);
    }
    // (x, y) as seen, y from the top.
    void setShown(int x, int y, QRgb colour) { set((kHeight - 1 - y) * kWidth + x, colour); }
    const void* bits() const { return picture.data[0]; }
    AVPicture picture;
};

// A frame read back as RGBA.
struct ReadBack
{
    explicit ReadBack(GLDrawer& drawer, bool topFirst = true)
        : rgba(size_t(kWidth) * kHeight * 4, 0)
        , topFirst(topFirst)
    {
        drawer.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    QRgb at(int x, int y) const
    {
        const int row = topFirst ? y : kHeight - 1 - y;
        const uint8_t* p = rgba.data() + (size_t(row) * kWidth + x) * 4;
        return qRgb(p[0], p[1], p[2]);
    }
    std::vector<uint8_t> rgba;
    bool topFirst;
};

void drawOne(GLDrawer& drawer, const Picture& picture, int orientation = 0,
             const GLTransform* transform = nullptr)
{
    drawer.beginDraw();
    drawer.bindFrame(0, picture.bits());
    drawer.drawFrame(0, orientation, transform);
    drawer.endDraw();
}

// Matrix entries m11, m12, m21, m22 of each orientation code.
const int kCodes[8][4] = {{1, 0, 0, 1},  {1, 0, 0, -1}, {-1, 0, 0, 1}, {-1, 0, 0, -1},
                          {0, 1, 1, 0},  {0, 1, -1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0}};

} // namespace

class TestGLDrawer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void alphaTable_data();
    void alphaTable();
    void framePosition();
    void readsFramebufferRowOrder();
    void orientation_data();
    void orientation();
    void dissolveHalfway();
    void wipeHalfway();
    void transforms();
    void recordingCarriesPixels();
    void rebindsWhatChanged();
    void viewport_data();
    void viewport();
    void releaseAndRebuild();

private:
    QTemporaryDir m_dir;
};

void TestGLDrawer::initTestCase()
{
    // The drawer's notices are debug prints, off unless enabled.
    QLoggingCategory::setFilterRules(QStringLiteral("tessaly.engine.debug=true"));
    Drawer drawer;
    if (!drawer.initialize(QSize(kWidth, kHeight), 2, true) || !drawer.hasResources())
        QFAIL("no OpenGL context (the test runs under a display with GL)");
}

void TestGLDrawer::alphaTable_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<QList<int>>("alphas");

    QTest::newRow("halfway") << 0.5 << QList<int>{0, 100, 101, 102, 127, 152, 153, 255}
                             << QList<int>{0, 0, 0, 4, 127, 250, 255, 255};
    QTest::newRow("start") << 1.0 << QList<int>{0, 128, 254, 255} << QList<int>{0, 0, 0, 255};
    QTest::newRow("end") << 0.0 << QList<int>{0, 1, 128, 255} << QList<int>{255, 255, 255, 255};
}

void TestGLDrawer::alphaTable()
{
    QFETCH(double, progress);
    QFETCH(QList<int>, levels);
    QFETCH(QList<int>, alphas);
    Drawer drawer;
    // The composer's softness, widened from single precision as it is passed.
    drawer.prepareAlphaLUT(progress, double(0.1f));
    for (int i = 0; i < levels.size(); ++i)
        QCOMPARE(int(drawer.alphaLUT()[levels[i]]), alphas[i]);
}

void TestGLDrawer::framePosition()
{
    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    QCOMPARE(drawer.pictureLeft(), 664);
    QCOMPARE(drawer.pictureTop(), 754);

    // A one-pixel border must land on the frame's outermost pixels, no more, no less.
    Picture picture;
    picture.fill(kGreen);
    for (int x = 0; x < kWidth; ++x) {
        picture.setShown(x, 0, kMagenta);
        picture.setShown(x, kHeight - 1, kMagenta);
    }
    for (int y = 0; y < kHeight; ++y) {
        picture.setShown(0, y, kMagenta);
        picture.setShown(kWidth - 1, y, kMagenta);
    }
    drawOne(drawer, picture);
    const ReadBack frame(drawer);
    for (const QPoint corner : {QPoint(0, 0), QPoint(kWidth - 1, 0), QPoint(0, kHeight - 1),
                                QPoint(kWidth - 1, kHeight - 1), QPoint(360, 0), QPoint(0, 270)})
        COMPARE_NEAR(frame.at(corner.x(), corner.y()), kMagenta, 2);
    // Inside, every pixel is the picture's: no seam where the rectangle's two triangles meet.
    for (int y = 1; y < kHeight - 1; ++y) {
        for (int x = 1; x < kWidth - 1; ++x) {
            if (!near(frame.at(x, y), kGreen, 2))
                QFAIL(qPrintable(QStringLiteral("%1 at %2,%3").arg(describe(frame.at(x, y))).arg(x).arg(y)));
        }
    }
}

void TestGLDrawer::readsFramebufferRowOrder()
{
    Picture picture;
    picture.fill(kBlue);
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setShown(x, y, kRed);

    // Flipped, as the encoder draws: the first row read back is the top row.
    Drawer flipped;
    QVERIFY(flipped.initialize(QSize(kWidth, kHeight), 2, true));
    drawOne(flipped, picture);
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    flipped.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    COMPARE_NEAR(qRgb(rgba[0], rgba[1], rgba[2]), kRed, 2);

    // Not flipped, as the preview draws: rows come bottom first.
    Drawer plain;
    QVERIFY(plain.initialize(QSize(kWidth, kHeight), 2, false));
    drawOne(plain, picture);
    plain.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    COMPARE_NEAR(qRgb(rgba[0], rgba[1], rgba[2]), kBlue, 2);
}

void TestGLDrawer::orientation_data()
{
    QTest::addColumn<int>("code");
    for (int code = 0; code < 8; ++code)
        QTest::addRow("%d", code) << code;
}

void TestGLDrawer::orientation()
{
    QFETCH(int, code);
    // A 4:3 picture, top left red, top right green, bottom left blue, bottom right white,
    // read as the composer does: turned for codes 4 to 7.
    const QImage source = quadrants(400, 300);
    const QString path = m_dir.filePath(QStringLiteral("quadrants.png"));
    QVERIFY(source.save(path));
    Picture picture;
    QVERIFY(ImageReader::read(path, picture.picture, kWidth, kHeight, code >= 4));

    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    drawOne(drawer, picture, code);
    const ReadBack frame(drawer);

    // Where each corner of the photo shows, with y upwards: (x, y) goes to
    // (m11 x + m21 y, m12 x + m22 y).
    const int* m = kCodes[code];
    const struct { int x, y; QRgb colour; } corners[] = {
        {-1, 1, kRed}, {1, 1, kGreen}, {-1, -1, kBlue}, {1, -1, kWhite}};
    const QRect shown = code >= 4 ? QRect(157, 0, 405, 540) : QRect(0, 0, 720, 540);
    for (const auto& corner : corners) {
        const int x = m[0] * corner.x + m[2] * corner.y;
        const int y = m[1] * corner.x + m[3] * corner.y;
        const int probeX = shown.center().x() + x * shown.width() / 4;
        const int probeY = shown.center().y() - y * shown.height() / 4;
        COMPARE_NEAR(frame.at(probeX, probeY), corner.colour, 3);
    }
    if (code >= 4)
        COMPARE_NEAR(frame.at(60, 270), kBlack, 0);
}

// Red beneath, blue bound over it by bindOver.
template <typename BindOver>
void drawOver(Drawer& drawer, BindOver bindOver)
{
    Picture under;
    under.fill(kRed);
    Picture over;
    over.fill(kBlue);
    drawer.beginDraw();
    drawer.bindFrame(0, under.bits());
    bindOver(over.bits());
    drawer.drawFrame(0, 0, nullptr);
    drawer.drawFrame(1, 0, nullptr);
    drawer.endDraw();
}

void TestGLDrawer::dissolveHalfway()
{
    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    drawOver(drawer, [&](const void* over) { drawer.bindDissolveFrame(1, 0.5f, over); });
    const ReadBack frame(drawer);
    // Alpha 127 of 255.
    for (const QPoint probe : {QPoint(0, 0), QPoint(360, 270), QPoint(719, 539)})
        COMPARE_NEAR(frame.at(probe.x(), probe.y()), qRgb(128, 0, 127), 2);
}

void TestGLDrawer::wipeHalfway()
{
    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    // Brightest at the left: the next photo shows there first.
    std::vector<unsigned char> mask(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            mask[size_t(y) * kWidth + x] = uchar(255 - x * 255 / (kWidth - 1));
    drawOver(drawer, [&](const void* over) { drawer.bindWipeFrame(1, 0.5f, 0.1f, mask.data(), over); });
    const ReadBack frame(drawer);
    for (int y : {0, 270, 539}) {
        COMPARE_NEAR(frame.at(100, y), kBlue, 2);
        COMPARE_NEAR(frame.at(285, y), kBlue, 2);
        COMPARE_NEAR(frame.at(435, y), kRed, 2);
        COMPARE_NEAR(frame.at(620, y), kRed, 2);
        // The soft band: part of each.
        const QRgb middle = frame.at(360, y);
        QVERIFY2(qRed(middle) > 60 && qBlue(middle) > 60, qPrintable(describe(middle)));
    }
}

void TestGLDrawer::transforms()
{
    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    Picture picture;
    picture.fill(kGreen);
    for (int y = 0; y < kHeight; ++y)
        picture.setShown(0, y, kMagenta);

    // Moved right by 100 frame pixels: the background shows at the left.
    GLTransform moved;
    moved.kind = GLTransform::Translate;
    moved.values[0] = 100.0f;
    drawOne(drawer, picture, 0, &moved);
    {
        const ReadBack frame(drawer);
        COMPARE_NEAR(frame.at(50, 270), kBlack, 2);
        COMPARE_NEAR(frame.at(100, 270), kMagenta, 40);
        COMPARE_NEAR(frame.at(200, 270), kGreen, 2);
    }

    // Towards the viewer by half the distance: twice as large, the edges out of the frame.
    GLTransform closer;
    closer.kind = GLTransform::Translate;
    closer.values[2] = 360.0f;
    drawOne(drawer, picture, 0, &closer);
    {
        const ReadBack frame(drawer);
        COMPARE_NEAR(frame.at(0, 270), kGreen, 2);
    }

    // A half turn about the vertical axis mirrors: the left edge goes right.
    GLTransform turned;
    turned.kind = GLTransform::Rotate;
    turned.values[0] = 180.0f;
    turned.values[2] = 1.0f;
    drawOne(drawer, picture, 0, &turned);
    {
        const ReadBack frame(drawer);
        COMPARE_NEAR(frame.at(719, 270), kMagenta, 2);
        COMPARE_NEAR(frame.at(0, 270), kGreen, 2);
    }

    // An unknown kind is reported and ignored.
    GLTransform unknown;
    unknown.kind = 2;
    unknown.values[0] = 100.0f;
    QTest::ignoreMessage(QtDebugMsg, "Don't know what kind FX it is!");
    drawOne(drawer, picture, 0, &unknown);
    {
        const ReadBack frame(drawer);
        COMPARE_NEAR(frame.at(0, 270), kMagenta, 2);
    }
}

void TestGLDrawer::recordingCarriesPixels()
{
    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    Picture picture;
    picture.fill(kRed);
    drawOne(drawer, picture);
    picture.fill(kBlue);
    // Every paint replays what was recorded, pixels included.
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);
}

void TestGLDrawer::rebindsWhatChanged()
{
    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    Picture picture;
    picture.fill(kRed);
    drawOne(drawer, picture);
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);

    // The same address with a few pixels changed in place, as a cache entry read again.
    for (int y = 268; y <= 272; ++y) {
        for (int x = 358; x <= 362; ++x)
            picture.setShown(x, y, kBlue);
    }
    drawOne(drawer, picture);
    {
        const ReadBack frame(drawer);
        COMPARE_NEAR(frame.at(360, 270), kBlue, 2);
        COMPARE_NEAR(frame.at(100, 100), kRed, 2);
    }

    // A blend in the texture is replaced by the plain picture it came from.
    picture.fill(kRed);
    drawOne(drawer, picture);
    drawer.beginDraw();
    drawer.bindDissolveFrame(0, 0.5f, picture.bits());
    drawer.drawFrame(0, 0, nullptr);
    drawer.endDraw();
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), qRgb(127, 0, 0), 2);
    drawOne(drawer, picture);
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);

    // Rebuilt textures start black, whatever was bound before.
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    drawOne(drawer, picture);
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);
    drawer.suspendResources();
    QVERIFY(drawer.makeDrawerCurrent());
    drawer.initializeGL();
    drawOne(drawer, picture);
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);
}

void TestGLDrawer::viewport_data()
{
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("16:9") << QSize(1280, 720) << QRect(160, 0, 960, 720);
    QTest::newRow("4:3") << QSize(640, 480) << QRect(0, 0, 640, 480);
    QTest::newRow("tall") << QSize(480, 800) << QRect(0, 220, 480, 360);
    QTest::newRow("no height") << QSize(400, 0) << QRect(0, 0, 1, 1);
}

void TestGLDrawer::viewport()
{
    QFETCH(QSize, view);
    QFETCH(QRect, expected);
    Drawer drawer;
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    QVERIFY(drawer.makeDrawerCurrent());
    drawer.resizeGL(view.width(), view.height());
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (view.height() == 0) {
        // Taken as one pixel high: a view wider than the frame, one pixel high.
        QCOMPARE(viewport[3], 1);
        return;
    }
    QCOMPARE(QRect(viewport[0], viewport[1], viewport[2], viewport[3]), expected);
}

void TestGLDrawer::releaseAndRebuild()
{
    Drawer drawer;
    drawer.release();
    drawer.release();
    QVERIFY(!drawer.hasResources());

    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    Picture picture;
    picture.fill(kRed);
    drawer.bindDissolveFrame(1, 1.0f, picture.bits());
    drawer.release();
    drawer.release();
    QVERIFY(!drawer.hasResources());
    // Drawing without resources does nothing and reads nothing.
    drawOne(drawer, picture);
    std::vector<uint8_t> untouched(16, 0xab);
    drawer.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, untouched.data());
    QCOMPARE(untouched[0], uint8_t(0xab));

    // Made again, at another size, and drawing again.
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    drawOne(drawer, picture);
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);
    QVERIFY(!drawer.initialize(QSize(4096, 540), 2, true));
    QVERIFY(!drawer.hasResources());
    drawer.suspendResources();
    QVERIFY(drawer.initialize(QSize(kWidth, kHeight), 2, true));
    drawOne(drawer, picture);
    COMPARE_NEAR(ReadBack(drawer).at(360, 270), kRed, 2);
}

QTEST_MAIN(TestGLDrawer)
#include "tst_gldrawer.moc"

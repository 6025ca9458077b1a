#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <iterator>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "avpicture.h"
#include "exiffixture.h"
#include "gifwriter.h"
#include "imagereader.h"
#include "picturefixtures.h"
#include "pngfixtures.h"

using namespace PictureFixtures;
using PngFixtures::pngClaiming;

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 540;

QImage solid(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An uncompressed 16-bit RGBA TIFF whose header claims width x height, with one short strip.
QByteArray tiffClaiming(quint32 width, quint32 height)
{
    QByteArray tiff("II*\0", 4);
    const auto le = [&](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff.append(char(value >> (8 * i)));
    };
    // Tag, type (3 short, 4 long), count, value or offset; the bit depths and the strip follow.
    const quint32 entries[][4] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 4, 134}, {259, 3, 1, 1},
                                  {262, 3, 1, 2},     {273, 4, 1, 142},    {277, 3, 1, 4},   {278, 4, 1, height},
                                  {279, 4, 1, 16},    {338, 3, 1, 2}};
    le(8, 4);
    le(std::size(entries), 2);
    for (const auto& entry : entries) {
        le(entry[0], 2);
        le(entry[1], 2);
        le(entry[2], 4);
        le(entry[3], 4);
    }
    le(0, 4);
    for (int sample = 0; sample < 4; ++sample)
        le(16, 2);
    return tiff + QByteArray(16, '\0');
}

// A JPEG whose frame header is changed to claim width x height.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray jpeg = encoded(solid(16, 16, kRed), "JPEG");
    const int frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0)
        return QByteArray();
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xff);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xff);
    return jpeg;
}

// A frame picture filled with a marker byte, so that a write by the reader shows.
struct Frame
{
    Frame(int pixelFormat, int width = kWidth, int height = kHeight)
        : width(width)
        , height(height)
    {
        allocPicture(picture, pixelFormat, width, height);
        const int bytes = picture.linesize[0] * height;
        std::memset(picture.data[0], 0xab, size_t(bytes));
    }
    ~Frame() { freePicture(picture); }

    // The BGRA pixel at (x, y) as seen, y from the top: rows are stored bottom first.
    QRgb shown(int x, int y) const
    {
        const uint8_t* p = picture.data[0] + size_t(height - 1 - y) * picture.linesize[0] + x * 4;
        return qRgba(p[2], p[1], p[0], p[3]);
    }
    // The frame as seen, top row first.
    QImage image() const
    {
        QImage seen(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                seen.setPixel(x, y, shown(x, y));
        return seen;
    }
    uint8_t mask(int x, int y) const { return picture.data[0][size_t(y) * picture.linesize[0] + x]; }
    bool untouched() const
    {
        const int bytes = picture.linesize[0] * height;
        for (int i = 0; i < bytes; ++i) {
            if (picture.data[0][i] != 0xab)
                return false;
        }
        return true;
    }

    AVPicture picture;
    int width;
    int height;
};

// Every pixel its own: a reduction that leaves out a row or a column shows.
QRgb detail(int x, int y)
{
    const quint32 hash = (quint32(x) * 73856093u) ^ (quint32(y) * 19349663u);
    return qRgb(int(hash & 0xff), int((hash >> 8) & 0xff), int((hash >> 16) & 0xff));
}

// The reference reduction: each shrink by shrink block of a picture, cut short at the far edges,
// averaged into one pixel.
QImage averagedBlocks(const QImage& picture, int shrink)
{
    const QImage full = picture.convertToFormat(QImage::Format_RGB32);
    QImage reduced((full.width() + shrink - 1) / shrink, (full.height() + shrink - 1) / shrink, QImage::Format_RGB32);
    for (int y = 0; y < reduced.height(); ++y) {
        for (int x = 0; x < reduced.width(); ++x) {
            int sums[3] = {0, 0, 0};
            int count = 0;
            for (int sy = y * shrink; sy < qMin((y + 1) * shrink, full.height()); ++sy) {
                for (int sx = x * shrink; sx < qMin((x + 1) * shrink, full.width()); ++sx) {
                    const QRgb pixel = full.pixel(sx, sy);
                    sums[0] += qRed(pixel);
                    sums[1] += qGreen(pixel);
                    sums[2] += qBlue(pixel);
                    ++count;
                }
            }
            reduced.setPixel(x, y, qRgb((sums[0] + count / 2) / count, (sums[1] + count / 2) / count,
                                        (sums[2] + count / 2) / count));
        }
    }
    return reduced;
}

// An interlaced picture's first pass: every eighth pixel of every eighth row.
QImage firstPassOf(const QImage& full)
{
    QImage pass((full.width() + 7) / 8, (full.height() + 7) / 8, QImage::Format_RGB32);
    for (int y = 0; y < pass.height(); ++y)
        for (int x = 0; x < pass.width(); ++x)
            pass.setPixel(x, y, full.pixel(x * 8, y * 8));
    return pass;
}

// The first differing pixel of a picture and its expected one, each within tolerance; empty when
// none differs.
QString firstDifference(const QImage& actual, const QImage& expected, int tolerance)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2").arg(actual.width()).arg(actual.height());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (!near(actual.pixel(x, y), expected.pixel(x, y), tolerance))
                return QStringLiteral("%1 at %2,%3, expected %4")
                    .arg(describe(actual.pixel(x, y))).arg(x).arg(y).arg(describe(expected.pixel(x, y)));
        }
    }
    return QString();
}

} // namespace

class TestImageReader : public QObject
{
    Q_OBJECT

private slots:
    void readFits_data();
    void readFits();
    void readRowOrderAndTurn();
    void readEveryFormat_data();
    void readEveryFormat();
    void readHundredMegapixels();
    void largePngsReadReduced_data();
    void largePngsReadReduced();
    void transparentPngsOverBlack_data();
    void transparentPngsOverBlack();
    void readPatternScalesToFrame();
    void parseFacts();
    void parseThumbnails();
    void parseIndexedThumbnails_data();
    void parseIndexedThumbnails();
    void parseOrientation_data();
    void parseOrientation();
    void badInput_data();
    void badInput();
    void truncatedPictureData();
    void formatNumbersOfHandlers_data();
    void formatNumbersOfHandlers();
    void reducedJpegKeepsItsDetail();

private:
    QString write(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

QString TestImageReader::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    return writeFile(path, bytes) ? path : QString();
}

void TestImageReader::readFits_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<bool>("turn");
    QTest::addColumn<QRect>("placed");

    QTest::newRow("4:3 fills") << QSize(1440, 1080) << false << QRect(0, 0, 720, 540);
    QTest::newRow("3:2 bars above and below") << QSize(1500, 1000) << false << QRect(0, 30, 720, 480);
    QTest::newRow("odd width: extra column after") << QSize(719, 540) << false << QRect(0, 0, 719, 540);
    QTest::newRow("small is enlarged") << QSize(80, 60) << false << QRect(0, 0, 720, 540);
    QTest::newRow("portrait") << QSize(300, 400) << false << QRect(157, 0, 405, 540);
    QTest::newRow("portrait turned") << QSize(300, 400) << true << QRect(0, 0, 720, 540);
    QTest::newRow("landscape turned") << QSize(400, 300) << true << QRect(157, 0, 405, 540);
    QTest::newRow("thin strip") << QSize(10, 1000) << false << QRect(357, 0, 5, 540);
}

void TestImageReader::readFits()
{
    QFETCH(QSize, source);
    QFETCH(bool, turn);
    QFETCH(QRect, placed);
    const QString path = write(QStringLiteral("fit.png"), encoded(solid(source.width(), source.height(), kRed), "PNG"));
    QVERIFY(!path.isEmpty());

    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, frame.picture, kWidth, kHeight, turn));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const QRgb pixel = frame.shown(x, y);
            if (qAlpha(pixel) != 255)
                QFAIL(qPrintable(QStringLiteral("alpha %1 at %2,%3").arg(qAlpha(pixel)).arg(x).arg(y)));
            const QRgb expected = placed.contains(x, y) ? kRed : kBlack;
            if (!near(pixel, expected, 2))
                QFAIL(qPrintable(QStringLiteral("%1 at %2,%3, expected %4")
                                     .arg(describe(pixel)).arg(x).arg(y).arg(describe(expected))));
        }
    }
}

void TestImageReader::readRowOrderAndTurn()
{
    const QString path = write(QStringLiteral("quadrants.png"), encoded(quadrants(400, 300), "PNG"));
    Frame plain(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, plain.picture, kWidth, kHeight, false));
    // The first row in memory is the bottom row.
    const uint8_t* first = plain.picture.data[0];
    QCOMPARE(qRgb(first[2], first[1], first[0]), kBlue);
    COMPARE_NEAR(plain.shown(100, 100), kRed, 2);
    COMPARE_NEAR(plain.shown(600, 100), kGreen, 2);
    COMPARE_NEAR(plain.shown(100, 440), kBlue, 2);
    COMPARE_NEAR(plain.shown(600, 440), kWhite, 2);

    // Turned clockwise: the top edge becomes the right edge.
    Frame turned(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, turned.picture, kWidth, kHeight, true));
    const int left = 157;
    COMPARE_NEAR(turned.shown(left + 100, 100), kBlue, 2);
    COMPARE_NEAR(turned.shown(left + 300, 100), kRed, 2);
    COMPARE_NEAR(turned.shown(left + 100, 440), kWhite, 2);
    COMPARE_NEAR(turned.shown(left + 300, 440), kGreen, 2);
    COMPARE_NEAR(turned.shown(left - 1, 270), kBlack, 0);
}

void TestImageReader::readEveryFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tolerance");

    const QImage picture = quadrants(160, 120);
    QTest::newRow("jpeg") << "q.jpg" << encoded(picture, "JPEG") << 40;
    QTest::newRow("bmp") << "q.bmp" << encoded(picture, "BMP") << 2;
    QTest::newRow("png") << "q.png" << encoded(picture, "PNG") << 2;
    QTest::newRow("tiff") << "q.tif" << encoded(picture, "TIFF") << 2;
    QTest::newRow("xpm") << "q.xpm" << encoded(picture, "XPM") << 2;
    const QString gif = m_dir.filePath(QStringLiteral("q.gif"));
    QFile::remove(gif);
    if (writeGif(gif, {picture}, 0)) {
        QFile file(gif);
        file.open(QIODevice::ReadOnly);
        QTest::newRow("gif") << "q.gif" << file.readAll() << 2;
    }
}

void TestImageReader::readEveryFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, tolerance);
    QVERIFY(!bytes.isEmpty());
    const QString path = write(name, bytes);
    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, frame.picture, kWidth, kHeight, false));
    COMPARE_NEAR(frame.shown(100, 100), kRed, tolerance);
    COMPARE_NEAR(frame.shown(600, 100), kGreen, tolerance);
    COMPARE_NEAR(frame.shown(100, 440), kBlue, tolerance);
    COMPARE_NEAR(frame.shown(600, 440), kWhite, tolerance);

    ImageInfo info;
    info.path = path;
    QVERIFY(ImageReader::parse(info));
    QCOMPARE(info.width, 160);
    QCOMPARE(info.height, 120);
    COMPARE_NEAR(info.thumbnail.pixel(10, 10), kRed, tolerance);
    COMPARE_NEAR(info.thumbnail.pixel(70, 50), kWhite, tolerance);
}

void TestImageReader::readHundredMegapixels()
{
    // Decoded in full this is 400 MB, above Qt's default allocation limit.
    QImage big(12000, 8400, QImage::Format_RGB32);
    QVERIFY(!big.isNull());
    big.fill(kGreen);
    const QString path = m_dir.filePath(QStringLiteral("huge.png"));
    QVERIFY(big.save(path, "PNG", 0));
    big = QImage();

    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, frame.picture, kWidth, kHeight, false));
    COMPARE_NEAR(frame.shown(360, 270), kGreen, 2);
    COMPARE_NEAR(frame.shown(360, 10), kBlack, 0);

    QImage jpeg(12000, 8400, QImage::Format_Grayscale8);
    jpeg.fill(200);
    const QString jpegPath = m_dir.filePath(QStringLiteral("huge.jpg"));
    QVERIFY(jpeg.save(jpegPath, "JPEG"));
    jpeg = QImage();
    ImageInfo info;
    info.path = jpegPath;
    QVERIFY(ImageReader::parse(info));
    QCOMPARE(info.width, 12000);
    QCOMPARE(info.height, 8400);
    QCOMPARE(info.depth, 8);
    QCOMPARE(info.thumbnail.size(), QSize(80, 60));
    QFile::remove(path);
    QFile::remove(jpegPath);
}

void TestImageReader::largePngsReadReduced_data()
{
    QTest::addColumn<int>("colourType");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<bool>("interlaced");

    QTest::newRow("rgb") << 2 << 8 << false;
    QTest::newRow("rgba") << 6 << 8 << false;
    QTest::newRow("grey") << 0 << 8 << false;
    QTest::newRow("grey 16-bit") << 0 << 16 << false;
    QTest::newRow("grey and alpha") << 4 << 8 << false;
    QTest::newRow("rgb 16-bit") << 2 << 16 << false;
    // Thumbnails of an interlaced picture come from its first pass alone.
    QTest::newRow("interlaced") << 2 << 8 << true;
    QTest::newRow("interlaced rgba 16-bit") << 6 << 16 << true;
    QTest::newRow("palette") << 3 << 8 << false;
}

// Each kind of PNG, read a row at a time and reduced, shows what the full picture reduced shows.
// 1440 by 1080 reduces by exactly 18 to the thumbnail and by 2 to the frame, so neither is
// scaled further; an interlaced picture gives its first pass to the thumbnail, and the frame,
// for which that pass is too coarse, is scaled by Qt from the full picture.
void TestImageReader::largePngsReadReduced()
{
    QFETCH(int, colourType);
    QFETCH(int, bitDepth);
    QFETCH(bool, interlaced);

    const QSize size(1440, 1080);
    const QString path = m_dir.filePath(QStringLiteral("large-%1.png").arg(QTest::currentDataTag()));
    if (colourType == 3) {
        // Few colours, so that the palette holds every pixel unchanged.
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.setPixel(x, y, detail(x, y) & 0xffc0c0c0);
        QVERIFY(picture.convertToFormat(QImage::Format_Indexed8).save(path, "PNG"));
    } else {
        QVERIFY(PngFixtures::writePng(path, size.width(), size.height(), {colourType, bitDepth, interlaced}, detail));
    }
    const QImage full(path);
    QCOMPARE(full.size(), size);

    ImageInfo info;
    info.path = path;
    QVERIFY(ImageReader::parse(info));
    QCOMPARE(QSize(info.width, info.height), size);
    QCOMPARE(info.depth, full.depth());
    const QImage thumbnail = interlaced ? averagedBlocks(firstPassOf(full), 18 / 8)
                                              .scaled(80, 60, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                        : averagedBlocks(full, 18);
    QString difference = firstDifference(info.thumbnail, thumbnail, 1);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("thumbnail: ") + difference));

    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, frame.picture, kWidth, kHeight, false));
    const QImage expected = interlaced ? full.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                       : averagedBlocks(full, 2);
    difference = firstDifference(frame.image(), expected, 1);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("frame: ") + difference));
    QFile::remove(path);
}

void TestImageReader::transparentPngsOverBlack_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("turn");

    QTest::newRow("at the frame's size") << QSize(720, 540) << false;
    QTest::newRow("enlarged") << QSize(360, 270) << false;
    QTest::newRow("turned") << QSize(720, 540) << true;
    QTest::newRow("reduced row by row") << QSize(1440, 1080) << false;
    QTest::newRow("reduced row by row, turned") << QSize(1440, 1080) << true;
}

// Transparent parts show the black of the bars, on every path to the frame: a pixel of alpha a
// shows its colour times a / 255, and a transparent pixel adds no colour to its neighbours'.
void TestImageReader::transparentPngsOverBlack()
{
    QFETCH(QSize, size);
    QFETCH(bool, turn);

    // Four upright bands, left to right: transparent red; green at alpha 128; opaque blue;
    // columns of transparent red between columns of opaque white.
    const int band = size.width() / 4;
    const auto pixel = [band](int x, int) {
        switch (x / band) {
        case 0: return qRgba(255, 0, 0, 0);
        case 1: return qRgba(0, 255, 0, 128);
        case 2: return kBlue;
        default: return x % 2 == 0 ? qRgba(255, 0, 0, 0) : kWhite;
        }
    };
    const QString path = m_dir.filePath(QStringLiteral("transparent-%1.png").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(PngFixtures::writePng(path, size.width(), size.height(), {6, 8, false}, pixel));

    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, frame.picture, kWidth, kHeight, turn));
    const QImage shown = frame.image();
    const QRgb expected[] = {kBlack, qRgb(0, 128, 0), kBlue, qRgb(128, 128, 128)};
    for (int i = 0; i < 4; ++i) {
        // Turned clockwise, the bands lie one below another from the top, 405 pixels wide.
        const QPoint centre = turn ? QPoint(360, 540 * (2 * i + 1) / 8) : QPoint(720 * (2 * i + 1) / 8, 270);
        // Over 16 by 16 pixels, for the columns of the last band.
        const QRgb mean = averagedBlocks(shown.copy(QRect(centre - QPoint(8, 8), QSize(16, 16))), 16).pixel(0, 0);
        QVERIFY2(near(mean, expected[i], 8),
                 qPrintable(QStringLiteral("band %1: %2, expected %3").arg(i).arg(describe(mean), describe(expected[i]))));
    }
    QFile::remove(path);
}

void TestImageReader::readPatternScalesToFrame()
{
    // Black at the left, white at the right, of an odd size.
    QImage ramp(101, 37, QImage::Format_RGB32);
    for (int x = 0; x < ramp.width(); ++x) {
        const int level = x * 255 / (ramp.width() - 1);
        for (int y = 0; y < ramp.height(); ++y)
            ramp.setPixel(x, y, qRgb(level, level, level));
    }
    const QString path = write(QStringLiteral("ramp.wpt"), encoded(ramp, "PNG"));
    Frame mask(AV_PIX_FMT_GRAY8);
    QVERIFY(ImageReader::readPattern(path, mask.picture, kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y) {
        QVERIFY(mask.mask(0, y) <= 3);
        QVERIFY(mask.mask(kWidth - 1, y) >= 252);
        for (int x = 1; x < kWidth; ++x) {
            if (mask.mask(x, y) + 2 < mask.mask(x - 1, y))
                QFAIL(qPrintable(QStringLiteral("not rising at %1,%2").arg(x).arg(y)));
        }
    }

    // Rows top first, not mirrored like photo frames; colour becomes its grey level.
    QImage halves = solid(64, 48, kWhite);
    for (int y = 24; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            halves.setPixel(x, y, kRed);
    const QString halvesPath = write(QStringLiteral("halves.wpt"), encoded(halves, "PNG"));
    Frame halvesMask(AV_PIX_FMT_GRAY8);
    QVERIFY(ImageReader::readPattern(halvesPath, halvesMask.picture, kWidth, kHeight));
    QCOMPARE(int(halvesMask.mask(360, 10)), 255);
    QVERIFY(qAbs(int(halvesMask.mask(360, 530)) - 76) <= 2);
}

void TestImageReader::parseFacts()
{
    const QString path = write(QStringLiteral("Facts.PNG"), encoded(quadrants(320, 200), "PNG"));
    ImageInfo info;
    info.path = path;
    info.procs = {IMAGEPROC_FLIP};
    info.orientation = 1;
    QVERIFY(ImageReader::parse(info));
    const QFileInfo file(path);
    QCOMPARE(info.width, 320);
    QCOMPARE(info.height, 200);
    QCOMPARE(info.depth, 32);
    QCOMPARE(info.suffix, QStringLiteral("PNG"));
    QCOMPARE(info.size, file.size());
    QCOMPARE(info.modified, file.lastModified());
    QCOMPARE(info.path, path);
    // The user's operations are not the reader's.
    QCOMPARE(info.procs, QVector<IMAGEPROC>{IMAGEPROC_FLIP});
    QCOMPARE(info.orientation, 1);
    for (const QString& text : info.exif)
        QVERIFY(text.isEmpty());
}

void TestImageReader::parseThumbnails()
{
    const QString path = write(QStringLiteral("wide.png"), encoded(solid(1000, 100, kBlue), "PNG"));
    ImageInfo info;
    info.path = path;
    QVERIFY(ImageReader::parse(info));

    // 80 by 8, with 26 grey rows above and below.
    const QImage& thumbnail = info.thumbnail;
    QCOMPARE(thumbnail.size(), QSize(80, 60));
    QCOMPARE(thumbnail.pixel(40, 25), kGrey);
    QCOMPARE(thumbnail.pixel(40, 26), kBlue);
    QCOMPARE(thumbnail.pixel(0, 33), kBlue);
    QCOMPARE(thumbnail.pixel(79, 33), kBlue);
    QCOMPARE(thumbnail.pixel(40, 34), kGrey);

    // Turned: 6 by 60, 37 grey columns to the left.
    const QImage& turned = info.thumbnailTurned;
    QCOMPARE(turned.size(), QSize(80, 60));
    QCOMPARE(turned.pixel(36, 30), kGrey);
    QCOMPARE(turned.pixel(37, 30), kBlue);
    QCOMPARE(turned.pixel(42, 0), kBlue);
    QCOMPARE(turned.pixel(43, 30), kGrey);
    QVERIFY(turned.constBits() != thumbnail.constBits());

    // The turned thumbnail is turned clockwise: the picture's top edge goes to the right.
    const QString quadrantsPath = write(QStringLiteral("q4.png"), encoded(quadrants(80, 60), "PNG"));
    ImageInfo turnedInfo;
    turnedInfo.path = quadrantsPath;
    QVERIFY(ImageReader::parse(turnedInfo));
    QCOMPARE(turnedInfo.thumbnail.pixel(10, 10), kRed);
    // 60 by 80 fitted to 45 by 60, at column 17.
    QCOMPARE(turnedInfo.thumbnailTurned.pixel(20, 5), kBlue);
    QCOMPARE(turnedInfo.thumbnailTurned.pixel(58, 5), kRed);
    QCOMPARE(turnedInfo.thumbnailTurned.pixel(10, 5), kGrey);
}

void TestImageReader::parseIndexedThumbnails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<bool>("indexed");   // Qt decodes it indexed or one-bit

    // 160 by 60 gives an 80 by 30 thumbnail with 15 grey rows above it.
    const QImage red = solid(160, 60, kRed);
    QTest::newRow("palette png") << "p.png" << encoded(red.convertToFormat(QImage::Format_Indexed8), "PNG") << kRed << true;
    QTest::newRow("xpm") << "p.xpm" << encoded(red, "XPM") << kRed << true;
    QTest::newRow("xbm") << "p.xbm" << encoded(solid(160, 60, kBlack).convertToFormat(QImage::Format_Mono), "XBM") << kBlack << true;
    QTest::newRow("one-bit png")
        << "m.png" << encoded(solid(160, 60, kBlack).convertToFormat(QImage::Format_Mono), "PNG") << kBlack << true;
    const QString gif = m_dir.filePath(QStringLiteral("p.gif"));
    QFile::remove(gif);
    if (writeGif(gif, {red}, 0)) {
        QFile file(gif);
        file.open(QIODevice::ReadOnly);
        // Ours has a transparent colour, which Qt decodes to 32 bits.
        QTest::newRow("gif") << "p.gif" << file.readAll() << kRed << false;
    }
}

void TestImageReader::parseIndexedThumbnails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QRgb, colour);
    QFETCH(bool, indexed);
    const QString path = write(name, bytes);
    if (indexed)
        QVERIFY(QImage(path).format() == QImage::Format_Indexed8 || QImage(path).depth() == 1);

    ImageInfo info;
    info.path = path;
    QVERIFY(ImageReader::parse(info));
    for (const QImage* thumbnail : {&info.thumbnail, &info.thumbnailTurned}) {
        QVERIFY(thumbnail->depth() >= 24);
        QCOMPARE(thumbnail->pixel(2, 2), kGrey);
    }
    QCOMPARE(info.thumbnail.pixel(40, 14), kGrey);
    QCOMPARE(info.thumbnail.pixel(40, 15), colour);
    QCOMPARE(info.thumbnail.pixel(40, 44), colour);
    QCOMPARE(info.thumbnail.pixel(40, 45), kGrey);
    QCOMPARE(info.thumbnailTurned.pixel(40, 30), colour);
}

void TestImageReader::parseOrientation_data()
{
    QTest::addColumn<int>("orientation");   // -1: no EXIF block at all
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<bool>("flip");

    QTest::newRow("no exif") << -1 << 0 << false << false;
    QTest::newRow("0") << 0 << 0 << false << false;
    QTest::newRow("1") << 1 << 0 << false << false;
    QTest::newRow("2") << 2 << 0 << true << false;
    QTest::newRow("3") << 3 << 0 << true << true;
    QTest::newRow("4") << 4 << 0 << false << true;
    QTest::newRow("5") << 5 << 90 << true << false;
    QTest::newRow("6") << 6 << 90 << false << false;
    QTest::newRow("7") << 7 << -90 << true << false;
    QTest::newRow("8") << 8 << -90 << false << false;
    QTest::newRow("9") << 9 << 0 << false << false;
}

void TestImageReader::parseOrientation()
{
    QFETCH(int, orientation);
    QFETCH(int, rotation);
    QFETCH(bool, mirror);
    QFETCH(bool, flip);

    const QByteArray jpeg = encoded(quadrants(64, 48), "JPEG");
    ExifFixture exif;
    exif.setText(EXIF_IFD_0, EXIF_TAG_MAKE, "Maker");
    if (orientation >= 0)
        exif.setShort(EXIF_IFD_0, EXIF_TAG_ORIENTATION, quint16(orientation));
    const QString path = write(QStringLiteral("o%1.jpg").arg(orientation), orientation < 0 ? jpeg : exif.apply(jpeg));

    ImageInfo info;
    info.path = path;
    // Values an earlier parse may have left: parse clears them first.
    info.rotation = 45;
    info.mirror = !mirror;
    info.flip = !flip;
    QVERIFY(ImageReader::parse(info));
    QCOMPARE(info.rotation, rotation);
    QCOMPARE(info.mirror, mirror);
    QCOMPARE(info.flip, flip);
    QCOMPARE(info.exif[0], orientation < 0 ? QString() : QStringLiteral("Maker"));
    // Orientation is the user's to apply: the picture itself is not turned.
    QCOMPARE(info.width, 64);
    QCOMPARE(info.height, 48);
}

void TestImageReader::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");   // null: no file
    QTest::addColumn<QString>("refusal");

    const QByteArray jpeg = encoded(quadrants(64, 48), "JPEG");
    const QString alien = QStringLiteral("not a picture it can read");
    const QString broken = QStringLiteral("its data is damaged or cut short");
    QTest::newRow("missing") << QByteArray() << alien;
    QTest::newRow("zero bytes") << QByteArray("") << alien;
    QTest::newRow("text") << QByteArray("this is not a picture\n") << alien;
    QTest::newRow("jpeg cut in its header") << jpeg.left(100) << broken;
    QTest::newRow("png claiming 60000x60000")
        << pngClaiming(60000, 60000) << "too large: 60000 x 60000 pixels, more than the limit of 268 megapixels";
    QTest::newRow("jpeg claiming 60000x60000")
        << jpegClaiming(60000, 60000) << "too large: 60000 x 60000 pixels, more than the limit of 268 megapixels";
    QTest::newRow("png claiming 0x0") << pngClaiming(0, 0) << broken;
    // Under the pixel limit, but eight bytes a pixel decoded.
    QTest::newRow("16-bit tiff past the allocation limit")
        << tiffClaiming(16000, 12000) << "too large: 16000 x 12000 pixels need 1464 MiB, more than the limit of 1024 MiB";
}

void TestImageReader::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    const QString path = m_dir.filePath(QStringLiteral("bad-%1.jpg").arg(QTest::currentDataTag()).replace(' ', '-'));
    if (!bytes.isNull())
        QVERIFY(writeFile(path, bytes));

    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(!ImageReader::read(path, frame.picture, kWidth, kHeight, false));
    QVERIFY(!ImageReader::read(path, frame.picture, kWidth, kHeight, true));
    QVERIFY(frame.untouched());

    Frame mask(AV_PIX_FMT_GRAY8);
    QVERIFY(!ImageReader::readPattern(path, mask.picture, kWidth, kHeight));
    QVERIFY(mask.untouched());

    ImageInfo info;
    info.path = path;
    info.width = 11;
    info.suffix = QStringLiteral("kept");
    info.rotation = 90;
    info.exif[1] = QStringLiteral("kept");
    QString why;
    QVERIFY(!ImageReader::parse(info, &why));
    QCOMPARE(why, refusal);
    QCOMPARE(info.width, 11);
    QCOMPARE(info.suffix, QStringLiteral("kept"));
    QCOMPARE(info.rotation, 90);
    QCOMPARE(info.exif[1], QStringLiteral("kept"));
    QVERIFY(info.thumbnail.isNull());
}

void TestImageReader::truncatedPictureData()
{
    // Cut inside its picture data the header still holds; the decoder shows what arrived and
    // pads the rest, like any viewer. It must neither crash nor fail the frame.
    const QByteArray jpeg = encoded(quadrants(640, 480), "JPEG");
    const QString path = write(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 2));
    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, frame.picture, kWidth, kHeight, false));
    COMPARE_NEAR(frame.shown(100, 100), kRed, 40);
    QCOMPARE(qAlpha(frame.shown(700, 530)), 255);

    // Its record is the header's, in the depth of the pixels decoded: the decoder's own format
    // number for a picture cut short names no format.
    ImageInfo info;
    info.path = path;
    QVERIFY(ImageReader::parse(info));
    QCOMPARE(info.width, 640);
    QCOMPARE(info.height, 480);
    QCOMPARE(info.depth, 32);
    QCOMPARE(info.thumbnail.size(), QSize(ImageReader::kThumbnailWidth, ImageReader::kThumbnailHeight));
    COMPARE_NEAR(info.thumbnail.pixel(10, 10), kRed, 40);
}

// A handler's format number is a format only inside Qt's range: outside it, there is no depth to
// look up (what a cut-short JPEG reports is whatever its handler left there).
void TestImageReader::formatNumbersOfHandlers_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bits");
    QTest::newRow("invalid") << int(QImage::Format_Invalid) << 0;
    QTest::newRow("below every format") << -1 << 0;
    QTest::newRow("lowest") << int(QImage::Format_Mono) << 1;
    QTest::newRow("grey") << int(QImage::Format_Grayscale8) << 8;
    QTest::newRow("RGB32") << int(QImage::Format_RGB32) << 32;
    QTest::newRow("highest") << int(QImage::NImageFormats) - 1 << 128;
    QTest::newRow("one past the highest") << int(QImage::NImageFormats) << 0;
    QTest::newRow("far past") << std::numeric_limits<int>::max() << 0;
    QTest::newRow("far below") << std::numeric_limits<int>::min() << 0;
}

void TestImageReader::formatNumbersOfHandlers()
{
    QFETCH(int, format);
    QFETCH(int, bits);
    QCOMPARE(ImageReader::bitsPerPixel(format), bits);
}

// A photo twice the frame's size decodes at half its size, no smaller: its finest detail, stripes
// of two pixels, comes out as the full picture scaled down shows it.
void TestImageReader::reducedJpegKeepsItsDetail()
{
    QImage stripes(1440, 1080, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, (x / 2) % 2 == (y < 540 ? 0 : 1) ? kWhite : kBlack);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && stripes.save(&buffer, "JPEG", 95));
    const QString path = write(QStringLiteral("stripes.jpg"), jpeg);
    Frame frame(AV_PIX_FMT_BGRA);
    QVERIFY(ImageReader::read(path, frame.picture, kWidth, kHeight, false));

    const QImage full = QImage(path).scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(full.size(), QSize(kWidth, kHeight));
    qint64 difference = 0;
    qint64 contrast = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int seen = qGray(frame.shown(x, y));
            difference += qAbs(seen - qGray(full.pixel(x, y)));
            if (x > 0)
                contrast += qAbs(seen - qGray(frame.shown(x - 1, y)));
        }
    }
    const double meanDifference = double(difference) / (kWidth * kHeight);
    const double meanContrast = double(contrast) / ((kWidth - 1) * kHeight);
    qInfo("mean difference from the full picture scaled down %.1f, mean step between columns %.1f",
          meanDifference, meanContrast);
    // Columns alternate between black and white; a reduction by four leaves them grey.
    QVERIFY2(meanContrast > 150, qPrintable(QString::number(meanContrast)));
    QVERIFY2(meanDifference < 16, qPrintable(QString::number(meanDifference)));
}

QTEST_GUILESS_MAIN(TestImageReader)
#include "tst_imagereader.moc"

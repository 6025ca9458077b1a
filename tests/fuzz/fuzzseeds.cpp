// Writes the seed inputs of the picture and EXIF fuzzers: fuzzseeds pictures|exif <folder>.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>

#include "../engine/picturefixtures.h"
#include "../engine/pngfixtures.h"
#include "exiffixture.h"
#include "gifwriter.h"

namespace {

// The result of save is not looked at here: when Qt has no writer for the format the array stays
// empty, and writeFile turns that into a failure.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Succeeds only if there is something to write and the file takes all of it. WriteOnly truncates,
// so a second run replaces the seeds of the first.
bool writeFile(const QDir& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(folder.filePath(name));
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every EXIF entry the reader turns into a text, with an orientation that turns the picture.
QByteArray withFullExif(const QByteArray& jpeg)
{
    // The entries are gathered in the fixture first; apply then returns a new JPEG and leaves the
    // one passed in unchanged. Orientation 6 is a quarter turn, so a 16 x 12 picture is shown as
    // 12 x 16.
    ExifFixture exif;
    exif.setShort(EXIF_IFD_0, EXIF_TAG_ORIENTATION, 6);
    exif.setEveryTextEntry();
    return exif.apply(jpeg);
}

// Pictures the reader refuses by their header or reads row by row at a reduced size.
bool writeLargerPictures(const QDir& folder)
{
    const QImage large = PictureFixtures::quadrants(320, 240);
    const QByteArray png = encoded(large, "png");
    bool written = writeFile(folder, "reduced.png", png);
    // The first half keeps the PNG header intact, so the size is known but the pixel data ends
    // early. The call stands before "&& written" so that an earlier failure does not skip this
    // file.
    written = writeFile(folder, "cut.png", png.left(png.size() / 2)) && written;
    // The claimed size is 900 million pixels, about 3.6 GB at four bytes each.
    written = writeFile(folder, "bomb.png", PngFixtures::pngClaiming(30000, 30000)) && written;
    // Its thumbnails come from its first pass.
    const QImage interlaced = PictureFixtures::quadrants(1280, 960);
    return PngFixtures::writePng(folder.filePath("interlaced.png"), interlaced.width(), interlaced.height(),
                                 {6, 8, true}, [&](int x, int y) { return interlaced.pixel(x, y); })
        && written;
}

bool writePictures(const QDir& folder)
{
    const QImage picture = PictureFixtures::quadrants(16, 12);
    bool written = writeGif(folder.filePath("quadrants.gif"), {picture}, 0);
    // Each name serves as both file suffix and encoder name.
    for (const char* format : {"png", "jpg", "bmp", "ppm"})
        written = writeFile(folder, QStringLiteral("quadrants.%1").arg(format), encoded(picture, format)) && written;
    // Converting before encoding decides what the file stores: here one grey byte per pixel, and
    // in the next three one bit per pixel, an alpha channel and a colour table.
    written = writeFile(folder, "grey.pgm", encoded(picture.convertToFormat(QImage::Format_Grayscale8), "pgm")) && written;
    written = writeFile(folder, "mono.pbm", encoded(picture.convertToFormat(QImage::Format_Mono), "pbm")) && written;
    written = writeFile(folder, "alpha.png", encoded(picture.convertToFormat(QImage::Format_ARGB32), "png")) && written;
    written = writeFile(folder, "indexed.png", encoded(picture.convertToFormat(QImage::Format_Indexed8), "png")) && written;
    written = writeFile(folder, "turned.jpg", withFullExif(encoded(picture, "jpg"))) && written;
    // Its handler reports a picture format it never set.
    const QByteArray jpeg = encoded(picture, "jpg");
    written = writeFile(folder, "cut.jpg", jpeg.left(jpeg.size() / 2)) && written;
    return writeLargerPictures(folder) && written;
}

// Covers three cases: every text entry, an orientation alone (3, a half turn that keeps width and
// height) and no added EXIF data. Unlike writePictures, the chain stops at the first file that
// fails.
bool writeExif(const QDir& folder)
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QByteArray jpeg = encoded(picture, "jpg");
    ExifFixture orientationOnly;
    orientationOnly.setShort(EXIF_IFD_0, EXIF_TAG_ORIENTATION, 3);
    return writeFile(folder, "full.jpg", withFullExif(jpeg))
        && writeFile(folder, "orientation.jpg", orientationOnly.apply(jpeg))
        && writeFile(folder, "plain.jpg", jpeg);
}

} // namespace

int main(int argc, char* argv[])
{
    // Must exist before any picture is encoded, since Qt finds its image format plug-ins through
    // the application's library paths.
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const QString kind = args.value(1);
    const QDir folder(args.value(2));
    // The program name counts as an argument, hence 3. Reading the values before this check is
    // harmless, as value() gives an empty string for a missing index.
    if (args.size() != 3 || !folder.exists() || (kind != "pictures" && kind != "exif")) {
        std::fprintf(stderr, "usage: fuzzseeds pictures|exif <existing folder>\n");
        return 2;
    }
    const bool written = kind == "pictures" ? writePictures(folder) : writeExif(folder);
    if (!written)
        std::fprintf(stderr, "fuzzseeds: a seed could not be written\n");
    // Exit codes: 0 when every seed was written, 1 when one failed, 2 for wrong usage.
    return written ? 0 : 1;
}

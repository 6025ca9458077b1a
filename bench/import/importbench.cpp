// The time and the peak memory of importing one large PNG, for growing sizes: ours (the picture
// reader's parse, which reads the rows and keeps a reduction) against a reference that decodes the
// whole picture with Qt and scales it to a thumbnail. Memory is this process's own peak above what
// was resident before each read.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include "imagereader.h"
#include "peakmemory.h"
#include "pngfixtures.h"

namespace {

struct Figures
{
    double ms = -1;
    double peakMiB = -1;
};

template <typename Read>
Figures measure(Read read)
{
    const qint64 base = PeakMemory::reset();
    QElapsedTimer clock;
    clock.start();
    if (base < 0 || !read())
        return Figures();
    return Figures{clock.nsecsElapsed() / 1e6, PeakMemory::growthMiB(base)};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int largest = args.size() > 1 ? args.at(1).toInt() : 16000;
    QTemporaryDir dir;
    if (largest < 1000 || !dir.isValid()) {
        std::fprintf(stderr, "usage: importbench [largest side, at least 1000]\n");
        return 2;
    }
    // Qt's own limit would refuse the largest references.
    QImageReader::setAllocationLimit(0);
    std::printf("one RGB PNG of side x side pixels, imported once\n");
    std::printf("%8s %10s %12s %10s %14s %10s %10s\n", "side", "ours ms", "reference ms", "ours MiB",
                "reference MiB", "time ratio", "MiB ratio");
    for (int side = 1000; side <= largest; side *= 2) {
        const QString path = dir.filePath(QStringLiteral("p%1.png").arg(side));
        const auto colour = [side](int x, int y) { return qRgb(x * 255 / side, y * 255 / side, 128); };
        if (!PngFixtures::writePng(path, side, side, {}, colour)) {
            std::fprintf(stderr, "importbench: %s could not be written\n", qPrintable(path));
            return 1;
        }
        const Figures ours = measure([&] {
            ImageInfo info;
            info.path = path;
            return ImageReader::parse(info);
        });
        const Figures reference = measure([&] {
            const QImage full(path);
            return !full.scaled(ImageReader::kThumbnailWidth, ImageReader::kThumbnailHeight, Qt::KeepAspectRatio)
                        .isNull();
        });
        if (ours.ms < 0 || reference.ms < 0) {
            std::fprintf(stderr, "importbench: %s could not be read\n", qPrintable(path));
            return 1;
        }
        std::printf("%8d %10.1f %12.1f %10.2f %14.2f %10.2f %10.3f\n", side, ours.ms, reference.ms, ours.peakMiB,
                    reference.peakMiB, ours.ms / reference.ms,
                    reference.peakMiB > 0 ? ours.peakMiB / reference.peakMiB : 0.0);
        QFile::remove(path);
    }
    return 0;
}

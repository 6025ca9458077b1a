// Converts an image of each format to a plain ISO file through libPlatter, as a conversion job
// does (64 KiB reads, each written out), and copies the same image file with cat, both from a warm
// cache, and prints both rates in MiB of image per second and their ratio. Each figure is the best
// of three runs, taken in turn, so a busy machine disturbs both alike.
//   platterbench [MiB]      (256 when not given)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "idiscimage.h"
#include "imagegenerator.h"
#include "memoryfile.h"
#include "platterfixture.h"

namespace {

// The most convertSeconds asks the reader for in one step; a shorter read is written at its own
// length.
constexpr int kBlock = 64 * 1024;
constexpr int kRuns = 3;
constexpr double kMiB = 1024.0 * 1024.0;

// Half text, half noise: the compressed chunks of a DMG have something to do.
QByteArray isoOf(const QString& dir, int mebibytes)
{
    // The seed is fixed, so every run of the program gets the same noise and its figures can be
    // compared with earlier ones.
    QRandomGenerator random(17);
    QByteArray content;
    content.reserve(mebibytes * 1024 * 1024);
    const QByteArray line("Tessaly benchmark line of quite ordinary text\n");
    // One pass adds 1024 lines of 46 bytes (46 KiB) and 48 KiB of noise, so the last pass usually
    // overshoots the size and the truncation below trims it.
    while (content.size() < mebibytes * 1024 * 1024) {
        for (int i = 0; i < 1024; ++i)
            content += line;
        for (int i = 0; i < 48 * 1024 / 4; ++i) {
            const quint32 word = random.generate();
            content.append(reinterpret_cast<const char*>(&word), 4);
        }
    }
    // One MiB less than asked, since the ISO's own structures come on top: 256 gives 255 MiB of
    // content. The minimum of 4 in main keeps this above zero.
    content.truncate(mebibytes * 1024 * 1024 - 1024 * 1024);
    QDir().mkpath(dir + "/tree");
    if (!platterfixture::writeFile(dir + "/tree/CONTENT.BIN", content))
        return {};
    QProcess genisoimage;
    genisoimage.start("genisoimage", {"-quiet", "-o", dir + "/bench.iso", dir + "/tree"});
    if (!genisoimage.waitForFinished(300000) || genisoimage.exitCode() != 0)
        return {};
    QFile iso(dir + "/bench.iso");
    return iso.open(QIODevice::ReadOnly) ? iso.readAll() : QByteArray();
}

// Seconds for one cat of the image, process start included, or -1 when it fails or takes more than
// ten minutes.
double catSeconds(const QString& image, const QString& output)
{
    QProcess cat;
    cat.setStandardOutputFile(output);
    QElapsedTimer clock;
    clock.start();
    cat.start("cat", {image});
    if (!cat.waitForFinished(600000) || cat.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

// Seconds for one conversion, the opening of the image included, or -1 unless exactly isoSize
// bytes were written.
double convertSeconds(const QString& image, const QString& output, qint64 isoSize)
{
    QElapsedTimer clock;
    clock.start();
    IOrviFile* file = OpenOrviConvertFile(image, "rb");
    IDiscImage* reader = file ? OpenDiscImage2(image, file) : nullptr;
    QFile target(output);
    // Stays -1 when the image or the target cannot be opened, which can never equal the expected
    // size.
    qint64 written = -1;
    if (reader && target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        written = 0;
        std::vector<uchar> buffer(kBlock);
        // Zero and a negative answer both end the loop; the size check at the end tells a full
        // conversion from one that stopped early.
        for (int n; (n = reader->Read(buffer.data(), kBlock)) > 0;)
            written += target.write(reinterpret_cast<const char*>(buffer.data()), n);
        // Closed before the clock is read, so that writing out the file object's buffer is part of
        // the time.
        target.close();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The reader was opened on the file, so it goes first.
    letGo(reader);
    letGo(file);
    return written == isoSize ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number gives 0 and so becomes 4.
    const int mebibytes = argc > 1 ? std::max(4, atoi(argv[1])) : 256;
    QTemporaryDir dir;
    const QByteArray iso = isoOf(dir.path(), mebibytes);
    if (iso.isEmpty()) {
        std::fprintf(stderr, "platterbench: genisoimage failed\n");
        return 1;
    }
    using imagegen::Subchannel;
    // The makers hold the ISO by reference and run only in the loop below, so just one format's
    // image is built and held at a time.
    const QList<QPair<QString, std::function<QByteArray()>>> formats = {
        {"nrg", [&] { return imagegen::nrg(iso, true); }},
        {"mdf", [&] { return imagegen::rawSectors(iso, 0, false, Subchannel::Interleaved96); }},
        {"bin", [&] { return imagegen::rawSectors(iso, 0, false, Subchannel::None); }},
        {"img", [&] { return imagegen::rawSectors(iso, 0, true, Subchannel::None); }},
        {"cdi", [&] { return imagegen::cdi(iso, 2352); }},
        {"pdi", [&] { return imagegen::pdi(iso, true); }},
        {"b5i", [&] { return imagegen::b5i(iso, true, true); }},
        {"dmg", [&] { return imagegen::dmg(iso); }},
    };
    std::printf("%-4s %10s %12s %14s %7s\n", "fmt", "image MiB", "cat MiB/s", "convert MiB/s", "ratio");
    // A format that fails is counted and skipped; the others still run, and the exit code tells of
    // it at the end.
    int failures = 0;
    for (const auto& [extension, make] : formats) {
        const QString image = dir.filePath("image." + extension);
        const QString output = dir.filePath("out.iso");
        const QByteArray bytes = make();
        if (!platterfixture::writeFile(image, bytes)) {
            ++failures;
            continue;
        }
        const double imageMiB = bytes.size() / kMiB;
        // Once to warm the cache, then the measured runs.
        catSeconds(image, "/dev/null");
        // Larger than any run can take, so the first good run replaces it. A failed run sets -1
        // instead, which ends the loop and marks the format as failed.
        double cat = 1e9;
        double convert = 1e9;
        for (int run = 0; run < kRuns && cat > 0 && convert > 0; ++run) {
            const double catRun = catSeconds(image, output);
            const double convertRun = convertSeconds(image, output, iso.size());
            cat = catRun <= 0 ? -1 : std::min(cat, catRun);
            convert = convertRun <= 0 ? -1 : std::min(convert, convertRun);
        }
        if (cat <= 0 || convert <= 0) {
            std::printf("%-4s failed\n", qPrintable(extension));
            ++failures;
            continue;
        }
        // Both rates divide the same image size, so the ratio of rates is the inverse ratio of
        // times: at 0.5 s for cat and 1.0 s for the conversion it is 0.50.
        std::printf("%-4s %10.1f %12.1f %14.1f %7.2f\n", qPrintable(extension), imageMiB,
                    imageMiB / cat, imageMiB / convert, cat / convert);
        std::fflush(stdout);
        QFile::remove(image);
    }
    return failures == 0 ? 0 : 1;
}

// Moves the same bytes from a child process to this one twice, through a shared ISO stream with a
// 1 MiB ring and through a pipe, in 64 KiB writes and reads, and prints both rates. Then makes an
// image of a folder of incompressible data with genisoimage twice: straight into a file, and
// through mkisofs and a stream that this process copies into a file, and prints both rates. Each
// figure is the median of three runs.
//   conduitbench [stream MiB [image MiB]]      (1024 each when not given; 0 skips a part)
// The folder and the images go to the temporary folder ($TMPDIR); mkisofs is taken from the
// staged application folder ($TESSALY_STAGE_DIR, else ../stage beside this program).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "iconduitfile.h"
#include "writewhole.h"

namespace {

// Measures two throughput ratios and prints each with its target. For the first, the program
// starts itself again as a writer child, selected by a switch in main, and reads that child's
// blocks through the shared stream or a named pipe. For the second, two image tools work from one
// path list and produce the same image path by turns. Both parts go through medianRuns, which
// alternates the two contenders and hands back one Run for each. Ring, reader and child must be
// set up in that order, and a stream abandoned early has to be stopped before its writer is waited
// for.
constexpr int kBlock = 64 * 1024;
constexpr int kRing = 1024 * 1024;
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kImageFileBytes = 64 * kMiB;
// Each figure is the median of this many runs, ours and the reference's taking turns, so that a
// busy moment of the machine does not decide the ratio.
constexpr int kRounds = 3;

struct Run {
    qint64 bytes = 0;
    double seconds = 0;
    bool ok = false;
    // Zero seconds gives a rate of 0 instead of a division by zero. 1024 MiB in 0.5 s gives 2048.
    double mibPerSecond() const { return seconds > 0 ? bytes / double(kMiB) / seconds : 0; }
};

std::vector<unsigned char> block()
{
    std::vector<unsigned char> bytes(kBlock);
    // The factor 131 is odd, so the byte runs through all 256 values before repeating: 7, 138, 13
    // (269 - 256) and so on. The largest product, 65535 * 131, still fits an int.
    for (int i = 0; i < kBlock; ++i)
        bytes[size_t(i)] = static_cast<unsigned char>(i * 131 + 7);
    return bytes;
}

// Body of the child started with --conduit-writer. Its result becomes the exit code, which
// readConduit requires to be 0: 2 means the stream did not open, 3 that a block was not taken
// whole.
int writeConduit(QByteArray name, qint64 total)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream->Open(name.data()))
        return 2;
    // The size has to be announced before the first block, because readConduit polls for it and
    // starts reading only once it is there. The ring holds just 16 blocks, so the writer cannot
    // get far ahead of a reader that has not begun.
    stream->SetISOSize(total);
    std::vector<unsigned char> data = block();
    // Whole blocks are sent, so total must be a multiple of 64 KiB; main's arguments are whole
    // MiB, which guarantees it.
    for (qint64 done = 0; done < total; done += kBlock) {
        if (stream->WriteBuffer(data.data(), kBlock, 1) != kBlock) {
            stream->Release();
            return 3;
        }
    }
    stream->Release();
    return 0;
}

int writePipe(const QString& path, qint64 total)
{
    // Opening a FIFO for writing blocks until the other end is opened for reading, so this line
    // waits for the parent's open in readPipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 2;
    std::vector<unsigned char> data = block();
    for (qint64 done = 0; done < total; done += kBlock) {
        if (writeWhole(fd, data.data(), size_t(kBlock)) != 0) {
            ::close(fd);
            return 3;
        }
    }
    ::close(fd);
    return 0;
}

// Reads blocks until `total` bytes came or a read fails. The clock runs from the first block
// received to the last, so process start-up is left out.
template <typename ReadBlock>
Run timedRead(qint64 total, ReadBlock readBlock)
{
    Run run;
    std::vector<unsigned char> buffer(kBlock);
    QElapsedTimer timer;
    qint64 done = 0;
    while (done < total) {
        const qint64 got = readBlock(buffer.data());
        if (got <= 0)
            break;
        // The first block only starts the clock and is not counted, since its transfer lies before
        // the measured span. With 1024 MiB in full blocks, 16383 of the 16384 are counted in
        // bytes, while done includes them all.
        if (timer.isValid())
            run.bytes += got;
        else
            timer.start();
        done += got;
    }
    run.seconds = timer.isValid() ? timer.nsecsElapsed() / 1e9 : 0;
    // Only an exact match succeeds: an early end leaves done short, and so does a failed read.
    run.ok = done == total;
    return run;
}

Run readConduit(qint64 total)
{
    Run run;
    // The process id keeps the names of two benchmarks running at once apart.
    QByteArray name = "conduitbench" + QByteArray::number(qint64(::getpid())) + ".xxx_mem";
    IConduitFile* creator = IConduitFile::CreateInstance();
    IConduitFile* reader = IConduitFile::CreateInstance();
    // The ring is created and the reader attached before the child starts, so that the child finds
    // a stream to open.
    if (!creator->Create(name.data(), kRing) || !reader->Open(name.data())) {
        reader->Release();
        creator->Release();
        return run;
    }
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--conduit-writer"), QString::fromLatin1(name), QString::number(total)});
    long long size = -1;
    if (writer.waitForStarted()) {
        // A size of -1 means none has been announced yet. waitForFinished(1) serves both as a
        // pause of up to 1 ms between polls and as the way out if the child ends without
        // announcing one.
        while ((size = reader->GetISOSize()) == -1 && !writer.waitForFinished(1)) {
        }
    }
    // Any other size leaves run at its default, not ok, which leads to the Stop below.
    if (size == total)
        run = timedRead(total, [reader](unsigned char* buffer) {
            return qint64(reader->ReadBuf(buffer, kBlock, 1));
        });
    // A writer left waiting on a full ring would never end.
    if (!run.ok)
        creator->Stop();
    writer.waitForFinished(-1);
    // The exit code counts as well, because the reader may have all its bytes although the writer
    // reported a failure.
    run.ok = run.ok && writer.exitCode() == 0;
    reader->Release();
    creator->Release();
    return run;
}

// The reference for readConduit: same block size, same clock and the same kind of child, with a
// FIFO in a temporary folder in place of the ring.
Run readPipe(qint64 total)
{
    Run run;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pipe"));
    if (!folder.isValid() || ::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return run;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--pipe-writer"), path, QString::number(total)});
    if (!writer.waitForStarted())
        return run;
    // Blocks until the child opens its end, which is why a child that did not start returns above.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return run;
    run = timedRead(total, [fd](unsigned char* buffer) {
        // A read interrupted by a signal is repeated. A result of 0, when the writer has closed,
        // or another error ends timedRead. Short reads are fine, as it adds up what came.
        ssize_t got;
        do
            got = ::read(fd, buffer, kBlock);
        while (got < 0 && errno == EINTR);
        return qint64(got);
    });
    ::close(fd);
    // The read end is closed before this wait, so a writer still blocked on a full pipe gets an
    // error instead of waiting forever.
    writer.waitForFinished(-1);
    run.ok = run.ok && writer.exitCode() == 0;
    return run;
}

bool writeAll(int fd, const unsigned char* data, qint64 len)
{
    return writeWhole(fd, data, size_t(len)) == 0;
}

// Files of pseudo-random bytes, which no file system or reader can squeeze.
bool makeFolder(const QString& folder, qint64 total)
{
    if (!QDir().mkpath(folder))
        return false;
    std::vector<quint64> words(kBlock / sizeof(quint64));
    // The generator below uses only shifts and exclusive ors, so a state of 0 would stay 0; the
    // start must be nonzero. The state runs on from file to file, so their contents differ, and it
    // is the same in each run of the program.
    quint64 state = 0x9E3779B97F4A7C15ull;
    // Splits the total into files of at most 64 MiB. For 100 MiB, index 0 gets 64 and index 1 gets
    // 36; index 2 would start at 128, so the loop ends.
    for (int index = 0; qint64(index) * kImageFileBytes < total; ++index) {
        const QString path = folder + QStringLiteral("/data%1.bin").arg(index, 3, 10, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const qint64 fileBytes = qMin(kImageFileBytes, total - qint64(index) * kImageFileBytes);
        for (qint64 done = 0; done < fileBytes; done += kBlock) {
            for (quint64& word : words) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            if (!writeAll(fd, reinterpret_cast<const unsigned char*>(words.data()), qMin<qint64>(kBlock, fileBytes - done))) {
                ::close(fd);
                return false;
            }
        }
        ::close(fd);
    }
    return true;
}

// Reads the clock at the moment of the call, so callers finish all the work to be timed first.
// Unlike timedRead, the image figures include the start of the tool.
Run timed(qint64 bytes, const QElapsedTimer& timer, bool ok)
{
    Run run;
    run.bytes = bytes;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.ok = ok;
    return run;
}

// genisoimage with the options mkisofs gives it, writing the image itself.
Run imageDirect(const QString& genisoimage, const QString& pathList, const QString& image)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    tool.start(genisoimage, {QStringLiteral("-quiet"), QStringLiteral("-input-charset"), QStringLiteral("utf-8"),
                             QStringLiteral("-graft-points"), QStringLiteral("-path-list"), pathList,
                             QStringLiteral("-o"), image});
    const bool ok = tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    const Run run = timed(QFileInfo(image).size(), timer, ok);
    // Both image runs use the same path, and imageThroughStream creates its file with O_EXCL, so
    // an image left here would make the next round fail.
    QFile::remove(image);
    return run;
}

// mkisofs streams the image; this process reads the stream as the burn engine does and writes
// it into a file.
Run imageThroughStream(const QString& mkisofs, const QString& pathList, const QString& image)
{
    QByteArray name = "conduitbenchimage" + QByteArray::number(qint64(::getpid())) + ".xxx_mem";
    IConduitFile* creator = IConduitFile::CreateInstance();
    IConduitFile* reader = IConduitFile::CreateInstance();
    Run run;
    if (!creator->Create(name.data(), kRing) || !reader->Open(name.data())) {
        reader->Release();
        creator->Release();
        return run;
    }
    const int fd = ::open(QFile::encodeName(image).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QProcess tool;
    // Its "isosize=" line is for the burn engine; only its problems are shown.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    tool.start(mkisofs, {QStringLiteral("--path-list"), pathList, QStringLiteral("-conduitfile"),
                         QString::fromLatin1(name)});
    long long size = -1;
    // A failed open of the image file is caught here: size stays -1, nothing is read, and the Stop
    // below releases the tool, which has already been started.
    if (fd >= 0 && tool.waitForStarted()) {
        while ((size = reader->GetISOSize()) == -1 && !tool.waitForFinished(1)) {
        }
    }
    qint64 done = 0;
    std::vector<unsigned char> buffer(kBlock);
    while (size > 0 && done < size) {
        // Asks for no more than is left, so the last read of an image that is not a multiple of 64
        // KiB ends exactly at its size.
        const int got = reader->ReadBuf(buffer.data(), int(qMin<qint64>(kBlock, size - done)), 1);
        if (got <= 0 || !writeAll(fd, buffer.data(), got))
            break;
        done += got;
    }
    // Must come before the wait below: with nobody reading any more, the tool could hang on a full
    // ring.
    if (size <= 0 || done != size)
        creator->Stop();
    const bool ok = tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
        && size > 0 && done == size;
    if (fd >= 0)
        ::close(fd);
    // Taken after the tool has exited and the file is closed, to cover the same span as
    // imageDirect, from start to exit.
    run = timed(done, timer, ok);
    QFile::remove(image);
    reader->Release();
    creator->Release();
    return run;
}

QString stagedMkisofs()
{
    QString stage = qEnvironmentVariable("TESSALY_STAGE_DIR");
    if (stage.isEmpty())
        stage = QCoreApplication::applicationDirPath() + QStringLiteral("/../stage");
    return QDir(stage).filePath(QStringLiteral("bin/mkisofs"));
}

// Runs `ours` and `reference` in turns and keeps the median run of each; a failed run fails it.
template <typename RunOurs, typename RunReference>
std::pair<Run, Run> medianRuns(RunOurs ours, RunReference reference)
{
    std::vector<Run> oursRuns;
    std::vector<Run> referenceRuns;
    for (int round = 0; round < kRounds; ++round) {
        oursRuns.push_back(ours());
        referenceRuns.push_back(reference());
        // Stops at the first failure and returns that round's pair, so callers have to check ok on
        // both before using the rates.
        if (!oursRuns.back().ok || !referenceRuns.back().ok)
            return {oursRuns.back(), referenceRuns.back()};
    }
    const auto median = [](std::vector<Run>& runs) {
        std::sort(runs.begin(), runs.end(),
                  [](const Run& a, const Run& b) { return a.mibPerSecond() < b.mibPerSecond(); });
        // Sorting by rate keeps bytes and seconds of one real run together. Rates of 900, 1100 and
        // 1000 sort to 900, 1000, 1100, and index 3 / 2 = 1 picks 1000.
        return runs[runs.size() / 2];
    };
    return {median(oursRuns), median(referenceRuns)};
}

double ratio(const Run& ours, const Run& reference)
{
    return reference.mibPerSecond() > 0 ? ours.mibPerSecond() / reference.mibPerSecond() : 0;
}

int benchStream(qint64 mib)
{
    const qint64 total = mib * kMiB;
    std::printf("moving %lld MiB in %d KiB blocks between two processes\n", mib, kBlock / 1024);
    const auto [conduit, pipe] = medianRuns([total] { return readConduit(total); },
                                            [total] { return readPipe(total); });
    if (!conduit.ok || !pipe.ok) {
        std::fprintf(stderr, "a transfer failed (stream %s, pipe %s)\n", conduit.ok ? "ok" : "failed",
                     pipe.ok ? "ok" : "failed");
        return 1;
    }
    std::printf("shared ISO stream (1 MiB ring): %.1f MiB/s\n", conduit.mibPerSecond());
    std::printf("pipe:                           %.1f MiB/s\n", pipe.mibPerSecond());
    std::printf("stream / pipe:                  %.2f (aim: 0.5 or more)\n", ratio(conduit, pipe));
    return 0;
}

int benchImage(qint64 mib)
{
    const QString genisoimage = QStandardPaths::findExecutable(QStringLiteral("genisoimage"));
    const QString mkisofs = stagedMkisofs();
    if (genisoimage.isEmpty() || !QFileInfo(mkisofs).isExecutable()) {
        std::fprintf(stderr, "genisoimage or %s not found\n", qPrintable(mkisofs));
        return 1;
    }
    // Holds the folder, the path list and the images, and removes them all when this function
    // returns, also on failure.
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("folder"));
    const QString pathList = work.filePath(QStringLiteral("pathlist"));
    QFile list(pathList);
    // The order matters: nothing is created unless the temporary folder exists, and the list, a
    // single line naming the data folder, is written last.
    if (!work.isValid() || !makeFolder(folder, mib * kMiB) || !list.open(QIODevice::WriteOnly)
        || list.write(QFile::encodeName(folder)) <= 0) {
        std::fprintf(stderr, "cannot make the folder in %s\n", qPrintable(QDir::tempPath()));
        return 1;
    }
    // Closing flushes QFile's buffer; without it the tools could read an empty list.
    list.close();
    std::printf("making an image of a %lld MiB folder of incompressible data in %s\n", mib,
                qPrintable(QDir::tempPath()));
    const QString image = work.filePath(QStringLiteral("image.iso"));
    const auto [streamed, direct] =
        medianRuns([&] { return imageThroughStream(mkisofs, pathList, image); },
                   [&] { return imageDirect(genisoimage, pathList, image); });
    if (!direct.ok || !streamed.ok) {
        std::fprintf(stderr, "an image failed (direct %s, through the stream %s)\n", direct.ok ? "ok" : "failed",
                     streamed.ok ? "ok" : "failed");
        return 1;
    }
    std::printf("genisoimage into a file:              %.1f MiB/s\n", direct.mibPerSecond());
    std::printf("mkisofs and the stream into a file:   %.1f MiB/s\n", streamed.mibPerSecond());
    std::printf("through the stream / direct:          %.2f (aim: 0.8 or more)\n", ratio(streamed, direct));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child modes take exactly three arguments after the program name, one more than a user
    // may give, so they are told apart before the sizes are parsed.
    if (args.size() == 4 && args[1] == QLatin1String("--conduit-writer"))
        return writeConduit(args[2].toLatin1(), args[3].toLongLong());
    if (args.size() == 4 && args[1] == QLatin1String("--pipe-writer"))
        return writePipe(args[2], args[3].toLongLong());

    // Text that is not a number converts to 0 and therefore skips the part, as an explicit 0 does.
    const qint64 streamMib = args.size() > 1 ? args[1].toLongLong() : 1024;
    const qint64 imageMib = args.size() > 2 ? args[2].toLongLong() : 1024;
    if (streamMib < 0 || imageMib < 0 || args.size() > 3) {
        std::fprintf(stderr, "usage: conduitbench [stream MiB [image MiB]]\n");
        return 1;
    }
    // The parts are independent: the image part runs even if the stream part failed, and the exit
    // code is 1 if either did.
    int result = 0;
    if (streamMib > 0)
        result |= benchStream(streamMib);
    if (imageMib > 0)
        result |= benchImage(imageMib);
    return result;
}

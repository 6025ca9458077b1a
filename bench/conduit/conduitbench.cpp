// Moves the same bytes from a child process to this one twice, through a shared ISO stream with a
// 1 MiB ring and through a pipe, in 64 KiB writes and reads, and prints both rates.
//   conduitbench [MiB]      (1024 when not given)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "iconduitfile.h"

namespace {

constexpr int kBlock = 64 * 1024;
constexpr int kRing = 1024 * 1024;

struct Run {
    qint64 bytes = 0;
    double seconds = 0;
    bool ok = false;
    double mibPerSecond() const { return seconds > 0 ? bytes / (1024.0 * 1024.0) / seconds : 0; }
};

std::vector<unsigned char> block()
{
    std::vector<unsigned char> bytes(kBlock);
    for (int i = 0; i < kBlock; ++i)
        bytes[size_t(i)] = static_cast<unsigned char>(i * 131 + 7);
    return bytes;
}

int writeConduit(QByteArray name, qint64 total)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream->Open(name.data()))
        return 2;
    stream->SetISOSize(total);
    std::vector<unsigned char> data = block();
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
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 2;
    std::vector<unsigned char> data = block();
    for (qint64 done = 0; done < total; done += kBlock) {
        for (int put = 0; put < kBlock;) {
            const ssize_t n = ::write(fd, data.data() + put, size_t(kBlock - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd);
                return 3;
            }
            put += int(n);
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
        if (timer.isValid())
            run.bytes += got;
        else
            timer.start();
        done += got;
    }
    run.seconds = timer.isValid() ? timer.nsecsElapsed() / 1e9 : 0;
    run.ok = done == total;
    return run;
}

Run readConduit(qint64 total)
{
    Run run;
    QByteArray name = "conduitbench" + QByteArray::number(qint64(::getpid())) + ".xxx_mem";
    IConduitFile* creator = IConduitFile::CreateInstance();
    IConduitFile* reader = IConduitFile::CreateInstance();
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
        while ((size = reader->GetISOSize()) == -1 && !writer.waitForFinished(1)) {
        }
    }
    if (size == total)
        run = timedRead(total, [reader](unsigned char* buffer) {
            return qint64(reader->ReadBuf(buffer, kBlock, 1));
        });
    // A writer left waiting on a full ring would never end.
    if (!run.ok)
        creator->Stop();
    writer.waitForFinished(-1);
    run.ok = run.ok && writer.exitCode() == 0;
    reader->Release();
    creator->Release();
    return run;
}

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
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return run;
    run = timedRead(total, [fd](unsigned char* buffer) {
        ssize_t got;
        do
            got = ::read(fd, buffer, kBlock);
        while (got < 0 && errno == EINTR);
        return qint64(got);
    });
    ::close(fd);
    writer.waitForFinished(-1);
    run.ok = run.ok && writer.exitCode() == 0;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--conduit-writer"))
        return writeConduit(args[2].toLatin1(), args[3].toLongLong());
    if (args.size() == 4 && args[1] == QLatin1String("--pipe-writer"))
        return writePipe(args[2], args[3].toLongLong());

    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    if (mib <= 0) {
        std::fprintf(stderr, "usage: conduitbench [MiB]\n");
        return 1;
    }
    const qint64 total = mib * 1024 * 1024;
    std::printf("moving %lld MiB in %d KiB blocks between two processes\n", mib, kBlock / 1024);
    const Run conduit = readConduit(total);
    const Run pipe = readPipe(total);
    if (!conduit.ok || !pipe.ok) {
        std::fprintf(stderr, "a transfer failed (stream %s, pipe %s)\n", conduit.ok ? "ok" : "failed",
                     pipe.ok ? "ok" : "failed");
        return 1;
    }
    std::printf("shared ISO stream (1 MiB ring): %.1f MiB/s\n", conduit.mibPerSecond());
    std::printf("pipe:                           %.1f MiB/s\n", pipe.mibPerSecond());
    std::printf("pipe / stream:                  %.1f\n", pipe.mibPerSecond() / conduit.mibPerSecond());
    return 0;
}

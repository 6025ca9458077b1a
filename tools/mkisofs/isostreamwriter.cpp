#include "isostreamwriter.h"

#include <QCoreApplication>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "agentprotocol.h"
#include "descriptor.h"
#include "iconduitfile.h"
#include "programlocale.h"
#include "writewhole.h"

namespace {

// The burn engine and the burn agent move 64 KiB per call through the ring.
constexpr int kChunkBytes = 64 * 1024;
// Slice of every wait, so that a stop of the stream is seen soon.
constexpr int kPollMs = 100;
constexpr int kStartTimeoutMs = 30000;

// The writer's hold on the stream; releasing it marks the stream ended.
class StreamHold {
public:
    ~StreamHold()
    {
        if (m_stream)
            m_stream->Release();
    }

    bool open(const QString& name)
    {
        m_stream = IConduitFile::CreateInstance();
        QByteArray key = name.toLocal8Bit();
        return m_stream && m_stream->Open(key.data()) == 1;
    }

    IConduitFile* operator->() const { return m_stream; }

    bool stopped() const { return m_stream->IsStoped() != 0; }

    // Why the stream's last step failed, as a suffix for a message; empty when nothing failed.
    QString because() const
    {
        const QString why = m_stream ? QString::fromLocal8Bit(m_stream->LastProblem()) : QStringLiteral("no stream object");
        return why.isEmpty() ? QString() : QStringLiteral(": ") + why;
    }

private:
    IConduitFile* m_stream = nullptr;
};

// Passes genisoimage's standard error on line by line, turning its messages about files it cannot
// take into the engine's lines and remembering the first of them.
class MessageRelay {
public:
    void feed(const QByteArray& bytes)
    {
        m_pending += bytes;
        int end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            relay(line);
        }
    }

    void finish()
    {
        const QString line = QString::fromLocal8Bit(m_pending).trimmed();
        m_pending.clear();
        relay(line);
    }

    bool failed() const { return !m_firstProblem.isEmpty(); }
    QString firstProblem() const { return m_firstProblem; }

private:
    void relay(const QString& line)
    {
        if (line.isEmpty())
            return;
        const QString translated = GenIsoImage::translateMessage(line);
        if (translated.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(line));
            return;
        }
        printProblem(translated);
        if (m_firstProblem.isEmpty())
            m_firstProblem = translated;
    }

    QByteArray m_pending;
    QString m_firstProblem;
};

bool startGenIsoImage(QProcess& process, const QStringList& args)
{
    // Its messages are matched word for word, and its size is read as a number.
    process.setProcessEnvironment(ProgramLocale::forTool());
    process.start(QString::fromLatin1(GenIsoImage::kProgram), args);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        printProblem(QStringLiteral("cannot start %1: %2")
                         .arg(QString::fromLatin1(GenIsoImage::kProgram), process.errorString()));
        return false;
    }
    process.closeWriteChannel();
    return true;
}

void endProcess(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
}

bool endedWell(const QProcess& process)
{
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    printProblem(process.exitStatus() == QProcess::NormalExit
                     ? QStringLiteral("genisoimage failed with exit code %1").arg(process.exitCode())
                     : QStringLiteral("genisoimage crashed"));
    return false;
}

// The graft list genisoimage reads, held in memory under no name: no folder holds it, so nobody
// can put another list in its place, and nothing of it stays however the tool ends. genisoimage
// inherits the descriptor and opens the list through /dev/fd.
class GraftList {
public:
    GraftList()
        : m_file(::memfd_create("mkisofs-graft", 0))
    {
    }

    bool isValid() const { return m_file.isValid(); }
    QString path() const { return QStringLiteral("/dev/fd/%1").arg(m_file.fd()); }
    // Why `bytes` could not all be written: an errno value, 0 when they were.
    int write(const QByteArray& bytes) const
    {
        return isValid() ? writeWhole(m_file.fd(), bytes.constData(), size_t(bytes.size())) : errno;
    }

private:
    Descriptor m_file;
};

void printStopped()
{
    printProblem(QStringLiteral("the image stream was stopped"));
}

// The exact size of the image, or -1.
qint64 measureImage(StreamHold& stream, const IsoImageOptions& options, const QString& graftList)
{
    QProcess process;
    if (!startGenIsoImage(process, GenIsoImage::arguments(options, graftList, true)))
        return -1;
    MessageRelay relay;
    while (!process.waitForFinished(kPollMs)) {
        relay.feed(process.readAllStandardError());
        if (relay.failed() || stream.stopped()) {
            if (!relay.failed())
                printStopped();
            endProcess(process);
            return -1;
        }
    }
    relay.feed(process.readAllStandardError());
    relay.finish();
    if (relay.failed() || !endedWell(process))
        return -1;
    const qint64 bytes = GenIsoImage::imageBytesFromPrintSize(process.readAllStandardOutput());
    if (bytes < 0)
        printProblem(QStringLiteral("genisoimage reported no image size"));
    return bytes;
}

// The pipe genisoimage writes its image into. QProcess would take it in pieces of what one wake-up
// finds in a 64 KiB pipe; a pipe of our own, made large, is read in blocking reads of many pieces.
class ImagePipe {
public:
    ImagePipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_read = fds[0];
        m_write = fds[1];
        // A larger pipe is a speed-up only: the system's limit may refuse it.
        ::fcntl(m_read, F_SETPIPE_SZ, kPipeBytes);
    }
    ~ImagePipe()
    {
        closeWriteEnd();
        if (m_read >= 0)
            ::close(m_read);
    }
    ImagePipe(const ImagePipe&) = delete;
    ImagePipe& operator=(const ImagePipe&) = delete;

    bool isValid() const { return m_read >= 0; }
    // The write end as a path the child's standard output is opened on.
    QString writePath() const { return QStringLiteral("/dev/fd/%1").arg(m_write); }
    // Once the child holds its own end, so that the end of its output reads as the end of the pipe.
    void closeWriteEnd()
    {
        if (m_write >= 0)
            ::close(m_write);
        m_write = -1;
    }

    enum class Result { Data, Idle, End, Failed };
    // Waits up to `ms` for data and reads what is there, up to the buffer's size.
    Result read(QByteArray& buffer, int ms)
    {
        pollfd ready{m_read, POLLIN, 0};
        const int polled = ::poll(&ready, 1, ms);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            return Result::Idle;
        if (polled < 0)
            return Result::Failed;
        const ssize_t n = ::read(m_read, buffer.data(), size_t(buffer.size()));
        if (n > 0) {
            m_filled = int(n);
            return Result::Data;
        }
        if (n == 0)
            return Result::End;
        return errno == EINTR || errno == EAGAIN ? Result::Idle : Result::Failed;
    }
    int filled() const { return m_filled; }

    static constexpr int kPipeBytes = 1024 * 1024;

private:
    int m_read = -1;
    int m_write = -1;
    int m_filled = 0;
};

bool streamImage(StreamHold& stream, const IsoImageOptions& options, const QString& graftList, qint64 size)
{
    ImagePipe pipe;
    if (!pipe.isValid()) {
        printProblem(QStringLiteral("cannot make a pipe for genisoimage: %1").arg(Descriptors::systemError(errno)));
        return false;
    }
    QProcess process;
    process.setStandardOutputFile(pipe.writePath());
    process.setReadChannel(QProcess::StandardError);
    if (!startGenIsoImage(process, GenIsoImage::arguments(options, graftList, false)))
        return false;
    pipe.closeWriteEnd();
    MessageRelay relay;
    QByteArray buffer(ImagePipe::kPipeBytes, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        // Takes in what genisoimage wrote on its standard error, without waiting.
        process.waitForReadyRead(0);
        relay.feed(process.readAllStandardError());
        if (relay.failed()) {
            endProcess(process);
            return false;
        }
        if (stream.stopped()) {
            endProcess(process);
            printStopped();
            return false;
        }
        const ImagePipe::Result result = pipe.read(buffer, kPollMs);
        if (result == ImagePipe::Result::End)
            break;
        if (result == ImagePipe::Result::Failed) {
            endProcess(process);
            printProblem(QStringLiteral("cannot read genisoimage's image: %1").arg(Descriptors::systemError(errno)));
            return false;
        }
        if (result == ImagePipe::Result::Idle)
            continue;
        const int n = pipe.filled();
        if (written + n > size) {
            endProcess(process);
            printProblem(QStringLiteral("genisoimage wrote more than the %1 bytes it measured").arg(size));
            return false;
        }
        // The stream's readers take 64 KiB a call; pieces of that size keep both sides moving.
        for (int at = 0; at < n; at += kChunkBytes) {
            const int piece = qMin(kChunkBytes, n - at);
            const int sent = stream->WriteBuffer(reinterpret_cast<unsigned char*>(buffer.data() + at), piece, 1);
            if (sent != piece) {
                endProcess(process);
                if (stream.because().isEmpty())
                    printStopped();
                else
                    printProblem(QStringLiteral("cannot write into the image stream") + stream.because());
                return false;
            }
            written += sent;
        }
    }
    process.waitForFinished(-1);
    relay.feed(process.readAllStandardError());
    relay.finish();
    if (relay.failed() || !endedWell(process))
        return false;
    if (written != size) {
        printProblem(QStringLiteral("the image ended after %1 of %2 bytes").arg(written).arg(size));
        return false;
    }
    return true;
}

} // namespace

void printProblem(const QString& line)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(line));
}

void stopImageStream(const QString& streamName)
{
    StreamHold stream;
    if (stream.open(streamName))
        stream->Stop();
}

int writeImageIntoStream(QList<ImageEntry> entries, IsoImageOptions options, const QString& streamName)
{
    StreamHold stream;
    if (!stream.open(streamName)) {
        printProblem(QStringLiteral("cannot open the image stream %1").arg(streamName) + stream.because());
        return 1;
    }
    // From here on every failure stops the stream, so its reader gives up instead of waiting.
    const auto fail = [&stream] {
        stream->Stop();
        return 1;
    };

    const QString problem = ImageSources::checkImageEntries(entries, options.udf);
    if (!problem.isEmpty()) {
        printProblem(problem);
        return fail();
    }
    options.dvdVideo = ImageSources::holdsDvdVideo(entries);

    const GraftList graftList;
    QByteArray grafts;
    for (const ImageEntry& entry : std::as_const(entries))
        grafts += ImageSources::graftPoint(entry).toUtf8() + '\n';
    if (const int error = graftList.write(grafts)) {
        printProblem(QStringLiteral("cannot make the graft list: %1").arg(Descriptors::systemError(error)));
        return fail();
    }

    const qint64 size = measureImage(stream, options, graftList.path());
    if (size < 0)
        return fail();
    stream->SetISOSize(size);
    if (stream->GetISOSize() != size) {
        printProblem(QStringLiteral("cannot store the image size in the stream") + stream.because());
        return fail();
    }
    std::printf("%s%lld\n", AgentProtocol::kImageSize, static_cast<long long>(size));
    std::fflush(stdout);

    if (!streamImage(stream, options, graftList.path(), size))
        return fail();
    return 0;
}

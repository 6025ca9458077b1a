#include "isostreamwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "agentprotocol.h"
#include "iconduitfile.h"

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

// The list file is removed when the tool is ended by the signals the burn engine stops tools with;
// at a normal end its owner removes it.
class ListFileCleanup {
public:
    explicit ListFileCleanup(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (name.size() >= int(sizeof s_path))
            return;
        std::memcpy(s_path, name.constData(), std::size_t(name.size()) + 1);
        struct sigaction action {};
        action.sa_handler = &ListFileCleanup::onSignal;
        sigemptyset(&action.sa_mask);
        for (const int signal : kSignals)
            ::sigaction(signal, &action, nullptr);
        m_installed = true;
    }

    ~ListFileCleanup()
    {
        if (!m_installed)
            return;
        for (const int signal : kSignals)
            std::signal(signal, SIG_DFL);
        s_path[0] = '\0';
    }

    ListFileCleanup(const ListFileCleanup&) = delete;
    ListFileCleanup& operator=(const ListFileCleanup&) = delete;

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT};

    // Only async-signal-safe calls: the file goes, then the signal ends the process as it would have.
    static void onSignal(int signal)
    {
        if (s_path[0] != '\0')
            ::unlink(s_path);
        std::signal(signal, SIG_DFL);
        ::raise(signal);
    }

    static inline char s_path[4096] = {};
    bool m_installed = false;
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

bool streamImage(StreamHold& stream, const IsoImageOptions& options, const QString& graftList, qint64 size)
{
    QProcess process;
    if (!startGenIsoImage(process, GenIsoImage::arguments(options, graftList, false)))
        return false;
    MessageRelay relay;
    qint64 written = 0;
    for (;;) {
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
        if (process.bytesAvailable() == 0) {
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(kPollMs);
            continue;
        }
        QByteArray chunk = process.read(kChunkBytes);
        if (written + chunk.size() > size) {
            endProcess(process);
            printProblem(QStringLiteral("genisoimage wrote more than the %1 bytes it measured").arg(size));
            return false;
        }
        const int sent = stream->WriteBuffer(reinterpret_cast<unsigned char*>(chunk.data()),
                                             int(chunk.size()), 1);
        if (sent != chunk.size()) {
            endProcess(process);
            printStopped();
            return false;
        }
        written += sent;
    }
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
        printProblem(QStringLiteral("cannot open the image stream %1").arg(streamName));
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

    QTemporaryFile graftList(QDir::temp().filePath(QStringLiteral("mkisofs-XXXXXX.graft")));
    if (!graftList.open()) {
        printProblem(QStringLiteral("cannot make a list file in %1").arg(QDir::tempPath()));
        return fail();
    }
    const ListFileCleanup cleanup(graftList.fileName());
    for (const ImageEntry& entry : std::as_const(entries))
        graftList.write(ImageSources::graftPoint(entry).toUtf8() + '\n');
    if (!graftList.flush()) {
        printProblem(QStringLiteral("cannot write %1").arg(graftList.fileName()));
        return fail();
    }

    const qint64 size = measureImage(stream, options, graftList.fileName());
    if (size < 0)
        return fail();
    stream->SetISOSize(size);
    if (stream->GetISOSize() != size) {
        printProblem(QStringLiteral("cannot store the image size in the stream"));
        return fail();
    }
    std::printf("%s%lld\n", AgentProtocol::kImageSize, static_cast<long long>(size));
    std::fflush(stdout);

    if (!streamImage(stream, options, graftList.fileName(), size))
        return fail();
    return 0;
}

// Makes an ISO file of a folder of incompressible data twice, timed from start to end: through a
// burn job (the image tool writes into the job's shared ISO stream, the job copies it into the file
// and syncs it) and with genisoimage writing the file itself, synced as well, each twice in turns,
// and prints the better rate of each and their ratio.
//   isobench [MiB]      (2048 when not given)
// The folder and the images go to the temporary folder ($TMPDIR); the image tool is taken from the
// staged application folder ($TESSALY_STAGE_DIR, else ../stage beside this program).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "iburnerjob.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileBytes = 256 * kMiB;

struct Run {
    qint64 bytes = 0;
    double seconds = 0;
    bool ok = false;
    double mibPerSecond() const { return seconds > 0 ? bytes / double(kMiB) / seconds : 0; }
};

class EndWatcher : public IBurnerJobCallBack {
public:
    int Message(int, const wchar_t*) override { return 0; }
    int postMessage(int, int kind, int) override
    {
        if (kind == BurnMsg_Done || kind == BurnMsg_Failed || kind == BurnMsg_Stopped) {
            ended = true;
            done = kind == BurnMsg_Done;
        }
        return 0;
    }
    int sendMessage(int, int, int) override { return 0; }
    bool ended = false;
    bool done = false;
};

bool makeFolder(const QString& folder, qint64 bytes)
{
    QDir().mkpath(folder);
    QRandomGenerator random(11);
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    for (int index = 0; bytes > 0; ++index) {
        QFile file(QStringLiteral("%1/data%2.bin").arg(folder).arg(index));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const qint64 size = qMin(bytes, kFileBytes);
        for (qint64 done = 0; done < size; done += block.size()) {
            random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            const qint64 piece = qMin<qint64>(block.size(), size - done);
            if (file.write(block.constData(), piece) != piece)
                return false;
        }
        bytes -= size;
    }
    return true;
}

Run throughJob(const QString& folder, const QString& image)
{
    Run run;
    IBurnerJob* job = IBurnerJob::Create(nullptr);
    EndWatcher watcher;
    job->Register(&watcher);
    job->SetUDF(1);
    QElapsedTimer clock;
    clock.start();
    if (job->StartMakeISOFromFolder(image, folder, QStringLiteral("BENCH"), 5000)) {
        // The job posts its end to this thread: sleep until something is posted.
        while (!watcher.ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    run.seconds = clock.elapsed() / 1000.0;
    run.bytes = QFileInfo(image).size();
    run.ok = watcher.done && run.bytes == job->GetCurImageFileSize();
    job->Release();
    return run;
}

// Flushes the file to the disk, as the job does with what it wrote.
bool synced(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    return ::close(fd) == 0 && flushed;
}

// genisoimage with the options the image tool gives it for a DVD folder.
Run direct(const QString& folder, const QString& image)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    QProcess tool;
    tool.start(QStringLiteral("genisoimage"),
               {QStringLiteral("-quiet"), QStringLiteral("-input-charset"), QStringLiteral("utf-8"),
                QStringLiteral("-udf"), QStringLiteral("-iso-level"), QStringLiteral("1"), QStringLiteral("-V"),
                QStringLiteral("BENCH"), QStringLiteral("-o"), image, folder});
    run.ok = tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
        && synced(image);
    run.seconds = clock.elapsed() / 1000.0;
    run.bytes = QFileInfo(image).size();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048;
    QString stage = qEnvironmentVariable("TESSALY_STAGE_DIR");
    if (stage.isEmpty())
        stage = QCoreApplication::applicationDirPath() + QStringLiteral("/../stage");
    qputenv("TESSALY_APP_DIR", QFile::encodeName(stage + QStringLiteral("/bin")));
    if (mib <= 0 || QStandardPaths::findExecutable(QStringLiteral("genisoimage")).isEmpty()
        || !QFileInfo(stage + QStringLiteral("/bin/mkisofs")).isExecutable()) {
        std::fprintf(stderr, "usage: isobench [MiB]; needs genisoimage and %s/bin/mkisofs\n", qPrintable(stage));
        return 2;
    }
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("folder"));
    if (!work.isValid() || !makeFolder(folder, mib * kMiB)) {
        std::fprintf(stderr, "cannot make the %lld MiB folder in %s\n", mib, qPrintable(QDir::tempPath()));
        return 1;
    }
    // The folder's own write-back must not slow whichever run comes first; each way runs twice,
    // in turns, and its better run counts.
    ::sync();
    const QString image = work.filePath(QStringLiteral("image.iso"));
    Run job;
    Run reference;
    for (int round = 0; round < 2; ++round) {
        const Run byJob = throughJob(folder, image);
        QFile::remove(image);
        ::sync();
        const Run byTool = direct(folder, image);
        QFile::remove(image);
        ::sync();
        if (!byJob.ok || !byTool.ok) {
            job = byJob;
            reference = byTool;
            break;
        }
        if (byJob.seconds < job.seconds || !job.ok)
            job = byJob;
        if (byTool.seconds < reference.seconds || !reference.ok)
            reference = byTool;
    }
    if (!job.ok || !reference.ok) {
        std::fprintf(stderr, "a run failed (job %d, genisoimage %d)\n", job.ok, reference.ok);
        return 1;
    }
    std::printf("folder of %lld MiB of incompressible data to an ISO file\n", mib);
    std::printf("burn job (image tool -> stream -> file): %8.1f MiB/s  (%.2f s)\n", job.mibPerSecond(), job.seconds);
    std::printf("genisoimage into the file, synced:       %8.1f MiB/s  (%.2f s)\n", reference.mibPerSecond(),
                reference.seconds);
    std::printf("ratio job / genisoimage:                 %8.2f\n", job.mibPerSecond() / reference.mibPerSecond());
    return 0;
}

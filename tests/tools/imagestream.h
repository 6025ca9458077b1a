#pragma once

// The reading end of a shared ISO stream for tests of the image tools, and helpers to run them.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QtTest>

#include <unistd.h>

#include "iconduitfile.h"

namespace ToolTest {

inline QString stagedProgram(const QString& name)
{
    return QDir(qEnvironmentVariable("TESSALY_STAGE_DIR")).filePath(QStringLiteral("bin/") + name);
}

inline QString fakesFolder()
{
    return QDir(qEnvironmentVariable("TESSALY_SOURCE_DIR")).filePath(QStringLiteral("tests/tools/fakes"));
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The environment of a tool that finds the fake genisoimage first, told to show `fault`.
inline QProcessEnvironment withFakeGenisoimage(const QString& fault)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       fakesFolder() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("FAKE_GENISOIMAGE"), fault);
    return environment;
}

// Runs a program of the test's own; false (with its complaint as a warning) unless it ends well.
inline bool runChecked(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// The standard output of runChecked, empty when it failed.
inline QByteArray outputOf(const QString& program, const QStringList& args)
{
    QByteArray output;
    runChecked(program, args, &output);
    return output;
}

// A stream the test creates, as the burn engine does, for a tool to write into.
class ImageStream {
public:
    static constexpr int kRingBytes = 1024 * 1024;

    ImageStream()
    {
        static int counter = 0;
        // Shared memory is machine-wide: the process id keeps parallel tests apart.
        m_name = QStringLiteral("toolstest%1_%2.txt.xxx_mem").arg(::getpid()).arg(++counter);
        m_stream = IConduitFile::CreateInstance();
        QByteArray key = m_name.toLatin1();
        m_created = m_stream->Create(key.data(), kRingBytes) == 1;
    }
    ~ImageStream() { m_stream->Release(); }
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    bool created() const { return m_created; }
    QString name() const { return m_name; }
    IConduitFile* operator->() const { return m_stream; }

    // Waits for the writer to store the size; -1 when the tool ends or time runs out first.
    qint64 waitForSize(QProcess& tool, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const qint64 size = m_stream->GetISOSize();
            if (size >= 0)
                return size;
            if (tool.state() == QProcess::NotRunning || tool.waitForFinished(20))
                return m_stream->GetISOSize();
        }
        return -1;
    }

    // Reads the whole image the way the burn engine does: the stored size, then pieces of at most
    // 64 KiB until that many bytes have come. Without waiting, so that a tool that dies cannot hang
    // the test. An empty result when the image did not arrive whole.
    QByteArray readImage(QProcess& tool, int timeoutMs = 60000)
    {
        const qint64 size = waitForSize(tool);
        if (size <= 0)
            return QByteArray();
        QByteArray image;
        QByteArray piece(64 * 1024, '\0');
        QElapsedTimer timer;
        timer.start();
        while (image.size() < size && timer.elapsed() < timeoutMs) {
            const int want = int(qMin<qint64>(piece.size(), size - image.size()));
            const int got = m_stream->ReadBuf(reinterpret_cast<unsigned char*>(piece.data()), want, 0);
            if (got < 0)
                return QByteArray();
            if (got == 0) {
                // A stopped stream, or an ended tool that left less than it announced, gives no more.
                if (m_stream->IsStoped() || tool.state() == QProcess::NotRunning)
                    return QByteArray();
                tool.waitForFinished(5);
                continue;
            }
            image.append(piece.constData(), got);
        }
        return image.size() == size ? image : QByteArray();
    }

private:
    QString m_name;
    IConduitFile* m_stream = nullptr;
    bool m_created = false;
};

struct ToolRun {
    bool finished = false;
    int exitCode = -1; // -1 after a crash
    QByteArray out;
    QByteArray err;
    QByteArray image; // what the stream delivered, empty unless whole
};

// Runs the image tool `program` that writes into `stream`, reading the stream as it goes.
inline ToolRun runImageToolAt(const QString& program, const QStringList& args, ImageStream& stream,
                              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    ToolRun run;
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, args);
    run.image = stream.readImage(tool);
    run.finished = tool.state() == QProcess::NotRunning || tool.waitForFinished(60000);
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

// The same for the staged image tool `name`.
inline ToolRun runImageTool(const QString& name, const QStringList& args, ImageStream& stream,
                            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    return runImageToolAt(stagedProgram(name), args, stream, environment);
}

} // namespace ToolTest

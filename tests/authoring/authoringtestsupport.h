#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include "appfolder.h"
#include "ozmdvdauthor.h"

namespace AuthoringTest {

// A folder name that holds what splits or breaks a command line or a file name: a blank, double
// quotes, an ampersand, a percent sign and a non-ASCII letter.
inline QString awkwardName()
{
    return QStringLiteral("w \"q\" & 50% \u00e9t\u00e9");
}

inline QString sourceDir()
{
    return qEnvironmentVariable("TESSALY_SOURCE_DIR");
}

inline QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// True while the process with the id in that file (written by a fake tool) still exists.
inline bool toolStillRuns(const QString& pidFile)
{
    const QStringList lines = readLines(pidFile);
    const qint64 pid = lines.isEmpty() ? 0 : lines.first().toLongLong();
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// An application tree of its own (bin/, Frameworks/, Resources/) that TESSALY_APP_DIR points at,
// with the fake tools of the test tree installed under the names the library starts.
class FakeAppFolder {
public:
    FakeAppFolder()
    {
        QDir root(m_dir.path());
        root.mkpath(QStringLiteral("bin"));
        root.mkpath(QStringLiteral("Frameworks"));
        root.mkpath(QStringLiteral("Resources"));
        root.mkpath(QStringLiteral("record"));
        writeFile(root.filePath(QStringLiteral("Resources/silence.ac3")), QByteArray(768, '\0'));
        qputenv(AppFolder::kOverrideVariable, QFile::encodeName(root.filePath(QStringLiteral("bin"))));
        qputenv("FAKE_RECORD_DIR", QFile::encodeName(recordDir()));
    }
    ~FakeAppFolder() { qunsetenv(AppFolder::kOverrideVariable); }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString recordDir() const { return m_dir.filePath(QStringLiteral("record")); }
    QString recordFile(const QString& name) const { return recordDir() + QLatin1Char('/') + name; }
    QString frameworksDir() const { return m_dir.filePath(QStringLiteral("Frameworks")); }
    QString silencePath() const { return m_dir.filePath(QStringLiteral("Resources/silence.ac3")); }

    // Installs tests/authoring/fakes/<tool>.sh as Frameworks/<tool>.
    bool install(const QString& tool) const
    {
        const QString source = sourceDir() + QStringLiteral("/tests/authoring/fakes/") + tool + QStringLiteral(".sh");
        const QString target = frameworksDir() + QLatin1Char('/') + tool;
        QFile::remove(target);
        return QFile::copy(source, target)
            && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
};

// Everything a driver reported, in order, as "status <name> <index>" and "progress <n>".
class Recorder : public QObject {
public:
    explicit Recorder(OzmDVDAuthor* author)
    {
        connect(author, &OzmDVDAuthor::statusChanged, this, [this](OzmDVDAuthor::AuthorStatus status, int index) {
            events.append(QStringLiteral("status %1 %2").arg(statusName(status)).arg(index));
        });
        connect(author, &OzmDVDAuthor::progressChanged, this,
                [this](int percent) { events.append(QStringLiteral("progress %1").arg(percent)); });
    }

    static QString statusName(OzmDVDAuthor::AuthorStatus status)
    {
        return QString::fromLatin1(QMetaEnum::fromType<OzmDVDAuthor::AuthorStatus>().valueToKey(status));
    }

    QStringList statuses() const
    {
        QStringList only;
        for (const QString& event : events) {
            if (event.startsWith(QLatin1String("status ")))
                only.append(event.mid(7));
        }
        return only;
    }

    QStringList events;
};

// Starts the driver on its thread, waits for the run to end and delivers the queued signals.
inline bool runToEnd(OzmDVDAuthor& author, int timeoutMs = 30000)
{
    author.start();
    const bool ended = author.wait(QDeadlineTimer(timeoutMs));
    QCoreApplication::sendPostedEvents();
    return ended;
}

// Encodes a few seconds of DVD-compliant streams with the system's ffmpeg: MPEG-2 at the DVD frame
// size and rate of the standard, and AC-3 stereo at 48 kHz.
inline bool makeDvdStreams(const QString& videoPath, const QString& audioPath, bool pal, double seconds)
{
    const QString duration = QString::number(seconds);
    const QStringList video{
        QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        pal ? QStringLiteral("testsrc=size=720x576:rate=25") : QStringLiteral("testsrc=size=720x480:rate=30000/1001"),
        QStringLiteral("-t"), duration, QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"), QStringLiteral("-b:v"), QStringLiteral("4000k"), QStringLiteral("-maxrate"),
        QStringLiteral("8000k"), QStringLiteral("-bufsize"), QStringLiteral("1835k"), QStringLiteral("-g"),
        pal ? QStringLiteral("12") : QStringLiteral("15"), QStringLiteral("-aspect"), QStringLiteral("4:3"),
        QStringLiteral("-f"), QStringLiteral("mpeg2video"), videoPath};
    const QStringList audio{
        QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-ac"), QStringLiteral("2"),
        QStringLiteral("-t"), duration, QStringLiteral("-c:a"), QStringLiteral("ac3"), QStringLiteral("-b:a"),
        QStringLiteral("192k"), QStringLiteral("-f"), QStringLiteral("ac3"), audioPath};
    for (const QStringList& arguments : {video, audio}) {
        if (QProcess::execute(QStringLiteral("ffmpeg"), arguments) != 0)
            return false;
    }
    return true;
}

} // namespace AuthoringTest

/*
 * Runs ToolRunner on two scripts and checks how a stop ends them: one is killed once its grace is
 * over, the other ends by itself and keeps its exit code. run() returns when the tool has ended
 * and calls the given function meanwhile, with false before the end and with true after it. The
 * stop is asked for from inside that function, once the tool's first line shows that it is up.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>

#include "appfolder.h"
#include "devicesrig.h"
#include "toolrunner.h"

class ToolRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void toolIgnoringItsStopIsKilledAfterItsGrace();
    void toolEndingWithinItsGraceKeepsItsEnd();
};

void ToolRunnerTest::toolIgnoringItsStopIsKilledAfterItsGrace()
{
    FakeToolFolder tools;
    tools.install(QStringLiteral("tool"), QStringLiteral("ignoresstop.sh"));
    constexpr int kGraceMs = 500;
    ToolRunner runner;
    QByteArrayList lines;
    runner.setOutputHandler([&](const QByteArray& line) { lines.append(line); });
    QElapsedTimer sinceStop;
    const ToolResult result = runner.run(AppFolder::filePath(QStringLiteral("tool")), {}, [&](bool ended) {
        // sinceStop also serves as the flag that the stop was asked for; without it later calls
        // would ask again and restart the clock.
        if (!ended && !lines.isEmpty() && !sinceStop.isValid()) {
            // Started before stop(), so the measured time cannot come out shorter than the grace.
            sinceStop.start();
            runner.stop(kGraceMs);
        }
    });
    QVERIFY(sinceStop.isValid());
    QVERIFY2(sinceStop.elapsed() >= kGraceMs, qPrintable(QString::number(sinceStop.elapsed())));
    QVERIFY(result.started);
    QVERIFY(result.killed);
    QVERIFY(result.crashed);
    QVERIFY(!result.succeeded());
    // A killed tool's unfinished line was cut at a random point: it is no line.
    QCOMPARE(lines.size(), 1);
    // The tool's one line is used as a process id: with no entry under /proc that process is gone
    // too.
    QVERIFY(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(lines.first())));
}

void ToolRunnerTest::toolEndingWithinItsGraceKeepsItsEnd()
{
    FakeToolFolder tools;
    tools.install(QStringLiteral("tool"), QStringLiteral("endsatstop.sh"));
    ToolRunner runner;
    QByteArrayList output;
    QByteArrayList errors;
    runner.setOutputHandler([&](const QByteArray& line) { output.append(line); });
    runner.setErrorHandler([&](const QByteArray& line) { errors.append(line); });
    QElapsedTimer sinceStop;
    int slicesAfterEnd = 0;
    const ToolResult result = runner.run(AppFolder::filePath(QStringLiteral("tool")), {}, [&](bool ended) {
        slicesAfterEnd += ended ? 1 : 0;
        if (!ended && !errors.isEmpty() && !sinceStop.isValid()) {
            QFile stop(tools.path(QStringLiteral("stopnow")));
            QVERIFY(stop.open(QIODevice::WriteOnly));
            sinceStop.start();
            // Ten times the 30 s allowed below, so a runner that sat out the grace would fail.
            runner.stop(300000);
        }
    });
    QVERIFY(sinceStop.isValid());
    // The tool looks for its signal every 50 ms; the grace is not waited out.
    QVERIFY2(sinceStop.elapsed() < 30000, qPrintable(QString::number(sinceStop.elapsed())));
    QVERIFY(result.started);
    QVERIFY(!result.killed);
    QVERIFY(!result.crashed);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(errors, QByteArrayList{"ready"});
    QCOMPARE(output, QByteArrayList{"last"});
    QCOMPARE(slicesAfterEnd, 1);
}

QTEST_GUILESS_MAIN(ToolRunnerTest)
#include "tst_toolrunner.moc"

/*
 * Runs short system commands through OzProcess and checks pausing, killing, priority and the
 * shared process list against what the kernel and QProcess report. Tests that need a live child
 * start a sleeper, wait for waitForStarted() before using its process id, and end it with a kill.
 * The process list is static and so outlives each test, which is why the registration test
 * compares it with a snapshot instead of an empty list.
 */
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>

#include "ozprocess.h"
#include "testsupport.h"

namespace {

// Thirty seconds is far longer than a test's steps take, so a sleeper that is seen to end was
// ended by a signal.
void startSleeper(OzProcess& process)
{
    process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
}

} // namespace

class OzProcessTest : public QObject {
    Q_OBJECT

private slots:
    void pauseAndResumeStopAndContinueTheTool()
    {
        OzProcess process;
        QSignalSpy paused(&process, &OzProcess::paused);
        QSignalSpy resumed(&process, &OzProcess::resumed);
        QVERIFY(!process.pause()); // not started

        startSleeper(process);
        QVERIFY(process.waitForStarted());
        QVERIFY(process.isRunning());
        QVERIFY(!process.resume()); // not paused
        QVERIFY(process.pause());
        QVERIFY(process.isPaused());
        // 'T' is the kernel's letter for a stopped process. It is polled because a stop signal may
        // take effect only after pause() has returned.
        QTRY_COMPARE(processState(process.processId()), 'T');
        QVERIFY(!process.pause()); // already paused
        QCOMPARE(paused.count(), 1);

        QVERIFY(process.resume());
        QVERIFY(!process.isPaused());
        QTRY_VERIFY(processState(process.processId()) != 'T');
        QCOMPARE(resumed.count(), 1);

        process.kill();
        QVERIFY(process.waitForFinished());
        QVERIFY(!process.isRunning());
        QVERIFY(!process.pause());
        QCOMPARE(paused.count(), 1);
    }

    void terminateMarksTheObjectBeforeKilling()
    {
        OzProcess process;
        QCOMPARE(process.property("killed").toBool(), false);
        bool markedWhenEnded = false;
        // The handler samples the property while finished is being emitted, so a mark set only
        // after the end would be caught as false.
        connect(&process, &QProcess::finished, this,
                [&] { markedWhenEnded = process.property("killed").toBool(); });
        startSleeper(process);
        QVERIFY(process.waitForStarted());
        QVERIFY(process.terminate());
        QVERIFY(process.waitForFinished());
        QVERIFY(markedWhenEnded);
        // QProcess reports death by a signal as CrashExit.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);

        OzProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForFinished());
        // Terminating a process that has already ended still succeeds and still sets the mark.
        QVERIFY(ended.terminate());
        QCOMPARE(ended.property("killed").toBool(), true);
    }

    void staticTerminateKillsByIdAndRefusesIdsThatNameGroups()
    {
        OzProcess process;
        startSleeper(process);
        QVERIFY(process.waitForStarted());
        QVERIFY(OzProcess::terminate(static_cast<unsigned long>(process.processId())));
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);

        // 0 and -1 would reach our own process group or every process.
        QVERIFY(!OzProcess::terminate(0UL));
        QVERIFY(!OzProcess::terminate(static_cast<unsigned long>(-1)));
    }

    void setPriorityReachesTheRunningTool()
    {
        OzProcess process;
        QVERIFY(!process.setPriority(5)); // nothing runs yet
        startSleeper(process);
        QVERIFY(process.waitForStarted());
        // Raising the nice value to 7 needs no privilege as long as the test itself runs at 7 or
        // below.
        QVERIFY(process.setPriority(7));
        errno = 0;
        QCOMPARE(getpriority(PRIO_PROCESS, id_t(process.processId())), 7);
        QVERIFY(!process.setCpuAffinity(1));
        process.kill();
        process.waitForFinished();
    }

    void registrationCountsEachEntry()
    {
        OzProcess first;
        auto* second = new OzProcess;
        // The copy keeps its contents when the list changes later, because a shared QVector
        // detaches on write.
        const QVector<OzProcess*> before = OzProcess::m_processList;
        first.unregisterSelf(); // not in the list: no change
        QCOMPARE(OzProcess::m_processList, before);

        first.registerSelf();
        first.registerSelf();
        second->registerSelf();
        first.unregisterSelf();
        // Two registrations and one removal leave one entry: the list counts, it does not merge
        // duplicates.
        QCOMPARE(OzProcess::m_processList.count(&first), 1);
        first.unregisterSelf();
        QCOMPARE(OzProcess::m_processList.count(&first), 0);

        // A freed process must not stay behind as a dangling entry.
        delete second;
        QCOMPARE(OzProcess::m_processList, before);
    }
};

QTEST_GUILESS_MAIN(OzProcessTest)
#include "tst_ozprocess.moc"

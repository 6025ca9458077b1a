/*
 * Checks the watcher that turns text lines of the devmonitor tool into Notify signals, each with a
 * drive name and 1 or 0. The first two tests call the line parsing directly and need no process.
 * The others put a script or the staged tool in the folder where the watcher finds it, call Start
 * and wait for signals or count starts. A QSignalSpy made before Start gathers the signals, and
 * notificationsOf turns them into pairs that can be compared in order. The two tests that end with
 * Stop also check that the tool does not come back.
 */
#include <QtTest>

#include <QFile>
#include <QSignalSpy>

#include "appfolder.h"
#include "devicesrig.h"
#include "devmonotor.h"
#include "fetched.h"
#include "ozmacsetting.h"
#include "testsupport.h"

namespace {

using Notifications = QList<QPair<QString, int>>;

// A recorded emission is a list of arguments: the first is read as the drive name, the second as
// the number. The order of emission is kept, so comparing two lists checks the order too.
Notifications notificationsOf(const QSignalSpy& spy)
{
    Notifications seen;
    for (const QList<QVariant>& call : spy)
        seen.append({call.at(0).toString(), call.at(1).toInt()});
    return seen;
}

QString describe(const Notifications& seen)
{
    QStringList texts;
    for (const auto& [name, present] : seen)
        texts << QStringLiteral("%1: %2").arg(name).arg(present);
    return texts.isEmpty() ? QStringLiteral("no notification") : texts.join(QStringLiteral("; "));
}

// Counts line ends in the file starts of the fake tools' folder. A file that cannot be opened
// counts as 0, so the number can be polled before the first start.
int startsOf(const FakeToolFolder& tools)
{
    QFile starts(tools.path(QStringLiteral("starts")));
    return starts.open(QIODevice::ReadOnly) ? int(starts.readAll().count('\n')) : 0;
}

const QString kWriter = QStringLiteral("ACME Writer 9000 via usb");

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data fills the
// table for the slot of the same name and is not a test itself.
class DevMonotorTest : public QObject {
    Q_OBJECT
private slots:
    void eventLines_data();
    void eventLines();
    void fieldValues();
    void linesCutAcrossReads();
    void realToolOnSimulatedDrives();
    void toolDyingAtOnceIsPaused();
};

void DevMonotorTest::eventLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Notifications>("notified");
    QTest::newRow("removal") << "remove device: ACME Writer via usb" << Notifications{{"ACME Writer via usb", 0}};
    QTest::newRow("DVD in") << "Device Name: A;Disc Type: DVD+R;Disc Status: blank;Disc Present: YES"
                            << Notifications{{"A", 1}};
    QTest::newRow("CD in") << "Device Name: A;Disc Type: CD-RW;Disc Status: complete;Disc Present: YES"
                           << Notifications{{"A", 1}};
    QTest::newRow("disc out") << "Device Name: A;Disc Type: No Disc;Disc Status: none;Disc Present: NO"
                              << Notifications{{"A", 0}};
    // The present field alone is not enough: with the type No Disc, a YES gives no signal.
    QTest::newRow("no disc, present") << "Device Name: A;Disc Type: No Disc;Disc Status: none;Disc Present: YES"
                                      << Notifications{};
    QTest::newRow("BD in") << "Device Name: A;Disc Type: BD-R;Disc Status: blank;Disc Present: YES" << Notifications{};
    // The fourth field, which tells whether a disc is present, is missing, so the line is dropped.
    QTest::newRow("three fields") << "Device Name: A;Disc Type: DVD+R;Disc Status: blank" << Notifications{};
    QTest::newRow("no marker") << "Drive: A;Disc Type: DVD+R;Disc Status: blank;Disc Present: YES" << Notifications{};
}

void DevMonotorTest::eventLines()
{
    DevMonotor watcher;
    QSignalSpy spy(&watcher, &IDevMonitor::Notify);
    QString line = fetched<QString>("line");
    // No Start is needed here. The spy is read right after the call, so the signal must be emitted
    // before processCmdLine returns.
    watcher.processCmdLine(line);
    QCOMPARE(notificationsOf(spy), fetched<Notifications>("notified"));
}

void DevMonotorTest::fieldValues()
{
    // The value starts after the first colon and is trimmed: the rest is "  A: B ", which gives
    // "A: B" with its own colon kept.
    QCOMPARE(DevMonitorGetValue(QStringLiteral("Device Name:  A: B ")), QStringLiteral("A: B"));
    QCOMPARE(DevMonitorGetValue(QStringLiteral("no colon")), QString());
}

void DevMonotorTest::linesCutAcrossReads()
{
    FakeToolFolder tools;
    tools.install(QStringLiteral("devmonitor"), QStringLiteral("cutevents.sh"));
    IDevMonitor* watcher = IDevMonitor::Create();
    QSignalSpy spy(watcher, &IDevMonitor::Notify);
    QCOMPARE(watcher->Start(), 1);
    // A second Start on a running watcher also returns 1, and the list below still holds each
    // event once.
    QCOMPARE(watcher->Start(), 1);
    // QTRY keeps the event loop turning while it waits, so work queued for this thread can run.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 30000);
    QCOMPARE(notificationsOf(spy), (Notifications{{"CUT Drive via usb", 1}, {"GONE Drive via atapi", 0}}));
    watcher->Release();
}

void DevMonotorTest::realToolOnSimulatedDrives()
{
    StagedDrives rig;
    // The staged tool, started under a path of this test's own: other tests run it too.
    QTemporaryDir ownFolder;
    const QString tool = ownFolder.filePath(QStringLiteral("devmonitor"));
    // A copy, not a link: a process is found by the executable the system names, which a link
    // resolves to the staged one. Its library stays beside it.
    const QString staged = qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin/");
    QVERIFY(QFile::copy(staged + QStringLiteral("devmonitor"), tool));
    QVERIFY(QFile::link(staged + QStringLiteral("libdiscrecording.so"), ownFolder.filePath(QStringLiteral("libdiscrecording.so"))));
    // Set before the watcher is started, so that the tool it runs is the copy in this folder.
    qputenv(AppFolder::kOverrideVariable, ownFolder.path().toLocal8Bit());
    const QJsonObject empty = AgentRig::dvdWriter(QJsonValue());
    const QJsonObject loaded = AgentRig::dvdWriter(AgentRig::disc("DVD+R", true));
    rig.setDrives({empty});
    DevMonotor watcher;
    QSignalSpy spy(&watcher, &IDevMonitor::Notify);
    QCOMPARE(watcher.Start(), 1);

    // The tool reports changes only once it watches: put the disc in and out until it answers.
    for (int attempt = 0; attempt < 60 && spy.isEmpty(); ++attempt) {
        // Attempt 0 loads the disc, attempt 1 takes it out, and so on. The wait ends early on a
        // signal, so 60 attempts of 500 ms give the tool about 30 seconds.
        rig.setDrives({attempt % 2 ? empty : loaded});
        spy.wait(500);
    }
    QVERIFY(!spy.isEmpty());
    const Notifications arrived{{kWriter, 1}};
    const Notifications gone{{kWriter, 0}};
    rig.setDrives({empty});
    // The loop may have left several signals in the spy, so just the end of the list is compared
    // here. After the next clear, whole lists can be compared.
    WAIT_UNTIL("the disc's going", notificationsOf(spy).endsWith(gone.first()), describe(notificationsOf(spy)), 30);

    spy.clear();
    rig.setDrives({loaded});
    WAIT_UNTIL("the disc's arrival", notificationsOf(spy) == arrived, describe(notificationsOf(spy)), 30);
    // Another disc within one look of the tool, put in through the tray and in the tray's place
    // with it closed: its count of disc changes still tells it.
    const QList<pid_t> tools = childrenNamed(QStringLiteral("devmonitor"));
    // With exactly one such child, tools.first() is surely the process to hold.
    QCOMPARE(tools.size(), 1);
    for (const bool byTray : {true, false}) {
        spy.clear();
        WatcherHold hold(tools.first(), rig.path(QStringLiteral("drives.json")));
        QVERIFY2(hold.isHeld(), qPrintable(hold.error()));
        if (byTray)
            QVERIFY(rig.discs().openTray(0));
        // The new disc has the same type and blank state as the old one, so these alone would show
        // no change.
        QVERIFY(rig.discs().insertDisc(0, AgentRig::disc("DVD+R", true)));
        // The tool has to run again before the wait, or it could not report what changed while it
        // was held.
        hold.release();
        WAIT_UNTIL(byTray ? "a disc's arrival through the tray" : "a disc's arrival in the closed tray",
                   notificationsOf(spy) == arrived, describe(notificationsOf(spy)), 30);
    }
    spy.clear();
    // The disc is still in the drive's description; the open tray alone makes it count as gone.
    rig.setDrives({merged(loaded, {{"trayOpen", true}})});
    WAIT_UNTIL("the disc's going as the tray opens", notificationsOf(spy) == gone, describe(notificationsOf(spy)), 30);
    spy.clear();
    // The disc was already reported gone when the tray opened. Losing the drive must still bring
    // one more 0, as the removal row of eventLines_data does.
    rig.setDrives({});
    WAIT_UNTIL("the disc's going with its drive", notificationsOf(spy) == gone, describe(notificationsOf(spy)), 30);

    // Killed, the tool is started again and reports on.
    OzMacSetting processes;
    const int first = processes.GetProcessIDByName(tool);
    QVERIFY(first > 0);
    processes.killProcessByID(first);
    int second = -1;
    // The id must differ from the first one, because the killed process may still be found for a
    // moment.
    QTRY_VERIFY_WITH_TIMEOUT((second = processes.GetProcessIDByName(tool)) > 0 && second != first, 30000);
    spy.clear();
    for (int attempt = 0; attempt < 60 && spy.isEmpty(); ++attempt) {
        rig.setDrives({attempt % 2 ? QJsonObject() : loaded});
        spy.wait(500);
    }
    QVERIFY(!spy.isEmpty());

    watcher.Stop();
    // Checked without waiting: when Stop returns, the tool must have ended and not been started
    // again.
    QCOMPARE(processes.GetProcessIDByName(tool), -1);
}

void DevMonotorTest::toolDyingAtOnceIsPaused()
{
    FakeToolFolder tools;
    tools.install(QStringLiteral("devmonitor"), QStringLiteral("diesatonce.sh"));
    DevMonotor watcher;
    watcher.Start();
    QTRY_VERIFY_WITH_TIMEOUT(startsOf(tools) >= 3, 30000);
    // Pauses of 100, 200, 400 ms and more: a few starts a second at most, not hundreds.
    QTest::qWait(1500);
    // The third start comes after pauses of 100 and 200 ms. If the pauses go on doubling, the next
    // 1500 ms hold those of 400 and 800 ms, so about five starts; the limit of 10 leaves room.
    QVERIFY2(startsOf(tools) <= 10, qPrintable(QString::number(startsOf(tools))));
    watcher.Stop();
    const int stopped = startsOf(tools);
    QTest::qWait(1000);
    // A restart that was waiting out its pause when Stop came must not take place.
    QCOMPARE(startsOf(tools), stopped);
}

// Makes a main with a QCoreApplication, so the event loop works without a display. The moc include
// has to follow because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(DevMonotorTest)
#include "tst_devmonotor.moc"

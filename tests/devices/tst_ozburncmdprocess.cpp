/*
 * Checks how the printed lines of burnagent and of the recorder are read, and how a burnagent
 * process is run, limited and ended. The parser tests hand lines straight to AgentParsers. The
 * others install a script as burnagent in a FakeToolFolder and reach it through OzDeviceManager, a
 * burner opened from it by name, or OzBurnCmdProcess. What a scan finds lands in the manager's
 * burner list, and a disc query adds the speeds to the record there. The endless scan tests read
 * the tool's process id from a file in the same folder and look under /proc to see that it has
 * ended.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <memory>

#include "agentparsers.h"
#include "devicesrig.h"
#include "fetched.h"
#include "idevicemanager.h"
#include "ozburncmdprocess.h"
#include "ozdevicemanager.h"

namespace {

QStringList speedTexts(const QVector<BurnDiscSpeed>& speeds, bool dvd)
{
    QStringList texts;
    for (const BurnDiscSpeed& speed : speeds)
        texts.append(dvd ? speed.strDVDSpeed : speed.strCDSpeed);
    return texts;
}

// Gives 0 while the file is missing or does not yet hold a whole number, so a result above 0 means
// that the tool has started.
qint64 startedToolPid(const FakeToolFolder& tools)
{
    QFile started(tools.path(QStringLiteral("started")));
    return started.open(QIODevice::ReadOnly) ? started.readAll().trimmed().toLongLong() : 0;
}

} // namespace

class OzBurnCmdProcessTest : public QObject {
    Q_OBJECT
private slots:
    void discLines();
    void recorderBusLines_data();
    void recorderBusLines();
    void recorderDiscStatus_data();
    void recorderDiscStatus();

    void endlessScanEndsAtStop();
    void endlessScanEndsAtItsLimit();
    void missingAgent();
    void outputCutAcrossReads();
    void driveNameAndEraseResult();
};

void OzBurnCmdProcessTest::discLines()
{
    // Speeds come fastest first, with whole-x texts; the last speed line wins.
    AgentParsers::DiscReport report = AgentParsers::parseDisc(
        {"Available Write Speeds: 1385", "Available Write Speeds: 22160, 11080,, 16620 ", "disc blank status:0",
         "cd type: DVD+R ", "write speed:x", "capacity:99999999999999999999"});
    QVERIFY(report.present());
    // One DVD x is 1385 here: 22160 / 1385 = 16, 16620 / 1385 = 12 and 11080 / 1385 = 8. The empty
    // entry between the two commas adds no speed, and the 1385 of the earlier line is gone.
    QCOMPARE(speedTexts(report.speeds, true), (QStringList{"16", "12", "8"}));
    // CD texts are cut down, not rounded: at 176.4 for one CD x, 22160 gives 125.6 and the text
    // 125.
    QCOMPARE(speedTexts(report.speeds, false), (QStringList{"125", "94", "62"}));
    QCOMPARE(report.speeds.first().iRate, 22160);
    // The line came, so there is a value, but x is no number and reads as 0.
    QCOMPARE(*report.writeSpeed, 0);
    // Twenty digits do not fit in 64 bits, whose signed maximum is about 9.2e18; the value becomes
    // 0 and not some wrapped number.
    QCOMPARE(*report.capacity, 0);

    OzDiscInfo disc;
    // A mark to recognise later: the report applied next has no write speed line.
    disc.llWriteSpeed = 7;
    AgentParsers::applyDiscReport(AgentParsers::parseDisc({"cd type:Unknown", "disc blank status:1"}), disc);
    // An unknown type still counts as a disc. It gets the number 0 and keeps its text, and
    // although it is blank it is not taken as writable.
    QCOMPARE(disc.iDiscType, 0);
    QCOMPARE(disc.strDiscType, QStringLiteral("Unknown"));
    QVERIFY(disc.bBlank);
    QVERIFY(!disc.bWritable);
    // A value whose line did not come stays as it was.
    QCOMPARE(disc.llWriteSpeed, 7);

    report = AgentParsers::parseDisc({"Available Write Speeds: unknown", "Available Write Speeds: -5"});
    // Speeds alone do not prove a disc: the report has no type line, so present() is false.
    QVERIFY(!report.present());
    // The -5 of the last line leaves one entry of rate 0 with the text 0, not an empty list.
    QCOMPARE(report.speeds.size(), 1);
    QCOMPARE(report.speeds.first().iRate, 0);
    QCOMPARE(report.speeds.first().strDVDSpeed, QStringLiteral("0"));
}

void OzBurnCmdProcessTest::recorderBusLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    const QString writer = QStringLiteral("ACME Writer 9000 via usb");
    // The recorder pads its quoted fields with blanks, while the drive name has single blanks and
    // a bus at its end. Both differences must be evened out before the two can match.
    QTest::newRow("removable CD-ROM") << "\t0,1,0\t  1) 'ACME    ' 'Writer 9000     ' '1.0 ' Removable CD-ROM"
                                      << writer << "0,1,0";
    QTest::newRow("drive 12") << "\t0,12,0\t 12) 'ACME' 'Writer 9000' '1.0 ' Removable CD-ROM" << writer << "0,12,0";
    // The address is the leading triple; the number before the bracket, 0 here, plays no part.
    // Three digits are accepted in a place, while the row with 1000 is refused.
    QTest::newRow("bus 100") << "\t100,0,7\t  0) 'ACME' 'Writer 9000' '1.0 ' CD-ROM" << writer << "100,0,7";
    QTest::newRow("a disk") << "\t0,1,0\t  1) 'ACME' 'Writer 9000' '1.0 ' Removable Disk" << writer << "";
    // Writer 90 is the beginning of Writer 9000, so a match on a mere prefix would pick the wrong
    // drive.
    QTest::newRow("another drive") << "\t0,1,0\t  1) 'ACME' 'Writer 90' '1.0 ' Removable CD-ROM" << writer << "";
    QTest::newRow("four digits") << "\t0,1000,0\t  1) 'ACME' 'Writer 9000' '1.0 ' Removable CD-ROM" << writer << "";
    QTest::newRow("no address") << "scsibus0:" << writer << "";
}

void OzBurnCmdProcessTest::recorderBusLines()
{
    // The heading line comes first in the list, so the search must go past lines that do not
    // match.
    QCOMPARE(AgentParsers::findRecorderAddress({"scsibus0:", fetched<QString>("line")}, fetched<QString>("name")),
             fetched<QString>("address"));
}

void OzBurnCmdProcessTest::recorderDiscStatus_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty") << QStringList{"Mounted media type: DVD+R", "disk status:              empty"} << true;
    QTest::newRow("complete") << QStringList{"disk status:              complete"} << false;
    // Reading stops at the first status line; the later empty must not turn the answer to true.
    QTest::newRow("first status decides") << QStringList{"disk status: incomplete", "disk status: empty"} << false;
    // A missing status counts as not empty, so an unreadable answer does not pass for a blank
    // disc.
    QTest::newRow("no status") << QStringList{"Mounted media type: DVD+R"} << false;
}

void OzBurnCmdProcessTest::recorderDiscStatus()
{
    QCOMPARE(AgentParsers::recorderDiscIsEmpty(fetched<QStringList>("lines")), fetched<bool>("empty"));
}

void OzBurnCmdProcessTest::endlessScanEndsAtStop()
{
    FakeToolFolder tools;
    tools.install(QStringLiteral("burnagent"), QStringLiteral("endlessscan.sh"));
    OzDeviceManager manager;
    QElapsedTimer sinceStop;
    int found = -2;
    // UpdateDriver blocks until the tool ends, so it runs in a thread of its own while this one
    // calls Stop. The result is read after wait() has returned, when the thread no longer writes
    // to it.
    std::unique_ptr<QThread> scan(QThread::create([&] { found = manager.UpdateDriver(); }));
    scan->start();
    // Stop has to come while the scan is running; before it, no tool would be there to end.
    QTRY_VERIFY_WITH_TIMEOUT(startedToolPid(tools) > 0, 30000);
    const qint64 pid = startedToolPid(tools);
    sinceStop.start();
    manager.Stop();
    QVERIFY(scan->wait(30000));
    // One wait slice is 100 ms; a busy machine may add to it, but nowhere near the query limit.
    QVERIFY2(sinceStop.elapsed() < 3000, qPrintable(QString::number(sinceStop.elapsed())));
    // On Linux an ended process keeps its /proc entry until its parent has collected it, so this
    // checks both the ending and the collecting.
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
    // The drive printed before the stop is kept: a scan cut short gives its count, not a failure.
    QCOMPARE(found, 1);
}

void OzBurnCmdProcessTest::endlessScanEndsAtItsLimit()
{
    FakeToolFolder tools;
    tools.install(QStringLiteral("burnagent"), QStringLiteral("endlessscan.sh"));
    OzDeviceManager manager;
    OzBurnCmdProcess process(&manager);
    // Long enough for the fake to print its drive on a busy machine, far below the real limit.
    process.SetQueryLimit(3000);
    // Returns after the limit of 3000 ms, and with true, because reaching the limit is not counted
    // as a failed scan.
    QVERIFY(process.StartScanMacCDRom());
    QVERIFY(startedToolPid(tools) > 0);
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(startedToolPid(tools))));
    QCOMPARE(manager.GetBurnerInfoCount(), 1);
    QCOMPARE(manager.GetBurnerInfo(0)->strName, QStringLiteral("SLOW Drive via usb"));
}

void OzBurnCmdProcessTest::missingAgent()
{
    FakeToolFolder tools;
    OzDeviceManager manager;
    OzBurnerInfo* known = manager.GetExistOrCreateBurnerInfo(QStringLiteral("ACME Writer via usb"));
    // Marked as present so that the count of 0 after the failed scan proves that the scan took the
    // mark away.
    known->bExist = true;
    QCOMPARE(manager.UpdateDriver(), IDeviceManager::kScanFailed);
    QCOMPARE(manager.GetBurnerInfoCount(), 0);

    // The record outlives the failed scan, so known may still be used and the burner still opens.
    // Each request then fails in its own way: null, 0, false or an empty string.
    std::unique_ptr<OzBurner> burner(manager.OpenBurner(known->strName));
    QVERIFY(burner);
    QVERIFY(!burner->GetDiscInfo());
    QCOMPARE(burner->EjectDisc(), 0);
    QCOMPARE(burner->CloseDoor(), 0);
    OzBurnCmdProcess process(&manager);
    QVERIFY(!process.EjectDevice(known));
    QCOMPARE(process.GetMacDeviceByBurnerInfoName(known->strName), QString());
}

void OzBurnCmdProcessTest::outputCutAcrossReads()
{
    FakeToolFolder tools;
    tools.install(QStringLiteral("burnagent"), QStringLiteral("splitoutput.sh"));
    OzDeviceManager manager;
    QCOMPARE(manager.UpdateDriver(), 2);
    QCOMPARE(manager.GetBurnerInfo(0)->strName, QStringLiteral("SPLIT Drive via usb"));
    // Both bits must be there: a kind's name cut between two reads and taken as two lines would
    // lose its bit.
    QCOMPARE(manager.GetBurnerInfo(0)->iWriteType, 0x1 | 0x20);
    QCOMPARE(manager.GetBurnerInfo(1)->strName, QStringLiteral("LAST Drive via atapi"));
    QCOMPARE(manager.GetBurnerInfo(1)->iWriteType, 0x200);

    std::unique_ptr<OzBurner> burner(manager.OpenBurner(QStringLiteral("SPLIT Drive via usb")));
    const OzDiscInfo* disc = burner->GetDiscInfo();
    QVERIFY(disc);
    QCOMPARE(disc->iDiscType, 0x1A);
    // More than 32 bits can hold (4294967296), so the capacity must stay 64 bits wide all the way.
    QCOMPARE(disc->llCapacity, Q_INT64_C(4700372992));
    // The disc query puts the speeds into the manager's record of the drive, not into the disc
    // information.
    QCOMPARE(manager.GetBurnerInfo(0)->vecSpeeds.size(), 2);
}

void OzBurnCmdProcessTest::driveNameAndEraseResult()
{
    // The fake answers only when the name came as one argument, exactly.
    FakeToolFolder tools;
    tools.install(QStringLiteral("burnagent"), QStringLiteral("argumentecho.sh"));
    OzDeviceManager manager;
    const QString name = QStringLiteral("ODD \"Name\" $(touch x) -v; via usb");
    manager.GetExistOrCreateBurnerInfo(name);
    std::unique_ptr<OzBurner> burner(manager.OpenBurner(name));
    QVERIFY(burner->GetDiscInfo());
    // If a shell expanded the name, the touch in it would make a file x.
    QVERIFY(!QFile::exists(tools.path(QStringLiteral("x"))));
    QCOMPARE(burner->Erase(0), 1);

    // An agent that starts and ends without a word has erased nothing; the tray commands print
    // nothing when they succeed.
    tools.install(QStringLiteral("burnagent"), QStringLiteral("startsonly.sh"));
    // The script is replaced under the same name, while the burner still knows the disc from the
    // query above. So Erase gets as far as running the agent, and it is the silent end that makes
    // it 0.
    QCOMPARE(burner->Erase(0), 0);
    QCOMPARE(burner->EjectDisc(), 1);
}

QTEST_GUILESS_MAIN(OzBurnCmdProcessTest)
#include "tst_ozburncmdprocess.moc"

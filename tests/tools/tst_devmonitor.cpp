#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "discrig.h"
#include "imagestream.h"
#include "testsupport.h"

namespace {

QJsonObject drive(const char* product, const char* bus, const char* bsdName)
{
    return QJsonObject{{"vendor", "TESSALY"},
                       {"product", product},
                       {"bus", bus},
                       {"bsdName", bsdName},
                       {"writes", QJsonArray{"DVD-R", "DVD+R", "DVD+RW"}},
                       {"maxWriteSpeed", 22160}};
}

QJsonObject disc(const char* type, bool blank)
{
    return QJsonObject{{"type", type}, {"blank", blank}, {"appendable", blank}, {"blocks", 2295104}};
}

// Rewrites the drives file as the tests' drives do.
bool rewrite(const QString& path, const QJsonArray& drives)
{
    return DiscRig(path).setDrives(drives);
}

} // namespace

class DevMonitorTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_drives;
    QProcess m_monitor;

    // The next line the monitor prints; empty when none comes in time.
    QByteArray nextLine(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_monitor.canReadLine() && timer.elapsed() < timeoutMs)
            m_monitor.waitForReadyRead(100);
        return m_monitor.canReadLine() ? m_monitor.readLine().trimmed() : QByteArray();
    }

    void startMonitor(const QByteArray& drivesFile)
    {
        m_monitor.kill();
        m_monitor.waitForFinished();
        const QString settings = m_work.filePath(QStringLiteral("discrecording.ini"));
        QVERIFY(ToolTest::writeFile(settings, "[drives]\nbackend=simulated\nsimulated=" + drivesFile + "\n"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSALY_DISCRECORDING"), settings);
        m_monitor.setProcessEnvironment(environment);
        m_monitor.start(ToolTest::stagedProgram(QStringLiteral("devmonitor")), QStringList());
        QVERIFY(m_monitor.waitForStarted());
        // It says on standard error once it watches; changes before that would be its start state.
        QElapsedTimer timer;
        timer.start();
        QByteArray said;
        while (!said.contains("watching") && timer.elapsed() < 10000) {
            m_monitor.waitForReadyRead(50);
            said += m_monitor.readAllStandardError();
        }
        QVERIFY2(said.contains("watching"), said.constData());
    }

private slots:
    void init()
    {
        m_drives = m_work.filePath(QStringLiteral("drives.json"));
        QVERIFY(rewrite(m_drives, {drive("Writer A", "atapi", "sr0"), drive("Writer B", "usb", "sr1")}));
        startMonitor("drives.json");
    }

    void cleanup()
    {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }

    void discInsertedAndRemoved()
    {
        const QJsonObject idle = drive("Writer A", "atapi", "sr0");
        QJsonObject loaded = idle;
        loaded.insert(QStringLiteral("disc"), disc("DVD+R", true));
        QVERIFY(rewrite(m_drives, {loaded, drive("Writer B", "usb", "sr1")}));
        QCOMPARE(nextLine(),
                 QByteArray("Device Name: TESSALY Writer A via atapi;Disc Type: DVD+R;Disc Status: blank;"
                            "Disc Present: YES"));

        // A burn changes the disc but brings none: no line.
        QVERIFY(DiscRig(m_drives).changeDisc(0, {{"blank", false}, {"appendable", false}}));
        QCOMPARE(nextLine(300), QByteArray());
        loaded.insert(QStringLiteral("disc"), disc("DVD+R", false));

        // The tray opens: the disc is gone.
        loaded.insert(QStringLiteral("trayOpen"), true);
        QVERIFY(rewrite(m_drives, {loaded, drive("Writer B", "usb", "sr1")}));
        QCOMPARE(nextLine(),
                 QByteArray("Device Name: TESSALY Writer A via atapi;Disc Type: No Disc;Disc Status: none;"
                            "Disc Present: NO"));
    }

    // A disc taken out and another put in is an arrival, whether the monitor looks between the two
    // (the disc's going is reported first) or only after both (held, it sees the drive as it was
    // but for its count of disc changes), and whether the tray opens for it or the disc changes in
    // the closed tray.
    void discSwapped_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("byTray");
        QTest::newRow("within one look, through the tray") << true << true;
        QTest::newRow("within one look, tray closed") << true << false;
        QTest::newRow("looked at in between, through the tray") << false << true;
        QTest::newRow("looked at in between, tray closed") << false << false;
    }

    void discSwapped()
    {
        QFETCH(bool, held);
        QFETCH(bool, byTray);
        QJsonObject loaded = drive("Writer A", "atapi", "sr0");
        loaded.insert(QStringLiteral("disc"), disc("DVD-R", true));
        DiscRig discs(m_drives);
        QVERIFY(discs.setDrives({loaded, drive("Writer B", "usb", "sr1")}));
        const QByteArray arrival("Device Name: TESSALY Writer A via atapi;Disc Type: DVD-R;Disc Status: blank;"
                                 "Disc Present: YES");
        QCOMPARE(nextLine(), arrival);

        WatcherHold hold(pid_t(m_monitor.processId()), m_drives);
        if (!held)
            hold.release();
        QVERIFY2(!held || hold.isHeld(), qPrintable(hold.error()));
        // Held with the tray closed, the new disc takes the old one's place in one change.
        if (byTray)
            QVERIFY(discs.openTray(0));
        else if (!held)
            QVERIFY(discs.removeDisc(0));
        if (!held)
            QCOMPARE(nextLine(), QByteArray("Device Name: TESSALY Writer A via atapi;Disc Type: No Disc;"
                                            "Disc Status: none;Disc Present: NO"));
        QVERIFY(discs.insertDisc(0, disc("DVD-R", true)));
        hold.release();
        QCOMPARE(nextLine(), arrival);
        QCOMPARE(nextLine(300), QByteArray());
    }

    // A file that keeps changing is still looked at: a disc that comes while it does is reported
    // before the changes stop.
    void lookedAtWhileTheFileKeepsChanging()
    {
        DiscRig discs(m_drives);
        QVERIFY(discs.insertDisc(0, disc("DVD+R", true)));
        QElapsedTimer timer;
        timer.start();
        QByteArray line;
        for (int i = 0; line.isEmpty() && timer.elapsed() < 30000; ++i) {
            // Changes that are no event, a millisecond or so apart.
            QVERIFY(discs.changeDisc(0, {{"blocks", 2295104 - i % 2}}));
            if (m_monitor.canReadLine() || m_monitor.waitForReadyRead(1))
                line = m_monitor.canReadLine() ? m_monitor.readLine().trimmed() : QByteArray();
        }
        QCOMPARE(line, QByteArray("Device Name: TESSALY Writer A via atapi;Disc Type: DVD+R;Disc Status: blank;"
                                  "Disc Present: YES"));
    }

    // A name's line ends and field separators cannot make lines or fields of their own.
    void hostileNamesStayInTheirField()
    {
        QJsonObject hostile = drive("Writer;Disc Type: BD-R\tX", "atapi", "sr5");
        hostile.insert(QStringLiteral("vendor"), QStringLiteral("NEW\nremove device: TESSALY Writer A via atapi"));
        hostile.insert(QStringLiteral("disc"), disc("DVD+R", true));
        QVERIFY(rewrite(m_drives, {drive("Writer A", "atapi", "sr0"), drive("Writer B", "usb", "sr1"), hostile}));
        QCOMPARE(nextLine(),
                 QByteArray("Device Name: NEW.remove device: TESSALY Writer A via atapi Writer,Disc Type: BD-R.X "
                            "via atapi;Disc Type: DVD+R;Disc Status: blank;Disc Present: YES"));
        QCOMPARE(nextLine(1000), QByteArray());
    }

    void driveRemovedAndAdded()
    {
        QVERIFY(rewrite(m_drives, {drive("Writer A", "atapi", "sr0")}));
        QCOMPARE(nextLine(), QByteArray("remove device: TESSALY Writer B via usb"));

        QJsonObject returning = drive("Writer B", "usb", "sr1");
        returning.insert(QStringLiteral("disc"), disc("DVD+RW", false));
        QVERIFY(rewrite(m_drives, {drive("Writer A", "atapi", "sr0"), returning}));
        QCOMPARE(nextLine(),
                 QByteArray("Device Name: TESSALY Writer B via usb;Disc Type: DVD+RW;Disc Status: complete;"
                            "Disc Present: YES"));
    }

    // A file caught half written, or replaced by another file, costs no event.
    void survivesBrokenAndReplacedFiles()
    {
        // The replacement starts as a copy, so that its drives count their disc changes on.
        const QString replacement = m_work.filePath(QStringLiteral("new.json"));
        QFile::remove(replacement);
        QVERIFY(QFile::copy(m_drives, replacement));
        QFile broken(m_drives);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("{\"drives\": [");
        broken.close();
        // It reads the broken file before it is replaced: it says so on standard error.
        QByteArray said;
        const auto saidSoFar = [&] { return said += m_monitor.readAllStandardError(); };
        WAIT_UNTIL(QStringLiteral("the monitor to read the broken drives file"),
                   saidSoFar().contains("drives.json: not a drives file"),
                   QStringLiteral("standard error \"%1\", lines \"%2\"")
                       .arg(QString::fromLocal8Bit(said), QString::fromLocal8Bit(m_monitor.peek(4096))),
                   30);

        QJsonObject loaded = drive("Writer B", "usb", "sr1");
        loaded.insert(QStringLiteral("disc"), disc("CD-R", true));
        QVERIFY(rewrite(replacement, {drive("Writer A", "atapi", "sr0"), loaded}));
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_drives).constData()) == 0);
        QCOMPARE(nextLine(),
                 QByteArray("Device Name: TESSALY Writer B via usb;Disc Type: CD-R;Disc Status: blank;"
                            "Disc Present: YES"));
        // The new file is watched too.
        loaded.insert(QStringLiteral("trayOpen"), true);
        QVERIFY(rewrite(m_drives, {drive("Writer A", "atapi", "sr0"), loaded}));
        QCOMPARE(nextLine(),
                 QByteArray("Device Name: TESSALY Writer B via usb;Disc Type: No Disc;Disc Status: none;"
                            "Disc Present: NO"));
    }

    // Ending would only make the engine start it again at once, over and over.
    void waitsForADrivesFileThatIsNotThereYet()
    {
        const QString later = m_work.filePath(QStringLiteral("later.json"));
        QFile::remove(later);
        startMonitor("later.json");
        QTest::qWait(300);
        QCOMPARE(m_monitor.state(), QProcess::Running);

        QJsonObject loaded = drive("Writer C", "scsi", "sr2");
        loaded.insert(QStringLiteral("disc"), disc("DVD-R", true));
        QVERIFY(rewrite(later, {loaded}));
        QCOMPARE(nextLine(),
                 QByteArray("Device Name: TESSALY Writer C via scsi;Disc Type: DVD-R;Disc Status: blank;"
                            "Disc Present: YES"));
    }
};

QTEST_GUILESS_MAIN(DevMonitorTest)
#include "tst_devmonitor.moc"

// The burn agent's burns and erases, run as a process on simulated drives: what reaches the
// simulated disc, the lines the burn engine reads, and the exit status it judges the run by.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QtTest>

#include <sys/stat.h>

#include "agentrig.h"
#include "testsupport.h"

namespace {

// Gives an empty array for a file that cannot be opened, the same as for an empty one. Comparing
// two results proves something only when one of them is known to hold bytes, hence the checks that
// makeIso returned a path.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The last byte count of the written-size lines.
qint64 lastHandedOver(const QByteArray& out)
{
    // Takes the text after the first colon, so "xxxnowwritedisosize:5000000" gives 5000000. The -1
    // keeps a run that printed no such line apart from one that reported 0 bytes.
    const QStringList lines = linesOf(out).filter(QStringLiteral("xxxnowwritedisosize:"));
    return lines.isEmpty() ? -1 : lines.last().section(QLatin1Char(':'), 1).trimmed().toLongLong();
}

// Compares whole lines, unlike contains() on the raw output: a message that shares its line with
// another one is not found. Use it where the line must stand alone.
bool hasLine(const QByteArray& out, const char* line)
{
    return linesOf(out).contains(QLatin1String(line));
}

// A drive of the rig with a blank DVD+R unless told otherwise.
QJsonObject writer(const QJsonObject& extra = QJsonObject())
{
    // `extra` replaces whole entries: a row with its own "disc" states type, blankness and, where
    // it matters, the block count again. A null "disc" stands for an empty drive.
    return merged(AgentRig::dvdWriter(AgentRig::disc(QStringLiteral("DVD+R"), true)), extra);
}

// The image tool's end of a shared ISO stream, in a process of its own.
class StreamWriter {
public:
    // The writer prints "ready" after it has created the stream and stored the size, if it stores
    // one. Waiting for that line keeps the agent from looking for a stream that does not exist
    // yet. The program is started by relative path, so the test must run in the folder that holds
    // it.
    bool start(const QString& name, const QString& image, const QStringList& options = QStringList())
    {
        m_process.start(QStringLiteral("./streamwriter"), QStringList{name, image} + options);
        return m_process.waitForReadyRead(30000) && m_process.readLine() == "ready\n";
    }

    // True when the writing ends without help within `ms`: all of it was read, or the stream
    // was stopped.
    bool endsByItself(int ms)
    {
        // Must be called before finish(): closing the writer's input makes the writer stop the
        // stream itself, which would hide an agent that left it running. When the time runs out
        // there is no line to read, so the comparison gives false.
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < ms)
            m_process.waitForReadyRead(100);
        return m_process.readLine() == "ended\n";
    }

    // Lets the writer release the stream once the reader is done.
    int finish()
    {
        // The writer holds the stream until its input closes, so this is what lets it end. Its
        // exit status is 0 when every write was taken and 4 when one was cut short, which is why
        // the tests of broken streams ignore the result.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        return m_process.exitCode();
    }

private:
    QProcess m_process;
};

QString streamName()
{
    // A random number in the name keeps test runs side by side, and the rows of one run, from
    // meeting on the same stream.
    return QStringLiteral("burn%1.txt.xxx_mem").arg(QRandomGenerator::global()->bounded(1000000000));
}

} // namespace

// Each test sets up a simulated drive and an image, runs the agent, and then looks in up to three
// places: the bytes in "burned.iso", the lines on both output channels with the exit status, and
// the drive's entry, where "lastBurn" and "lastErase" tell what the drive was asked to do. The
// status is 0 for success and 2 for the failures tested here. A rig belongs to one row, so nothing
// carries over between rows.
class TestAgentBurn : public QObject {
    Q_OBJECT

private slots:
    void burnIsoFile();
    void burnStream();
    void eraseFirst();
    void discRefused_data();
    void discRefused();
    void usedCdRwBurnedWithoutErase();
    void requestedSpeed_data();
    void requestedSpeed();
    void burnFailures_data();
    void burnFailures();
    void killedWhileBurning();
    void isoFileProblems_data();
    void isoFileProblems();
    void imageShrinksWhileBurning();
    void streamProblems_data();
    void streamProblems();
    void oddSizesPadded_data();
    void oddSizesPadded();
    void streamFailuresStopTheStream_data();
    void streamFailuresStopTheStream();
    void imageNotARegularFile_data();
    void imageNotARegularFile();
    void eraseCommand_data();
    void eraseCommand();
};

void TestAgentBurn::burnIsoFile()
{
    AgentRig rig;
    rig.setDrives({writer()});
    // Larger than the agent's ring, so its positions wrap several times.
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 3 * 1000 * 1000);
    QVERIFY(!iso.isEmpty());
    const QByteArray image = contents(iso);

    // Names the drive by its descriptive text; the other burns pass the number "0". Both forms
    // must find the same drive.
    const AgentRig::Run run = rig.run({"-burniso", "ACME Writer 9000 via usb", iso});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(contents(rig.path("burned.iso")) == image);

    QVERIFY(run.out.contains("\ntotal_size= " + QByteArray::number(image.size()) + "\n"));
    // The last progress line must reach the full size, or the engine's count would stop short of
    // the end.
    QCOMPARE(lastHandedOver(run.out), qint64(image.size()));
    QVERIFY(hasLine(run.out, "Fixating..."));
    QVERIFY(hasLine(run.out, "Fixating time:"));
    QVERIFY(hasLine(run.out, "burner thread succeed."));
    QVERIFY(run.out.endsWith("\nburn successfully.\n\n"));
    QVERIFY(!run.out.contains("burnfailedmes:"));

    const QJsonObject drive = rig.drive(0);
    QCOMPARE(drive.value("disc").toObject().value("blank").toBool(), false);
    QCOMPARE(drive.value("lastBurn").toObject().value("result").toString(), QStringLiteral("done"));
    // Without a speed argument the key is left out altogether, not stored as 0.
    QVERIFY(!drive.value("lastBurn").toObject().contains("requestedSpeed"));
}

void TestAgentBurn::burnStream()
{
    AgentRig rig;
    rig.setDrives({writer()});
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 2500 * 1000, 7);
    QVERIFY(!iso.isEmpty());
    const QByteArray image = contents(iso);

    StreamWriter writer;
    const QString name = streamName();
    QVERIFY(writer.start(name, iso));
    // The speed comes with spaces around it in the same argument and must still be understood: 4
    // times 1385 kB/s is the 5540 checked below.
    const AgentRig::Run run = rig.run({"-burnermem", "0", name, " -speed=4 "});
    // The writer is ended before the agent's results are checked, because a failing check returns
    // from the function at once. Status 0 shows that the agent read the stream to its end.
    QCOMPARE(writer.finish(), 0);

    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("\ncalculating image size...isosize=" + QByteArray::number(image.size()) + "\r\n"));
    QVERIFY(contents(rig.path("burned.iso")) == image);
    QCOMPARE(lastHandedOver(run.out), qint64(image.size()));
    QVERIFY(run.out.endsWith("\nburn successfully.\n\n"));
    QCOMPARE(rig.drive(0).value("lastBurn").toObject().value("requestedSpeed").toInt(), 5540);
}

void TestAgentBurn::eraseFirst()
{
    AgentRig rig;
    // A rewritable DVD that is not blank makes the agent erase before it burns, with no option
    // asking for it.
    rig.setDrives({writer({{"disc", AgentRig::disc("DVD-RW", false)}})});
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 100 * 1000);
    QVERIFY(!iso.isEmpty());

    const AgentRig::Run run = rig.run({"-burniso", "0", iso});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(contents(rig.path("burned.iso")) == contents(iso));
    // The engine tells an erase by these lines, each of which must stand on a line of its own.
    const QStringList lines = linesOf(run.out);
    // indexOf() gives -1 for a line that is missing. The chain of comparisons below therefore
    // checks presence as well as order: once `begin` is at least 0, each later index must be
    // larger than the one before it.
    const int begin = lines.indexOf("begin erasing...");
    // Progress is shown as plus signs on the same line, so any number of them, even none, is
    // accepted.
    const int erasing = lines.indexOf(QRegularExpression("^erasing\\.\\.\\.\\+*$"));
    const int finished = lines.indexOf("finished erase...");
    // The track's first message may follow on the same line, depending on which comes first.
    const int burning = lines.indexOf(QRegularExpression("^begin burning\\.\\.\\.(\\*\\*\\*kDRTrackMessagePreBurn)?$"));
    QVERIFY2(begin >= 0 && erasing > begin && finished > erasing && burning > finished, run.out.constData());
    QVERIFY(lines.indexOf("succeed.") > erasing);
    QVERIFY(run.out.contains("\nwait for 10 seconds for device..."));
    QVERIFY(run.out.endsWith("\nburn successfully.\n\n"));
    // The output alone could claim an erase; the drive's entry shows that the drive carried it
    // out.
    QCOMPARE(rig.drive(0).value("lastErase").toObject().value("result").toString(), QStringLiteral("done"));
}

void TestAgentBurn::discRefused_data()
{
    // The error column is text from standard error with its line ends, so the message must stand
    // on a line of its own.
    QTest::addColumn<QJsonObject>("drive");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("used DVD-R") << writer({{"disc", AgentRig::disc("DVD-R", false)}})
                                << QByteArray("\nread-only media not blank.\n");
    QTest::newRow("used DVD+R DL") << writer({{"disc", AgentRig::disc("DVD+R DL", false)}})
                                   << QByteArray("\nread-only media not blank.\n");
    // Recordable Blu-ray has a message of its own, different from that of the DVD types.
    QTest::newRow("used BD-R") << writer({{"disc", AgentRig::disc("BD-R", false)}})
                               << QByteArray("\nread-only media(BDR) not blank.\n");
    // Marked blank, so that only its type can be the reason for the refusal.
    QTest::newRow("BD-ROM") << writer({{"disc", AgentRig::disc("BD-ROM", true)}}) << QByteArray("\nunknown media kind.\n");
    QTest::newRow("disc of unknown type") << writer({{"disc", AgentRig::disc("HD DVD-R", true)}})
                                          << QByteArray("\nunknown media kind.\n");
    QTest::newRow("no disc") << writer({{"disc", QJsonValue()}}) << QByteArray("\nno media present.\n");
    // A "fail" list inside the drive's entry makes this drive's own calls fail; the list passed to
    // setDrives() is the top-level one.
    QTest::newRow("no media information") << writer({{"fail", QJsonArray{"mediaInfo"}}})
                                          << QByteArray("\ncall CFDictionaryGetValue for kDRDeviceMediaInfoKey failed.\n");
    QTest::newRow("exclusive access refused") << writer({{"fail", QJsonArray{"exclusiveAccess"}}})
                                              << QByteArray("\ncall DRDeviceAcquireExclusiveAccess failed.\n");
}

void TestAgentBurn::discRefused()
{
    QFETCH(QJsonObject, drive);
    QFETCH(QByteArray, error);
    AgentRig rig;
    rig.setDrives({drive});
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 700 * 1000);
    QVERIFY(!iso.isEmpty());

    const AgentRig::Run run = rig.run({"-burniso", "0", iso});
    QVERIFY(run.finished);
    QVERIFY2(run.err.contains(error), run.err.constData());
    QVERIFY(hasLine(run.out, "burner thread failed."));
    // Without these two the engine would take the run for a good burn.
    QVERIFY2(linesOf(run.out).filter(QRegularExpression("^burnfailedmes: burn failed\\.\\.\\. failed: ")).size() == 1,
             run.out.constData());
    // The failure line and this status are checked separately, since a run with the right message
    // but status 0 would still be misjudged.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("\nburn failed.\n\n"));
    QVERIFY(!run.out.contains("burn successfully"));
    // The refusal must come before any write: even an empty output file would mean that the burn
    // had been started.
    QVERIFY(!QFile::exists(rig.path("burned.iso")));
}

void TestAgentBurn::usedCdRwBurnedWithoutErase()
{
    AgentRig rig;
    // The counterpart of eraseFirst(): a used CD-RW is burned as it is, while a used DVD-RW is
    // erased first.
    rig.setDrives({writer({{"disc", AgentRig::disc("CD-RW", false, 359847)}})});
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 100 * 1000);
    const AgentRig::Run run = rig.run({"-burniso", "0", iso});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.out.contains("begin erasing"));
    QVERIFY(contents(rig.path("burned.iso")) == contents(iso));
}

void TestAgentBurn::requestedSpeed_data()
{
    QTest::addColumn<QString>("disc");
    QTest::addColumn<QStringList>("speed");
    QTest::addColumn<int>("requested"); // kB/s, 0 when none is asked for
    QTest::addColumn<QString>("desktop"); // the locale of a desktop that starts the agent; none: C

    // One DVD speed counts as 1385 kB/s and one CD speed as 176 kB/s, so the same "-speed=4" gives
    // 5540 or 704 depending on the disc in the drive.
    QTest::newRow("4x DVD") << "DVD+R" << QStringList{"-speed=4"} << 5540 << QString();
    QTest::newRow("4x CD") << "CD-R" << QStringList{"-speed=4"} << 704 << QString();
    // 2.4 times 1385 is exactly 3324. A parser that follows a decimal-comma locale would stop at
    // the point, read 2 and ask for 2770, which is what the desktop row after this one would
    // reveal.
    QTest::newRow("fractional") << "DVD-R" << QStringList{"-speed=2.4"} << 3324 << QString();
    // Started directly, not by the engine, which would hand it the C locale.
    QTest::newRow("fractional on a decimal-comma desktop")
        << "DVD-R" << QStringList{"-speed=2.4"} << 3324 << kDecimalCommaLocale;
    QTest::newRow("inside other text") << "DVD+R" << QStringList{" -speed=8 "} << 11080 << QString();
    // A number too small to be a speed is treated like no number: the burn goes on without a
    // requested speed and still succeeds.
    QTest::newRow("below 0.1") << "DVD+R" << QStringList{"-speed=0.05"} << 0 << QString();
    QTest::newRow("letters") << "DVD+R" << QStringList{"-speed=fast"} << 0 << QString();
    QTest::newRow("no speed argument") << "DVD+R" << QStringList() << 0 << QString();
}

void TestAgentBurn::requestedSpeed()
{
    QFETCH(QString, disc);
    QFETCH(QStringList, speed);
    QFETCH(int, requested);
    QFETCH(QString, desktop);
    AgentRig rig;
    if (!desktop.isEmpty()) {
        const QByteArray locale = desktop.toLatin1();
        // The macro returns from the function it stands in when the locale is missing, so it has
        // to be used here in the test function and not in a helper.
        VERIFY_SYSTEM_HAS_LOCALE(locale.constData());
        // Has to come before the run, since the rig starts the agent in the environment it holds
        // at that moment.
        rig.setEnvironment(desktopEnvironment(locale.constData()));
    }
    rig.setDrives({writer({{"disc", AgentRig::disc(disc, true)}})});
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 50 * 1000);
    QCOMPARE(rig.run(QStringList{"-burniso", "0", iso} + speed).exitCode, 0);
    const QJsonObject lastBurn = rig.drive(0).value("lastBurn").toObject();
    QCOMPARE(lastBurn.value("result").toString(), QStringLiteral("done"));
    QCOMPARE(lastBurn.value("requestedSpeed").toInt(), requested);
    // toInt() gives 0 for a missing key too, so the comparison above cannot tell "absent" from
    // "stored as 0"; this one can.
    QCOMPARE(lastBurn.contains("requestedSpeed"), requested != 0);
}

void TestAgentBurn::burnFailures_data()
{
    // Failures are injected in two places: `drive` carries those of the drive and its disc, `fail`
    // the top-level ones that belong to no single drive. `error` is extra text on standard error;
    // where it is empty, that check passes for any output.
    QTest::addColumn<QJsonObject>("drive");
    QTest::addColumn<QJsonArray>("fail");
    QTest::addColumn<QString>("failureLine"); // the whole "burnfailedmes:" line
    QTest::addColumn<QByteArray>("error");

    // The dash is one character of three UTF-8 bytes and must come out as a single point in the
    // failure line.
    QTest::newRow("write error at a byte")
        << writer({{"burnFailure", QJsonObject{{"atByte", 300000}, {"message", QString::fromUtf8("Medium error \xe2\x80\x94 write")}}}})
        << QJsonArray() << "burnfailedmes: burn failed... failed: Medium error . write" << QByteArray();
    // The drive reports a state but no message, so the agent has to supply a text; an empty reason
    // would leave the engine nothing to show.
    QTest::newRow("failure without a text") << writer({{"burnFailure", QJsonObject{{"state", "closing session"}}}})
                                            << QJsonArray()
                                            << "burnfailedmes: burn failed... failed: no error message available."
                                            << QByteArray();
    // 100 blocks of 2048 bytes are 204800 bytes, less than the 700000 bytes of payload in the
    // image.
    QTest::newRow("disc too small") << writer({{"disc", AgentRig::disc("DVD+R", true, 100)}}) << QJsonArray()
                                    << "burnfailedmes: burn failed... failed: The data do not fit on the disc."
                                    << QByteArray();
    // When the burn cannot even be set up, the failure line carries one general reason, and
    // standard error names the call that failed. The rows down to the property set follow this
    // pattern.
    QTest::newRow("track not made") << writer() << QJsonArray{"track"}
                                    << "burnfailedmes: burn failed... failed: call StaticBurn failed."
                                    << QByteArray("\ncall DRTrackCreate failed.\n");
    QTest::newRow("burn not made") << writer({{"fail", QJsonArray{"burn"}}}) << QJsonArray()
                                   << "burnfailedmes: burn failed... failed: call StaticBurn failed."
                                   << QByteArray("\nwarning: call DRBurnCreate failed.\n");
    QTest::newRow("no notification centre") << writer() << QJsonArray{"notificationCenter"}
                                            << "burnfailedmes: burn failed... failed: call StaticBurn failed."
                                            << QByteArray("\nwarning: call DRNotificationCenterCreate failed.\n");
    QTest::newRow("no run-loop source") << writer() << QJsonArray{"runLoopSource"}
                                        << "burnfailedmes: burn failed... failed: call StaticBurn failed."
                                        << QByteArray("\nwarning: call DRNotificationCenterCreateRunLoopSource failed.\n");
    QTest::newRow("no property set") << writer() << QJsonArray{"properties"}
                                     << "burnfailedmes: burn failed... failed: call StaticBurn failed."
                                     << QByteArray("\ncall CFDictionaryCreateMutable failed.\n");
    // The properties are left out and the burn goes on; without a track length the burn fails.
    QTest::newRow("no numbers") << writer() << QJsonArray{"numbers"}
                                << "burnfailedmes: burn failed... failed: The track has no length."
                                << QByteArray("\ncall CFNumberCreate failed.\n");
}

void TestAgentBurn::burnFailures()
{
    QFETCH(QJsonObject, drive);
    QFETCH(QJsonArray, fail);
    QFETCH(QString, failureLine);
    QFETCH(QByteArray, error);
    AgentRig rig;
    rig.setDrives({drive}, fail);
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 700 * 1000);

    const AgentRig::Run run = rig.run({"-burniso", "0", iso, "-speed=4"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    // Compares the whole list: one failure must give exactly one line, even when several steps of
    // the agent notice it.
    QCOMPARE(linesOf(run.out).filter("burnfailedmes:"), QStringList{failureLine});
    QVERIFY2(run.err.contains(error), run.err.constData());
    QVERIFY(run.err.endsWith("\nburn failed.\n\n"));
    QVERIFY(!run.out.contains("burn successfully"));
    QVERIFY(hasLine(run.out, "burner thread failed."));
    QVERIFY(!run.out.contains("burner thread succeed."));
}

void TestAgentBurn::killedWhileBurning()
{
    // An agent killed halfway leaves a disc that holds bytes: it must not read as blank.
    AgentRig rig;
    rig.setDrives({writer()});
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 3 * 1000 * 1000);
    StreamWriter writer;
    const QString name = streamName();
    // "holdafter" makes the writer fall silent after 1500000 bytes without stopping the stream.
    // The burn then waits for data and cannot finish before the kill, however fast the machine is.
    QVERIFY(writer.start(name, iso, {QStringLiteral("holdafter"), QStringLiteral("1500000")}));
    QProcess agent;
    rig.start(agent, {"-burnermem", "0", name});
    QVERIFY(agent.waitForStarted());
    // Bytes in the output file prove that the burn is under way; killing earlier could leave a
    // disc that is rightly still blank.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(rig.path("burned.iso")).size() > 0, 30000);
    agent.kill();
    QVERIFY(agent.waitForFinished());
    // The writer's result is not checked: with "holdafter" it does not count its writing as done,
    // and stops the stream once its input closes.
    writer.finish();
    const QJsonObject drive = rig.drive(0);
    // The result of a burn is missing because the agent had no chance to enter one. The disc's
    // state must therefore have been saved before the end of the burn.
    QVERIFY(!drive.contains("lastBurn"));
    // The default of true makes a missing key fail the check, so the drives file must say outright
    // that the disc is not blank; the same holds for "appendable" below.
    QCOMPARE(drive.value("disc").toObject().value("blank").toBool(true), false);
    QCOMPARE(drive.value("disc").toObject().value("appendable").toBool(true), false);
}

void TestAgentBurn::isoFileProblems_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("error");
    // The file names are resolved against the rig's folder, so "." in the next row is that folder
    // itself, which exists but is no image. The empty file opens and is refused one step later,
    // when its size is determined, hence the different message.
    QTest::newRow("missing") << "absent.iso" << QByteArray("\nopen iso file failed. filename: ");
    QTest::newRow("folder") << "." << QByteArray("\nopen iso file failed. filename: ");
    QTest::newRow("empty") << "empty.iso" << QByteArray("\nseek iso file failed. filename: ");
}

void TestAgentBurn::isoFileProblems()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, error);
    AgentRig rig;
    rig.setDrives({writer()});
    QFile empty(rig.path("empty.iso"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();

    const AgentRig::Run run = rig.run({"-burniso", "0", rig.path(file)});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(error), run.err.constData());
    // The engine names the failure from this line.
    QCOMPARE(linesOf(run.out).filter("burnfailedmes:").size(), 1);
    QVERIFY(run.err.endsWith("\nburn failed.\n\n"));
    QVERIFY(!rig.drive(0).contains("lastBurn")); // the drive was never touched
}

void TestAgentBurn::imageShrinksWhileBurning()
{
    // The erase before the burn holds the burn back for ten seconds while the agent has read the
    // first piece of the image; the file then loses its end. The agent must end the burn rather
    // than leave it waiting for bytes that will not come.
    AgentRig rig;
    rig.setDrives({writer({{"disc", AgentRig::disc("DVD-RW", false)}})});
    const QString iso = rig.path("image.iso");
    QFile image(iso);
    QVERIFY(image.open(QIODevice::WriteOnly));
    // The 12 MiB are far more than the agent's ring, which an image of about 3 MB already wraps
    // several times. Most of the file is therefore still unread when it is cut.
    QVERIFY(image.resize(12 * 1024 * 1024));
    image.close();

    QProcess agent;
    rig.start(agent, {"-burniso", "0", iso});
    QByteArray out;
    // Output is gathered across reads, because the text may arrive in pieces. The loop also ends
    // when the agent exits or stays silent for 30 seconds; the check after it tells these cases
    // apart.
    while (!out.contains("begin erasing...") && agent.waitForReadyRead(30000))
        out += agent.readAllStandardOutput();
    QVERIFY(out.contains("begin erasing..."));
    // Has to happen during the wait that follows the erase. The size was fixed when the agent
    // started, so it still expects 12 MiB and finds only 1 MiB.
    QVERIFY(QFile::resize(iso, 1024 * 1024));
    // The limit has to cover the ten-second wait for the device as well as the failing burn.
    QVERIFY(agent.waitForFinished(60000));
    out += agent.readAllStandardOutput();
    const QByteArray err = agent.readAllStandardError();

    QCOMPARE(agent.exitCode(), 2);
    QVERIFY2(err.contains("\nread iso file failed.\n"), err.constData());
    QVERIFY(linesOf(out).filter("burnfailedmes:").size() == 1);
    QVERIFY(err.endsWith("\nburn failed.\n\n"));
}

void TestAgentBurn::streamProblems_data()
{
    QTest::addColumn<QStringList>("writerOptions");
    QTest::addColumn<QByteArray>("sizeLine"); // empty: no "isosize=" line at all
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<bool>("burnStarts");

    // The size stored is that of the whole image, so the agent starts a burn it cannot finish.
    // Only the start of the size line is compared, as the image's exact size depends on the image
    // tool.
    QTest::newRow("stopped half-way") << QStringList{"stopafter", "1500000"} << QByteArray("isosize=")
                                      << QByteArray("\nread iso file failed.\n") << true;
    // The writer announces 4000000 bytes but delivers the smaller image and then flushes: the
    // agent must see the end of the data as an error instead of waiting for the rest.
    QTest::newRow("shorter than its size") << QStringList{"size", "4000000"} << QByteArray("isosize=4000000\r\n")
                                           << QByteArray("\nread iso file failed.\n") << true;
    // This row and the next end in the same error but differ in the size line: a stored 0 is
    // printed, while a size that was not stored prints no line.
    QTest::newRow("no size stored") << QStringList{"nosize"} << QByteArray()
                                    << QByteArray("\nno image size in share file ") << false;
    QTest::newRow("size 0") << QStringList{"size", "0"} << QByteArray("isosize=0\r\n")
                            << QByteArray("\nno image size in share file ") << false;
}

void TestAgentBurn::streamProblems()
{
    QFETCH(QStringList, writerOptions);
    QFETCH(QByteArray, sizeLine);
    QFETCH(QByteArray, error);
    QFETCH(bool, burnStarts);
    AgentRig rig;
    rig.setDrives({writer()});
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 3 * 1000 * 1000, 3);

    StreamWriter writer;
    const QString name = streamName();
    QVERIFY(writer.start(name, iso, writerOptions));
    const AgentRig::Run run = rig.run({"-burnermem", "0", name}, 60000);
    writer.finish();

    // Checked first, because a run that was cut off at the time limit has no meaningful exit
    // status or output.
    QVERIFY2(run.finished, "the agent waited for bytes that never came");
    QCOMPARE(run.exitCode, 2);
    QVERIFY(sizeLine.isEmpty() ? !run.out.contains("isosize=") : run.out.contains(sizeLine));
    QVERIFY2(run.err.contains(error), run.err.constData());
    QVERIFY(run.err.endsWith("\nburn failed.\n\n"));
    QCOMPARE(linesOf(run.out).filter("burnfailedmes:").size(), 1);
    // Without a "lastBurn" entry the chain of lookups ends in an empty string, which equals
    // QString(). The rows without a usable size thus require that no burn was recorded.
    QCOMPARE(rig.drive(0).value("lastBurn").toObject().value("result").toString(),
             burnStarts ? QStringLiteral("failed") : QString());
}

void TestAgentBurn::oddSizesPadded_data()
{
    QTest::addColumn<bool>("byStream");
    QTest::addColumn<int>("size");
    for (const bool byStream : {false, true}) {
        // The sizes sit around the edges: less than one block, one byte more than a block, one
        // byte more than the 1 MiB given to the writer's stream, and several times that. Both ways
        // of delivery get the same sizes.
        for (const int size : {1, 1000, 2049, 1048577, 5000000})
            QTest::addRow("%s, %d bytes", byStream ? "stream" : "file", size) << byStream << size;
    }
}

void TestAgentBurn::oddSizesPadded()
{
    // Every byte handed in is burned; the last block is filled with zeros.
    QFETCH(bool, byStream);
    QFETCH(int, size);
    AgentRig rig;
    rig.setDrives({writer()});
    QByteArray data(size, Qt::Uninitialized);
    // Fills whole 4-byte words only; the line below sets the last byte. Together they define every
    // byte as long as the size leaves a remainder of 0 or 1 when divided by 4, as all the listed
    // sizes do. The size is also the seed, so a row gives the same bytes on each run.
    QRandomGenerator(size).fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    // The last byte is not zero, so losing it cannot pass for the zeros that fill the block.
    data[size - 1] = '\x5a';
    QFile image(rig.path("odd.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write(data) == size);
    image.close();

    AgentRig::Run run;
    if (byStream) {
        StreamWriter writer;
        const QString name = streamName();
        QVERIFY(writer.start(name, image.fileName()));
        run = rig.run({"-burnermem", "0", name});
        QCOMPARE(writer.finish(), 0);
    } else {
        run = rig.run({"-burniso", "0", image.fileName()});
    }
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.endsWith("\nburn successfully.\n\n"));
    // The progress counts the bytes handed in, without the padding.
    QCOMPARE(lastHandedOver(run.out), qint64(size));
    // Rounds up to whole blocks of 2048: 1 gives 2048, 2049 gives 4096 and 1048577 gives 1050624.
    const int padded = (size + 2047) / 2048 * 2048;
    QCOMPARE(contents(rig.path("burned.iso")), data + QByteArray(padded - size, '\0'));
}

void TestAgentBurn::streamFailuresStopTheStream_data()
{
    QTest::addColumn<QJsonObject>("drive");
    QTest::addColumn<QString>("dev");
    QTest::addColumn<QStringList>("writerOptions");
    QTest::addColumn<QString>("reason"); // what the failure line says

    // The rig has a single drive, number 0, so "3" fails at the lookup. The agent has to stop a
    // stream it was given on the command line but has not begun to burn.
    QTest::newRow("no such drive") << writer() << "3" << QStringList() << "invalid device name: 3.";
    QTest::newRow("no size stored yet") << writer() << "0" << QStringList{"nosize"} << "no image size in share file";
    QTest::newRow("disc too small") << writer({{"disc", AgentRig::disc("DVD+R", true, 100)}}) << "0" << QStringList()
                                    << "The data do not fit on the disc.";
    QTest::newRow("drive refused") << writer({{"fail", QJsonArray{"exclusiveAccess"}}}) << "0" << QStringList()
                                   << "call DRDeviceAcquireExclusiveAccess failed.";
    // The empty object is a mark for the test function, which then overwrites the drives file with
    // text that is not JSON.
    QTest::newRow("drives file unreadable") << QJsonObject() << "0" << QStringList()
                                            << "disc recording service not available:";
}

void TestAgentBurn::streamFailuresStopTheStream()
{
    // The image tool on the other side must not wait for ever: every failure stops the stream.
    QFETCH(QJsonObject, drive);
    QFETCH(QString, dev);
    QFETCH(QStringList, writerOptions);
    QFETCH(QString, reason);
    AgentRig rig;
    rig.setDrives({drive});
    if (drive.isEmpty()) {
        QFile drives(rig.path("drives.json"));
        QVERIFY(drives.open(QIODevice::WriteOnly | QIODevice::Truncate) && drives.write("{ not json") > 0);
    }
    // Larger than the stream's ring, so the writer is still waiting for room when the agent gives up.
    const QString iso = rig.makeIso(QStringLiteral("image.iso"), 3 * 1000 * 1000, 5);

    StreamWriter writer;
    const QString name = streamName();
    QVERIFY(writer.start(name, iso, writerOptions));
    const AgentRig::Run run = rig.run({"-burnermem", dev, name});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    const QStringList failures = linesOf(run.out).filter("burnfailedmes:");
    // Looks for the reason inside the line, since some messages go on after it.
    QVERIFY2(failures.size() == 1 && failures.first().contains(reason), run.out.constData());
    // Asked before finish(), while the writer's input is still open: at this point only the agent
    // can have ended the writer's wait.
    QVERIFY2(writer.endsByItself(20000), "the stream was left running");
    writer.finish();
}

void TestAgentBurn::imageNotARegularFile_data()
{
    QTest::addColumn<QString>("image");
    QTest::newRow("FIFO") << "fifo.iso";
    // An absolute path passes through absoluteFilePath() unchanged, while "fifo.iso" lands in the
    // rig's folder. The device would deliver bytes without end, so the agent has to refuse it by
    // its kind and not by reading it.
    QTest::newRow("character device") << "/dev/zero";
}

void TestAgentBurn::imageNotARegularFile()
{
    QFETCH(QString, image);
    AgentRig rig;
    rig.setDrives({writer()});
    QVERIFY(::mkfifo(QFile::encodeName(rig.path("fifo.iso")).constData(), 0600) == 0);

    // Nobody writes the FIFO: an agent that opens it blocks until the guard ends it.
    const AgentRig::Run run = rig.run({"-burniso", "0", QDir(rig.path(".")).absoluteFilePath(image)}, 20000);
    QVERIFY2(run.finished, "the agent blocked on the image");
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("\nopen iso file failed. filename: "));
    // The failure line must give the real reason, which the general "open iso file failed" on
    // standard error does not.
    QVERIFY2(linesOf(run.out).filter("burnfailedmes:").filter("not a regular file").size() == 1, run.out.constData());
    QVERIFY(!rig.drive(0).contains("lastBurn"));
}

void TestAgentBurn::eraseCommand_data()
{
    // An erase that cannot be started (no disc, no erase object, no exclusive access) gives no
    // "burnfailedmes:" line, only text on standard error and status 2. An erase that the drive
    // turns down or that fails does give the line.
    QTest::addColumn<QJsonObject>("drive");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("failureLine"); // empty: none
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("used DVD+RW") << writer({{"disc", AgentRig::disc("DVD+RW", false)}}) << 0 << QString() << QByteArray();
    QTest::newRow("erase fails")
        << writer({{"disc", AgentRig::disc("DVD-RW", false)}, {"eraseFailure", QJsonObject{{"message", "Blank failed"}}}})
        << 2 << "burnfailedmes: burn failed... failed: Blank failed" << QByteArray();
    QTest::newRow("disc not erasable") << writer({{"disc", AgentRig::disc("DVD-R", false)}}) << 2
                                       << "burnfailedmes: burn failed... failed: The disc cannot be erased." << QByteArray();
    QTest::newRow("no disc") << writer({{"disc", QJsonValue()}}) << 2 << QString()
                             << QByteArray("no disk\n\ncall StaticErase failed.\n");
    QTest::newRow("erase not made") << writer({{"disc", AgentRig::disc("DVD-RW", false)}, {"fail", QJsonArray{"erase"}}})
                                    << 2 << QString()
                                    << QByteArray("\nwarning: call DREraseCreate failed.\n\ncall StaticErase failed.\n");
    QTest::newRow("exclusive access refused")
        << writer({{"disc", AgentRig::disc("DVD-RW", false)}, {"fail", QJsonArray{"exclusiveAccess"}}}) << 2 << QString()
        << QByteArray("\ncall DRDeviceAcquireExclusiveAccess failed.\n");
}

void TestAgentBurn::eraseCommand()
{
    QFETCH(QJsonObject, drive);
    QFETCH(int, exitCode);
    QFETCH(QString, failureLine);
    QFETCH(QByteArray, error);
    AgentRig rig;
    rig.setDrives({drive});

    const AgentRig::Run run = rig.run({"-erase", "0"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    // The opening and closing lines of an erase are printed in every row, failed ones included, so
    // they do not tell whether it worked; the exit status does.
    QVERIFY2(run.out.startsWith("\nbegin erasing..."), run.out.constData());
    QVERIFY(hasLine(run.out, "finished erase..."));
    QCOMPARE(linesOf(run.out).filter("burnfailedmes:"), failureLine.isEmpty() ? QStringList() : QStringList{failureLine});
    QVERIFY2(run.err.contains(error), run.err.constData());
    if (exitCode == 0) {
        QVERIFY(hasLine(run.out, "succeed."));
        // This line belongs to a burn; after a mere erase the engine must not see it.
        QVERIFY(!run.out.contains("Fixating time:"));
        // The wait for the device is the last thing printed: no closing "burn successfully."
        // follows an erase.
        QVERIFY(run.out.endsWith("\nwait for 10 seconds for device..."));
        QCOMPARE(rig.drive(0).value("disc").toObject().value("blank").toBool(), true);
    }
}

QTEST_GUILESS_MAIN(TestAgentBurn)
#include "tst_agentburn.moc"

// Audio-CD burns of the burn agent on simulated drives: which WAV files make tracks, the tracks'
// layout and samples on the simulated disc, and the lines and exit status of refused runs.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include "agentrig.h"

namespace {

// Bytes in one CD audio sector: 588 stereo frames of 4 bytes each. A track takes whole sectors, so
// the sizes below are chosen around multiples of it.
constexpr int kSector = 2352;

// True only when every byte was accepted; a short write counts as a failure. The file is closed on
// return, so an agent started afterwards reads the complete content.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so the callers' size and content comparisons fail
// on it without a separate check.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A key in `extra` replaces the whole entry of that name: a row that gives "disc" drops the blank
// CD-R and its 359847 blocks.
QJsonObject cdWriter(const QJsonObject& extra = QJsonObject())
{
    return merged(AgentRig::dvdWriter(AgentRig::disc(QStringLiteral("CD-R"), true, 359847), QStringLiteral("audio.bin")),
                  extra);
}

// Matches the marker anywhere in a line and returns the whole lines. The tests compare the full
// list, so a second failure line fails them just as a missing one does.
QStringList failureLines(const QByteArray& out)
{
    return linesOf(out).filter(QStringLiteral("burnfailedmes:"));
}

} // namespace

// Every test function builds its own AgentRig, so each data row starts with a fresh folder and
// drives file, and no row sees a disc that another row burned.
class TestAgentAudio : public QObject {
    Q_OBJECT

private slots:
    void burnsOneTrackPerFile();
    void refusedFiles_data();
    void refusedFiles();
    void noFilesGiven();
    void failedBurns_data();
    void failedBurns();
};

void TestAgentAudio::burnsOneTrackPerFile()
{
    AgentRig rig;
    rig.setDrives({cdWriter()});
    // Neither ends on a whole sector; the second has a chunk of odd size (and its pad byte) before
    // its samples, and the third declares more samples than the file holds.
    const QByteArray first = Wav::samples(10 * kSector + 1000, 1);
    // 4708 bytes, which take 3 sectors and leave 2348 bytes of silence. The first file's 24520
    // bytes take 11 sectors, and the third's 2344 bytes take 1 sector with 8 bytes of silence.
    const QByteArray second = Wav::samples(2 * kSector + 4, 2);
    const QByteArray third = Wav::samples(kSector - 8, 3);
    QVERIFY(write(rig.path("one.wav"), Wav::file(Wav::format() + Wav::chunk("data", first))));
    // "INFOabc" is 7 bytes, so its pad byte makes 8. A reader that skips only 7 looks for the
    // "data" header one byte too early.
    QVERIFY(write(rig.path("two.wav"), Wav::file(Wav::format() + Wav::chunk("LIST", "INFOabc") + Wav::chunk("data", second))));
    QVERIFY(write(rig.path("three.wav"), Wav::file(Wav::format() + Wav::chunk("data", third, 50 * kSector))));

    const AgentRig::Run run = rig.run({"-audio", "0", rig.path("one.wav"), rig.path("two.wav"), rig.path("three.wav"),
                                       "-speed=8"});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY(linesOf(run.out).contains("succeed."));
    QVERIFY(failureLines(run.out).isEmpty());
    QVERIFY(run.out.endsWith("\nburn successfully.\n\n"));
    // The engine follows the tracks and counts the bytes against the sectors of the files.
    QCOMPARE(linesOf(run.out).filter("xxxOpentrack "), (QStringList{"xxxOpentrack 1", "xxxOpentrack 2", "xxxOpentrack 3"}));
    const QStringList written = linesOf(run.out).filter("xxxnowwritedisosize:");
    QVERIFY(!written.isEmpty());
    // 15 sectors, 35280 bytes: the count includes the silence that fills each track, and the third
    // track counts by the bytes present, not by the 50 sectors it declares.
    QCOMPARE(written.last(), QStringLiteral("xxxnowwritedisosize:%1").arg((11 + 3 + 1) * kSector));

    const QJsonObject lastBurn = rig.drive(0).value("lastBurn").toObject();
    QCOMPARE(lastBurn.value("result").toString(), QStringLiteral("done"));
    // 1408 kB/s, with single CD speed taken as 176 kB/s.
    QCOMPARE(lastBurn.value("requestedSpeed").toInt(), 8 * 176);
    const QJsonArray tracks = lastBurn.value("tracks").toArray();
    const QList<QByteArray> expected{first, second, third};
    QCOMPARE(tracks.size(), expected.size());
    const QByteArray disc = contents(rig.path("audio.bin"));
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject track = tracks.at(i).toObject();
        // Rounds up to whole sectors: 4708 + 2351 = 7059, divided by 2352 gives 3.
        const int blocks = (expected[i].size() + kSector - 1) / kSector;
        QCOMPARE(track.value("blockSize").toInt(), kSector);
        QCOMPARE(track.value("blocks").toInt(), blocks);
        // The samples alone, then silence to the end of the last sector.
        const QByteArray written = disc.mid(track.value("start").toInt(), blocks * kSector);
        // mid() returns fewer bytes when the disc file ends early, so a cut-off last track is
        // caught here before its content is compared.
        QCOMPARE(written.size(), blocks * kSector);
        QVERIFY2(written.left(expected[i].size()) == expected[i], qPrintable(QString::number(i)));
        QCOMPARE(written.mid(expected[i].size()), QByteArray(blocks * kSector - expected[i].size(), '\0'));
    }
}

void TestAgentAudio::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("file"); // written as "bad.wav"; empty: no such file
    QTest::addColumn<QString>("reason");  // the failure line's reason, %1 the file's path

    // A valid chunk shared by the rows, so that a row using it is refused for its header or chunk
    // order and not for its samples.
    const QByteArray data = Wav::chunk("data", Wav::samples(4 * kSector, 4));
    QTest::newRow("missing") << QByteArray() << "the file %1 could not be opened (No such file or directory).";
    QTest::newRow("not RIFF") << QByteArray("just some text, long enough to hold a header") << "the file %1 is not a WAV file.";
    QTest::newRow("RIFF but not WAVE") << Wav::chunk("RIFF", "AVI " + data) << "the file %1 is not a WAV file.";
    QTest::newRow("no data chunk") << Wav::file(Wav::format()) << "the file %1 is not a WAV file.";
    // 14 bytes of body end just before the bits-per-sample field, so the format cannot be judged
    // and the file counts as no WAV at all.
    QTest::newRow("short format") << Wav::file(Wav::format(2, 44100, 16, 14) + data) << "the file %1 is not a WAV file.";
    QTest::newRow("48 kHz") << Wav::file(Wav::format(2, 48000) + data)
                            << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    QTest::newRow("mono") << Wav::file(Wav::format(1) + data) << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    QTest::newRow("8-bit") << Wav::file(Wav::format(2, 44100, 8) + data) << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    // Both chunks are valid; only their order is wrong. The expected reason is the one for
    // unsuitable samples, not the one for a file that is no WAV.
    QTest::newRow("data before format") << Wav::file(data + Wav::format())
                                        << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    QTest::newRow("no samples") << Wav::file(Wav::format() + Wav::chunk("data", QByteArray())) << "the WAV file %1 holds no samples.";
}

// A refused file ends the run with status 1 before the drive is touched, whatever files come
// before or after it.
void TestAgentAudio::refusedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    AgentRig rig;
    rig.setDrives({cdWriter()});
    QVERIFY(write(rig.path("good.wav"), Wav::file(Wav::format() + Wav::chunk("data", Wav::samples(kSector, 5)))));
    // The "missing" row leaves the path without a file, which gives the reason from the system.
    if (!file.isEmpty())
        QVERIFY(write(rig.path("bad.wav"), file));
    const QString bad = rig.path("bad.wav");

    const AgentRig::Run run = rig.run({"-audio", "0", rig.path("good.wav"), bad, rig.path("good.wav")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(failureLines(run.out), QStringList{"burnfailedmes: burn failed... failed: " + reason.arg(bad)});
    // Compares two truths: the extra "Aborting" line must appear for the missing file and must be
    // absent for a file that opens but is refused.
    QCOMPARE(run.out.contains("file '" + bad.toUtf8() + "' could not be opened. Aborting\n"), file.isEmpty());
    QVERIFY(!run.out.contains("begin burning"));
    QVERIFY(!rig.drive(0).contains("lastBurn"));
}

void TestAgentAudio::noFilesGiven()
{
    AgentRig rig;
    rig.setDrives({cdWriter()});
    // The speed option must not be counted as a file name.
    const AgentRig::Run run = rig.run({"-audio", "0", "-speed=4"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains("No audio files were located!  Aborting.\n"));
    QVERIFY(!rig.drive(0).contains("lastBurn"));
}

void TestAgentAudio::failedBurns_data()
{
    QTest::addColumn<QJsonObject>("drive");
    QTest::addColumn<QString>("dev");
    QTest::addColumn<QString>("reason");

    QTest::newRow("used DVD-R") << cdWriter({{"disc", AgentRig::disc("DVD-R", false)}}) << "0"
                                << "read-only media not blank.";
    // Byte 3000 lies in the second of the track's three sectors, so the burn fails after it has
    // begun.
    QTest::newRow("write error") << cdWriter({{"burnFailure", QJsonObject{{"atByte", 3000}, {"message", "Medium error"}}}})
                                 << "0" << "Medium error";
    QTest::newRow("no such drive") << cdWriter() << "7" << "can't get device.";
    // Two blocks for a file of three sectors.
    QTest::newRow("disc too small") << cdWriter({{"disc", AgentRig::disc("CD-R", true, 2)}}) << "0"
                                    << "The data do not fit on the disc.";
}

void TestAgentAudio::failedBurns()
{
    QFETCH(QJsonObject, drive);
    QFETCH(QString, dev);
    QFETCH(QString, reason);
    AgentRig rig;
    rig.setDrives({drive});
    QVERIFY(write(rig.path("a.wav"), Wav::file(Wav::format() + Wav::chunk("data", Wav::samples(3 * kSector, 6)))));

    const AgentRig::Run run = rig.run({"-audio", dev, rig.path("a.wav")});
    QVERIFY(run.finished);
    // Status 2 stands for a failure at the drive or in the burn; refused or absent files end with
    // 1.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(failureLines(run.out), QStringList{"burnfailedmes: burn failed... failed: " + reason});
    QVERIFY(!linesOf(run.out).contains("succeed."));
    // The closing message goes to standard error, while the failure line above is read from
    // standard output.
    QVERIFY(run.err.endsWith("\nburn failed.\n\n"));
}

QTEST_GUILESS_MAIN(TestAgentAudio)
#include "tst_agentaudio.moc"

// Audio-CD burns of the burn agent on simulated drives: which WAV files make tracks, the tracks'
// layout and samples on the simulated disc, and the lines and exit status of refused runs.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include "agentrig.h"

namespace {

constexpr int kSector = 2352;

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A RIFF chunk; a body of odd size is followed by its pad byte. `declared` overrides the size
// written into the header.
QByteArray chunk(const char* id, const QByteArray& body, qint64 declared = -1)
{
    QByteArray bytes = QByteArray(id, 4) + le32(quint32(declared < 0 ? body.size() : declared)) + body;
    if (body.size() % 2)
        bytes.append('\0');
    return bytes;
}

QByteArray formatChunk(quint16 channels = 2, quint32 rate = 44100, quint16 bits = 16, int size = 16)
{
    const quint16 blockAlign = quint16(channels * bits / 8);
    QByteArray body = le16(1) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) + le16(bits);
    return chunk("fmt ", body.left(size));
}

QByteArray riff(const QByteArray& chunks)
{
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

QByteArray samples(int bytes, quint32 seed)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : data)
        byte = char(random.generate());
    return data;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject cdWriter(const QJsonObject& extra = QJsonObject())
{
    return merged(AgentRig::dvdWriter(AgentRig::disc(QStringLiteral("CD-R"), true, 359847), QStringLiteral("audio.bin")),
                  extra);
}

QStringList failureLines(const QByteArray& out)
{
    return linesOf(out).filter(QStringLiteral("burnfailedmes:"));
}

} // namespace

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
    const QByteArray first = samples(10 * kSector + 1000, 1);
    const QByteArray second = samples(2 * kSector + 4, 2);
    const QByteArray third = samples(kSector - 8, 3);
    QVERIFY(write(rig.path("one.wav"), riff(formatChunk() + chunk("data", first))));
    QVERIFY(write(rig.path("two.wav"), riff(formatChunk() + chunk("LIST", "INFOabc") + chunk("data", second))));
    QVERIFY(write(rig.path("three.wav"), riff(formatChunk() + chunk("data", third, 50 * kSector))));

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
    QCOMPARE(written.last(), QStringLiteral("xxxnowwritedisosize:%1").arg((11 + 3 + 1) * kSector));

    const QJsonObject lastBurn = rig.drive(0).value("lastBurn").toObject();
    QCOMPARE(lastBurn.value("result").toString(), QStringLiteral("done"));
    QCOMPARE(lastBurn.value("requestedSpeed").toInt(), 8 * 176);
    const QJsonArray tracks = lastBurn.value("tracks").toArray();
    const QList<QByteArray> expected{first, second, third};
    QCOMPARE(tracks.size(), expected.size());
    const QByteArray disc = contents(rig.path("audio.bin"));
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject track = tracks.at(i).toObject();
        const int blocks = (expected[i].size() + kSector - 1) / kSector;
        QCOMPARE(track.value("blockSize").toInt(), kSector);
        QCOMPARE(track.value("blocks").toInt(), blocks);
        // The samples alone, then silence to the end of the last sector.
        const QByteArray written = disc.mid(track.value("start").toInt(), blocks * kSector);
        QCOMPARE(written.size(), blocks * kSector);
        QVERIFY2(written.left(expected[i].size()) == expected[i], qPrintable(QString::number(i)));
        QCOMPARE(written.mid(expected[i].size()), QByteArray(blocks * kSector - expected[i].size(), '\0'));
    }
}

void TestAgentAudio::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("file"); // written as "bad.wav"; empty: no such file
    QTest::addColumn<QString>("reason");  // the failure line's reason, %1 the file's path

    const QByteArray data = chunk("data", samples(4 * kSector, 4));
    QTest::newRow("missing") << QByteArray() << "the file %1 could not be opened (No such file or directory).";
    QTest::newRow("not RIFF") << QByteArray("just some text, long enough to hold a header") << "the file %1 is not a WAV file.";
    QTest::newRow("RIFF but not WAVE") << QByteArray("RIFF" + le32(4) + "AVI " + data) << "the file %1 is not a WAV file.";
    QTest::newRow("no data chunk") << riff(formatChunk()) << "the file %1 is not a WAV file.";
    QTest::newRow("short format") << riff(formatChunk(2, 44100, 16, 14) + data) << "the file %1 is not a WAV file.";
    QTest::newRow("48 kHz") << riff(formatChunk(2, 48000) + data)
                            << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    QTest::newRow("mono") << riff(formatChunk(1) + data) << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    QTest::newRow("8-bit") << riff(formatChunk(2, 44100, 8) + data) << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    QTest::newRow("data before format") << riff(data + formatChunk())
                                        << "the file %1 does not hold 2-channel 44100 Hz 16-bit samples.";
    QTest::newRow("no samples") << riff(formatChunk() + chunk("data", QByteArray())) << "the WAV file %1 holds no samples.";
}

// A refused file ends the run with status 1 before the drive is touched, whatever files come
// before or after it.
void TestAgentAudio::refusedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    AgentRig rig;
    rig.setDrives({cdWriter()});
    QVERIFY(write(rig.path("good.wav"), riff(formatChunk() + chunk("data", samples(kSector, 5)))));
    if (!file.isEmpty())
        QVERIFY(write(rig.path("bad.wav"), file));
    const QString bad = rig.path("bad.wav");

    const AgentRig::Run run = rig.run({"-audio", "0", rig.path("good.wav"), bad, rig.path("good.wav")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(failureLines(run.out), QStringList{"burnfailedmes: burn failed... failed: " + reason.arg(bad)});
    QCOMPARE(run.out.contains("file '" + bad.toUtf8() + "' could not be opened. Aborting\n"), file.isEmpty());
    QVERIFY(!run.out.contains("begin burning"));
    QVERIFY(!rig.drive(0).contains("lastBurn"));
}

void TestAgentAudio::noFilesGiven()
{
    AgentRig rig;
    rig.setDrives({cdWriter()});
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
    QTest::newRow("write error") << cdWriter({{"burnFailure", QJsonObject{{"atByte", 3000}, {"message", "Medium error"}}}})
                                 << "0" << "Medium error";
    QTest::newRow("no such drive") << cdWriter() << "7" << "can't get device.";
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
    QVERIFY(write(rig.path("a.wav"), riff(formatChunk() + chunk("data", samples(3 * kSector, 6)))));

    const AgentRig::Run run = rig.run({"-audio", dev, rig.path("a.wav")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(failureLines(run.out), QStringList{"burnfailedmes: burn failed... failed: " + reason});
    QVERIFY(!linesOf(run.out).contains("succeed."));
    QVERIFY(run.err.endsWith("\nburn failed.\n\n"));
}

QTEST_GUILESS_MAIN(TestAgentAudio)
#include "tst_agentaudio.moc"

// Audio-CD jobs against the real burn agent on simulated drives.
#include <QFile>
#include <QtTest>

#include "jobrig.h"

namespace {

// Bytes in one CD audio sector: 588 stereo samples of 4 bytes.
constexpr int kSector = 2352;

// sampleBytes counts the sample data alone, so a track's length in sectors follows from it; the
// header comes on top. A short write gives false, like a failed open.
bool writeWav(const QString& path, int sampleBytes, quint32 seed)
{
    QFile file(path);
    const QByteArray bytes = Wav::file(Wav::format() + Wav::chunk("data", Wav::samples(sampleBytes, seed)));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QJsonObject blankCd()
{
    return AgentRig::disc(QStringLiteral("CD-R"), true, 359847);
}

// The staged programs, with the staged `tool` run through `script` ($STAGED names the real one).
class StandIn {
public:
    StandIn(const QString& tool, const QByteArray& script)
    {
        for (const QString& name : {QStringLiteral("burnagent"), QStringLiteral("cdrecord")}) {
            // The replaced tool must not be linked: writing the script below would follow the link
            // and overwrite the staged program.
            if (name != tool)
                QFile::link(JobEnvironment::stagedBin() + QLatin1Char('/') + name, m_folder.filePath(name));
        }
        QFile file(m_folder.filePath(tool));
        file.open(QIODevice::WriteOnly);
        // STAGED is set before the script's own lines, so they can pass a call on with exec.
        file.write("#!/bin/sh\nSTAGED='" + (JobEnvironment::stagedBin() + QLatin1Char('/') + tool).toUtf8() + "'\n"
                   + script + "\n");
        // Without the execute permission the job could not start the script.
        file.setPermissions(file.permissions() | QFile::ExeOwner);
        JobEnvironment::setAppFolder(m_folder.path());
    }
    // The staged folder is set again before m_folder, destroyed after this body, deletes the
    // scripts.
    ~StandIn() { JobEnvironment::setAppFolder(JobEnvironment::stagedBin()); }

private:
    QTemporaryDir m_folder;
};

} // namespace

// Each test makes its own JobEnvironment, so discs and burn results do not carry over from one to
// the next.
class TestAudioJob : public QObject {
    Q_OBJECT
private slots:
    void burnsTheFilesAsTracks();
    void startRefusedForAMissingFile();
    void folderStartTakesItsWavFiles();
    void dvdRaisesTheCdQuestion();
    void stopEndsTheAgent();
    void recorderCommand();
};

void TestAudioJob::burnsTheFilesAsTracks()
{
    JobEnvironment environment;
    environment.setDisc(blankCd());
    const QString first = environment.rig().path("first.wav");
    const QString second = environment.rig().path("second.wav");
    // The 4 bytes beyond ten sectors need an eleventh, while the second file fills its three
    // exactly. Hence the 11 and 3 blocks expected below.
    QVERIFY(writeWav(first, 10 * kSector + 4, 1));
    QVERIFY(writeWav(second, 3 * kSector, 2));
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());

    // A start returns 1 when the job was taken on and 0 when it was refused; how the burn went
    // comes later in the end message.
    QCOMPARE(job->StartBurnCD(JobEnvironment::driveName(), {first, second}, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QCOMPARE(recorder.valuesOf(BurnMsg_Track), (QList<int>{1, 2}));
    QVERIFY(!recorder.valuesOf(BurnMsg_Percent).isEmpty());
    QVERIFY(recorder.valuesOf(BurnMsg_Percent).last() > 0);

    // The drive's own record shows what was burned, independently of the messages the job sent.
    const QJsonObject lastBurn = environment.rig().drive(0).value("lastBurn").toObject();
    QCOMPARE(lastBurn.value("result").toString(), QStringLiteral("done"));
    const QJsonArray tracks = lastBurn.value("tracks").toArray();
    QCOMPARE(tracks.size(), 2);
    QCOMPARE(tracks.at(0).toObject().value("blocks").toInt(), 11);
    QCOMPARE(tracks.at(1).toObject().value("blocks").toInt(), 3);
}

void TestAudioJob::startRefusedForAMissingFile()
{
    JobEnvironment environment;
    environment.setDisc(blankCd());
    const QString wav = environment.rig().path("a.wav");
    QVERIFY(writeWav(wav, kSector, 1));
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());
    // One missing file refuses the whole start, even though the other file is good.
    QCOMPARE(job->StartBurnCD(JobEnvironment::driveName(), {wav, environment.rig().path("gone.wav")}, 5000, 0), 0);
    QVERIFY(!job->IsRunning());
    QCOMPARE(job->StartBurnCD(QStringLiteral("No Such Drive"), {wav}, 5000, 0), 0);
    // Gives a late message time to arrive; a refused start must send none.
    QTest::qWait(200);
    QVERIFY(recorder.messages().isEmpty());
}

void TestAudioJob::folderStartTakesItsWavFiles()
{
    JobEnvironment environment;
    environment.setDisc(blankCd());
    const QString folder = environment.rig().path("album");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeWav(folder + "/one.wav", kSector, 1));
    QVERIFY(writeWav(folder + "/two.wav", kSector, 2));
    // This file holds valid WAV data under another suffix, so only its name can keep it out. Two
    // tracks are therefore expected from three files.
    QVERIFY(writeWav(folder + "/notes.txt", kSector, 3));
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnCD2(JobEnvironment::driveName(), folder, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QCOMPARE(environment.rig().drive(0).value("lastBurn").toObject().value("tracks").toArray().size(), 2);
}

void TestAudioJob::dvdRaisesTheCdQuestion()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc(QStringLiteral("DVD-R"), true));
    const QString wav = environment.rig().path("a.wav");
    QVERIFY(writeWav(wav, kSector, 1));
    JobPtr job(IBurnerJob::Create(environment.manager()));
    // Audio jobs enforce the CD class whatever the caller set.
    job->SetBurnDiscType(Burn_Disc_NoCD);
    JobRecorder recorder(job.get());
    // Queued before the start, because the question may come as soon as the job runs. The answer 0
    // declines, which ends the job as given up.
    recorder.expect(BurnAsk_NeedCD, 0);
    QCOMPARE(job->StartBurnCD(JobEnvironment::driveName(), {wav}, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.questions(), QList<int>{BurnAsk_NeedCD});
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, int(BurnFail_GaveUp));
    // No burn record means that the drive was never written to.
    QVERIFY(!environment.rig().drive(0).contains("lastBurn"));
}

void TestAudioJob::stopEndsTheAgent()
{
    JobEnvironment environment;
    environment.setDisc(blankCd());
    const QString wav = environment.rig().path("a.wav");
    QVERIFY(writeWav(wav, kSector, 1));
    // An agent whose audio burn never ends.
    StandIn agent(QStringLiteral("burnagent"), "[ \"$1\" = -audio ] && exec sleep 600; exec \"$STAGED\" \"$@\"");
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnCD(JobEnvironment::driveName(), {wav}, 5000, 0), 1);
    // Stopping only once sleep runs makes sure that an agent in the middle of its burn is stopped,
    // not a job still preparing.
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().filter(" sleep").size() == 1, 60000);

    job->Stop();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    // The child may outlive the end message by a moment, so this check is retried. Its 10 seconds
    // are far below the 600 of sleep, which cannot have ended by itself.
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
}


void TestAudioJob::recorderCommand()
{
    JobEnvironment environment;
    environment.setDisc(blankCd());
    // The space and the quotes show whether the name reaches the recorder as one unchanged
    // argument.
    const QString wav = environment.rig().path("my \"song\".wav");
    QVERIFY(writeWav(wav, kSector, 1));
    const QString record = environment.rig().path("recorder-arguments");
    // The two query options get real answers from the staged tool. Another call writes its
    // arguments, one per line, and exits with 0, so the job ends as done though nothing is burned.
    StandIn cdrecord(QStringLiteral("cdrecord"), "case \"$1\" in -scanbus|-minfo) exec \"$STAGED\" \"$@\";; esac\n"
                                                 "for a in \"$@\"; do echo \"$a\"; done > '" + record.toUtf8() + "'");
    JobPtr job(IBurnerJob::Create(environment.manager()));
    // Selects cdrecord for the burn, which is why that tool is the one replaced.
    job->SetBurnByCdrecod(1);
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnCD(JobEnvironment::driveName(), {wav}, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A name split at its space would give an extra line here, and one with added escapes a
    // different last line.
    QCOMPARE(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"-v", "dev=0,0,0", "-sao", "driveropts=burnfree", "-audio", "-pad", wav}));
}

// Runs on a QCoreApplication, so no display is needed, yet there is an event loop for the waits.
QTEST_GUILESS_MAIN(TestAudioJob)
#include "tst_audiojob.moc"

// Blu-ray image jobs: the real bd_image_creator writing a Blu-ray folder through the job's shared ISO
// stream into an ".iso" file or to the burn agent on a simulated drive, and stand-in tools for the
// ways a tool fails.
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "jobrig.h"

namespace {

// A small BDMV tree.
QString makeBluRayFolder(const QString& path)
{
    // Neither file size is a multiple of the 2048-byte sector, so the files end inside one: 300000
    // is 146 sectors and 992 bytes.
    makeFolder(path + QStringLiteral("/BDMV/STREAM"), 2, 300 * 1000);
    makeFolder(path + QStringLiteral("/BDMV/PLAYLIST"), 1, 2000);
    return path;
}

// Reads the label from the volume descriptor that isoinfo -d prints. The result is empty if the
// tool does not finish or prints no such line.
QString volumeId(const QString& image)
{
    QProcess isoinfo;
    isoinfo.start(QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), image});
    if (!isoinfo.waitForFinished(60000))
        return {};
    for (const QString& line : QString::fromUtf8(isoinfo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // 11 is the length of "Volume id: ", so what remains is the label alone.
        if (line.startsWith(QLatin1String("Volume id: ")))
            return line.mid(11);
    }
    return {};
}

// An application folder whose bd_image_creator is the shell script `script`.
class FakeImageTool {
public:
    // The folder holds nothing but this script, so it suits jobs that write an image file and need
    // no burn agent. Unlike the staged tool, the script has to produce every outcome itself.
    explicit FakeImageTool(const QByteArray& script)
    {
        QFile tool(m_folder.filePath(QStringLiteral("bd_image_creator")));
        tool.open(QIODevice::WriteOnly);
        tool.write("#!/bin/sh\n" + script + "\n");
        tool.setPermissions(tool.permissions() | QFile::ExeOwner);
        JobEnvironment::setAppFolder(m_folder.path());
    }
    // Later tests find the staged tools again; the temporary folder goes after this body.
    ~FakeImageTool() { JobEnvironment::setAppFolder(JobEnvironment::stagedBin()); }
    // Lets a test place further files beside the tool, such as the settings the job reads.
    QString filePath(const QString& name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
};

} // namespace

// The tests that run a tool on an image file also look for what it could leave behind: child
// processes, shared memory, a partial image or the job file.
class TestBDImageJob : public QObject {
    Q_OBJECT
private slots:
    void folderToIsoFile();
    void folderBurned();
    void missingFolderRefused();
    void toolFailures_data();
    void toolFailures();
    void stopEndsTheTool();
    void jobFileKeptAsTheSettingsSay_data();
    void jobFileKeptAsTheSettingsSay();
};

void TestBDImageJob::folderToIsoFile()
{
    JobEnvironment environment;
    const QString folder = makeBluRayFolder(environment.rig().path("movie"));
    const QString iso = environment.rig().path("out/movie.iso");
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());
    // The label passes through the job file as XML must escape it.
    const QString label = QStringLiteral("A&B \"<BD>\"");

    QCOMPARE(job->StartMakeBDISOFromBDFolder(iso, folder, label, 5000), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    // The file must have exactly the size the job announced, so an image cut short or written too
    // long fails here.
    QCOMPARE(QFileInfo(iso).size(), job->GetCurImageFileSize());
    // Folders are listed along with files, and the order is that of isoFileNames, which sorts.
    QCOMPARE(isoFileNames(iso), (QStringList{"/BDMV", "/BDMV/PLAYLIST", "/BDMV/PLAYLIST/FILE0.BIN", "/BDMV/STREAM",
                                             "/BDMV/STREAM/FILE0.BIN", "/BDMV/STREAM/FILE1.BIN"}));
    // The label must come back as given; an escape that was not undone would show as "&amp;" in
    // place of "&".
    QCOMPARE(volumeId(iso), label);
    QCOMPARE(childProcesses(), QStringList());
    // The ISO stream lies in shared memory, which outlasts its users unless it is removed, so a
    // finished job must leave no segment.
    QCOMPARE(ownSegments(), QStringList());
}

void TestBDImageJob::folderBurned()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc(QStringLiteral("BD-R"), true, 12219392));
    const QString folder = makeBluRayFolder(environment.rig().path("movie"));
    JobPtr job(IBurnerJob::Create(environment.manager()));
    // A Blu-ray disc fits this class, so no question should come. The recorder has an empty script
    // and would list one under problems().
    job->SetBurnDiscType(Burn_Disc_NoCD);
    JobRecorder recorder(job.get());

    QCOMPARE(job->StartBurnerBDFolder(JobEnvironment::driveName(), folder, QStringLiteral("MOVIE"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    // The simulated drive writes to this file, the one JobEnvironment::setDisc named for it.
    const QString burned = environment.rig().path("burned.iso");
    QCOMPARE(volumeId(burned), QStringLiteral("MOVIE"));
    QVERIFY(isoFileNames(burned).contains("/BDMV/STREAM/FILE1.BIN"));
}

void TestBDImageJob::missingFolderRefused()
{
    JobEnvironment environment;
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartMakeBDISOFromBDFolder(environment.rig().path("x.iso"), environment.rig().path("none"),
                                             QStringLiteral("V"), 5000),
             0);
    // A refused start sends no end message, so the reason has to be read from the job. The message
    // id is kept even then.
    QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
    QCOMPARE(job->GetMessageID(), 5000);
    QTest::qWait(200);
    QVERIFY(recorder.messages().isEmpty());
}

void TestBDImageJob::toolFailures_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("code");

    // Ending with 0 is a failure too when the tool has given no image size.
    QTest::newRow("ends at once without a size") << QByteArray("exit 0") << int(BurnFail_ImageBegin);
    QTest::newRow("ends later with an error") << QByteArray("sleep 1; exit 3") << int(BurnFail_ImageBegin);
    // $$ is the shell itself, so the tool dies from a signal instead of returning an exit code,
    // and that has its own failure code.
    QTest::newRow("crashes") << QByteArray("kill -SEGV $$") << int(BurnFail_ImageTool);
    // The text on the error output decides here: the row above also ends with an error code, but
    // without that text it counts as ImageBegin.
    QTest::newRow("cannot open a file") << QByteArray("echo \"Cannot open '/m/x.m2ts': No such file\" >&2; exit 1")
                                        << int(BurnFail_SourceOpen);
}

void TestBDImageJob::toolFailures()
{
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    JobEnvironment environment;
    const QString folder = makeBluRayFolder(environment.rig().path("movie"));
    const QString iso = environment.rig().path("movie.iso");
    FakeImageTool tool(script);
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());

    // The start succeeds even with a broken tool, since the failure shows only once the tool runs
    // and then comes as the end message.
    QCOMPARE(job->StartMakeBDISOFromBDFolder(iso, folder, QStringLiteral("V"), 5000), 1);
    QVERIFY(recorder.waitForEnd(60000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, code);
    // A failed job must leave no partial image.
    QVERIFY(!QFileInfo::exists(iso));
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(ownSegments(), QStringList());
}

void TestBDImageJob::stopEndsTheTool()
{
    JobEnvironment environment;
    const QString folder = makeBluRayFolder(environment.rig().path("movie"));
    // A tool that stores no size and takes no notice of the stopped stream.
    FakeImageTool tool("trap '' TERM; exec sleep 600");
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartMakeBDISOFromBDFolder(environment.rig().path("movie.iso"), folder, QStringLiteral("V"), 5000), 1);
    // Without this wait, Stop could come before the tool was started and the test would miss the
    // case.
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().filter(" sleep").size() == 1, 30000);

    job->Stop();
    QVERIFY(recorder.waitForEnd(30000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
    QCOMPARE(ownSegments(), QStringList());
}

void TestBDImageJob::jobFileKeptAsTheSettingsSay_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("kept");
    // Only the value 0 keeps the job file; with no settings at all it is removed, just as with 1.
    QTest::newRow("default") << QByteArray() << false;
    QTest::newRow("bsisoxml 1") << QByteArray("<key>bsisoxml</key><integer>1</integer>") << false;
    QTest::newRow("bsisoxml 0") << QByteArray("<key>bsisoxml</key><integer>0</integer>") << true;
}

void TestBDImageJob::jobFileKeptAsTheSettingsSay()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, kept);
    JobEnvironment environment;
    const QString folder = makeBluRayFolder(environment.rig().path("movie"));
    // The tool tells where its job file was, and makes no image.
    const QString told = environment.rig().path("jobfile.txt");
    // The first argument is the path of the job file. printf adds no line end, so the name reads
    // back exactly, and the exit code 1 makes the job fail as expected below.
    FakeImageTool tool("printf '%s' \"$1\" > '" + told.toUtf8() + "'; exit 1");
    // The default row writes no settings file. For the others, plist is closed at the end of this
    // block, so its content is on disk before the job starts.
    if (!settings.isEmpty()) {
        QFile plist(tool.filePath(QStringLiteral("test.plist")));
        QVERIFY(plist.open(QIODevice::WriteOnly));
        plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + settings
                    + "\n</dict>\n</plist>\n");
    }
    JobPtr job(IBurnerJob::Create(environment.manager()));
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartMakeBDISOFromBDFolder(environment.rig().path("movie.iso"), folder, QStringLiteral("V"), 5000), 1);
    QVERIFY(recorder.waitForEnd(60000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QFile name(told);
    QVERIFY(name.open(QIODevice::ReadOnly));
    const QString jobFile = QString::fromUtf8(name.readAll());
    // Guards the next check: an empty name would count as not existing, and the rows that expect
    // removal would pass without proof.
    QVERIFY(jobFile.endsWith(QLatin1String(".xml")));
    QCOMPARE(QFileInfo::exists(jobFile), kept);
    // Removes the file's whole folder, not just the file, so this relies on the job file having a
    // folder to itself.
    if (kept)
        QVERIFY(QDir(QFileInfo(jobFile).absolutePath()).removeRecursively());
}

QTEST_GUILESS_MAIN(TestBDImageJob)
#include "tst_bdimagejob.moc"

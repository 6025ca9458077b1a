// Disc images burned through the job's shared ISO stream onto simulated drives, and converted
// into plain ISO files.
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagegenerator.h"
#include "jobrig.h"
#include "platterfixture.h"

using imagegen::Subchannel;

namespace {

// Conversions get by without a device manager; tests that start a burn pass the one of their
// JobEnvironment.
JobPtr makeJob(IDeviceManager* manager = nullptr)
{
    JobPtr job(IBurnerJob::Create(manager));
    job->SetBurnDiscType(Burn_Disc_NoCD);
    return job;
}

// A file that is missing or cannot be opened gives the same empty array as an empty file.
// Comparing with an ISO fails in either case, but where the difference matters, the caller must
// check for existence itself.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void verifyNothingLeft()
{
    // Processes come first, with up to ten seconds to go away: one still alive could hold a
    // segment that disappears with it. The segments are then checked once, without waiting.
    // Callers drop their job before this.
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
    QCOMPARE(ownSegments(), QStringList());
}

// What a folder holds, hidden files too.
QStringList entriesOf(const QString& folder)
{
    // A folder that does not exist gives an empty list as well, so comparing with an empty list
    // also accepts a target folder that was never created.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// The tests share one pattern: a start call returns 1 if the job has begun and 0 if it is refused,
// and everything later arrives as messages in a JobRecorder. The recorder is attached before the
// start, so that the first message cannot be missed.
class TestDiscImageJobs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void burnOfEachFormat_data();
    void burnOfEachFormat();
    void conversionOfEachFormat_data();
    void conversionOfEachFormat();
    void conversionProgressIsPaced();
    void refusedStarts_data();
    void refusedStarts();
    void readErrorFailsTheBurn();
    void readErrorFailsTheConversion();
    void relativeTargetInACurrentFolderNotUtf8();
    void stopWhileBurning();
    void agentKilledAfterStopLeavesNoStream();
    void damagedImagesAreRefused_data();
    void damagedImagesAreRefused();
    void secondJobOnATargetIsRefused();
    void stopWhileConvertingLeavesNoFile_data();
    void stopWhileConvertingLeavesNoFile();
    void failedWriteLeavesNoFile();
    void partialsOfAKilledJobAreCleared();

private:
    void addFormats(bool withIsoAndUdf);
    void addEveryFormat(const char* prefix, const QString& stem, const QByteArray& disc);
    QString write(const QString& name, const QByteArray& bytes);

    // Shared by all tests and rows and removed with the test object. A file written under a name
    // used before replaces the earlier one.
    QTemporaryDir m_dir;
    QByteArray m_iso;
    QByteArray m_isoWithUdf;
    // Made as the test object is constructed, since it needs no folder on disk, unlike the two
    // ISOs, which wait for initTestCase.
    const QByteArray m_udf = imagegen::udfOnlyDisc(320);
};

void TestDiscImageJobs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Small enough to fit the stream's ring whole: the producer is done before the agent joins.
    m_iso = imagegen::makeIso(m_dir.filePath(QStringLiteral("tree")), nullptr, 100);
    QVERIFY(!m_iso.isEmpty());
    // Should the generated tree ever grow, this fails here at once, and not later as a burn that
    // behaves differently.
    QVERIFY(m_iso.size() < 1024 * 1024);
    m_isoWithUdf = imagegen::makeIso(m_dir.filePath(QStringLiteral("udf tree")), nullptr, 100, true);
    QVERIFY(!m_isoWithUdf.isEmpty());
}

QString TestDiscImageJobs::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    // The helper returns a path, so it cannot use QVERIFY; qFatal ends the run, since a test
    // without its image would prove nothing.
    if (!platterfixture::writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// `image` is what goes to disk under `name`, and `disc` is the plain sector data that a burn or
// conversion of it must produce, byte for byte.
void TestDiscImageJobs::addFormats(bool withIsoAndUdf)
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("disc");

    QTest::newRow("iso") << "plain.iso" << m_iso << m_iso;
    // Without a footer a file named .nrg is plain sectors, from its start or after the pregap.
    QTest::newRow("nrg holding a plain ISO") << "plain.nrg" << m_iso << m_iso;
    // 150 sectors of 2048 bytes are 307200 zero bytes in front, which must not turn up in the
    // result.
    QTest::newRow("nrg holding a plain ISO after 150 sectors") << "pregap.nrg" << QByteArray(150 * 2048, '\0') + m_iso
                                                               << m_iso;
    // The prefix keeps the row names apart and the stem the file names: the second call gives the
    // row "UDF: nrg" with the file udf.nrg.
    addEveryFormat("", QStringLiteral("a"), m_iso);
    addEveryFormat("UDF: ", QStringLiteral("udf"), m_udf);
    if (withIsoAndUdf)
        addEveryFormat("ISO 9660 and UDF: ", QStringLiteral("both"), m_isoWithUdf);
}

void TestDiscImageJobs::addEveryFormat(const char* prefix, const QString& stem, const QByteArray& disc)
{
    // The return type is spelled out because a lambda would otherwise return QTestData by value,
    // and that class cannot be copied.
    const auto row = [prefix](const char* format) -> QTestData& { return QTest::addRow("%s%s", prefix, format); };
    const QString name = stem + QLatin1Char('.');
    row("nrg") << name + "nrg" << imagegen::nrg(disc, true) << disc;
    row("mdf") << name + "mdf" << imagegen::rawSectors(disc, 0, false, Subchannel::Interleaved96) << disc;
    row("bin") << name + "bin" << imagegen::rawSectors(disc, 0, true, Subchannel::None) << disc;
    row("img") << name + "img" << imagegen::rawSectors(disc, 0, false, Subchannel::None) << disc;
    row("cdi") << name + "cdi" << imagegen::cdi(disc, 2352) << disc;
    row("pdi") << name + "pdi" << imagegen::pdi(disc, true) << disc;
    row("b5i") << name + "b5i" << imagegen::b5i(disc, true, true) << disc;
    // The same generator serves b5i and b6i; this row switches both of its flags off, so the two
    // suffixes also cover two layouts.
    row("b6i") << name + "b6i" << imagegen::b5i(disc, false, false) << disc;
    row("dmg") << name + "dmg" << imagegen::dmg(disc) << disc;
}

void TestDiscImageJobs::burnOfEachFormat_data()
{
    // Burns go through the stream's ring, which the ISO with UDF beside it would overflow.
    addFormats(false);
}

void TestDiscImageJobs::burnOfEachFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, disc);
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QString path = write(name, image);
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // A return of 1 only says that the burn has begun; its outcome comes through the recorder.
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 1);
    // The size the disc check and the stream use is what the image delivers.
    QCOMPARE(job->GetCurImageFileSize(), qint64(disc.size()));
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    // What the simulated drive received is kept as burned.iso in the rig's folder, so the burn is
    // judged by its bytes and not just by its messages.
    QVERIFY(contents(environment.rig().path(QStringLiteral("burned.iso"))) == disc);
    QCOMPARE(recorder.valuesOf(BurnMsg_Percent).last(), 100);
    // The job goes before the check for leftovers, so that nothing it still owns is counted.
    job.reset();
    verifyNothingLeft();
}

void TestDiscImageJobs::conversionOfEachFormat_data()
{
    addFormats(true);
}

void TestDiscImageJobs::conversionOfEachFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, disc);
    const QString path = write(name, image);
    // The full image name is kept in the target's, as in converted/a.nrg.iso and
    // converted/a.mdf.iso, so rows with the same stem do not write to one target.
    const QString target = m_dir.filePath(QStringLiteral("converted/") + name + QStringLiteral(".iso"));
    // Filled with a letter and 4 MiB long, so that any remainder of it behind a shorter ISO would
    // show in the byte comparison below.
    write(QStringLiteral("old.iso"), QByteArray(4 * 1024 * 1024, 'o'));
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 1);
    QCOMPARE(job->GetCurImageFileSize(), qint64(disc.size()));
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(target) == disc);
    QCOMPARE(recorder.valuesOf(BurnMsg_Percent).last(), 100);
    // The discs consist of whole 2048-byte sectors, 2 KiB each, so the division loses nothing and
    // the last message must state the full size.
    QCOMPARE(recorder.valuesOf(BurnMsg_KiBWritten).last(), disc.size() / 1024);

    // A longer file in the target's place is replaced, not overwritten in part.
    JobPtr again = makeJob();
    // The first job object still exists here, so its end alone must have freed the target.
    JobRecorder second(again.get());
    // QFile::copy does not overwrite an existing file, hence the removal first.
    QVERIFY(QFile::remove(target) && QFile::copy(m_dir.filePath(QStringLiteral("old.iso")), target));
    QCOMPARE(again->StartConvertISOFile(target, path, 5000, 0), 1);
    QVERIFY(second.waitForEnd());
    QCOMPARE(second.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(target) == disc);
}

void TestDiscImageJobs::conversionProgressIsPaced()
{
    // A thousand blocks of 64 KiB, each of which the copy reports.
    const QByteArray disc = m_iso + QByteArray(64 * 1024 * 1024, '\0');
    const QString path = write(QStringLiteral("large.iso"), disc);
    const QString target = m_dir.filePath(QStringLiteral("converted/large.iso"));
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QCOMPARE(QFileInfo(target).size(), qint64(disc.size()));
    const QList<int> percents = recorder.valuesOf(BurnMsg_Percent);
    QCOMPARE(percents.last(), 100);
    // Equal neighbours are allowed: a percentage may be told twice, but it must not go back.
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QCOMPARE(recorder.valuesOf(BurnMsg_KiBWritten).last(), disc.size() / 1024);
    // Comparing text instead of a flag makes a failure print what the recorder objects to.
    QCOMPARE(recorder.bytesPostedTooOften(100), QString());
}

void TestDiscImageJobs::refusedStarts_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("target");

    const QString iso = m_dir.filePath(QStringLiteral("source.iso"));
    const QString link = m_dir.filePath(QStringLiteral("link.iso"));
    const QString bin = m_dir.filePath(QStringLiteral("source.bin"));
    const QString notIso = m_dir.filePath(QStringLiteral("other.dmg"));
    const QString fresh = m_dir.filePath(QStringLiteral("refused/fresh.iso"));
    QTest::newRow("burn: unknown suffix") << "burn" << m_dir.filePath(QStringLiteral("disc.toast")) << "";
    QTest::newRow("burn: missing image") << "burn" << m_dir.filePath(QStringLiteral("missing.nrg")) << "";
    QTest::newRow("burn: DMG without ISO data") << "burn" << notIso << "";
    QTest::newRow("burn: partial sectors") << "burn" << m_dir.filePath(QStringLiteral("odd.iso")) << "";
    // The agent would burn the raw sectors as they are.
    QTest::newRow("ISO-file burn of a BIN") << "iso" << bin << "";
    QTest::newRow("ISO-file burn: partial sectors") << "iso" << m_dir.filePath(QStringLiteral("odd.iso")) << "";
    QTest::newRow("convert: target is the source") << "convert" << iso << iso;
    // The two paths differ as text but lead to one file, so comparing names would not be enough to
    // protect the source from being overwritten.
    QTest::newRow("convert: target links to the source") << "convert" << iso << link;
    QTest::newRow("convert: missing image") << "convert" << m_dir.filePath(QStringLiteral("missing.bin")) << fresh;
    QTest::newRow("convert: unknown suffix") << "convert" << m_dir.filePath(QStringLiteral("disc.toast")) << fresh;
    QTest::newRow("convert: target is a folder") << "convert" << bin << m_dir.path();
}

void TestDiscImageJobs::refusedStarts()
{
    QFETCH(QString, start);
    QFETCH(QString, image);
    QFETCH(QString, target);
    const QString iso = write(QStringLiteral("source.iso"), m_iso);
    // From the second row on the link is already there and this call fails, which does no harm:
    // the old link names the same path.
    QFile::link(iso, m_dir.filePath(QStringLiteral("link.iso")));
    write(QStringLiteral("source.bin"), imagegen::rawSectors(m_iso, 0, false, Subchannel::None));
    write(QStringLiteral("disc.toast"), m_iso);
    write(QStringLiteral("odd.iso"), m_iso + "x");
    write(QStringLiteral("other.dmg"), imagegen::dmg(QByteArray(m_iso.size(), '\x5a')));
    // Taken after the files above are written, so that source.iso and link.iso count as present
    // when they are the target.
    const bool targetExisted = QFileInfo::exists(target);

    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // Starts at a value that no start call is expected to return, so the check below cannot pass
    // by accident.
    int started = -1;
    if (start == QLatin1String("burn"))
        started = job->StartBurnerRFile(JobEnvironment::driveName(), image, 5000, 0);
    else if (start == QLatin1String("iso"))
        started = job->StartBurner(JobEnvironment::driveName(), image, 5000, 0);
    else
        started = job->StartConvertISOFile(target, image, 5000, 0);
    QCOMPARE(started, 0);
    QVERIFY(!job->IsRunning());
    if (start == QLatin1String("iso")) {
        // A refused ISO-file burn says why: the code, the file, and a log line with the reason.
        QCOMPARE(job->GetFailedNum(), int(BurnFail_ImageOpen));
        QCOMPARE(job->GetLastErrorMes(), image);
        // The two rows of this kind are refused for different reasons: source.bin for its format,
        // odd.iso for its one byte too many.
        const QString reason = image.endsWith(QLatin1String(".bin"))
            ? QStringLiteral("not an ISO file: ")
            : QStringLiteral("the ISO file's size is not a whole number of 2048-byte sectors: ");
        QVERIFY2(errorLog().contains(reason + image), qPrintable(errorLog()));
    }
    // A job that had started in spite of its return value gets time, with the event loop running,
    // to post a message that the next check would catch.
    QTest::qWait(200);
    QCOMPARE(recorder.messages().size(), 0);
    // Matters most in the rows whose target is the source or a link to it: a job that opened its
    // target before checking would have emptied the ISO.
    QVERIFY(contents(iso) == m_iso);
    if (!target.isEmpty())
        QCOMPARE(QFileInfo::exists(target), targetExisted);
}

void TestDiscImageJobs::readErrorFailsTheBurn()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QString path = write(QStringLiteral("broken.dmg"), imagegen::dmgWithABrokenChunk(m_iso, 40 * 2048));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 1);
    // Opening succeeds and the full size is announced, because the damage shows only once the
    // reads reach the broken chunk.
    QCOMPARE(job->GetCurImageFileSize(), qint64(m_iso.size()));
    // The agent must not wait for the bytes that never come.
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    // The unreadable image is the cause, not the failed burn the agent reports once its stream stops.
    QCOMPARE(recorder.end().value, int(BurnFail_ImageOpen));
    // QFileInfo gives size 0 for a missing file, so this holds both for a burn cut off midway and
    // for one that wrote nothing.
    QVERIFY(QFileInfo(environment.rig().path(QStringLiteral("burned.iso"))).size() < job->GetCurImageFileSize());
    job.reset();
    verifyNothingLeft();
}

void TestDiscImageJobs::readErrorFailsTheConversion()
{
    // The break is placed at byte 81920. The 40 sectors before it are readable, and at 2 KiB each
    // they make the 80 KiB that the progress must have reached.
    const QString path = write(QStringLiteral("broken2.dmg"), imagegen::dmgWithABrokenChunk(m_iso, 40 * 2048));
    const QString target = m_dir.filePath(QStringLiteral("broken.iso"));
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, int(BurnFail_ImageOpen));
    // Some data were written, but no ISO file that looks complete is left.
    QVERIFY(recorder.valuesOf(BurnMsg_KiBWritten).last() >= 40 * 2);
    // Progress was reported, yet the target's name must stay unused: an ISO cut short there could
    // be taken for a good one.
    QVERIFY(!QFileInfo::exists(target));
}

// A relative target goes from the current folder itself, by the bytes of its name: not into the
// folder whose name its decoded text would give.
void TestDiscImageJobs::relativeTargetInACurrentFolderNotUtf8()
{
    const QString path = write(QStringLiteral("relative.nrg"), imagegen::nrg(m_iso, true));
    const QByteArray base = QFile::encodeName(m_dir.path());
    // A lone 0xFF byte is not valid UTF-8, so decoding the name replaces it with U+FFFD. Encoded
    // again, that gives the three bytes of the decoy's name below, which is where a path sent
    // through text would end up.
    const QByteArray current = base + "/c\xff";
    const QByteArray decoy = base + "/c\xef\xbf\xbd";
    QCOMPARE(::mkdir(current.constData(), 0755), 0);
    QCOMPARE(::mkdir(decoy.constData(), 0755), 0);
    // Holds the starting folder by descriptor, so that the way back needs no path.
    const int previous = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(previous >= 0);
    // Runs also when a failed check returns early; otherwise the tests after this one would go on
    // in the wrong folder. The files are unlinked before their folders because rmdir takes empty
    // ones only.
    const auto goBack = qScopeGuard([&] {
        if (::fchdir(previous) != 0)
            qWarning("the current folder could not be set back");
        ::close(previous);
        ::unlink((current + "/relative.iso").constData());
        ::unlink((decoy + "/relative.iso").constData());
        ::rmdir(current.constData());
        ::rmdir(decoy.constData());
    });
    // The current folder belongs to the whole process, so the job sees it too.
    QCOMPARE(::chdir(current.constData()), 0);
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartConvertISOFile(QStringLiteral("relative.iso"), path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QFile converted;
    // Opened through the system call by its raw bytes, because a QString would lose the 0xFF.
    // AutoCloseHandle hands the descriptor to the QFile, which closes it.
    QVERIFY(converted.open(::open((current + "/relative.iso").constData(), O_RDONLY | O_CLOEXEC), QIODevice::ReadOnly,
                           QFileDevice::AutoCloseHandle));
    QVERIFY(converted.readAll() == m_iso);
    QVERIFY(::access((decoy + "/relative.iso").constData(), F_OK) != 0);
}

void TestDiscImageJobs::stopWhileBurning()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QByteArray large = imagegen::makeIso(m_dir.filePath(QStringLiteral("large tree")), nullptr, 8 * 1024);
    // The image has to be far larger than what can pass through before the stop is obeyed;
    // otherwise the burn might simply finish.
    QVERIFY(large.size() > 16 * 1024 * 1024);
    const QString path = write(QStringLiteral("large.nrg"), imagegen::nrg(large, false));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // The first progress message comes as the agent starts, long before the end of the image.
    recorder.onPost(BurnMsg_Percent, [&](int) { job->Stop(); });
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    // The agent loses its stream midway, but since the user's stop is the cause, the end must not
    // be told as a failure.
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    job.reset();
    verifyNothingLeft();
    // Checked after the children are gone, when nothing can add to the file any more. Being
    // shorter than the ISO proves that the stop came before the end.
    QVERIFY(QFileInfo(environment.rig().path(QStringLiteral("burned.iso"))).size() < large.size());
}

// An agent that joins the stream and then neither reads nor reacts to the stop, so that the job
// has to kill it once the creator has let go: the killed agent was the stream's last holder.
void TestDiscImageJobs::agentKilledAfterStopLeavesNoStream()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    QTemporaryDir agentFolder;
    const QString wait = agentFolder.filePath(QStringLiteral("wait"));
    // Nobody ever writes to this FIFO, so a process that reads from it waits for good.
    QCOMPARE(::mkfifo(QFile::encodeName(wait).constData(), 0600), 0);
    // Opened both ways, the FIFO never ends the peer's input.
    const QByteArray script = "#!/bin/sh\n"
                              "[ \"$1\" = -burnermem ] || exec '" + QFile::encodeName(JobEnvironment::stagedBin()) + "/burnagent' \"$@\"\n"
                              "exec '" + qgetenv("TESSALY_CONDUIT_PEER") + "' join \"$3\" 0<>'" + QFile::encodeName(wait) + "'\n";
    // The script passes any call whose first argument is not -burnermem on to the staged agent. A
    // -burnermem call becomes the peer, which joins the stream named by the third argument. exec
    // replaces the shell, so the process that the job started is the peer itself and a kill
    // reaches it directly.
    QFile agent(agentFolder.filePath(QStringLiteral("burnagent")));
    QVERIFY(agent.open(QIODevice::WriteOnly));
    agent.write(script);
    agent.close();
    // A script needs the read permission beside the execute one, as the shell has to read it.
    QVERIFY(agent.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    // From here the job finds the script where it looks for its burnagent. It has to be complete
    // and executable by now, since the start below runs it.
    JobEnvironment::setAppFolder(agentFolder.path());

    const QString path = write(QStringLiteral("killed.nrg"), imagegen::nrg(m_iso, false));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 1);
    // Stopping earlier could hit the job before its agent exists. Once the peer's name appears
    // among the children, the script has taken its -burnermem branch.
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().filter(QStringLiteral("conduitpeer")).size() == 1, 30000);
    job->Stop();
    QVERIFY(recorder.waitForEnd(120000));
    // Having to kill the agent does not change how the end is told: it was stopped, not failed.
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    job.reset();
    verifyNothingLeft();
}

void TestDiscImageJobs::damagedImagesAreRefused_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("problem");
    for (const imagegen::DamagedImage& image : imagegen::damagedImages(m_iso, m_isoWithUdf))
        QTest::newRow(image.name.constData()) << image.extension << image.bytes << image.problem;
    // One byte more makes a further, incomplete sector. With an ISO of 200 sectors, for example,
    // the file has 409601 bytes and the message reads "is cut short: 200 of 201 sectors".
    QTest::newRow("iso with a partial sector") << "iso" << m_iso + "x"
                                               << QStringLiteral("is cut short: %1 of %2 sectors")
                                                      .arg(m_iso.size() / 2048)
                                                      .arg(m_iso.size() / 2048 + 1);
}

void TestDiscImageJobs::damagedImagesAreRefused()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, image);
    QFETCH(QString, problem);
    const QString path = write(QStringLiteral("damaged.") + extension, image);
    const QString folder = m_dir.filePath(QStringLiteral("refused"));
    const QString target = folder + QStringLiteral("/damaged.iso");
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());

    // Converted and burned alike, the image is refused with its reason, naming it.
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 0);
    // Kept for the comparison after the burn's refusal: both ways must give the same text. It also
    // shows that a job can be started again after a refusal.
    const QString told = job->GetLastErrorStdOut();
    QVERIFY2(told.startsWith("'damaged." + extension + "' ") && told.contains(problem), qPrintable(told));
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 0);
    QCOMPARE(job->GetLastErrorStdOut(), told);
    QVERIFY(!job->IsRunning());
    QTest::qWait(100);
    QCOMPARE(recorder.messages().size(), 0);
    // The list includes hidden files, so a temporary file left by the refused conversion would be
    // found too.
    QCOMPARE(entriesOf(folder), QStringList());
    QVERIFY(!QFileInfo::exists(environment.rig().path(QStringLiteral("burned.iso"))));
}

void TestDiscImageJobs::secondJobOnATargetIsRefused()
{
    const QString path = write(QStringLiteral("first.nrg"), imagegen::nrg(m_iso, true));
    const QString folder = m_dir.filePath(QStringLiteral("shared"));
    const QString target = folder + QStringLiteral("/disc.iso");
    makeFolder(m_dir.filePath(QStringLiteral("shared source")), 2, 100 * 1000);
    JobPtr first = makeJob();
    JobRecorder recorder(first.get());
    // The second job has a recorder of its own, so that a message posted by a refused start would
    // be seen apart from the first job's.
    JobPtr second = makeJob();
    JobRecorder secondRecorder(second.get());
    QCOMPARE(first->StartConvertISOFile(target, path, 5000, 0), 1);

    // The first holds its target until its end has been told, whatever it wrote by then.
    QCOMPARE(second->StartConvertISOFile(target, path, 5001, 0), 0);
    QVERIFY2(second->GetLastErrorStdOut().contains(QStringLiteral("is being written by another job")),
             qPrintable(second->GetLastErrorStdOut()));
    // Making an ISO from a folder obeys the same rule as converting: the claim is on the target
    // file, whichever kind of job asks.
    QCOMPARE(second->StartMakeISOFromFolder(target, m_dir.filePath(QStringLiteral("shared source")),
                                            QStringLiteral("V"), 5001),
             0);
    QVERIFY(second->GetLastErrorStdOut().contains(QStringLiteral("is being written by another job")));

    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(target) == m_iso);
    // The refused starts must neither disturb the first job's file nor leave temporary files
    // beside it.
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("disc.iso")});
    QCOMPARE(secondRecorder.messages().size(), 0);

    // Once the first has ended, the target is free.
    QCOMPARE(second->StartConvertISOFile(target, write(QStringLiteral("second.bin"),
                                                       imagegen::rawSectors(m_iso, 0, true, Subchannel::None)),
                                         5001, 0),
             1);
    // This is the job object refused twice above; the refusals must not keep it from running now.
    QVERIFY(secondRecorder.waitForEnd());
    QCOMPARE(secondRecorder.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(target) == m_iso);
}

void TestDiscImageJobs::stopWhileConvertingLeavesNoFile_data()
{
    QTest::addColumn<bool>("targetExisted");
    QTest::newRow("new target") << false;
    QTest::newRow("target kept as it was") << true;
}

void TestDiscImageJobs::stopWhileConvertingLeavesNoFile()
{
    QFETCH(bool, targetExisted);
    // Far more zeros after the ISO than can be written before the first progress message is
    // answered with a stop.
    using imagegen::dmgChunkEntry;
    // 2^21 sectors of 512 bytes are 1 GiB of output.
    constexpr quint64 kZeroSectors = quint64(1) << 21;
    const quint64 isoSectors = quint64(m_iso.size() / 512);
    // The second entry begins at the sector where the first one ends and has no stored bytes, so
    // the image on disk stays about as small as the ISO although it unpacks to more than 1 GiB.
    const QString path = write(QStringLiteral("long.dmg"),
                               imagegen::dmgFromChunks(m_iso, dmgChunkEntry(1, 0, isoSectors, 0, m_iso.size())
                                                                  + dmgChunkEntry(2, isoSectors, kZeroSectors, 0, 0)));
    const QString folder = m_dir.filePath(QStringLiteral("stopped"));
    // Made here because the row with an existing target writes its file into this folder before
    // the job starts.
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/long.iso");
    const QByteArray old("an older image");
    if (targetExisted)
        write(QStringLiteral("stopped/long.iso"), old);
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    // What a crash in the middle would leave at the target's name.
    bool seenMidway = false;
    QByteArray midway;
    recorder.onPost(BurnMsg_KiBWritten, [&](int) {
        // Only the first message takes the snapshot; later ones just repeat the stop. The text "no
        // file" tells a missing target from an empty one, which contents() reports alike.
        if (!seenMidway)
            midway = QFileInfo::exists(target) ? contents(target) : QByteArray("no file");
        seenMidway = true;
        job->Stop();
    });
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    // During the conversion the target's name still shows its former state, the old bytes or no
    // file, so the new data must be gathered elsewhere.
    QCOMPARE(midway, targetExisted ? old : QByteArray("no file"));
    // The zeros alone come to 1048576 KiB; a last progress value below that shows the job did not
    // run to its end.
    QVERIFY(recorder.valuesOf(BurnMsg_KiBWritten).last() < qint64(kZeroSectors) * 512 / 1024);
    if (targetExisted) {
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("long.iso")});
        QCOMPARE(contents(target), old);
    } else {
        QCOMPARE(entriesOf(folder), QStringList());
    }
}

void TestDiscImageJobs::failedWriteLeavesNoFile()
{
    // A file size limit makes the writes fail as a full disk would.
    const QString path = write(QStringLiteral("limit.bin"), imagegen::rawSectors(m_iso, 0, false, Subchannel::None));
    const QString folder = m_dir.filePath(QStringLiteral("limited"));
    const QString target = folder + QStringLiteral("/limit.iso");
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error; by default the signal would
    // end the test process.
    struct rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit before = limit;
    // Half the ISO lets the conversion begin and then fail midway. The source image, larger than
    // the ISO, had to be written before this limit applies. Only the soft limit is lowered, so it
    // can be raised again.
    limit.rlim_cur = rlim_t(m_iso.size() / 2);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    const int started = job->StartConvertISOFile(target, path, 5000, 0);
    // The results are kept and checked after the limit is restored: a failed check returns at once
    // and would leave the limit in force for the tests that follow. waitForEnd is skipped if the
    // job never started, as no end would come.
    const bool ended = started == 1 && recorder.waitForEnd();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    QVERIFY(ended);
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    // A failed write has a code of its own, unlike the BurnFail_ImageOpen of an image that cannot
    // be read.
    QCOMPARE(recorder.end().value, int(BurnFail_IsoWrite));
    QVERIFY2(job->GetLastErrorStdOut().contains(QStringLiteral("cannot be written")), qPrintable(job->GetLastErrorStdOut()));
    QCOMPARE(entriesOf(folder), QStringList());
}

// A job killed with the application leaves its hidden temporary file beside the target; the next
// job on that target removes it, and nothing else.
void TestDiscImageJobs::partialsOfAKilledJobAreCleared()
{
    const QString folder = m_dir.filePath(QStringLiteral("killed"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/disc.iso");
    auto plant = [&](const QString& name) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_iso.left(4096));
    };
    // Of the planted files only this one may go: it has the target's name and six letters or
    // digits at the end. The next has a four-letter ending, and the third belongs to another
    // target.
    plant(QStringLiteral(".disc.iso.partial-a1B2c3"));
    plant(QStringLiteral(".disc.iso.partial-mine"));
    plant(QStringLiteral(".other.iso.partial-a1B2c3"));
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    QVERIFY(QFile(outside).open(QIODevice::WriteOnly));
    // The name fits the pattern with its six characters, but it is a link and not a file that a
    // job wrote, so it has to stay.
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/.disc.iso.partial-zz9999")));

    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartConvertISOFile(target, write(QStringLiteral("next.nrg"), imagegen::nrg(m_iso, true)), 5000, 0),
             1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(target) == m_iso);
    // The three survivors and the finished ISO. Both lists are sorted the same way below, because
    // the order of a folder listing need not be that of QStringList::sort.
    QStringList expected{QStringLiteral(".disc.iso.partial-mine"), QStringLiteral(".disc.iso.partial-zz9999"),
                         QStringLiteral(".other.iso.partial-a1B2c3"), QStringLiteral("disc.iso")};
    QStringList found = entriesOf(folder);
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
    // The file behind the link must survive as well, so the clearing may not follow links.
    QVERIFY(QFileInfo::exists(outside));
}

QTEST_GUILESS_MAIN(TestDiscImageJobs)
#include "tst_discimagejobs.moc"

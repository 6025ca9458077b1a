// Disc images burned through the job's shared ISO stream onto simulated drives, and converted
// into plain ISO files.
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagegenerator.h"
#include "jobrig.h"
#include "platterfixture.h"

using imagegen::Subchannel;

namespace {

JobPtr makeJob(IDeviceManager* manager = nullptr)
{
    JobPtr job(IBurnerJob::Create(manager));
    job->SetBurnDiscType(Burn_Disc_NoCD);
    return job;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void verifyNothingLeft()
{
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
    QCOMPARE(ownSegments(), QStringList());
}

// A DMG whose ISO data break off after `goodBytes`: its next chunk's compressed data are damaged.
QByteArray dmgWithABrokenChunk(const QByteArray& iso, int goodBytes)
{
    using imagegen::dmgChunkEntry;
    const QByteArray good = iso.left(goodBytes);
    const QByteArray compressed = qCompress(iso.mid(goodBytes, 64 * 512)).mid(4);
    const QByteArray damaged = compressed.left(compressed.size() / 2);
    const quint64 goodSectors = quint64(good.size() / 512);
    return imagegen::dmgFromChunks(good + damaged,
                                   dmgChunkEntry(1, 0, goodSectors, 0, quint64(good.size()))
                                       + dmgChunkEntry(0x80000005, goodSectors, 64, quint64(good.size()),
                                                       quint64(damaged.size())));
}

} // namespace

class TestDiscImageJobs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void burnOfEachFormat_data();
    void burnOfEachFormat();
    void conversionOfEachFormat_data();
    void conversionOfEachFormat();
    void refusedStarts_data();
    void refusedStarts();
    void readErrorFailsTheBurn();
    void readErrorFailsTheConversion();
    void stopWhileBurning();
    void stopWhileConverting();

private:
    void addFormats();
    QString write(const QString& name, const QByteArray& bytes);

    QTemporaryDir m_dir;
    QByteArray m_iso;
};

void TestDiscImageJobs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Small enough to fit the stream's ring whole: the producer is done before the agent joins.
    m_iso = imagegen::makeIso(m_dir.filePath(QStringLiteral("tree")), nullptr, 100);
    QVERIFY(!m_iso.isEmpty());
    QVERIFY(m_iso.size() < 1024 * 1024);
}

QString TestDiscImageJobs::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    if (!platterfixture::writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestDiscImageJobs::addFormats()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("image");

    QTest::newRow("iso") << "plain.iso" << m_iso;
    QTest::newRow("nrg") << "a.nrg" << imagegen::nrg(m_iso, true);
    QTest::newRow("mdf") << "a.mdf" << imagegen::rawSectors(m_iso, 0, false, Subchannel::Interleaved96);
    QTest::newRow("bin") << "a.bin" << imagegen::rawSectors(m_iso, 0, true, Subchannel::None);
    QTest::newRow("img") << "a.img" << imagegen::rawSectors(m_iso, 0, false, Subchannel::None);
    QTest::newRow("cdi") << "a.cdi" << imagegen::cdi(m_iso, 2352);
    QTest::newRow("pdi") << "a.pdi" << imagegen::pdi(m_iso, true);
    QTest::newRow("b5i") << "a.b5i" << imagegen::b5i(m_iso, true, true);
    QTest::newRow("b6i") << "a.b6i" << imagegen::b5i(m_iso, false, false);
    QTest::newRow("dmg") << "a.dmg" << imagegen::dmg(m_iso);
}

void TestDiscImageJobs::burnOfEachFormat_data()
{
    addFormats();
}

void TestDiscImageJobs::burnOfEachFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, image);
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QString path = write(name, image);
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 1);
    // The size the disc check and the stream use is what the image delivers.
    QCOMPARE(job->GetCurImageFileSize(), qint64(m_iso.size()));
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(environment.rig().path(QStringLiteral("burned.iso"))) == m_iso);
    QCOMPARE(recorder.valuesOf(BurnMsg_Percent).last(), 100);
    job.reset();
    verifyNothingLeft();
}

void TestDiscImageJobs::conversionOfEachFormat_data()
{
    addFormats();
}

void TestDiscImageJobs::conversionOfEachFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, image);
    const QString path = write(name, image);
    const QString target = m_dir.filePath(QStringLiteral("converted/") + name + QStringLiteral(".iso"));
    write(QStringLiteral("old.iso"), QByteArray(4 * 1024 * 1024, 'o'));
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 1);
    QCOMPARE(job->GetCurImageFileSize(), qint64(m_iso.size()));
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(target) == m_iso);
    QCOMPARE(recorder.valuesOf(BurnMsg_Percent).last(), 100);
    QCOMPARE(recorder.valuesOf(BurnMsg_KiBWritten).last(), m_iso.size() / 1024);

    // A longer file in the target's place is replaced, not overwritten in part.
    JobPtr again = makeJob();
    JobRecorder second(again.get());
    QVERIFY(QFile::remove(target) && QFile::copy(m_dir.filePath(QStringLiteral("old.iso")), target));
    QCOMPARE(again->StartConvertISOFile(target, path, 5000, 0), 1);
    QVERIFY(second.waitForEnd());
    QCOMPARE(second.end().kind, int(BurnMsg_Done));
    QVERIFY(contents(target) == m_iso);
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
    QFile::link(iso, m_dir.filePath(QStringLiteral("link.iso")));
    write(QStringLiteral("source.bin"), imagegen::rawSectors(m_iso, 0, false, Subchannel::None));
    write(QStringLiteral("disc.toast"), m_iso);
    write(QStringLiteral("odd.iso"), m_iso + "x");
    write(QStringLiteral("other.dmg"), imagegen::dmg(QByteArray(m_iso.size(), '\x5a')));
    const bool targetExisted = QFileInfo::exists(target);

    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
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
        const QString reason = image.endsWith(QLatin1String(".bin"))
            ? QStringLiteral("not an ISO file: ")
            : QStringLiteral("the ISO file's size is not a whole number of 2048-byte sectors: ");
        QVERIFY2(errorLog().contains(reason + image), qPrintable(errorLog()));
    }
    QTest::qWait(200);
    QCOMPARE(recorder.messages().size(), 0);
    QVERIFY(contents(iso) == m_iso);
    if (!target.isEmpty())
        QCOMPARE(QFileInfo::exists(target), targetExisted);
}

void TestDiscImageJobs::readErrorFailsTheBurn()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QString path = write(QStringLiteral("broken.dmg"), dmgWithABrokenChunk(m_iso, 40 * 2048));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 1);
    QCOMPARE(job->GetCurImageFileSize(), qint64(40 * 2048 + 64 * 512));
    // The agent must not wait for the bytes that never come.
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    // The unreadable image is the cause, not the failed burn the agent reports once its stream stops.
    QCOMPARE(recorder.end().value, int(BurnFail_ImageOpen));
    QVERIFY(QFileInfo(environment.rig().path(QStringLiteral("burned.iso"))).size() < job->GetCurImageFileSize());
    job.reset();
    verifyNothingLeft();
}

void TestDiscImageJobs::readErrorFailsTheConversion()
{
    const QString path = write(QStringLiteral("broken2.dmg"), dmgWithABrokenChunk(m_iso, 40 * 2048));
    const QString target = m_dir.filePath(QStringLiteral("broken.iso"));
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, int(BurnFail_ImageOpen));
    // Some data were written, but no ISO file that looks complete is left.
    QVERIFY(recorder.valuesOf(BurnMsg_KiBWritten).last() >= 40 * 2);
    QVERIFY(!QFileInfo::exists(target));
}

void TestDiscImageJobs::stopWhileBurning()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QByteArray large = imagegen::makeIso(m_dir.filePath(QStringLiteral("large tree")), nullptr, 8 * 1024);
    QVERIFY(large.size() > 16 * 1024 * 1024);
    const QString path = write(QStringLiteral("large.nrg"), imagegen::nrg(large, false));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // The first progress message comes as the agent starts, long before the end of the image.
    recorder.onPost(BurnMsg_Percent, [&](int) { job->Stop(); });
    QCOMPARE(job->StartBurnerRFile(JobEnvironment::driveName(), path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    job.reset();
    verifyNothingLeft();
    QVERIFY(QFileInfo(environment.rig().path(QStringLiteral("burned.iso"))).size() < large.size());
}

void TestDiscImageJobs::stopWhileConverting()
{
    // The target is a pipe: each write waits until the test drains it, so the stop comes while
    // the conversion is far from its end.
    const QString path = write(QStringLiteral("stop.bin"), imagegen::rawSectors(m_iso, 0, false, Subchannel::None));
    const QString target = m_dir.filePath(QStringLiteral("pipe.iso"));
    QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    std::atomic<qint64> drained{0};
    std::atomic<bool> draining{false};
    std::thread drain;
    JobPtr job = makeJob();
    JobRecorder recorder(job.get());
    recorder.onPost(BurnMsg_KiBWritten, [&](int) {
        if (draining.exchange(true))
            return;
        job->Stop();
        drain = std::thread([&] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n > 0)
                    drained += n;
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    break;
                else if (!QFileInfo::exists(target))
                    break;
                else
                    QThread::msleep(5);
            }
        });
    });
    QCOMPARE(job->StartConvertISOFile(target, path, 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    if (drain.joinable())
        drain.join();
    ::close(reader);
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    QVERIFY2(drained < m_iso.size() - 65536, qPrintable(QString::number(drained.load())));
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(TestDiscImageJobs)
#include "tst_discimagejobs.moc"

// Image making and folder burns: the staged image tool writes into the job's shared ISO stream,
// read by the job into an ".iso" file or by the burn agent onto a simulated drive.
#include <QtTest>

#include <climits>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appfolder.h"
#include "authoringtestsupport.h"
#include "jobrig.h"
#include "ozburnerjob.h"
#include "ozburnerjobcmd.h"
#include "ozmdvdauthor.h"
#include "privatefolder.h"
#include "workfolder.h"

namespace {

JobPtr makeJob(IDeviceManager* manager = nullptr)
{
    JobPtr job(IBurnerJob::Create(manager));
    job->SetBurnDiscType(Burn_Disc_NoCD);
    job->SetUDF(1);
    return job;
}

// What a job may leave in the private folder, or in the temporary folder itself: nothing of its own.
QStringList jobLeftovers()
{
    QStringList found;
    for (const QString& folder : {PrivateFolder::userTempFolder(), QDir::tempPath()})
        found << QDir(folder).entryList({QStringLiteral("burnjob-*"), QStringLiteral("burn*.txt")},
                                        QDir::AllEntries | QDir::Hidden);
    return found;
}

// What the temporary folder holds besides the error log.
QStringList temporaryEntries()
{
    QStringList entries = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.removeIf([](const QString& name) { return name.endsWith(QLatin1String(".log")); });
    return entries;
}

// The kinds of the messages a job posted, to show what it did.
QString kindList(const JobRecorder& recorder)
{
    QStringList kinds;
    for (const int kind : recorder.kinds())
        kinds << QString::number(kind);
    return kinds.join(QLatin1Char(' '));
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

void verifyNothingLeft()
{
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
    QCOMPARE(jobLeftovers(), QStringList());
    QCOMPARE(ownSegments(), QStringList());
}

bool writeScript(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An application folder with the staged programs, where `tool` is replaced by a shell script
// that may run the staged one ("$STAGED").
class FakeTool {
public:
    FakeTool(const QString& tool, const QByteArray& script)
    {
        for (const QString& name : {QStringLiteral("burnagent"), QStringLiteral("mkisofs"), QStringLiteral("cdrecord")}) {
            if (name != tool)
                QFile::link(JobEnvironment::stagedBin() + QLatin1Char('/') + name, m_dir.filePath(name));
        }
        const QByteArray header = "#!/bin/sh\nSTAGED='" + (JobEnvironment::stagedBin() + QLatin1Char('/') + tool).toUtf8()
                                + "'\n";
        m_ok = writeScript(m_dir.filePath(tool), header + script);
        JobEnvironment::setAppFolder(m_dir.path());
    }
    ~FakeTool() { JobEnvironment::setAppFolder(JobEnvironment::stagedBin()); }
    bool isValid() const { return m_ok && m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

constexpr qint64 kFileBytes = 1024 * 1024;

// The temporary folder, and the runtime folder unless `runtime` is left out (empty: none), that
// this process names while it lives; the old values afterwards.
class TemporaryFolders {
public:
    TemporaryFolders(const QString& temporary, const std::optional<QString>& runtime)
        : m_oldTemporary(qgetenv("TMPDIR")), m_oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(temporary));
        if (runtime && runtime->isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else if (runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(*runtime));
    }
    ~TemporaryFolders()
    {
        qputenv("TMPDIR", m_oldTemporary);
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }
    TemporaryFolders(const TemporaryFolders&) = delete;
    TemporaryFolders& operator=(const TemporaryFolders&) = delete;

private:
    QByteArray m_oldTemporary;
    QByteArray m_oldRuntime;
};

// Another user at work in a shared temporary folder, as a process of theirs: each job folder of
// ours that appears there is renamed away and a folder of theirs, open to all, put at its name; each
// list we write into such a folder is replaced by one that names `victim`. Every folder and file it
// takes counts as a change. System calls only, on stack buffers: it runs in a forked child.
class JobFolderTaker {
public:
    JobFolderTaker(const QString& shared, const QString& victim)
        : m_shared(::open(QFile::encodeName(shared).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        const QByteArray path = QFile::encodeName(victim);
        std::memcpy(m_victim, path.constData(), size_t(qMin<qsizetype>(path.size(), sizeof m_victim - 1)));
    }
    ~JobFolderTaker() { ::close(m_shared); }
    JobFolderTaker(const JobFolderTaker&) = delete;
    JobFolderTaker& operator=(const JobFolderTaker&) = delete;

    bool act() const
    {
        bool changed = false;
        forEachName(m_shared, [&](const char* name) {
            if (std::strncmp(name, "burnjob-", 8) == 0)
                changed = take(name) || changed;
        });
        return changed;
    }

private:
    template<typename Act>
    static void forEachName(int folder, const Act& act)
    {
        alignas(dirent64) char buffer[4096];
        ::lseek(folder, 0, SEEK_SET);
        for (ssize_t n; (n = ::getdents64(folder, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                act(entry->d_name);
            }
        }
    }

    bool take(const char* name) const
    {
        struct stat info {};
        if (::fstatat(m_shared, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (info.st_uid == kAnotherUser)
            return replaceLists(name);
        char away[2 * NAME_MAX] = "taken-";
        for (size_t at = std::strlen(away), from = 0; name[from] != '\0' && at < NAME_MAX; ++at, ++from)
            away[at] = name[from];
        if (::renameat(m_shared, name, m_shared, away) != 0)
            return false;
        ::mkdirat(m_shared, name, 0777);
        ::fchmodat(m_shared, name, 0777, 0);
        return true;
    }

    bool replaceLists(const char* folderName) const
    {
        const int folder = ::openat(m_shared, folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return false;
        bool changed = false;
        forEachName(folder, [&](const char* name) {
            struct stat info {};
            if (std::strncmp(name, "burn", 4) != 0 || ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0
                || info.st_uid == kAnotherUser || ::unlinkat(folder, name, 0) != 0)
                return;
            const int list = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (list >= 0) {
                changed = ::write(list, m_victim, std::strlen(m_victim)) > 0 || changed;
                ::close(list);
            }
        });
        ::close(folder);
        return changed;
    }

    int m_shared;
    char m_victim[PATH_MAX] = {};
};

} // namespace

class TestJobImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void folderToIsoFile();
    void dvdFolderToIsoFile();
    void projectToIsoFile();
    void refusedTargets_data();
    void refusedTargets();
    void foreignLinkAtTheTargetRefused();
    void ownLinkIntoTheSourceRefused();
    void ownLinkToTheSourceIsImaged();
    void linkSwappedIntoTheSourceRefused_data();
    void linkSwappedIntoTheSourceRefused();
    void privateFolderOfAnotherUser_data();
    void privateFolderOfAnotherUser();
    void sharedTemporaryFolderGetsNoJobFolder_data();
    void sharedTemporaryFolderGetsNoJobFolder();
    void imageToolFailures_data();
    void imageToolFailures();
    void unreadableSourceOfTheRealTool();
    void stopWhileImaging();
    void releaseWhileImaging();
    void sourcePathsAreTheCallers();
    void orphanedWorkFoldersAreCleared();
    void folderBurn();
    void folderBurnAfterTheAgentErases();
    void burnFailures_data();
    void burnFailures();
    void burnOfAnImageToolThatDies();
    void stopWhileBurning();
    void agentKilledWhileErasing();
    void isoFileBurn();
    void folderBurnWithTheRecorder();
    void speedOption_data();
    void speedOption();

private:
    QTemporaryDir m_dir;
    QString m_source;
};

void TestJobImage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_source = m_dir.filePath(QStringLiteral("source"));
    makeFolder(m_source, 3, kFileBytes);
    makeFolder(m_source + QStringLiteral("/sub folder"), 1, 1000);
}

void TestJobImage::folderToIsoFile()
{
    JobEnvironment environment;
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // A label and a target path with blanks and quotes reach the tool whole.
    const QString iso = m_dir.filePath(QStringLiteral("new folder/my \"disc\".iso"));
    QCOMPARE(job->StartMakeISOFromFolder(iso, m_source, QStringLiteral("My \"Holiday\" DVD"), 5000), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QVERIFY(job->GetCurImageFileSize() > 3 * kFileBytes);
    QCOMPARE(QFileInfo(iso).size(), job->GetCurImageFileSize());
    // ISO level 1 names.
    QCOMPARE(isoFileNames(iso), (QStringList{"/FILE0.BIN", "/FILE1.BIN", "/FILE2.BIN", "/SUB_FOLD",
                                             "/SUB_FOLD/FILE0.BIN"}));
    QCOMPARE(recorder.valuesOf(BurnMsg_Percent).first(), 0);
    QCOMPARE(recorder.valuesOf(BurnMsg_Percent).last(), 100);
    QCOMPARE(recorder.valuesOf(BurnMsg_KiBWritten).last(), int(job->GetCurImageFileSize() / 1024));
    QCOMPARE(recorder.bytesPostedTooOften(100), QString());
    QVERIFY(job->GetLastStdOut().contains(QStringLiteral("isosize=%1\r\n").arg(job->GetCurImageFileSize())));
    verifyNothingLeft();
}

void TestJobImage::dvdFolderToIsoFile()
{
    // A DVD folder as DVD production makes it, saved as an image that a DVD reader takes.
    JobEnvironment environment;
    const QString work = m_dir.filePath(QStringLiteral("dvdwork"));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(AuthoringTest::makeDvdStreams(work + QStringLiteral("/video.m2v"), work + QStringLiteral("/audio.ac3"),
                                          true, 2));
    OzmDVDAuthor author;
    QVERIFY(author.addVideo(work + QStringLiteral("/video.m2v"), 0));
    author.addAudio(work + QStringLiteral("/audio.ac3"), QStringLiteral("English"), 0);
    author.setAspectRatio(OzmDVDAuthor::Aspect4x3);
    author.setTempPath(work);
    author.setTVStandard(OzmDVDAuthor::PAL);
    QVERIFY(AuthoringTest::runToEnd(author, 120000));
    QVERIFY(QFileInfo(work + QStringLiteral("/dvd/VIDEO_TS")).isDir());

    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    const QString iso = m_dir.filePath(QStringLiteral("dvd.iso"));
    QCOMPARE(job->StartMakeISOFromFolder(iso, work + QStringLiteral("/dvd"), QStringLiteral("SLIDESHOW"), 5000), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QProcess lsdvd;
    lsdvd.start(QStringLiteral("lsdvd"), {iso});
    QVERIFY(lsdvd.waitForFinished(30000));
    const QString report = QString::fromUtf8(lsdvd.readAllStandardOutput());
    QVERIFY2(lsdvd.exitCode() == 0 && report.contains(QStringLiteral("Title: 01")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("Disc Title: SLIDESHOW")), qPrintable(report));
}

void TestJobImage::projectToIsoFile()
{
    // The project file passes through to the tool untouched.
    JobEnvironment environment;
    const QString project = m_dir.filePath(QStringLiteral("disc.project"));
    QFile file(project);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((m_source + QStringLiteral("/sub folder\n/MUSIC\t") + m_source + QStringLiteral("/file1.bin\n")).toUtf8());
    file.close();
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    const QString iso = m_dir.filePath(QStringLiteral("project.iso"));
    QCOMPARE(job->StartMakeISOFromProject(iso, project, QStringLiteral("P"), 5000), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QCOMPARE(isoFileNames(iso), (QStringList{"/MUSIC", "/MUSIC/FILE1.BIN", "/SUB_FOLD", "/SUB_FOLD/FILE0.BIN"}));
    QCOMPARE(QFileInfo(iso).size(), job->GetCurImageFileSize());
    verifyNothingLeft();
}

void TestJobImage::refusedTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("targetExisted");
    QTest::addColumn<QString>("link"); // made for the case, pointing at the source
    QTest::addColumn<QString>("linkTo"); // where in the source it points; empty: the source itself
    QTest::newRow("inside the folder") << QStringLiteral("source/image.iso") << QStringLiteral("source") << false
                                       << QString() << QString();
    QTest::newRow("inside, by another path") << QStringLiteral("source/sub folder/../x.iso")
                                             << QStringLiteral("source") << false << QString() << QString();
    QTest::newRow("inside, in a missing folder") << QStringLiteral("source/new/x.iso") << QStringLiteral("source")
                                                 << false << QString() << QString();
    QTest::newRow("inside, through a link, in a missing folder")
        << QStringLiteral("to source/newer/x.iso") << QStringLiteral("source") << false << QStringLiteral("to source") << QString();
    // Once "new" is made, its ".." leads back, and the link then into the source.
    QTest::newRow("inside, past a missing folder's ..")
        << QStringLiteral("new/../to sub/../x.iso") << QStringLiteral("source") << false << QStringLiteral("to sub")
        << QStringLiteral("sub folder");
    QTest::newRow("the folder missing") << QStringLiteral("other.iso") << QStringLiteral("missing") << false
                                        << QString() << QString();
    QTest::newRow("a file for a folder") << QStringLiteral("other.iso") << QStringLiteral("source/file0.bin")
                                         << false << QString() << QString();
    QTest::newRow("existing target kept") << QStringLiteral("kept.iso") << QStringLiteral("missing") << true
                                          << QString() << QString();
    QTest::newRow("a target that ends as a folder") << QStringLiteral("out/") << QStringLiteral("source") << false
                                                    << QString() << QString();
}

void TestJobImage::refusedTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(bool, targetExisted);
    QFETCH(QString, link);
    QFETCH(QString, linkTo);
    JobEnvironment environment;
    const QString iso = m_dir.filePath(target);
    if (!link.isEmpty())
        QVERIFY(QFile::link(linkTo.isEmpty() ? m_source : m_source + QLatin1Char('/') + linkTo, m_dir.filePath(link)));
    // Named as a killed job's leftover of the target, where the target would lie in the source.
    const QString lookalike = m_source + QStringLiteral("/.") + QFileInfo(iso).fileName() + QStringLiteral(".partial-ABCDEF");
    QVERIFY(QFile(lookalike).open(QIODevice::WriteOnly));
    const auto removeLink = qScopeGuard([&] {
        if (!link.isEmpty())
            QFile::remove(m_dir.filePath(link));
        QFile::remove(lookalike);
    });
    const QStringList sourceBefore = treeSnapshot(m_source);
    if (targetExisted) {
        QFile file(iso);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("user data");
    }
    const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartMakeISOFromFolder(iso, m_dir.filePath(source), QStringLiteral("X"), 5000), 0);
    QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
    QVERIFY(!job->IsRunning());
    QCoreApplication::processEvents();
    QVERIFY(recorder.messages().isEmpty());
    // Refused, the start leaves no empty image behind, and never removes the user's file; nothing
    // is made in the source, not even a folder on the way.
    QCOMPARE(QFileInfo(iso).exists(), targetExisted);
    if (targetExisted)
        QCOMPARE(QFileInfo(iso).size(), 9);
    QCOMPARE(treeSnapshot(m_source), sourceBefore);
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// Another user's link in a shared folder, named as our image and pointing at a file of ours: the
// job refuses naming the link, and the file stays as it was.
void TestJobImage::foreignLinkAtTheTargetRefused()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a link to another user");
    JobEnvironment environment;
    const QString shared = m_dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ours");
    }
    const QString iso = shared + QStringLiteral("/holiday.iso");
    QVERIFY(QFile::link(victim, iso));
    QCOMPARE(::lchown(QFile::encodeName(iso).constData(), 65534, 65534), 0);

    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartMakeISOFromFolder(iso, m_source, QStringLiteral("X"), 5000), 0);
    QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
    QVERIFY2(job->GetLastErrorStdOut().contains(iso + QStringLiteral("' is a link of another user")),
             qPrintable(job->GetLastErrorStdOut()));
    QVERIFY(!job->IsRunning());
    QCOMPARE(QFileInfo(victim).size(), 4);
    QVERIFY(QFileInfo(iso).isSymLink());
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("holiday.iso")});
}

// A link of our own at the target that leads into the folder being imaged: refused like a target
// inside it, and nothing is written there.
void TestJobImage::ownLinkIntoTheSourceRefused()
{
    JobEnvironment environment;
    const QString iso = m_dir.filePath(QStringLiteral("into source.iso"));
    const QString inside = m_source + QStringLiteral("/image.iso");
    QVERIFY(QFile::link(inside, iso));
    const auto removeLink = qScopeGuard([&] { QFile::remove(iso); });
    JobPtr job = makeJob(environment.manager());
    QCOMPARE(job->StartMakeISOFromFolder(iso, m_source, QStringLiteral("X"), 5000), 0);
    QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
    QVERIFY(!QFileInfo::exists(inside));
    QCOMPARE(QDir(m_source).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("image.iso")), QStringList());
}

// The source named by a link of our own is the folder it leads to: imaged, and kept out of the target.
void TestJobImage::ownLinkToTheSourceIsImaged()
{
    JobEnvironment environment;
    const QString link = m_dir.filePath(QStringLiteral("to the source"));
    QVERIFY(QFile::link(m_source, link));
    const auto removeLink = qScopeGuard([&] { QFile::remove(link); });
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    const QString iso = m_dir.filePath(QStringLiteral("through a link.iso"));
    QCOMPARE(job->StartMakeISOFromFolder(iso, link, QStringLiteral("X"), 5000), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QCOMPARE(isoFileNames(iso), (QStringList{"/FILE0.BIN", "/FILE1.BIN", "/FILE2.BIN", "/SUB_FOLD",
                                             "/SUB_FOLD/FILE0.BIN"}));
    QVERIFY(QFile::remove(iso));
    QCOMPARE(job->StartMakeISOFromFolder(link + QStringLiteral("/inside.iso"), link, QStringLiteral("X"), 5000), 0);
    QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
    verifyNothingLeft();
}

void TestJobImage::linkSwappedIntoTheSourceRefused_data()
{
    QTest::addColumn<bool>("onTheWay");
    QTest::newRow("the link at the target") << false;
    QTest::newRow("a folder of the way") << true;
}

// Our link at the target, or a folder of its way, swaps names with a link into the folder being
// imaged while jobs start: a start that finds it outside the folder and then takes it inside is
// refused all the same, and nothing is ever made, written or removed in the folder.
void TestJobImage::linkSwappedIntoTheSourceRefused()
{
    QFETCH(bool, onTheWay);
    JobEnvironment environment;
    const QTemporaryDir place(m_dir.filePath(QStringLiteral("swapped-XXXXXX")));
    QVERIFY(place.isValid());
    const QString source = place.filePath(QStringLiteral("source"));
    makeFolder(source, 1, 1000);
    const QString links = place.filePath(QStringLiteral("links"));
    QVERIFY(QDir().mkpath(links));
    // Swapped: "holiday.iso" with "inside.iso", or the folder "way" with "inside".
    const QString iso = links + (onTheWay ? QStringLiteral("/way/holiday.iso") : QStringLiteral("/holiday.iso"));
    if (onTheWay) {
        QVERIFY(QDir().mkpath(links + QStringLiteral("/way")));
        QVERIFY(QFile::link(source, links + QStringLiteral("/inside")));
    } else {
        QVERIFY(QFile::link(place.filePath(QStringLiteral("holiday.iso")), iso));
        QVERIFY(QFile::link(source + QStringLiteral("/holiday.iso"), links + QStringLiteral("/inside.iso")));
    }
    const QStringList before = treeSnapshot(source);

    // Starts refused only once the target was taken, and images written: without each, the race
    // was not run.
    int refusedOnceTaken = 0;
    int written = 0;
    constexpr int kLeastRuns = 50;
    const QString swapped = onTheWay ? QStringLiteral("way") : QStringLiteral("holiday.iso");
    const QString into = onTheWay ? QStringLiteral("inside") : QStringLiteral("inside.iso");
    const QString outsideAtTheName = QFileInfo(links + QLatin1Char('/') + swapped).symLinkTarget();
    const QByteArray swappedName = QFile::encodeName(swapped);
    Race race(kLeastRuns);
    while (race.runsOn(refusedOnceTaken > 0 && written > 0)) {
        // Written images come of free runs.
        const bool stepped = refusedOnceTaken == 0 && race.stepped();
        NameSwapper swapper(links, swapped, into, stepped ? Pace::Stepped : Pace::Free);
        // Stepped: the name leads outside the folder at the start's look, and into it once the
        // target is taken, its second walk over the name.
        if (stepped && QFileInfo(links + QLatin1Char('/') + swapped).symLinkTarget() != outsideAtTheName)
            QVERIFY(swapper.swapNow());
        int walks = 0;
        const BeforeCall taking([&](const char* call, int folderFd, const char* name) {
            if (stepped && qstrcmp(call, "openat") == 0 && swappedName == name && isFolder(folderFd, links)
                && ++walks == 2)
                swapper.swapNow();
        });
        {
            JobPtr job = makeJob(environment.manager());
            JobRecorder recorder(job.get());
            // Each start while the names are swapping, not in a pause of a loaded machine.
            const int swaps = swapper.swaps();
            while (!stepped && swapper.swaps() == swaps)
                std::this_thread::yield();
            if (job->StartMakeISOFromFolder(iso, source, QStringLiteral("X"), 5000) == 1) {
                QVERIFY(recorder.waitForEnd());
                QVERIFY2(recorder.end().kind == int(BurnMsg_Done), qPrintable(job->GetLastErrorStdOut()));
                ++written;
            } else {
                QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
                refusedOnceTaken += job->GetLastErrorStdOut().contains(QStringLiteral("lies inside the folder"));
            }
            QCOMPARE(treeSnapshot(source), before);
        }
    }
    const QString tried = QStringLiteral("%1: %2 refused once the target was taken, %3 images written")
                              .arg(race.summary()).arg(refusedOnceTaken).arg(written);
    QVERIFY2(refusedOnceTaken > 0 && written > 0, qPrintable(tried));
    qInfo("%s", qPrintable(tried));
    verifyNothingLeft();
}

void TestJobImage::privateFolderOfAnotherUser_data()
{
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("with a runtime folder of ours") << true;
    QTest::newRow("without a runtime folder") << false;
}

// Another user made our private folder's name in the temporary folder first. The job and the image
// tool still meet in the runtime folder; without one, the job fails naming the folder that is not
// ours, and no process makes a folder of its own instead.
void TestJobImage::privateFolderOfAnotherUser()
{
    QFETCH(bool, runtimeFolder);
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    JobEnvironment environment;
    const QString temp = m_dir.filePath(QStringLiteral("shared temp"));
    QVERIFY(QDir().mkpath(temp));
    QCOMPARE(::chmod(QFile::encodeName(temp).constData(), 01777), 0);
    const QString taken = temp + QStringLiteral("/tessaly-%1").arg(::geteuid());
    QVERIFY(QDir().mkpath(taken));
    QCOMPARE(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
    const TemporaryFolders folders(temp, runtimeFolder ? std::nullopt : std::optional<QString>(QString()));

    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    const QString iso = m_dir.filePath(QStringLiteral("private folder %1.iso").arg(runtimeFolder));
    QCOMPARE(job->StartMakeISOFromFolder(iso, m_source, QStringLiteral("X"), 5000), 1);
    QVERIFY(recorder.waitForEnd());
    const QString reason = job->GetLastErrorStdOut();
    const bool namesTheFolder = reason.contains(taken + QStringLiteral("' is not ours"));
    if (runtimeFolder) {
        QVERIFY2(recorder.end().kind == int(BurnMsg_Done) || namesTheFolder, qPrintable(reason));
        if (recorder.end().kind == int(BurnMsg_Done))
            QCOMPARE(QFileInfo(iso).size(), job->GetCurImageFileSize());
    } else {
        QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
        QVERIFY2(namesTheFolder, qPrintable(reason));
        QVERIFY(!QFileInfo::exists(iso));
    }
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
    const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY2(left == QStringList{QFileInfo(taken).fileName()}, qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY(QDir(taken).isEmpty());
}

void TestJobImage::sharedTemporaryFolderGetsNoJobFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("image") << QStringLiteral("image");
    QTest::newRow("burn") << QStringLiteral("burn");
    QTest::newRow("Blu-ray image") << QStringLiteral("Blu-ray image");
}

// The temporary folder is one others can write without the sticky bit, so the private folder is
// refused; another user takes every job folder of ours that appears in it and replaces the path
// list (where the test may start another user's process: as root). The job makes nothing there: it
// fails naming the refused folder, and no image, on disc or in a file, holds what the other user
// named.
void TestJobImage::sharedTemporaryFolderGetsNoJobFolder()
{
    QFETCH(QString, kind);
    const bool burn = kind == QLatin1String("burn");
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const std::unique_ptr<QTemporaryDir> place = folderOthersCanReach();
    QVERIFY(place->isValid());
    const QString shared = place->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    // The stream meets in a runtime folder of ours, so that only the job folder is at stake.
    const QString runtime = m_dir.filePath(QStringLiteral("runtime ") + kind);
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString victim = m_dir.filePath(QStringLiteral("letters"));
    makeFolder(victim, 1, 1000);
    const TemporaryFolders folders(shared, runtime);

    const JobFolderTaker taker(shared, victim);
    {
        std::optional<AnotherUsersProcess> otherUser;
        if (::geteuid() == 0)
            otherUser.emplace([&taker] { return taker.act(); });
        JobPtr job = makeJob(environment.manager());
        JobRecorder recorder(job.get());
        const QString iso = m_dir.filePath(QStringLiteral("shared temp.iso"));
        const QString image = burn ? environment.rig().path(QStringLiteral("burned.iso")) : iso;
        const int started = burn ? job->StartBurnerFolder(JobEnvironment::driveName(), m_source, QStringLiteral("X"), 5000, 0)
                            : kind == QLatin1String("image")
                                ? job->StartMakeISOFromFolder(iso, m_source, QStringLiteral("X"), 5000)
                                : job->StartMakeBDISOFromBDFolder(iso, m_source, QStringLiteral("X"), 5000);
        QCOMPARE(started, 1);
        QVERIFY(recorder.waitForEnd(120000));
        QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
        const QString reason = job->GetLastErrorStdOut();
        QVERIFY2(reason.contains(QStringLiteral("the private folder '%1/tessaly-%2'").arg(shared).arg(::geteuid())),
                 qPrintable(reason));
        QVERIFY2(!QFileInfo::exists(image), qPrintable(isoFileNames(image).join(QLatin1Char(' '))));
        QCOMPARE(otherUser ? otherUser->actions() : 0, 0);
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QStringList(), 10000);
    QCOMPARE(ownSegments(), QStringList());
}

void TestJobImage::imageToolFailures_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("failingFile");
    QTest::addColumn<QString>("reason"); // a part of the job's reason
    QTest::newRow("whole image, then a non-zero exit") << QByteArray("\"$STAGED\" \"$@\"\nexit 3\n")
                                                       << int(BurnFail_ImageTool) << QString()
                                                       << QStringLiteral("mkisofs ended with exit code 3");
    QTest::newRow("whole image, then a crash") << QByteArray("\"$STAGED\" \"$@\"\nkill -SEGV $$\n")
                                               << int(BurnFail_ImageTool) << QString()
                                               << QStringLiteral("mkisofs ended abnormally");
    QTest::newRow("a file it could not read") << QByteArray("\"$STAGED\" \"$@\"\n"
                                                            "echo \"Cannot read '/data/a b.jpg': changed\" >&2\n")
                                              << int(BurnFail_SourceRead) << QStringLiteral("/data/a b.jpg") << QString();
    QTest::newRow("no size at all") << QByteArray("echo nothing\nexit 0\n") << int(BurnFail_ImageTool) << QString()
                                    << QStringLiteral("mkisofs ended without an image size");
    QTest::newRow("a size of 0") << QByteArray("echo isosize=0\necho 'mkisofs: out of luck' >&2\nexit 1\n")
                                 << int(BurnFail_ImageTool) << QString()
                                 << QStringLiteral("mkisofs ended with exit code 1: mkisofs: out of luck");
    QTest::newRow("does not start") << QByteArray() << int(BurnFail_ImageBegin) << QString()
                                    << QStringLiteral("did not start");
    // Looking for the stream where the job did not make it (the fake's own folder): the tool says
    // why it cannot open it.
    QTest::newRow("a stream it cannot find")
        << QByteArray("TESSALY_PRIVATE_FOLDER=\"$(dirname \"$0\")\" exec \"$STAGED\" \"$@\"\n")
        << int(BurnFail_ImageTool) << QString() << QStringLiteral("cannot be joined: no key file of ours at");
    // Announces a size it never stored or wrote, and ignores the stop that follows: it is ended.
    QTest::newRow("hangs after a size line") << QByteArray("echo isosize=1000000\nexec sleep 60\n")
                                             << int(BurnFail_ImageBegin) << QString()
                                             << QStringLiteral("holds no image size");
    // A path list that is not the job's (another user's file at its name): the reason is the
    // tool's, naming the list and why it was not taken.
    QTest::newRow("a path list it does not take")
        << QByteArray("echo \"mkisofs: Cannot open '/x/burn1.txt': belongs to another user (uid 65534)\" >&2\n"
                      "exit 1\n")
        << int(BurnFail_SourceOpen) << QStringLiteral("/x/burn1.txt")
        << QStringLiteral("Cannot open '/x/burn1.txt': belongs to another user (uid 65534)");
}

void TestJobImage::imageToolFailures()
{
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(QString, failingFile);
    QFETCH(QString, reason);
    JobEnvironment environment;
    FakeTool fake(QStringLiteral("mkisofs"), script);
    QVERIFY(fake.isValid());
    if (script.isEmpty())
        QVERIFY(writeScript(qEnvironmentVariable(AppFolder::kOverrideVariable) + QStringLiteral("/mkisofs"),
                            "#!/nonexistent/interpreter\n"));
    const QStringList temporary = temporaryEntries();
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    const QString iso = m_dir.filePath(QStringLiteral("failed.iso"));
    QCOMPARE(job->StartMakeISOFromFolder(iso, m_source, QStringLiteral("X"), 5000), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, code);
    QCOMPARE(job->GetLastErrorMes(), failingFile);
    QVERIFY2(job->GetLastErrorStdOut().contains(reason), qPrintable(job->GetLastErrorStdOut()));
    // A failed run leaves nothing that looks like a whole image, nor anything of the tool's.
    QVERIFY(!QFileInfo::exists(iso));
    verifyNothingLeft();
    QCOMPARE(temporaryEntries(), temporary);
}

void TestJobImage::unreadableSourceOfTheRealTool()
{
    // A link below the folder is not followed: the real tool names it, and the job fails.
    JobEnvironment environment;
    const QString source = m_dir.filePath(QStringLiteral("with link"));
    makeFolder(source, 1, 1000);
    QVERIFY(QFile::link(QStringLiteral("/nonexistent"), source + QStringLiteral("/dangling")));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    const QString iso = m_dir.filePath(QStringLiteral("link.iso"));
    QCOMPARE(job->StartMakeISOFromFolder(iso, source, QStringLiteral("X"), 5000), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, int(BurnFail_SourceOpen));
    QVERIFY2(job->GetLastErrorMes().endsWith(QStringLiteral("/dangling")), qPrintable(job->GetLastErrorMes()));
    QVERIFY(!QFileInfo::exists(iso));
}

void TestJobImage::stopWhileImaging()
{
    JobEnvironment environment;
    const QString source = m_dir.filePath(QStringLiteral("large"));
    makeFolder(source, 4, 64 * kFileBytes);
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    recorder.onPost(BurnMsg_Percent, [&](int percent) {
        if (percent > 0)
            job->Stop();
    });
    const QString iso = m_dir.filePath(QStringLiteral("stopped.iso"));
    QCOMPARE(job->StartMakeISOFromFolder(iso, source, QStringLiteral("X"), 5000), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    QVERIFY(!QFileInfo::exists(iso));
    job.reset();
    verifyNothingLeft();
}

void TestJobImage::releaseWhileImaging()
{
    // Released in the middle of its copy, without waiting for its end: no thread, process, file or
    // stream segment of the job remains.
    JobEnvironment environment;
    const QString source = m_dir.filePath(QStringLiteral("large release"));
    makeFolder(source, 4, 64 * kFileBytes);
    const int threads = threadCount();
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    const QString iso = m_dir.filePath(QStringLiteral("released.iso"));
    QCOMPARE(job->StartMakeISOFromFolder(iso, source, QStringLiteral("X"), 5000), 1);
    // Released at once when the copy has begun, well before 256 MiB are through.
    WAIT_UNTIL(QStringLiteral("the copy to begin"), !recorder.valuesOf(BurnMsg_KiBWritten).isEmpty(),
               QStringLiteral("messages of kinds %1").arg(kindList(recorder)), 60);
    job.reset();
    QVERIFY(!recorder.hasEnded());
    // The workers were waited for, but a finished thread leaves the process a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threads, 10000);
    QVERIFY(!QFileInfo::exists(iso));
    verifyNothingLeft();
}

void TestJobImage::sourcePathsAreTheCallers()
{
    JobEnvironment environment;
    // A line end would split the tool's path list into two paths, one of them another folder.
    const QString split = m_dir.filePath(QStringLiteral("two\npattern"));
    QVERIFY(QDir().mkpath(split));
    {
        JobPtr job = makeJob(environment.manager());
        JobRecorder recorder(job.get());
        const QString iso = m_dir.filePath(QStringLiteral("split.iso"));
        QCOMPARE(job->StartMakeISOFromFolder(iso, split, QStringLiteral("X"), 5000), 0);
        QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
        QCOMPARE(job->GetLastErrorMes(), split);
        QVERIFY(!QFileInfo::exists(iso));
        // The log names the path on its own line: the line end is shown, not written.
        QVERIFY2(errorLog().contains(QStringLiteral("a control character in the source path: %1\\x0apattern")
                                         .arg(m_dir.filePath(QStringLiteral("two")))),
                 qPrintable(errorLog()));
        QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), split, QStringLiteral("X"), 5000, 0), 0);
        QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
        QCOMPARE(job->StartMakeBDISOFromBDFolder(iso, split + QStringLiteral("\t"), QStringLiteral("X"), 5000), 0);
        QCOMPARE(job->GetFailedNum(), int(BurnFail_Target));
        QCoreApplication::processEvents();
        QVERIFY(recorder.messages().isEmpty());
        QCOMPARE(childProcesses(), QStringList());
    }

    // Relative paths are the caller's, not those of the application folder (which has a "pattern"
    // folder of its own, where the tools run).
    const QString caller = m_dir.filePath(QStringLiteral("caller"));
    makeFolder(caller + QStringLiteral("/pattern"), 1, 1000);
    QVERIFY(QFileInfo(JobEnvironment::stagedBin() + QStringLiteral("/pattern")).isDir());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    {
        const WorkingFolder working(caller);
        QVERIFY(working.isValid());
        QCOMPARE(job->StartMakeISOFromFolder(QStringLiteral("relative.iso"), QStringLiteral("pattern"),
                                             QStringLiteral("X"), 5000), 1);
    }
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QCOMPARE(isoFileNames(caller + QStringLiteral("/relative.iso")), QStringList{"/FILE0.BIN"});
    verifyNothingLeft();
}

void TestJobImage::orphanedWorkFoldersAreCleared()
{
    // A process that is gone, one that still runs, and a link planted under a dead one's name.
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QProcess alive;
    alive.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(alive.waitForStarted());
    const QDir jobs(PrivateFolder::userTempFolder());
    QVERIFY(!jobs.path().isEmpty());
    const QString orphan = QStringLiteral("burnjob-%1-a1B2c3").arg(deadPid);
    const QString running = QStringLiteral("burnjob-%1-d4E5f6").arg(alive.processId());
    const QString planted = QStringLiteral("burnjob-%1-linked").arg(deadPid);
    const QString unnamed = QStringLiteral("burnjob-XyZ123");
    // Each as a job makes its work folder, renamed as a killed job's keeps its maker's id.
    for (const QString& folder : {orphan, running, unnamed}) {
        QString problem;
        const std::unique_ptr<WorkFolder> made = OzBurnerJobCmd::MakeWorkFolder(problem);
        QVERIFY2(made, qPrintable(problem));
        made->setAutoRemove(false);
        QVERIFY(QFile::rename(made->path(), jobs.filePath(folder)));
        makeFolder(jobs.filePath(folder + QStringLiteral("/sub")), 1, 100);
    }
    const QString target = m_dir.filePath(QStringLiteral("link target"));
    makeFolder(target, 1, 100);
    QVERIFY(QFile::link(target, jobs.filePath(planted)));

    JobEnvironment environment;
    // The image tool notes the path list the job gave it, in the job's folder.
    const QString noted = m_dir.filePath(QStringLiteral("work folder"));
    FakeTool fake(QStringLiteral("mkisofs"), "for a; do [ \"$p\" = --path-list ] && printf %s \"$a\" > '"
                                                 + noted.toUtf8() + "'; p=$a; done\nexec \"$STAGED\" \"$@\"\n");
    QVERIFY(fake.isValid());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartMakeISOFromFolder(m_dir.filePath(QStringLiteral("after a crash.iso")), m_source,
                                         QStringLiteral("X"), 5000), 1);
    QVERIFY(!jobs.exists(orphan));
    QVERIFY(jobs.exists(running + QStringLiteral("/sub/file0.bin")));
    QVERIFY(jobs.exists(unnamed + QStringLiteral("/sub/file0.bin")));
    QVERIFY(QFileInfo(jobs.filePath(planted)).isSymLink());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/file0.bin")));
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    // The job's own folder was in the private folder, named after this process.
    QFile workFolder(noted);
    QVERIFY(workFolder.open(QIODevice::ReadOnly));
    const QFileInfo used(QFileInfo(QString::fromUtf8(workFolder.readAll())).path());
    QCOMPARE(used.dir().canonicalPath(), jobs.canonicalPath());
    QVERIFY2(used.fileName().startsWith(QStringLiteral("burnjob-%1-").arg(QCoreApplication::applicationPid())),
             qPrintable(used.filePath()));

    alive.kill();
    QVERIFY(alive.waitForFinished());
    for (const QString& folder : {running, unnamed})
        QVERIFY(QDir(jobs.filePath(folder)).removeRecursively());
    QVERIFY(QFile::remove(jobs.filePath(planted)));
    job.reset();
    verifyNothingLeft();
}

void TestJobImage::folderBurn()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), m_source, QStringLiteral("BURNED"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    const QString burned = environment.rig().path(QStringLiteral("burned.iso"));
    QCOMPARE(QFileInfo(burned).size(), job->GetCurImageFileSize());
    QCOMPARE(isoFileNames(burned).size(), 5);
    QCOMPARE(recorder.valuesOf(BurnMsg_Sealing), (QList<int>{0, 1}));
    QCOMPARE(recorder.valuesOf(BurnMsg_Percent).last(), 100);
    QCOMPARE(recorder.valuesOf(BurnMsg_WorkTime).size(), 1);
    QCOMPARE(recorder.valuesOf(BurnMsg_EraseState), QList<int>());
    verifyNothingLeft();
}

void TestJobImage::folderBurnAfterTheAgentErases()
{
    // Asked, the check leaves the erase to the agent; while it erases no progress is shown.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-RW", false));
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    recorder.expect(BurnAsk_EraseDisc, 1);
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), m_source, QStringLiteral("BURNED"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.problems(), QString());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QCOMPARE(recorder.valuesOf(BurnMsg_EraseState), (QList<int>{0, 1}));
    QCOMPARE(recorder.valuesOf(BurnMsg_Erased), QList<int>{1});
    const QList<JobRecorder::Record> messages = recorder.messages();
    int eraseEnded = -1;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages[i].kind == BurnMsg_EraseState && messages[i].value == 1)
            eraseEnded = i;
        if (messages[i].kind == BurnMsg_KiBWritten || (messages[i].kind == BurnMsg_Percent && messages[i].value > 0))
            QVERIFY2(eraseEnded >= 0, "progress while the agent erased");
    }
    QCOMPARE(recorder.valuesOf(BurnMsg_ErasePercent).last(), 100);
    QCOMPARE(QFileInfo(environment.rig().path(QStringLiteral("burned.iso"))).size(), job->GetCurImageFileSize());
}

void TestJobImage::burnFailures_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("code");
    const QByteArray size = "printf 'xxxnowwritedisosize: 1048576\\n'\n";
    QTest::newRow("burn failed line") << QByteArray(size + "printf '\\nfailed.\\nburnfailedmes: burn failed...: x\\n'")
                                      << 2 << int(BurnFail_Write);
    // Lines cut across reads or ended by CR LF or CR are read whole: a lost failure line would
    // end here with the code of a missing success line instead.
    QTest::newRow("failure line split across reads, CR LF")
        << QByteArray("printf \"can't op\"\nsleep 0.5\nprintf 'en device: x\\r\\n'") << 0 << int(BurnFail_Drive);
    QTest::newRow("failure line ended by CR") << QByteArray("printf 'xxxCannot open new session.\\r'") << 0
                                              << int(BurnFail_Session);
    QTest::newRow("failure line without a line end") << QByteArray("printf 'Cannot get disk type.'") << 0
                                                     << int(BurnFail_Session);
    QTest::newRow("success line split across reads") << QByteArray("printf 'burn succ'\nsleep 0.5\n"
                                                                   "printf 'essfully.\\r\\n'") << 0 << 0;
    QTest::newRow("no session") << QByteArray("printf 'xxxCannot open new session.\\n'") << 0
                                << int(BurnFail_Session);
    QTest::newRow("no disk type") << QByteArray("printf 'Cannot get disk type.\\n'") << 0 << int(BurnFail_Session);
    QTest::newRow("write error") << QByteArray("printf 'xxxA write error occured.\\n'") << 0 << int(BurnFail_Write);
    QTest::newRow("device") << QByteArray("printf \"can't open device: x\\n\"") << 0 << int(BurnFail_Drive);
    QTest::newRow("success line, then exit 1") << QByteArray("printf '\\nburn successfully.\\n'") << 1
                                               << int(BurnFail_ToolExit);
    QTest::newRow("killed") << QByteArray(size + "kill -KILL $$") << 0 << int(BurnFail_ToolExit);
    QTest::newRow("ends without its success line") << QByteArray(size + "printf 'Fixating...\\n'") << 0
                                                   << int(BurnFail_Write);
    // A failure line and an agent that stays: ended after a while, only then the job ends.
    QTest::newRow("stays after its failure") << QByteArray("printf 'burnfailedmes: x\\n'\nexec sleep 60") << 0
                                             << int(BurnFail_Write);
}

void TestJobImage::burnFailures()
{
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(int, code);
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    // The fake answers the disc queries with the staged agent and makes up the burn.
    FakeTool fake(QStringLiteral("burnagent"),
                  "if [ \"$1\" != -burnermem ]; then exec \"$STAGED\" \"$@\"; fi\n" + output + "\nexit "
                      + QByteArray::number(exitCode) + "\n");
    QVERIFY(fake.isValid());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), m_source, QStringLiteral("X"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.end().kind, code ? int(BurnMsg_Failed) : int(BurnMsg_Done));
    QCOMPARE(recorder.end().value, code);
    // The agent is gone before the end is reported, so a retry finds the drive free.
    QCOMPARE(childProcesses(), QStringList());
    job.reset();
    verifyNothingLeft();
}

void TestJobImage::burnOfAnImageToolThatDies()
{
    // The image tool is killed in the middle of the image: the burn it cut short fails for that
    // cause, as the image job would say, not as a write error.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QString source = m_dir.filePath(QStringLiteral("dying tool"));
    makeFolder(source, 4, 32 * kFileBytes);
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    // The burn's first estimate comes before the agent reads: the tool waits on a full ring then.
    bool killed = false;
    recorder.onPost(BurnMsg_Percent, [&killed](int) {
        for (const QString& child : childProcesses()) {
            if (!killed && child.endsWith(QLatin1String(" mkisofs")))
                killed = ::kill(pid_t(child.section(QLatin1Char(' '), 0, 0).toInt()), SIGKILL) == 0;
        }
    });
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), source, QStringLiteral("X"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QVERIFY(killed);
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, int(BurnFail_ImageTool));
    job.reset();
    verifyNothingLeft();
}

void TestJobImage::stopWhileBurning()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QString source = m_dir.filePath(QStringLiteral("large burn"));
    makeFolder(source, 2, 128 * kFileBytes);
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    recorder.onPost(BurnMsg_KiBWritten, [&](int) { job->Stop(); });
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), source, QStringLiteral("X"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Stopped));
    QVERIFY(QFileInfo(environment.rig().path(QStringLiteral("burned.iso"))).size() < job->GetCurImageFileSize());
    job.reset();
    verifyNothingLeft();
}

void TestJobImage::agentKilledWhileErasing()
{
    // The erase estimate ends with the burn, however it ends: nothing follows the end message.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-RW", false));
    FakeTool fake(QStringLiteral("burnagent"), "if [ \"$1\" != -burnermem ]; then exec \"$STAGED\" \"$@\"; fi\n"
                                               "printf '\\nbegin erasing...\\n'\nsleep 3\nkill -KILL $$\n");
    QVERIFY(fake.isValid());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    recorder.expect(BurnAsk_EraseDisc, 1);
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), m_source, QStringLiteral("X"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd(120000));
    QCOMPARE(recorder.end().kind, int(BurnMsg_Failed));
    QCOMPARE(recorder.end().value, int(BurnFail_ToolExit));
    QCOMPARE(recorder.valuesOf(BurnMsg_EraseState), QList<int>{0});
    QVERIFY(!recorder.valuesOf(BurnMsg_ErasePercent).isEmpty());
    // While it runs, the estimate ticks every second.
    const qsizetype count = recorder.messages().size();
    QTest::qWait(2500);
    QCOMPARE(recorder.messages().size(), count);
    QCOMPARE(recorder.kinds().last(), int(BurnMsg_Failed));
}

void TestJobImage::isoFileBurn()
{
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD+R", true));
    const QString iso = environment.rig().makeIso(QStringLiteral("source.iso"), 3 * kFileBytes);
    QVERIFY(!iso.isEmpty());
    JobPtr job = makeJob(environment.manager());
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurner(JobEnvironment::driveName(), iso, 5000, 0), 1);
    QCOMPARE(job->GetCurImageFileSize(), QFileInfo(iso).size());
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QFile source(iso);
    QFile burned(environment.rig().path(QStringLiteral("burned.iso")));
    QVERIFY(source.open(QIODevice::ReadOnly) && burned.open(QIODevice::ReadOnly));
    QVERIFY(source.readAll() == burned.readAll());
}

void TestJobImage::folderBurnWithTheRecorder()
{
    // The recorder's command: its address from its own drive list, the DVD-Video form, the stream.
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    const QString record = m_dir.filePath(QStringLiteral("recorder-arguments"));
    FakeTool fake(QStringLiteral("cdrecord"), "case \"$1\" in -scanbus|-minfo) exec \"$STAGED\" \"$@\";; esac\n"
                                              "for a in \"$@\"; do echo \"$a\"; done > '" + record.toUtf8() + "'\n");
    QVERIFY(fake.isValid());
    JobPtr job = makeJob(environment.manager());
    job->SetBurnByCdrecod(1);
    job->SetDVDVideo(1);
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), m_source, QStringLiteral("X"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(arguments.size(), 6);
    QCOMPARE(arguments.mid(0, 5), (QStringList{"-v", "dev=0,0,0", "-dao", "driveropts=burnfree", "autoreload=0"}));
    QVERIFY(arguments.last().endsWith(QStringLiteral(".xxx_mem")));
    verifyNothingLeft();
}

void TestJobImage::speedOption_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QJsonValue>("requested");
    // One DVD x is 1385 kB/s.
    QTest::newRow("4X") << QStringLiteral("4X") << QJsonValue(4 * 1385);
    QTest::newRow("2.4X") << QStringLiteral("2.4X") << QJsonValue();
    QTest::newRow("none") << QString() << QJsonValue();
}

void TestJobImage::speedOption()
{
    QFETCH(QString, speed);
    QFETCH(QJsonValue, requested);
    JobEnvironment environment;
    environment.setDisc(AgentRig::disc("DVD-R", true));
    JobPtr job = makeJob(environment.manager());
    job->SetWirteXSpeed(speed);
    JobRecorder recorder(job.get());
    QCOMPARE(job->StartBurnerFolder(JobEnvironment::driveName(), m_source, QStringLiteral("X"), 5000, 0), 1);
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.end().kind, int(BurnMsg_Done));
    const QJsonObject lastBurn = environment.rig().drive(0).value(QStringLiteral("lastBurn")).toObject();
    QCOMPARE(lastBurn.value(QStringLiteral("requestedSpeed")).toInt(-1), requested.toInt(-1));
}

QTEST_GUILESS_MAIN(TestJobImage)
#include "tst_jobimage.moc"

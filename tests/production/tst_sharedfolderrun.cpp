// A DVD folder target in a folder another user can write, as DVD production runs it: the burn
// front end's destination test, then authoring with the real mplex and dvdauthor into the folder
// the test held, then the front end's end of the run. The other user's real process plants links
// where the DVD folder goes; the user's own folders elsewhere must stay byte for byte, a run that
// finishes must have the whole DVD in the folder picked, and a refused one must name the other user.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/fs.h>

#include "appfolder.h"
#include "authoringtestsupport.h"
#include "burnrig.h"
#include "ozfctesting.h"
#include "ozmburner.h"
#include "ozmdvdauthor.h"
#include "testsupport.h"

namespace {

constexpr int kAuthoringTimeoutMs = 120000;
// Runs under a name swapped all along: enough for swaps to land before and during runs.
constexpr int kSwapRuns = 4;

const QString kOtherUser = QStringLiteral("uid %1").arg(kAnotherUser);

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether `folder` holds a whole DVD that lsdvd reads: one title of the stream's length.
QString dvdProblem(const QString& folder)
{
    QProcess lsdvd;
    lsdvd.start(QStringLiteral("lsdvd"), {folder});
    if (!lsdvd.waitForFinished(30000) || lsdvd.exitCode() != 0)
        return QStringLiteral("lsdvd cannot read %1").arg(folder);
    const QString report = QString::fromUtf8(lsdvd.readAllStandardOutput());
    return report.contains(QStringLiteral("Title: 01, Length: 00:00:0")) ? QString() : report;
}

// Every message box of the run, answered Yes (questions) or Ok.
class AnsweredBoxes {
public:
    AnsweredBoxes()
        : m_previous(OzMessageBox::testResponder())
    {
        OzMessageBox::setTestResponder([this](const OzMessageBoxRequest& request) {
            texts << request.text;
            return request.kind == OzMessageBoxRequest::Question ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }
    ~AnsweredBoxes() { OzMessageBox::setTestResponder(m_previous); }

    QStringList texts;

private:
    OzMessageBox::Responder m_previous;
};

} // namespace

class TestSharedFolderRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void otherUsersLinksWhereTheDvdGoes_data();
    void otherUsersLinksWhereTheDvdGoes();
    void folderSwappedAllAlong_data();
    void folderSwappedAllAlong();

private:
    struct Outcome {
        bool began = false;
        bool authored = false;
        QStringList boxes;
        QString authorFailure;
    };

    void makeShared(const QString& kind);
    // Picks `parent` as the DVD folder's parent and runs as DVD production does.
    Outcome runInto(const QString& parent);
    // A link of the other user's at `name` in the shared folder.
    bool plantLink(const QByteArray& target, const char* name) const;

    QTemporaryDir m_dir;
    BurnRig m_rig;
    QWidget* m_windows = nullptr;
    OzTargetComboBox* m_chooser = nullptr;
    OzmBurner* m_burner = nullptr;
    QString m_streams;
    QString m_picked;
    std::unique_ptr<QTemporaryDir> m_test;
    QString m_home;
    QString m_shared;
    QStringList m_homeBefore;
    int m_sharedFd = -1;
};

void TestSharedFolderRun::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("only root can start another user's process");
    const QString stage = qEnvironmentVariable("TESSALY_STAGE_DIR");
    QVERIFY(!stage.isEmpty());
    qputenv(AppFolder::kOverrideVariable, QFile::encodeName(stage + QStringLiteral("/bin")));
    m_streams = m_dir.filePath(QStringLiteral("streams"));
    QVERIFY(QDir().mkpath(m_streams));
    QVERIFY(AuthoringTest::makeDvdStreams(m_streams + "/video.m2v", m_streams + "/audio.ac3", true, 1.0));

    QVERIFY(m_rig.isValid());
    m_rig.setDrives(QJsonArray());
    OzTargetComboBox::setPickers([this](QWidget*, const QString&, const QString&) { return m_picked; }, {});
    m_windows = new QWidget;
    m_chooser = new OzTargetComboBox(m_windows);
    m_burner = new OzmBurner;
    m_burner->initBurner(m_chooser, m_windows, m_windows, m_windows);
    QTRY_VERIFY_WITH_TIMEOUT(m_chooser->findData(DATA_SFOLDER) >= 0, 30000);
    m_chooser->setVolumeName(QStringLiteral("HOLIDAY"));
}

void TestSharedFolderRun::cleanupTestCase()
{
    delete m_burner;
    delete m_windows;
    OzTargetComboBox::setPickers(nullptr, nullptr);
}

void TestSharedFolderRun::init()
{
    m_test = std::make_unique<QTemporaryDir>();
    QVERIFY(m_test->isValid());
    // The user's home: an earlier DVD folder with a note beside it, and one named as the new DVD.
    m_home = m_test->filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(m_home + "/Old/VIDEO_TS") && QDir().mkpath(m_home + "/HOLIDAY/VIDEO_TS"));
    QVERIFY(writeFile(m_home + "/Old/VIDEO_TS/VTS_01_1.VOB", "old title"));
    QVERIFY(writeFile(m_home + "/Old/note.txt", "the note"));
    QVERIFY(writeFile(m_home + "/HOLIDAY/note.txt", "another note"));
    QVERIFY(writeFile(m_home + "/HOLIDAY/VIDEO_TS/VIDEO_TS.IFO", "earlier"));
    m_homeBefore = treeSnapshot(m_home);
}

void TestSharedFolderRun::cleanup()
{
    if (m_sharedFd >= 0)
        ::close(m_sharedFd);
    m_sharedFd = -1;
    m_test.reset();
}

void TestSharedFolderRun::makeShared(const QString& kind)
{
    m_shared = m_test->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(m_shared));
    const QByteArray path = QFile::encodeName(m_shared);
    QCOMPARE(::chmod(path.constData(), kind == QLatin1String("group") ? 0777 : 01777), 0);
    if (kind == QLatin1String("theirs"))
        QCOMPARE(::chown(path.constData(), kAnotherUser, kAnotherUser), 0);
    m_sharedFd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(m_sharedFd >= 0);
}

bool TestSharedFolderRun::plantLink(const QByteArray& target, const char* name) const
{
    const int folder = m_sharedFd;
    const char* text = target.constData();
    return asAnotherUser([=] { return ::symlinkat(text, folder, name) == 0; });
}

TestSharedFolderRun::Outcome TestSharedFolderRun::runInto(const QString& parent)
{
    Outcome outcome;
    AnsweredBoxes boxes;
    m_picked = parent;
    m_chooser->setCurrentIndex(m_chooser->findData(DATA_SFOLDER));
    const QString work = m_test->filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    QFile::remove(work + "/video.m2v");
    QFile::remove(work + "/audio.ac3");
    QFile::copy(m_streams + "/video.m2v", work + "/video.m2v");
    QFile::copy(m_streams + "/audio.ac3", work + "/audio.ac3");
    m_burner->setDVDSize(1 << 20);
    m_burner->setTempPath(work);
    m_burner->setDVDSource(work + QStringLiteral("/dvd"));
    m_burner->setBurnSpeed(QStringLiteral("Max"));
    m_burner->setCopyNum(1);
    QSignalSpy begin(m_burner, &OzmBurner::beginGenerate);
    m_burner->checkBurnerCondition();
    outcome.began = !begin.isEmpty();
    if (outcome.began) {
        OzmDVDAuthor author;
        author.addVideo(work + "/video.m2v", 0);
        author.addAudio(work + "/audio.ac3", QStringLiteral("English"), 0);
        author.setAspectRatio(OzmDVDAuthor::Aspect4x3);
        author.setTempPath(work);
        author.setTVStandard(OzmDVDAuthor::PAL);
        author.setTargetFolder(m_burner->fillDVDFolderFullPath());
        author.setTargetFolderDescriptor(m_burner->dvdFolderDescriptor());
        outcome.authored = AuthoringTest::runToEnd(author, kAuthoringTimeoutMs)
            && author.processStatus() == OzmDVDAuthor::AuthorSucceeded;
        outcome.authorFailure = author.failureReason();
        if (outcome.authored)
            m_burner->startBurnWork();
        else
            m_burner->removeRunOutput();
    }
    outcome.boxes = boxes.texts;
    return outcome;
}

void TestSharedFolderRun::otherUsersLinksWhereTheDvdGoes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replacePicked");
    for (const bool replace : {false, true}) {
        for (const char* kind : {"group", "theirs", "root"}) {
            const QString kindName = QString::fromLatin1(kind);
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(
                replace ? "the folder picked replaced by a link" : "a link at the DVD folder's name", kindName)))
                << kindName << replace;
        }
    }
}

// A link of the other user's at the DVD folder's name, or in place of the folder the user picked
// (which the other user can move away only where the kernel lets them): never followed.
void TestSharedFolderRun::otherUsersLinksWhereTheDvdGoes()
{
    QFETCH(QString, kind);
    QFETCH(bool, replacePicked);
    makeShared(kind);
    QString picked = m_shared;
    bool planted = false;
    if (replacePicked) {
        picked = m_shared + QStringLiteral("/proj");
        QVERIFY(QDir().mkpath(picked));
        const int folder = m_sharedFd;
        const QByteArray home = QFile::encodeName(m_home);
        const char* text = home.constData();
        planted = asAnotherUser([=] {
            return ::renameat(folder, "proj", folder, "proj.moved") == 0 && ::symlinkat(text, folder, "proj") == 0;
        });
        // Only in the sticky folder of root's is the user's folder out of the other user's reach.
        QCOMPARE(planted, kind != QLatin1String("root"));
    } else {
        planted = plantLink(QFile::encodeName(m_home + "/Old"), "HOLIDAY");
        QVERIFY(planted);
    }

    const Outcome outcome = runInto(picked);
    QCOMPARE(treeSnapshot(m_home), m_homeBefore);
    if (planted) {
        // The chooser's question when the folder was picked may come first; the refusal ends it.
        QVERIFY(!outcome.began);
        const QString refusal = outcome.boxes.value(outcome.boxes.size() - 1);
        QVERIFY2(refusal.contains(QStringLiteral("cannot be used"))
                     && refusal.contains(QStringLiteral("is a link that belongs to another user"))
                     && refusal.contains(kOtherUser),
                 qPrintable(outcome.boxes.join('\n')));
        return;
    }
    QVERIFY2(outcome.authored, qPrintable(outcome.authorFailure));
    VERIFY_NO_FAILURE(dvdProblem(picked + QStringLiteral("/HOLIDAY")));
}

void TestSharedFolderRun::folderSwappedAllAlong_data()
{
    QTest::addColumn<QString>("kind");
    // In the sticky folder of root's the other user cannot move the user's folder at all.
    QTest::newRow("0777 group folder") << "group";
    QTest::newRow("sticky folder of the other user's") << "theirs";
}

// The folder picked and the other user's link to the home swap names in a loop from before Burn
// to the end of the run: whichever the destination test finds, nothing of the home is touched,
// and a run that goes on writes its DVD into the folder it checked.
void TestSharedFolderRun::folderSwappedAllAlong()
{
    QFETCH(QString, kind);
    makeShared(kind);
    const QString picked = m_shared + QStringLiteral("/proj");
    const QString alias = m_shared + QStringLiteral("/alias");
    int refused = 0;
    int finished = 0;
    int run = 0;
    for (; raceRunsOn(run, kSwapRuns, refused > 0 && finished > 0); ++run) {
        QVERIFY(QDir().mkpath(picked));
        QVERIFY(plantLink(QFile::encodeName(m_home), "alias"));
        struct stat pickedFolder {};
        QCOMPARE(::stat(QFile::encodeName(picked).constData(), &pickedFolder), 0);
        Outcome outcome;
        {
            const int folder = m_sharedFd;
            AnotherUsersProcess swapper([folder] {
                return ::syscall(SYS_renameat2, folder, "proj", folder, "alias", RENAME_EXCHANGE) == 0;
            });
            QVERIFY(swapper.waitForActions(1));
            outcome = runInto(picked);
        }
        QCOMPARE(treeSnapshot(m_home).join('\n'), m_homeBefore.join('\n'));
        // The user's folder is under one of the two names once the swaps stop.
        struct stat named {};
        const QString mine = ::lstat(QFile::encodeName(picked).constData(), &named) == 0 && S_ISDIR(named.st_mode)
            ? picked
            : alias;
        QCOMPARE(::lstat(QFile::encodeName(mine).constData(), &named), 0);
        QVERIFY(named.st_ino == pickedFolder.st_ino);
        if (outcome.authored) {
            ++finished;
            VERIFY_NO_FAILURE(dvdProblem(mine + QStringLiteral("/HOLIDAY")));
        } else {
            QVERIFY(!outcome.began);
            QVERIFY2(outcome.boxes.join(' ').contains(kOtherUser), qPrintable(outcome.boxes.join(' ')));
            ++refused;
        }
        QVERIFY(QDir(mine).removeRecursively());
        QVERIFY(QFile::remove(mine == picked ? alias : picked));
    }
    // Else the swaps never met a run on both sides of its check: the row saw nothing.
    QVERIFY2(refused > 0 && finished > 0,
             qPrintable(QStringLiteral("%1 runs refused and %2 finished in %3 runs").arg(refused).arg(finished).arg(run)));
    qInfo("%d runs refused and %d finished in %d runs", refused, finished, run);
}

QTEST_MAIN(TestSharedFolderRun)
#include "tst_sharedfolderrun.moc"

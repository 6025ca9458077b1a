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
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/fs.h>

#include "appfolder.h"
#include "authoringtestsupport.h"
#include "avwritermanager.h"
#include "burnrig.h"
#include "dvdgenerateprogressdialog.h"
#include "dvdsetting.h"
#include "ozfctesting.h"
#include "ozmburner.h"
#include "ozmdvdauthor.h"
#include "ozpref.h"
#include "readonlymount.h"
#include "testsupport.h"

namespace {

constexpr int kAuthoringTimeoutMs = 120000;
// Runs under a name swapped all along: enough for swaps to land before and during runs.
constexpr int kSwapRuns = 4;
// Runs against a folder renamed in and out of the DVD folder's name: most end at the destination
// test, so many are cheap.
constexpr int kRenameRuns = 100;

const QString kOtherUser = anotherUsersName();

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

// What the descriptor `fd` of this process leads to, as /proc names it.
QString pathOfDescriptor(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

// The descriptors of this process that lead to the folder at the real path `folder` or into it.
QStringList descriptorsInto(const QString& folder)
{
    QStringList found;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = pathOfDescriptor(fd.toInt());
        if (target == folder || target.startsWith(folder + QLatin1Char('/')))
            found << QStringLiteral("%1 -> %2").arg(fd, target);
    }
    return found;
}

// What `folder` holds, named from it: the same after the folder has moved.
QStringList contentsOf(const QString& folder)
{
    return treeSnapshot(folder).replaceInStrings(folder, QString());
}

// The user's photos: pictures, a sub-folder and a note.
bool makePhotos(const QString& folder)
{
    return QDir().mkpath(folder + "/2023") && writeFile(folder + "/beach.jpg", "jpeg 1")
        && writeFile(folder + "/hill.jpg", "jpeg 2") && writeFile(folder + "/2023/lake.jpg", "jpeg 3")
        && writeFile(folder + "/captions.txt", "beach, hill, lake");
}

int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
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
    void otherUsersFolderRenamedInAndOut_data();
    void otherUsersFolderRenamedInAndOut();
    void linkKeptAtVideoTs_data();
    void linkKeptAtVideoTs();
    void dvdFolderOnAMountIsLetGo_data();
    void dvdFolderOnAMountIsLetGo();
    void otherFolderOfTheUsersPutInTheWay_data();
    void otherFolderOfTheUsersPutInTheWay();
    void stickInsideTheDvdFolderKeepsItsFiles();
    void whatWasWrittenSwappedAtTheEnd_data();
    void whatWasWrittenSwappedAtTheEnd();
    void workFolderRefusedBeforeTheDvdFolderIsCleared();

private:
    struct Outcome {
        bool began = false;
        bool authored = false;
        QStringList boxes;
        QString authorFailure;
        // A finished run: why the folder it held holds no whole DVD, empty when it does.
        QString dvdProblem;
        // An authored run: whether the front end called it done, and the heading it ended with.
        bool done = false;
        QString said;
        // Descriptors still leading into the held folder once the run has ended.
        QStringList heldAfter;
    };

    void makeShared(const QString& kind);
    // Picks `parent` as the DVD folder's parent in the chooser; the boxes it showed.
    QStringList pick(const QString& parent);
    // Runs a DVD of `size` bytes, as the destination test is told, into the folder picked as DVD
    // production does; `atTheEnd` runs once authoring has succeeded, before the front end ends the run.
    Outcome burn(quint64 size = 1 << 20, const std::function<void()>& atTheEnd = {});
    // Puts the other user's folder back under its own name and removes what the run made.
    void putTheirFolderBack();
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
    // Other users reach it, as they do the shared folders of a machine: below a folder closed to
    // them, nobody else could change a name.
    m_test = folderOthersCanReach();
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

QStringList TestSharedFolderRun::pick(const QString& parent)
{
    AnsweredBoxes boxes;
    m_picked = parent;
    m_chooser->setCurrentIndex(m_chooser->findData(DATA_SFOLDER));
    return boxes.texts;
}

TestSharedFolderRun::Outcome TestSharedFolderRun::burn(quint64 size, const std::function<void()>& atTheEnd)
{
    Outcome outcome;
    AnsweredBoxes boxes;
    const QString work = m_test->filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    QFile::remove(work + "/video.m2v");
    QFile::remove(work + "/audio.ac3");
    QFile::copy(m_streams + "/video.m2v", work + "/video.m2v");
    QFile::copy(m_streams + "/audio.ac3", work + "/audio.ac3");
    m_burner->setDVDSize(size);
    m_burner->setTempPath(work);
    m_burner->setDVDSource(work + QStringLiteral("/dvd"));
    m_burner->setBurnSpeed(QStringLiteral("Max"));
    m_burner->setCopyNum(1);
    QSignalSpy begin(m_burner, &OzmBurner::beginGenerate);
    m_burner->checkBurnerCondition();
    outcome.began = !begin.isEmpty();
    if (outcome.began) {
        // The folder the destination test held, to look at once the run has let it go.
        const int held = ::fcntl(m_burner->dvdFolderDescriptor(), F_DUPFD_CLOEXEC, 0);
        const QString heldPath = pathOfDescriptor(held);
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
        if (outcome.authored) {
            // As DVD production hands it on.
            struct stat folder {};
            struct stat videoTs {};
            if (author.writtenDvd(folder, videoTs))
                m_burner->setWrittenDvd(folder, videoTs);
            if (atTheEnd)
                atTheEnd();
            const QMetaObject::Connection heading = connect(
                m_burner, &OzmBurner::setDlgStatus, this,
                [&outcome](const QString& title) { outcome.said = title; });
            QSignalSpy finished(m_burner, &OzmBurner::burnFinished);
            m_burner->startBurnWork();
            disconnect(heading);
            outcome.done = !finished.isEmpty() && finished.first().first().toBool();
            // Wherever its name went meanwhile.
            outcome.dvdProblem = dvdProblem(QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(held));
        }
        // A failed run leaves nothing of itself, as DVD production clears it.
        if (!outcome.done)
            m_burner->removeRunOutput();
        ::close(held);
        // The author is still there, as DVD production keeps it until the next run.
        outcome.heldAfter = descriptorsInto(heldPath);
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
        QCOMPARE(pick(picked), QStringList());
        const int folder = m_sharedFd;
        const QByteArray home = QFile::encodeName(m_home);
        const char* text = home.constData();
        planted = asAnotherUser([=] {
            return ::renameat(folder, "proj", folder, "proj.moved") == 0 && ::symlinkat(text, folder, "proj") == 0;
        });
        // Only in the sticky folder of root's is the user's folder out of the other user's reach.
        QCOMPARE(planted, kind != QLatin1String("root"));
    } else {
        QCOMPARE(pick(picked), QStringList());
        planted = plantLink(QFile::encodeName(m_home + "/Old"), "HOLIDAY");
        QVERIFY(planted);
    }

    const Outcome outcome = burn();
    QCOMPARE(treeSnapshot(m_home), m_homeBefore);
    if (planted) {
        // Refused at Burn, and by the chooser when picked again, before anything is asked.
        QVERIFY(!outcome.began);
        const QStringList boxes = outcome.boxes + pick(picked);
        QCOMPARE(boxes.size(), 2);
        for (const QString& box : boxes)
            QVERIFY2(box.contains(QStringLiteral("cannot be used"))
                         && box.contains(QStringLiteral("is a link that belongs to another user (") + kOtherUser),
                     qPrintable(box));
        return;
    }
    QVERIFY2(outcome.authored, qPrintable(outcome.authorFailure));
    QVERIFY2(outcome.done, qPrintable(outcome.said));
    VERIFY_NO_FAILURE(dvdProblem(picked + QStringLiteral("/HOLIDAY")));
    QVERIFY2(outcome.heldAfter.isEmpty(), qPrintable(outcome.heldAfter.join(' ')));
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
        QCOMPARE(pick(picked), QStringList());
        Outcome outcome;
        {
            const int folder = m_sharedFd;
            AnotherUsersProcess swapper([folder] {
                return ::syscall(SYS_renameat2, folder, "proj", folder, "alias", RENAME_EXCHANGE) == 0;
            });
            QVERIFY(swapper.waitForActions(1));
            outcome = burn();
        }
        QCOMPARE(treeSnapshot(m_home).join('\n'), m_homeBefore.join('\n'));
        QVERIFY2(outcome.heldAfter.isEmpty(), qPrintable(outcome.heldAfter.join(' ')));
        // The user's folder is under one of the two names once the swaps stop.
        struct stat named {};
        const QString mine = ::lstat(QFile::encodeName(picked).constData(), &named) == 0 && S_ISDIR(named.st_mode)
            ? picked
            : alias;
        QCOMPARE(::lstat(QFile::encodeName(mine).constData(), &named), 0);
        QVERIFY(named.st_ino == pickedFolder.st_ino);
        if (outcome.done) {
            ++finished;
            VERIFY_NO_FAILURE(dvdProblem(mine + QStringLiteral("/HOLIDAY")));
        } else if (outcome.authored) {
            // The link stood at the folder's name as the run ended: it is not done.
            QVERIFY2(outcome.said.contains(QStringLiteral("is no longer the DVD folder this run wrote"))
                         && outcome.said.contains(kOtherUser),
                     qPrintable(outcome.said));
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

void TestSharedFolderRun::putTheirFolderBack()
{
    const QString holiday = m_shared + QStringLiteral("/HOLIDAY");
    struct stat there {};
    if (::lstat(QFile::encodeName(holiday).constData(), &there) != 0)
        return;
    const int folder = m_sharedFd;
    if (there.st_uid == kAnotherUser)
        QVERIFY(asAnotherUser([folder] { return ::renameat(folder, "HOLIDAY", folder, "theirs") == 0; }));
    else
        QVERIFY(QDir(holiday).removeRecursively());
}

void TestSharedFolderRun::otherUsersFolderRenamedInAndOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("0777 group folder") << "group";
    QTest::newRow("sticky folder of the other user's") << "theirs";
    QTest::newRow("sticky folder of root's") << "root";
}

// The other user renames a folder of theirs, holding a link to the user's earlier DVD, in and out
// of the DVD folder's name: found at the look, at the open or when the name is made, it is refused
// with its owner before anything is asked; a run that kept a folder of its own finishes there.
void TestSharedFolderRun::otherUsersFolderRenamedInAndOut()
{
    QFETCH(QString, kind);
    makeShared(kind);
    const int shared = m_sharedFd;
    const QByteArray old = QFile::encodeName(m_home + "/Old/VIDEO_TS");
    const char* oldText = old.constData();
    QVERIFY(asAnotherUser([=] {
        if (::mkdirat(shared, "theirs", 0755) != 0)
            return false;
        const int theirs = ::openat(shared, "theirs", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool linked = theirs >= 0 && ::symlinkat(oldText, theirs, "VIDEO_TS") == 0;
        if (theirs >= 0)
            ::close(theirs);
        return linked;
    }));
    QCOMPARE(pick(m_shared), QStringList());
    int refused = 0;
    int finished = 0;
    // Free only: the destination test runs in the burn front end's library, where no call of it can
    // be stepped; the descriptor tests step the same walk at the making and at the open.
    for (int run = 0; raceRunsOn(run, kRenameRuns, refused > 0); ++run) {
        Outcome outcome;
        {
            AnotherUsersProcess other([shared] {
                return ::renameat(shared, "theirs", shared, "HOLIDAY") == 0
                    || ::renameat(shared, "HOLIDAY", shared, "theirs") == 0;
            });
            QVERIFY(other.waitForActions(1));
            outcome = burn();
        }
        QCOMPARE(treeSnapshot(m_home).join('\n'), m_homeBefore.join('\n'));
        QVERIFY2(outcome.heldAfter.isEmpty(), qPrintable(outcome.heldAfter.join(' ')));
        const QString boxes = outcome.boxes.join('\n');
        QVERIFY2(!boxes.contains(QStringLiteral("will be cleared")), qPrintable(boxes));
        if (outcome.authored) {
            ++finished;
            QVERIFY2(outcome.done, qPrintable(outcome.said));
            VERIFY_NO_FAILURE(outcome.dvdProblem);
        } else if (outcome.began) {
            // Where they can remove what others put in the shared folder, their folder can replace
            // the one just made while it is empty: the run, left with a folder of no name, fails.
            QVERIFY2(kind != QLatin1String("root")
                         && outcome.authorFailure.contains(QStringLiteral("cannot be made: ")
                                                           + QString::fromLocal8Bit(std::strerror(ENOENT))),
                     qPrintable(outcome.authorFailure));
        } else {
            // Their folder named, or the one just made gone again at once: at the making, or where
            // they can remove it, when the DVD's folders are tried in it before anything is asked.
            const bool madeGone = boxes.contains(QStringLiteral("changed while it was made"))
                || (kind != QLatin1String("root")
                    && boxes.contains(QStringLiteral("/VIDEO_TS' cannot be made: ")
                                      + QString::fromLocal8Bit(std::strerror(ENOENT))));
            QVERIFY2(boxes.contains(kOtherUser) || madeGone, qPrintable(boxes));
            ++refused;
        }
        putTheirFolderBack();
    }
    QVERIFY(refused > 0);
    qInfo("%d refused, %d finished", refused, finished);
}

void TestSharedFolderRun::linkKeptAtVideoTs_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("the user's DVD folder shared as 0777") << 0777;
    QTest::newRow("the user's DVD folder shared as 1777") << 01777;
    QTest::newRow("a DVD folder made under umask 000") << 0;
}

// Another user keeps a link to the user's earlier DVD at VIDEO_TS in the DVD folder, putting it
// back whenever it goes. A folder whose names others can change is refused, saying so, before
// anything is asked; in a sticky one the run writes only into a VIDEO_TS of its own, and one it
// makes is 0755 whatever the umask, so no link can come in.
void TestSharedFolderRun::linkKeptAtVideoTs()
{
    QFETCH(int, mode);
    const QString parent = m_test->filePath(QStringLiteral("mine"));
    const QString dvd = parent + QStringLiteral("/HOLIDAY");
    QVERIFY(QDir().mkpath(parent));
    // The other user passes the parent only to reach the DVD folder.
    QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0755), 0);
    if (mode != 0) {
        QVERIFY(QDir().mkpath(dvd));
        QVERIFY(writeFile(dvd + "/old.txt", "earlier"));
        // Picked while it was the user's alone, then shared.
        QCOMPARE(pick(parent).size(), 1);
        QCOMPARE(::chmod(QFile::encodeName(dvd).constData(), mode_t(mode)), 0);
    } else {
        QCOMPARE(pick(parent), QStringList());
    }
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(parentFd >= 0);
    const QByteArray old = QFile::encodeName(m_home + "/Old/VIDEO_TS");
    const char* oldText = old.constData();
    int putBack = 0;
    int finished = 0;
    // On one processor the other user mostly runs between runs: each meets the link planted before
    // it, and a run during which it came back is rare.
    const auto seen = [&] {
        return mode == 0 || putBack > 0 || (finished > 0 && processorsOfThisProcess() == 1);
    };
    for (int run = 0; raceRunsOn(run, kSwapRuns, seen()); ++run) {
        Outcome outcome;
        int plants = 0;
        {
            AnotherUsersProcess other([=] { return ::symlinkat(oldText, parentFd, "HOLIDAY/VIDEO_TS") == 0; });
            QVERIFY(mode == 0 || other.waitForActions(1));
            const mode_t umask = ::umask(mode == 0 ? 0 : 022);
            outcome = burn();
            ::umask(umask);
            plants = other.actions();
        }
        QCOMPARE(treeSnapshot(m_home).join('\n'), m_homeBefore.join('\n'));
        QVERIFY2(outcome.heldAfter.isEmpty(), qPrintable(outcome.heldAfter.join(' ')));
        const QString boxes = outcome.boxes.join('\n');
        if (mode == 0777) {
            // Refused at Burn, and by the chooser when picked again, before anything is asked.
            const QStringList refusals = outcome.boxes + pick(parent);
            QCOMPARE(refusals.size(), 2);
            for (const QString& refusal : refusals)
                QVERIFY2(refusal.contains(QStringLiteral("can be written by other users")), qPrintable(refusal));
            QVERIFY(!outcome.began);
            QCOMPARE(modeOf(dvd), 0777);
            break;
        }
        if (mode == 0) {
            QCOMPARE(plants, 0);
            QCOMPARE((QList<int>{modeOf(dvd), modeOf(dvd + "/VIDEO_TS"), modeOf(dvd + "/AUDIO_TS")}),
                     (QList<int>{0755, 0755, 0755}));
        }
        putBack += plants > 1;
        if (outcome.authored) {
            ++finished;
            QVERIFY2(outcome.done, qPrintable(outcome.said));
            VERIFY_NO_FAILURE(dvdProblem(dvd));
            QCOMPARE(modeOf(dvd + "/VIDEO_TS"), 0755);
        } else {
            // What the other user put back came in where the run was to make its folders.
            QVERIFY2(outcome.authorFailure.contains(kOtherUser), qPrintable(boxes + outcome.authorFailure));
        }
        if (mode == 0) {
            QVERIFY(QDir(dvd).removeRecursively());
            break;
        }
        QFile::remove(dvd + "/VIDEO_TS");
        QVERIFY(QDir(dvd + "/VIDEO_TS").removeRecursively() && QDir(dvd + "/AUDIO_TS").removeRecursively());
    }
    ::close(parentFd);
    QVERIFY(mode == 0777 || finished > 0 || putBack > 0);
    qInfo("%d runs finished, the link put back during %d", finished, putBack);
    if (mode == 01777) {
        // Left alone, the sticky folder of the user's takes the DVD.
        const Outcome alone = burn();
        QVERIFY2(alone.authored, qPrintable(alone.boxes.join('\n') + alone.authorFailure));
        VERIFY_NO_FAILURE(dvdProblem(dvd));
    }
}

void TestSharedFolderRun::dvdFolderOnAMountIsLetGo_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("a finished run, into a folder it made") << false;
    QTest::newRow("a failed run, into a folder that was there") << true;
}

// A DVD folder on a stick: once the run has ended, done or failed (the stick too small for the
// title, which the run was told would fit), nothing holds the stick, and a failed run leaves the
// folder it was allowed to clear empty.
void TestSharedFolderRun::dvdFolderOnAMountIsLetGo()
{
    QFETCH(bool, fails);
    const QString stick = m_test->filePath(QStringLiteral("stick"));
    ReadOnlyMount mount(stick, fails ? 64 << 10 : 16 << 20);
    if (!mount.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + mount.error()));
    const QString dvd = mount.path(QStringLiteral("HOLIDAY"));
    if (fails) {
        QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
        QVERIFY(writeFile(dvd + "/VIDEO_TS/VIDEO_TS.IFO", "earlier"));
    }
    QCOMPARE(pick(stick).size(), int(fails));
    const Outcome outcome = burn(fails ? 4096 : 1 << 20);
    QVERIFY(outcome.began);
    QCOMPARE(outcome.authored, !fails);
    if (fails)
        QCOMPARE(QDir(dvd).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    else
        VERIFY_NO_FAILURE(outcome.dvdProblem);
    QVERIFY2(outcome.heldAfter.isEmpty(), qPrintable(outcome.heldAfter.join(' ')));
    QVERIFY2(::umount2(QFile::encodeName(stick).constData(), 0) == 0, std::strerror(errno));
}

void TestSharedFolderRun::otherFolderOfTheUsersPutInTheWay_data()
{
    QTest::addColumn<bool>("below");
    QTest::addColumn<bool>("exchanged");
    QTest::newRow("0777 place, the photos renamed to the DVD folder's name") << false << false;
    QTest::newRow("0777 place, the DVD folder and the photos exchanged") << false << true;
    QTest::newRow("below a 0777 folder, the photos' folder renamed to the place's name") << true << false;
    QTest::newRow("below a 0777 folder, the place and the photos' folder exchanged") << true << true;
}

// Another user who can rename folders on the way to the DVD folder puts the user's photos at its
// name: by renaming the earlier DVD away and the photos in, or by exchanging two of the user's
// folders. Refused at Burn before anything is asked, the photos kept; a new DVD folder in the
// same place is made, as ever.
void TestSharedFolderRun::otherFolderOfTheUsersPutInTheWay()
{
    QFETCH(bool, below);
    QFETCH(bool, exchanged);
    makeShared(QStringLiteral("group"));
    // Below: the place is a folder of the user's in the shared folder, and the photos are in
    // another one, named as the DVD folder.
    const QString place = m_shared + (below ? "/proj" : "");
    const QString photos = m_shared + (below ? "/Pictures/HOLIDAY" : "/Photos");
    QVERIFY(QDir().mkpath(place + "/HOLIDAY/VIDEO_TS"));
    QVERIFY(writeFile(place + "/HOLIDAY/VIDEO_TS/VIDEO_TS.IFO", "earlier"));
    QVERIFY(makePhotos(photos));
    // The user's own folders, whatever the umask: only the shared folder is open to others.
    for (const QString& folder : {place + "/HOLIDAY", QFileInfo(photos).path(), photos, place}) {
        if (folder != m_shared)
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    const QStringList photosBefore = contentsOf(photos);

    // Left alone, the place takes a new DVD.
    m_chooser->setVolumeName(QStringLiteral("NEW"));
    QCOMPARE(pick(place), QStringList());
    const Outcome made = burn();
    m_chooser->setVolumeName(QStringLiteral("HOLIDAY"));
    QVERIFY2(made.authored, qPrintable(made.boxes.join('\n') + made.authorFailure));
    VERIFY_NO_FAILURE(dvdProblem(place + "/NEW"));
    QVERIFY(QDir(place + "/NEW").removeRecursively());

    // The chooser refuses the earlier DVD as Burn does. Picked for a new DVD, the place is the
    // target all the same, and Burn meets whatever is at the earlier DVD's name by then.
    const QStringList picked = pick(place);
    QVERIFY2(picked.size() == 1 && picked.first().contains("cannot be used: it holds files"),
             qPrintable(picked.join('\n')));
    m_chooser->setVolumeName(QStringLiteral("NEW"));
    QCOMPARE(pick(place), QStringList());
    m_chooser->setVolumeName(QStringLiteral("HOLIDAY"));
    const int shared = m_sharedFd;
    const char* first = below ? "proj" : "HOLIDAY";
    const char* second = below ? "Pictures" : "Photos";
    QVERIFY(asAnotherUser([=] {
        if (exchanged)
            return ::syscall(SYS_renameat2, shared, first, shared, second, RENAME_EXCHANGE) == 0;
        return ::renameat(shared, first, shared, "earlier") == 0 && ::renameat(shared, second, shared, first) == 0;
    }));
    const QString photosNow = place + "/HOLIDAY";
    QCOMPARE(contentsOf(photosNow), photosBefore);

    const Outcome outcome = burn();
    QCOMPARE(contentsOf(photosNow), photosBefore);
    QVERIFY(!outcome.began);
    QCOMPARE(outcome.boxes.size(), 1);
    const QString refusal = outcome.boxes.first();
    QVERIFY2(refusal.contains(QStringLiteral("The folder \"%1\" cannot be used: it holds files").arg(photosNow))
                 && refusal.contains(QStringLiteral("'%1'").arg(m_shared))
                 && refusal.contains("choose a folder only you can change, or remove the others' write access."),
             qPrintable(refusal));
}

// A stick mounted inside a DVD folder that is cleared keeps its files; the run goes on around it.
void TestSharedFolderRun::stickInsideTheDvdFolderKeepsItsFiles()
{
    const QString parent = m_test->filePath(QStringLiteral("mine"));
    const QString dvd = parent + QStringLiteral("/HOLIDAY");
    QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
    QVERIFY(writeFile(dvd + "/VIDEO_TS/VIDEO_TS.IFO", "earlier"));
    ReadOnlyMount stick(dvd + "/stick", 1 << 20);
    if (!stick.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + stick.error()));
    QVERIFY(makePhotos(stick.path(QStringLiteral("photos"))));
    const QStringList onTheStick = contentsOf(dvd + "/stick");
    QCOMPARE(pick(parent).size(), 1);

    const Outcome outcome = burn();
    QCOMPARE(contentsOf(dvd + "/stick"), onTheStick);
    QVERIFY2(outcome.authored, qPrintable(outcome.boxes.join('\n') + outcome.authorFailure));
    QVERIFY2(outcome.done, qPrintable(outcome.said));
    VERIFY_NO_FAILURE(outcome.dvdProblem);
}

void TestSharedFolderRun::whatWasWrittenSwappedAtTheEnd_data()
{
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("a new DVD folder in a 0777 folder, renamed away and theirs put at its name") << true;
    // Closed to them by its parent, the folder is the user's alone for every rule; a way in
    // that they kept from before (a descriptor here) is not seen.
    QTest::newRow("VIDEO_TS of a DVD folder they keep a way into, theirs put at its name") << false;
}

// Once authoring has written the DVD, another user's process puts a folder of theirs where the
// run wrote: at the DVD folder's name, or at its VIDEO_TS. The run fails naming what stands there;
// it never says it was created, and what the other user put there stays theirs.
void TestSharedFolderRun::whatWasWrittenSwappedAtTheEnd()
{
    QFETCH(bool, wholeFolder);
    QString parent;
    int placeFd = -1;
    if (wholeFolder) {
        makeShared(QStringLiteral("group"));
        parent = m_shared;
        QCOMPARE(pick(parent), QStringList());
        placeFd = m_sharedFd;
    } else {
        parent = m_test->filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkpath(parent + "/HOLIDAY"));
        QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(parent + "/HOLIDAY").constData(), 0777), 0);
        QCOMPARE(pick(parent).size(), 1);
        placeFd = ::open(QFile::encodeName(parent + "/HOLIDAY").constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(placeFd >= 0);
    }
    const char* written = wholeFolder ? "HOLIDAY" : "VIDEO_TS";
    const char* theirs = wholeFolder ? "HOLIDAY/VIDEO_TS" : "VIDEO_TS/VIDEO_TS.IFO";
    const QString swapped = parent + (wholeFolder ? "/HOLIDAY" : "/HOLIDAY/VIDEO_TS");
    Outcome outcome;
    {
        AnotherUsersProcess other(
            [=] {
                if (::renameat(placeFd, written, placeFd, "moved") != 0 || ::mkdirat(placeFd, written, 0755) != 0)
                    return false;
                if (wholeFolder)
                    return ::mkdirat(placeFd, theirs, 0755) == 0;
                const int file = ::openat(placeFd, theirs, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                return file >= 0 && ::close(file) == 0;
            },
            Pace::Stepped);
        // Theirs alone now: the run must hold nothing of the folder once it has ended.
        if (!wholeFolder)
            ::close(placeFd);
        outcome = burn(1 << 20, [&other] { QVERIFY(other.moveNow()); });
    }
    QVERIFY2(outcome.authored, qPrintable(outcome.boxes.join('\n') + outcome.authorFailure));
    QVERIFY(!outcome.done);
    const QString expected = QStringLiteral("Failed to create DVD folder! '%1/HOLIDAY' is no longer the DVD folder "
                                            "this run wrote: another %2 took its place, a folder that belongs to "
                                            "another user (%3).")
                                 .arg(parent, wholeFolder ? "folder" : "VIDEO_TS", kOtherUser);
    QCOMPARE(outcome.said, expected);
    QVERIFY2(outcome.heldAfter.isEmpty(), qPrintable(outcome.heldAfter.join(' ')));
    struct stat there {};
    QCOMPARE(::lstat(QFile::encodeName(swapped).constData(), &there), 0);
    QCOMPARE(there.st_uid, kAnotherUser);
    QVERIFY(QFileInfo::exists(swapped + (wholeFolder ? "/VIDEO_TS" : "/VIDEO_TS.IFO")));
    QCOMPARE(treeSnapshot(m_home), m_homeBefore);
}

// At Burn the work folder is refused for what is on its way before the DVD folder is asked
// about: a run refused for its work folder has cleared nothing.
void TestSharedFolderRun::workFolderRefusedBeforeTheDvdFolderIsCleared()
{
    const QString open = m_test->filePath(QStringLiteral("open"));
    const QString work = open + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    QCOMPARE(::chmod(QFile::encodeName(work).constData(), 0700), 0);
    const QString place = m_test->filePath(QStringLiteral("mine"));
    QVERIFY(QDir().mkpath(place + "/HOLIDAY/VIDEO_TS"));
    QVERIFY(writeFile(place + "/HOLIDAY/VIDEO_TS/VIDEO_TS.IFO", "earlier"));
    const QStringList before = treeSnapshot(place);

    OzPref::instance()->setStoreFile(m_test->filePath(QStringLiteral("prefs.ini")));
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), work, false);
    AVWriterManager writer;
    QWidget frame;
    auto* progress = new DVDGenerateProgressDialog(&frame, Qt::MSWindowsFixedSizeDialogHint);
    auto* setting = new DVDSetting(&writer, progress, &frame, Qt::MSWindowsFixedSizeDialogHint);
    setting->initComboBoxItemData();
    auto* chooser = setting->findChild<OzTargetComboBox*>("targetComboBox");
    QTRY_VERIFY_WITH_TIMEOUT(chooser->findData(DATA_SFOLDER) >= 0, 30000);
    setting->findChild<QLineEdit*>("volumeEdit")->setText(QStringLiteral("HOLIDAY"));
    QStringList boxes;
    {
        AnsweredBoxes answered;
        m_picked = place;
        chooser->setCurrentIndex(chooser->findData(DATA_SFOLDER));
        answered.texts.clear();
        setting->findChild<QPushButton*>("btnBurn")->click();
        boxes = answered.texts;
    }
    delete setting;
    OzPref::instance()->setStoreFile(QString());
    QCOMPARE(treeSnapshot(place), before);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(QStringLiteral("The temporary folder %1 cannot hold the files of a run").arg(work))
                 && boxes.first().contains(QStringLiteral("'%1'").arg(open)),
             qPrintable(boxes.first()));
}

QTEST_MAIN(TestSharedFolderRun)
#include "tst_sharedfolderrun.moc"

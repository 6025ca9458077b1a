#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "burnrig.h"
#include "discrig.h"
#include "filesizelimit.h"
#include "fusefolder.h"
#include "ozfctesting.h"
#include "ozmburner.h"
#include "readonlymount.h"
#include "testsupport.h"

namespace {

const QString kWriter = BurnRig::writerName("DVD Writer A");
constexpr int kRunTimeoutMs = 60000;
constexpr int kRunSeconds = kRunTimeoutMs / 1000;

QJsonObject writer(const QJsonValue& disc, const QString& output = QStringLiteral("burned.iso"))
{
    return BurnRig::dvdWriter("DVD Writer A", disc, output);
}

QJsonObject blankDisc()
{
    return BurnRig::disc("DVD+R", true);
}

struct Status {
    QString title;
    int state;
    QString label;
    bool next;
    QString finish;
    bool finishEnabled;
};

// Runs `action` once on the first wait-for-disc prompt that shows.
class PromptWatcher : public QObject {
public:
    explicit PromptWatcher(std::function<void(QDialog*)> action)
        : m_action(std::move(action))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (dialog && dialog->isVisible() && qstrcmp(dialog->metaObject()->className(), "WaitingDiskDialog") == 0) {
                    m_timer.stop();
                    ++shown;
                    m_action(dialog);
                    return;
                }
            }
        });
        m_timer.start(50);
    }
    int shown = 0;

private:
    std::function<void(QDialog*)> m_action;
    QTimer m_timer;
};

// Reads a FIFO slowly from the event loop, so that a burn into it takes seconds.
class SlowReader : public QObject {
public:
    explicit SlowReader(const QString& path)
    {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            char buffer[64 * 1024];
            if (m_fd >= 0 && ::read(m_fd, buffer, sizeof buffer) > 0)
                ++reads;
        });
        m_timer.start(20);
    }
    ~SlowReader() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    int reads = 0;

private:
    int m_fd = -1;
    QTimer m_timer;
};

// Shared-memory segments of the system that this process made (the job's stream is made here).
QStringList segmentsMadeHere()
{
    QFile table(QStringLiteral("/proc/sysvipc/shm"));
    if (!table.open(QIODevice::ReadOnly))
        return {QStringLiteral("unreadable segment list")};
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    QStringList found;
    const QList<QByteArray> rows = table.readAll().split('\n');
    for (int i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> fields = rows.at(i).simplified().split(' ');
        if (fields.size() > 4 && fields.at(4) == self)
            found.append(QString::fromLatin1(fields.at(1)));
    }
    return found;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The front end with a look at each job message before it handles it.
class HookedBurner : public OzmBurner {
public:
    std::function<void(int kind, int value)> beforeMessage;
    int PostOrSendMessage(int msgId, int kind, int value, int post) override
    {
        if (beforeMessage)
            beforeMessage(kind, value);
        return OzmBurner::PostOrSendMessage(msgId, kind, value, post);
    }
};

QStringList toolsStillRunning(const BurnRig& rig)
{
    QStringList tools = processesOf(rig);
    tools.removeAll(QStringLiteral("devmonitor")); // watches for the whole program
    return tools;
}

} // namespace

class TestOzmBurner : public QObject {
    Q_OBJECT

private:
    BurnRig m_rig;
    OzTargetComboBox* m_chooser = nullptr;
    QWidget* m_windows = nullptr;
    HookedBurner* m_burner = nullptr;
    QString m_work;
    std::unique_ptr<QSignalSpy> m_begin;
    std::unique_ptr<QSignalSpy> m_finished;
    std::unique_ptr<QSignalSpy> m_process;
    std::unique_ptr<QSignalSpy> m_next;
    QList<Status> m_statuses;
    QString m_pickedFolder;
    QString m_pickedFile;

    void setDrivesAndWait(const QJsonArray& drives, const QString& target)
    {
        // The device watcher sees the change and the device thread refreshes the chooser.
        m_rig.setDrives(drives);
        QTRY_COMPARE_WITH_TIMEOUT(m_chooser->targetValue(), target, kRunTimeoutMs);
    }

    // What a waiting test saw last of the run.
    QString runSeen() const
    {
        const QString last = m_statuses.isEmpty() ? QString("no status")
                                                  : QString("status %1 \"%2\"").arg(m_statuses.last().state).arg(m_statuses.last().title);
        QString prompt("no prompt");
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), "WaitingDiskDialog") == 0)
                prompt = QString("prompt \"%1\"").arg(widget->windowTitle());
        }
        return QString("%1, %2, %3 begins, %4 ends, job %5, drive %6")
            .arg(last, prompt)
            .arg(m_begin->count())
            .arg(m_finished->count())
            .arg(DVDBurner::Instance()->IsRunning() ? "running" : "not running")
            .arg(QString::fromUtf8(QJsonDocument(m_rig.drive(0)).toJson(QJsonDocument::Compact)));
    }

    void chooseFolder(const QString& parent)
    {
        m_pickedFolder = parent;
        m_chooser->setCurrentIndex(m_chooser->count() - 2);
        QCOMPARE(m_chooser->targetType(), DATA_SFOLDER);
    }

    void chooseImage(const QString& path)
    {
        m_pickedFile = path;
        m_chooser->setCurrentIndex(m_chooser->count() - 1);
        QCOMPARE(m_chooser->targetType(), DATA_SISO);
    }

    void chooseWriter()
    {
        m_chooser->setCurrentIndex(m_chooser->findText(kWriter));
        QCOMPARE(m_chooser->targetType(), DATA_SBURNER);
    }

    void prepareRun(quint64 size, int copies = 1)
    {
        m_burner->setDVDSize(size);
        m_burner->setTempPath(m_work);
        m_burner->setDVDSource(m_work + "/dvd");
        m_burner->setBurnSpeed("Max");
        m_burner->setCopyNum(copies);
        m_begin->clear();
        m_finished->clear();
        m_process->clear();
        m_next->clear();
        m_statuses.clear();
    }

    static void setFreeBytes(unsigned long long free)
    {
        OzmBurner::setFreeSpaceProbe([free](const QString&, unsigned long long& total, unsigned long long& f) {
            total = free * 2;
            f = free;
            return true;
        });
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void folderDestination();
    void folderDestinationChecksBeforeClearing();
    void folderHeldIsWhatIsClearedAndRemoved_data();
    void folderHeldIsWhatIsClearedAndRemoved();
    void folderQuestionNamesTheFolderLookedAt_data();
    void folderQuestionNamesTheFolderLookedAt();
    void folderClearingFailureNamesTheFolderLookedAt();
    void folderIsClearedOnlyWhereTheWayIsOurs_data();
    void folderIsClearedOnlyWhereTheWayIsOurs();
    void unlistableFolderCountsAsHoldingFiles();
    void madeFolderRefusedIsNamedAsMade_data();
    void madeFolderRefusedIsNamedAsMade();
    void refusedNewFolderLeavesNothing();
    void earlierDvdWhereTheMountFixesModes_data();
    void earlierDvdWhereTheMountFixesModes();
    void earlierDvdKeptWhereItsFoldersCannotBeMade();
    void workFolderNeedFollowsWhatTheRunKeeps_data();
    void workFolderNeedFollowsWhatTheRunKeeps();
    void imageDestination();
    void imageRefusalsSayWhy_data();
    void imageRefusalsSayWhy();
    void writerDestinationWaitsForTheCheck();
    void noDestination();
    void messageBands_data();
    void messageBands();
    void runKeepsItsTarget();
    void folderRunIsDoneOnlyWhereItWrote_data();
    void folderRunIsDoneOnlyWhereItWrote();
    void imageIsBegunOnlyOfWhatWasWritten();
    void discChangeWithdrawsEraseConsent();
    void abandonedPromptEndsTheRun();
    void threeCopiesWithDiscChanges_data();
    void threeCopiesWithDiscChanges();
    void arrivalBeforeTheQuestionAnswersIt();
    void retryStartsAJob();
    void abortWhileBurning();
    void cleanUpRemovesOnlyWhatTheRunMade();
    void abortedImageHeadingAndNothingLeft();
    void abortedFolderHeading();
    void failedImageSaysWhyAndKeepsTheOlderImage();
    void failedBurnSaysWhy();
};

void TestOzmBurner::initTestCase()
{
    QVERIFY(m_rig.isValid());
    m_rig.makeDvdFolder("work/dvd");
    m_work = m_rig.path("work");
    m_rig.setDrives(QJsonArray{writer(blankDisc())});
    OzTargetComboBox::setPickers([this](QWidget*, const QString&, const QString&) { return m_pickedFolder; },
                                 [this](QWidget*, const QString&, const QString&, const QString&) { return m_pickedFile; });

    m_windows = new QWidget;
    m_chooser = new OzTargetComboBox(m_windows);
    m_burner = new HookedBurner;
    m_begin = std::make_unique<QSignalSpy>(m_burner, &OzmBurner::beginGenerate);
    m_finished = std::make_unique<QSignalSpy>(m_burner, &OzmBurner::burnFinished);
    m_process = std::make_unique<QSignalSpy>(m_burner, &OzmBurner::setProcess);
    m_next = std::make_unique<QSignalSpy>(m_burner, &OzmBurner::doBurnNext);
    connect(m_burner, &OzmBurner::setDlgStatus, this,
            [this](QString title, generateWorkingState state, QString label, QString, bool next, QString finish, bool enabled) {
                m_statuses.append({title, int(state), label, next, finish, enabled});
            });
    // DVD production's part: the next copy or a retry starts the work again.
    connect(m_burner, &OzmBurner::doBurnNext, m_burner, &OzmBurner::startBurnWork);
    m_burner->initBurner(m_chooser, m_windows, m_windows, m_windows);
    // The first scan runs on the device thread and fills the chooser.
    QTRY_COMPARE_WITH_TIMEOUT(m_chooser->targetValue(), kWriter, kRunTimeoutMs);
}

void TestOzmBurner::cleanupTestCase()
{
    delete m_burner;
    delete m_windows;
    OzTargetComboBox::setPickers(nullptr, nullptr);
}

void TestOzmBurner::init()
{
    OzmBurner::setFreeSpaceProbe(nullptr);
}

void TestOzmBurner::cleanup()
{
    OzmBurner::setFreeSpaceProbe(nullptr);
    WAIT_UNTIL("the job's end", !DVDBurner::Instance()->IsRunning(), runSeen(), kRunSeconds);
}

void TestOzmBurner::workFolderNeedFollowsWhatTheRunKeeps_data()
{
    QTest::addColumn<bool>("folderTarget");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("times");   // the DVD's size the work folder must take
    // Removed as the run goes, two files are there at a time.
    QTest::newRow("folder, removed") << true << false << 2;
    QTest::newRow("image, removed") << false << false << 2;
    // Kept, a DVD folder made at the target is not in the work folder; one for an image is.
    QTest::newRow("folder, kept") << true << true << 2;
    QTest::newRow("image, kept") << false << true << 3;
}

void TestOzmBurner::workFolderNeedFollowsWhatTheRunKeeps()
{
    QFETCH(bool, folderTarget);
    QFETCH(bool, kept);
    QFETCH(int, times);
    const QString out = m_rig.path("need");
    QVERIFY(QDir().mkpath(out));
    m_chooser->setVolumeName("Need");
    if (folderTarget)
        chooseFolder(out);
    else
        chooseImage(out + "/need.iso");
    const quint64 size = 1000000000ULL;
    prepareRun(size);
    m_burner->setDeleteTempFiles(!kept);
    setFreeBytes(times * size);
    {
        OzMessageBoxScript script;
        script.expect(QStringLiteral("At least %1 disk space is needed in disk %2")
                          .arg(OzmBurner::convertSizeToStr(times * size, "M"), m_work));
        m_burner->checkBurnerCondition();
        QVERIFY(script.finished());
    }
    QCOMPARE(m_begin->count(), 0);
    QCOMPARE(m_burner->workFolderNeed(), times * size);
    setFreeBytes(times * size + 1);
    {
        OzMessageBoxScript script;
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 1);
    m_burner->setDeleteTempFiles(true);
    QVERIFY(QDir(out).removeRecursively());
}

void TestOzmBurner::folderDestination()
{
    const QString parent = m_rig.path("out");
    QVERIFY(QDir().mkpath(parent));
    m_chooser->setVolumeName("Holiday");
    chooseFolder(parent);
    const quint64 size = 4700000000ULL;

    // Exactly twice the size free is not enough.
    prepareRun(size);
    setFreeBytes(2 * size);
    {
        OzMessageBoxScript script;
        script.expect("At least 8964.54 MB disk space is needed in disk " + m_work);
        m_burner->checkBurnerCondition();
        QVERIFY(script.finished());
    }
    QCOMPARE(m_begin->count(), 0);
    QVERIFY(!QFileInfo::exists(parent + "/Holiday"));

    setFreeBytes(2 * size + 1);
    {
        OzMessageBoxScript script; // a folder that does not exist yet is made without asking
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 1);
    QVERIFY(QFileInfo(parent + "/Holiday").isDir());
    QCOMPARE(m_burner->fillDVDFolderFullPath(), QDir::cleanPath(parent + "/Holiday"));

    // A label that is no folder name gives today's date.
    m_chooser->setVolumeName("a/b");
    m_burner->checkBurnerCondition();
    const QString dated = QDate::currentDate().toString("yyyyMMdd");
    QCOMPARE(m_burner->fillDVDFolderFullPath(), QDir::cleanPath(parent + "/" + dated));

    // An output folder below a file, and a temporary folder below a file.
    QFile blocker(m_rig.path("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_chooser->setVolumeName("Holiday");
    chooseFolder(m_rig.path("file/out"));
    {
        OzMessageBoxScript script;
        script.expect("The output folder does not exist");
        m_burner->checkBurnerCondition();
    }
    const QString otherParent = m_rig.path("out2");
    QVERIFY(QDir().mkpath(otherParent));
    chooseFolder(otherParent);
    m_burner->setTempPath(m_rig.path("file/temp"));
    {
        OzMessageBoxScript script;
        script.expect("The temporary folder does not exist");
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 2);
}

void TestOzmBurner::folderDestinationChecksBeforeClearing()
{
    const QString parent = m_rig.path("kept");
    QVERIFY(QDir().mkpath(parent + "/My DVD/VIDEO_TS"));
    QFile old(parent + "/My DVD/VIDEO_TS/VTS_01_1.VOB");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    m_chooser->setVolumeName("My DVD");
    {
        OzMessageBoxScript pickerQuestion;
        pickerQuestion.expect("will be cleared", QMessageBox::Yes);
        chooseFolder(parent);
    }
    prepareRun(1000);

    // Too little space: the user's folder is left as it was, and nothing is asked.
    setFreeBytes(1000);
    {
        OzMessageBoxScript script;
        script.expect("Not enough free space");
        m_burner->checkBurnerCondition();
    }
    QVERIFY(QFileInfo::exists(old.fileName()));

    setFreeBytes(1u << 30);
    {
        OzMessageBoxScript script;
        script.expect("The folder \"" + QDir::toNativeSeparators(parent + "/My DVD") + "\" will be cleared",
                      QMessageBox::No);
        m_burner->checkBurnerCondition();
    }
    QVERIFY(QFileInfo::exists(old.fileName()));
    QCOMPARE(m_begin->count(), 0);
    {
        OzMessageBoxScript script;
        script.expect("will be cleared", QMessageBox::Yes);
        m_burner->checkBurnerCondition();
    }
    QVERIFY(!QFileInfo::exists(old.fileName()));
    QCOMPARE(m_begin->count(), 1);
}

void TestOzmBurner::folderHeldIsWhatIsClearedAndRemoved_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("a folder that was there, cleared after the question") << true;
    QTest::newRow("a folder the destination test made") << false;
}

// The DVD folder moves away once it is held, and another folder of the user's takes its name:
// the clearing, and the removal of a failed run's output, go to the folder held, never to the name.
void TestOzmBurner::folderHeldIsWhatIsClearedAndRemoved()
{
    QFETCH(bool, existing);
    const QString parent = m_rig.path(existing ? "held-existing" : "held-made");
    const QString dvd = parent + "/My DVD";
    const QString moved = parent + "/moved";
    const auto moveAway = [&] {
        return QFile::rename(dvd, moved) && QDir().mkpath(dvd) && QFile(dvd + "/other.txt").open(QIODevice::WriteOnly);
    };
    QVERIFY(QDir().mkpath(parent));
    if (existing) {
        QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
        QVERIFY(QFile(dvd + "/VIDEO_TS/VTS_01_1.VOB").open(QIODevice::WriteOnly));
    }
    m_chooser->setVolumeName("My DVD");
    {
        OzMessageBoxScript pickerQuestion;
        if (existing)
            pickerQuestion.expect("will be cleared", QMessageBox::Yes);
        chooseFolder(parent);
    }
    prepareRun(1000);
    setFreeBytes(1u << 30);
    const OzMessageBox::Responder before = OzMessageBox::testResponder();
    bool movedAway = false;
    OzMessageBox::setTestResponder([&](const OzMessageBoxRequest& request) {
        movedAway = request.text.contains("will be cleared") && moveAway();
        return QMessageBox::Yes;
    });
    m_burner->checkBurnerCondition();
    OzMessageBox::setTestResponder(before);
    QCOMPARE(m_begin->count(), 1);
    if (existing) {
        QVERIFY(movedAway);
        QVERIFY(!QFileInfo::exists(moved + "/VIDEO_TS"));
    } else {
        QVERIFY(moveAway());
    }
    // What authoring would have written there before the run failed.
    QVERIFY(QFile(moved + "/VIDEO_TS.IFO").open(QIODevice::WriteOnly));
    m_burner->removeRunOutput();
    QCOMPARE(QDir(dvd).entryList(QDir::Files), QStringList{"other.txt"});
    if (existing)
        QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    else
        QVERIFY(QFileInfo(moved).isDir());
}

void TestOzmBurner::folderQuestionNamesTheFolderLookedAt_data()
{
    QTest::addColumn<bool>("linkedParent");
    QTest::newRow("the parent picked through a link of ours") << true;
    QTest::newRow("a link of ours at the DVD folder's name") << false;
}

// What is asked about is the folder that was looked at and is then cleared, not the path typed.
void TestOzmBurner::folderQuestionNamesTheFolderLookedAt()
{
    QFETCH(bool, linkedParent);
    const QString base = m_rig.path(linkedParent ? "looked-at-parent" : "looked-at-name");
    const QString real = base + "/real";
    const QString picked = base + (linkedParent ? "/via" : "/place");
    QVERIFY(QDir().mkpath(real) && QDir().mkpath(base + "/place"));
    if (linkedParent)
        QVERIFY(QFile::link(real, picked));
    m_chooser->setVolumeName("My DVD");
    // Picked while it holds nothing, so the chooser asks nothing.
    chooseFolder(picked);
    const QString dvd = real + (linkedParent ? "/My DVD" : "/Earlier");
    QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
    QVERIFY(QFile(dvd + "/VIDEO_TS/VTS_01_1.VOB").open(QIODevice::WriteOnly));
    if (!linkedParent)
        QVERIFY(QFile::link(dvd, picked + "/My DVD"));
    prepareRun(1000);
    setFreeBytes(1u << 30);
    {
        OzMessageBoxScript script;
        script.expect("The folder \"" + QDir::toNativeSeparators(QFileInfo(dvd).canonicalFilePath())
                          + "\" will be cleared",
                      QMessageBox::No);
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 0);
    QVERIFY(QFileInfo::exists(dvd + "/VIDEO_TS/VTS_01_1.VOB"));
}

// An earlier DVD, picked through a link of ours, whose clearing fails after Yes for a reason no
// check before the question could know: its file system turned read-only while the user answered.
// The refusal names the folder that was looked at and asked about, and the earlier DVD stays.
void TestOzmBurner::folderClearingFailureNamesTheFolderLookedAt()
{
    const QString place = m_rig.path("read-only-place");
    ReadOnlyMount mount(place);
    if (!mount.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + mount.error()));
    const QString dvd = QFileInfo(place).canonicalFilePath() + "/My DVD";
    const QString old = dvd + "/VIDEO_TS/VTS_01_1.VOB";
    QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
    QVERIFY(QFile(old).open(QIODevice::WriteOnly));
    const QString picked = m_rig.path("via-read-only");
    QVERIFY(QFile::link(place, picked));
    m_chooser->setVolumeName("My DVD");
    {
        OzMessageBoxScript pickerQuestion;
        pickerQuestion.expect("will be cleared", QMessageBox::Yes);
        chooseFolder(picked);
    }
    prepareRun(1000);
    setFreeBytes(1u << 30);
    {
        OzMessageBoxScript script;
        script.expect("The folder \"" + dvd + "\" will be cleared", QMessageBox::Yes);
        script.expect("The folder \"" + dvd + "\" cannot be used: '" + old + "' "
                      + QString::fromLocal8Bit(std::strerror(EROFS)));
        const OzMessageBox::Responder scripted = OzMessageBox::testResponder();
        bool turnedReadOnly = false;
        OzMessageBox::setTestResponder([&](const OzMessageBoxRequest& request) {
            if (request.text.contains("will be cleared"))
                turnedReadOnly = mount.makeReadOnly();
            return scripted(request);
        });
        m_burner->checkBurnerCondition();
        QVERIFY(turnedReadOnly);
        QVERIFY(script.finished());
    }
    QCOMPARE(m_begin->count(), 0);
    QVERIFY(QFileInfo::exists(old));
}

void TestOzmBurner::folderIsClearedOnlyWhereTheWayIsOurs_data()
{
    QTest::addColumn<int>("mode");    // of the folder others may share
    QTest::addColumn<bool>("below");  // the DVD folder's place is a folder of ours inside it
    QTest::addColumn<bool>("cleared");
    QTest::newRow("a 0777 place") << 0777 << false << false;
    QTest::newRow("below a 0777 folder") << 0777 << true << false;
    QTest::newRow("a sticky place") << 01777 << false << true;
    QTest::newRow("below a sticky folder") << 01777 << true << true;
    QTest::newRow("a 0755 place") << 0755 << false << true;
}

// An earlier DVD is cleared only where nobody else can change names on the way to it: elsewhere
// another user could have put another folder of the user's at its name. It is refused before the
// question, with the folder, the reason and what to do; an empty folder there is still asked
// about, and a new one made, as anywhere.
void TestOzmBurner::folderIsClearedOnlyWhereTheWayIsOurs()
{
    QFETCH(int, mode);
    QFETCH(bool, below);
    QFETCH(bool, cleared);
    // Where another user can reach it: only there does a folder others may write count as shared.
    QTemporaryDir base(temporaryFolderAnotherUserCanReach() + "/ozmburner-way-XXXXXX");
    QVERIFY(base.isValid());
    const QString shared = QFileInfo(base.path()).canonicalFilePath() + "/shared";
    const QString place = below ? shared + "/mine" : shared;
    const QString dvd = place + "/My DVD";
    QVERIFY(QDir().mkpath(place));
    for (const auto& [folder, folderMode] : {std::pair{base.path(), 0755}, {shared, mode}, {place, below ? 0755 : mode}})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
    m_chooser->setVolumeName("My DVD");
    chooseFolder(place);
    QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
    QCOMPARE(::chmod(QFile::encodeName(dvd).constData(), 0755), 0);
    QVERIFY(QFile(dvd + "/VIDEO_TS/VTS_01_1.VOB").open(QIODevice::WriteOnly));
    prepareRun(1000);
    setFreeBytes(1u << 30);
    {
        OzMessageBoxScript script;
        if (cleared)
            script.expect("The folder \"" + dvd + "\" will be cleared", QMessageBox::Yes);
        else
            script.expect("The folder \"" + dvd
                          + "\" cannot be used: it holds files, and another folder of yours could have been put at "
                            "its name and would be cleared: '"
                          + shared + "'");
        m_burner->checkBurnerCondition();
        QVERIFY(script.finished());
        if (!cleared)
            QVERIFY2(script.texts().constFirst().contains(
                         "choose a folder only you can change, or remove the others' write access."),
                     qPrintable(script.texts().constFirst()));
    }
    QCOMPARE(m_begin->count(), int(cleared));
    QCOMPARE(QFileInfo::exists(dvd + "/VIDEO_TS/VTS_01_1.VOB"), !cleared);

    // Empty, it is asked about and used.
    QVERIFY(QDir(dvd + "/VIDEO_TS").removeRecursively());
    {
        OzMessageBoxScript script;
        script.expect("The folder \"" + dvd + "\" will be cleared", QMessageBox::Yes);
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), int(cleared) + 1);
    // A new one is made without a question.
    m_chooser->setVolumeName("New DVD");
    {
        OzMessageBoxScript script;
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), int(cleared) + 2);
    QVERIFY(QFileInfo(place + "/New DVD").isDir());
    m_burner->removeRunOutput();
    QVERIFY(!QFileInfo::exists(place + "/New DVD"));
}

// A DVD folder that opens but cannot be listed may hold anything: where another user could have
// put another folder of the user's at its name, it is refused as one that holds files, not asked
// about as empty.
void TestOzmBurner::unlistableFolderCountsAsHoldingFiles()
{
    const std::unique_ptr<QTemporaryDir> reachable = folderOthersCanReach();
    QVERIFY(reachable->isValid());
    const QString shared = QFileInfo(reachable->path()).canonicalFilePath() + "/shared";
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    m_chooser->setVolumeName("My DVD");
    chooseFolder(shared);
    const QString dvd = shared + "/My DVD";
    const FuseFolder unlistable(dvd, FuseFolder::Unlistable);
    if (!unlistable.isValid())
        QSKIP(qPrintable(QStringLiteral("no FUSE file system can be mounted here: ") + unlistable.error()));
    prepareRun(1000);
    setFreeBytes(1u << 30);
    {
        OzMessageBoxScript script;
        script.expect("The folder \"" + dvd
                      + "\" cannot be used: it holds files, and another folder of yours could have been put at its "
                        "name and would be cleared: '"
                      + shared + "'");
        m_burner->checkBurnerCondition();
        QVERIFY(script.finished());
    }
    QCOMPARE(m_begin->count(), 0);
}

void TestOzmBurner::madeFolderRefusedIsNamedAsMade_data()
{
    QTest::addColumn<bool>("heldFirst"); // made and held before the refusal, or refused at its making
    QTest::newRow("a mount that shows every folder 0777") << false;
    QTest::newRow("a stick with room for the DVD folder alone") << true;
}

// A DVD folder that the check makes and then refuses goes again, and is named as what it was. On a
// mount that gives every folder a mode others may write (as FAT does), and that others can reach,
// it is refused at its making: a folder that could not be made. On a stick with room for it but
// for nothing inside it, it is made and held, and refused only after: a folder that is there.
void TestOzmBurner::madeFolderRefusedIsNamedAsMade()
{
    QFETCH(bool, heldFirst);
    std::unique_ptr<QTemporaryDir> reachable;
    std::optional<FuseFolder> fixed;
    std::optional<ReadOnlyMount> full;
    QString stick;
    if (heldFirst) {
        stick = m_rig.path("one-folder-stick");
        // Room for its root and one folder more.
        full.emplace(stick, 1 << 20, 2);
        if (!full->isValid())
            QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + full->error()));
    } else {
        reachable = folderOthersCanReach();
        QVERIFY(reachable->isValid());
        stick = QFileInfo(reachable->path()).canonicalFilePath() + "/stick";
        fixed.emplace(stick, FuseFolder::FixedModes, 0777);
        if (!fixed->isValid())
            QSKIP(qPrintable(QStringLiteral("no FUSE file system can be mounted here: ") + fixed->error()));
    }
    m_chooser->setVolumeName("My DVD");
    chooseFolder(stick);
    prepareRun(1000);
    setFreeBytes(1u << 30);
    const QString dvd = stick + "/My DVD";
    {
        OzMessageBoxScript script;
        if (heldFirst)
            script.expect("The folder \"" + dvd + "\" cannot be used: '" + dvd + "/VIDEO_TS' cannot be made: "
                          + QString::fromLocal8Bit(std::strerror(ENOSPC)));
        else
            script.expect("Failed to create folder \"" + dvd + "\". '" + dvd + "' can be written by other users");
        m_burner->checkBurnerCondition();
        QVERIFY(script.finished());
    }
    QCOMPARE(m_begin->count(), 0);
    QCOMPARE(entriesOf(stick), QStringList());
}

// A DVD folder that cannot be made on a full stick, below a folder the destination test made for
// it: neither stays.
void TestOzmBurner::refusedNewFolderLeavesNothing()
{
    const QString stick = m_rig.path("full-stick");
    // Room for its root and one folder more.
    ReadOnlyMount mount(stick, 1 << 20, 2);
    if (!mount.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + mount.error()));
    m_chooser->setVolumeName("My DVD");
    chooseFolder(stick + "/new");
    prepareRun(1000);
    setFreeBytes(1u << 30);
    {
        OzMessageBoxScript script;
        script.expect("Failed to create folder \"" + stick + "/new/My DVD\". '" + stick + "/new/My DVD' cannot be made: "
                      + QString::fromLocal8Bit(std::strerror(ENOSPC)));
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 0);
    QCOMPARE(entriesOf(stick), QStringList());
}

void TestOzmBurner::earlierDvdWhereTheMountFixesModes_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("replaced"); // the answer to "will be cleared"
    for (const int mask : {022, 027, 077}) {
        const QString umask = QStringLiteral("umask %1").arg(mask, 3, 8, QLatin1Char('0'));
        QTest::newRow(qPrintable(umask + ", Yes")) << mask << true;
        QTest::newRow(qPrintable(umask + ", No")) << mask << false;
    }
}

// An earlier DVD on a stick whose chmod answers as FAT drivers do: asked about, then replaced on Yes
// and kept whole on No; the run's trial of its folders leaves nothing there.
void TestOzmBurner::earlierDvdWhereTheMountFixesModes()
{
    QFETCH(int, mask);
    QFETCH(bool, replaced);
    const QString stick = m_rig.path("fat-stick");
    const QString dvd = stick + "/My DVD";
    QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
    const QString old = dvd + "/VIDEO_TS/VTS_01_1.VOB";
    QVERIFY(QFile(old).open(QIODevice::WriteOnly));
    m_chooser->setVolumeName("My DVD");
    {
        OzMessageBoxScript pickerQuestion;
        pickerQuestion.expect("will be cleared", QMessageBox::Yes);
        chooseFolder(stick);
    }
    prepareRun(1000);
    setFreeBytes(1u << 30);
    {
        const ModesFixedIn fat(stick, ChmodAnswer::AsFat);
        const mode_t before = ::umask(mode_t(mask));
        OzMessageBoxScript script;
        script.expect("will be cleared", replaced ? QMessageBox::Yes : QMessageBox::No);
        m_burner->checkBurnerCondition();
        ::umask(before);
        QVERIFY(script.finished());
    }
    QCOMPARE(m_begin->count(), replaced ? 1 : 0);
    QCOMPARE(QFileInfo::exists(old), !replaced);
    QCOMPARE(entriesOf(dvd), replaced ? QStringList() : QStringList{"VIDEO_TS"});
    m_burner->removeRunOutput();
    QVERIFY(QDir(stick).removeRecursively());
}

// Where the DVD's folders cannot be made in the DVD folder (a stick gone read-only), that is said
// before anything is asked, and the earlier DVD is kept whole.
void TestOzmBurner::earlierDvdKeptWhereItsFoldersCannotBeMade()
{
    const QString stick = m_rig.path("worn-stick");
    ReadOnlyMount mount(stick);
    if (!mount.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + mount.error()));
    const QString dvd = stick + "/My DVD";
    QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));
    const QString old = dvd + "/VIDEO_TS/VTS_01_1.VOB";
    QFile file(old);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("earlier DVD") > 0);
    file.close();
    QVERIFY(mount.makeReadOnly());
    m_chooser->setVolumeName("My DVD");
    {
        OzMessageBoxScript pickerQuestion;
        pickerQuestion.expect("will be cleared", QMessageBox::Yes);
        chooseFolder(stick);
    }
    prepareRun(1000);
    setFreeBytes(1u << 30);
    {
        OzMessageBoxScript script;
        script.expect("The folder \"" + dvd + "\" cannot be used: '" + dvd + "/VIDEO_TS' cannot be made: "
                      + QString::fromLocal8Bit(std::strerror(EROFS)));
        m_burner->checkBurnerCondition();
        QVERIFY(script.finished());
    }
    QCOMPARE(m_begin->count(), 0);
    QCOMPARE(contentsOf(old), QByteArray("earlier DVD"));
    QCOMPARE(entriesOf(dvd), QStringList{"VIDEO_TS"});
}

void TestOzmBurner::imageDestination()
{
    const QString image = m_rig.path("out.iso");
    chooseImage(image);
    prepareRun(1000);
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);
    QCOMPARE(m_burner->fillDVDFolderFullPath(), QString());

    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    {
        OzMessageBoxScript script;
        script.expect("The file \"" + image + "\" will be overwritten", QMessageBox::No);
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 1);
    {
        OzMessageBoxScript script;
        script.expect("will be overwritten", QMessageBox::Yes);
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 2);

    // Held by another program: it cannot be opened for writing (a folder cannot, whoever asks).
    QVERIFY(file.remove() && QDir().mkpath(image));
    {
        OzMessageBoxScript script;
        script.expect("'" + image + "' is being used by another program");
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 2);
    QVERIFY(QDir().rmdir(image));

    // Folders not made yet are the job's to make: nothing to refuse or ask about.
    const QString deeper = m_rig.path("not/made/yet/out.iso");
    chooseImage(deeper);
    prepareRun(1000);
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);
    QVERIFY(!QFileInfo::exists(m_rig.path("not")));
}

void TestOzmBurner::imageRefusalsSayWhy_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("another user's link at the image's name") << true;
    QTest::newRow("another user's file at the image's name") << false;
}

// What the image job would refuse is refused at Burn, naming the other user, before the question
// that is only for an image of ours; what comes at the name after that, the job refuses, and the
// window shows its reason.
void TestOzmBurner::imageRefusalsSayWhy()
{
    QFETCH(bool, link);
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const QString shared = m_rig.path(link ? "shared-link" : "shared-file");
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString mine = m_rig.path("mine.iso");
    QVERIFY(QFile(mine).open(QIODevice::WriteOnly));
    const int folder = ::open(QFile::encodeName(shared).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    const QByteArray mineName = QFile::encodeName(mine);
    const char* target = mineName.constData();
    const auto plant = [=] {
        return asAnotherUser([=] {
            if (link)
                return ::symlinkat(target, folder, "show.iso") == 0;
            const int file = ::openat(folder, "show.iso", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return file >= 0 && ::close(file) == 0;
        });
    };
    const QString image = shared + "/show.iso";
    chooseImage(image);
    QVERIFY(plant());
    const QString owner = QStringLiteral("belongs to another user (%1)").arg(anotherUsersName());
    prepareRun(1000);
    {
        OzMessageBoxScript script;
        script.expect(QStringLiteral("The ISO image \"%1\" cannot be written: ").arg(image));
        m_burner->checkBurnerCondition();
        QVERIFY(script.finished());
        QVERIFY2(script.texts().join(' ').contains(owner), qPrintable(script.texts().join(' ')));
    }
    QCOMPARE(m_begin->count(), 0);
    QVERIFY(QFile::remove(image));
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);
    QVERIFY(plant());
    const QString source = m_rig.path("source");
    QVERIFY(QDir().mkpath(source + "/VIDEO_TS"));
    m_burner->setDVDSource(source);
    m_burner->startBurnWork();
    WAIT_UNTIL("the run's end", m_finished->count() == 1, runSeen(), kRunSeconds);
    const QString said = m_statuses.last().title;
    QVERIFY2(said.startsWith(QStringLiteral("Failed to create ISO! ")) && said.contains(image)
                 && said.contains(anotherUsersName()),
             qPrintable(said));
    QCOMPARE(QFileInfo(mine).size(), 0);
    ::close(folder);
}

void TestOzmBurner::writerDestinationWaitsForTheCheck()
{
    chooseWriter();
    setDrivesAndWait(QJsonArray{writer(QJsonValue())}, kWriter);
    prepareRun(1000);
    // No disc: the check prompt comes; Ignore lets the test pass.
    PromptWatcher watcher([](QDialog* prompt) { prompt->findChild<QPushButton*>("ignoreButton")->click(); });
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 0);
    WAIT_UNTIL("the destination test to pass", m_begin->count() == 1, runSeen(), kRunSeconds);
    QCOMPARE(watcher.shown, 1);
    QVERIFY(!DVDBurner::Instance()->onlyCheck());

    // Cancel gives the check up: the run ends without the after-burn action.
    setDrivesAndWait(QJsonArray{writer(QJsonValue())}, kWriter);
    prepareRun(1000);
    PromptWatcher canceller([](QDialog* prompt) { prompt->findChild<QPushButton*>("cancelButton")->click(); });
    m_burner->checkBurnerCondition();
    WAIT_UNTIL("the end of the run", m_finished->count() == 1, runSeen(), kRunSeconds);
    QCOMPARE(m_finished->first(), (QVariantList{false, false}));
    QCOMPARE(m_begin->count(), 0);
    QCOMPARE(m_statuses.last().title, QString("Disc checking stopped"));
}

void TestOzmBurner::noDestination()
{
    setDrivesAndWait(QJsonArray{}, QString());
    prepareRun(1000);
    {
        OzMessageBoxScript script;
        script.expect("Please select the destination.");
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 0);
    setDrivesAndWait(QJsonArray{writer(blankDisc())}, kWriter);
}

void TestOzmBurner::messageBands_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QList<QPoint>>("messages"); // kind, value
    QTest::addColumn<QList<QPoint>>("progress"); // overall, step

    QTest::newRow("burn") << DATA_SBURNER << QList<QPoint>{{0, 0}, {0, 50}, {0, 100}}
                          << QList<QPoint>{{51, 0}, {51, 0}, {70, 50}, {89, 99}};
    QTest::newRow("burn after an erase")
        << DATA_SBURNER << QList<QPoint>{{12, 0}, {12, 100}, {0, 0}, {0, 50}}
        << QList<QPoint>{{51, 0}, {51, 0}, {60, 100}, {61, 0}, {61, 0}, {75, 50}};
    QTest::newRow("image") << DATA_SISO << QList<QPoint>{{0, 0}, {0, 100}}
                           << QList<QPoint>{{51, 0}, {51, 0}, {99, 99}};
    QTest::newRow("sealing") << DATA_SBURNER << QList<QPoint>{{0, 10}, {3, 0}}
                             << QList<QPoint>{{51, 0}, {54, 10}, {99, 99}};
}

void TestOzmBurner::messageBands()
{
    QFETCH(QString, target);
    QFETCH(QList<QPoint>, messages);
    QFETCH(QList<QPoint>, progress);

    bool promptShown = false;
    if (target == DATA_SISO) {
        chooseImage(m_rig.path("bands.iso"));
        prepareRun(1000);
        m_burner->checkBurnerCondition();
    } else {
        chooseWriter();
        setDrivesAndWait(QJsonArray{writer(blankDisc())}, kWriter);
        prepareRun(1000);
        // A check that runs while the device thread still reads the rewritten drives file may ask
        // for the disc once; Ignore lets it pass as the blank disc would.
        PromptWatcher ignorer([](QDialog* prompt) { prompt->findChild<QPushButton*>("ignoreButton")->click(); });
        m_burner->checkBurnerCondition(); // a blank disc passes the check job
        WAIT_UNTIL("the destination test to pass", m_begin->count() == 1, runSeen(), kRunSeconds);
        WAIT_UNTIL("the job's end", !DVDBurner::Instance()->IsRunning(), runSeen(), kRunSeconds);
        promptShown = ignorer.shown > 0;
    }
    QCOMPARE(m_begin->count(), 1);

    // A job that refuses to start (its folder is missing) ends the run as a failure the user sees;
    // the progress phase starts anew with each start.
    m_burner->setDVDSource(m_rig.path("missing"));
    m_burner->startBurnWork();
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->first(), (QVariantList{false, true}));
    QCOMPARE(m_statuses.last().title,
             target == DATA_SISO ? QString("Failed to create ISO!") : QString("Failed to create DVD!"));
    QCOMPARE(m_statuses.last().state, int(WorkStateFailed));
    QVERIFY(m_statuses.last().finishEnabled);
    // After a prompt the failure opens the tray through the device thread; the next row's drives
    // are written after that, not before it.
    if (promptShown)
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.drive(0).value("trayOpen").toBool(), kRunTimeoutMs);

    m_process->clear();
    for (const QPoint& message : messages)
        m_burner->postMessage(5000, message.x(), message.y());
    QList<QPoint> sent;
    for (const QVariantList& call : *m_process)
        sent.append(QPoint(call.at(0).toInt(), call.at(1).toInt()));
    QCOMPARE(sent, progress);
}

void TestOzmBurner::runKeepsItsTarget()
{
    const QString parent = m_rig.path("kept-target");
    QVERIFY(QDir().mkpath(parent));
    m_chooser->setVolumeName("Kept");
    chooseFolder(parent);
    prepareRun(1000);
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);

    // The chooser changes while the run goes on; the run does not follow.
    chooseImage(m_rig.path("later.iso"));
    QCOMPARE(m_burner->fillDVDFolderFullPath(), QDir::cleanPath(parent + "/Kept"));
    m_burner->startBurnWork();
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->first(), (QVariantList{true, true}));
    QCOMPARE(m_statuses.last().state, int(WorkStateSucceeded));
    QVERIFY(!m_statuses.last().next);
    QVERIFY(!QFileInfo::exists(m_rig.path("later.iso")));
}

void TestOzmBurner::folderRunIsDoneOnlyWhereItWrote_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("said"); // what stands at the name; empty for a success
    QTest::newRow("unchanged") << "none" << "";
    QTest::newRow("VIDEO_TS swapped") << "videots" << "another VIDEO_TS took its place";
    QTest::newRow("the DVD folder renamed away, another put at its name")
        << "folder" << "another folder took its place";
    QTest::newRow("the DVD folder gone from its name") << "gone" << "nothing is there";
}

// Authoring writes into the folders it holds; the run is done only where the name the user chose
// leads to them, else it fails saying what stands there.
void TestOzmBurner::folderRunIsDoneOnlyWhereItWrote()
{
    QFETCH(QString, change);
    QFETCH(QString, said);
    const QString parent = m_rig.path("written-" + change);
    const QString dvd = parent + "/Written";
    QVERIFY(QDir().mkpath(parent));
    m_chooser->setVolumeName("Written");
    chooseFolder(parent);
    prepareRun(1000);
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);
    // What authoring makes in the folder held, and tells the run.
    const int held = m_burner->dvdFolderDescriptor();
    QCOMPARE(::mkdirat(held, "VIDEO_TS", 0755), 0);
    struct stat folder {};
    struct stat videoTs {};
    QCOMPARE(::fstat(held, &folder), 0);
    QCOMPARE(::fstatat(held, "VIDEO_TS", &videoTs, AT_SYMLINK_NOFOLLOW), 0);
    m_burner->setWrittenDvd(folder, videoTs);

    if (change == "videots")
        QVERIFY(QFile::rename(dvd + "/VIDEO_TS", dvd + "/VIDEO_TS.written") && QDir().mkpath(dvd + "/VIDEO_TS"));
    else if (change != "none")
        QVERIFY(QFile::rename(dvd, parent + "/moved"));
    if (change == "folder")
        QVERIFY(QDir().mkpath(dvd + "/VIDEO_TS"));

    m_burner->startBurnWork();
    QCOMPARE(m_finished->count(), 1);
    if (said.isEmpty()) {
        QCOMPARE(m_finished->first(), (QVariantList{true, true}));
        QCOMPARE(m_statuses.last().title, QString("Created Successfully!"));
        return;
    }
    QCOMPARE(m_finished->first().first(), QVariant(false));
    QCOMPARE(m_statuses.last().state, int(WorkStateFailed));
    QCOMPARE(m_statuses.last().title,
             QString("Failed to create DVD folder! '%1' is no longer the DVD folder this run wrote: %2.").arg(dvd, said));
}

// A disc or image of the run's DVD folder begins only while the folder's name leads to what
// authoring wrote. The run folder is private: a swap of the user's own stands in for what the
// check guards.
void TestOzmBurner::imageIsBegunOnlyOfWhatWasWritten()
{
    const QString source = m_rig.makeDvdFolder("written-source");
    QVERIFY(QDir().mkpath(source + "/VIDEO_TS"));
    struct stat folder {};
    struct stat videoTs {};
    QCOMPARE(::stat(QFile::encodeName(source).constData(), &folder), 0);
    QCOMPARE(::stat(QFile::encodeName(source + "/VIDEO_TS").constData(), &videoTs), 0);
    int jobMessages = 0;
    m_burner->beforeMessage = [&jobMessages](int, int) { ++jobMessages; };
    const auto runImage = [&](const QString& image) {
        chooseImage(image);
        prepareRun(1000);
        m_burner->setDVDSource(source);
        m_burner->checkBurnerCondition();
        QCOMPARE(m_begin->count(), 1);
        m_burner->setWrittenDvd(folder, videoTs);
        m_burner->startBurnWork();
        WAIT_UNTIL("the run's end", m_finished->count() == 1, runSeen(), kRunSeconds);
    };

    runImage(m_rig.path("written.iso"));
    m_burner->beforeMessage = nullptr;
    if (QTest::currentTestFailed())
        return;
    // Unchanged, the job begins (the image tool then refuses a VIDEO_TS without a title).
    QVERIFY(jobMessages > 0);
    QVERIFY2(!m_statuses.last().title.contains("is no longer"), qPrintable(m_statuses.last().title));

    jobMessages = 0;
    m_burner->beforeMessage = [&jobMessages](int, int) { ++jobMessages; };
    QVERIFY(QFile::rename(source + "/VIDEO_TS", source + "/VIDEO_TS.written") && QDir().mkpath(source + "/VIDEO_TS"));
    runImage(m_rig.path("swapped.iso"));
    m_burner->beforeMessage = nullptr;
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_finished->first(), (QVariantList{false, true}));
    QCOMPARE(m_statuses.last().title,
             QString("Failed to create ISO! '%1' is no longer the DVD folder this run wrote: another VIDEO_TS took "
                     "its place.")
                 .arg(source));
    // No job began: none sent a message, and nothing is at the image's name.
    QCOMPARE(jobMessages, 0);
    QVERIFY(!QFileInfo::exists(m_rig.path("swapped.iso")));
}

void TestOzmBurner::discChangeWithdrawsEraseConsent()
{
    chooseWriter();
    setDrivesAndWait(QJsonArray{writer(blankDisc())}, kWriter);
    prepareRun(1000);
    m_burner->checkBurnerCondition();
    WAIT_UNTIL("the destination test to pass", m_begin->count() == 1, runSeen(), kRunSeconds);

    DVDBurner* burner = DVDBurner::Instance();
    burner->SetDirectErase(1);
    m_burner->on_deviceChange(BurnRig::writerName("Another Drive"), 1);
    QVERIFY(burner->directErase());
    m_burner->on_deviceChange(kWriter, 0);
    QVERIFY(!burner->directErase());
    burner->SetDirectErase(1);
    m_burner->on_deviceChange(kWriter, 1);
    QVERIFY(!burner->directErase());
}

void TestOzmBurner::abandonedPromptEndsTheRun()
{
    chooseWriter();
    setDrivesAndWait(QJsonArray{writer(blankDisc())}, kWriter);
    prepareRun(256 * 1024);
    QSignalSpy aborted(m_burner, &OzmBurner::setIsAbort);
    m_burner->checkBurnerCondition();
    WAIT_UNTIL("the destination test to pass", m_begin->count() == 1, runSeen(), kRunSeconds);
    WAIT_UNTIL("the job's end", !DVDBurner::Instance()->IsRunning(), runSeen(), kRunSeconds);

    // The disc is taken out before the burn; the user then gives up at the prompt.
    QVERIFY(m_rig.discs().openTray(0));
    OzMessageBoxScript script;
    script.expect("Are you sure you want to abort?", QMessageBox::Yes);
    PromptWatcher watcher([](QDialog* prompt) { prompt->findChild<QPushButton*>("cancelButton")->click(); });
    m_burner->startBurnWork();
    WAIT_UNTIL("the end of the run", m_finished->count() == 1, runSeen(), kRunSeconds);

    // No retry question, and no power action after the user's own cancel.
    QVERIFY(script.finished());
    QCOMPARE(m_finished->first(), (QVariantList{false, false}));
    QCOMPARE(aborted.last().at(0).toBool(), true);
    QCOMPARE(m_statuses.last().state, int(WorkStateFailed));
    QVERIFY(!m_rig.drive(0).contains("lastBurn") || m_rig.drive(0).value("lastBurn").toObject().value("result") != "done");
}

void TestOzmBurner::threeCopiesWithDiscChanges_data()
{
    QTest::addColumn<bool>("held");
    // The watcher's looks held from the burn until the next disc is in: the eject and the new disc
    // reach it as one change.
    QTest::newRow("eject and disc within one look") << true;
    // The next disc goes in only once a watcher of the same file has reported the disc's going.
    QTest::newRow("eject and disc apart") << false;
}

void TestOzmBurner::threeCopiesWithDiscChanges()
{
    QFETCH(bool, held);
    chooseWriter();
    setDrivesAndWait(QJsonArray{writer(blankDisc(), "copy.iso")}, kWriter);
    m_chooser->setVolumeName("Three Copies");
    prepareRun(256 * 1024, 3);
    connect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork, Qt::UniqueConnection);

    SwapTiming timing(held ? SwapTiming::Held : SwapTiming::Apart, m_rig.discs(), kWriter);
    QVERIFY2(timing.error().isEmpty(), qPrintable(timing.error()));
    connect(m_burner, &OzmBurner::setProcess, this, [&timing] { timing.burning(); });
    int prompts = 0;
    // Each new copy finds the tray open and waits for a disc; a fresh blank one goes in.
    auto insertBlank = [&] {
        ++prompts;
        const QString failure = timing.insertNext(blankDisc());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    };
    OzMessageBoxScript script;
    script.expect("Are you sure you want to abort?", QMessageBox::No);
    std::unique_ptr<PromptWatcher> watcher;
    connect(m_burner, &OzmBurner::doBurnNext, this, [&] {
        // The second change first meets an Escape whose abort is refused: the disc still counts.
        const bool escapeFirst = prompts == 1;
        watcher = std::make_unique<PromptWatcher>([insertBlank, escapeFirst](QDialog* prompt) {
            if (escapeFirst) {
                QTest::keyClick(prompt, Qt::Key_Escape);
                QVERIFY(prompt->isVisible());
            }
            insertBlank();
        });
    });

    m_burner->checkBurnerCondition();
    WAIT_UNTIL("the end of three copies", m_finished->count() == 1, runSeen(), 180);
    disconnect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork);
    disconnect(m_burner, &OzmBurner::doBurnNext, this, nullptr);

    QCOMPARE(m_next->count(), 2);
    QCOMPARE(prompts, 2);
    QCOMPARE(m_finished->first(), (QVariantList{true, true}));
    QCOMPARE(m_statuses.last().title, QString("Created Successfully!"));
    QCOMPARE(m_statuses.last().state, int(WorkStateSucceeded));
    QVERIFY(m_statuses.last().next);
    QVERIFY(script.finished());
    const QJsonObject written = m_rig.drive(0);
    QCOMPARE(written.value("lastBurn").toObject().value("result").toString(), QString("done"));
    QVERIFY(written.value("trayOpen").toBool());

    QProcess isoinfo;
    isoinfo.start("isoinfo", {"-d", "-i", m_rig.path("copy.iso")});
    QVERIFY(isoinfo.waitForFinished(30000));
    QVERIFY(isoinfo.readAllStandardOutput().contains("Volume id: Three Copies"));

    // "Burn Next" adds a copy to the same run: it succeeds, and the power action is not offered again.
    PromptWatcher another([insertBlank](QDialog*) { insertBlank(); });
    m_burner->startBurnWork();
    WAIT_UNTIL("the end of the next copy", m_finished->count() == 2, runSeen(), 60);
    disconnect(m_burner, &OzmBurner::setProcess, this, nullptr);
    QCOMPARE(m_finished->last(), (QVariantList{true, false}));
    QCOMPARE(another.shown, 1);
}

void TestOzmBurner::arrivalBeforeTheQuestionAnswersIt()
{
    chooseWriter();
    setDrivesAndWait(QJsonArray{writer(QJsonValue())}, kWriter);
    prepareRun(1000);
    // Only the front end's own handling can answer: the watcher says nothing more.
    const QList<pid_t> watchers = childrenNamed("devmonitor");
    QCOMPARE(watchers.size(), 1);
    WatcherHold hold(watchers.first(), m_rig.discs().file());
    QVERIFY2(hold.isHeld(), qPrintable(hold.error()));
    // The disc goes in after the job looked, and the watcher's line reaches the front end before
    // the job's question does.
    bool asked = false;
    m_burner->beforeMessage = [&](int kind, int value) {
        if (kind != BurnMsg_Question || value != BurnAsk_NoDisc || asked)
            return;
        asked = true;
        QVERIFY(m_rig.discs().insertDisc(0, blankDisc()));
        m_burner->on_deviceChange(kWriter, 1);
    };
    PromptWatcher ignorer([](QDialog* prompt) { prompt->findChild<QPushButton*>("ignoreButton")->click(); });
    m_burner->checkBurnerCondition();
    WAIT_UNTIL("the disc check to pass", m_begin->count() == 1, runSeen(), 60);
    m_burner->beforeMessage = nullptr;
    QVERIFY(asked);
    QCOMPARE(ignorer.shown, 0);
}

void TestOzmBurner::retryStartsAJob()
{
    QJsonObject failing = writer(blankDisc(), "retry.iso");
    failing.insert("burnFailure", QJsonObject{{"state", "closing session"}, {"message", "Power calibration area error"}});
    chooseWriter();
    setDrivesAndWait(QJsonArray{failing}, kWriter);
    m_chooser->setVolumeName("Retry");
    prepareRun(256 * 1024);
    connect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork, Qt::UniqueConnection);

    // The user puts in a good disc and tries again.
    QStringList asked;
    const OzMessageBox::Responder previous = OzMessageBox::testResponder();
    OzMessageBox::setTestResponder([&](const OzMessageBoxRequest& request) {
        asked.append(request.text);
        if (!request.text.contains("Burn process failed"))
            return OzfcTesting::failUnexpected(request);
        m_rig.setDrives(QJsonArray{writer(blankDisc(), "retry.iso")});
        return QMessageBox::Yes;
    });
    m_burner->checkBurnerCondition();
    WAIT_UNTIL("the end of the run", m_finished->count() == 1, runSeen(), 2 * kRunSeconds);
    OzMessageBox::setTestResponder(previous);
    disconnect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork);

    QCOMPARE(asked, QStringList{"Burn process failed. Do you want to try again."});
    QCOMPARE(m_next->count(), 1);
    QCOMPARE(m_finished->first(), (QVariantList{true, true}));
    QCOMPARE(m_rig.drive(0).value("lastBurn").toObject().value("result").toString(), QString("done"));
}

void TestOzmBurner::abortWhileBurning()
{
    SlowReader reader(m_rig.path("slow.fifo"));
    QVERIFY(reader.isOpen());
    const QString source = m_rig.makeDvdFolder("big", 24 * 1024 * 1024);
    chooseWriter();
    setDrivesAndWait(QJsonArray{writer(blankDisc(), "slow.fifo")}, kWriter);
    prepareRun(24 * 1024 * 1024);
    m_burner->setDVDSource(source);
    connect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork, Qt::UniqueConnection);
    // Abort as soon as burning shows progress.
    bool stopped = false;
    connect(m_burner, &OzmBurner::setProcess, this, [&stopped](int, int) {
        if (!stopped && DVDBurner::Instance()->IsRunning()) {
            stopped = true;
            DVDBurner::Instance()->Stop();
        }
    });

    m_burner->checkBurnerCondition();
    WAIT_UNTIL("the end of the run", m_finished->count() == 1, runSeen(), 2 * kRunSeconds);
    disconnect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork);
    disconnect(m_burner, &OzmBurner::setProcess, this, nullptr);

    QVERIFY(stopped);
    QCOMPARE(m_finished->first(), (QVariantList{false, false}));
    QCOMPARE(m_statuses.last().title, QString("Burning aborted! 0 copies were burned."));
    QCOMPARE(m_statuses.last().finish, QString("Close"));
    QVERIFY(m_statuses.last().finishEnabled);
    QTRY_COMPARE_WITH_TIMEOUT(toolsStillRunning(m_rig), QStringList(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(segmentsMadeHere(), QStringList(), 10000);
    QVERIFY(m_rig.drive(0).value("lastBurn").toObject().value("result").toString() != "done");
}

void TestOzmBurner::cleanUpRemovesOnlyWhatTheRunMade()
{
    const QString work = m_rig.path("cleanwork");
    QVERIFY(QDir().mkpath(work + "/temp/mine"));
    QFile mine(work + "/temp/mine/keep.txt");
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.close();
    chooseImage(m_rig.path("clean.iso"));
    prepareRun(1000);
    m_burner->setTempPath(work);
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);

    // What the run makes: the authored folder and a file in "temp".
    QVERIFY(QDir().mkpath(work + "/dvd/VIDEO_TS"));
    QFile made(work + "/dvd/VIDEO_TS/VIDEO_TS.IFO");
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    QFile scratch(work + "/temp/run.tmp");
    QVERIFY(scratch.open(QIODevice::WriteOnly));
    scratch.close();

    m_burner->makeTempFolderClean();
    QVERIFY(!QFileInfo::exists(work + "/dvd"));
    QVERIFY(!QFileInfo::exists(scratch.fileName()));
    QVERIFY(QFileInfo::exists(mine.fileName()));
}

void TestOzmBurner::abortedImageHeadingAndNothingLeft()
{
    const QString folder = m_rig.path("abort-image");
    QVERIFY(QDir().mkpath(folder));
    const QString source = m_rig.makeDvdFolder("abort-image-source", 24 * 1024 * 1024);
    chooseImage(folder + "/show.iso");
    prepareRun(24 * 1024 * 1024);
    m_burner->setDVDSource(source);
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);
    // Stopped at once: the image of 24 MiB is far from whole then.
    m_burner->startBurnWork();
    QVERIFY(DVDBurner::Instance()->IsRunning());
    DVDBurner::Instance()->Stop();
    WAIT_UNTIL("the end of the run", m_finished->count() == 1, runSeen(), kRunSeconds);

    QCOMPARE(m_finished->first(), (QVariantList{false, false}));
    QCOMPARE(m_statuses.last().title, QString("Creating ISO aborted!"));
    QCOMPARE(m_statuses.last().state, int(WorkStateFailed));
    WAIT_UNTIL("the job's end", !DVDBurner::Instance()->IsRunning(), runSeen(), kRunSeconds);
    m_burner->removeRunOutput();
    QCOMPARE(entriesOf(folder), QStringList());
}

void TestOzmBurner::abortedFolderHeading()
{
    const QString parent = m_rig.path("abort-folder");
    QVERIFY(QDir().mkpath(parent));
    m_chooser->setVolumeName("Stopped");
    chooseFolder(parent);
    prepareRun(1000);
    m_burner->checkBurnerCondition();
    QCOMPARE(m_begin->count(), 1);
    // The end of a stopped job, as a job reports it.
    m_burner->postMessage(5000, BurnMsg_Stopped, 0);
    QCOMPARE(m_finished->count(), 1);
    QCOMPARE(m_finished->first(), (QVariantList{false, false}));
    QCOMPARE(m_statuses.last().title, QString("Creating DVD folder aborted!"));
    QCOMPARE(m_statuses.last().finish, QString("Close"));
    // The folder the destination test made goes again.
    m_burner->removeRunOutput();
    QCOMPARE(entriesOf(parent), QStringList());
}

void TestOzmBurner::failedImageSaysWhyAndKeepsTheOlderImage()
{
    const QString folder = m_rig.path("full-image");
    QVERIFY(QDir().mkpath(folder));
    const QString image = folder + "/show.iso";
    const QByteArray older("an image of an earlier run");
    {
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(older) == older.size());
    }
    const QString source = m_rig.makeDvdFolder("full-image-source", 4 * 1024 * 1024);
    chooseImage(image);
    prepareRun(4 * 1024 * 1024);
    m_burner->setDVDSource(source);
    {
        OzMessageBoxScript script;
        script.expect("will be overwritten", QMessageBox::Yes);
        m_burner->checkBurnerCondition();
    }
    QCOMPARE(m_begin->count(), 1);
    {
        // The files of this program stop growing well before the image's end, as on a full disk.
        FileSizeLimit full(FileSizeLimit::pastOwnLog(256 * 1024));
        QVERIFY(full.isSet());
        m_burner->startBurnWork();
        WAIT_UNTIL("the end of the run", m_finished->count() == 1, runSeen(), kRunSeconds);
        WAIT_UNTIL("the job's end", !DVDBurner::Instance()->IsRunning(), runSeen(), kRunSeconds);
    }
    QCOMPARE(m_finished->first(), (QVariantList{false, true}));
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    QCOMPARE(m_statuses.last().title,
             QString("Failed to create ISO! '%1' cannot be written: %2.").arg(image, reason));
    m_burner->removeRunOutput();
    QCOMPARE(entriesOf(folder), QStringList{"show.iso"});
    QCOMPARE(contentsOf(image), older);
}

// A file the image tool cannot take fails the burn with the tool's own line after the code's text.
void TestOzmBurner::failedBurnSaysWhy()
{
    // ISO-9660 nests eight folders at most: the ninth, with all it holds, cannot go in.
    const QString source = m_rig.makeDvdFolder("too-deep-source");
    const QString deep = source + "/1/2/3/4/5/6/7/8/9";
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QFile(deep + "/deep.txt").open(QIODevice::WriteOnly));
    chooseWriter();
    setDrivesAndWait(QJsonArray{writer(blankDisc(), "deep.iso")}, kWriter);
    prepareRun(256 * 1024);
    m_burner->setDVDSource(source);
    connect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork, Qt::UniqueConnection);
    {
        OzMessageBoxScript script;
        script.expect("Burn process failed. Do you want to try again.", QMessageBox::No);
        m_burner->checkBurnerCondition();
        WAIT_UNTIL("the end of the run", m_finished->count() == 1, runSeen(), kRunSeconds);
        QVERIFY(script.finished());
    }
    disconnect(m_burner, &OzmBurner::beginGenerate, m_burner, &OzmBurner::startBurnWork);
    QCOMPARE(m_finished->first().first(), QVariant(false));
    const QString said = m_statuses.last().title;
    QVERIFY2(said.startsWith("failed! open file failed(mkiso). ") && said.contains("Cannot open '" + source + "/1/2/"),
             qPrintable(said));
}

QTEST_MAIN(TestOzmBurner)
#include "tst_ozmburner.moc"

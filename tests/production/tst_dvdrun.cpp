// Whole Create DVD runs through the real main window, as a user drives them: photos (one turned
// by its EXIF orientation) and two clips are imported, Create DVD opens the settings, a target is
// chosen and Burn pressed; the real encoder, mplex, dvdauthor, the image tool and the simulated
// writer do the work. The results are read back with lsdvd, ffmpeg and isoinfo; aborts at each
// stage must leave no tool running, no shared memory and no run folder behind.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "allocationlimit.h"
#include "burnrig.h"
#include "discrig.h"
#include "dvdgenerateprogressdialog.h"
#include "dvdsetting.h"
#include "editorfixtures.h"
#include "encoderslices.h"
#include "exiffixture.h"
#include "filesizelimit.h"
#include "ozfctesting.h"
#include "ozmburner.h"
#include "ozpowerstate.h"
#include "ozpref.h"
#include "photolistwidget.h"
#include "pidfolder.h"
#include "privatefolder.h"
#include "readonlymount.h"
#include "resamplerfault.h"
#include "audiolistwidget.h"
#include "tessaly.h"
#include "testsupport.h"
#include "workfolder.h"

namespace {

constexpr int kRunTimeoutMs = 180000;
constexpr int kRunSeconds = kRunTimeoutMs / 1000;
// A prompt closes within this once its disc is in.
constexpr int kPromptSeconds = 30;

class RunWindow : public Tessaly
{
public:
    QStringList filesToChoose;
    QString folderToChoose;

    using Tessaly::m_dvdSetting;
    using Tessaly::m_progressDialog;
    using Tessaly::m_storyBoardData;
    using Tessaly::m_writerManager;
    using Tessaly::ui;

protected:
    QStringList chooseFiles(const QString&, const QString&, const QString&) override { return filesToChoose; }
    QString chooseFolder(const QString&, const QString&) override { return folderToChoose; }
};

// Runs `then` once a widget of type T is the active modal window.
template <typename T>
void whenModal(std::function<void(T*)> then)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, then] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            then(widget);
        }
    });
    poll->start();
}

struct ToolRun
{
    bool ok = false;
    QString output;
};

ToolRun runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolRun run;
    run.ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
             && process.exitCode() == 0;
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// Processes whose parent is this test program (mplex, dvdauthor, the image tool, the agent) and
// that have not ended.
QList<ChildProcess> runningChildren()
{
    QList<ChildProcess> found;
    for (const ChildProcess& child : childrenOfThisProcess()) {
        // Watching for discs is the front end's for the program's life.
        if (child.state != 'Z' && child.command != QLatin1String("devmonitor"))
            found << child;
    }
    return found;
}

// Shared-memory segments that this program created and that are still there.
int ownSharedSegments()
{
    QFile list(QStringLiteral("/proc/sysvipc/shm"));
    if (!list.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    const QString self = QString::number(::getpid());
    list.readLine();
    while (!list.atEnd()) {
        const QStringList fields = QString::fromLatin1(list.readLine()).simplified().split(QLatin1Char(' '));
        // key shmid perms size cpid lpid ...; the window system's segments are private (key 0),
        // the stream's have a key.
        if (fields.size() > 4 && fields.at(4) == self && fields.at(0) != QLatin1String("0"))
            ++count;
    }
    return count;
}

struct DvdInfo
{
    QString format;     // PAL or NTSC
    double seconds = 0;
    int frequency = 0;
    int channels = 0;
    QString audioFormat;
};

DvdInfo readDvd(const QString& source)
{
    DvdInfo info;
    const ToolRun run = runTool(QStringLiteral("lsdvd"), {QStringLiteral("-x"), source});
    const auto take = [&](const char* pattern) {
        return QRegularExpression(QLatin1String(pattern)).match(run.output).captured(1);
    };
    info.format = take(R"(Format: (PAL|NTSC))");
    const QRegularExpressionMatch length =
        QRegularExpression(QStringLiteral(R"(Length: (\d+):(\d+):(\d+)\.(\d+))")).match(run.output);
    if (length.hasMatch())
        info.seconds = length.captured(1).toInt() * 3600 + length.captured(2).toInt() * 60
                       + length.captured(3).toInt() + length.captured(4).toInt() / 1000.0;
    info.audioFormat = take(R"(Audio: 1, .*?Format: (\w+))");
    info.frequency = take(R"(Audio: 1, .*?Frequency: (\d+))").toInt();
    info.channels = take(R"(Audio: 1, .*?Channels: (\d+))").toInt();
    return info;
}

// This program's resident memory, as the system counts it.
qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch rss =
        QRegularExpression(QStringLiteral(R"(VmRSS:\s+(\d+) kB)")).match(QString::fromLatin1(status.readAll()));
    return rss.hasMatch() ? rss.captured(1).toLongLong() : -1;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The test program started again as the application on its own, so that it can be killed:
//   --as-application <prefs file> <work folder>                     starts and ends;
//   --as-application <prefs file> <work folder> <photos> <output>   starts a run of a long show into
//                                                                   a DVD folder and goes on until killed.
constexpr char kAsApplication[] = "--as-application";

int actAsApplication(const QStringList& args)
{
    OzPref::instance()->setStoreFile(args.at(0));
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), args.at(1), false);
    PhotoListWidget::m_nameFilters.clear();
    RunWindow window;
    if (args.size() < 4)
        return 0;
    const QString output = args.at(3);
    OzTargetComboBox::setPickers([output](QWidget*, const QString&, const QString&) { return output; }, {});
    window.show(true);
    window.folderToChoose = args.at(2);
    QMetaObject::invokeMethod(&window, "on_importPictureDir_clicked");
    // Minutes of video: the run is still encoding when it is killed.
    window.ui.spinBox->setValue(120000);
    whenModal<DVDSetting>([](DVDSetting* setting) {
        auto* chooser = setting->findChild<OzTargetComboBox*>("targetComboBox");
        auto* poll = new QTimer(setting);
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, setting, [poll, chooser, setting] {
            if (chooser->findData(DATA_SFOLDER) < 0)
                return;
            poll->stop();
            chooser->setCurrentIndex(chooser->findData(DATA_SFOLDER));
            setting->findChild<QPushButton*>("btnBurn")->click();
        });
        poll->start();
    });
    window.ui.burn->click();
    return 0;
}

// The run folder that the process `pid` made in `work`, once the video it encodes has begun.
QString encodingRunFolder(const QString& work, qint64 pid)
{
    const QStringList found = QDir(work).entryList({QStringLiteral("dvdrun-%1-*").arg(pid)}, QDir::Dirs);
    if (found.size() != 1)
        return QString();
    const QString folder = QDir(work).filePath(found.first());
    return QFileInfo(folder + QStringLiteral("/video.m2v")).size() > 0 ? folder : QString();
}

// The id of a process that has ended.
qint64 goneProcessId()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    if (!gone.waitForStarted())
        return 0;
    const qint64 pid = gone.processId();
    return gone.waitForFinished() ? pid : 0;
}

// Where a row's stick stands: a folder of the test's whose chmod calls answer as a FAT driver's
// (AsFat, WithoutChmod), or a real exFAT mount where the machine can have one.
enum class StickKind { Fat, FatWithoutChmod, Exfat };

class Stick {
public:
    Stick(StickKind kind, const QString& folder)
    {
        if (kind == StickKind::Exfat) {
            m_mount = std::make_unique<FuseStick>(FuseStick::Exfat);
            m_path = m_mount->path();
            m_why = m_mount->why();
            return;
        }
        if (!QDir().mkpath(folder)) {
            m_why = QStringLiteral("no folder for the stick");
            return;
        }
        m_path = folder;
        m_seam = std::make_unique<ModesFixedIn>(
            folder, kind == StickKind::Fat ? ChmodAnswer::AsFat : ChmodAnswer::WithoutChmod);
    }

    QString path() const { return m_path; }
    // Why the stick cannot be had here; empty when it stands.
    QString why() const { return m_why; }

private:
    std::unique_ptr<FuseStick> m_mount;
    std::unique_ptr<ModesFixedIn> m_seam;
    QString m_path;
    QString m_why;
};

// Rows `name` under umask 022, 027 and 077: `columns` fills all but the last, the umask.
void addUmaskRows(const QString& name, const std::function<void(QTestData&)>& columns)
{
    for (const int mask : {022, 027, 077}) {
        QTestData& row = QTest::newRow(qPrintable(QStringLiteral("%1, umask %2").arg(name).arg(mask, 3, 8, QLatin1Char('0'))));
        columns(row);
        row << mask;
    }
}

// Every box of a run answered as its user does: Yes where the chooser asks about the folder picked,
// `atBurn` where Burn asks; what they said, in order.
class UserAnswers {
public:
    UserAnswers()
        : m_previous(OzMessageBox::testResponder())
    {
        OzMessageBox::setTestResponder([this](const OzMessageBoxRequest& request) {
            texts << request.text;
            if (request.kind != OzMessageBoxRequest::Question)
                return QMessageBox::Ok;
            return qobject_cast<OzTargetComboBox*>(request.parent) ? QMessageBox::Yes : atBurn;
        });
    }
    ~UserAnswers() { OzMessageBox::setTestResponder(m_previous); }
    UserAnswers(const UserAnswers&) = delete;
    UserAnswers& operator=(const UserAnswers&) = delete;

    QMessageBox::StandardButton atBurn = QMessageBox::Yes;
    QStringList texts;

private:
    OzMessageBox::Responder m_previous;
};

// The process's umask `mask` while it lives.
class Umask {
public:
    explicit Umask(int mask)
        : m_before(::umask(mode_t(mask)))
    {
    }
    ~Umask() { ::umask(m_before); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_before;
};

// The folders of runs and burn jobs below `folder`: none should be left once a run is over.
QStringList runFoldersBelow(const QString& folder)
{
    QStringList left;
    for (QDirIterator it(folder, {QStringLiteral("dvdrun-*"), QStringLiteral("burnjob-*")},
                         QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        left << it.next();
    return left;
}

} // namespace

class TestDvdRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void toFolder_data();
    void toFolder();
    void toImage();
    void toWriterCopies_data();
    void toWriterCopies();
    void abortAtEachStage_data();
    void abortAtEachStage();
    void lateSignalsStartNothing();
    void deletedPhotoFailsTheRun();
    void refusedBeforeEncoding_data();
    void refusedBeforeEncoding();
    void writeFailureSaysWhyAndLeavesNothing();
    void encoderFailureSaysWhyAndLeavesNothing_data();
    void encoderFailureSaysWhyAndLeavesNothing();
    void keptRunFoldersStay();
    void authoringFailureSaysWhy();
    void dvdGoesIntoTheFolderChecked_data();
    void dvdGoesIntoTheFolderChecked();
    void cancelAtSecondCopyPrompt();
    void wholeFramesAreAllEncoded_data();
    void wholeFramesAreAllEncoded();
    void killedRunsFolderGoesAtTheNextStart();
    void imageOnReadOnlyFileSystem();
    void privateFolderOfAnotherUserIsNamed();
    // Before the memory test, whose camera photos stay in the show: the show fits a small stick.
    void dvdFolderOnAStick_data();
    void dvdFolderOnAStick();
    void imageOnAStick_data();
    void imageOnAStick();
    void workFolderOnAStick_data();
    void workFolderOnAStick();
    void earlierDvdKeptWhereNoFolderTakesTheToolsLinks();
    void workFolderOfTwiceTheEstimate_data();
    void workFolderOfTwiceTheEstimate();
    void workDiskFullMidRun_data();
    void workDiskFullMidRun();
    void memoryIsGivenBackAfterEachRun();
    void chainedOggSoundsToItsEnd();
    void soundBufferThatCannotBeHadFailsTheRun();

private:
    struct Outcome {
        bool reached = false;
        generateWorkingState state = WorkStateTextOnly;
        QString title;
        QStringList runFolderBeforeEnd;
        QSize titleSize;   // the progress dialog's, at the end
        // Right after Burn: the settings dialog could neither be cancelled nor closed.
        bool heldDuringCheck = false;
        // Why the run's end was not reached.
        QString failure;
    };

    // One photo length for the show: 1 s makes short runs, longer ones leave time to abort.
    void setPhotoLength(int ms);
    // The pickers choose this test's output folder, or "show.iso" in it.
    void pickOutputFolder();
    // Picks a list entry in the settings dialog as the user does.
    void chooseSetting(const char* list, const QString& text);
    // The default video quality, whatever a test before chose: a show that fits a small stick.
    void chooseDefaultQuality();
    // Chooses the target, presses Burn, lets `during` act on the progress dialog, waits for the
    // end of the run and closes the progress dialog.
    Outcome run(const QString& kind, int copies = 1,
                std::function<void(DVDGenerateProgressDialog*)> during = {});
    // Chooses the target and presses Burn: true when the settings dialog stays open with the one
    // alert that holds `message`.
    bool refusedWith(const QString& kind, const QString& message);
    // Chooses the target and presses Burn, its boxes answered by whoever answers them: true when
    // the settings dialog stays open and no run started.
    bool burnStartsNothing(const QString& kind);
    // Calls `act` once, with the prompt, when the first wait-for-disc prompt of the run is up; with
    // `every`, at each showing of a prompt (`act` then sees it closed) until the poll it returns
    // goes.
    static QTimer* onFirstWaitPrompt(DVDGenerateProgressDialog* progress, std::function<void(QWidget*)> act,
                                  bool every = false);

    // One window, one burn front end and one device watcher for the whole program, as in the
    // application: the front end's device manager stops for good with its window.
    QTemporaryDir m_files;
    QStringList m_photos;
    QStringList m_clips;
    std::unique_ptr<BurnRig> m_rig;
    std::unique_ptr<QTemporaryDir> m_test;
    QString m_work;
    QString m_output;
    std::unique_ptr<RunWindow> m_window;
};

QTimer* TestDvdRun::onFirstWaitPrompt(DVDGenerateProgressDialog* progress, std::function<void(QWidget*)> act,
                                   bool every)
{
    auto* poll = new QTimer(progress);
    poll->setInterval(10);
    connect(poll, &QTimer::timeout, progress, [poll, every, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || qstrcmp(modal->metaObject()->className(), "WaitingDiskDialog") != 0)
            return;
        if (!every) {
            poll->deleteLater();
            poll->stop();
        }
        act(modal);
    });
    poll->start();
    return poll;
}

void TestDvdRun::initTestCase()
{
    QVERIFY(m_files.isValid());
    const QString photoDir = m_files.filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(photoDir));
    // Recipe: three gradients drawn with QImage; the second gets EXIF orientation 6 (turn right).
    for (int i = 0; i < 3; ++i) {
        QImage picture(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb((x + i * 80) % 256, (y * 2) % 256, (x + y) % 256));
        const QString path = photoDir + QStringLiteral("/photo%1.jpg").arg(i);
        QVERIFY(picture.save(path, "JPEG", 90));
        m_photos << path;
    }
    QFile turned(m_photos.at(1));
    QVERIFY(turned.open(QIODevice::ReadOnly));
    ExifFixture exif;
    exif.setShort(EXIF_IFD_0, EXIF_TAG_ORIENTATION, 6);
    const QByteArray withExif = exif.apply(turned.readAll());
    turned.close();
    QVERIFY(turned.open(QIODevice::WriteOnly | QIODevice::Truncate));
    turned.write(withExif);
    turned.close();

    for (int i = 0; i < 2; ++i) {
        m_clips << m_files.filePath(QStringLiteral("clip%1.wav").arg(i));
        QVERIFY(EditorFixtures::writeWav(m_clips.last(), 1.5));
    }

    OzPref::instance()->setStoreFile(m_files.filePath(QStringLiteral("prefs.ini")));
    m_rig = std::make_unique<BurnRig>();
    pickOutputFolder();
    PhotoListWidget::m_nameFilters.clear();
    AudioListWidget::m_nameFilters.clear();
    m_window = std::make_unique<RunWindow>();
    m_window->show(true);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->folderToChoose = photoDir;
    QMetaObject::invokeMethod(m_window.get(), "on_importPictureDir_clicked");
    m_window->filesToChoose = m_clips;
    QMetaObject::invokeMethod(m_window.get(), "on_importAudio_clicked");
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 3);
    QCOMPARE(m_window->m_storyBoardData.audios.size(), 2);
    // Half a second of transition between the photos.
    m_window->ui.spinBox_2->setValue(500);
}

void TestDvdRun::cleanupTestCase()
{
    m_window.reset();
    OzTargetComboBox::setPickers({}, {});
    m_rig.reset();
    OzPref::instance()->setStoreFile(QString());
}

void TestDvdRun::init()
{
    m_test = std::make_unique<QTemporaryDir>();
    QVERIFY(m_test->isValid());
    m_work = m_test->filePath(QStringLiteral("work"));
    m_output = m_test->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(m_output));
    OzPref* pref = OzPref::instance();
    pref->setValue(QStringLiteral("TemporaryDir"), m_work, false);
    pref->setValue(QStringLiteral("AfterBurnAction"), 5, false);
    m_rig->setDrives(QJsonArray());
    OzPowerState::clearRecordedActions();
    setPhotoLength(1000);
    chooseSetting("tvModeComboBox", QStringLiteral("PAL"));
    chooseSetting("channelComboBox", QStringLiteral("2 (Stereo)"));
}

void TestDvdRun::pickOutputFolder()
{
    OzTargetComboBox::setPickers(
        [this](QWidget*, const QString&, const QString&) { return m_output; },
        [this](QWidget*, const QString&, const QString&, const QString&) {
            return m_output + QStringLiteral("/show.iso");
        });
}

void TestDvdRun::setPhotoLength(int ms)
{
    m_window->ui.spinBox->setValue(ms);
}

void TestDvdRun::chooseSetting(const char* list, const QString& text)
{
    auto* box = m_window->m_dvdSetting->findChild<QComboBox*>(list);
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->textActivated(text);
}

void TestDvdRun::chooseDefaultQuality()
{
    chooseSetting("videoQualityComboBox",
                  m_window->m_dvdSetting->findChild<QComboBox*>("videoQualityComboBox")->itemText(0));
}

TestDvdRun::Outcome TestDvdRun::run(const QString& kind, int copies,
                                    std::function<void(DVDGenerateProgressDialog*)> during)
{
    Outcome outcome;
    whenModal<DVDSetting>([&](DVDSetting* setting) {
        auto* chooser = setting->findChild<OzTargetComboBox*>("targetComboBox");
        setting->findChild<QLineEdit*>("volumeEdit")->setText(QStringLiteral("HOLIDAY"));
        QTRY_VERIFY_WITH_TIMEOUT(chooser->findData(kind) >= 0, 30000);
        chooser->setCurrentIndex(chooser->findData(kind));
        QCOMPARE(chooser->targetType(), kind);
        setting->findChild<QSpinBox*>("copySpinBox")->setValue(copies);

        // A writer's disc check goes on after Burn returns: the settings dialog is captured by value.
        whenModal<DVDGenerateProgressDialog>([&, setting](DVDGenerateProgressDialog* progress) {
            // Whatever fails here, the dialog is closed so the test does not block.
            const std::unique_ptr<DVDGenerateProgressDialog, std::function<void(DVDGenerateProgressDialog*)>> closer(
                progress, [&, setting](DVDGenerateProgressDialog* dialog) {
                    outcome.state = dialog->lastWorkState();
                    // Paths in the title may break after each separator.
                    outcome.title = dialog->findChild<QLabel*>("lblLargeTitle")->text().remove(QChar(0x200B));
                    outcome.titleSize = dialog->size();
                    outcome.runFolderBeforeEnd = entriesOf(setting->tempDir());
                    if (outcome.state != WorkStateSucceeded && outcome.state != WorkStateFailed)
                        dialog->setDlgStatus(QString(), WorkStateFailed, QString(), QString(), false, QString(), true);
                    dialog->findChild<QPushButton*>("btnFinish")->click();
                });
            if (during)
                during(progress);
            outcome.failure = waitUntil(
                QStringLiteral("the end of the run"),
                [progress] {
                    return progress->lastWorkState() == WorkStateSucceeded || progress->lastWorkState() == WorkStateFailed;
                },
                [progress] {
                    const QWidget* modal = QApplication::activeModalWidget();
                    return QStringLiteral("work state %1, \"%2\", modal %3")
                        .arg(int(progress->lastWorkState()))
                        .arg(progress->findChild<QLabel*>("lblLargeTitle")->text(),
                             modal ? QString::fromLatin1(modal->metaObject()->className()) : QStringLiteral("none"));
                },
                kRunSeconds);
            outcome.reached = outcome.failure.isEmpty();
        });
        setting->findChild<QPushButton*>("btnBurn")->click();
        if (setting->isVisible()) {
            const bool cancelDisabled = !setting->findChild<QPushButton*>("btnCancel")->isEnabled();
            setting->reject();
            outcome.heldDuringCheck = cancelDisabled && setting->isVisible();
        }
    });
    m_window->ui.burn->click();
    return outcome;
}

bool TestDvdRun::refusedWith(const QString& kind, const QString& message)
{
    bool refused = false;
    whenModal<DVDSetting>([&](DVDSetting* setting) {
        auto* chooser = setting->findChild<OzTargetComboBox*>("targetComboBox");
        chooser->setCurrentIndex(chooser->findData(kind));
        OzMessageBoxScript script;
        script.expect(message);
        setting->findChild<QPushButton*>("btnBurn")->click();
        refused = script.finished() && setting->isVisible();
        setting->reject();
    });
    m_window->ui.burn->click();
    return refused;
}

bool TestDvdRun::burnStartsNothing(const QString& kind)
{
    bool nothing = false;
    whenModal<DVDSetting>([&](DVDSetting* setting) {
        auto* chooser = setting->findChild<OzTargetComboBox*>("targetComboBox");
        chooser->setCurrentIndex(chooser->findData(kind));
        m_window->m_progressDialog->setLastWorkState(WorkStateTextOnly);
        setting->findChild<QPushButton*>("btnBurn")->click();
        // A run that started would have shown its progress dialog (modally) before this.
        nothing = m_window->m_progressDialog->lastWorkState() == WorkStateTextOnly && setting->isVisible();
        setting->reject();
    });
    m_window->ui.burn->click();
    return nothing;
}

void TestDvdRun::toFolder_data()
{
    QTest::addColumn<QString>("standard");
    QTest::addColumn<int>("channelItem");
    QTest::addColumn<int>("channels");
    QTest::newRow("PAL stereo") << "PAL" << 1 << 2;
    QTest::newRow("NTSC 5.1") << "NTSC" << 2 << 6;
}

void TestDvdRun::toFolder()
{
    QFETCH(QString, standard);
    QFETCH(int, channelItem);
    QFETCH(int, channels);
    // What the work folder held before is not the run's: it stays as it is.
    QVERIFY(QDir().mkpath(m_work + QStringLiteral("/dvd/VIDEO_TS")));
    QVERIFY(QDir().mkpath(m_work + QStringLiteral("/temp")));
    QFile(m_work + QStringLiteral("/temp/keep.txt")).open(QIODevice::WriteOnly);
    QFile(m_work + QStringLiteral("/video.m2v")).open(QIODevice::WriteOnly);

    chooseSetting("tvModeComboBox", standard);
    auto* channelList = m_window->m_dvdSetting->findChild<QComboBox*>("channelComboBox");
    chooseSetting("channelComboBox", channelList->itemText(channelItem));
    const double showSeconds = m_window->m_dvdSetting->videoDuration;
    const quint64 estimate = m_window->m_dvdSetting->dvdSize;

    const Outcome outcome = run(DATA_SFOLDER);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateSucceeded);
    // Each work file went once the next step had what it needed: the streams with the title
    // whole, the title with the DVD folder whole.
    QVERIFY2(outcome.runFolderBeforeEnd.filter(QRegularExpression(QStringLiteral("\\.(m2v|ac3|vob)$"))).isEmpty(),
             qPrintable(outcome.runFolderBeforeEnd.join(' ')));

    const QString dvd = m_output + QStringLiteral("/HOLIDAY");
    const DvdInfo info = readDvd(dvd);
    QCOMPARE(info.format, standard);
    QVERIFY2(qAbs(info.seconds - showSeconds) < 1.0, qPrintable(QString::number(info.seconds)));
    QCOMPARE(info.audioFormat, QStringLiteral("ac3"));
    QCOMPARE(info.frequency, 48000);
    QCOMPARE(info.channels, channels);
    const ToolRun decode = runTool(QStringLiteral("ffmpeg"),
                                   {"-nostdin", "-v", "error", "-xerror", "-i", dvd + "/VIDEO_TS/VTS_01_1.VOB",
                                    "-f", "null", "-"});
    QVERIFY2(decode.ok, qPrintable(decode.output));
    qint64 written = 0;
    for (QDirIterator it(dvd + QStringLiteral("/VIDEO_TS"), QDir::Files); it.hasNext();)
        written += QFileInfo(it.next()).size();
    qInfo("folder %s: %.2f s, estimate %llu bytes, DVD folder %lld bytes", qPrintable(standard), showSeconds,
          estimate, written);

    // The run's folder went; nothing of before was touched.
    QCOMPARE(entriesOf(m_work), (QStringList{"dvd", "temp", "video.m2v"}));
    QCOMPARE(entriesOf(m_work + QStringLiteral("/dvd")), QStringList{"VIDEO_TS"});
    QCOMPARE(entriesOf(m_work + QStringLiteral("/temp")), QStringList{"keep.txt"});
    const QStringList left = described(runningChildren());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
}

void TestDvdRun::toImage()
{
    OzPref::instance()->setValue(QStringLiteral("AfterBurnAction"), 4, false);
    const Outcome outcome = run(DATA_SISO);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateSucceeded);

    const QString iso = m_output + QStringLiteral("/show.iso");
    const ToolRun volume = runTool(QStringLiteral("isoinfo"), {"-d", "-i", iso});
    QVERIFY2(volume.output.contains(QStringLiteral("Volume id: HOLIDAY")), qPrintable(volume.output));
    // The UDF volume recognition sequence follows the ISO descriptors.
    QFile image(iso);
    QVERIFY(image.open(QIODevice::ReadOnly));
    QVERIFY(image.read(64 * 2048).contains("NSR02"));
    const DvdInfo info = readDvd(iso);
    QCOMPARE(info.format, QStringLiteral("PAL"));
    qInfo("image: estimate %llu bytes, image %lld bytes", m_window->m_dvdSetting->dvdSize, QFileInfo(iso).size());
    // The power action came once, after the run folder had gone.
    QCOMPARE(OzPowerState::recordedActions(), QList<int>{4});
    QVERIFY(entriesOf(m_work).isEmpty());
    QCOMPARE(ownSharedSegments(), 0);
}

void TestDvdRun::toWriterCopies_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("held");
    // The device watcher's looks are held from each burn until the next disc is in: the eject and
    // the new disc reach it as one change.
    QTest::newRow("2 copies, eject and disc within one look") << 2 << true;
    QTest::newRow("3 copies, eject and disc within one look") << 3 << true;
    // The next disc goes in only once a watcher of the same file has reported the disc's going.
    QTest::newRow("2 copies, eject and disc apart") << 2 << false;
    QTest::newRow("3 copies, eject and disc apart") << 3 << false;
}

void TestDvdRun::toWriterCopies()
{
    QFETCH(int, copies);
    QFETCH(bool, held);
    const QString burned = m_test->filePath(QStringLiteral("burned.iso"));
    const QString writer = BurnRig::writerName(QStringLiteral("WRITER"));
    m_rig->setDrives(QJsonArray{BurnRig::dvdWriter(QStringLiteral("WRITER"), BurnRig::disc("DVD-R", true), burned)});
    OzPref::instance()->setValue(QStringLiteral("AfterBurnAction"), 1, false);
    chooseSetting("tvModeComboBox", QStringLiteral("NTSC"));

    SwapTiming timing(held ? SwapTiming::Held : SwapTiming::Apart, m_rig->discs(), writer);
    QVERIFY2(timing.error().isEmpty(), qPrintable(timing.error()));
    const QMetaObject::Connection burning =
        connect(m_window->m_dvdSetting->burner(), &OzmBurner::setProcess, this, [&timing] { timing.burning(); });
    const auto seen = [&] {
        return QStringLiteral("drive ") + QString::fromUtf8(QJsonDocument(m_rig->drive(0)).toJson(QJsonDocument::Compact));
    };

    QStringList images;
    QString promptFailure;
    QPointer<QTimer> prompts;
    const Outcome outcome = run(DATA_SBURNER, copies, [&](DVDGenerateProgressDialog* progress) {
        // After each copy but the last the disc is written and the tray open: a new blank disc
        // arrives while the wait prompt is up, and the device watcher closes it.
        prompts = onFirstWaitPrompt(progress, [&](QWidget* prompt) {
            images << burned + QStringLiteral(".%1").arg(images.size() + 1);
            QFile::rename(burned, images.last());
            QString failure = timing.insertNext(BurnRig::disc("DVD-R", true));
            if (failure.isEmpty())
                failure = waitUntil(QStringLiteral("the Waiting for Disc prompt to close after the disc went in"),
                                    [prompt] { return !prompt->isVisible(); }, seen, kPromptSeconds);
            if (!failure.isEmpty()) {
                promptFailure = failure;
                QMetaObject::invokeMethod(prompt, "reject");
            }
        }, true);
    });
    delete prompts;
    disconnect(burning);
    QVERIFY2(promptFailure.isEmpty(), qPrintable(promptFailure));
    QCOMPARE(images.size(), copies - 1);
    // The disc check of the destination test ran while the settings dialog was open.
    QVERIFY(outcome.heldDuringCheck);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateSucceeded);
    for (const QString& image : images + QStringList{burned}) {
        const ToolRun files = runTool(QStringLiteral("isoinfo"), {"-f", "-i", image});
        QVERIFY2(files.output.contains(QStringLiteral("/VIDEO_TS/VTS_01_1.VOB")), qPrintable(image + files.output));
    }
    QCOMPARE(OzPowerState::recordedActions(), QList<int>{1});
    QVERIFY(entriesOf(m_work).isEmpty());
}

void TestDvdRun::abortAtEachStage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("stage");
    QTest::newRow("encoding") << DATA_SFOLDER << int(WorkStateCreatingTitle);
    QTest::newRow("authoring") << DATA_SFOLDER << int(WorkStateCreatingDVD);
    QTest::newRow("image") << DATA_SISO << int(WorkStateCreatingISO);
    QTest::newRow("burning") << DATA_SBURNER << int(WorkStateBurning);
}

void TestDvdRun::abortAtEachStage()
{
    QFETCH(QString, kind);
    QFETCH(int, stage);
    OzPref::instance()->setValue(QStringLiteral("AfterBurnAction"), 4, false);
    if (kind == DATA_SBURNER) {
        m_rig->setDrives(QJsonArray{BurnRig::dvdWriter(QStringLiteral("WRITER"), BurnRig::disc("DVD-R", true),
                                                       m_test->filePath(QStringLiteral("burned.iso")))});
    }
    // A longer show, so that every stage lasts long enough to be caught.
    setPhotoLength(8000);

    bool aborted = false;
    // Ends with this function, also when the run never reaches the stage: its look reads this
    // function's locals.
    QTimer poll;
    const Outcome outcome = run(kind, 1, [&](DVDGenerateProgressDialog* progress) {
        // Looked at often: the authoring and image stages of a short show last well under a second.
        poll.setInterval(2);
        connect(&poll, &QTimer::timeout, &poll, [&, progress] {
            if (int(progress->lastWorkState()) != stage)
                return;
            poll.stop();
            OzMessageBoxScript script;
            script.expect(QStringLiteral("Abort or not?"), QMessageBox::Yes);
            progress->findChild<QPushButton*>("btnFinish")->click();
            aborted = progress->isAborted();
        });
        poll.start();
    });
    QVERIFY(aborted);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QVERIFY2(outcome.title.contains(QStringLiteral("bort")), qPrintable(outcome.title));
    // Clean-up waited for the stopped tools; then nothing is left.
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(m_work).isEmpty(), 30000);
    WAIT_UNTIL("the run's tools to end", runningChildren().isEmpty(),
               described(runningChildren()).join(QStringLiteral(", ")), 30);
    QCOMPARE(ownSharedSegments(), 0);
    QVERIFY(processesOf(*m_rig).filter(QStringLiteral("mkisofs")).isEmpty());
    QVERIFY(OzPowerState::recordedActions().isEmpty());
}

void TestDvdRun::lateSignalsStartNothing()
{
    setPhotoLength(8000);
    DVDSetting* setting = m_window->m_dvdSetting;
    OzmDVDAuthor* const authorBefore = setting->author();
    const Outcome outcome = run(DATA_SFOLDER, 1, [&](DVDGenerateProgressDialog* progress) {
        QTRY_VERIFY_WITH_TIMEOUT(progress->lastWorkState() == WorkStateCreatingTitle, kRunTimeoutMs);
        OzMessageBoxScript script;
        script.expect(QStringLiteral("Abort or not?"), QMessageBox::Yes);
        progress->findChild<QPushButton*>("btnFinish")->click();
        // An end of encoding queued before the abort, and a success of an authoring that
        // never started, come late: neither starts a step.
        emit m_window->m_writerManager.compileEnd();
        setting->onStatusChanged(OzmDVDAuthor::AuthorSucceeded, 0);
        QTest::qWait(300);
        QCOMPARE(setting->author(), authorBefore);
        QCOMPARE(progress->lastWorkState(), WorkStateFailed);
    });
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
}

void TestDvdRun::deletedPhotoFailsTheRun()
{
    // A photo of the show is gone by the time the run renders it.
    const QString photo = m_photos.at(2);
    const QString kept = photo + QStringLiteral(".kept");
    QVERIFY(QFile::rename(photo, kept));
    const Outcome outcome = run(DATA_SFOLDER);
    QVERIFY(QFile::rename(kept, photo));
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QVERIFY2(outcome.title.contains(photo), qPrintable(outcome.title));
    QCOMPARE(entriesOf(m_output), QStringList());
    QVERIFY(OzPowerState::recordedActions().isEmpty());
}

void TestDvdRun::refusedBeforeEncoding_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");    // below the test folder when relative
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("targetFree"); // -1: the real file system
    QTest::addColumn<qint64>("oldImage");   // bytes of an image already at the target, 0: none
    // Nobody may create files in /sys, root included.
    QTest::newRow("image in an unwritable folder") << DATA_SISO << "/sys/show.iso" << "Cannot write in the folder /sys: "
                                                   << qint64(-1) << qint64(0);
    QTest::newRow("image on a disk too small") << DATA_SISO << "out/show.iso" << "Not enough free space available in the disk which the output folder"
                                               << qint64(1000) << qint64(0);
    // The old image stays until the new one is whole: its room is not there to use.
    QTest::newRow("image over a larger one on a disk too small")
        << DATA_SISO << "old/show.iso" << "Not enough free space available in the disk which the output folder"
        << qint64(1000) << (qint64(8) << 30);
    QTest::newRow("folder on a disk too small") << DATA_SFOLDER << "out" << "Not enough free space available in the disk which the output folder"
                                                << qint64(1000) << qint64(0);
    // The authoring tool cuts its files' paths past 999 bytes and writes beside the target.
    QString deep = QStringLiteral("out");
    while (QFile::encodeName(QDir::tempPath() + deep).size() < 1000)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    QTest::newRow("folder too deep") << DATA_SFOLDER << deep << "is too long" << qint64(-1) << qint64(0);
}

void TestDvdRun::refusedBeforeEncoding()
{
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QString, message);
    QFETCH(qint64, targetFree);
    QFETCH(qint64, oldImage);
    const QString path = target.startsWith(QLatin1Char('/')) ? target : m_test->filePath(target);
    if (kind == DATA_SFOLDER)
        QVERIFY(QDir().mkpath(path));
    if (oldImage > 0) {
        // Sparse: it takes no room of the test's disk.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile image(path);
        QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(oldImage));
    }
    const QString work = m_work;
    if (targetFree >= 0) {
        // The work folder's disk has room; the target's has not.
        OzmBurner::setFreeSpaceProbe([work, targetFree](const QString& folder, unsigned long long& total,
                                                          unsigned long long& free) {
            total = 1ULL << 40;
            free = folder.startsWith(work) || work.startsWith(folder + QLatin1Char('/')) ? total : quint64(targetFree);
            return true;
        });
    }
    OzTargetComboBox::setPickers([path](QWidget*, const QString&, const QString&) { return path; },
                                 [path](QWidget*, const QString&, const QString&, const QString&) { return path; });
    bool refused = false;
    bool progressShown = false;
    whenModal<DVDSetting>([&](DVDSetting* setting) {
        auto* chooser = setting->findChild<OzTargetComboBox*>("targetComboBox");
        chooser->setCurrentIndex(chooser->findData(kind));
        m_window->m_progressDialog->setLastWorkState(WorkStateTextOnly);
        OzMessageBoxScript script;
        script.expect(message);
        setting->findChild<QPushButton*>("btnBurn")->click();
        // A run that started would have shown its progress dialog (modally) before this.
        progressShown = m_window->m_progressDialog->lastWorkState() != WorkStateTextOnly;
        refused = script.finished() && setting->isVisible();
        setting->reject();
    });
    m_window->ui.burn->click();
    OzmBurner::setFreeSpaceProbe(nullptr);
    pickOutputFolder();
    QVERIFY(refused);
    QVERIFY(!progressShown);
    QVERIFY(!QFileInfo::exists(m_work) || entriesOf(m_work).isEmpty());
    // Nothing was made in the chosen folder, nor beside it on the way down to it.
    QString below;
    for (QString folder = path; kind == DATA_SFOLDER && folder.startsWith(m_output);
         below = folder, folder = QFileInfo(folder).path())
        QCOMPARE(entriesOf(folder), below.isEmpty() ? QStringList() : QStringList{QFileInfo(below).fileName()});
}

void TestDvdRun::writeFailureSaysWhyAndLeavesNothing()
{
    // The files of this program stop growing a little past the end of its own log (which may be
    // a file), as on a full disk: the encoded video does not fit.
    const rlim_t limit = FileSizeLimit::pastOwnLog(256 * 1024);
    QString reason;
    {
        FileSizeLimit full(limit);
        QVERIFY(full.isSet());
        QFile probe(m_test->filePath(QStringLiteral("probe")));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        QVERIFY(probe.write(QByteArray(int(limit) + 1024, 'x')) <= qint64(limit) || !probe.flush());
        reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    }
    Outcome outcome;
    {
        FileSizeLimit full(limit);
        outcome = run(DATA_SFOLDER);
    }
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QVERIFY2(outcome.title.contains(QStringLiteral("Failed to create video!")) && outcome.title.contains(reason),
             qPrintable(outcome.title));
    // The DVD folder the destination test made is gone again; so is the run folder.
    QCOMPARE(entriesOf(m_output), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(m_work).isEmpty(), 30000);
}

void TestDvdRun::encoderFailureSaysWhyAndLeavesNothing_data()
{
    QTest::addColumn<QString>("fault");
    // After "Failed to create video! "; %1: the run's video file, %2: the first clip.
    QTest::addColumn<QString>("reason");
    // More than the DVD decoder's buffer takes in a frame's time: the encoder refuses the rate.
    QTest::newRow("writer that cannot open") << "rate" << "The video encoder mpeg2video cannot be opened for %1: Invalid argument.";
    // The encoder, of two slices, holds the first picture and makes its room for coded pictures,
    // some 5 MB, when the second comes.
    QTest::newRow("picture the encoder refuses") << "memory" << "The encoder refused picture 2 of %1: Cannot allocate memory.";
    // The clips are 8000 Hz mono, resampled in pieces of 2048 samples: the fifth starts at 1.024 s.
    QTest::newRow("sound of a clip that cannot be converted")
        << "sound" << "Sound of %2 at 0:01.0 cannot be converted: Cannot allocate memory.";
}

void TestDvdRun::encoderFailureSaysWhyAndLeavesNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    DVDSetting* setting = m_window->m_dvdSetting;
    if (fault == "rate")
        setting->onCustomizedVideoBitRate(QStringLiteral("50"));
    QString video;
    Outcome outcome;
    {
        std::unique_ptr<AllocationLimit> limit;
        std::unique_ptr<EncoderSlices> slices;
        if (fault == "memory") {
            // Room for the sound track's buffer (2.06 MiB) the run takes first, not for the encoder's.
            limit = std::make_unique<AllocationLimit>(3 * 1024 * 1024);
            slices = std::make_unique<EncoderSlices>(2);
        }
        std::unique_ptr<ResamplerFault> resampling;
        if (fault == "sound")
            resampling = std::make_unique<ResamplerFault>(AV_SAMPLE_FMT_S16, 5);
        outcome = run(DATA_SFOLDER, 1, [&](DVDGenerateProgressDialog*) {
            video = QDir::toNativeSeparators(QDir(setting->tempDir()).filePath(QStringLiteral("video.m2v")));
        });
        QVERIFY(!slices || slices->opened() > 0);
    }
    setting->onCustomizedVideoBitRate(QStringLiteral("9"));
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QString why = reason;
    why.replace(QStringLiteral("%1"), video).replace(QStringLiteral("%2"), QDir::toNativeSeparators(m_clips.first()));
    QCOMPARE(outcome.title, QStringLiteral("Failed to create video! ") + why);
    // The DVD folder the destination test made is gone again; so is the run folder.
    QCOMPARE(entriesOf(m_output), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(m_work).isEmpty(), 30000);
    QVERIFY(OzPowerState::recordedActions().isEmpty());
}

void TestDvdRun::keptRunFoldersStay()
{
    // Kept temporary files stay, also when the next run's folder takes the place of the last.
    OzPref::instance()->setValue(QStringLiteral("DeleteTemp"), false, false);
    QStringList folders;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(QDir(m_output).removeRecursively() && QDir().mkpath(m_output));
        const Outcome outcome = run(DATA_SFOLDER, 1, [&](DVDGenerateProgressDialog*) {
            folders << m_window->m_dvdSetting->tempDir();
        });
        QVERIFY2(outcome.reached, qPrintable(outcome.failure));
        QCOMPARE(outcome.state, WorkStateSucceeded);
    }
    OzPref::instance()->setValue(QStringLiteral("DeleteTemp"), true, false);
    QCOMPARE(folders.size(), 2);
    QVERIFY(folders.first() != folders.last());
    for (const QString& folder : folders) {
        QVERIFY2(QFileInfo(folder + QStringLiteral("/video.m2v")).size() > 0, qPrintable(folder));
        QVERIFY(QDir(folder).removeRecursively());
    }
}

void TestDvdRun::authoringFailureSaysWhy()
{
    // While the show is encoded, a file takes the place of the DVD folder the destination test
    // made: the folder builder cannot make its folders there.
    const QString dvd = m_output + QStringLiteral("/HOLIDAY");
    bool replaced = false;
    const Outcome outcome = run(DATA_SFOLDER, 1, [&](DVDGenerateProgressDialog* progress) {
        QCOMPARE(progress->lastWorkState(), WorkStateCreatingTitle);
        replaced = QDir().rmdir(dvd) && QFile(dvd).open(QIODevice::WriteOnly);
    });
    QVERIFY(replaced);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QVERIFY2(outcome.title.startsWith(QStringLiteral("Failed to create DVD! Authoring the DVD-Video folder failed. "))
                 && outcome.title.contains(dvd) && outcome.title.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR))),
             qPrintable(outcome.title));
    QVERIFY(OzPowerState::recordedActions().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(m_work).isEmpty(), 30000);
    QVERIFY(QFile::remove(dvd));
}

// While the show is encoded, the DVD folder the destination test made is moved away and another
// folder takes its name: the DVD goes into the folder that was checked, wherever it is now, and
// nothing holds it once the run is over.
void TestDvdRun::dvdGoesIntoTheFolderChecked_data()
{
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("the DVD folder renamed while the video is made, another put at its name") << true;
    QTest::newRow("VIDEO_TS replaced as the run ends") << false;
}

// The DVD goes into the folder checked, whatever happens to its name; and the run is done only if
// the name still leads there, with the VIDEO_TS written in it. Else it fails saying so.
void TestDvdRun::dvdGoesIntoTheFolderChecked()
{
    QFETCH(bool, wholeFolder);
    const QString dvd = m_output + QStringLiteral("/HOLIDAY");
    const QString moved = m_output + QStringLiteral("/moved");
    const QString videoTs = dvd + QStringLiteral("/VIDEO_TS");
    bool replaced = false;
    QMetaObject::Connection atTheEnd;
    const Outcome outcome = run(DATA_SFOLDER, 1, [&](DVDGenerateProgressDialog* progress) {
        QCOMPARE(progress->lastWorkState(), WorkStateCreatingTitle);
        if (wholeFolder) {
            replaced = QFile::rename(dvd, moved) && QDir().mkpath(dvd);
            return;
        }
        DVDSetting* setting = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            setting = setting ? setting : qobject_cast<DVDSetting*>(widget);
        QVERIFY(setting);
        // The front end's first status as it ends the run: authoring is over.
        atTheEnd = connect(setting->burner(), &OzmBurner::setDlgStatus, this, [&](QString, generateWorkingState state) {
            if (state == WorkStateCreatingFolder && !replaced)
                replaced = QFile::rename(videoTs, moved) && QDir().mkpath(videoTs);
        });
    });
    // The settings dialog and its front end serve the later runs too.
    disconnect(atTheEnd);
    QVERIFY(replaced);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QCOMPARE(outcome.title, QStringLiteral("Failed to create DVD folder! '%1' is no longer the DVD folder this run "
                                           "wrote: another %2 took its place.")
                                .arg(dvd, wholeFolder ? "folder" : "VIDEO_TS"));
    if (wholeFolder) {
        QCOMPARE(readDvd(moved).format, QStringLiteral("PAL"));
        QCOMPARE(entriesOf(dvd), QStringList());
    }
    const QString real = QFileInfo(moved).canonicalFilePath();
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System))
        QVERIFY2(!fd.symLinkTarget().startsWith(real), qPrintable(fd.symLinkTarget()));
    QVERIFY(QDir(moved).removeRecursively() && QDir(dvd).removeRecursively());
}

void TestDvdRun::cancelAtSecondCopyPrompt()
{
    const QString burned = m_test->filePath(QStringLiteral("burned.iso"));
    m_rig->setDrives(QJsonArray{BurnRig::dvdWriter(QStringLiteral("WRITER"), BurnRig::disc("DVD-R", true), burned)});
    OzPref::instance()->setValue(QStringLiteral("AfterBurnAction"), 1, false);
    int prompts = 0;
    const Outcome outcome = run(DATA_SBURNER, 2, [&](DVDGenerateProgressDialog* progress) {
        // After the first copy the tray is open and the prompt waits for a disc: the user cancels.
        onFirstWaitPrompt(progress, [&](QWidget* modal) {
            ++prompts;
            OzMessageBoxScript script;
            script.expect(QStringLiteral("Are you sure you want to abort?"), QMessageBox::Yes);
            modal->findChild<QPushButton*>("cancelButton")->click();
        });
    });
    QCOMPARE(prompts, 1);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QCOMPARE(outcome.title, QStringLiteral("Burning aborted! 1 copy was burned."));
    QVERIFY(OzPowerState::recordedActions().isEmpty());
    const ToolRun files = runTool(QStringLiteral("isoinfo"), {"-f", "-i", burned});
    QVERIFY2(files.output.contains(QStringLiteral("/VIDEO_TS/VTS_01_1.VOB")), qPrintable(files.output));
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(m_work).isEmpty(), 30000);
}

void TestDvdRun::wholeFramesAreAllEncoded_data()
{
    QTest::addColumn<QString>("standard");
    QTest::addColumn<qint64>("rateNum");
    QTest::addColumn<qint64>("rateDen");
    // NTSC first: the PAL run then follows a run at the other frame rate.
    QTest::newRow("NTSC") << "NTSC" << qint64(30000) << qint64(1001);
    QTest::newRow("PAL") << "PAL" << qint64(25) << qint64(1);
}

void TestDvdRun::wholeFramesAreAllEncoded()
{
    QFETCH(QString, standard);
    QFETCH(qint64, rateNum);
    QFETCH(qint64, rateDen);
    // The spin boxes snap to the frame length of the preview, which keeps the standard of the last
    // run (40 ms at PAL, 33 ms at NTSC). 3960 ms is a whole number of both, so it stays whatever
    // ran before. 3 photos and two transitions of 3.96 s: 19.8 s, 495 PAL frames, which the
    // seconds in floating point put just below 495.
    constexpr int kLengthMs = 3960;
    m_window->ui.spinBox_2->setValue(kLengthMs);
    setPhotoLength(kLengthMs);
    QCOMPARE(m_window->m_storyBoardData.photoMs, kLengthMs);
    QCOMPARE(m_window->m_storyBoardData.transitionMs, kLengthMs);
    chooseSetting("tvModeComboBox", standard);
    OzPref::instance()->setValue(QStringLiteral("DeleteTemp"), false, false);
    QString video;
    const Outcome outcome = run(DATA_SFOLDER, 1, [&](DVDGenerateProgressDialog*) {
        video = QDir(m_window->m_dvdSetting->tempDir()).filePath(QStringLiteral("video.m2v"));
    });
    OzPref::instance()->setValue(QStringLiteral("DeleteTemp"), true, false);
    m_window->ui.spinBox_2->setValue(500);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateSucceeded);
    const ToolRun probe = runTool(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                              "-show_entries", "stream=nb_read_frames", "-of",
                                                              "default=noprint_wrappers=1:nokey=1", video});
    QVERIFY2(probe.ok, qPrintable(probe.output));
    // Every frame that fits whole into the show, counted from whole milliseconds.
    const qint64 showMs = (3 + 2) * qint64(kLengthMs);
    QCOMPARE(probe.output.trimmed().toLongLong(), showMs * rateNum / (rateDen * 1000));
    QDir(QFileInfo(video).path()).removeRecursively();
}

void TestDvdRun::killedRunsFolderGoesAtTheNextStart()
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString prefs = m_test->filePath(QStringLiteral("application.ini"));
    QProcess killed;
    killed.setProcessChannelMode(QProcess::MergedChannels);
    killed.start(self, {kAsApplication, prefs, m_work, QFileInfo(m_photos.first()).path(),
                        m_test->filePath(QStringLiteral("killed"))});
    QVERIFY(killed.waitForStarted());
    QString live;
    QTRY_VERIFY2_WITH_TIMEOUT(!(live = encodingRunFolder(m_work, killed.processId())).isEmpty()
                                  && killed.state() == QProcess::Running,
                              qPrintable(QString::fromLocal8Bit(killed.readAll())), kRunTimeoutMs);
    // Held where it is: still a live run with its folder, but its encoding no longer takes the
    // processors from the run below (on one processor, minutes).
    QCOMPARE(::kill(pid_t(killed.processId()), SIGSTOP), 0);
    WAIT_UNTIL("the encoding run to be stopped", processState(killed.processId()) == 'T',
               QString(QChar::fromLatin1(processState(killed.processId()))), 30);

    // A run of this program takes back what runs that are gone left, and nothing else: not the
    // folder of the run that goes on, nor what a link of a gone one's name points at.
    const qint64 gonePid = goneProcessId();
    QVERIFY(gonePid > 0);
    const QString orphan = m_work + QStringLiteral("/dvdrun-%1-a1B2c3").arg(gonePid);
    const QString linked = m_work + QStringLiteral("/dvdrun-%1-linked").arg(gonePid);
    const QString kept = m_test->filePath(QStringLiteral("kept"));
    // As a run makes its folder, renamed as a killed run's keeps its maker's id.
    QString notMade;
    const std::unique_ptr<WorkFolder> made = PidFolder::makeIn(m_work, QStringLiteral("dvdrun-"), notMade);
    QVERIFY2(made, qPrintable(notMade));
    made->setAutoRemove(false);
    QVERIFY(QFile::rename(made->path(), orphan));
    QVERIFY(QDir().mkpath(orphan + QStringLiteral("/dvd")) && QDir().mkpath(kept));
    QVERIFY(QFile(orphan + QStringLiteral("/dvd/video.m2v")).open(QIODevice::WriteOnly));
    QVERIFY(QFile(kept + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(kept, linked));
    const Outcome outcome = run(DATA_SFOLDER);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateSucceeded);
    QVERIFY(!QFileInfo::exists(orphan));
    QVERIFY(QFileInfo(linked).isSymLink() && QFileInfo::exists(kept + QStringLiteral("/keep.txt")));
    QVERIFY(QFile::remove(linked));
    QVERIFY(QFileInfo::exists(live + QStringLiteral("/video.m2v")));
    QCOMPARE(killed.state(), QProcess::Running);
    // This run's own folder goes once its last step has ended, which on a loaded machine may be
    // after the dialog closed; the start below holds this process's events, so it is awaited here.
    QTRY_COMPARE_WITH_TIMEOUT(entriesOf(m_work), QStringList{QFileInfo(live).fileName()}, 30000);

    // Killed while it encodes, the application leaves its run folder behind ...
    killed.kill();
    QVERIFY(killed.waitForFinished());
    QVERIFY(QFileInfo::exists(live + QStringLiteral("/video.m2v")));
    // ... until the application starts again.
    QProcess next;
    next.setProcessChannelMode(QProcess::MergedChannels);
    next.start(self, {kAsApplication, prefs, m_work});
    QVERIFY2(next.waitForFinished(60000) && next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(next.readAll())));
    QCOMPARE(entriesOf(m_work), QStringList());
}

void TestDvdRun::imageOnReadOnlyFileSystem()
{
    const QString folder = m_test->filePath(QStringLiteral("read-only"));
    ReadOnlyMount mount(folder);
    if (!mount.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + mount.error()));
    const QString old = mount.path(QStringLiteral("old.iso"));
    QVERIFY(QFile(old).open(QIODevice::WriteOnly));
    QVERIFY(mount.makeReadOnly());
    const QString reason = QStringLiteral("Cannot write in the folder %1: %2.")
                               .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(EROFS)));

    QString picked = old;
    OzTargetComboBox::setPickers({}, [&picked](QWidget*, const QString&, const QString&, const QString&) {
        return picked;
    });
    bool oldRefused = false;
    bool newRefused = false;
    whenModal<DVDSetting>([&](DVDSetting* setting) {
        auto* chooser = setting->findChild<OzTargetComboBox*>("targetComboBox");
        {
            // The image already there is refused with the file system's reason ...
            OzMessageBoxScript script;
            script.expect(reason);
            chooser->setCurrentIndex(chooser->findData(DATA_SISO));
            oldRefused = script.finished() && chooser->targetType() != DATA_SISO;
        }
        {
            // ... as a new image in that folder is when Burn is pressed.
            picked = mount.path(QStringLiteral("new.iso"));
            chooser->setCurrentIndex(chooser->findData(DATA_SISO));
            OzMessageBoxScript script;
            script.expect(reason);
            setting->findChild<QPushButton*>("btnBurn")->click();
            newRefused = chooser->targetType() == DATA_SISO && script.finished() && setting->isVisible();
        }
        setting->reject();
    });
    m_window->ui.burn->click();
    pickOutputFolder();
    QVERIFY(oldRefused);
    QVERIFY(newRefused);
    QCOMPARE(entriesOf(folder), QStringList{"old.iso"});
    QVERIFY(!QFileInfo::exists(m_work) || entriesOf(m_work).isEmpty());
}

void TestDvdRun::privateFolderOfAnotherUserIsNamed()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    // Another user made our private folder's name first; the default work folder is that one.
    const QString temp = m_test->filePath(QStringLiteral("shared-tmp"));
    const QString taken = temp + QStringLiteral("/tessaly-%1").arg(::geteuid());
    QVERIFY(QDir().mkpath(taken));
    QVERIFY(::chown(QFile::encodeName(taken).constData(), 65534, 65534) == 0);
    const QByteArray ownTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), QString(), false);
    const bool refused = refusedWith(
        DATA_SFOLDER, QStringLiteral("Cann't find the temproray directory! the private folder '%1' is not ours").arg(taken));
    qputenv("TMPDIR", ownTemp);
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), m_work, false);
    QVERIFY(refused);
    QCOMPARE(entriesOf(m_output), QStringList());
    QCOMPARE(entriesOf(taken), QStringList());
}

void TestDvdRun::workFolderOfTwiceTheEstimate_data()
{
    QTest::addColumn<bool>("deleteTemp");
    QTest::newRow("files removed as the run goes") << true;
    QTest::newRow("files kept") << false;
}

void TestDvdRun::workFolderOfTwiceTheEstimate()
{
    QFETCH(bool, deleteTemp);
    // An image target: the DVD folder is authored in the work folder too.
    const quint64 estimate = m_window->m_dvdSetting->dvdSize;
    ReadOnlyMount small(m_work, estimate * 22 / 10);
    if (!small.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + small.error()));
    OzPref::instance()->setValue(QStringLiteral("DeleteTemp"), deleteTemp, false);
    if (deleteTemp) {
        const Outcome outcome = run(DATA_SISO);
        OzPref::instance()->setValue(QStringLiteral("DeleteTemp"), true, false);
        QVERIFY(outcome.reached);
        QVERIFY2(outcome.state == WorkStateSucceeded, qPrintable(outcome.title));
        QCOMPARE(readDvd(m_output + QStringLiteral("/show.iso")).format, QStringLiteral("PAL"));
        QVERIFY(entriesOf(m_work).isEmpty());
        return;
    }
    // Kept, the streams, the title and the DVD folder would be there at once: refused before
    // anything is encoded, saying why.
    const bool refused = refusedWith(
        DATA_SISO, QStringLiteral("At least %1 disk space is needed in disk %2. Temporary files are kept after burning, "
                                  "so the video, the title and the DVD folder are all held there at once.")
                       .arg(OzmBurner::convertSizeToStr(estimate * 3, QStringLiteral("M")), m_work));
    OzPref::instance()->setValue(QStringLiteral("DeleteTemp"), true, false);
    QVERIFY(refused);
    QVERIFY(entriesOf(m_work).isEmpty());
    QCOMPARE(entriesOf(m_output), QStringList());
}

void TestDvdRun::workDiskFullMidRun_data()
{
    QTest::addColumn<int>("tenthsOfEstimate"); // the work disk's size
    QTest::addColumn<QString>("step");
    QTest::newRow("while encoding") << 5 << "Failed to create video!";
    QTest::newRow("while authoring") << 15 << "Failed to create DVD! Authoring the DVD-Video folder failed.";
}

void TestDvdRun::workDiskFullMidRun()
{
    QFETCH(int, tenthsOfEstimate);
    QFETCH(QString, step);
    const quint64 estimate = m_window->m_dvdSetting->dvdSize;
    ReadOnlyMount small(m_work, estimate * tenthsOfEstimate / 10);
    if (!small.isValid())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + small.error()));
    // The disk says it has room when the run is checked, and then fills.
    OzmBurner::setFreeSpaceProbe([](const QString&, unsigned long long& total, unsigned long long& free) {
        total = free = 1ULL << 40;
        return true;
    });
    const Outcome outcome = run(DATA_SFOLDER);
    OzmBurner::setFreeSpaceProbe(nullptr);
    QVERIFY(outcome.reached);
    QCOMPARE(outcome.state, WorkStateFailed);
    const QString full = step + QStringLiteral(" The disk which the temporary folder %1 is located in is full. At least %2 disk "
                                               "space is needed in disk %1.")
                                    .arg(m_work, OzmBurner::convertSizeToStr(estimate * 2, QStringLiteral("M")));
    QCOMPARE(outcome.title, full);
    QCOMPARE(entriesOf(m_output), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(m_work).isEmpty(), 30000);
}

void TestDvdRun::memoryIsGivenBackAfterEachRun()
{
    // Camera-size photos, each its own picture: reading and composing them takes real memory.
    const QString cameraDir = m_files.filePath(QStringLiteral("camera"));
    QVERIFY(QDir().mkpath(cameraDir));
    for (int i = 0; i < 6; ++i) {
        QImage picture(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor::fromHsv(i * 60, 200, 230));
        gradient.setColorAt(1, QColor::fromHsv((i * 60 + 120) % 360, 160, 60));
        painter.fillRect(picture.rect(), gradient);
        painter.setPen(QPen(Qt::white, 40));
        painter.drawEllipse(QPoint(500 + i * 500, 1500), 400, 400);
        painter.end();
        QVERIFY(picture.save(cameraDir + QStringLiteral("/camera%1.jpg").arg(i), "JPEG", 92));
    }
    const int before = m_window->m_storyBoardData.photos.size();
    m_window->folderToChoose = cameraDir;
    QMetaObject::invokeMethod(m_window.get(), "on_importPictureDir_clicked");
    QCOMPARE(m_window->m_storyBoardData.photos.size(), before + 6);

    const qint64 beforeRuns = residentKilobytes();
    QList<qint64> resident;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(QDir(m_output).removeRecursively() && QDir().mkpath(m_output));
        const Outcome outcome = run(DATA_SFOLDER);
        QVERIFY(outcome.reached);
        QVERIFY2(outcome.state == WorkStateSucceeded, qPrintable(outcome.title));
        resident << residentKilobytes();
    }
    QStringList figures;
    for (const qint64 kilobytes : resident)
        figures << QString::number(kilobytes / 1024.0, 'f', 1);
    qInfo("resident memory before the runs %.1f MB, after each of five runs (MB): %s", beforeRuns / 1024.0,
          qPrintable(figures.join(QStringLiteral(", "))));
    // What a run takes it gives back: the fifth leaves the program within 64 MB of the first.
    // Runs that kept what they freed stood some 180 MB higher by the fifth; some tens of MB that
    // the second run takes stay.
    constexpr qint64 kMarginKilobytes = 64 * 1024;
    QVERIFY2(resident.last() - resident.first() <= kMarginKilobytes, qPrintable(figures.join(' ')));
}

// A chained Ogg (2 s of a 1 kHz stereo tone at 44.1 kHz joined to 4 s of a 440 Hz mono one at
// 22.05 kHz, as recorded streams are) is as long as both parts at import, and the DVD has both
// in their place after the two clips before it.
void TestDvdRun::chainedOggSoundsToItsEnd()
{
    const QString first = m_test->filePath(QStringLiteral("first.ogg"));
    const QString second = m_test->filePath(QStringLiteral("second.ogg"));
    const QList<std::pair<QString, QString>> parts{
        {first, QStringLiteral("aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=2")},
        {second, QStringLiteral("aevalsrc=exprs=0.5*sin(2*PI*440*t):s=22050:d=4")}};
    for (const auto& [path, source] : parts) {
        const ToolRun made = runTool(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                                source, "-c:a", "libvorbis", path});
        QVERIFY2(made.ok, qPrintable(made.output));
    }
    const QString chained = m_test->filePath(QStringLiteral("chained.ogg"));
    QFile out(chained);
    QVERIFY(out.open(QIODevice::WriteOnly));
    for (const QString& part : {first, second}) {
        QFile in(part);
        QVERIFY(in.open(QIODevice::ReadOnly));
        out.write(in.readAll());
    }
    out.close();

    m_window->filesToChoose = {chained};
    QMetaObject::invokeMethod(m_window.get(), "on_importAudio_clicked");
    const auto removed = qScopeGuard([this] {
        AudioListWidget* clips = m_window->ui.audioListWidget;
        clips->clearSelection();
        clips->setCurrentRow(2);
        clips->item(2)->setSelected(true);
        clips->selectionDelete(false);
    });
    QCOMPARE(m_window->m_storyBoardData.audios.size(), 3);
    const AudioInfo imported = m_window->m_storyBoardData.audios.last();
    QVERIFY2(qAbs(imported.duration - 6.0) < 0.05, qPrintable(QString::number(imported.duration)));

    // Three photos of 3 s: the two clips of 1.5 s and the chained one fit in the show.
    setPhotoLength(3000);
    const Outcome outcome = run(DATA_SFOLDER);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QVERIFY2(outcome.state == WorkStateSucceeded, qPrintable(outcome.title));
    const QString pcmPath = m_test->filePath(QStringLiteral("dvd.pcm"));
    const ToolRun decoded =
        runTool(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", m_output + "/HOLIDAY/VIDEO_TS/VTS_01_1.VOB",
                                           "-map", "0:a", "-f", "s16le", "-ac", "2", "-ar", "48000", pcmPath});
    QVERIFY2(decoded.ok, qPrintable(decoded.output));
    QFile pcmFile(pcmPath);
    QVERIFY(pcmFile.open(QIODevice::ReadOnly));
    const QByteArray pcm = pcmFile.readAll();
    QVERIFY2(pcm.size() / 4 > 9 * 48000, qPrintable(QString::number(pcm.size() / 4)));
    // Upward zero crossings of the left channel in a quarter of a second from `at`.
    const auto cycles = [&pcm](double at) {
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        int n = 0;
        for (qint64 i = qint64(at * 48000) + 1; i < qint64((at + 0.25) * 48000); ++i)
            n += samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0;
        return n;
    };
    // The chained clip starts 3 s in: its first part to 5 s, its second to 9 s.
    for (double at = 3.25; at < 8.5; at += 0.5) {
        const int want = at < 5.0 ? 250 : 110;
        const int seen = cycles(at);
        QVERIFY2(qAbs(seen - want) <= 5, qPrintable(QStringLiteral("%1 cycles at %2 s").arg(seen).arg(at)));
    }
}

// The sound buffer of the run (256 frames of sound, some 2 MB) cannot be had: the run fails at
// once, within the run's bound, with the reason, and leaves nothing behind.
void TestDvdRun::soundBufferThatCannotBeHadFailsTheRun()
{
    Outcome outcome;
    {
        const AllocationLimit limit(2 * 1024 * 1024);
        outcome = run(DATA_SFOLDER);
    }
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.state, WorkStateFailed);
    QCOMPARE(outcome.title, QStringLiteral("Failed to create video! Not enough memory for the sound track."));
    QCOMPARE(entriesOf(m_output), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(m_work).isEmpty(), 30000);
    const QStringList left = described(runningChildren());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
}

void TestDvdRun::dvdFolderOnAStick_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mask");
    for (const auto& [kind, name] : {std::pair{StickKind::Fat, "FAT"}, std::pair{StickKind::FatWithoutChmod, "FAT without chmod"},
                                     std::pair{StickKind::Exfat, "exFAT"}})
        addUmaskRows(QString::fromLatin1(name), [kind = kind](QTestData& row) { row << int(kind); });
}

// On a stick whose modes the mount fixes, under each umask: a new DVD folder is made, an earlier
// DVD answered Yes is replaced by the new one, and one answered No is kept whole with nothing started.
void TestDvdRun::dvdFolderOnAStick()
{
    chooseDefaultQuality();
    QFETCH(int, kind);
    QFETCH(int, mask);
    const Stick stick{StickKind(kind), m_test->filePath(QStringLiteral("stick"))};
    if (!stick.why().isEmpty())
        QSKIP(qPrintable(QStringLiteral("no stick here: ") + stick.why()));
    const Umask umask(mask);
    m_output = stick.path();
    const QString dvd = m_output + QStringLiteral("/HOLIDAY");
    UserAnswers answers;

    const Outcome made = run(DATA_SFOLDER);
    QVERIFY2(made.reached, qPrintable(made.failure));
    QCOMPARE(made.title, QStringLiteral("Created Successfully!"));
    QCOMPARE(readDvd(dvd).format, QStringLiteral("PAL"));

    // Told apart from the earlier one by its standard; a note beside it goes with it.
    QVERIFY(QFile(dvd + QStringLiteral("/note.txt")).open(QIODevice::WriteOnly));
    chooseSetting("tvModeComboBox", QStringLiteral("NTSC"));
    const Outcome replaced = run(DATA_SFOLDER);
    QVERIFY2(replaced.reached, qPrintable(replaced.failure));
    QCOMPARE(replaced.title, QStringLiteral("Created Successfully!"));
    QVERIFY2(answers.texts.filter(QStringLiteral("will be cleared")).size() >= 1, qPrintable(answers.texts.join('\n')));
    QCOMPARE(readDvd(dvd).format, QStringLiteral("NTSC"));
    QVERIFY(!QFileInfo::exists(dvd + QStringLiteral("/note.txt")));

    const QStringList kept = treeSnapshot(dvd);
    answers.atBurn = QMessageBox::No;
    answers.texts.clear();
    QVERIFY(burnStartsNothing(DATA_SFOLDER));
    QVERIFY2(answers.texts.filter(QStringLiteral("will be cleared")).size() >= 1, qPrintable(answers.texts.join('\n')));
    QCOMPARE(treeSnapshot(dvd), kept);
    QCOMPARE(entriesOf(m_output), QStringList{"HOLIDAY"});
    QVERIFY(entriesOf(m_work).isEmpty());
}

void TestDvdRun::imageOnAStick_data()
{
    dvdFolderOnAStick_data();
}

// On a stick whose modes the mount fixes, under each umask: the image is called done and is whole
// at its name, with nothing of the run beside it.
void TestDvdRun::imageOnAStick()
{
    chooseDefaultQuality();
    QFETCH(int, kind);
    QFETCH(int, mask);
    const Stick stick{StickKind(kind), m_test->filePath(QStringLiteral("stick"))};
    if (!stick.why().isEmpty())
        QSKIP(qPrintable(QStringLiteral("no stick here: ") + stick.why()));
    const Umask umask(mask);
    m_output = stick.path();
    const Outcome outcome = run(DATA_SISO);
    QVERIFY2(outcome.reached, qPrintable(outcome.failure));
    QCOMPARE(outcome.title, QStringLiteral("Created Successfully!"));
    const QString iso = m_output + QStringLiteral("/show.iso");
    const ToolRun files = runTool(QStringLiteral("isoinfo"), {"-f", "-i", iso});
    QVERIFY2(files.output.contains(QStringLiteral("/VIDEO_TS/VTS_01_1.VOB")), qPrintable(files.output));
    QCOMPARE(readDvd(iso).format, QStringLiteral("PAL"));
    QCOMPARE(entriesOf(m_output), QStringList{"show.iso"});
    QVERIFY(entriesOf(m_work).isEmpty());
}

void TestDvdRun::workFolderOnAStick_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reach");
    // TMPDIR is the stick's root in every row. The work folder set in the preferences: "stick" is
    // "work" on the stick, "elsewhere" the test's own, and "" none, so that it is the private
    // folder in TMPDIR.
    QTest::addColumn<QString>("work");
    // Where refused: a pattern of the alert, %1 the stick's root, %2 our user id and %3 a run folder's
    // name; empty where the run completes.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("mask");
    const QString noFolder = QRegularExpression::escape(QStringLiteral("Cann't find the temproray directory! "));
    const QString written = QRegularExpression::escape(QStringLiteral("can be written by other users (any user)"));
    const QString read = QRegularExpression::escape(QStringLiteral("can be read or entered by other users (any user)"));
    struct Row {
        FuseStick::Kind kind;
        FuseStick::Reach reach;
        QString work;
        QString refusal;
    };
    const Row rows[] = {
        {FuseStick::Ntfs, FuseStick::OnlyUs, "stick", QString()},
        {FuseStick::Ntfs, FuseStick::OnlyUs, "", QString()},
        {FuseStick::Exfat, FuseStick::OnlyUs, "stick", QString()},
        {FuseStick::Exfat, FuseStick::OnlyUs, "", QString()},
        {FuseStick::Exfat, FuseStick::OnlyUs, "elsewhere", QString()},
        // Every folder there shows 0777.
        {FuseStick::Ntfs, FuseStick::Others, "stick", noFolder + "'%1/work' " + written},
        {FuseStick::Ntfs, FuseStick::Others, "",
         noFolder + "the private folder '%1/tessaly-%2' cannot be used: '%1' " + written},
        // Folders there show 0755: others cannot write in the work folder, but can look in the run's.
        {FuseStick::Exfat, FuseStick::Others, "stick", noFolder + "'%1/work/%3' " + read},
        {FuseStick::Exfat, FuseStick::Others, "", noFolder + "the private folder '%1/tessaly-%2' " + read},
    };
    for (const Row& row : rows) {
        const QString name = QStringLiteral("%1 %2, %3")
                                 .arg(FuseStick::kindName(row.kind),
                                      row.reach == FuseStick::OnlyUs ? QStringLiteral("only we reach")
                                                                     : QStringLiteral("others reach"),
                                      row.work.isEmpty() ? QStringLiteral("TMPDIR's work folder")
                                                         : QStringLiteral("work folder ") + row.work);
        addUmaskRows(name, [&row](QTestData& data) {
            data << int(row.kind) << int(row.reach) << row.work << row.refusal;
        });
    }
}

// A disk whose mount fixes modes (every folder shown 0777 or 0755) takes the work folder and TMPDIR
// where only we can reach it, and the run completes; where others can, the run is refused with the
// reason before it starts, naming the folder, leaves nothing there, and clears no earlier DVD.
void TestDvdRun::workFolderOnAStick()
{
    chooseDefaultQuality();
    QFETCH(int, kind);
    QFETCH(int, reach);
    QFETCH(QString, work);
    QFETCH(QString, refusal);
    QFETCH(int, mask);
    const FuseStick stick{FuseStick::Kind(kind), FuseStick::Reach(reach)};
    if (!stick.isValid())
        QSKIP(qPrintable(QStringLiteral("no stick here: ") + stick.why()));
    const Umask umask(mask);
    const QByteArray ownTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(stick.path()));
    const QString workFolder = work == QLatin1String("stick") ? stick.path() + QStringLiteral("/work")
                             : work == QLatin1String("elsewhere") ? m_work
                                                                  : QString();
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), workFolder, false);
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", ownTemp);
        OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), m_work, false);
    });
    const QStringList before = entriesOf(stick.path());
    UserAnswers answers;
    if (refusal.isEmpty()) {
        const Outcome outcome = run(DATA_SISO);
        QVERIFY2(outcome.reached, qPrintable(outcome.failure));
        QVERIFY2(outcome.title == QStringLiteral("Created Successfully!"), qPrintable(outcome.title));
        const ToolRun files = runTool(QStringLiteral("isoinfo"), {"-f", "-i", m_output + QStringLiteral("/show.iso")});
        QVERIFY2(files.output.contains(QStringLiteral("/VIDEO_TS/VTS_01_1.VOB")), qPrintable(files.output));
        QTRY_COMPARE_WITH_TIMEOUT(runFoldersBelow(stick.path()), QStringList(), 30000);
        return;
    }
    // An earlier DVD at the target is not cleared by a run refused so (the chooser may ask about it).
    const QString earlier = m_output + QStringLiteral("/HOLIDAY/VIDEO_TS");
    QVERIFY(QDir().mkpath(earlier));
    QVERIFY(QFile(earlier + QStringLiteral("/VIDEO_TS.IFO")).open(QIODevice::WriteOnly));
    const QStringList earlierDvd = treeSnapshot(m_output);
    QVERIFY(burnStartsNothing(DATA_SFOLDER));
    const QString said = answers.texts.join('\n');
    QCOMPARE(treeSnapshot(m_output), earlierDvd);
    QString expected = refusal;
    expected.replace(QStringLiteral("%1"), QRegularExpression::escape(stick.path()))
        .replace(QStringLiteral("%2"), QString::number(::geteuid()))
        .replace(QStringLiteral("%3"), QStringLiteral("dvdrun-\\d+-\\w+"));
    QVERIFY2(said.contains(QRegularExpression(expected)), qPrintable(said + QStringLiteral("\n") + expected));
    // Named as it was, not as the kernel names a folder removed since.
    QVERIFY2(!said.contains(QStringLiteral("(deleted)")), qPrintable(said));
    QCOMPARE(entriesOf(stick.path()), before);
}

// The work folder on an exFAT stick, which holds no links, and a private folder refused: no folder
// takes the links the authoring tool is handed. Burn says so before anything is asked, and an earlier
// DVD at the target stays whole.
void TestDvdRun::earlierDvdKeptWhereNoFolderTakesTheToolsLinks()
{
    chooseDefaultQuality();
    const FuseStick stick{FuseStick::Exfat};
    if (!stick.isValid())
        QSKIP(qPrintable(QStringLiteral("no stick here: ") + stick.why()));
    const QString refusedPrivate = m_test->filePath(QStringLiteral("private-link"));
    QVERIFY(QFile::link(m_test->path(), refusedPrivate));
    const QByteArray ownPrivate = qgetenv(PrivateFolder::kRunFolderVariable);
    qputenv(PrivateFolder::kRunFolderVariable, QFile::encodeName(refusedPrivate));
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), stick.path() + QStringLiteral("/work"), false);
    const auto restore = qScopeGuard([&] {
        qputenv(PrivateFolder::kRunFolderVariable, ownPrivate);
        OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), m_work, false);
    });
    const QString earlier = m_output + QStringLiteral("/HOLIDAY/VIDEO_TS");
    QVERIFY(QDir().mkpath(earlier));
    QVERIFY(QFile(earlier + QStringLiteral("/VIDEO_TS.IFO")).open(QIODevice::WriteOnly));
    const QStringList earlierDvd = treeSnapshot(m_output);
    const QStringList onStick = entriesOf(stick.path());
    UserAnswers answers;

    QVERIFY(burnStartsNothing(DATA_SFOLDER));
    const QString said = answers.texts.join('\n');
    QVERIFY2(said.contains(QStringLiteral("Cann't find the temproray directory!"))
                 && said.contains(QStringLiteral("no folder takes the tool's links")),
             qPrintable(said));
    QCOMPARE(treeSnapshot(m_output), earlierDvd);
    QCOMPARE(entriesOf(stick.path()), onStick);
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String(kAsApplication))
        return actAsApplication(args.mid(2));
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDvdRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dvdrun.moc"

// The settings dialog as the main window uses it: defaults of the output lists, the size estimate
// on its capacity bar, the TV standard kept for the next start; the progress dialog it drives; and
// the temporary folder a run's files go into, refused at Burn when another user could reach them.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <functional>
#include <memory>

#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "avwritermanager.h"
#include "burnrig.h"
#include "customizebitratedialog.h"
#include "customizedcombobox.h"
#include "dvdgenerateprogressdialog.h"
#include "dvdsetting.h"
#include "enginehelpers.h"
#include "ozfctesting.h"
#include "ozmburner.h"
#include "ozpowerstate.h"
#include "ozpref.h"
#include "pidfolder.h"
#include "qcapacitybar.h"
#include "testsupport.h"
#include "workfolder.h"

namespace {

// Chooses an entry as the user would: the list reports the activation.
void choose(QComboBox* list, int index)
{
    list->setCurrentIndex(index);
    emit list->textActivated(list->currentText());
}

// Runs `answer` on the custom bit-rate dialog once it runs modally.
void whenBitRateDialogShows(std::function<void(CustomizeBitRateDialog*)> answer)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (auto* dialog = qobject_cast<CustomizeBitRateDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        }
    });
    poll->start();
}

// What a run left in the temporary folder it was given, seen while its progress dialog was up.
struct RunFolderSeen {
    bool began = false;
    QString path;
    mode_t mode = 0;
    uid_t owner = 0;
    bool holdsVideo = false;
};

// Once the run's progress dialog is up: notes the run folder in `work`, then aborts the run and
// closes the dialog, so that Burn returns. The watch goes with `owner`: a refused run has none.
void whenRunBegins(const QString& work, RunFolderSeen& seen, QObject* owner)
{
    auto* poll = new QTimer(owner);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, work, &seen] {
        auto* progress = qobject_cast<DVDGenerateProgressDialog*>(QApplication::activeModalWidget());
        if (!progress)
            return;
        poll->stop();
        poll->deleteLater();
        seen.began = true;
        const QStringList runs = QDir(work).entryList({QStringLiteral("dvdrun-*")}, QDir::Dirs | QDir::Hidden);
        struct stat info {};
        if (runs.size() == 1 && ::lstat(QFile::encodeName(work + '/' + runs.first()).constData(), &info) == 0) {
            seen.path = work + '/' + runs.first();
            seen.mode = info.st_mode;
            seen.owner = info.st_uid;
            seen.holdsVideo = QFileInfo(seen.path + QStringLiteral("/video.m2v")).isFile();
        }
        auto* finish = progress->findChild<QPushButton*>("btnFinish");
        {
            OzMessageBoxScript script;
            script.expect(QStringLiteral("Abort or not?"), QMessageBox::Yes);
            finish->click();
        }
        finish->click(); // closes the dialog of the aborted run
    });
    poll->start();
}

} // namespace

class TestDVDSetting : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructedForTheMainWindow();
    void defaults();
    void tvStandardDefault_data();
    void tvStandardDefault();
    void sizeEstimate_data();
    void sizeEstimate();
    void tvChoiceIsStored();
    void retranslateResetsChoices();
    void progressFromTheEncoder();
    void videoValidator_data();
    void videoValidator();
    void audioValidator_data();
    void audioValidator();
    void customBitRate_data();
    void customBitRate();
    void speedList();
    void volumeLabel();
    void afterBurnAction_data();
    void afterBurnAction();
    void runFolderOnlyWeCanReach_data();
    void runFolderOnlyWeCanReach();
    void killedRunsAreSweptOnlyWhereNobodyElseRenames_data();
    void killedRunsAreSweptOnlyWhereNobodyElseRenames();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Simulated drives, none of them a writer: the chooser offers the folder and image targets.
    std::unique_ptr<BurnRig> m_rig;
    std::unique_ptr<AVWriterManager> m_writer;
    std::unique_ptr<QWidget> m_frame;
    DVDGenerateProgressDialog* m_progress = nullptr;
    DVDSetting* m_setting = nullptr;

    void makeDialogs();
    QComboBox* list(const char* name) const { return m_setting->findChild<QComboBox*>(name); }
};

void TestDVDSetting::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    OzPref::instance()->setStoreFile(m_dir->filePath(QStringLiteral("prefs.ini")));
    m_rig = std::make_unique<BurnRig>();
    m_writer = std::make_unique<AVWriterManager>();
    m_frame = std::make_unique<QWidget>();
}

void TestDVDSetting::cleanup()
{
    delete m_setting;
    m_setting = nullptr;
    m_frame.reset();    // takes the progress dialog with it
    m_progress = nullptr;
    m_writer.reset();
    m_rig.reset();
    OzPowerState::clearRecordedActions();
    OzPref::instance()->setStoreFile(QString());
}

void TestDVDSetting::makeDialogs()
{
    m_progress = new DVDGenerateProgressDialog(m_frame.get(), Qt::MSWindowsFixedSizeDialogHint);
    m_setting = new DVDSetting(m_writer.get(), m_progress, m_frame.get(), Qt::MSWindowsFixedSizeDialogHint);
    m_setting->initComboBoxItemData();
}

void TestDVDSetting::constructedForTheMainWindow()
{
    makeDialogs();
    QCOMPARE(m_setting->windowTitle(), QStringLiteral("DVD Settings"));
    QCOMPARE(m_setting->findChild<QLineEdit*>("volumeEdit")->text(), QStringLiteral("My DVD"));
    QVERIFY(!m_setting->isVisible());
    QCOMPARE(m_setting->dvdSize, quint64(0));

    QCOMPARE(m_progress->windowTitle(), OzPref::instance()->product_name());
    QCOMPARE(m_progress->width(), 500);
    QVERIFY(!m_progress->isVisible());
    QVERIFY(!m_progress->elapsedTimerActive());
    const auto* bar = m_progress->findChild<QProgressBar*>("pgbCurrentTask");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(m_progress->findChild<QComboBox*>("postTaskActions")->isHidden());
}

void TestDVDSetting::defaults()
{
    makeDialogs();
    QCOMPARE(m_setting->quality(), QStringLiteral("9"));
    QCOMPARE(m_setting->audioRate(), QStringLiteral("192"));
    QCOMPARE(m_setting->channels(), QStringLiteral("2"));
    QCOMPARE(list("videoQualityComboBox")->currentText(), QStringLiteral("High"));
    QCOMPARE(list("audioRateComboBox")->currentIndex(), 2);
    QCOMPARE(list("channelComboBox")->currentText(), QStringLiteral("2 (Stereo)"));
    for (const char* name : {"videoQualityComboBox", "tvModeComboBox", "audioRateComboBox", "channelComboBox"})
        QVERIFY2(list(name)->isEnabled(), name);
    // Only a writer target enables the speed list.
    QVERIFY(!list("speedComboBox")->isEnabled());
}

void TestDVDSetting::tvStandardDefault_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("standard");
    QTest::newRow("PAL") << "PAL" << 1 << "PAL";
    QTest::newRow("NTSC") << "NTSC" << 0 << "NTSC";
    QTest::newRow("pal") << "pal" << 1 << "PAL";
}

void TestDVDSetting::tvStandardDefault()
{
    QFETCH(QString, stored);
    QFETCH(int, index);
    QFETCH(QString, standard);
    OzPref::instance()->setValue(QStringLiteral("VideoStandard"), stored, false);
    makeDialogs();
    QCOMPARE(m_setting->tvStandard(), standard);
    QCOMPARE(list("tvModeComboBox")->currentIndex(), index);
}

void TestDVDSetting::sizeEstimate_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("audioRate");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<quint64>("scaleBytes");
    // Items: quality High 9, Normal 5, Low 2 Mbit/s; audio 128 ... 448 kbit/s.
    QTest::newRow("9M 192k 1 min") << 0 << 2 << 60.0 << quint64(72387000) << quint64(5000000000);
    QTest::newRow("2M 128k 10 s") << 2 << 0 << 10.0 << quint64(2793000) << quint64(5000000000);
    QTest::newRow("5M 448k 1 h") << 1 << 7 << 3600.0 << quint64(2574180000) << quint64(5000000000);
    // Beyond a single-layer disc: the 32-bit range is long gone.
    QTest::newRow("9M 448k 2 h") << 0 << 7 << 7200.0 << quint64(8928360000) << quint64(10000000000);
    QTest::newRow("empty show") << 0 << 2 << 0.0 << quint64(0) << quint64(5000000000);
}

void TestDVDSetting::sizeEstimate()
{
    QFETCH(int, quality);
    QFETCH(int, audioRate);
    QFETCH(double, seconds);
    QFETCH(quint64, bytes);
    QFETCH(quint64, scaleBytes);
    makeDialogs();
    choose(list("videoQualityComboBox"), quality);
    choose(list("audioRateComboBox"), audioRate);
    m_setting->videoDuration = seconds;
    m_setting->updateDVDSize();
    QCOMPARE(m_setting->dvdSize, bytes);
    QCOMPARE(m_setting->findChild<QCapacityBar*>("capacityFrame")->getScaleMaxBytes(), scaleBytes);

    // A dual-layer disc counts only for a writer target.
    m_setting->on_setDistType(QStringLiteral("d9"));
    QCOMPARE(m_setting->findChild<QCapacityBar*>("capacityFrame")->getScaleMaxBytes(), scaleBytes);
}

void TestDVDSetting::tvChoiceIsStored()
{
    OzPref::instance()->setValue(QStringLiteral("VideoStandard"), QStringLiteral("NTSC"), false);
    makeDialogs();
    choose(list("tvModeComboBox"), 1);
    QCOMPARE(m_setting->tvStandard(), QStringLiteral("PAL"));
    QCOMPARE(OzPref::instance()->value(QStringLiteral("VideoStandard")).toString(), QStringLiteral("PAL"));
    QCOMPARE(defaultVideoStandard(), QStringLiteral("PAL"));
    // Channels change nothing stored and no estimate.
    m_setting->videoDuration = 60.0;
    m_setting->updateDVDSize();
    const quint64 before = m_setting->dvdSize;
    choose(list("channelComboBox"), 2);
    QCOMPARE(m_setting->channels(), QStringLiteral("6"));
    QCOMPARE(m_setting->dvdSize, before);
}

void TestDVDSetting::retranslateResetsChoices()
{
    makeDialogs();
    choose(list("videoQualityComboBox"), 2);
    choose(list("audioRateComboBox"), 7);
    choose(list("channelComboBox"), 0);
    QCOMPARE(m_setting->quality(), QStringLiteral("2"));
    m_setting->videoDuration = 60.0;
    m_setting->updateDVDSize();
    QCOMPARE(m_setting->dvdSize, quint64(19278000));
    m_setting->retranslate();
    // Estimated again with the defaults.
    QCOMPARE(m_setting->dvdSize, quint64(72387000));
    QCOMPARE(m_setting->quality(), QStringLiteral("9"));
    QCOMPARE(m_setting->audioRate(), QStringLiteral("192"));
    QCOMPARE(m_setting->channels(), QStringLiteral("2"));
    QCOMPARE(list("videoQualityComboBox")->currentText(), QStringLiteral("High"));
    QCOMPARE(list("channelComboBox")->currentText(), QStringLiteral("2 (Stereo)"));
    QCOMPARE(m_setting->windowTitle(), QStringLiteral("DVD Settings"));
}

void TestDVDSetting::progressFromTheEncoder()
{
    makeDialogs();
    emit m_writer->progressChanged(42);
    QCOMPARE(m_progress->findChild<QProgressBar*>("pgbCurrentTask")->value(), 42);
    QCOMPARE(m_progress->findChild<QLabel*>("processCurVal")->text(), QStringLiteral("42%"));

    QSignalSpy postTask(m_progress, &DVDGenerateProgressDialog::postTaskActionsIndexChanged);
    m_progress->findChild<QComboBox*>("postTaskActions")->setCurrentIndex(3);
    QCOMPARE(postTask.size(), 1);
    QCOMPARE(postTask.at(0).at(0).toInt(), 3);
}

void TestDVDSetting::videoValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    const int acceptable = QValidator::Acceptable;
    const int intermediate = QValidator::Intermediate;
    const int invalid = QValidator::Invalid;
    QTest::newRow("empty") << "" << intermediate;
    QTest::newRow("lowest") << "2" << acceptable;
    QTest::newRow("highest") << "9" << acceptable;
    QTest::newRow("three decimals") << "3.125" << acceptable;
    QTest::newRow("below the range") << "1" << invalid;
    QTest::newRow("zero") << "0" << invalid;
    QTest::newRow("above the range") << "9.5" << invalid;
    QTest::newRow("far above") << "12" << invalid;
    QTest::newRow("four decimals") << "3.1255" << invalid;
    // Read in the C locale whatever the user's locale: a comma is no decimal point.
    QTest::newRow("decimal comma") << "3,5" << invalid;
}

void TestDVDSetting::videoValidator()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    KVDoubleValidator validator;
    validator.setRange(2.0, 9.0, 3);
    int pos = text.size();
    QCOMPARE(int(validator.validate(text, pos)), state);
    QLocale::setDefault(previous);
}

void TestDVDSetting::audioValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("empty") << "" << int(QValidator::Intermediate);
    QTest::newRow("in range") << "320" << int(QValidator::Acceptable);
    QTest::newRow("start of a value") << "4" << int(QValidator::Intermediate);
    QTest::newRow("leading zero") << "0" << int(QValidator::Invalid);
    QTest::newRow("leading zero, longer") << "012" << int(QValidator::Invalid);
    QTest::newRow("too many digits") << "4480" << int(QValidator::Invalid);
}

void TestDVDSetting::audioValidator()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    KVIntValidator validator;
    validator.setRange(128, 448);
    int pos = text.size();
    QCOMPARE(int(validator.validate(text, pos)), state);
}

void TestDVDSetting::customBitRate_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<quint64>("bytes");
    // 60 s with 192 kbit/s of sound; Low (2 Mbit/s) was chosen before.
    QTest::newRow("an item's rate") << "9.000" << true << "9.000" << 0 << "High" << quint64(72387000);
    QTest::newRow("a rate of its own") << " 3.5 " << true << "3.5" << -1 << "3.5Mbps" << quint64(29074500);
    QTest::newRow("cancelled") << "4" << false << "2" << 2 << "Low" << quint64(17262000);
}

void TestDVDSetting::customBitRate()
{
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QString, quality);
    QFETCH(int, index);
    QFETCH(QString, shown);
    QFETCH(quint64, bytes);
    makeDialogs();
    m_setting->videoDuration = 60.0;
    choose(list("videoQualityComboBox"), 2);

    bool answered = false;
    whenBitRateDialogShows([&](CustomizeBitRateDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>("lineEditBitRate");
        QCOMPARE(edit->text(), QString());
        // An empty value is refused with a tooltip; the dialog stays.
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog->isVisible());
        edit->setText(typed);
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        answered = true;
    });
    choose(list("videoQualityComboBox"), 3);
    QVERIFY(answered);
    QVERIFY(!QApplication::activeModalWidget());

    auto* qualityList = m_setting->findChild<CustomizedComboBox*>("videoQualityComboBox");
    QCOMPARE(m_setting->quality(), quality);
    QCOMPARE(qualityList->currentIndex(), index);
    QCOMPARE(qualityList->displayedText(), shown);
    QCOMPARE(m_setting->dvdSize, bytes);
}

void TestDVDSetting::speedList()
{
    makeDialogs();
    m_setting->on_updateSpeedList({QStringLiteral("16"), QStringLiteral("8"), QStringLiteral("4")});
    QComboBox* speeds = list("speedComboBox");
    QStringList items;
    for (int i = 0; i < speeds->count(); ++i)
        items << speeds->itemText(i);
    QCOMPARE(items, (QStringList{"Max", "16X", "8X", "4X"}));

    auto* copies = m_setting->findChild<QSpinBox*>("copySpinBox");
    m_setting->on_setSpeedStatus(true);
    QVERIFY(speeds->isEnabled() && copies->isEnabled());
    m_setting->on_setSpeedStatus(false);
    QVERIFY(!speeds->isEnabled() && !copies->isEnabled());
}

void TestDVDSetting::volumeLabel()
{
    makeDialogs();
    auto* chooser = m_setting->findChild<OzTargetComboBox*>("targetComboBox");
    auto* edit = m_setting->findChild<QLineEdit*>("volumeEdit");
    QCOMPARE(chooser->getVolumeName(), QStringLiteral("My DVD"));
    edit->setText(QStringLiteral("  Summer  "));
    QCOMPARE(chooser->getVolumeName(), QStringLiteral("Summer"));
    edit->clear();
    QCOMPARE(chooser->getVolumeName(), QStringLiteral("My DVD"));
}

void TestDVDSetting::afterBurnAction_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<bool>("afterDone");
    QTest::addColumn<QList<int>>("recorded");
    QTest::newRow("unset") << QVariant() << true << true << QList<int>{};
    QTest::newRow("shut down") << QVariant(4) << true << true << QList<int>{4};
    QTest::newRow("exit program") << QVariant(0) << true << true << QList<int>{0};
    QTest::newRow("stand by, stored as text") << QVariant(QStringLiteral("1")) << true << true << QList<int>{1};
    QTest::newRow("not an action") << QVariant(3) << true << true << QList<int>{};
    // Text that is no number is no action, least of all an exit.
    QTest::newRow("garbage") << QVariant(QStringLiteral("shutdown")) << true << true << QList<int>{};
    QTest::newRow("not after this end") << QVariant(4) << true << false << QList<int>{};
    QTest::newRow("failed run") << QVariant(4) << false << true << QList<int>{};
}

void TestDVDSetting::afterBurnAction()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, succeeded);
    QFETCH(bool, afterDone);
    QFETCH(QList<int>, recorded);
    if (stored.isValid())
        OzPref::instance()->setValue(QStringLiteral("AfterBurnAction"), stored, false);
    makeDialogs();
    OzPowerState::clearRecordedActions();
    emit m_setting->burner()->burnFinished(succeeded, afterDone);
    QCOMPARE(OzPowerState::recordedActions(), recorded);
}

void TestDVDSetting::runFolderOnlyWeCanReach_data()
{
    // Folders below a tree every other user can reach: "private" 0700, "open" 0777, "sticky" 01777
    // (ours, as root the system's temporary folder is root's), "theirs" 01777 of the other user's,
    // and "sticky/link" the other user's link to "private"; given to a group: "owngroup" 0775 of our
    // own group, "maingroup" 0770 of the other user's main group, "membergroup" 0775 of a group with
    // another member, "nogroup" 0770 of a group without an entry; 0775 of our own group with an
    // access list entry: "useracl" for yet another user, "groupacl" for a group with another member,
    // "maskedacl" for that user masked to read and search; and 0777 folders below a folder that
    // closes the way to all others: "closed" 0700 and "closedgroup" 0750 of our own group. `work`
    // is the temporary folder set; `refusal` what the refusal must say, empty where the run goes on.
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("otherUser");
    const QString written = QStringLiteral("can be written by other users");
    const QString advice = QStringLiteral("choose a folder only you can change, or remove the others' write access");
    QTest::newRow("private folder of ours") << "private" << "" << false;
    // Nobody else can rename the run folder out of a sticky folder: the run folder, 0700, is made there.
    QTest::newRow("sticky folder, as the system's temporary folder") << "sticky" << "" << false;
    QTest::newRow("0777 folder on the way") << "open/work" << "'%1/open' " + written << false;
    QTest::newRow("0777 folder on the way, the temporary folder not made yet")
        << "open/new" << "'%1/open' " + written << false;
    QTest::newRow("0777 folder inside a 0700 folder of ours") << "closed/open/work" << "" << false;
    QTest::newRow("0777 folder inside a 0750 folder of our own group") << "closedgroup/open/work" << "" << false;
    QTest::newRow("sticky folder of another user's on the way")
        << "theirs/work" << "'%1/theirs' belongs to another user (" + anotherUsersName() + ")" << true;
    QTest::newRow("another user's link on the way")
        << "sticky/link/work" << "'%1/sticky/link' is a link that belongs to another user (" + anotherUsersName() + ")"
        << true;
    // A group of our own holds no other user: its write is ours alone.
    QTest::newRow("0775 folder of our own group on the way") << "owngroup/work" << "" << false;
    QTest::newRow("0770 folder of another user's main group on the way")
        << "maingroup/work" << "'%1/maingroup' " + written << true;
    QTest::newRow("0775 folder of a group with another member on the way")
        << "membergroup/work" << "'%1/membergroup' " + written << true;
    QTest::newRow("0770 folder of a group that has no entry on the way") << "nogroup/work" << "'%1/nogroup' " + written
                                                                          << true;
    QTest::newRow("0775 own-group folder with another user's entry on the way")
        << "useracl/work" << "'%1/useracl' " + written + " (the user " << false;
    QTest::newRow("0775 own-group folder with an entry of a group with another member on the way")
        << "groupacl/work" << "'%1/groupacl' " + written << false;
    QTest::newRow("0775 own-group folder with another user's entry masked to read on the way")
        << "maskedacl/work" << "" << false;
    QTest::newRow("the refusal says what to do") << "open/work" << "'%1/open' " + written + " (any user): " + advice
                                                 << false;
}

// Burn with the temporary folder set to `work`: the run's files go only into a run folder of
// ours that nobody else can move, else the run is refused at its start, saying why, and nothing
// is made in the temporary folder's tree.
void TestDVDSetting::runFolderOnlyWeCanReach()
{
    QFETCH(QString, work);
    QFETCH(QString, refusal);
    QFETCH(bool, otherUser);
    if (otherUser && ::geteuid() != 0)
        QSKIP("only root can give a folder or link to another user");
    const std::unique_ptr<QTemporaryDir> reachable = folderOthersCanReach();
    QVERIFY(reachable->isValid());
    const QString tree = reachable->filePath(QStringLiteral("tree"));
    const QString top = work.section(QLatin1Char('/'), 0, 0);
    for (const auto& [name, mode] :
         {std::pair{"private", 0700}, {"private/work", 0700}, {"open", 0777}, {"open/work", 0700}, {"sticky", 01777},
          {"theirs", 01777}, {"theirs/work", 0700}, {"owngroup", 0775}, {"owngroup/work", 0700}, {"maingroup", 0770},
          {"maingroup/work", 0700}, {"membergroup", 0775}, {"membergroup/work", 0700}, {"nogroup", 0770},
          {"nogroup/work", 0700}, {"useracl", 0775}, {"useracl/work", 0700}, {"groupacl", 0775},
          {"groupacl/work", 0700}, {"maskedacl", 0775}, {"maskedacl/work", 0700}, {"closed", 0700},
          {"closed/open", 0777}, {"closed/open/work", 0700}, {"closedgroup", 0750}, {"closedgroup/open", 0777},
          {"closedgroup/open/work", 0700}}) {
        const QByteArray path = QFile::encodeName(tree + '/' + QLatin1String(name));
        QVERIFY(QDir().mkpath(QFile::decodeName(path)));
        QCOMPARE(::chmod(path.constData(), mode), 0);
    }
    const QMap<QString, gid_t> groups{{QStringLiteral("owngroup"), ownGroup()},
                                      {QStringLiteral("closedgroup"), ownGroup()},
                                      {QStringLiteral("useracl"), ownGroup()},
                                      {QStringLiteral("groupacl"), ownGroup()},
                                      {QStringLiteral("maskedacl"), ownGroup()},
                                      {QStringLiteral("maingroup"), anotherUsersMainGroup()},
                                      {QStringLiteral("membergroup"), groupWithAnotherMember()},
                                      {QStringLiteral("nogroup"), groupWithoutEntry()}};
    if (groups.contains(top)) {
        if (groups.value(top) == gid_t(-1))
            QSKIP("the machine has no such group");
        QCOMPARE(::chown(QFile::encodeName(tree + '/' + top).constData(), uid_t(-1), groups.value(top)), 0);
    }
    const uid_t yetAnother = yetAnotherUser();
    if (top.endsWith(QLatin1String("acl")) && (yetAnother == uid_t(-1) || groupWithAnotherMember() == gid_t(-1)))
        QSKIP("the machine has no such user or group");
    if (top == QLatin1String("useracl"))
        QVERIFY(setAccessList(tree + "/useracl", {{kNamedUserEntry, 7, yetAnother}}));
    if (top == QLatin1String("groupacl"))
        QVERIFY(setAccessList(tree + "/groupacl", {{kNamedGroupEntry, 7, groupWithAnotherMember()}}));
    if (top == QLatin1String("maskedacl"))
        QVERIFY(setAccessList(tree + "/maskedacl", {{kNamedUserEntry, 7, yetAnother}, {kMaskEntry, 5, 0}}));
    if (otherUser) {
        QCOMPARE(::chown(QFile::encodeName(tree + "/theirs").constData(), kAnotherUser, kAnotherUser), 0);
        const int sticky = ::open(QFile::encodeName(tree + "/sticky").constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(sticky >= 0);
        const bool planted = asAnotherUser([sticky] { return ::symlinkat("../private", sticky, "link") == 0; });
        ::close(sticky);
        QVERIFY(planted);
    }
    const QString output = m_dir->filePath(QStringLiteral("output"));
    QVERIFY(QDir().mkpath(output));
    OzTargetComboBox::setPickers([output](QWidget*, const QString&, const QString&) { return output; }, {});
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), tree + '/' + work, false);
    makeDialogs();
    auto* chooser = m_setting->findChild<OzTargetComboBox*>("targetComboBox");
    QTRY_VERIFY_WITH_TIMEOUT(chooser->findData(DATA_SFOLDER) >= 0, 30000);
    chooser->setCurrentIndex(chooser->findData(DATA_SFOLDER));
    const QStringList before = treeSnapshot(tree);

    RunFolderSeen seen;
    {
        OzMessageBoxScript script;
        if (!refusal.isEmpty())
            script.expect(refusal.arg(QFileInfo(tree).canonicalFilePath()));
        whenRunBegins(tree + '/' + work, seen, m_setting);
        m_setting->findChild<QPushButton*>("btnBurn")->click();
    }
    OzTargetComboBox::setPickers(nullptr, nullptr);

    if (!refusal.isEmpty()) {
        QVERIFY(!seen.began);
        QCOMPARE(treeSnapshot(tree), before);
        QVERIFY(QDir(output).isEmpty());
        return;
    }
    QVERIFY(seen.began);
    QVERIFY2(!seen.path.isEmpty(), "no run folder in the temporary folder");
    QVERIFY(S_ISDIR(seen.mode));
    QCOMPARE(seen.mode & 07777, mode_t(0700));
    QCOMPARE(seen.owner, ::geteuid());
    QVERIFY(seen.holdsVideo);
    // The aborted run's folder goes with it.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(seen.path), 30000);
}

void TestDVDSetting::killedRunsAreSweptOnlyWhereNobodyElseRenames_data()
{
    // The temporary folder's mode, and whether another user renames a folder of ours there to a
    // killed run's name before the program starts.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<bool>("orphanGoes");
    QTest::newRow("private temporary folder") << 0700 << false << true;
    QTest::newRow("0777 temporary folder, our folder renamed by another user") << 0777 << true << false;
}

// The dialog's making at the program's start sweeps the folders of killed runs: a run folder of
// ours goes, but not in a folder where another user could have given a folder of ours its name.
void TestDVDSetting::killedRunsAreSweptOnlyWhereNobodyElseRenames()
{
    QFETCH(int, mode);
    QFETCH(bool, renamed);
    QFETCH(bool, orphanGoes);
    if (renamed && ::geteuid() != 0)
        QSKIP("only root can start another user's process");
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForStarted());
    const QString dead = QString::number(gone.processId());
    QVERIFY(gone.waitForFinished());
    // Where other users can reach the folder: below one closed to them, nobody could rename there.
    const std::unique_ptr<QTemporaryDir> reachable = folderOthersCanReach();
    QVERIFY(reachable->isValid());
    const QString work = reachable->filePath(QStringLiteral("work"));
    const QString orphan = work + QStringLiteral("/dvdrun-") + dead + QStringLiteral("-a1B2c3");
    const QString mine = work + QStringLiteral("/mine");
    // The killed run's folder as a run makes its own, renamed as it keeps its maker's id.
    QVERIFY(QDir().mkpath(work));
    QString notMade;
    const std::unique_ptr<WorkFolder> made = PidFolder::makeIn(work, QStringLiteral("dvdrun-"), notMade);
    QVERIFY2(made, qPrintable(notMade));
    made->setAutoRemove(false);
    QVERIFY(QFile::rename(made->path(), orphan));
    for (const QString& folder : {orphan, mine}) {
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/video.m2v"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("ours") == 4);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(work).constData(), mode_t(mode)), 0);
    if (renamed) {
        const int fd = ::open(QFile::encodeName(work).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const QByteArray runName = QFile::encodeName(QStringLiteral("dvdrun-") + dead + QStringLiteral("-x"));
        const bool moved =
            asAnotherUser([fd, runName] { return ::renameat(fd, "mine", fd, runName.constData()) == 0; });
        ::close(fd);
        QVERIFY(moved);
    }
    OzPref::instance()->setValue(QStringLiteral("TemporaryDir"), work, false);
    const QStringList before = treeSnapshot(work);

    makeDialogs();
    QCOMPARE(QFileInfo::exists(orphan), !orphanGoes);
    if (!orphanGoes)
        QCOMPARE(treeSnapshot(work), before);
    QVERIFY(QFileInfo::exists((renamed ? work + QStringLiteral("/dvdrun-") + dead + QStringLiteral("-x") : mine)
                              + QStringLiteral("/video.m2v")));
}

QTEST_MAIN(TestDVDSetting)
#include "tst_dvdsetting.moc"

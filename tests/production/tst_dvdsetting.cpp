// The settings dialog as the main window uses it: defaults of the output lists, the size estimate
// on its capacity bar, the TV standard kept for the next start; and the progress dialog it drives.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "avwritermanager.h"
#include "dvdgenerateprogressdialog.h"
#include "dvdsetting.h"
#include "enginehelpers.h"
#include "ozfctesting.h"
#include "ozpref.h"
#include "qcapacitybar.h"

namespace {

// Chooses an entry as the user would: the list reports the activation.
void choose(QComboBox* list, int index)
{
    list->setCurrentIndex(index);
    emit list->textActivated(list->currentText());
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

private:
    std::unique_ptr<QTemporaryDir> m_dir;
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
    QTest::newRow("PAL") << "PAL" << 1;
    QTest::newRow("NTSC") << "NTSC" << 0;
}

void TestDVDSetting::tvStandardDefault()
{
    QFETCH(QString, stored);
    QFETCH(int, index);
    OzPref::instance()->setValue(QStringLiteral("VideoStandard"), stored, false);
    makeDialogs();
    QCOMPARE(m_setting->tvStandard(), stored);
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

    // "Customize" keeps the rate chosen before.
    choose(list("videoQualityComboBox"), 3);
    QCOMPARE(m_setting->dvdSize, bytes);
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
    m_setting->retranslate();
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

QTEST_MAIN(TestDVDSetting)
#include "tst_dvdsetting.moc"

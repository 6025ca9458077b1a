// The main window with its real engine, preview and dialogs: imports through the import commands
// (file dialogs replaced), album settings with their lengths, the transport and timeline, and
// "Create DVD" up to the settings dialog. Needs OpenGL and a display (xcb under Xvfb).
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "avplayer.h"
#include "dvdsetting.h"
#include "editorfixtures.h"
#include "enginehelpers.h"
#include "ozfctesting.h"
#include "ozpref.h"
#include "qcapacitybar.h"
#include "tessaly.h"
#include "testsupport.h"

namespace {

const QColor kFirstPhoto(220, 30, 30);

// The window with its file dialogs answered by the test.
class TestWindow : public Tessaly
{
public:
    QStringList filesToChoose;
    QString folderToChoose;
    QString askedFolder;
    QString askedFilter;

    using Tessaly::m_dvdSetting;
    using Tessaly::m_playState;
    using Tessaly::m_render;
    using Tessaly::m_renderParam;
    using Tessaly::m_storyBoardData;
    using Tessaly::m_writerManager;
    using Tessaly::on_sync_clicked;
    using Tessaly::onStoryBoardDataChanged;
    using Tessaly::ui;

protected:
    QStringList chooseFiles(const QString&, const QString& folder, const QString& filter) override
    {
        askedFolder = folder;
        askedFilter = filter;
        return filesToChoose;
    }
    QString chooseFolder(const QString&, const QString& folder) override
    {
        askedFolder = folder;
        return folderToChoose;
    }
};

ImageInfo fakePhoto()
{
    ImageInfo info;
    info.path = QStringLiteral("/nonexistent/photo.jpg");
    info.width = 640;
    info.height = 480;
    return info;
}

AudioInfo fakeClip(double seconds)
{
    AudioInfo info;
    info.path = QStringLiteral("/nonexistent/clip.wav");
    info.duration = seconds;
    info.end = seconds;
    return info;
}

// A press of the left button at `pos` of the slider through the window system, with the pointer
// there, as a user's click arrives; then the release.
void clickSliderAt(QSlider* slider, const QPoint& pos)
{
    QCursor::setPos(slider->mapToGlobal(pos));
    QTRY_COMPARE(QCursor::pos(), slider->mapToGlobal(pos));
    QWindow* window = slider->window()->windowHandle();
    const QPoint inWindow = slider->mapTo(slider->window(), pos);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsEmpty();
    void afterBurnChoice();
    void importCommands();
    void lengthsSnapToFrames_data();
    void lengthsSnapToFrames();
    void typedAndSteppedLengths_data();
    void typedAndSteppedLengths();
    void typedLengthTakenWhenEntryEnds();
    void transitionSwitches();
    void syncWithAudio_data();
    void syncWithAudio();
    void playSeekStop();
    void timelineFollowsThePointer();
    void createDvd();

private:
    void makeWindow(const QString& standard = QStringLiteral("PAL"));
    // Imports the four photos and the clip of the fixture folder through the commands.
    void importShow();

    QTemporaryDir m_files;
    QString m_photoDir;
    QStringList m_photos;
    QString m_clip;
    std::unique_ptr<QTemporaryDir> m_store;
    std::unique_ptr<TestWindow> m_window;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_files.isValid());
    m_photoDir = m_files.filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(m_photoDir + QStringLiteral("/nested")));
    const QColor colours[] = {kFirstPhoto, QColor(30, 160, 40), QColor(40, 60, 200), QColor(230, 200, 40)};
    const char* const names[] = {"a.jpg", "b.png", "c.jpg", "d.png"};
    for (int i = 0; i < 4; ++i) {
        const QString path = m_photoDir + QLatin1Char('/') + QLatin1String(names[i]);
        QVERIFY(EditorFixtures::writePicture(path, colours[i]));
        m_photos.append(path);
    }
    // Neither is imported with the folder: one level deep, pictures only.
    QVERIFY(EditorFixtures::writePicture(m_photoDir + QStringLiteral("/nested/e.jpg"), Qt::white));
    QFile notes(m_photoDir + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    m_clip = m_files.filePath(QStringLiteral("music/tone.wav"));
    QVERIFY(QDir().mkpath(QFileInfo(m_clip).path()));
    QVERIFY(EditorFixtures::writeWav(m_clip, 3.0));
}

void TestMainWindow::init()
{
    m_store = std::make_unique<QTemporaryDir>();
    QVERIFY(m_store->isValid());
    OzPref::instance()->setStoreFile(m_store->filePath(QStringLiteral("prefs.ini")));
    // One window per program: its constructor appends the patterns.
    PhotoListWidget::m_nameFilters.clear();
    AudioListWidget::m_nameFilters.clear();
}

void TestMainWindow::cleanup()
{
    m_window.reset();
    OzPref::instance()->setStoreFile(QString());
}

void TestMainWindow::makeWindow(const QString& standard)
{
    OzPref::instance()->setValue(QStringLiteral("VideoStandard"), standard, false);
    m_window = std::make_unique<TestWindow>();
    m_window->show(true);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::importShow()
{
    m_window->folderToChoose = m_photoDir;
    QMetaObject::invokeMethod(m_window.get(), "on_importPictureDir_clicked");
    m_window->filesToChoose = {m_clip};
    QMetaObject::invokeMethod(m_window.get(), "on_importAudio_clicked");
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 4);
    QCOMPARE(m_window->m_storyBoardData.audios.size(), 1);
}

void TestMainWindow::startsEmpty()
{
    makeWindow();
    const Ui_TessalyClass& ui = m_window->ui;
    QVERIFY(ui.play->isVisible());
    QVERIFY(!ui.play->isEnabled());
    QVERIFY(ui.pause->isHidden());
    QVERIFY(!ui.stop->isEnabled());
    QVERIFY(!ui.burn->isEnabled());
    QVERIFY(!ui.actionCreate_DVD->isEnabled());
    QVERIFY(!ui.syncAlbum->isEnabled());
    QVERIFY(ui.spinBox->isEnabled());
    QCOMPARE(ui.spinBox->value(), 5000);
    QCOMPARE(ui.spinBox_2->value(), 1500);
    QCOMPARE(ui.position->maximum(), 0);
    QCOMPARE(ui.volume->value(), 100);
    QCOMPARE(ui.timeCode->text(), QStringLiteral("00:00:00 / 00:00:00"));
    QVERIFY(ui.gettingStart->isVisible());
    QVERIFY(ui.avPlayer->isHidden());
    QVERIFY(ui.checkBox_3->isHidden());
    QList<QAction*> actions;
    for (QAction* action : ui.menuAction->actions()) {
        if (action->isVisible() && !action->isSeparator())
            actions.append(action);
    }
    QCOMPARE(actions, QList<QAction*>{ui.actionCreate_DVD});
    // Without wipe patterns only dissolves are on offer.
    const bool patterns = !m_window->m_storyBoardData.patterns.isEmpty();
    QVERIFY(patterns);
    QCOMPARE(ui.radioButton_2->isEnabled(), patterns);
    QCOMPARE(m_window->m_renderParam.frameRate.num, 25);

    // The first start turns the update check on, once.
    QCOMPARE(OzPref::instance()->value(QStringLiteral("FirstStart")).toBool(), false);
    QVERIFY(m_window->autoCheckUpdate());
    QCOMPARE(m_window->autoCheckUpdateInterval(), 1);
    m_window->setAutoCheckUpdate(false);
    m_window.reset();
    makeWindow();
    QVERIFY(!m_window->autoCheckUpdate());
}

void TestMainWindow::afterBurnChoice()
{
    makeWindow();
    const Ui_TessalyClass& ui = m_window->ui;
    QVERIFY(ui.actionDo_Nothing->isChecked());
    QVERIFY(!ui.actionStand_By->isChecked());
    for (int round = 0; round < 2; ++round) {
        // The second trigger unchecks the action by itself; the window checks it again.
        ui.actionStand_By->trigger();
        QCOMPARE(OzPref::instance()->value(QStringLiteral("AfterBurnAction")).toInt(), 1);
        QVERIFY(ui.actionStand_By->isChecked());
        QVERIFY(!ui.actionDo_Nothing->isChecked());
    }
    ui.actionShut_Down->trigger();
    QCOMPARE(OzPref::instance()->value(QStringLiteral("AfterBurnAction")).toInt(), 4);
    QVERIFY(!ui.actionStand_By->isChecked());
}

void TestMainWindow::importCommands()
{
    OzPref::instance()->setValue(QStringLiteral("PhotoLastDir"), QStringLiteral("   "), false);
    OzPref::instance()->setValue(QStringLiteral("AudioLastDir"), QString(), false);
    makeWindow();
    const Ui_TessalyClass& ui = m_window->ui;

    // Photos picked in the dialog.
    m_window->filesToChoose = {m_photos.at(0), m_photos.at(1)};
    ui.importPicture->click();
    // The pictures folder, or where it would be when the user has none: pickers open on a folder
    // that exists.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QCOMPARE(m_window->askedFolder, QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
    QCOMPARE(m_window->askedFilter,
             QStringLiteral("All Supported Files (*.jpg *.jpeg *.bmp *.png *.gif *.tiff *.tif *.xbm *.xpm *.webp);;"
                            "JPG Files (*.jpg *.jpeg);;BMP Files (*.bmp);;PNG Files (*.png);;GIF Files (*.gif);;"
                            "TIFF Files (*.tiff *.tif);;XBP Files (*.xbm);;XPM Files (*.xpm);;WebP Files (*.webp);;"
                            "All Files (*)"));
    QCOMPARE(OzPref::instance()->value(QStringLiteral("PhotoLastDir")).toString(), m_photoDir);
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 2);
    QCOMPARE(ui.photoListWidget->count(), 3);
    QVERIFY(ui.burn->isEnabled());
    QVERIFY(ui.play->isEnabled());
    QVERIFY(ui.avPlayer->isVisible());
    QVERIFY(ui.gettingStart->isHidden());
    QCOMPARE(ui.photoLength->text(), QStringLiteral("00:00:11"));

    // A cancelled dialog changes nothing.
    m_window->filesToChoose.clear();
    ui.actionImport_Picture->trigger();
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 2);

    // The folder: its pictures one level deep, and the folder itself remembered.
    m_window->folderToChoose = m_photoDir;
    ui.importPictureDir->click();
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 6);
    QCOMPARE(OzPref::instance()->value(QStringLiteral("PhotoLastDir")).toString(), m_photoDir);
    QCOMPARE(m_window->askedFolder, m_photoDir);
    // 6 x 5 s + 5 x 1.5 s
    QCOMPARE(ui.photoLength->text(), QStringLiteral("00:00:37"));
    // A remembered folder that has gone: the picker opens on what is left of its path.
    OzPref::instance()->setValue(QStringLiteral("PhotoLastDir"), m_photoDir + QStringLiteral("/gone/deeper"), false);
    m_window->folderToChoose.clear();
    ui.importPictureDir->click();
    QCOMPARE(m_window->askedFolder, m_photoDir);
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 6);
    QVERIFY(!ui.syncAlbum->isEnabled());

    // Audio: an empty stored folder is handed on as it is.
    m_window->filesToChoose = {m_clip};
    ui.importAudio->click();
    QCOMPARE(m_window->askedFolder, QString());
    QVERIFY(m_window->askedFilter.startsWith(QStringLiteral("All Supported Files (*.aac *.aif *.aiff *.ac3 ")));
    QVERIFY(m_window->askedFilter.contains(QStringLiteral(";;AIF Files (*.aif *.aiff);;")));
    QVERIFY(m_window->askedFilter.endsWith(QStringLiteral(";;M4A Files (*.m4a);;All Files (*)")));
    QCOMPARE(OzPref::instance()->value(QStringLiteral("AudioLastDir")).toString(), QFileInfo(m_clip).path());
    QCOMPARE(m_window->m_storyBoardData.audios.size(), 1);
    QCOMPARE(ui.audioLength->text(), QStringLiteral("00:00:03"));
    QVERIFY(ui.syncAlbum->isEnabled());

    // The size estimate follows the slideshow: 37.5 s at 9 Mbit/s and 192 kbit/s, plus 5 %.
    QCOMPARE(m_window->m_dvdSetting->dvdSize, quint64(45241875));
    QCOMPARE(ui.capacityFrame->getScaleMaxBytes(), quint64(5000000000));
    ui.dvdTypeComboBox->setCurrentIndex(1);
    QCOMPARE(ui.capacityFrame->getScaleMaxBytes(), quint64(10000000000));

    // The first photo in the preview, as soon as it is drawn; the window is kept as a test artifact.
    const QPoint centre = ui.avPlayer->mapTo(m_window.get(), ui.avPlayer->rect().center());
    QImage shot;
    QColor seen;
    const auto showsFirstPhoto = [&] {
        shot = m_window->grab().toImage();
        seen = shot.pixelColor(centre * shot.devicePixelRatio());
        return qAbs(seen.red() - kFirstPhoto.red()) < 40 && qAbs(seen.green() - kFirstPhoto.green()) < 40
            && qAbs(seen.blue() - kFirstPhoto.blue()) < 40;
    };
    const bool shown = QTest::qWaitFor(showsFirstPhoto, 10000);
    const QString artifacts = qEnvironmentVariable("TESSALY_ARTIFACT_DIR");
    if (!artifacts.isEmpty() && QDir().mkpath(artifacts))
        QVERIFY(shot.save(artifacts + QStringLiteral("/mainwindow.png")));
    QVERIFY2(shown, qPrintable(seen.name()));
}

void TestMainWindow::lengthsSnapToFrames_data()
{
    QTest::addColumn<QString>("standard");
    QTest::addColumn<bool>("photo");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("entered");
    QTest::addColumn<int>("expected");
    QTest::newRow("PAL up") << "PAL" << true << 5000 << 5001 << 5040;
    QTest::newRow("PAL down") << "PAL" << true << 5000 << 4999 << 4960;
    QTest::newRow("PAL whole frames kept") << "PAL" << true << 5000 << 6000 << 6000;
    QTest::newRow("PAL between frames") << "PAL" << true << 5000 << 6010 << 6040;
    QTest::newRow("NTSC up") << "NTSC" << true << 5000 << 5001 << 5016;
    QTest::newRow("NTSC down") << "NTSC" << true << 5000 << 4999 << 4983;
    QTest::newRow("transition down") << "PAL" << false << 1500 << 1000 << 1000;
    QTest::newRow("transition up") << "PAL" << false << 1000 << 2000 << 2000;
    QTest::newRow("NTSC whole frames kept") << "NTSC" << true << 5016 << 3003 << 3003;
    // The snapped length stays one the box can show.
    QTest::newRow("PAL at the top") << "PAL" << true << 998960 << 999000 << 999000;
    QTest::newRow("NTSC at the bottom") << "NTSC" << true << 1023 << 1022 << 1023;
    QTest::newRow("transition at the top") << "NTSC" << false << 4983 << 5000 << 4983;
}

void TestMainWindow::lengthsSnapToFrames()
{
    QFETCH(QString, standard);
    QFETCH(bool, photo);
    QFETCH(int, stored);
    QFETCH(int, entered);
    QFETCH(int, expected);
    makeWindow(standard);
    m_window->m_storyBoardData.photos = {fakePhoto(), fakePhoto()};
    QSpinBox* box = photo ? m_window->ui.spinBox : m_window->ui.spinBox_2;
    int& storedMs = photo ? m_window->m_storyBoardData.photoMs : m_window->m_storyBoardData.transitionMs;
    {
        const QSignalBlocker blocker(box);
        box->setValue(stored);
    }
    storedMs = stored;
    box->setValue(entered);
    QCOMPARE(storedMs, expected);
    QCOMPARE(box->value(), expected);
    const double seconds = expected / 1000.0;
    QCOMPARE(photo ? m_window->m_storyBoardData.photoSec : m_window->m_storyBoardData.transitionSec, seconds);
    // The composer counted the new length.
    const StoryBoardData& model = m_window->m_storyBoardData;
    QCOMPARE(m_window->m_render.m_totalFrames,
             secondToFrame(2 * model.photoSec + model.transitionSec, m_window->m_renderParam.frameRate));
}

void TestMainWindow::typedAndSteppedLengths_data()
{
    QTest::addColumn<QString>("standard");
    QTest::addColumn<bool>("photo");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("input");     // digits typed over the selection, or "up" or "down"
    QTest::addColumn<int>("expected");
    // A frame is 40 ms at PAL, 33 ms at NTSC.
    QTest::newRow("PAL typed whole, above") << "PAL" << true << 3000 << "4000" << 4000;
    QTest::newRow("PAL typed whole, below") << "PAL" << true << 5000 << "4000" << 4000;
    QTest::newRow("PAL typed between, above") << "PAL" << true << 3000 << "4010" << 4040;
    QTest::newRow("PAL typed between, below") << "PAL" << true << 5000 << "4010" << 4000;
    QTest::newRow("PAL transition typed whole") << "PAL" << false << 1000 << "1200" << 1200;
    QTest::newRow("NTSC typed whole") << "NTSC" << true << 2970 << "3003" << 3003;
    QTest::newRow("NTSC typed between, above") << "NTSC" << true << 2970 << "4000" << 4026;
    QTest::newRow("NTSC transition typed between, below") << "NTSC" << false << 1980 << "1000" << 990;
    // Digits on the way to a length are not lengths: 2900 alone would snap to 2880.
    QTest::newRow("PAL typed five digits") << "PAL" << true << 3000 << "29000" << 29000;
    QTest::newRow("NTSC transition typed four digits") << "NTSC" << false << 990 << "2970" << 2970;
    QTest::newRow("PAL step up") << "PAL" << true << 4000 << "up" << 4040;
    QTest::newRow("PAL step down") << "PAL" << true << 4000 << "down" << 3960;
    QTest::newRow("NTSC step up") << "NTSC" << true << 3003 << "up" << 3036;
    QTest::newRow("NTSC transition step down") << "NTSC" << false << 990 << "down" << 957;
}

void TestMainWindow::typedAndSteppedLengths()
{
    QFETCH(QString, standard);
    QFETCH(bool, photo);
    QFETCH(int, stored);
    QFETCH(QString, input);
    QFETCH(int, expected);
    makeWindow(standard);
    m_window->m_storyBoardData.photos = {fakePhoto(), fakePhoto()};
    QSpinBox* box = photo ? m_window->ui.spinBox : m_window->ui.spinBox_2;
    const int& storedMs = photo ? m_window->m_storyBoardData.photoMs : m_window->m_storyBoardData.transitionMs;
    box->setValue(stored);
    QCOMPARE(storedMs, stored);
    box->setFocus();
    if (input == QLatin1String("up") || input == QLatin1String("down")) {
        QTest::keyClick(box, input == QLatin1String("up") ? Qt::Key_Up : Qt::Key_Down);
    } else {
        box->selectAll();
        QTest::keyClicks(box, input);
        // While the entry goes on, the box keeps the digits and the model its length.
        QCOMPARE(box->text(), input);
        QCOMPARE(storedMs, stored);
    }
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->value(), expected);
    QCOMPARE(storedMs, expected);
    // Enter again changes nothing.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->value(), expected);
    QCOMPARE(storedMs, expected);
}

void TestMainWindow::typedLengthTakenWhenEntryEnds()
{
    makeWindow();
    importShow();
    // Focus moves only within the active window. Without a window manager the focus request
    // can be lost to a window of an earlier case still going away, so it is asked again.
    QTRY_VERIFY_WITH_TIMEOUT((m_window->activateWindow(), m_window->isActiveWindow()), 20000);
    QSpinBox* box = m_window->ui.spinBox;
    box->setValue(3000);
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("29010"));
    QCOMPARE(m_window->m_storyBoardData.photoMs, 3000);
    m_window->ui.spinBox_2->setFocus();
    QTRY_COMPARE(m_window->m_storyBoardData.photoMs, 29040);
    QCOMPARE(box->value(), 29040);

    // Create DVD takes no focus: a length still being typed is taken before the run is set up.
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("6000"));
    int lengthInRun = 0;
    QTimer::singleShot(0, this, [&] {
        DVDSetting* setting = m_window->m_dvdSetting;
        const std::unique_ptr<DVDSetting, void (*)(DVDSetting*)> closer(setting, [](DVDSetting* dialog) {
            dialog->reject();
        });
        QTRY_VERIFY(QApplication::activeModalWidget() == setting);
        lengthInRun = m_window->m_storyBoardData.photoMs;
    });
    m_window->ui.burn->click();
    QCOMPARE(lengthInRun, 6000);
}

void TestMainWindow::transitionSwitches()
{
    makeWindow();
    Ui_TessalyClass& ui = m_window->ui;
    m_window->m_storyBoardData.photos = {fakePhoto(), fakePhoto(), fakePhoto()};
    m_window->onStoryBoardDataChanged();
    QCOMPARE(ui.photoLength->text(), QStringLiteral("00:00:18"));

    ui.checkBox->setChecked(false);
    QVERIFY(!m_window->m_storyBoardData.useTransition);
    QVERIFY(!ui.radioButton->isEnabled());
    QVERIFY(!ui.radioButton_2->isEnabled());
    QCOMPARE(ui.photoLength->text(), QStringLiteral("00:00:15"));
    QCOMPARE(ui.position->maximum(), 375);
    QCOMPARE(ui.position->singleStep(), 125);

    ui.checkBox->setChecked(true);
    QVERIFY(ui.radioButton->isEnabled());
    QVERIFY(ui.radioButton_2->isEnabled());
    ui.radioButton->setChecked(true);
    QVERIFY(m_window->m_storyBoardData.dissolveOnly);
    ui.radioButton_2->setChecked(true);
    QVERIFY(!m_window->m_storyBoardData.dissolveOnly);

    ui.checkBoxUseDynamicZoom->setChecked(false);
    QVERIFY(!m_window->m_storyBoardData.dynamicZoom);
    ui.checkBox_2->click();
    QVERIFY(m_window->m_storyBoardData.loopAudio);

    // Removing everything brings the start picture back.
    m_window->m_storyBoardData.photos.clear();
    m_window->onStoryBoardDataChanged();
    QVERIFY(ui.gettingStart->isVisible());
    QVERIFY(ui.avPlayer->isHidden());
    QCOMPARE(ui.timeCode->text(), QStringLiteral("00:00:00 / 00:00:00"));
    QVERIFY(!ui.burn->isEnabled());
}

void TestMainWindow::syncWithAudio_data()
{
    QTest::addColumn<int>("photos");
    QTest::addColumn<double>("audio");
    QTest::addColumn<bool>("transitions");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("length");
    QTest::newRow("ends just after the music") << 10 << 120.0 << true << 10680 << "00:02:00";
    QTest::newRow("below a second") << 30 << 20.0 << true << 5000 << "00:03:13";
    QTest::newRow("above 999 s") << 1 << 1200.0 << false << 5000 << "00:00:05";
    // The frame above 999 s is beyond the box: the longest whole frame it holds.
    QTest::newRow("at 999 s") << 1 << 999.0 << false << 999000 << "00:16:39";
}

void TestMainWindow::syncWithAudio()
{
    QFETCH(int, photos);
    QFETCH(double, audio);
    QFETCH(bool, transitions);
    QFETCH(int, expected);
    QFETCH(QString, length);
    makeWindow();
    m_window->ui.checkBox->setChecked(transitions);
    for (int i = 0; i < photos; ++i)
        m_window->m_storyBoardData.photos.append(fakePhoto());
    m_window->m_storyBoardData.audios = {fakeClip(audio)};
    m_window->onStoryBoardDataChanged();
    QVERIFY(m_window->ui.syncAlbum->isEnabled());
    m_window->on_sync_clicked();
    QCOMPARE(m_window->m_storyBoardData.photoMs, expected);
    QCOMPARE(m_window->ui.spinBox->value(), expected);
    QCOMPARE(m_window->ui.photoLength->text(), length);
}

void TestMainWindow::playSeekStop()
{
    makeWindow();
    importShow();
    Ui_TessalyClass& ui = m_window->ui;
    AVPlayer* player = ui.avPlayer;
    const unsigned long total = m_window->m_render.m_totalFrames;
    QCOMPARE(total, 612ul);   // 24.5 s at 25 frames a second

    QElapsedTimer sincePlay;
    sincePlay.start();
    ui.play->click();
    QCOMPARE(m_window->m_playState, 1);
    QVERIFY(ui.play->isHidden());
    QVERIFY(ui.pause->isVisible());
    QVERIFY(!ui.spinBox->isEnabled());
    QVERIFY(!ui.syncAlbum->isEnabled());
    // With a sound device the frames advance only as the source finishes its buffers: watched for
    // a second at least, they move on, and never run ahead of 25 a second by more than the
    // buffers queued (three seconds' worth), however long the watch took.
    QVERIFY(player->hasSoundDevice());
    QTRY_VERIFY_WITH_TIMEOUT(sincePlay.elapsed() >= 1000 && player->m_currentFrame > 5, 20000);
    const unsigned long played = player->m_currentFrame;
    const qint64 allowed = 25 * sincePlay.elapsed() / 1000 + 75;
    QVERIFY2(qint64(played) < allowed, qPrintable(QStringLiteral("%1 frames, %2 allowed").arg(played).arg(allowed)));
    QTRY_VERIFY(ui.position->value() > 0);
    QVERIFY(ui.timeCode->text().endsWith(QStringLiteral(" / 00:00:24")));

    ui.pause->click();
    QCOMPARE(m_window->m_playState, 2);
    QVERIFY(!m_window->m_render.isRunning());
    const unsigned long paused = player->m_currentFrame;
    QTest::qWait(200);
    QCOMPARE(player->m_currentFrame, paused);
    QVERIFY(ui.spinBox->isEnabled());

    // Moving the timeline shows that frame; beyond the end shows the last one.
    ui.position->setValue(300);
    QCOMPARE(player->m_currentFrame, 300ul);
    QCOMPARE(ui.timeCode->text(), QStringLiteral("00:00:12 / 00:00:24"));
    m_window->seek(int(total) + 50);
    QCOMPARE(player->m_currentFrame, total - 1);

    ui.stop->click();
    QCOMPARE(m_window->m_playState, 0);
    QCOMPARE(player->m_currentFrame, 0ul);
    QCOMPARE(ui.horizontalScrollBar->value(), 0);
    QVERIFY(!ui.stop->isEnabled());

    // Played to its end, the show stops by itself and goes back to the start.
    m_window->seek(int(total) - 5);
    ui.play->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->m_playState, 0, 5000);
    QCOMPARE(player->m_currentFrame, 0ul);

    // Mute and back: the volume slider is locked meanwhile and comes back as it was.
    ui.volume->setValue(60);
    ui.mute->click();
    QVERIFY(!ui.volume->isEnabled());
    QVERIFY(ui.unmute->isVisible());
    ui.unmute->click();
    QVERIFY(ui.volume->isEnabled());
    QCOMPARE(player->soundOutput().gain(), 0.6f);
}

void TestMainWindow::timelineFollowsThePointer()
{
    makeWindow();
    Ui_TessalyClass& ui = m_window->ui;
    // About 139 hours of photos: the pointer's offset times the frame count passes 32 bits.
    m_window->m_storyBoardData.photoMs = 999000;
    m_window->m_storyBoardData.photoSec = 999.0;
    for (int i = 0; i < 500; ++i)
        m_window->m_storyBoardData.photos.append(fakePhoto());
    m_window->onStoryBoardDataChanged();
    const qint64 total = qint64(m_window->m_render.m_totalFrames);
    QCOMPARE(ui.position->maximum(), int(total));

    const int width = ui.position->width();
    clickSliderAt(ui.position, QPoint(width * 3 / 4, ui.position->height() / 2));
    const double expected = 0.75 * total;
    QVERIFY2(qAbs(ui.position->value() - expected) <= double(total) / width + 1,
             qPrintable(QStringLiteral("%1 of %2").arg(ui.position->value()).arg(total)));
    QCOMPARE(qint64(ui.avPlayer->m_currentFrame), qint64(ui.position->value()));

    // A key steps by one photo, wherever the pointer is.
    const int before = ui.position->value();
    ui.position->setFocus();
    QTest::keyClick(ui.position, Qt::Key_Right);
    QCOMPARE(ui.position->value(), before + ui.position->singleStep());
    QTest::keyClick(ui.position, Qt::Key_Left);
    QCOMPARE(ui.position->value(), before);

    // The volume groove's right-most pixel.
    ui.volume->setValue(10);
    const int volumeWidth = ui.volume->width();
    clickSliderAt(ui.volume, QPoint(volumeWidth - 1, ui.volume->height() / 2));
    QCOMPARE(ui.volume->value(), (volumeWidth - 1) * 100 / volumeWidth);
}

void TestMainWindow::createDvd()
{
    makeWindow();
    importShow();
    Ui_TessalyClass& ui = m_window->ui;
    m_window->seek(200);
    ui.play->click();
    // Played on from there: the frame it shows is one the preview reached, not the one sought.
    WAIT_UNTIL(QStringLiteral("the preview to play on from frame 200"),
               m_window->m_playState == 1 && ui.avPlayer->m_currentFrame > 200,
               QStringLiteral("play state %1, frame %2").arg(m_window->m_playState).arg(ui.avPlayer->m_currentFrame),
               30);

    bool checked = false;
    QTimer::singleShot(0, this, [&] {
        DVDSetting* setting = m_window->m_dvdSetting;
        // Closes the dialog also when a check below fails, so the test does not block.
        const std::unique_ptr<DVDSetting, void (*)(DVDSetting*)> closer(setting, [](DVDSetting* dialog) {
            dialog->reject();
        });
        QTRY_VERIFY(QApplication::activeModalWidget() == setting);
        // The preview is paused and the encoder holds frame 0 of the show.
        QCOMPARE(m_window->m_playState, 2);
        QCOMPARE(m_window->m_writerManager.m_render, &m_window->m_render);
        QCOMPARE(setting->videoDuration, 24.5);
        // 24.5 s at 9 Mbit/s and 192 kbit/s, plus 5 %.
        QCOMPARE(setting->dvdSize, quint64(29558025));
        QCOMPARE(ui.capacityFrame->getScaleMaxBytes(), quint64(5000000000));
        // What the dialog tells the window when an encoding starts.
        emit setting->dvdParamChanged(QStringLiteral("NTSC"), QStringLiteral("192"), QStringLiteral("6"));
        QCOMPARE(m_window->m_renderParam.frameRate.num, 30000);
        QCOMPARE(m_window->m_renderParam.channels, 6);
        QCOMPARE(m_window->m_render.m_totalFrames, secondToFrame(24.5, AVRational{30000, 1001}));
        checked = true;
    });
    const unsigned long shown = ui.avPlayer->m_currentFrame;
    ui.burn->click();
    QVERIFY(checked);
    QVERIFY(!m_window->m_dvdSetting->isVisible());

    // The preview comes back at the chosen standard, in stereo, on the frame it showed.
    QCOMPARE(m_window->m_renderParam.channels, 2);
    QCOMPARE(m_window->m_renderParam.frameRate.den, 1001);
    QCOMPARE(ui.avPlayer->m_currentFrame, shown);
    QCOMPARE(ui.position->maximum(), int(m_window->m_render.m_totalFrames));
    QVERIFY(ui.timeCode->text().endsWith(QStringLiteral(" / 00:00:24")));
    QVERIFY(ui.play->isEnabled());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"

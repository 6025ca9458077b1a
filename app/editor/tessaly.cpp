/*
 * Ties the photo strip, the audio strip, the album settings, the preview player and the DVD dialog
 * to one model, m_storyBoardData. A change in a strip or a setting is written to the model, and
 * onStoryBoardDataChanged then has the composer, m_render, recount its frames before ranges,
 * lengths and buttons are refreshed from it. The composer holds a pointer to that model and has a
 * thread of its own, so strip changes pause playback first and the settings are locked while it
 * runs. Preview and DVD run share this composer; on_burn_clicked lends it out and sets it up again
 * for the preview.
 */
#include "tessaly.h"

#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "avplayer.h"
#include "dvdgenerateprogressdialog.h"
#include "dvdsetting.h"
#include "enginehelpers.h"
#include "importprogress.h"
#include "infoparser.h"
#include "oz.h"
#include "ozpref.h"
#include "preferences.h"
#include "stripsupport.h"

// Patterns within an entry are separated by blanks, which is what the file dialog splits on.
const QString g_strPhotoFiles = QStringLiteral(
    "JPG Files (*.jpg *.jpeg);;BMP Files (*.bmp);;PNG Files (*.png);;GIF Files (*.gif);;"
    "TIFF Files (*.tiff *.tif);;XBP Files (*.xbm);;XPM Files (*.xpm);;WebP Files (*.webp);;");
// Every entry ends in two semicolons, the last one too, because importFilter appends its All Files
// entry directly behind the list.
const QString g_strAudioFiles = QStringLiteral(
    "AAC Files (*.aac);;AIF Files (*.aif *.aiff);;AC3 Files (*.ac3);;APE Files (*.ape);;"
    "AU Files (*.au);;FLAC Files (*.flac);;MPA Files (*.mpa);;MP2 Files (*.mp2);;MP3 Files (*.mp3);;"
    "OGG Files (*.ogg);;RA Files (*.ra);;WAV Files (*.wav);;WMA Files (*.wma);;M4A Files (*.m4a);;");

namespace {

const char* const kZeroTimeCode = "00:00:00 / 00:00:00";

// One thirty-third of a second per pixel while the photo strip gives no scale.
constexpr double kDefaultSecondsPerPixel = 1.0 / 33;

// Drops and folder imports go by these patterns, the dialog's single entries by the strings above,
// so a new format has to be added to both.
const char* const kPhotoPatterns[] = {"*.jpg", "*.jpeg", "*.bmp", "*.png", "*.gif", "*.tiff", "*.tif", "*.xbm", "*.xpm",
                                      "*.webp"};
const char* const kAudioPatterns[] = {"*.aac", "*.aif", "*.aiff", "*.ac3", "*.ape", "*.au", "*.flac", "*.mpa",
                                      "*.mp2", "*.mp3", "*.ogg", "*.ra", "*.wav", "*.wma", "*.m4a"};

// The numbers are stored in the preferences, so an existing value must keep its meaning when one
// is added.
enum AfterBurnValue { ExitProgram = 0, StandBy = 1, Hibernate = 2, ShutDown = 4, DoNothing = 5 };

QString lastFolder(const char* key, QStandardPaths::StandardLocation fallback)
{
    return OzPref::instance()->value(QString::fromLatin1(key), QStandardPaths::writableLocation(fallback)).toString();
}

void storeLastFolder(const char* key, const QString& folder)
{
    OzPref::instance()->setValue(QString::fromLatin1(key), folder, false);
}

// The last photo folder, or the pictures folder, or the nearest folder above that still exists:
// a picker started on a missing folder shows another one with the missing name to be chosen.
QString photoStartFolder()
{
    QString folder = lastFolder("PhotoLastDir", QStandardPaths::PicturesLocation).trimmed();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Made absolute before the climb, since the loop below relies on reaching a root in the end.
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo(folder).isDir()) {
        // The path of a root is the root itself, so an unchanged parent means that nothing on the
        // way up exists, as with a drive that is not there. If only /a is left of /a/b/c, the loop
        // stops at /a after two steps.
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return QDir::homePath();
        folder = parent;
    }
    return folder;
}

QString timeText(unsigned long frame, unsigned long total, const AVRational& rate)
{
    return frameToTimeString(frame, rate) + QStringLiteral(" / ") + frameToTimeString(total, rate);
}

} // namespace

// The order matters here: the render parameters are complete before the composer and the player
// take them, the model's values reach the controls before the slots are connected, and
// m_dvdSetting exists before the DVD type box can call a slot that uses it.
Tessaly::Tessaly(QWidget* parent, Qt::WindowFlags flags)
    : OzMainWindow(parent, flags)
    , m_mediaInfo(this)
{
    ui.setupUi(this);
    Oz::moveCenter(&m_mediaInfo);

    initLocaleVector();
    m_renderParam.width = 720;
    m_renderParam.height = 540;
    m_renderParam.frameRate = defaultVideoStandard() == QLatin1String("PAL") ? AVRational{25, 1}
                                                                              : AVRational{30000, 1001};
    m_renderParam.aspectRatio = {4, 3};
    m_renderParam.channels = 2;
    m_renderParam.sampleRate = 48000;
    m_renderParam.bitsPerSample = 16;

    m_render.init(m_renderParam);
    // The composer works on the window's own model through this pointer, so there is no copy to
    // keep in step, but the model must not change under its running thread.
    m_render.m_data = &m_storyBoardData;

    ui.avPlayer->init(m_renderParam);
    ui.avPlayer->m_render = &m_render;
    ui.gettingStart->show();
    ui.avPlayer->hide();
    ui.avPlayer->clear();

    // The model's values go into the settings before the connections, so nothing runs yet.
    const bool hasPatterns = !m_storyBoardData.patterns.isEmpty();
    ui.spinBox->setValue(m_storyBoardData.photoMs);
    ui.spinBox_2->setValue(m_storyBoardData.transitionMs);
    ui.checkBox->setChecked(m_storyBoardData.useTransition);
    // Without patterns a dissolve is the one transition left, so it is chosen whatever the model
    // says and the other button is disabled.
    const bool dissolve = m_storyBoardData.dissolveOnly || !hasPatterns;
    ui.radioButton->setChecked(dissolve);
    ui.radioButton_2->setChecked(!dissolve);
    ui.radioButton_2->setEnabled(hasPatterns);
    ui.checkBoxUseDynamicZoom->setChecked(m_storyBoardData.dynamicZoom);
    ui.checkBox_2->setChecked(m_storyBoardData.loopAudio);
    ui.checkBox_3->setChecked(m_storyBoardData.fadeInOut);
    // A typed length is taken when the entry ends (Enter, focus leaving, the arrows), so the
    // digits on the way to it are not snapped to frames.
    ui.spinBox->setKeyboardTracking(false);
    ui.spinBox_2->setKeyboardTracking(false);
    connect(ui.spinBox, &QSpinBox::valueChanged, this, &Tessaly::on_photoDur_changed);
    connect(ui.spinBox_2, &QSpinBox::valueChanged, this, &Tessaly::on_transtionDur_changed);
    connect(ui.checkBox, &QCheckBox::stateChanged, this, &Tessaly::on_transition_changed);
    connect(ui.radioButton, &QRadioButton::toggled, this, &Tessaly::on_transitionType_changed);
    connect(ui.checkBoxUseDynamicZoom, &QCheckBox::stateChanged, this, &Tessaly::on_dynamicZoom_changed);
    connect(ui.checkBox_2, &QCheckBox::released, this, &Tessaly::on_audioSetting_changed);
    connect(ui.checkBox_3, &QCheckBox::released, this, &Tessaly::on_audioSetting_changed);
    connect(ui.syncAlbum, &QToolButton::released, this, &Tessaly::on_sync_clicked);

    ui.position->setMaximum(0);
    ui.position->setValue(0);
    connect(ui.position, &QSlider::sliderPressed, this, &Tessaly::on_sliderPosition_presssed);
    connect(ui.position, &QSlider::sliderReleased, this, &Tessaly::on_sliderPosition_released);
    connect(ui.position, &QSlider::actionTriggered, this, &Tessaly::on_sliderPositionAction_triggered);
    connect(ui.position, &QSlider::valueChanged, this, &Tessaly::on_sliderPosition_changed);
    ui.mute->show();
    ui.unmute->hide();
    ui.volume->setMaximum(100);
    ui.volume->setValue(100);
    connect(ui.volume, &QSlider::valueChanged, ui.avPlayer, &AVPlayer::setVolume);
    connect(ui.volume, &QSlider::actionTriggered, this, &Tessaly::on_volumePositionAction_triggered);

    m_progressTimer = new QTimer(this);
    connect(m_progressTimer, &QTimer::timeout, this, &Tessaly::updateProgress);

    PhotoListWidget* photos = ui.photoListWidget;
    AudioListWidget* audios = ui.audioListWidget;
    connect(photos, &PhotoListWidget::photoListAboutToChange, this, &Tessaly::on_pause_clicked);
    connect(audios, &AudioListWidget::audioListAboutToChange, this, &Tessaly::on_pause_clicked);
    connect(photos, &PhotoListWidget::photoListChanged, this, &Tessaly::photoListChanged);
    connect(audios, &AudioListWidget::audioListChanged, this, &Tessaly::audioListChanged);
    connect(photos, &QListWidget::itemSelectionChanged, this, &Tessaly::photoItemSelectChanged);
    connect(audios, &QListWidget::itemSelectionChanged, this, &Tessaly::audioItemSelectChanged);
    for (QListWidget* strip : {static_cast<QListWidget*>(photos), static_cast<QListWidget*>(audios)}) {
        connect(strip->model(), &QAbstractItemModel::rowsRemoved, this, &Tessaly::changeScrollRange);
        connect(strip->model(), &QAbstractItemModel::rowsInserted, this, &Tessaly::changeScrollRange);
        // Equal values emit nothing, so the three scroll bars settle at one value.
        connect(strip->horizontalScrollBar(), &QScrollBar::valueChanged, ui.horizontalScrollBar, &QScrollBar::setValue);
        connect(ui.horizontalScrollBar, &QScrollBar::valueChanged, strip->horizontalScrollBar(), &QScrollBar::setValue);
    }
    connect(photos, &QListWidget::currentRowChanged, this, &Tessaly::on_photoListWidget_row_changed);
    connect(audios, &QListWidget::currentRowChanged, this, &Tessaly::on_audioListWidget_row_changed);
    connect(photos, &QListWidget::itemClicked, this, &Tessaly::on_photoListWidget_item_clicked);
    connect(audios, &QListWidget::itemClicked, this, &Tessaly::on_audioListWidget_item_clicked);
    connect(photos, &PhotoListWidget::contextMenu, this, &Tessaly::on_photoListContextMenu);
    connect(audios, &AudioListWidget::contextMenu, this, &Tessaly::on_audioListContextMenu);

    connect(ui.actionImport_Picture, &QAction::triggered, this, &Tessaly::on_importPicture_clicked);
    connect(ui.actionImport_Picture_Directory, &QAction::triggered, this, &Tessaly::on_importPictureDir_clicked);
    connect(ui.actionImport_Audio, &QAction::triggered, this, &Tessaly::on_importAudio_clicked);
    connect(ui.actionCreate_DVD, &QAction::triggered, this, &Tessaly::on_burn_clicked);
    connect(ui.actionSelect_All, &QAction::triggered, this, &Tessaly::on_selectAll_clicked);
    connect(ui.actionDelete, &QAction::triggered, this, &Tessaly::on_deleteClip_clicked);
    connect(ui.actionClear, &QAction::triggered, this, &Tessaly::on_clear_clicked);
    connect(ui.actionTurn_Left, &QAction::triggered, this, &Tessaly::on_turnLeft_clicked);
    connect(ui.actionTurn_Right, &QAction::triggered, this, &Tessaly::on_turnRight_clicked);
    connect(ui.actionMirror, &QAction::triggered, this, &Tessaly::on_mirror_clicked);
    connect(ui.actionFlip, &QAction::triggered, this, &Tessaly::on_flip_clicked);
    connect(ui.actionRestore, &QAction::triggered, this, &Tessaly::on_restore_clicked);
    connect(ui.actionAuto_Rotate_All_Phtotes, &QAction::triggered, this, &Tessaly::on_autoRotateAll_clicked);
    connect(ui.actionAuto_Rotate_Photoes_While_Importing, &QAction::triggered, this,
            &Tessaly::on_autoRotatewhileImporting_clicked);
    connect(ui.actionMove_Left, &QAction::triggered, this, &Tessaly::on_moveLeft_clicked);
    connect(ui.actionMove_Right, &QAction::triggered, this, &Tessaly::on_moveRight_clicked);
    connect(ui.actionProperty, &QAction::triggered, this, &Tessaly::on_fileProperty);
    for (QAction* action : {ui.actionSortByName, ui.actionSortByDate, ui.actionSortByType, ui.actionSortBySize})
        connect(action, &QAction::triggered, this, &Tessaly::on_sort);
    for (QAction* action : {ui.actionSortAscending, ui.actionSortDescending})
        connect(action, &QAction::triggered, this, &Tessaly::on_sortOrder);

    m_autoRotateMenu = new QMenu(this);
    m_autoRotateAction = m_autoRotateMenu->addAction(tr("Auto Rotate"));
    m_autoRotateAllAction = m_autoRotateMenu->addAction(tr("Auto Rotate All Photos"));
    connect(m_autoRotateAction, &QAction::triggered, this, &Tessaly::on_autoRotate_clicked);
    connect(m_autoRotateAllAction, &QAction::triggered, this, &Tessaly::on_autoRotateAll_clicked);
    m_autoRotateMenu->addSeparator();
    m_autoRotateMenu->addAction(ui.actionAuto_Rotate_Photoes_While_Importing);
    ui.autoRotate->setMenu(m_autoRotateMenu);

    for (QAction* action : {ui.actionDo_Nothing, ui.actionExit_Program, ui.actionStand_By, ui.actionHibernate,
                            ui.actionShut_Down})
        connect(action, &QAction::triggered, this, &Tessaly::on_AfterBurnAction);

    initialize();
    appMenu()->addSeparator();
    appMenu()->addAction(ui.actionPreferences);
    connect(ui.actionPreferences, &QAction::triggered, this, &Tessaly::on_preferences_clicked);

    // Made before m_dvdSetting, which takes it as a constructor argument.
    m_progressDialog = new DVDGenerateProgressDialog(widgetFrame(), Qt::MSWindowsFixedSizeDialogHint);
    connect(m_progressDialog, &DVDGenerateProgressDialog::postTaskActionsIndexChanged, this,
            &Tessaly::on_postTaskActionIndexChanged);
    m_dvdSetting = new DVDSetting(&m_writerManager, m_progressDialog, widgetFrame(), Qt::MSWindowsFixedSizeDialogHint);
    m_dvdSetting->initComboBoxItemData();
    // Direct: the output parameters and the composer are ready before the writers are made.
    connect(m_dvdSetting, &DVDSetting::dvdParamChanged, this, &Tessaly::onDvdParamChanged, Qt::DirectConnection);

    connect(ui.dvdTypeComboBox, &QComboBox::currentIndexChanged, this, &Tessaly::on_dvdTypeChanged);
    ui.timeCode->setText(QString::fromLatin1(kZeroTimeCode));

    // Everything that needs photos or a selection starts disabled; maintainButtonsStatus below
    // then sets the transport buttons and settings from the model and the play state.
    initButtonActionState();
    checkAfterBurnAction();
    ui.play->setVisible(m_playState != 1);
    ui.pause->setVisible(m_playState == 1);
    maintainButtonsStatus();
    changeScrollRange();

    OzPref* pref = OzPref::instance();
    // A missing key reads as true, so this block runs on the first start and the stored false
    // keeps it from running again. A user's later choice about updates is thus not overwritten.
    if (pref->value(QStringLiteral("FirstStart"), true).toBool()) {
        setAutoCheckUpdate(true);
        setAutoCheckUpdateInterval(1);
        pref->setValue(QStringLiteral("FirstStart"), false, false);
    }

    // Neither fades nor the after-burn choice are offered in this window.
    ui.checkBox_3->hide();
    ui.menuAfter_Burn->menuAction()->setVisible(false);
    ui.menuAction->removeAction(ui.menuAfter_Burn->menuAction());

    for (const char* pattern : kPhotoPatterns)
        PhotoListWidget::m_nameFilters.append(QString::fromLatin1(pattern));
    for (const char* pattern : kAudioPatterns)
        AudioListWidget::m_nameFilters.append(QString::fromLatin1(pattern));
}

Tessaly::~Tessaly()
{
    // The composer's sound thread ends before anything it reads goes.
    on_pause_clicked();
    // on_pause_clicked does nothing unless the album is playing, so the thread is stopped and
    // waited for here as well, whatever the play state.
    m_render.stop();
    m_render.wait();
    // The dialog was given the address of m_writerManager, a member of this window, so it is
    // deleted while that member still exists. The null pointer then tells retranslate that it is
    // gone.
    delete m_dvdSetting;
    m_dvdSetting = nullptr;
}

void Tessaly::retranslate()
{
    ui.retranslateUi(this);
    OzMainWindow::retranslate();
    // These two actions are made in code and not in the form, so retranslateUi does not reach
    // them. The pointers are tested so that a call made before they exist does no harm.
    if (m_autoRotateAction)
        m_autoRotateAction->setText(tr("Auto Rotate"));
    if (m_autoRotateAllAction)
        m_autoRotateAllAction->setText(tr("Auto Rotate All Photos"));
    ui.photoListWidget->retranslate();
    ui.audioListWidget->retranslate();
    if (m_dvdSetting)
        m_dvdSetting->retranslate();
    m_mediaInfo.retranslate();
}

void Tessaly::resizeEvent(QResizeEvent* event)
{
    OzMainWindow::resizeEvent(event);
    // Page step and maximum are worked out from the scroll bar's width, which a resize changes.
    changeScrollRange();
}

// ---- Form upkeep -------------------------------------------------------------------------------

void Tessaly::initButtonActionState()
{
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ui.burn, ui.play, ui.stop, ui.previous, ui.next, ui.moveLeft, ui.moveRight, ui.deleteClip, ui.turnLeft,
             ui.turnRight, ui.mirror, ui.flip, ui.autoRotate, ui.restore})
        widget->setEnabled(false);
    for (QAction* action : {ui.actionCreate_DVD, ui.actionSelect_All, ui.actionInvert_Select, ui.actionDelete,
                            ui.actionTurn_Left, ui.actionTurn_Right, ui.actionMirror, ui.actionFlip, ui.actionRestore,
                            ui.actionAuto_Rotate_All_Phtotes, ui.actionMove_Left, ui.actionMove_Right})
        action->setEnabled(false);
    ui.pause->hide();
}

void Tessaly::maintainButtonsStatus()
{
    const bool photos = !m_storyBoardData.photos.isEmpty();
    const bool playing = m_playState == 1;
    // Play needs a frame that is still to come: with 100 frames in total it is enabled at frame 99
    // and disabled at 100.
    ui.play->setEnabled(photos && ui.avPlayer->m_currentFrame < m_render.m_totalFrames && !playing);
    ui.pause->setEnabled(photos && playing);
    ui.stop->setEnabled(photos && m_playState != 0);
    // The slots of these controls write to the model that the composer holds by pointer, so they
    // are locked until playback is paused.
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.spinBox, ui.spinBox_2, ui.checkBox,
                                                           ui.checkBoxUseDynamicZoom, ui.checkBox_2, ui.checkBox_3,
                                                           ui.adjustOrder})
        widget->setEnabled(!playing);
    const bool transitions = ui.checkBox->isChecked();
    ui.radioButton->setEnabled(transitions && !playing);
    // The same rule as in the constructor: this choice needs transitions switched on and at least
    // one pattern.
    ui.radioButton_2->setEnabled(transitions && !m_storyBoardData.patterns.isEmpty() && !playing);
    ui.syncAlbum->setEnabled(!playing && photos && !m_storyBoardData.audios.isEmpty());
}

void Tessaly::updateAudioListItemsView()
{
    // Audio clips are drawn to the scale of the photo strip, so that both strips share one time
    // axis: 60 seconds of photos over 1200 pixels give 0.05 seconds per pixel. If either figure is
    // zero the default scale is used, which also avoids a division by zero.
    const int extent = ui.photoListWidget->pixelInRange();
    const double length = m_storyBoardData.totalPhotoDuration();
    if (length == 0.0 || extent == 0)
        ui.audioListWidget->setDurationPerPixel(extent, kDefaultSecondsPerPixel);
    else
        ui.audioListWidget->setDurationPerPixel(extent, length / extent);
}

void Tessaly::changeScrollRange()
{
    const int pageStep = ui.horizontalScrollBar->width();
    QScrollBar* photoBar = ui.photoListWidget->horizontalScrollBar();
    QScrollBar* audioBar = ui.audioListWidget->horizontalScrollBar();
    for (QScrollBar* bar : {ui.horizontalScrollBar, photoBar, audioBar})
        bar->setPageStep(pageStep);

    // The longer strip sets the range, and its end can be scrolled as far as the middle of the
    // view. With 2000 pixels of content and a bar 800 wide, the maximum is 1600, where the last
    // 400 pixels fill the left half.
    const int extent = std::max(ui.photoListWidget->pixelInRange(), ui.audioListWidget->pixelInRange());
    const int maximum = std::max(0, extent - pageStep / 2);

    // The scale that updateProgress uses to follow playback: 2000 pixels for 1000 frames give 2
    // pixels per frame. Music longer than the photos stretches the span. The value stays 1.0 for
    // an empty album or a span of no frames.
    m_pixelsPerFrame = 1.0;
    if (!m_storyBoardData.empty()) {
        const double audioSeconds =
            std::floor(ui.audioListWidget->pixelInRange() * ui.audioListWidget->durationPerPixel());
        const quint32 audioSpan = quint32(secondToFrame(audioSeconds, m_renderParam.frameRate));
        const quint32 span = std::max<quint32>(quint32(m_render.m_totalFrames), audioSpan);
        if (span > 0)
            m_pixelsPerFrame = double(extent) / span;
    }

    // All three bars get the same range because they pass their values to one another; a bar with
    // a smaller maximum would clip a value and pull the others back.
    for (QScrollBar* bar : {ui.horizontalScrollBar, photoBar, audioBar})
        bar->setRange(0, maximum);
}

void Tessaly::on_dvdTypeChanged(int index)
{
    // A combo box reports -1 when it has no current entry, for example after being cleared.
    if (index < 0)
        return;
    ui.capacityFrame->setShowMode(ui.dvdTypeComboBox->currentIndex() == 1 ? QCapacityBar::DualLayer
                                                                           : QCapacityBar::SingleLayer);
    m_dvdSetting->updateDVDSize();
    ui.capacityFrame->do_getPos(m_dvdSetting->dvdSize);
}

void Tessaly::checkAfterBurnAction()
{
    // Without a stored choice the entry for doing nothing is checked. A stored number that matches
    // none of the five leaves them all unchecked.
    const int value = OzPref::instance()->value(QStringLiteral("AfterBurnAction"), int(DoNothing)).toInt();
    ui.actionDo_Nothing->setChecked(value == DoNothing);
    ui.actionExit_Program->setChecked(value == ExitProgram);
    ui.actionStand_By->setChecked(value == StandBy);
    ui.actionHibernate->setChecked(value == Hibernate);
    ui.actionShut_Down->setChecked(value == ShutDown);
}

void Tessaly::on_AfterBurnAction()
{
    // Five actions share this slot and are told apart by the sender, so it has to be reached
    // through a signal; called directly, it would store DoNothing.
    const QObject* action = sender();
    int value = DoNothing;
    if (action == ui.actionExit_Program)
        value = ExitProgram;
    else if (action == ui.actionStand_By)
        value = StandBy;
    else if (action == ui.actionHibernate)
        value = Hibernate;
    else if (action == ui.actionShut_Down)
        value = ShutDown;
    OzPref::instance()->setValue(QStringLiteral("AfterBurnAction"), value, false);
    // The actions are checkable one by one; this leaves exactly the stored one checked.
    checkAfterBurnAction();
}

void Tessaly::on_preferences_clicked()
{
    Preferences dialog(this);
    dialog.exec();
    // The dialog may have changed the stored choice, so the menu reads it again.
    checkAfterBurnAction();
}

void Tessaly::on_postTaskActionIndexChanged(int)
{
}

// ---- Transport and timeline --------------------------------------------------------------------

void Tessaly::on_play_clicked()
{
    // m_playState is 1 while playing, 2 when paused and 0 when stopped. A second call while
    // playing is ignored, so the thread is not started twice.
    if (m_playState == 1)
        return;
    // The composer is put on the player's current frame before its thread starts, so playback goes
    // on from where a pause or a seek left it.
    m_render.seek(ui.avPlayer->m_currentFrame, true, ui.avPlayer);
    m_render.start();
    ui.avPlayer->play();
    // A drag while playing must not seek.
    ui.position->setTracking(false);
    // One progress update every 40 milliseconds, which is 25 a second.
    m_progressTimer->start(40);
    m_playState = 1;
    maintainButtonsStatus();
    ui.play->hide();
    ui.pause->show();
    // Hiding the focused button would pass the focus on to some other widget; it goes to the
    // button that takes its place instead, so the keyboard can toggle playback.
    ui.pause->setFocus(Qt::OtherFocusReason);
}

void Tessaly::on_pause_clicked()
{
    // Many slots call this as their first step, whatever the state. Returning early keeps a
    // stopped album at state 0 instead of turning it into a paused one.
    if (m_playState != 1)
        return;
    ui.avPlayer->stop();
    m_render.stop();
    // Once this returns the composer's thread has ended, which is what lets callers change the
    // model or initialise the composer again.
    m_render.wait();
    ui.position->setTracking(true);
    m_progressTimer->stop();
    m_playState = 2;
    maintainButtonsStatus();
    ui.pause->hide();
    ui.play->show();
    ui.play->setFocus(Qt::OtherFocusReason);
}

void Tessaly::on_stop_clicked()
{
    on_pause_clicked();
    seek(0);
    ui.horizontalScrollBar->setValue(0);
    // Set after the pause, which leaves state 2 behind, and after the seek, which updates the
    // buttons for that state. Hence the second maintainButtonsStatus call.
    m_playState = 0;
    maintainButtonsStatus();
}

void Tessaly::seek(int frame)
{
    on_pause_clicked();
    // Signed 64-bit numbers keep an empty album from wrapping round: a total of 0 gives a last
    // frame of -1 and a target of 0. With 100 frames, a request for frame 100 ends at 99.
    const qint64 last = qint64(m_render.m_totalFrames) - 1;
    const qint64 target = std::max<qint64>(0, std::min<qint64>(frame, last));
    ui.avPlayer->seek(static_cast<unsigned long>(target));
    updateProgress();
}

void Tessaly::updateProgress()
{
    unsigned long current = ui.avPlayer->m_currentFrame;
    const unsigned long total = m_render.m_totalFrames;
    {
        // Without the blocker, moving the handle would run on_sliderPosition_changed, whose seek
        // pauses playback, so the first tick of the timer would stop the show.
        const QSignalBlocker blocker(ui.position);
        if (total == 0) {
            ui.position->setValue(0);
            current = 0;
        } else {
            ui.position->setValue(int(std::min(current, total)));
            if (m_playState == 1) {
                // Keep the playing frame in view.
                const double left = current * m_pixelsPerFrame - ui.horizontalScrollBar->width() / 2;
                // Frame 500 at 2 pixels per frame with a bar 800 wide gives 1000 - 400 = 600,
                // which puts the frame in the middle of the view. Near the start the result is
                // negative and the strips stay at 0.
                ui.horizontalScrollBar->setValue(left > 0.0 ? int(left) : 0);
            }
        }
    }
    ui.timeCode->setText(timeText(current, total, m_renderParam.frameRate));
    // on_stop_clicked comes back to this method through seek(0), but the pause has set state 2 by
    // then, so the test fails and the calls end there.
    if (current >= total && m_playState == 1)
        on_stop_clicked();
    maintainButtonsStatus();
}

void Tessaly::on_sliderPosition_presssed()
{
    // Pausing also turns tracking back on, so the drag that follows a press seeks as the handle
    // moves.
    on_pause_clicked();
}

void Tessaly::on_sliderPosition_released()
{
    seek(ui.position->value());
}

void Tessaly::on_sliderPosition_changed(int pos)
{
    // The slider runs up to the total but seek ends one frame earlier. updateProgress then sets
    // the handle to the player's frame with signals blocked, so this slot is not entered again.
    seek(pos);
    unsigned long current = ui.avPlayer->m_currentFrame;
    const unsigned long total = m_render.m_totalFrames;

    AudioListWidget* audios = ui.audioListWidget;
    const double audioSeconds = std::trunc(audios->pixelInRange() * audios->durationPerPixel());
    const unsigned long audioFrames = secondToFrame(audioSeconds, m_renderParam.frameRate);
    // Music may outlast the photos, so the longer of the two is the length that the scroll range
    // stands for. It is zero when neither has any frames, and the division below is then skipped.
    const unsigned long range = std::max(audioFrames, total);
    if (range == 0) {
        const QSignalBlocker blocker(ui.position);
        ui.position->setValue(0);
        current = 0;
    }

    // The current frame near the middle of the strips' visible part.
    const int half = ui.horizontalScrollBar->width() / 2;
    // changeScrollRange made the maximum the content's length less half a view, so adding half
    // gives the length back. With a maximum of 1600 and half a view of 400, frame 500 of 1000
    // gives 2000 * 0.5 - 400 = 600; the last frame of the range gives 1600, the maximum itself.
    const int maximum = ui.horizontalScrollBar->maximum();
    double left = 0.0;
    if (range > 0)
        left = double(maximum + half) * double(current) / double(range) - half;
    ui.horizontalScrollBar->setValue(left > 0.0 ? int(left) : 0);
}

int Tessaly::pointerValue(const QSlider* slider)
{
    const qint64 width = slider->width();
    // A slider without width has no scale to divide by, so it keeps its position.
    if (width <= 0)
        return slider->sliderPosition();
    // Both points are global, so the offset counts from the slider's left edge: 300 pixels into a
    // slider 600 wide with a maximum of 9000 gives 4500. A pointer beyond either end is clamped to
    // the slider's range.
    const qint64 offset = QCursor::pos().x() - slider->mapToGlobal(QPoint(0, 0)).x();
    // 64 bits: a long show times a wide slider passes the 32-bit range.
    const qint64 value = offset * slider->maximum() / width;
    return int(std::clamp<qint64>(value, slider->minimum(), slider->maximum()));
}

namespace {

// A click in the groove arrives as a page step with the button down; keys step as they should.
bool isGrooveClick(int action)
{
    // The button test is needed because the page keys send the same two actions.
    return (action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub)
           && (QGuiApplication::mouseButtons() & Qt::LeftButton);
}

} // namespace

// actionTriggered arrives after the slider position has moved by a page but before the value
// follows. Setting the position here therefore replaces the page step, and the value changes just
// once, to the point clicked.
void Tessaly::on_sliderPositionAction_triggered(int action)
{
    // The click goes to the point clicked instead of one page along.
    if (isGrooveClick(action))
        ui.position->setSliderPosition(pointerValue(ui.position));
}

void Tessaly::on_volumePositionAction_triggered(int action)
{
    if (isGrooveClick(action))
        ui.volume->setSliderPosition(pointerValue(ui.volume));
}

void Tessaly::on_mute_clicked()
{
    // The slider keeps its value while muted, which is where on_unmute_clicked finds the volume
    // again. It is disabled because moving it would set the player's volume and so end the
    // silence.
    ui.avPlayer->setVolume(0);
    ui.volume->setEnabled(false);
    ui.mute->hide();
    ui.unmute->show();
    ui.unmute->setFocus(Qt::OtherFocusReason);
}

void Tessaly::on_unmute_clicked()
{
    ui.avPlayer->setVolume(ui.volume->value());
    ui.volume->setEnabled(true);
    ui.unmute->hide();
    ui.mute->show();
    ui.mute->setFocus(Qt::OtherFocusReason);
}

void Tessaly::on_previous_clicked()
{
    // An m_activeList of 0 stands for the photo strip; here any other value means the audio strip.
    // Only the row is changed, and the slots connected to currentRowChanged do the rest.
    QListWidget* strip = m_activeList == 0 ? static_cast<QListWidget*>(ui.photoListWidget) : ui.audioListWidget;
    strip->setCurrentRow(strip->currentRow() - 1);
}

void Tessaly::on_next_clicked()
{
    QListWidget* strip = m_activeList == 0 ? static_cast<QListWidget*>(ui.photoListWidget) : ui.audioListWidget;
    strip->setCurrentRow(strip->currentRow() + 1);
}

// ---- Import ------------------------------------------------------------------------------------

QString Tessaly::importFilter(const QStringList& nameFilters, const QString& formats)
{
    // "*" and not "*.*": names without a dot are files too.
    return QStringLiteral("All Supported Files (") + nameFilters.join(QLatin1Char(' ')) + QStringLiteral(");;")
           + formats + QStringLiteral("All Files (*)");
}

QStringList Tessaly::chooseFiles(const QString& title, const QString& folder, const QString& filter)
{
    return StripSupport::chooseFilesToImport(this, title, folder, filter);
}

QString Tessaly::chooseFolder(const QString& title, const QString& folder)
{
    return QFileDialog::getExistingDirectory(this, title, folder, QFileDialog::ShowDirsOnly);
}

void Tessaly::importFiles(bool images, const QStringList& files)
{
    QWidget* strip = images ? static_cast<QWidget*>(ui.photoListWidget) : ui.audioListWidget;
    ImportProgress dialog(images, strip);
    // The list is handed over before exec, which blocks until the dialog closes, so m_added is
    // final when it is read below.
    dialog.parseFileList(files);
    dialog.exec();
    // The strip is told once, after the whole batch, and not at all if no file was taken.
    if (dialog.m_added) {
        if (images)
            ui.photoListWidget->finishItemsAdding();
        else
            ui.audioListWidget->finishItemsAdding();
    }
    // A seek to the frame already current shows it again from the album as it now is, and brings
    // the frame number back into range if needed.
    seek(int(ui.avPlayer->m_currentFrame));
}

void Tessaly::on_importPicture_clicked()
{
    on_pause_clicked();
    const QString filter = importFilter(PhotoListWidget::m_nameFilters, g_strPhotoFiles);
    const QStringList files = chooseFiles(tr("Select One or More Files"), photoStartFolder(), filter);
    if (files.isEmpty())
        return;
    // Stored only once files are chosen, so a cancelled dialog leaves the remembered folder as it
    // was.
    storeLastFolder("PhotoLastDir", QFileInfo(files.first()).absolutePath());
    importFiles(true, files);
}

void Tessaly::on_importPictureDir_clicked()
{
    on_pause_clicked();
    const QString chosen = chooseFolder(tr("Select one folder"), photoStartFolder());
    if (chosen.isEmpty())
        return;
    // The folder goes through the same function as a drop, so both ways of importing apply the
    // same name filters.
    const QStringList files = filesFromUrls({QUrl::fromLocalFile(chosen)}, PhotoListWidget::m_nameFilters, true);
    // A folder without any matching picture ends here and is not remembered.
    if (files.isEmpty())
        return;
    storeLastFolder("PhotoLastDir", chosen);
    importFiles(true, files);
}

void Tessaly::on_importAudio_clicked()
{
    on_pause_clicked();
    const QString filter = importFilter(AudioListWidget::m_nameFilters, g_strAudioFiles);
    // Not trimmed: an empty stored folder leaves the choice to the dialog.
    const QString folder = lastFolder("AudioLastDir", QStandardPaths::MusicLocation);
    const QStringList files = chooseFiles(tr("Select One or More Files"), folder, filter);
    if (files.isEmpty())
        return;
    storeLastFolder("AudioLastDir", QFileInfo(files.first()).absolutePath());
    importFiles(false, files);
}

// ---- Album settings, lengths and Create DVD ----------------------------------------------------

void Tessaly::onStoryBoardDataChanged()
{
    const bool photos = !m_storyBoardData.photos.isEmpty();
    const bool clips = !m_storyBoardData.audios.isEmpty();
    ui.burn->setEnabled(photos);
    ui.actionCreate_DVD->setEnabled(photos);

    // The composer recounts first, because the total and the frames per slot read below come from
    // it.
    m_render.onStoryBoardDataChanged();
    const unsigned long total = m_render.m_totalFrames;
    // If the album became shorter than the handle's position, this changes the slider's value and
    // so runs on_sliderPosition_changed, which seeks within the new length. The composer must
    // therefore have its new total by now.
    ui.position->setRange(0, int(total));
    ui.position->setSingleStep(int(m_render.framesPerSlot()));
    ui.position->setPageStep(int(total / 10));

    const double photoSeconds = m_storyBoardData.totalPhotoDuration();
    ui.photoLength->setText(secondToTimeString(int(photoSeconds)));
    ui.audioLength->setText(secondToTimeString(int(m_storyBoardData.totalAudioDuration())));

    ui.play->setEnabled(photos);
    ui.syncAlbum->setEnabled(photos && clips);
    // The length is a floating-point sum, so it is compared with a small threshold instead of
    // zero.
    ui.actionAuto_Rotate_All_Phtotes->setEnabled(photoSeconds > 0.01);

    if (m_storyBoardData.empty()) {
        ui.avPlayer->hide();
        ui.gettingStart->show();
        ui.avPlayer->clear();
        ui.timeCode->setText(QString::fromLatin1(kZeroTimeCode));
    } else {
        ui.gettingStart->hide();
        ui.avPlayer->show();
    }

    // The order counts: the new duration goes in, updateDVDSize runs, and dvdSize is read for the
    // capacity bar after that.
    m_dvdSetting->videoDuration = photoSeconds;
    m_dvdSetting->updateDVDSize();
    ui.capacityFrame->do_getPos(m_dvdSetting->dvdSize);

    if (m_activeList == 0)
        ui.actionSelect_All->setEnabled(photos);
    else if (m_activeList == 1)
        ui.actionSelect_All->setEnabled(clips);

    // The audio scale is set first, since changeScrollRange reads it back from the strip to work
    // out the range.
    updateAudioListItemsView();
    changeScrollRange();
}

void Tessaly::photoListChanged(const QList<ImageInfo>& list)
{
    // Playback ends before the list is replaced, because the composer's thread works on this very
    // model.
    on_pause_clicked();
    m_storyBoardData.photos = list;
    onStoryBoardDataChanged();
}

void Tessaly::audioListChanged(const QList<AudioInfo>& list)
{
    on_pause_clicked();
    m_storyBoardData.audios = list;
    onStoryBoardDataChanged();
}

int Tessaly::frameMilliseconds() const
{
    // The fraction is dropped: 25 frames a second give 40 milliseconds, 30000/1001 give 33 instead
    // of 33.37. The product is formed in 64 bits.
    return int((1000LL * m_renderParam.frameRate.den) / m_renderParam.frameRate.num);
}

int Tessaly::snappedLength(int value, int stored, const QSpinBox* box) const
{
    // The box shows the stored length again (Enter on an unchanged value): nothing changes.
    if (value == stored)
        return stored;
    const int frame = frameMilliseconds();
    int length = value;
    // The direction of the change decides the rounding, so that a small step is not snapped back
    // to where it came from. With 40-millisecond frames and 3000 stored, 3001 becomes 3040 and
    // 2999 becomes 2960. A value that is already a whole number of frames is kept.
    if (value % frame != 0)
        length = value > stored ? frame * (value / frame + 1) : frame * (value / frame);
    // A whole number of frames that the box can show, so the model and the box agree.
    if (length > box->maximum())
        length = frame * (box->maximum() / frame);
    // The lower limit rounds up where the upper one rounds down, so both results stay inside the
    // box: a minimum of 1000 with 33-millisecond frames gives 31 frames, or 1023.
    if (length < box->minimum())
        length = frame * ((box->minimum() + frame - 1) / frame);
    return length;
}

void Tessaly::setLength(QSpinBox* box, int length, int& storedMs, double& storedSec)
{
    {
        // The slot that led here is connected to this box's valueChanged, so showing the snapped
        // length without the blocker would enter it again.
        const QSignalBlocker blocker(box);
        box->setValue(length);
    }
    // The milliseconds serve the box and the snapping, the seconds the calculation in
    // on_sync_clicked. Setting both here keeps them equal.
    storedMs = length;
    storedSec = length / 1000.0;
}

void Tessaly::showChangedSettings()
{
    // The recount comes before the seek, which limits the frame to the new total.
    onStoryBoardDataChanged();
    // The frame shown, composed with the new settings.
    seek(int(ui.avPlayer->m_currentFrame));
}

void Tessaly::on_photoDur_changed(int value)
{
    setLength(ui.spinBox, snappedLength(value, m_storyBoardData.photoMs, ui.spinBox), m_storyBoardData.photoMs,
              m_storyBoardData.photoSec);
    showChangedSettings();
}

void Tessaly::on_transtionDur_changed(int value)
{
    setLength(ui.spinBox_2, snappedLength(value, m_storyBoardData.transitionMs, ui.spinBox_2),
              m_storyBoardData.transitionMs, m_storyBoardData.transitionSec);
    showChangedSettings();
}

void Tessaly::on_transition_changed(int state)
{
    m_storyBoardData.useTransition = state == Qt::Checked;
    ui.radioButton->setEnabled(m_storyBoardData.useTransition);
    // Switching transitions on must not enable a choice for which there are no patterns.
    ui.radioButton_2->setEnabled(m_storyBoardData.useTransition && !m_storyBoardData.patterns.isEmpty());
    showChangedSettings();
}

void Tessaly::on_transitionType_changed()
{
    // Only this button's toggled signal is connected. It fires when the button is switched on and
    // when it is switched off, so one connection covers both choices.
    m_storyBoardData.dissolveOnly = ui.radioButton->isChecked();
    showChangedSettings();
}

void Tessaly::on_dynamicZoom_changed(int state)
{
    m_storyBoardData.dynamicZoom = state == Qt::Checked;
    showChangedSettings();
}

void Tessaly::on_audioSetting_changed()
{
    // Both boxes share this slot, so both are read, whichever was clicked.
    m_storyBoardData.loopAudio = ui.checkBox_2->isChecked();
    m_storyBoardData.fadeInOut = ui.checkBox_3->isChecked();
    showChangedSettings();
}

void Tessaly::on_sync_clicked()
{
    const int count = m_storyBoardData.photos.size();
    if (count == 0)
        return;
    const double audio = m_storyBoardData.totalAudioDuration();
    const double transitions = m_storyBoardData.useTransition ? (count - 1) * m_storyBoardData.transitionSec : 0.0;
    // Solves count * photo + (count - 1) * transition = audio for the photo length. For 200
    // seconds of music, 21 photos and 1-second transitions this is 180 / 21, about 8.571 seconds;
    // with 40-millisecond frames the code below makes that 215 frames, or 8600 milliseconds.
    const double photo = (audio - transitions) / count;
    // Lengths outside 1 to 999 seconds leave the album as it is, which includes music too short
    // for the transitions alone. Written as a negated range, the test also turns away a result
    // that is not a number.
    if (!(photo >= 1.0 && photo <= 999.0))
        return;
    const int frame = frameMilliseconds();
    // Rounded up to the next whole frame, so the photos end at or just after the music.
    int length = frame * (int(photo * 1000) / frame + 1);
    if (length > ui.spinBox->maximum())
        length = frame * (ui.spinBox->maximum() / frame);
    // setLength blocks the box's signal, so on_photoDur_changed does not run and the recount is
    // called for here.
    setLength(ui.spinBox, length, m_storyBoardData.photoMs, m_storyBoardData.photoSec);
    onStoryBoardDataChanged();
    // Called directly because the current row has not changed and so sends no signal.
    on_photoListWidget_row_changed(ui.photoListWidget->currentRow());
}

void Tessaly::on_burn_clicked()
{
    // Create DVD takes no focus from a length being typed: the entry ends here.
    ui.spinBox->interpretText();
    ui.spinBox_2->interpretText();
    on_pause_clicked();
    // The pause above has ended the preview's thread, so the composer can be initialised again and
    // lent to the writers.
    m_render.init(m_renderParam);
    m_writerManager.init(m_renderParam);
    m_writerManager.m_render = &m_render;
    // The driver draws in its own off-screen context; frame 0 and the sound start are ready.
    m_render.seek(0, true, &m_writerManager);

    Oz::moveCenter(m_dvdSetting);
    // Blocks until the dialog is closed. Meanwhile onDvdParamChanged may rewrite m_renderParam,
    // which is why the composer and the player are both initialised from it again below.
    m_dvdSetting->exec();

    // Remembered here and put back after the player's init, so the preview keeps its size in the
    // window.
    const QSize previewSize = ui.avPlayer->size();
    // A DVD choice of more channels, 6 for instance, holds for the run only; the preview goes back
    // to two.
    if (m_renderParam.channels > 2)
        m_renderParam.channels = 2;

    // Re-initialising needs the sound thread ended. An encoding asks it to stop; so does this,
    // for a run that ended before its encoding could (a stop of a stopped thread is dropped).
    m_render.stop();
    m_render.wait();
    // What only a run needs goes with it: the driver's context, textures and frames, the
    // composer's pictures and sound, and what the allocator kept of them.
    m_writerManager.release();
    m_render.init(m_renderParam);
    giveBackFreedMemory();
    ui.avPlayer->init(m_renderParam);
    ui.avPlayer->resize(previewSize);
    // The run may have changed the frame rate: the timeline, the lengths and the time label
    // follow it before the preview shows its frame again.
    showChangedSettings();
}

void Tessaly::onDvdParamChanged(QString tvMode, QString, QString channels)
{
    // Any mode other than PAL gets 30000/1001, about 29.97 frames a second, as in the constructor.
    // The rate stays in m_renderParam after the dialog closes, so the preview goes on with it.
    m_renderParam.frameRate = tvMode == QLatin1String("PAL") ? AVRational{25, 1} : AVRational{30000, 1001};
    m_renderParam.channels = channels.toInt();
    // An earlier encoding in the same run of the dialog may have asked the thread to stop.
    m_render.wait();
    // Comes after the wait, since the composer must not be set up while its thread still runs.
    m_render.init(m_renderParam);
}

#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "avwritermanager.h"
#include "mediainfo.h"
#include "mediainfowidget.h"
#include "ozmainwindow.h"
#include "storyboarddata.h"
#include "storyboardrender.h"
#include "ui_tessaly.h"

class DVDGenerateProgressDialog;
class DVDSetting;
class QAction;
class QMenu;
class QResizeEvent;
class QSlider;
class QTimer;

// File-dialog filters of the photo and audio imports, one entry per format.
extern const QString g_strPhotoFiles;
extern const QString g_strAudioFiles;

// The application's main window: the preview with its transport, the album and audio settings,
// the photo and audio strips with their editing commands, the capacity bar and "Create DVD". It
// owns the slideshow model, the frame composer and the encoding driver, and keeps the two DVD
// production dialogs for its whole life.
//
// Handlers that the form does not connect by name (every "on_" handler but the buttons' clicked
// slots) are plain members connected in the constructor, so that the form's connection by name
// only meets slots it can connect.
class Tessaly : public OzMainWindow
{
    Q_OBJECT

public:
    explicit Tessaly(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Tessaly() override;

    void retranslate() override;

    // Shows a frame after a change: pauses first, clamps to the frames that exist and refreshes
    // the timeline, the time label and the button states.
    void seek(int frame);

protected:
    void resizeEvent(QResizeEvent* event) override;

    // The file dialogs of the import commands; a test replaces them.
    virtual QStringList chooseFiles(const QString& title, const QString& folder, const QString& filter);
    virtual QString chooseFolder(const QString& title, const QString& folder);

    // The file-dialog filter for a strip: all its patterns first, then one entry per format,
    // then every file.
    static QString importFilter(const QStringList& nameFilters, const QString& formats);

protected slots:
    // Transport.
    void on_play_clicked();
    void on_pause_clicked();
    void on_stop_clicked();
    void on_previous_clicked();
    void on_next_clicked();
    void on_mute_clicked();
    void on_unmute_clicked();

    // Import.
    void on_importPicture_clicked();
    void on_importPictureDir_clicked();
    void on_importAudio_clicked();

    // Editing commands of the tool bar.
    void on_deleteClip_clicked();
    void on_turnLeft_clicked();
    void on_turnRight_clicked();
    void on_mirror_clicked();
    void on_flip_clicked();
    void on_autoRotate_clicked();
    void on_restore_clicked();
    void on_moveLeft_clicked();
    void on_moveRight_clicked();
    void on_adjustOrder_clicked();

    // Create DVD.
    void on_burn_clicked();

    void photoListChanged(const QList<ImageInfo>& list);
    void audioListChanged(const QList<AudioInfo>& list);
    void changeScrollRange();
    void photoItemSelectChanged();
    void audioItemSelectChanged();
    void updateProgress();
    // Lengths, timeline range, enabling, start picture and size estimate after a model change.
    void onStoryBoardDataChanged();
    // The TV standard and channel count chosen for an encoding; the bit rate is not used here.
    void onDvdParamChanged(QString tvMode, QString sampleRate, QString channels);

protected:
    // Timeline and volume.
    void on_volumePositionAction_triggered(int action);
    void on_sliderPosition_presssed();
    void on_sliderPosition_released();
    void on_sliderPositionAction_triggered(int action);
    void on_sliderPosition_changed(int pos);

    // Editing commands of the menus, the strips' selection and their context menus.
    void on_clear_clicked();
    void on_selectAll_clicked();
    void on_autoRotateAll_clicked();
    void on_autoRotatewhileImporting_clicked(bool checked);
    void on_fileProperty();
    void on_sort();
    void on_sortOrder();
    void on_photoListContextMenu(bool isPhoto, const QPoint& pos);
    void on_audioListContextMenu(const QPoint& pos);
    void on_photoListWidget_item_clicked();
    void on_audioListWidget_item_clicked();
    void on_photoListWidget_row_changed(int row);
    void on_audioListWidget_row_changed(int row);

    // Album settings.
    void on_photoDur_changed(int value);
    void on_transtionDur_changed(int value);
    void on_transition_changed(int state);
    void on_transitionType_changed();
    void on_dynamicZoom_changed(int state);
    void on_audioSetting_changed();
    void on_sync_clicked();

    // Disc type, after-burn action, preferences.
    void on_dvdTypeChanged(int index);
    void on_AfterBurnAction();
    void on_preferences_clicked();
    void on_postTaskActionIndexChanged(int index);

    void initButtonActionState();
    void maintainButtonsStatus();
    void checkAfterBurnAction();
    void updateAudioListItemsView();

    // The frame length in whole milliseconds at the output's frame rate.
    int frameMilliseconds() const;
    // A length typed or stepped in a spin box, snapped to whole frames: kept when it is a whole
    // number of frames or equals `stored`, else the next frame above when it went up from
    // `stored` and the frame below when it went down; kept within the box.
    int snappedLength(int value, int stored, const QSpinBox* box) const;
    // The pointer's place along a slider, scaled to its range.
    static int pointerValue(const QSlider* slider);

    Ui_TessalyClass ui;
    int m_playState = 0;            // 0 stopped, 1 playing, 2 paused
    QTimer* m_progressTimer = nullptr;
    RenderParam m_renderParam;
    StoryBoardData m_storyBoardData;
    StoryBoardRender m_render;
    AVWriterManager m_writerManager;
    MediaInfoWidget m_mediaInfo;
    DVDSetting* m_dvdSetting = nullptr;
    DVDGenerateProgressDialog* m_progressDialog = nullptr;
    int m_activeList = -1;          // -1 none, 0 the photo strip, 1 the audio strip
    QMenu* m_autoRotateMenu = nullptr;
    QAction* m_autoRotateAction = nullptr;
    QAction* m_autoRotateAllAction = nullptr;
    double m_pixelsPerFrame = 1.0;

private:
    // Runs the import dialog over files into a strip and closes the adding run.
    void importFiles(bool images, const QStringList& files);
    void setLength(QSpinBox* box, int length, int& storedMs, double& storedSec);
    // After an album setting changed: the refresh, then the current frame again.
    void showChangedSettings();
};

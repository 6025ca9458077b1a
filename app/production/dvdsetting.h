#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

#include "ozdialog.h"
#include "ozmdvdauthor.h"
#include "ui_dvdsetting.h"

class AVWriter;
class AVWriterManager;
class DVDGenerateProgressDialog;
class OzmBurner;
class QTimer;
class WorkFolder;
struct AudioCodecCfg;
struct VideoCodecCfg;

// The "DVD Settings" dialog: destination, volume label, speed, copies, the video and audio
// settings of the output, and the size estimate shown against the disc. The main window keeps one
// for its whole life, writes the slideshow length into videoDuration after every change and reads
// dvdSize after each updateDVDSize().
//
// Its Burn button conducts a run: the burn front end tests the destination, the encoding driver
// writes the streams, the authoring library builds the DVD folder and the front end burns it,
// keeps it or makes the image. A run works in a folder of its own, made inside the work folder
// ("TemporaryDir") and removed whole at the end when "DeleteTemp" is on.
class DVDSetting : public OzDialog
{
    Q_OBJECT

public:
    // Neither the encoding driver nor the progress dialog is owned; both outlive the dialog.
    DVDSetting(AVWriterManager* writer, DVDGenerateProgressDialog* progress, QWidget* parent,
               Qt::WindowFlags flags);
    // Aborts an authoring that still runs and waits for it.
    ~DVDSetting() override;

    // Gives the setting lists their item data, selects the defaults and enables the lists.
    void initComboBoxItemData();
    // Recomputes dvdSize from videoDuration and the current choices and shows it on the bar.
    void updateDVDSize();
    // The index of the quality item that stands for a bit rate in Mbit/s, or -1.
    int videoBitrateIdx(const QString& text) const;

    // The current choices as item-data texts: Mbit/s, "PAL"/"NTSC", kbit/s, channel count.
    QString quality() const { return m_quality.toString(); }
    QString tvStandard() const { return m_tvStandard.toString(); }
    QString audioRate() const { return m_audioRate.toString(); }
    QString channels() const { return m_channels.toString(); }
    QString discType() const { return m_discType; }
    // The folder of the current or last run; empty once it was removed.
    QString tempDir() const;
    OzmBurner* burner() const { return m_burner; }
    OzmDVDAuthor* author() const { return m_author; }

    quint64 dvdSize = 0;        // last estimate in bytes
    double videoDuration = 0.0; // slideshow length in seconds, written by the main window

    // The handlers of the target chooser, the burn front end, the encoding driver and the
    // progress dialog. Not slots, so the form's connection by name skips them.
    void on_updateSpeedList(QVector<QString> vecSpeedList);
    void on_setSpeedStatus(bool status);
    void on_setDistType(QString type);
    void on_beginGenerate();
    void on_compileEnd();
    void on_startBurnerWork(bool bsuccess, const QString& errmsg);
    void on_generateAbort();
    void on_burnFinished(bool flagRet, bool flatAfterDone);

public slots:
    void retranslate() override;
    // Refused while the destination test of a writer target runs.
    void reject() override;

    void onVideoQuality(const QString& text);
    void onTvMode(const QString& text);
    void onAudioRate(const QString& text);
    void onAudioChannel(const QString& text);
    void onCustomizedVideoBitRate(QString bitRate);
    void onStatusChanged(OzmDVDAuthor::AuthorStatus status, int titleIndex);
    void makeTempFolderClean();

    void on_btnBurn_clicked();
    void on_volumeEdit_textChanged(const QString& text);

signals:
    // Emitted at the start of each encoding, before the stream writers are made: the TV standard,
    // the audio bit rate in kbit/s and the channel count, all as item-data texts.
    void dvdParamChanged(QString tvMode, QString sampleRate, QString channels);

private:
    void timeEvent();
    void on_compileFailed();
    void onAuthorFinished();
    // The burner checks the DVD at its name against what authoring wrote before it calls it done.
    void handWrittenDvdToBurner();

    void customizeVideoQuality();
    void showQuality();
    QString workFolder() const;
    static bool deleteTempFiles();
    // What a failed step said, unless the work folder's disk is full: then that, with the folder
    // and the room the run needs, since tools report a full disk in words of their own.
    QString failureOrFullDisk(const QString& reason) const;
    // The work folder cannot be had: says which folder is in the way.
    void alertNoWorkFolder();
    // Removes the run folders in the work folder that belong to processes that are gone.
    void removeOrphanedRunFolders() const;
    // Makes the run's folder in the work folder; empty when made, else why not.
    QString makeRunFolder();
    // The destination test ended without a run: Burn is offered again, and the run's folder goes.
    void endRefusedDestinationTest();
    // Why `folder` cannot hold a run's files: another user's link on its way, or a folder on its
    // way that another user could rename or replace things in; empty when it can.
    QString workFolderProblem(const QString& folder) const;
    void alertWorkFolderUnsafe(const QString& folder, const QString& reason);
    // False when a stream file cannot be made; `error` then holds the writer's reason.
    bool startCompile(QString& error);
    bool addWriter(const QString& name, const VideoCodecCfg& video, const AudioCodecCfg& audio, QString& error);
    static QString withReason(const QString& step, const QString& reason);
    void startAuthor();
    // Ends the run in the failed state with `title` for the user; nothing of it goes on.
    void failRun(const QString& title);
    // Ends the run as failed in authoring, with authoring's reason.
    void failAuthoring();
    void endRunSteps();
    void setDestinationTestRunning(bool running);
    // True while a stopped step may still write into the run folder.
    bool stoppedStepStillRuns() const;
    // Waits a bounded time, handling events, until no stopped step runs.
    void waitForStoppedStep();
    void runAfterBurnAction();
    QString runFolderPath(const QString& name) const;

    Ui_DVDSettingDlg ui;
    AVWriterManager* m_writerManager;
    OzmDVDAuthor* m_author = nullptr;
    OzmBurner* m_burner = nullptr;
    // The current or last run's folder, removed with its contents when it goes unless it is kept.
    std::unique_ptr<WorkFolder> m_runFolder;
    DVDGenerateProgressDialog* m_progressDialog;
    int m_copies = 1;
    QVariant m_quality;
    QVariant m_tvStandard;
    QVariant m_audioRate;
    QVariant m_channels;
    QString m_discType;
    QTimer* m_stepTimer;
    QTimer* m_cleanRetry;
    // 0 encoding under way, 1 encoding finished, 2 authoring finished; the step timer takes the
    // step that is due.
    int m_workState = 0;
    bool m_stepHandled = true;

    // A run is under way: encoding, authoring or output may still report to it. Signals that
    // arrive while it is not (after an abort or a failure) start nothing.
    bool m_runActive = false;
    // Authoring has reported the end of its step (success, failure or abort).
    bool m_authorDecided = false;
    // The run's DVD folder is complete and may be burned (again, for Burn Next).
    bool m_dvdReady = false;
    // The destination test of a writer target runs its disc check.
    bool m_destinationTest = false;
    // Clean-up waits for a stopped step to end.
    bool m_cleanPending = false;
    // The run failed or was aborted: what it wrote at the destination goes at clean-up.
    bool m_runFailed = false;
    // The run removes each work file once the next step has what it needs, and its folder at the
    // end ("DeleteTemp").
    bool m_deleteTempFiles = true;
};

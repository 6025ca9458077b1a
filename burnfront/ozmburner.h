#pragma once

// The burn front end (libozmburner): the run controller OzmBurner, the process-wide engine link
// DVDBurner, the target chooser OzTargetComboBox, and the error dialogs DiscErrorDialog and
// WarningMsgBox for callers that open them.

#include <QComboBox>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

#include "ozdialog.h"
#include "iburnerjob.h"
#include "orviburnercdr.h"

#if defined(OZMBURNER_LIBRARY)
#define OZMBURNER_EXPORT Q_DECL_EXPORT
#else
#define OZMBURNER_EXPORT Q_DECL_IMPORT
#endif

class QDevThreadMgr;
class WaitingDiskDialog;
namespace Ui {
class DiscErrorDialogClass;
class WarningMsgBoxClass;
}

// Target kinds of the chooser, and the volume label used when none is given.
inline const QString DATA_SBURNER = QStringLiteral("toburner");
inline const QString DATA_SFOLDER = QStringLiteral("tofolder");
inline const QString DATA_SISO = QStringLiteral("toiso");
inline const QString VOLUMENAME_DFT = QStringLiteral("My DVD");

// The progress dialog's work state.
enum generateWorkingState {
    WorkStateTextOnly = 0,
    WorkStateCreatingTitle = 1,
    WorkStateCreatingMenu = 2,
    WorkStateCreatingDVD = 3,
    WorkStateBurning = 4,
    WorkStateCheckingDisc = 5,
    WorkStateErasing = 6,
    WorkStateCreatingFolder = 7,
    WorkStateCreatingISO = 8,
    WorkStateSucceeded = 9,
    WorkStateFailed = 10,
};

// One cached disc writer.
struct OZMBURNER_EXPORT BSBurnerInfo {
    QString strName;
    QString strSecond;
    int iWriteType = 0;
    QVector<BurnDiscSpeed> vecSpeeds;
    BurnDiscSpeed maxSpeed;
};

// The disc in one cached writer.
struct OZMBURNER_EXPORT BSDiscInfo {
    int iDiscType = 0;
    QString strDiscType;
    quint64 llWriteSpeed = 0;
    quint64 llCapacity = 0;
    quint64 llFreeSize = 0;
    bool bBlank = false;
    bool bWritable = false;
    bool bErasable = false;
};

// The front end's side of a job's message channel.
class OZMBURNER_EXPORT OzBurnerCallback : public IBurnerJobCallBack {
public:
    int Message(int, const wchar_t*) override { return 0; }
    int postMessage(int msgId, int kind, int value) override { return PostOrSendMessage(msgId, kind, value, 1); }
    int sendMessage(int msgId, int kind, int value) override { return PostOrSendMessage(msgId, kind, value, 0); }
    virtual int PostOrSendMessage(int, int, int, int) { return 0; }
};

// The process-wide link to the burn engine: its device manager, the one current job, and a cache
// of the writers and their discs. The job and the device manager are released when the
// application object goes away.
class OZMBURNER_EXPORT DVDBurner {
public:
    static DVDBurner* Instance();

    // Stops the device manager for good, so that a running drive query ends at once.
    void StopBeforeExit();

    // Relays to the current job; nothing happens without one.
    bool IsRunning() const;
    void Stop();
    void SetReturn(int value);
    void SetIgnore(int value);
    void SetContinueWork(int value);

    void SetXSpeed(const QString& speed);
    void SetOnlyCheck(int value);
    void SetDirectErase(int value);
    bool onlyCheck() const { return m_onlyCheck; }
    bool directErase() const { return m_directErase; }

    // Job starters. A job still running is given a few seconds to end; true when the new job was
    // started, false when it was refused (the previous job still runs, or the engine refused it).
    bool StartCheckBurnDVDFirst(OzBurnerCallback* callback, unsigned long long size, const QString& drive);
    bool BurnDiscFromFolder(OzBurnerCallback* callback, const QString& folder, const QString& drive,
                            const QString& volume);
    bool MakeISOFromFolder(OzBurnerCallback* callback, const QString& folder, const QString& volume,
                           const QString& isoPath);

    // Why the current job failed, or why its start was refused, as the job says it; empty when it
    // gives no reason.
    QString lastFailureReason() const;

    // Opens the drive's tray; 0 when the drive cannot be opened. Any thread.
    int DuplaToolsEject(const QString& drive);

    // Cache: rebuilt on the device task thread, read (as copies) on the GUI thread.
    void UpdateDevices();
    void UpdateDiscs();
    void UpdateDiscInfo(const QString& drive);
    QVector<BSBurnerInfo> GetBurnerInfos() const;
    std::optional<BSBurnerInfo> GetBurnerInfo(const QString& name) const;
    std::optional<BSDiscInfo> GetDiscInfo(const QString& name) const;

    DVDBurner(const DVDBurner&) = delete;
    DVDBurner& operator=(const DVDBurner&) = delete;

private:
    DVDBurner();
    ~DVDBurner() = default;
    static void releaseEngine();
    void Clean();
    bool prepareJob(OzBurnerCallback* callback);
    void UpdateMacSpeedList(BSBurnerInfo& info) const;

    IDeviceManager* m_deviceManager = nullptr;
    IBurnerJob* m_job = nullptr;
    mutable QMutex m_lock;
    QString m_speed;
    QVector<BSBurnerInfo> m_writers;
    QMap<QString, BSDiscInfo> m_discs;
    bool m_onlyCheck = false;
    bool m_directErase = false;
};

// The destination list of the DVD settings: the cached writers, "Save as DVD Folder" and "Save
// as Image (.iso)". It keeps the chosen target as a kind and a value.
class OZMBURNER_EXPORT OzTargetComboBox : public QComboBox {
    Q_OBJECT

public:
    // Stand-ins for the file dialogs (tests): the chosen path, or an empty text for a cancel.
    using FolderPicker = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;
    using SaveFilePicker = std::function<QString(QWidget* parent, const QString& caption,
                                                 const QString& suggested, const QString& filter)>;
    // Empty functions restore the platform's dialogs.
    static void setPickers(FolderPicker folderPicker, SaveFilePicker saveFilePicker);

    explicit OzTargetComboBox(QWidget* parent = nullptr);

    QString targetType() const { return m_targetType; }
    QString targetValue() const { return m_targetValue; }
    QString getVolumeName() const;
    void setVolumeName(const QString& name) { m_volumeName = name; }
    void updateDisp();
    void showCustomizedText(const QString& text, int index);

    // The folder the pickers start in: Documents, then the company and product folders.
    static QString defaultSavePath();

public slots:
    void on_updateDevice();
    void on_updateDiscs();
    void on_targetCurrentIndexChanged(int index);

signals:
    void updateSpeedList(QVector<QString> vecSpeedList);
    void setSpeedStatus(bool status);
    void setDiscType(QString type);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString getCurrentBurnerDst() const;
    void updateSpeedList();
    bool refreshDataFolderTarget(int index);
    bool refreshIsoTarget(int index);
    void showPathTarget(const QString& path);

    QString m_customText;
    int m_customIndex = -1;
    QString m_targetValue;
    QString m_targetType;
    QString m_volumeName;
    int m_lastIndex = -1;
    QString m_lastFolder;
    QString m_lastIsoPath;
    QVector<QString> m_speedTexts;
};

namespace Descriptors {
struct HeldFolder;
}
struct stat;

// Drives everything after authoring: tests the destination, starts the engine's jobs for the
// chosen target, turns their messages into progress-dialog states, burns further copies and
// cleans the working folder. Never shown itself.
class OZMBURNER_EXPORT OzmBurner : public OzDialog, public OzBurnerCallback {
    Q_OBJECT

public:
    OzmBurner();
    ~OzmBurner() override;

    void initBurner(OzTargetComboBox* chooser, QWidget* mainWindow, QWidget* settingsDialog,
                    QWidget* progressDialog);

    void setDVDSize(quint64 size) { m_size = size; }
    void setTempPath(const QString& path) { m_tempPath = path; }
    void setDVDSource(const QString& folder) { m_source = folder; }
    void setBurnSpeed(const QString& speed) { m_speed = speed; }
    void setCopyNum(int copies) { m_copiesLeft = copies; }

    // Whether the run removes each work file once it is spent ("DeleteTemp"); when not, the work
    // folder holds the encoded streams, the title and the DVD folder at once.
    void setDeleteTempFiles(bool remove) { m_deleteTempFiles = remove; }
    // What authoring wrote for this run: the DVD folder and its VIDEO_TS, as it held them (their
    // device and inode tell them). A folder run is called done, and a disc or image is begun, only
    // while the DVD's name still leads to both; without it, only a folder target's held folder is
    // looked for at its name. A new run forgets it.
    void setWrittenDvd(const struct stat& folder, const struct stat& videoTs);
    // The bytes the run needs in the work folder's disk at its peak.
    quint64 workFolderNeed() const;
    // The failure of a run whose work folder's disk filled: names the folder and what was needed.
    QString workDiskFullText(const QString& folder) const;

    void checkBurnerCondition();
    QString fillDVDFolderFullPath() const;
    void startBurnWork();
    void makeTempFolderClean();
    // Removes what a failed or aborted run wrote at a folder target: the DVD folder, or the
    // folders the destination test made for it. Call it only once nothing writes there any more.
    void removeRunOutput();
    // The DVD folder the destination test checked, held open to the end of the run: authoring
    // writes into it through this descriptor, whatever happens to its name. -1 when none is held.
    int dvdFolderDescriptor() const;
    void ejectCurDevice();
    bool checkHardDiskCapacity(const QString& path, quint64 need) const;
    static QString convertSizeToStr(quint64 bytes, const QString& unit);
    // Whether the folder an image at `isoPath` goes to takes files; else an alert over `parent`
    // gives the system's reason. The target chooser asks it too, before it calls a file that
    // cannot be written one in use.
    static bool checkIsoFolderWritable(const QString& isoPath, QWidget* parent);
    // Why the DVD folder in `held` is not written into: what kept it from being held, an owner who
    // is not us or root, or names in it that others can change. Empty when it is used, or when
    // nothing is there. The target chooser asks it too, before it asks to clear the folder.
    static QString whyDvdFolderRefused(const Descriptors::HeldFolder& held);
    // Why the DVD folder in `held`, which holds files, is not cleared: another user could change
    // names on its way, and so could have put another folder of the user's at its name. Empty when
    // it may be, or holds nothing to clear.
    static QString whyDvdFolderNotCleared(const Descriptors::HeldFolder& held);
    // The refusal of the DVD folder `folder` for `reason`, in an alert over `parent`.
    static void refuseFolderTarget(const QString& folder, const QString& reason, QWidget* parent);

    int postMessage(int msgId, int kind, int value) override;
    int sendMessage(int msgId, int kind, int value) override;
    int PostOrSendMessage(int msgId, int kind, int value, int post) override;

    // Test hook: answers free-space questions in place of the file system (total and free bytes
    // of the folder; false when it cannot be asked). An empty function restores the file system.
    using FreeSpaceProbe = std::function<bool(const QString& folder, unsigned long long& total,
                                              unsigned long long& free)>;
    static void setFreeSpaceProbe(FreeSpaceProbe probe);

public slots:
    void on_deviceChange(QString strDrive, int iArrive);

signals:
    void beginGenerate();
    void setDlgStatus(QString ltitle, generateWorkingState totalstep, QString curlbl, QString nextbtnlbl,
                      bool bbtnnext, QString finishbtnlbl, bool bbtnfinish);
    void setProcess(int itotal, int icurr);
    void setCanAbort(bool canAbort);
    void setIsAbort(bool isAbort);
    void timeStop();
    void doBurnNext();
    void burnFinished(bool flagRet, bool flatAfterDone);

private:
    struct RunTarget {
        QString type;
        QString value;
        QString volume;
    };

    bool checkFolderTarget(const QString& folder);
    bool checkIsoTarget(const QString& isoPath);
    // The run keeps the streams, the title and the DVD folder in the work folder to the end.
    bool workFolderHoldsAllFiles() const;
    bool checkWorkFolderSpace();
    // The authoring tool cuts longer paths of the files it makes in a DVD folder; such a folder
    // is refused with an alert.
    bool checkAuthoringPath(const QString& dvdFolder);
    // The target's file system takes the whole DVD.
    bool checkTargetSpace();
    // Whether `folder`'s file system has `needed` bytes free; else `shortage` (with the size and the
    // disk for %1 and %2) tells the user.
    bool checkSpace(const QString& folder, quint64 needed, const QString& shortage);
    // Why the DVD this run wrote is no longer at its name (the folder target's, else the source a
    // disc or image is made of): what stands there now. Empty when it is there, or when what was
    // written is not known for a source.
    QString whyDvdNotAtItsName() const;
    // The end text of a failed run, for the run's target, with `reason`.
    QString failedText(const QString& reason) const;
    // The end text of a run stopped by the user.
    QString abortedText() const;
    QString imageFailedText(int code) const;
    // The end text of a failed burn: the code's text, then the job's reason where it gave one.
    QString burnFailedText(int code) const;
    void takeRunTarget();
    void rememberWorkFolderContents();
    void emitStatus(const QString& title, generateWorkingState state, const QString& label,
                    bool nextButton, const QString& finishLabel, bool finishEnabled);
    void show_burn_process(int percent);
    void show_erase_process(int percent);
    void show_close_cd(int value);
    int show_zr_burn_notified_check(int question);
    void showWaitDlg(bool check);
    void afterBurn(bool ok, int code, const QString& text);
    void finishRun(bool ok, bool afterDone);
    QString show_zr_burn_failed(int code) const;
    void askForDisc(const QString& reason, bool check);
    void onBurnFailed(int code);
    void queueBurnNext();
    void waitForDeviceThread();

    std::unique_ptr<QDevThreadMgr> m_devThread;
    IDevMonitor* m_devMonitor = nullptr;
    QString m_source;
    quint64 m_size = 0;
    QString m_tempPath;
    bool m_deleteTempFiles = true;
    QString m_speed;
    QString m_savedTargetType;
    QPointer<WaitingDiskDialog> m_burnPrompt;
    QPointer<WaitingDiskDialog> m_checkPrompt;
    bool m_promptShown = false;
    // A disc came into the run's writer while a job ran and no prompt was open: the job may have
    // looked before it came, and its question is then answered by it.
    bool m_discArrivedUnprompted = false;
    int m_copiesLeft = 0;
    bool m_aborted = false;
    int m_bandLow = 0;
    int m_bandHigh = 0;
    int m_phase = 0;
    bool m_erased = false;
    OzTargetComboBox* m_chooser = nullptr;
    QWidget* m_settingsDialog = nullptr;
    QWidget* m_progressDialog = nullptr;
    // What the run works on, taken once when it starts; later device refreshes change the
    // chooser, not the run.
    RunTarget m_run;
    bool m_afterActionGiven = false;
    int m_copiesBurned = 0;
    // The DVD folder of a folder target, held from the destination test to the run's end, with
    // the topmost folder the test made for it, if any.
    std::unique_ptr<Descriptors::HeldFolder> m_dvdFolder;
    // What authoring wrote for the run, when DVD production has said it.
    struct WrittenDvd;
    std::unique_ptr<WrittenDvd> m_written;
    // The work folder's sub-folders that clean-up empties, and what they held before the run.
    QMap<QString, QStringList> m_workFolderBefore;
};

// Tells the user that the disc in the writer is not of the type the burn needs. It records only
// whether it was closed because the drive's disc changed.
class OZMBURNER_EXPORT DiscErrorDialog : public OzDialog {
    Q_OBJECT

public:
    explicit DiscErrorDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DiscErrorDialog() override;

    void setDiscInfo(const QString& neededType, const QString& discType);
    void setMyTitle(const QString& title);
    // Closed from outside; `byDeviceChange` when a disc change closed it.
    void closeWindow(bool byDeviceChange);
    bool closedByDeviceChange() const { return m_closedByDeviceChange; }

public slots:
    void retranslate() override;
    void slotCancelButtonClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_closedByDeviceChange = false;
    bool m_closingFromOutside = false;
    std::unique_ptr<Ui::DiscErrorDialogClass> ui;
};

// Lists errors in a table and asks whether to ignore them or abort; its check box makes every
// later error of a conversion be ignored (the preference "IGNORE_ERROR_CONVERT").
class OZMBURNER_EXPORT WarningMsgBox : public OzDialog {
    Q_OBJECT

public:
    // Starts with abort set and the ignore-all preference cleared.
    explicit WarningMsgBox(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~WarningMsgBox() override;

    void setErrorMsg(const QString& message);
    void setMyTitle(const QString& title);
    void setRowCount(int rows);
    void setColumnCount(int columns);
    void setRowHeight(int row, int height);
    void setColumnWidth(int column, int width);
    void setHeaderData(const QStringList& labels);
    void setTableShow(bool show);
    // The alignment of every column's header.
    void setTextAlignment(int alignment);
    // Adds a row at the end, filled with the first texts, one per column, when there are enough
    // for every column (else left empty); the column count, or the number of texts when fewer.
    int appendRow(const QStringList& texts);
    bool isAbort() const { return m_abort; }

public slots:
    void retranslate() override;

private slots:
    void on_ignoreButton_clicked();
    void on_abortButton_clicked();
    void on_checkBox_stateChanged(int state);

private:
    bool m_abort = true;
    std::unique_ptr<Ui::WarningMsgBoxClass> ui;
};

// The ignore-all preference of conversion errors.
OZMBURNER_EXPORT void setIgnoreConvertErrorAll(bool ignore);
OZMBURNER_EXPORT bool ignoreConvertErrorAll();

Q_DECLARE_METATYPE(generateWorkingState)

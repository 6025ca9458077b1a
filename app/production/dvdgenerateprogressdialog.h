#pragma once

#include <QDateTime>
#include <QFont>
#include <QMovie>
#include <QString>
#include <QTimer>

#include "ozdialog.h"
#include "ozmburner.h"
#include "ui_dvdgenerateprogressdialog.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;

// The progress dialog of a DVD run: the steps of the run, the progress of the current one, the
// elapsed time, and the buttons that abort, close or burn one more disc. Kept for the program's
// life and reused by every run; not shown until a run starts. Its work state follows the status
// calls of the settings dialog and of the burn front end; it closes only once a run has ended.
class DVDGenerateProgressDialog : public OzDialog
{
    Q_OBJECT

public:
    // The icon of a step row.
    enum stepState { StepIdle = 0, StepWork = 1, StepSuccess = 2, StepFail = 3, StepNone = 4 };
    // The text colour of a step row.
    enum colorState { ColorBlack = 0, ColorRed = 1 };

    DVDGenerateProgressDialog(QWidget* parent, Qt::WindowFlags flags);
    ~DVDGenerateProgressDialog() override;

    bool canAbort() const { return m_canAbort; }
    bool isAborted() const { return m_aborted; }
    generateWorkingState lastWorkState() const { return m_lastWorkState; }
    // Not a slot, so the form's connection by name skips it.
    void on_creatingTitleStatus(int total, int index);
    QString targetKind() const { return m_targetKind; }
    bool elapsedTimerActive() const { return m_elapsedTimer.isActive(); }

public slots:
    void setDlgStatus(QString ltitle, generateWorkingState totalstep, QString curlbl, QString nextbtnlbl,
                      bool bbtnnext, QString finishbtnlbl, bool bbtnfinish);
    // The current step's progress in percent (encoding, authoring).
    void setProcess(int percent);
    // The burn front end's progress: the bar shows the overall band value; the step's own
    // percent is not shown.
    void setProcess(int itotal, int icurr);
    void setCanAbort(bool flag);
    void setIsAbort(bool flag);
    void setLastWorkState(generateWorkingState state);
    void initStepInfo(const QString& targetKind, bool withMenu);
    void timeStart();
    void timeStop();
    // One more disc of a writer run; nothing for the other targets.
    void doBurnNext();
    void setDispByResult(bool shown);
    void retranslate() override;

signals:
    void btnburnnextclicked(bool bsuccess, const QString& errmsg);
    void generateAbort();
    void cleantempfolder();
    void postTaskActionsIndexChanged(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_btnFinish_clicked();
    void on_btnBurnNext_clicked();
    void on_minimizeToTaskbar_clicked();
    void on_postTaskActions_currentIndexChanged(int index);

private:
    // Not slots, so the form's connection by name skips them.
    void on_setProcessCurVal(int value);
    void showElapsedTime();

    // Rows 1 to n-1 succeeded, row n shows `state`.
    void setStepState(int n, stepState state);
    void setStepStateFlag(QLabel* label, QMovie& movie, stepState state);
    void setLabelStyleSheet(QLabel* label, colorState color);
    // The row of the step that was running when the run failed.
    void updateFailState();
    void hideAfterRunControls(bool nextButtonShown);
    // The close handling of the Finish button, the Escape key and the window system.
    void closeByUser();
    // Shifted one row down when the run has a menu row.
    int row(int plainRow) const { return m_withMenu && plainRow > 1 ? plainRow + 1 : plainRow; }
    QLabel* iconLabel(int n) const;
    QLabel* textLabel(int n) const;

    Ui_DVDGenerateProgressDialogClass ui;
    QTimer m_elapsedTimer;
    QDateTime m_startTime;
    generateWorkingState m_lastWorkState = WorkStateTextOnly;
    QString m_targetKind;
    bool m_withMenu = false;
    // The large title's own size; a long title (a failure that names paths) takes the dialog's.
    QFont m_titleFont;
    QString m_skinDir;
    QMovie m_movies[6];
    bool m_canAbort = false;
    bool m_aborted = false;
};

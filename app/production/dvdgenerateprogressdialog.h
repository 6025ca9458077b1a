#pragma once

#include <QTimer>

#include "ozdialog.h"
#include "ui_dvdgenerateprogressdialog.h"

// The progress dialog of a DVD run: the steps of the run, the progress of the current one, the
// elapsed time, and the buttons that abort, close or burn one more disc. Kept for the program's
// life and reused by every run; not shown until a run starts.
class DVDGenerateProgressDialog : public OzDialog
{
    Q_OBJECT

public:
    DVDGenerateProgressDialog(QWidget* parent, Qt::WindowFlags flags);
    ~DVDGenerateProgressDialog() override;

    bool elapsedTimerActive() const { return m_elapsedTimer.isActive(); }

public slots:
    // The current step's progress in percent.
    void setProcess(int percent);

signals:
    void postTaskActionsIndexChanged(int index);

private slots:
    void on_postTaskActions_currentIndexChanged(int index);

private:
    // The percentage under the bar. Not a slot, so the form's connection by name skips it.
    void on_setProcessCurVal(int value);

    Ui_DVDGenerateProgressDialogClass ui;
    QTimer m_elapsedTimer;
};

#pragma once

#include "ozdialog.h"
#include "ui_waitingdiskdialog.h"

// The modal prompt shown while a burn job waits for a suitable disc. It only records how it was
// closed; the run controller reads the flags after exec() and answers the job.
class WaitingDiskDialog : public OzDialog {
    Q_OBJECT

public:
    explicit WaitingDiskDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setWaitDiscReason(const QString& reason);
    // Starts a showing: clears manual cancel and ignore. The hint row shows only for a non-blank hint.
    void setWaitDiscInfo(const QString& neededType, const QString& discType, const QString& neededSize,
                         const QString& freeSize, const QString& hint);
    void showIgnoreBtn(bool show);
    void setMyTitle(const QString& title);
    // Closed from outside (a disc arrived): no abort question, manual cancel left as it is.
    void closeWindow(bool byDeviceChange);

    bool manualCancel() const { return m_manualCancel; }
    bool ignore() const { return m_ignore; }
    bool closedByDeviceChange() const { return m_closedByDeviceChange; }
    void setIsCheck(bool isCheck) { m_isCheck = isCheck; }

public slots:
    void retranslate() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_ignoreButton_clicked();
    void on_cancelButton_clicked();

private:
    Ui::WaitingDiskDialogClass ui;
    bool m_manualCancel = false;
    bool m_ignore = false;
    bool m_isCheck = true;
    bool m_closedByDeviceChange = false;
    bool m_closingFromOutside = false;
};

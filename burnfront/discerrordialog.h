#pragma once

#include "ozdialog.h"
#include "ui_discerrordialog.h"

// Tells the user that the disc in the writer is not of the type the burn needs. It records only
// whether it was closed because the drive's disc changed.
class DiscErrorDialog : public OzDialog {
    Q_OBJECT

public:
    explicit DiscErrorDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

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
    Ui::DiscErrorDialogClass ui;
};

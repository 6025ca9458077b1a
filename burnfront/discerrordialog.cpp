/*
 * Shows the disc types it is given and keeps track of what closed it. Cancel, Escape and
 * closeWindow all end in close(), so closeEvent is the one place that decides whether the
 * disc-change flag survives. The flag is meant to be read once the dialog has closed.
 */
#include "ozmburner.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "ozpref.h"
#include "ozwidgethelper.h"
#include "ui_discerrordialog.h"

DiscErrorDialog::DiscErrorDialog(QWidget* parent, Qt::WindowFlags flags)
    : OzDialog(parent, flags)
    , ui(std::make_unique<Ui::DiscErrorDialogClass>())
{
    ui->setupUi(this);
    setWindowTitle(OzPref::instance()->product_name());
    widgetHelper()->enableRestoreFrameGeometry(false, false, false);
    connect(ui->cancelButton, &QPushButton::clicked, this, &DiscErrorDialog::slotCancelButtonClicked);
}

DiscErrorDialog::~DiscErrorDialog() = default;

void DiscErrorDialog::setDiscInfo(const QString& neededType, const QString& discType)
{
    ui->needDiscTypeValueLabel->setText(neededType);
    ui->currentDiscTypeValueLabel->setText(discType);
    adjustSizeV2();
}

void DiscErrorDialog::setMyTitle(const QString& title)
{
    widgetHelper()->setAllWindowTitle(title);
}

void DiscErrorDialog::slotCancelButtonClicked()
{
    close();
}

void DiscErrorDialog::closeWindow(bool byDeviceChange)
{
    // The close handling below would take the flag back; a close from outside keeps it.
    m_closedByDeviceChange = byDeviceChange;
    m_closingFromOutside = true;
    close();
    // close() delivers its event before it returns, so the mark covers just this one close.
    m_closingFromOutside = false;
}

void DiscErrorDialog::closeEvent(QCloseEvent* event)
{
    // A user's close clears a true left by an earlier closeWindow(true), so a dialog shown again
    // does not report it.
    if (!m_closingFromOutside)
        m_closedByDeviceChange = false;
    OzDialog::closeEvent(event);
}

void DiscErrorDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    OzDialog::keyPressEvent(event);
}

void DiscErrorDialog::retranslate()
{
    ui->retranslateUi(this);
    adjustSizeV2();
}

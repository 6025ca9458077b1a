/*
 * Shows which disc is needed and which is present, and records how the waiting ended. Escape and
 * both buttons lead through closeEvent(), which may ask before it accepts; closeWindow() passes
 * through it without a question. The flags left behind tell the outcomes apart.
 */
#include "waitingdiskdialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "ozmessagebox.h"
#include "ozpref.h"
#include "ozwidgethelper.h"

WaitingDiskDialog::WaitingDiskDialog(QWidget* parent, Qt::WindowFlags flags)
    : OzDialog(parent, flags)
{
    ui.setupUi(this);
    setWindowTitle(OzPref::instance()->product_name());
    widgetHelper()->enableRestoreFrameGeometry(false, false, false);
}

void WaitingDiskDialog::setWaitDiscReason(const QString& reason)
{
    ui.labelreason->setText(reason);
    adjustSizeV2();
}

void WaitingDiskDialog::setWaitDiscInfo(const QString& neededType, const QString& discType,
                                        const QString& neededSize, const QString& freeSize,
                                        const QString& hint)
{
    // Clears the results of an earlier wait, so that they are not taken for the answer to this
    // one.
    m_manualCancel = false;
    m_ignore = false;
    ui.labelneeddisctypevalue->setText(neededType);
    ui.labeldisctypevalue->setText(discType);
    ui.labelneedsizevalue->setText(neededSize);
    ui.labeldiscfreevalue->setText(freeSize);
    ui.labelalerm->setText(hint);
    ui.labelalerm->setVisible(!hint.trimmed().isEmpty());
    adjustSizeV2();
}

void WaitingDiskDialog::showIgnoreBtn(bool show)
{
    ui.ignoreButton->setVisible(show);
}

void WaitingDiskDialog::setMyTitle(const QString& title)
{
    widgetHelper()->setAllWindowTitle(title);
}

void WaitingDiskDialog::closeWindow(bool byDeviceChange)
{
    m_closedByDeviceChange = byDeviceChange;
    if (byDeviceChange)
        m_ignore = false;
    // Raised only around close(), whose close event arrives before the call returns; a later close
    // by the user is again handled as such.
    m_closingFromOutside = true;
    close();
    m_closingFromOutside = false;
}

void WaitingDiskDialog::retranslate()
{
    ui.retranslateUi(this);
    adjustSizeV2();
}

void WaitingDiskDialog::keyPressEvent(QKeyEvent* event)
{
    // The plain dialog would reject at once; Escape goes through the close handling instead, so
    // that it counts as a cancel only once the close is accepted.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    OzDialog::keyPressEvent(event);
}

void WaitingDiskDialog::closeEvent(QCloseEvent* event)
{
    // A close from the program neither asks nor counts as a manual cancel.
    if (m_closingFromOutside) {
        OzDialog::closeEvent(event);
        return;
    }
    m_closedByDeviceChange = false;
    if (!m_isCheck && !m_ignore) {
        const QMessageBox::StandardButton answer =
            OzMessageBox::question(tr("Are you sure you want to abort?"), QString(),
                                   QMessageBox::Yes | QMessageBox::No, this, QMessageBox::No, true);
        if (answer != QMessageBox::Yes) {
            // Ignoring the event keeps the dialog open, with the manual cancel flag still unset.
            event->ignore();
            return;
        }
    }
    // Also set when the ignore button closed the dialog, so both flags can be true together.
    m_manualCancel = true;
    OzDialog::closeEvent(event);
}

void WaitingDiskDialog::on_ignoreButton_clicked()
{
    // Must be set before close(), because closeEvent() reads it to skip the question.
    m_ignore = true;
    close();
}

void WaitingDiskDialog::on_cancelButton_clicked()
{
    m_ignore = false;
    close();
}

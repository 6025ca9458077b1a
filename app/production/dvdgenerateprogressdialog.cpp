#include "dvdgenerateprogressdialog.h"

#include "ozpref.h"
#include "ozwidgethelper.h"

DVDGenerateProgressDialog::DVDGenerateProgressDialog(QWidget* parent, Qt::WindowFlags flags)
    : OzDialog(parent, flags)
{
    ui.setupUi(this);
    ui.pgbCurrentTask->setRange(0, 100);
    ui.pgbCurrentTask->setValue(0);
    ui.btnBurnNext->setEnabled(false);
    ui.btnBurnNext->hide();
    ui.minimizeToTaskbar->show();
    ui.btnFinish->setEnabled(true);

    m_elapsedTimer.setInterval(1000);
    connect(ui.pgbCurrentTask, &QProgressBar::valueChanged, this, &DVDGenerateProgressDialog::on_setProcessCurVal);
    on_setProcessCurVal(0);

    widgetHelper()->setAllWindowTitle(OzPref::instance()->product_name());
    widgetHelper()->enableRestoreFrameGeometry(false, false, false);
    setFixedWidth(500);
    // The action after a run comes from the stored preference; this list stays hidden.
    ui.label->hide();
    ui.postTaskActions->hide();
}

DVDGenerateProgressDialog::~DVDGenerateProgressDialog() = default;

void DVDGenerateProgressDialog::setProcess(int percent)
{
    ui.pgbCurrentTask->setValue(percent);
}

void DVDGenerateProgressDialog::on_postTaskActions_currentIndexChanged(int index)
{
    emit postTaskActionsIndexChanged(index);
}

void DVDGenerateProgressDialog::on_setProcessCurVal(int value)
{
    ui.processCurVal->setText(QStringLiteral("%1%").arg(qBound(0, value, 100)));
}

/*
 * Fills the error table and turns clicks into two answers of different reach: the abort flag lives
 * in the box, while ignore-all goes through OzPref and can be read without one. Callers size the
 * columns first, since labels, header alignment and appended rows all go by the current column
 * count. Building a box clears ignore-all, so an earlier answer has to be read before that.
 */
#include "ozmburner.h"

#include <QTableWidgetItem>

#include "ozpref.h"
#include "ozwidgethelper.h"
#include "ui_warningmsgbox.h"

namespace {

const QString REG_IGNOREERROR = QStringLiteral("IGNORE_ERROR_CONVERT");

} // namespace

void setIgnoreConvertErrorAll(bool ignore)
{
    OzPref::instance()->setValue(REG_IGNOREERROR, ignore ? 1 : 0, false);
}

bool ignoreConvertErrorAll()
{
    OzPref* preferences = OzPref::instance();
    // A key never stored counts as not ignoring, and so does a stored value other than 1.
    if (!preferences->hasKey(REG_IGNOREERROR))
        return false;
    return preferences->value(REG_IGNOREERROR, QVariant()).toInt() == 1;
}

WarningMsgBox::WarningMsgBox(QWidget* parent, Qt::WindowFlags flags)
    : OzDialog(parent, flags)
    , ui(std::make_unique<Ui::WarningMsgBoxClass>())
{
    ui->setupUi(this);
    setWindowTitle(OzPref::instance()->product_name());
    widgetHelper()->enableRestoreFrameGeometry(false, false, false);
    setIgnoreConvertErrorAll(false);
}

WarningMsgBox::~WarningMsgBox() = default;

void WarningMsgBox::setErrorMsg(const QString& message)
{
    ui->labelinfo->setText(message);
    adjustSizeV2();
}

void WarningMsgBox::setMyTitle(const QString& title)
{
    widgetHelper()->setAllWindowTitle(title);
}

void WarningMsgBox::setRowCount(int rows)
{
    ui->tableWidget->setRowCount(rows);
}

void WarningMsgBox::setColumnCount(int columns)
{
    ui->tableWidget->setColumnCount(columns);
}

void WarningMsgBox::setRowHeight(int row, int height)
{
    ui->tableWidget->setRowHeight(row, height);
}

void WarningMsgBox::setColumnWidth(int column, int width)
{
    ui->tableWidget->setColumnWidth(column, width);
}

void WarningMsgBox::setHeaderData(const QStringList& labels)
{
    ui->tableWidget->setHorizontalHeaderLabels(labels);
}

void WarningMsgBox::setTableShow(bool show)
{
    ui->tableWidget->setVisible(show);
}

void WarningMsgBox::setTextAlignment(int alignment)
{
    // Only the columns present now are aligned; with a count of 0 nothing happens.
    for (int column = 0; column < ui->tableWidget->columnCount(); ++column) {
        // A column without header labels has no header item yet: one is made to carry the
        // alignment, and labels set later keep it.
        QTableWidgetItem* header = ui->tableWidget->horizontalHeaderItem(column);
        if (!header) {
            header = new QTableWidgetItem;
            ui->tableWidget->setHorizontalHeaderItem(column, header);
        }
        header->setTextAlignment(Qt::Alignment(alignment));
    }
}

int WarningMsgBox::appendRow(const QStringList& texts)
{
    const int columns = ui->tableWidget->columnCount();
    const int row = ui->tableWidget->rowCount();
    ui->tableWidget->insertRow(row);
    // The row is already in by now, so too few texts still leave it there, blank: with 3 columns,
    // 2 texts return 2, while 4 texts fill 3 cells and return 3.
    if (texts.size() < columns)
        return int(texts.size());
    for (int column = 0; column < columns; ++column)
        ui->tableWidget->setItem(row, column, new QTableWidgetItem(texts.at(column)));
    return columns;
}

void WarningMsgBox::on_ignoreButton_clicked()
{
    m_abort = false;
}

void WarningMsgBox::on_abortButton_clicked()
{
    m_abort = true;
}

void WarningMsgBox::on_checkBox_stateChanged(int state)
{
    // Any state but unchecked counts, a partly checked box (1) as well as a checked one (2).
    setIgnoreConvertErrorAll(state != 0);
}

void WarningMsgBox::retranslate()
{
    ui->retranslateUi(this);
}

#pragma once

#include <QStringList>

#include "ozdialog.h"
#include "ui_warningmsgbox.h"

// Lists errors in a table and asks whether to ignore them or abort; its check box makes every
// later error of a conversion be ignored (the preference "IGNORE_ERROR_CONVERT").
class WarningMsgBox : public OzDialog {
    Q_OBJECT

public:
    // Starts with abort set and the ignore-all preference cleared.
    explicit WarningMsgBox(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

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
    Ui::WarningMsgBoxClass ui;
};

// The ignore-all preference of conversion errors.
void setIgnoreConvertErrorAll(bool ignore);
bool ignoreConvertErrorAll();

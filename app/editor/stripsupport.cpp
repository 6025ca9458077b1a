/*
 * Carries out the drag and drop that both strips share. dragRows packs row numbers as drag data
 * and runs the drag loop; inside that loop drop unpacks them, has the strip add copies and sets
 * the action, which tells dragRows whether the originals are to be removed. A move is therefore an
 * insertion first and a removal later. Dropped files are filtered instead and handed to the
 * strip's import.
 */
#include "stripsupport.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "infoparser.h"

namespace StripSupport {

QByteArray encodeRows(const QList<int>& rows)
{
    QByteArray data = QByteArray::number(rows.size());
    data.append('\0');
    for (int row : rows) {
        data.append(QByteArray::number(row));
        data.append('\0');
    }
    return data;
}

bool decodeRows(const QByteArray& data, QList<int>* rows)
{
    rows->clear();
    const QList<QByteArray> fields = data.split('\0');
    bool ok = false;
    // Rows 2 and 5 travel as the texts 2, 2 and 5; the split gives four fields with an empty last
    // one, so a count of 2 is the highest that passes.
    const int count = fields.value(0).toInt(&ok);
    // Every field but the last was ended by a zero byte.
    if (!ok || count < 0 || count > fields.size() - 2)
        return false;
    for (int i = 1; i <= count; ++i) {
        const int row = fields.at(i).toInt(&ok);
        // Strictly ascending order also rules out duplicates, so no item is copied twice. The list
        // is emptied on failure so that no partial result is left.
        if (!ok || row < 0 || (!rows->isEmpty() && row <= rows->constLast())) {
            rows->clear();
            return false;
        }
        rows->append(row);
    }
    return true;
}

QList<int> sortedSelectedRows(const QListWidget* strip)
{
    QList<int> rows;
    for (const QListWidgetItem* item : strip->selectedItems())
        rows.append(strip->row(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

int contentLength(const QListWidget* strip)
{
    if (strip->count() == 0)
        return 0;
    // The rectangle is in viewport coordinates and shifts with scrolling: an item ending at 300
    // while scrolled by 200 ends at 500 in the content.
    const QRect last = strip->visualItemRect(strip->item(strip->count() - 1));
    return last.x() + last.width() + strip->horizontalScrollBar()->value();
}

void paintDropHint(QListWidget* strip, const QString& text)
{
    QWidget* viewport = strip->viewport();
    int left = strip->spacing() + 4 - strip->horizontalScrollBar()->value();
    if (strip->count() > 0) {
        const QRect last = strip->visualItemRect(strip->item(strip->count() - 1));
        left = last.x() + last.width() + strip->spacing() + 4;
    }
    const QRect box(left, 3, qMax(240, strip->fontMetrics().horizontalAdvance(text)), viewport->height() - 7);
    QPainter painter(viewport);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
    painter.setPen(Qt::DashLine);
    painter.drawRect(box);
}

QStringList chooseFilesToImport(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Qt's own dialog hides the names its filter leaves out, and so refuses them typed in; shown
    // greyed instead, they are still taken when typed. Platform dialogs have no such model.
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        model->setNameFilterDisables(true);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

void acceptEnteringDrag(QDragEnterEvent* event, const QStringList& nameFilters, const QString& ownFormat)
{
    // URLs decide alone when there are any: the strip's own format is then not looked at.
    const QMimeData* data = event->mimeData();
    const bool wanted = data->hasUrls() ? !filesFromUrls(data->urls(), nameFilters, true).isEmpty()
                                        : data->hasFormat(ownFormat);
    if (wanted)
        event->acceptProposedAction();
    else
        event->ignore();
}

bool dragMoved(const QMouseEvent* event, const QPoint& pressedAt)
{
    return (event->buttons() & Qt::LeftButton)
           && (event->position().toPoint() - pressedAt).manhattanLength() > QApplication::startDragDistance();
}

QList<QListWidgetItem*> dragRows(QListWidget* strip, const QList<int>& rows, const QString& ownFormat,
                                 const std::function<Qt::DropAction(QDrag*)>& exec)
{
    // Pointers are taken before the drag runs, because the copies a drop inserts shift the row
    // numbers.
    QList<QListWidgetItem*> dragged;
    for (int r : rows)
        dragged.append(strip->item(r));
    auto* data = new QMimeData;
    data->setData(ownFormat, encodeRows(rows));
    auto* drag = new QDrag(strip);
    drag->setMimeData(data);
    return exec(drag) == Qt::MoveAction ? dragged : QList<QListWidgetItem*>();
}

void drop(QListWidget* strip, QDropEvent* event, bool ownDrag, int insertRow, const DropTarget& target)
{
    const QMimeData* data = event->mimeData();
    const int dropRow = insertRow;
    Qt::DropAction action = Qt::CopyAction;
    if (ownDrag) {
        action = (event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
        QList<int> rows;
        if (data->hasFormat(target.ownFormat) && decodeRows(data->data(target.ownFormat), &rows)) {
            // With itemRows 2, moving rows 0 and 1 to before row 4 inserts before row 6 if the
            // strip is that long; a copy or a backward move stays at 4.
            const QList<int> selected = sortedSelectedRows(strip);
            // Items moved forward land after the item dropped on: the originals before it go
            // when the drag ends.
            if (!selected.isEmpty() && selected.constLast() < insertRow && action == Qt::MoveAction)
                insertRow = qMin(insertRow + target.itemRows, strip->count());
            target.addCopies(rows, insertRow);
        }
    } else if (data->hasUrls()) {
        const QStringList files = filesFromUrls(data->urls(), target.nameFilters, true);
        if (!files.isEmpty()) {
            // The import dialog is modal; it runs once the drop has been accepted and the
            // drag source has been told.
            QTimer::singleShot(0, strip, [importFiles = target.importFiles, files, insertRow] {
                // The values are captured by copy because target may be gone by now; with strip as
                // context, nothing runs once the strip is destroyed.
                importFiles(files, insertRow);
            });
        }
    }
    strip->setCurrentRow(dropRow);
    // setCurrentRow has already reported a real change, so listeners must bear hearing the same
    // row twice.
    emit strip->currentRowChanged(dropRow);
    // This is the action the drag loop returns to dragRows.
    event->setDropAction(action);
    event->accept();
}

QString tooltipLine(const QString& label, const QString& value)
{
    // Only value is escaped; label goes in as markup.
    return QStringLiteral("<nobr>") + label + QStringLiteral(":&nbsp;<b>") + value.toHtmlEscaped()
         + QStringLiteral("</b><nobr/>");
}

} // namespace StripSupport

#include "stripsupport.h"

#include <QDragEnterEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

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
    const int count = fields.value(0).toInt(&ok);
    // Every field but the last was ended by a zero byte.
    if (!ok || count < 0 || count > fields.size() - 2)
        return false;
    for (int i = 1; i <= count; ++i) {
        const int row = fields.at(i).toInt(&ok);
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

void acceptEnteringDrag(QDragEnterEvent* event, const QStringList& nameFilters, const QString& ownFormat)
{
    const QMimeData* data = event->mimeData();
    const bool wanted = data->hasUrls() ? !filesFromUrls(data->urls(), nameFilters, true).isEmpty()
                                        : data->hasFormat(ownFormat);
    if (wanted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void finishDrop(QListWidget* strip, QDropEvent* event, int dropRow, Qt::DropAction action)
{
    strip->setCurrentRow(dropRow);
    emit strip->currentRowChanged(dropRow);
    event->setDropAction(action);
    event->accept();
}

QString tooltipLine(const QString& label, const QString& value)
{
    return QStringLiteral("<nobr>") + label + QStringLiteral(":&nbsp;<b>") + value.toHtmlEscaped()
         + QStringLiteral("</b><nobr/>");
}

} // namespace StripSupport

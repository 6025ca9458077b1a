/*
 * Routes a list widget's mouse, drag and drop events to the shared StripSupport functions, adding
 * what the widget alone knows: the press point, its data format and its name filters.
 */
#include "striplistwidget.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMouseEvent>

StripListWidget::StripListWidget(const char* ownFormat, const QStringList& nameFilters, QWidget* parent)
    : QListWidget(parent)
    , m_ownFormat(QString::fromLatin1(ownFormat))
    , m_nameFilters(nameFilters)
{
    setDropIndicatorShown(true);
}

void StripListWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragStartPos = event->position().toPoint();
    QListWidget::mousePressEvent(event);
}

void StripListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    StripSupport::acceptEnteringDrag(event, m_nameFilters, m_ownFormat);
}

void StripListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // Whether the drag is wanted was settled on entering, so it is accepted at any position, over
    // gaps as well as over items.
    event->accept();
}

bool StripListWidget::isOwnDrag(const QDropEvent* event) const
{
    // A drag from another application has a null source, so it compares as foreign.
    return event->source() == this;
}

Qt::DropAction StripListWidget::execDrag(QDrag* drag)
{
    // Without the move action on offer, dragRows would have no items to hand back.
    return drag->exec(Qt::CopyAction | Qt::MoveAction);
}

bool StripListWidget::dragStarted(const QMouseEvent* event) const
{
    return StripSupport::dragMoved(event, m_dragStartPos);
}

QList<QListWidgetItem*> StripListWidget::dragOwnRows(const QList<int>& rows)
{
    return StripSupport::dragRows(this, rows, m_ownFormat, [this](QDrag* drag) { return execDrag(drag); });
}

void StripListWidget::dropOn(QDropEvent* event, int insertRow, StripSupport::DropTarget target)
{
    target.ownFormat = m_ownFormat;
    target.nameFilters = m_nameFilters;
    StripSupport::drop(this, event, isOwnDrag(event), insertRow, target);
}

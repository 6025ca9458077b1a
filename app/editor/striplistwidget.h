#pragma once

#include <QList>
#include <QListWidget>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "stripsupport.h"

class QDrag;

// What the photo and audio strips share of drag and drop: where a drag starts, which drags may
// enter, their own drags as rows, and the seams a test replaces (whose drag it is, the
// platform's drag loop).
class StripListWidget : public QListWidget
{
    Q_OBJECT

public:
    // ownFormat names the strip's drag data; nameFilters are the patterns of the files a drop
    // imports, read at each drag (the main window fills them after the strips exist).
    StripListWidget(const char* ownFormat, const QStringList& nameFilters, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;

    // Whether a drop comes from a drag this strip started: only those may carry row data.
    virtual bool isOwnDrag(const QDropEvent* event) const;
    // Runs the strip's own drag to its end and returns the action the drop chose.
    virtual Qt::DropAction execDrag(QDrag* drag);

    // The left button moved far enough from where it was pressed to start a drag.
    bool dragStarted(const QMouseEvent* event) const;
    // Drags these rows as the strip's own drag data; the dragged items when the drag ended in a
    // move (the drop has added their copies), for the strip to remove, else none.
    QList<QListWidgetItem*> dragOwnRows(const QList<int>& rows);
    // Handles a drop before insertRow with the strip's format and name filters filled in.
    void dropOn(QDropEvent* event, int insertRow, StripSupport::DropTarget target);

private:
    const QString m_ownFormat;
    const QStringList& m_nameFilters;
    QPoint m_dragStartPos;
};

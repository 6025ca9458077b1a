#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

class QDragEnterEvent;
class QDropEvent;
class QListWidget;

// Item sizes of the photo and audio strips. Photo thumbnails are the photo item less 8 by 6;
// audio items take their width from the clip's length.
inline const QSize photoItemSize(88, 66);
inline const QSize transItemSize(44, 33);
inline const QSize audioItemSize(0, 32);

// Sort keys of both strips and of the main window's sort menu.
enum SortType {
    SortByName = 0,  // path text
    SortByDate = 1,  // modification time
    SortByType = 2,  // suffix
    SortBySize = 3,  // file size
};

namespace StripSupport {

// Drag data of a strip's own drags ("ImageList", "AudioList"): the decimal count, then one decimal
// row number per dragged item in ascending order, each text ended by a zero byte. Rows, never
// addresses: the drop checks them against the strip before it uses them.
QByteArray encodeRows(const QList<int>& rows);
// The rows of drag data, or false when the data is malformed: a count that is not a number, fewer
// entries than counted, or rows that are not strictly ascending non-negative numbers.
bool decodeRows(const QByteArray& data, QList<int>* rows);

// The selected rows of a strip, sorted.
QList<int> sortedSelectedRows(const QListWidget* strip);
// The pixel length of a strip's content: the right edge of its last item plus the scroll offset.
int contentLength(const QListWidget* strip);
// The dashed hint box after the last item; call at the end of the strip's paintEvent.
void paintDropHint(QListWidget* strip, const QString& text);

// A drag entering a strip is accepted when it brings files matching nameFilters (folders expanded)
// or, without URLs, drag data of the strip's own format.
void acceptEnteringDrag(QDragEnterEvent* event, const QStringList& nameFilters, const QString& ownFormat);

// Ends a drop on a strip: the drop row becomes the current row and is reported even when it did
// not change, and the event is accepted with `action`.
void finishDrop(QListWidget* strip, QDropEvent* event, int dropRow, Qt::DropAction action);

// One line of an item's rich-text tooltip; `value` is plain text and is escaped here.
QString tooltipLine(const QString& label, const QString& value);

// The order of two photo or clip records by a sort key; any other key gives false.
template <typename Record>
bool recordLessThan(const Record& a, const Record& b, SortType key, bool ascending)
{
    const Record& first = ascending ? a : b;
    const Record& second = ascending ? b : a;
    switch (key) {
    case SortByName: return first.path < second.path;
    case SortByDate: return first.modified < second.modified;
    case SortByType: return first.suffix < second.suffix;
    case SortBySize: return first.size < second.size;
    }
    return false;
}

} // namespace StripSupport

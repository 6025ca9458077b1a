#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QDrag;
class QDragEnterEvent;
class QDropEvent;
class QListWidget;
class QListWidgetItem;
class QMouseEvent;
class QPoint;
class QWidget;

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

// The open dialog for several existing files that the strips' imports use. A name typed in is
// taken also when the filter does not list it: the import then reads it or says why it can't.
QStringList chooseFilesToImport(QWidget* parent, const QString& title, const QString& folder, const QString& filter);

// A drag entering a strip is accepted when it brings files matching nameFilters (folders expanded)
// or, without URLs, drag data of the strip's own format.
void acceptEnteringDrag(QDragEnterEvent* event, const QStringList& nameFilters, const QString& ownFormat);

// The left button is held and has moved farther than the drag distance from where it was pressed.
bool dragMoved(const QMouseEvent* event, const QPoint& pressedAt);

// Drags these rows of a strip as drag data of its own format, through `exec` (the strip's own
// drag loop). When the drag ended in a move, the drop has added the copies already: the answer is
// the dragged items, for the strip to remove; otherwise it is empty.
QList<QListWidgetItem*> dragRows(QListWidget* strip, const QList<int>& rows, const QString& ownFormat,
                                 const std::function<Qt::DropAction(QDrag*)>& exec);

// What a strip does with what is dropped on it.
struct DropTarget {
    QString ownFormat;
    QStringList nameFilters;
    // The rows one item takes in the strip.
    int itemRows = 1;
    // Adds copies of the items at these rows (unchecked drag data) before insertRow.
    std::function<void(const QList<int>& rows, int insertRow)> addCopies;
    // Imports dropped files before insertRow.
    std::function<void(const QStringList& files, int insertRow)> importFiles;
};

// Handles a drop on a strip before insertRow. A drag of the strip's own (`ownDrag`) moves its
// items unless Control is held; files matching the name filters (folders expanded) are imported
// once the drop is over. The drop row then becomes the current row and is reported even when it
// did not change, and the event is accepted with the action.
void drop(QListWidget* strip, QDropEvent* event, bool ownDrag, int insertRow, const DropTarget& target);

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

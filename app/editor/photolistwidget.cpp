/*
 * Keeps a strip in which photos and transitions alternate: record i of m_photoList sits at row 2 *
 * i, and transitions fill the odd rows between the photos. Photos are inserted by addFile(), which
 * leaves m_insertRow behind the new photo, and a run of adds must end with finishItemsAdding(),
 * which restores the alternation and announces the list. Moving selected photos is a quiet delete
 * followed by re-adding copies; drops and imports add through the same two methods. Code that
 * changes rows or records must keep both in step, since a record is found by halving its row.
 */
#include "photolistwidget.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QPixmap>

#include <algorithm>
#include <functional>
#include <utility>

#include "editorlogging.h"
#include "importprogress.h"
#include "infoparser.h"
#include "ozpref.h"

QStringList PhotoListWidget::m_nameFilters;

namespace {

const char* const kDragFormat = "ImageList";

// File-wide because std::sort() gets lessThan() as a plain function; sort() sets both before each
// run.
SortType s_sortType = SortByName;
bool s_ascending = true;

bool lessThan(const ImageInfo& a, const ImageInfo& b)
{
    return StripSupport::recordLessThan(a, b, s_sortType, s_ascending);
}

// The camera's orientation as operations: mirror, then flip, then the quarter turn.
void procsFromExif(ImageInfo& info)
{
    // Starts afresh, so running it twice on a photo does not double the operations. A rotation
    // other than -90 or 90 adds none.
    info.procs.clear();
    if (info.mirror)
        info.procs.append(IMAGEPROC_MIRROR);
    if (info.flip)
        info.procs.append(IMAGEPROC_FLIP);
    if (info.rotation == -90)
        info.procs.append(IMAGEPROC_TURNLEFT);
    else if (info.rotation == 90)
        info.procs.append(IMAGEPROC_TURNRIGHT);
}

// Imported photos cycle through eight pan-and-zoom paths by the bits of their import number.
void writeZoomPath(ImageInfo& info, int index)
{
    // Bit 1 reverses the first value, bit 2 the second, bit 4 the third. Index 5 gives start 25,
    // -12.5, 100 and end -25, 12.5, 50; index 8 starts over with the path of index 0.
    float start[3] = {-25.0f, -12.5f, 50.0f};
    float end[3] = {25.0f, 12.5f, 100.0f};
    if (index & 1) {
        start[0] = 25.0f;
        end[0] = -25.0f;
    }
    if (index & 2)
        std::swap(start[1], end[1]);
    if (index & 4)
        std::swap(start[2], end[2]);
    info.fxStart.kind = GLTransform::Translate;
    info.fxEnd.kind = GLTransform::Translate;
    for (int i = 0; i < 3; ++i) {
        info.fxStart.values[i] = start[i];
        info.fxEnd.values[i] = end[i];
    }
}

QListWidgetItem* newTransitionItem(PhotoListWidget* strip)
{
    auto* item = new QListWidgetItem;
    item->setSizeHint(transItemSize);
    strip->setImageForTrans(item);
    return item;
}

} // namespace

PhotoListWidget::PhotoListWidget(QWidget* parent)
    : StripListWidget(kDragFormat, m_nameFilters, parent)
{
}

void PhotoListWidget::retranslate()
{
    for (int i = 0; i < m_photoList.size(); ++i) {
        if (QListWidgetItem* photoItem = item(2 * i))
            setToolTip(m_photoList.at(i), photoItem);
    }
}

void PhotoListWidget::autoRotatewhileImporting(bool on)
{
    m_autoRotate = on;
}

void PhotoListWidget::addFile(ImageInfo& info, bool importing)
{
    // Past the end appends.
    m_insertRow = qBound(0, m_insertRow, count());
    // An odd insert row lies behind a photo, so the transition goes in first and the photo lands
    // on an even row. On photo, transition, photo with insert row 3, the transition takes row 3,
    // the photo row 4, and the insert row becomes 5.
    if (m_insertRow % 2 == 1) {
        insertItem(m_insertRow, newTransitionItem(this));
        ++m_insertRow;
    }
    // Skipped for copies being moved or dropped, which keep the operations and zoom path they
    // already have.
    if (importing) {
        // Counts imported photos for the whole run of the program.
        static int index = 0;
        if (m_autoRotate)
            procsFromExif(info);
        writeZoomPath(info, index);
        ++index;
    }
    determineImageType(info);
    const int index = qMin(m_insertRow / 2, int(m_photoList.size()));
    m_photoList.insert(index, info);

    auto* photoItem = new QListWidgetItem;
    photoItem->setSizeHint(photoItemSize);
    insertItem(m_insertRow, photoItem);
    ++m_insertRow;
    setImageForItem(m_photoList[index], photoItem);
    setToolTip(m_photoList.at(index), photoItem);
}

void PhotoListWidget::finishItemsAdding()
{
    // After an add the insert row is odd; a photo follows the added ones when it is not at the end.
    if (m_insertRow % 2 == 1 && m_insertRow < count())
        insertItem(m_insertRow, newTransitionItem(this));
    m_insertRow = count();
    emit photoListChanged(m_photoList);
}

void PhotoListWidget::clear()
{
    QListWidget::clear();
    m_photoList.clear();
    doItemsLayout();
    m_insertRow = 0;
}

bool PhotoListWidget::selectedPhotoRange(int* first, int* last) const
{
    // Everything between the first and last selected row counts as selected. Transitions at the
    // ends are cut off: rows 1 to 3 become 2 to 2, while row 3 alone becomes 4 to 2 and gives
    // false.
    const QList<int> rows = StripSupport::sortedSelectedRows(this);
    if (rows.isEmpty())
        return false;
    *first = rows.constFirst();
    *last = rows.constLast();
    if (*first % 2 == 1)
        ++*first;
    if (*last % 2 == 1)
        --*last;
    return *first <= *last;
}

void PhotoListWidget::editSelectedPhotos(const std::function<void(ImageInfo&)>& edit)
{
    int firstPhotoRow = -1;
    for (const QModelIndex& index : selectedIndexes()) {
        const int r = index.row();
        if (r % 2 == 1 || r / 2 >= m_photoList.size())
            continue;
        if (firstPhotoRow < 0)
            firstPhotoRow = r;
        edit(m_photoList[r / 2]);
        // Also recomputes the orientation from the changed operations.
        setImageForItem(m_photoList[r / 2], item(r));
    }
    if (firstPhotoRow < 0)
        return;
    emit photoListChanged(m_photoList);
    // Leaving and re-entering the row makes the main window show the changed photo again.
    setCurrentRow(-1);
    setCurrentRow(firstPhotoRow);
}

void PhotoListWidget::selectionAutoRotate()
{
    editSelectedPhotos(procsFromExif);
}

void PhotoListWidget::selectionRestore()
{
    editSelectedPhotos([](ImageInfo& info) { info.procs.clear(); });
}

void PhotoListWidget::selectionAddProc(IMAGEPROC proc)
{
    // The newest operation comes first.
    editSelectedPhotos([proc](ImageInfo& info) { info.procs.prepend(proc); });
}

void PhotoListWidget::autoRotateAll()
{
    for (int i = 0; i < m_photoList.size(); ++i) {
        m_photoList[i].procs.clear();
        setImageForItem(m_photoList[i], item(2 * i));
    }
    emit photoListChanged(m_photoList);
}

void PhotoListWidget::selectionDelete(bool quiet)
{
    const QList<int> rows = StripSupport::sortedSelectedRows(this);
    if (rows.isEmpty())
        return;

    int showRow = -1;
    {
        // The main window must not see rows change one by one.
        const QSignalBlocker blocker(this);
        // With both end rows selected the whole strip goes; showRow stays -1, so nothing is
        // scrolled to and no row is current afterwards.
        if (rows.constFirst() == 0 && rows.constLast() == count() - 1) {
            clear();
        } else {
            int first = 0;
            int last = 0;
            // A lone transition item is not deleted: photos and transitions must keep alternating.
            if (!selectedPhotoRange(&first, &last))
                return;
            // Each removal shifts the rest down, so row first and record first / 2 are taken again
            // and again. For rows 2 to 4 that is three items and two records; r only counts.
            for (int r = first; r <= last; ++r) {
                if (r % 2 == 0)
                    m_photoList.removeAt(first / 2);
                delete takeItem(first);
            }
            // One transition next to the gap goes with the photos.
            delete takeItem(first == 0 ? 0 : first - 1);
            // The photo that followed the gap has moved to row first; if the gap was at the end,
            // the last photo is shown.
            showRow = qMin(first, count() - 1);
        }
    }
    if (quiet)
        return;
    emit photoListChanged(m_photoList);
    if (QListWidgetItem* shown = item(showRow))
        scrollToItem(shown);
    setCurrentRow(showRow);
    doItemsLayout();
}

void PhotoListWidget::selectionMoveLeft()
{
    moveSelectedPhotos(-1);
}

void PhotoListWidget::selectionMoveRight()
{
    moveSelectedPhotos(1);
}

void PhotoListWidget::moveSelectedPhotos(int step)
{
    int first = 0;
    int last = 0;
    // Nothing to move, or the range already starts or ends the strip.
    if (!selectedPhotoRange(&first, &last) || (step < 0 ? first == 0 : last >= count() - 1))
        return;
    QList<ImageInfo> copies;
    for (int r = first; r <= last; r += 2)
        copies.append(m_photoList.at(r / 2));
    const int n = last - first + 1;

    // Moving rows 2 to 4 of seven to the right: the delete leaves three rows, the insert row is
    // min(4, 3) = 3, and the adds fill rows 3 to 6, with the photos on 4 and 6.
    selectionDelete(true);
    int movedFirst = 0;
    {
        const QSignalBlocker blocker(this);
        // Past the last photo appends.
        m_insertRow = qMin(first + 2 * step, count());
        for (ImageInfo& copy : copies)
            addFile(copy, false);
        // Taken before finishItemsAdding(), which sets m_insertRow to the row count. In the
        // example 7 - 3 = 4.
        movedFirst = m_insertRow - n;
    }
    finishItemsAdding();

    // The moved photo that leads the way is current, the item ahead of it in view.
    const int leading = step < 0 ? movedFirst : movedFirst + n - 1;
    const int lastRow = count() - 1;
    const int shown = qBound(0, leading + step, lastRow);
    scrollToItem(item(shown));
    setCurrentRow(leading);
    if (shown == lastRow)
        doItemsLayout();
    // Measured after scrolling, since visualItemRect() gives viewport coordinates.
    const QRect from = visualItemRect(item(movedFirst));
    const QRect to = visualItemRect(item(movedFirst + n - 1));
    setSelection(QRect(QPoint(from.left(), 0), QPoint(to.right() - 1, viewport()->height() - 1)),
                 QItemSelectionModel::ClearAndSelect);
}

void PhotoListWidget::sort(SortType key, bool ascending)
{
    s_sortType = key;
    s_ascending = ascending;
    std::sort(m_photoList.begin(), m_photoList.end(), lessThan);
    // The items stay where they are and get the picture and tooltip of the record now at their
    // place; transitions are not touched.
    for (int i = 0; i < m_photoList.size(); ++i) {
        QListWidgetItem* photoItem = item(2 * i);
        setImageForItem(m_photoList[i], photoItem);
        setToolTip(m_photoList.at(i), photoItem);
    }
    emit photoListChanged(m_photoList);
}

int PhotoListWidget::pixelInRange() const
{
    return StripSupport::contentLength(this);
}

void PhotoListWidget::determineImageType(ImageInfo& info)
{
    const int code = orientationCode(info.procs);
    if (code < 0) {
        qCDebug(lcEditor, "I Don't think this will happen!");
        info.orientation = 0;
        return;
    }
    info.orientation = code;
}

void PhotoListWidget::setImageForItem(ImageInfo& info, QListWidgetItem* photoItem)
{
    if (!photoItem)
        return;
    determineImageType(info);
    QImage picture;
    // Codes 0 to 3 start from the plain thumbnail, 4 to 7 from the one already turned, so only
    // mirroring is left to do. mirrored() takes horizontal first: code 1 swaps top and bottom,
    // code 2 left and right, code 3 both, which is a half turn.
    switch (info.orientation) {
    case 0: picture = info.thumbnail; break;
    case 1: picture = info.thumbnail.mirrored(false, true); break;
    case 2: picture = info.thumbnail.mirrored(true, false); break;
    case 3: picture = info.thumbnail.mirrored(true, true); break;
    case 4: picture = info.thumbnailTurned.mirrored(false, true); break;
    case 5: picture = info.thumbnailTurned.mirrored(true, true); break;
    case 6: picture = info.thumbnailTurned; break;
    case 7: picture = info.thumbnailTurned.mirrored(true, false); break;
    default:
        qCDebug(lcEditor, "I Don't think this will happen!");
        picture = info.thumbnail;
        break;
    }
    photoItem->setData(Qt::DecorationRole, QPixmap::fromImage(picture));
}

void PhotoListWidget::setImageForTrans(QListWidgetItem* transItem)
{
    const QPixmap skin(OzPref::instance()->skinDir() + QStringLiteral("/app_tessaly/transition.png"));
    const QSize size = transItemSize - QSize(8, 6);
    transItem->setData(Qt::DecorationRole,
                       skin.isNull() ? QPixmap()
                                     : skin.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void PhotoListWidget::setToolTip(const ImageInfo& info, QListWidgetItem* photoItem)
{
    const QString text =
        StripSupport::tooltipLine(tr("Name"), QFileInfo(info.path).fileName()) + QStringLiteral("<br />")
        + StripSupport::tooltipLine(tr("Dimension"), QStringLiteral("%1 x %2").arg(info.width).arg(info.height))
        + QStringLiteral("<br />")
        + StripSupport::tooltipLine(tr("Depth"), QStringLiteral("%1").arg(info.depth) + tr("Bits"));
    photoItem->setToolTip(text);
}

void PhotoListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The flag is true for a photo or when no row is current, false for a transition; it follows
    // the current row, not the item under the pointer.
    const int current = currentRow();
    emit contextMenu(current < 0 || current % 2 == 0, event->globalPos());
}

void PhotoListWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragStarted(event))
        return;

    QList<int> rows;
    for (int r : StripSupport::sortedSelectedRows(this)) {
        if (r % 2 == 0 && r / 2 < m_photoList.size())
            rows.append(r);
    }
    if (!rows.isEmpty()) {
        const QList<QListWidgetItem*> moved = dragOwnRows(rows);
        for (QListWidgetItem* original : moved) {
            // Looked up anew for each item, since a removal shifts the rows after it.
            const int r = row(original);
            if (r < 0 || r % 2 == 1)
                continue;
            m_photoList.removeAt(r / 2);
            delete takeItem(r);
            // The photo is gone, so row r now holds the transition that followed it. After the
            // last photo there is none, and the one before it goes instead; a strip left empty
            // needs neither.
            if (r < count() - 1)
                delete takeItem(r);
            else if (r > 0)
                delete takeItem(r - 1);
        }
        if (!moved.isEmpty())
            emit photoListChanged(m_photoList);
    }
    clearSelection();
}

bool PhotoListWidget::recordsForRows(const QList<int>& rows, QList<ImageInfo>* records) const
{
    records->clear();
    // All or nothing: one row that is no photo empties the result, so a drop does not add just
    // part of the rows.
    for (int r : rows) {
        if (r % 2 == 1 || r / 2 >= m_photoList.size()) {
            records->clear();
            return false;
        }
        records->append(m_photoList.at(r / 2));
    }
    return !records->isEmpty();
}

void PhotoListWidget::dropEvent(QDropEvent* event)
{
    QListWidgetItem* target = itemAt(event->position().toPoint());
    int insertRow = target ? row(target) : count();
    // A drop on a transition lands before the photo after it.
    if (target && insertRow % 2 == 1)
        ++insertRow;

    StripSupport::DropTarget strip;
    // A photo is followed by its transition.
    strip.itemRows = 2;
    strip.addCopies = [this](const QList<int>& rows, int copiesRow) {
        QList<ImageInfo> copies;
        // The records are copied out before the first add, because adding shifts the rows they
        // were named by.
        if (!recordsForRows(rows, &copies))
            return;
        emit photoListAboutToChange();
        m_insertRow = copiesRow;
        for (ImageInfo& copy : copies)
            addFile(copy, false);
        finishItemsAdding();
    };
    strip.importFiles = [this](const QStringList& files, int filesRow) { importDroppedFiles(files, filesRow); };
    dropOn(event, insertRow, strip);
    m_insertRow = count();
}

void PhotoListWidget::importDroppedFiles(const QStringList& files, int insertRow)
{
    emit photoListAboutToChange();
    // The strip may have changed since the drop; photos go before a photo or at the end.
    insertRow = qBound(0, insertRow, count());
    // An odd row at the very end stays: addFile() puts the transition there itself.
    if (insertRow % 2 == 1 && insertRow < count())
        ++insertRow;
    m_insertRow = insertRow;
    ImportProgress dialog(true, this);
    dialog.parseFileList(files);
    // Runs until the dialog closes; meanwhile its timer calls addFile() on this strip, advancing
    // m_insertRow.
    dialog.exec();
    // Photos added before a cancel stay and are reported; without any, the list is unchanged and
    // no photoListChanged is sent.
    if (dialog.m_added)
        finishItemsAdding();
    m_insertRow = count();
}

void PhotoListWidget::paintEvent(QPaintEvent* event)
{
    // The list is painted first so that the hint lies on top.
    QListWidget::paintEvent(event);
    StripSupport::paintDropHint(this, tr("Drag Photo(s) Here"));
}

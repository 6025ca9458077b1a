/*
 * Shows audio clips as a strip of pictures whose widths follow their playing time, with the part
 * past the end of the video in grey. m_audioList and the list items are parallel, so each edit has
 * to change both at the same row. Edits insert through addFile() at m_insertRow and end with an
 * updated view and one audioListChanged signal, mostly by way of finishItemsAdding(). Drops insert
 * copies or import files, and a double click hands a copy of the list to the AdjustAudioOrder
 * dialog.
 */
#include "audiolistwidget.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <utility>

#include "adjustaudioorder.h"
#include "enginehelpers.h"
#include "importprogress.h"
#include "infoparser.h"
#include "ozpref.h"

// Starts out empty and is shared by all strips. AdjustAudioOrder joins the entries with spaces
// into its file filter, so they must be wildcard patterns such as *.mp3.
QStringList AudioListWidget::m_nameFilters;

namespace {

const char* const kDragFormat = "AudioList";

// A clip may reach this far past the end of the video: two photos and a transition.
const int kOverhang = 2 * 88 + 44;

// The sort settings are file-wide because lessThan() is a plain function with no widget to ask;
// sort() sets them just before use.
SortType s_sortType = SortByName;
bool s_ascending = true;

bool lessThan(const AudioInfo& a, const AudioInfo& b)
{
    return StripSupport::recordLessThan(a, b, s_sortType, s_ascending);
}

// The length after trimming, not that of the file: a clip from 5 to 12.5 counts as 7 seconds.
QString clipLength(const AudioInfo& info)
{
    return secondToTimeString(int(info.end - info.start));
}

QImage skinPicture(const char* name)
{
    return QImage(OzPref::instance()->skinDir() + QStringLiteral("/app_tessaly/") + QLatin1String(name));
}

} // namespace

AudioListWidget::AudioListWidget(QWidget* parent)
    : StripListWidget(kDragFormat, m_nameFilters, parent)
{
    setSpacing(0);
    connect(this, &QListWidget::itemDoubleClicked, this, &AudioListWidget::on_itemDoubleClicked);
}

void AudioListWidget::retranslate()
{
    for (int i = 0; i < m_audioList.size(); ++i)
        setToolTipForItem(i);
}

// Inserts one clip and its empty item without sizing, drawing or signalling, so a batch costs one
// update; callers finish with finishItemsAdding() or its steps. The insert row moves on each time,
// so three clips added at row 2 land at 2, 3 and 4 in their order.
void AudioListWidget::addFile(const AudioInfo& info)
{
    // Past the end appends.
    m_insertRow = qBound(0, m_insertRow, count());
    m_audioList.insert(m_insertRow, info);
    insertItem(m_insertRow, new QListWidgetItem);
    ++m_insertRow;
}

void AudioListWidget::finishItemsAdding()
{
    // Without this reset the next unrelated addition would go in where the last batch ended.
    m_insertRow = count();
    updateItemsView();
    emit audioListChanged(m_audioList);
}

void AudioListWidget::setDurationPerPixel(int videoPixels, double secondsPerPixel)
{
    m_videoPixels = videoPixels;
    // The scale is a divisor in updateItemsView(), so zero or a tiny value is replaced by 33
    // pixels per second.
    m_durationPerPixel = secondsPerPixel < 0.001 ? 1.0 / 33 : secondsPerPixel;
    updateItemsView();
}

// Sizes and draws the clips from left to right. With the video ending at 500 and 0.1 seconds per
// pixel, a clip of 30 seconds takes 300 pixels. One of 40 seconds then spans 300 to 700, within
// the limit of 720, and its last 200 pixels are grey. A third starts past the video and gets 220
// pixels, all grey, whatever its length.
void AudioListWidget::updateItemsView()
{
    const int videoEnd = m_videoPixels;
    int position = 0;
    for (int i = 0; i < m_audioList.size() && i < count(); ++i) {
        setToolTipForItem(i);
        const AudioInfo& clip = m_audioList.at(i);
        const int length = int((clip.end - clip.start) / m_durationPerPixel);
        int width = length;
        int grey = 0;
        if (position >= videoEnd) {
            width = kOverhang;
            grey = kOverhang;
        } else if (position + length > videoEnd) {
            width = qMin(length, videoEnd + kOverhang - position);
            grey = qMin(width, position + width - videoEnd);
        }
        // The size must be set before the picture is made, because setImageForItem() reads width
        // and height from the size hint.
        item(i)->setSizeHint(QSize(width, audioItemSize.height()));
        setImageForItem(i, grey);
        position += width;
    }
    if (count() > 0)
        doItemsLayout();
}

void AudioListWidget::setImageForItem(int row, int greyWidth)
{
    QListWidgetItem* clipItem = item(row);
    if (!clipItem || row >= m_audioList.size())
        return;
    const int w = clipItem->sizeHint().width();
    const int h = clipItem->sizeHint().height();
    if (w <= 0 || h <= 0) {
        clipItem->setData(Qt::DecorationRole, QPixmap());
        return;
    }

    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        // This painter has its own block so that it is finished before the pixels are changed
        // directly below.
        QPainter painter(&picture);
        const QImage head = skinPicture("head.png");
        const QImage body = skinPicture("body.png");
        if (!head.isNull())
            painter.drawImage(QRect(0, 3, head.width(), h - 6), head);
        // A body picture that failed to load has no width: the rest stays white.
        if (w > head.width() && body.width() > 0) {
            // The last tile may reach past the right edge, where the painter clips it.
            for (int x = head.width(); x < w; x += body.width())
                painter.drawImage(QRect(x, 3, body.width(), h - 6), body);
        }
    }
    // The sound past the end of the video.
    const int grey = qMin(greyWidth, w);
    // Covers the rows the head and body were drawn on, 3 to h - 4. The grey width is limited to w,
    // so x cannot start below 0.
    for (int y = 3; y <= h - 4; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = w - grey; x < w; ++x) {
            const int level = int(0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x]));
            line[x] = qRgb(level, level, level);
        }
    }
    {
        // Frame and text are drawn after the greying, so they look the same on either side of the
        // video's end.
        QPainter painter(&picture);
        painter.drawRect(1, 3, w - 5, h - 6);
        const AudioInfo& clip = m_audioList.at(row);
        // Name and length go in through one arg() call, so a file name that contains %3 is not
        // taken for a placeholder.
        const QString text = QStringLiteral("#%1 %2 | %3")
                                 .arg(row + 1)
                                 .arg(QDir::toNativeSeparators(QFileInfo(clip.path).fileName()),
                                      clipLength(clip));
        painter.drawText(QRect(30, 0, w - 30, h), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    clipItem->setData(Qt::DecorationRole, QPixmap::fromImage(picture));
}

void AudioListWidget::setToolTipForItem(int row)
{
    QListWidgetItem* clipItem = item(row);
    if (!clipItem || row >= m_audioList.size())
        return;
    const AudioInfo& clip = m_audioList.at(row);
    // The tooltip is rich text, so the file name is escaped; otherwise a name with < or & would be
    // read as markup.
    QString text = QStringLiteral("<nobr>#%1&nbsp;<b>").arg(row + 1)
                 + QFileInfo(clip.path).fileName().toHtmlEscaped() + QStringLiteral("</b><nobr/>");
    const QString lineBreak = QStringLiteral("<br />");
    text += lineBreak + StripSupport::tooltipLine(tr("Duration"), clipLength(clip));
    text += lineBreak + StripSupport::tooltipLine(tr("Channels"), QString::number(clip.channels));
    text += lineBreak + StripSupport::tooltipLine(tr("Sample Rate"), QString::number(clip.sampleRate));
    // The trim points are listed only for a clip that does not play in full.
    if (clip.start != 0 || clip.end != clip.duration) {
        text += lineBreak + StripSupport::tooltipLine(tr("Start Point"), secondToTimeString(int(clip.start)));
        text += lineBreak + StripSupport::tooltipLine(tr("End Point"), secondToTimeString(int(clip.end)));
    }
    clipItem->setToolTip(text);
}

// Empties items and clips together and emits no audioListChanged; that is left to the caller, as
// in adjustOrder().
void AudioListWidget::clear()
{
    QListWidget::clear();
    m_audioList.clear();
    doItemsLayout();
    m_insertRow = 0;
}

// Removes the whole range from the first to the last selected row, so selecting 2 and 4 removes 3
// as well. In quiet mode neither view nor listeners are updated, since the move methods put the
// clips back at once.
void AudioListWidget::selectionDelete(bool quiet)
{
    const QList<int> rows = StripSupport::sortedSelectedRows(this);
    if (rows.isEmpty())
        return;
    const int first = rows.constFirst();
    for (int r = first; r <= rows.constLast(); ++r) {
        // Later rows move up after each removal, so the next one to go is again at first.
        delete takeItem(first);
        m_audioList.removeAt(first);
    }
    if (quiet)
        return;
    finishItemsAdding();
    // In an emptied strip this is -1: item() then returns null and setCurrentRow() clears the
    // current row.
    const int showRow = qMin(first, count() - 1);
    if (QListWidgetItem* shown = item(showRow))
        scrollToItem(shown);
    setCurrentRow(showRow);
    doItemsLayout();
}

// Selects by screen area, so both rows must exist and the items must be laid out already, which
// finishItemsAdding() does beforehand.
void AudioListWidget::selectBand(int firstRow, int lastRow)
{
    const QRect from = visualItemRect(item(firstRow));
    const QRect to = visualItemRect(item(lastRow));
    setSelection(QRect(QPoint(from.left(), 0), QPoint(to.right(), viewport()->height() - 1)),
                 QItemSelectionModel::ClearAndSelect);
}

// Moves the selected range one place left by removing it and inserting copies. Rows 3 and 4 go in
// again at 2 and 3, which is also the band selected at the end.
void AudioListWidget::selectionMoveLeft()
{
    const QList<int> rows = StripSupport::sortedSelectedRows(this);
    // Nothing to move, or the range already starts the strip.
    if (rows.isEmpty() || rows.constFirst() == 0)
        return;
    const int first = rows.constFirst();
    const QList<AudioInfo> copies = m_audioList.mid(first, rows.constLast() - first + 1);
    const int n = copies.size();

    selectionDelete(true);
    {
        // The blocker ends with this block, before finishItemsAdding(), so that audioListChanged
        // still gets out.
        const QSignalBlocker blocker(this);
        m_insertRow = first - 1;
        for (const AudioInfo& copy : copies)
            addFile(copy);
    }
    finishItemsAdding();

    scrollToItem(item(first - 1));
    setCurrentRow(first - 1);
    selectBand(first - 1, first - 2 + n);
}

void AudioListWidget::selectionMoveRight()
{
    const QList<int> rows = StripSupport::sortedSelectedRows(this);
    // Nothing to move, or the range already ends the strip.
    if (rows.isEmpty() || rows.constLast() >= count() - 1)
        return;
    const int first = rows.constFirst();
    const QList<AudioInfo> copies = m_audioList.mid(first, rows.constLast() - first + 1);
    const int n = copies.size();

    selectionDelete(true);
    int insertStart = 0;
    int ins = 0;
    {
        const QSignalBlocker blocker(this);
        // The row is counted after the removal: moving rows 1 and 2 of five leaves three, and the
        // copies go in at 2 and 3, behind one former neighbour.
        m_insertRow = first + 1 < count() ? first + 1 : count();
        insertStart = m_insertRow;
        for (const AudioInfo& copy : copies)
            addFile(copy);
        ins = m_insertRow;
    }
    finishItemsAdding();

    const int lastRow = count() - 1;
    scrollToItem(item(qMin(ins, lastRow)));
    setCurrentRow(qMin(ins - 1, lastRow));
    selectBand(insertStart, insertStart + n - 1);
}

void AudioListWidget::sort(SortType key, bool ascending)
{
    s_sortType = key;
    s_ascending = ascending;
    // Only the clips are reordered; the items stay and are redrawn, so a selection keeps its rows,
    // not its clips. Clips that compare equal may change places, as std::sort is not stable.
    std::sort(m_audioList.begin(), m_audioList.end(), lessThan);
    finishItemsAdding();
}

// The argument must not be m_audioList itself, because clear() would empty it before it is read.
void AudioListWidget::adjustOrder(const QList<AudioInfo>& list)
{
    clear();
    for (const AudioInfo& clip : list)
        addFile(clip);
    m_insertRow = count();
    updateItemsView();
    emit audioListChanged(m_audioList);
}

void AudioListWidget::on_itemDoubleClicked(QListWidgetItem* clicked)
{
    AdjustAudioOrder dialog(m_audioList, this);
    const int clickedRow = row(clicked);
    dialog.setCurrentIndex(clickedRow < 0 ? 0 : clickedRow);
    // The dialog edits a copy, so cancelling leaves the strip as it was.
    if (dialog.exec())
        adjustOrder(dialog.clipList());
}

int AudioListWidget::pixelInRange() const
{
    return StripSupport::contentLength(this);
}

void AudioListWidget::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenu(event->globalPos());
}

void AudioListWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragStarted(event))
        return;
    const QList<int> rows = StripSupport::sortedSelectedRows(this);
    if (rows.isEmpty())
        return;

    const QList<QListWidgetItem*> moved = dragOwnRows(rows);
    for (QListWidgetItem* original : moved) {
        // A drop on this same strip may have inserted copies ahead of the originals, so each row
        // is looked up again from its item. Moving row 3 to row 1, for example, puts the original
        // at 4.
        const int r = row(original);
        if (r < 0)
            continue;
        delete takeItem(r);
        m_audioList.removeAt(r);
    }
    updateItemsView();
    emit audioListChanged(m_audioList);
    clearSelection();
}

void AudioListWidget::dropEvent(QDropEvent* event)
{
    QListWidgetItem* target = itemAt(event->position().toPoint());
    StripSupport::DropTarget strip;
    strip.addCopies = [this](const QList<int>& rows, int copiesRow) {
        if (rows.isEmpty() || rows.constLast() >= m_audioList.size())
            return;
        // All copies are taken before the first insertion, since inserting shifts the rows the
        // indexes refer to.
        QList<AudioInfo> copies;
        for (int r : rows)
            copies.append(m_audioList.at(r));
        emit audioListAboutToChange();
        m_insertRow = copiesRow;
        for (const AudioInfo& copy : std::as_const(copies))
            addFile(copy);
        finishItemsAdding();
    };
    strip.importFiles = [this](const QStringList& files, int filesRow) { importDroppedFiles(files, filesRow); };
    // A drop on no item goes to the end of the strip.
    dropOn(event, target ? row(target) : count(), strip);
    m_insertRow = count();
}

void AudioListWidget::importDroppedFiles(const QStringList& files, int insertRow)
{
    emit audioListAboutToChange();
    // The strip may have changed since the drop.
    m_insertRow = qBound(0, insertRow, count());
    ImportProgress dialog(false, this);
    dialog.parseFileList(files);
    dialog.exec();
    // If nothing was added there is no audioListChanged, although audioListAboutToChange has
    // already gone out.
    if (dialog.m_added)
        finishItemsAdding();
    m_insertRow = count();
}

void AudioListWidget::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    StripSupport::paintDropHint(this, tr("Drag Audio File(s) Here"));
}

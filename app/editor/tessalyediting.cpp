// The main window's story-board editing commands, the strips' selection handlers and context
// menus, and the item details of the current row.
#include "tessaly.h"

#include <QFileInfo>
#include <QMenu>
#include <QSignalBlocker>

#include <algorithm>
#include <limits>

#include "adjustaudioorder.h"
#include "enginehelpers.h"

namespace {

// The rows of a strip's selection in order; transition items left out of the photo strip.
QList<int> selectedRows(const QListWidget* strip, bool photosOnly)
{
    // Photo strip rows alternate: even rows are photos, odd rows the transition after each, so
    // rows 0, 2 and 4 are the first three photos. The audio strip has no such pairs and passes
    // false to keep every row.
    QList<int> rows;
    for (const QModelIndex& index : strip->selectionModel()->selectedIndexes()) {
        if (!photosOnly || index.row() % 2 == 0)
            rows.append(index.row());
    }
    // A selection model returns its indexes in no promised row order. enableMoves reads the first
    // and last entries as the lowest and highest row, so the sort is required.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The other strip gives up its selection and current row without running its handlers again:
// they would clear this strip's selection and current row in turn while the user works in it.
void leaveStrip(QListWidget* strip)
{
    // Only the strip's own signals are blocked, until this function returns. The selection model
    // is a separate object and still tells the view to repaint.
    const QSignalBlocker blocker(strip);
    strip->clearSelection();
    strip->setCurrentRow(-1);
}

// Whole units of 1024 bytes, rounded down: 2047 bytes gives "1KB", and anything under 1024 bytes,
// or a file that no longer exists, gives "0KB".
QString sizeText(const QFileInfo& file)
{
    return QStringLiteral("%1KB").arg(file.size() / 1024);
}

// Move Left and Move Right by the place of the selection in its strip.
void enableMoves(Ui_TessalyClass& ui, const QList<int>& rows, int itemCount)
{
    // Expects sorted rows; the empty test comes first because an empty list has no first or last
    // entry. With 5 items and rows 0 and 2 selected, left is off because row 0 is at the edge, and
    // right is on because 2 is not 4.
    const bool left = !rows.isEmpty() && rows.constFirst() != 0;
    const bool right = !rows.isEmpty() && rows.constLast() != itemCount - 1;
    ui.moveLeft->setEnabled(left);
    ui.actionMove_Left->setEnabled(left);
    ui.moveRight->setEnabled(right);
    ui.actionMove_Right->setEnabled(right);
}

// Sorts by the key and order checked in the sort menu (name and ascending when none is): the
// photo strip when it is active, else the audio strip.
void sortStrip(Ui_TessalyClass& ui, int activeList)
{
    SortType key = SortByName;
    bool ascending = true;
    // Key and order sit in the same menu, so one pass picks up both, and other checked entries are
    // ignored. If two entries of one group were checked, the later one in the menu would win;
    // on_sort and on_sortOrder uncheck their group first to prevent that.
    for (const QAction* action : ui.menuSort_By->actions()) {
        if (!action->isChecked())
            continue;
        if (action == ui.actionSortByName)
            key = SortByName;
        else if (action == ui.actionSortByDate)
            key = SortByDate;
        else if (action == ui.actionSortByType)
            key = SortByType;
        else if (action == ui.actionSortBySize)
            key = SortBySize;
        else if (action == ui.actionSortAscending)
            ascending = true;
        else if (action == ui.actionSortDescending)
            ascending = false;
    }
    if (activeList == 0)
        ui.photoListWidget->sort(key, ascending);
    else
        ui.audioListWidget->sort(key, ascending);
}

// Used by both row handlers when the row has no item behind it. The preview is not moved, only the
// details and the Previous and Next buttons change.
void clearDetails(Ui_TessalyClass& ui, MediaInfoWidget& info)
{
    const QString none;
    info.setFileInfo(fileNone, none, none, none, none, none, none, none, none, none, none, none, none, none, none,
                     none, none, none);
    info.setHtml();
    ui.previous->setEnabled(false);
    ui.next->setEnabled(false);
}

// Moves the preview to the frame at which the item of `row` plays, and enables Previous and Next
// by the row's place in its strip.
void showItemFrame(Tessaly& window, Ui_TessalyClass& ui, quint64 frame, int row, int itemCount)
{
    // Frames past the signed 32-bit range can't be shown; the preview stays where it is.
    if (frame > quint64(std::numeric_limits<qint32>::max())) {
        ui.previous->setEnabled(false);
        ui.next->setEnabled(false);
        return;
    }
    // The cast is in range thanks to the test above. The seek comes before the two buttons are set
    // because it refreshes button states itself, and the row's place must have the last word.
    window.seek(int(frame));
    ui.previous->setEnabled(row > 0);
    ui.next->setEnabled(row < itemCount - 1);
}

} // namespace

// ---- Editing commands --------------------------------------------------------------------------

void Tessaly::on_deleteClip_clicked()
{
    // Only the active strip loses items; with no active strip this just pauses. The row handler is
    // then run with whatever row is current after the deletion, so that details, preview and
    // buttons match the remaining items. An emptied strip reports row -1, which clears the
    // details.
    on_pause_clicked();
    if (m_activeList == 0) {
        ui.photoListWidget->selectionDelete(false);
        on_photoListWidget_row_changed(ui.photoListWidget->currentRow());
    } else if (m_activeList == 1) {
        ui.audioListWidget->selectionDelete(false);
        on_audioListWidget_row_changed(ui.audioListWidget->currentRow());
    }
}

void Tessaly::on_clear_clicked()
{
    // Only the active strip and its half of the model are emptied; the other list stays. With no
    // active strip nothing is removed, but the refresh and the jump to frame 0 below still happen.
    if (m_activeList == 0) {
        on_stop_clicked();
        ui.photoListWidget->clear();
        m_storyBoardData.photos.clear();
    } else if (m_activeList == 1) {
        on_stop_clicked();
        ui.audioListWidget->clear();
        m_storyBoardData.audios.clear();
    }
    // The strips' clear announces nothing: the model is emptied here.
    onStoryBoardDataChanged();
    // Comes after the model refresh, since the seek clamps to the frames that exist and the board
    // may just have become shorter.
    seek(0);
    maintainButtonsStatus();
}

void Tessaly::on_selectAll_clicked()
{
    if (m_activeList == 0)
        ui.photoListWidget->selectAll();
    else if (m_activeList == 1)
        ui.audioListWidget->selectAll();
}

void Tessaly::on_sort()
{
    // All four keys are unchecked before the chosen one is checked, which keeps at most one
    // active. The order entries are left alone, so switching from name to date keeps a descending
    // sort descending.
    for (QAction* action : {ui.actionSortByName, ui.actionSortByDate, ui.actionSortByType, ui.actionSortBySize})
        action->setChecked(false);
    // The sender is known only while a signal is being handled. In a direct call it is null, no
    // key gets checked and sortStrip falls back to the name.
    if (auto* chosen = qobject_cast<QAction*>(sender()))
        chosen->setChecked(true);
    sortStrip(ui, m_activeList);
}

void Tessaly::on_sortOrder()
{
    // The counterpart of on_sort: only the direction changes and the checked key stays.
    for (QAction* action : {ui.actionSortAscending, ui.actionSortDescending})
        action->setChecked(false);
    if (auto* chosen = qobject_cast<QAction*>(sender()))
        chosen->setChecked(true);
    sortStrip(ui, m_activeList);
}

void Tessaly::on_moveLeft_clicked()
{
    on_pause_clicked();
    if (m_activeList == 0)
        ui.photoListWidget->selectionMoveLeft();
    else if (m_activeList == 1)
        ui.audioListWidget->selectionMoveLeft();
}

void Tessaly::on_moveRight_clicked()
{
    on_pause_clicked();
    if (m_activeList == 0)
        ui.photoListWidget->selectionMoveRight();
    else if (m_activeList == 1)
        ui.audioListWidget->selectionMoveRight();
}

// This and the other picture commands address the photo strip without looking at m_activeList.
// When the audio strip becomes active, audioItemSelectChanged clears the photo selection and
// disables their buttons.
void Tessaly::on_turnLeft_clicked()
{
    on_pause_clicked();
    ui.photoListWidget->selectionAddProc(IMAGEPROC_TURNLEFT);
}

void Tessaly::on_turnRight_clicked()
{
    on_pause_clicked();
    ui.photoListWidget->selectionAddProc(IMAGEPROC_TURNRIGHT);
}

void Tessaly::on_mirror_clicked()
{
    on_pause_clicked();
    ui.photoListWidget->selectionAddProc(IMAGEPROC_MIRROR);
}

void Tessaly::on_flip_clicked()
{
    on_pause_clicked();
    ui.photoListWidget->selectionAddProc(IMAGEPROC_FLIP);
}

void Tessaly::on_restore_clicked()
{
    on_pause_clicked();
    ui.photoListWidget->selectionRestore();
}

void Tessaly::on_autoRotate_clicked()
{
    on_pause_clicked();
    ui.photoListWidget->selectionAutoRotate();
}

void Tessaly::on_autoRotateAll_clicked()
{
    on_pause_clicked();
    ui.photoListWidget->autoRotateAll();
}

void Tessaly::on_autoRotatewhileImporting_clicked(bool checked)
{
    ui.photoListWidget->autoRotatewhileImporting(checked);
}

// Nothing is loaded here: the row handlers fill the widget whenever the current row changes, so it
// already holds that item's details, or blank ones when there is no item.
void Tessaly::on_fileProperty()
{
    m_mediaInfo.show();
}

void Tessaly::on_adjustOrder_clicked()
{
    // No pause here: the strip's announcement pauses the preview when the list changes.
    AdjustAudioOrder dialog(m_storyBoardData.audioList(), this);
    // The strip is reordered only when the dialog is accepted; cancelling returns 0 and leaves the
    // clips as they are.
    if (dialog.exec())
        ui.audioListWidget->adjustOrder(dialog.clipList());
}

// ---- Context menus -----------------------------------------------------------------------------

void Tessaly::on_photoListContextMenu(bool isPhoto, const QPoint& pos)
{
    // The menu can live on the stack because exec blocks until it closes. It only borrows the
    // form's actions, which survive it and bring along the enabled and checked states set
    // elsewhere.
    QMenu menu;
    if (isPhoto)
        menu.addAction(ui.actionDelete);
    menu.addAction(ui.actionClear);
    menu.addSeparator();
    menu.addAction(ui.actionSelect_All);
    if (isPhoto) {
        menu.addSeparator();
        for (QAction* action : {ui.actionTurn_Left, ui.actionTurn_Right, ui.actionMirror, ui.actionFlip,
                                ui.actionAuto_Rotate_All_Phtotes, ui.actionAuto_Rotate_Photoes_While_Importing,
                                ui.actionRestore})
            menu.addAction(action);
    }
    menu.addSeparator();
    menu.addMenu(ui.menuSort_By);
    if (isPhoto) {
        menu.addSeparator();
        menu.addAction(ui.actionMove_Left);
        menu.addAction(ui.actionMove_Right);
    }
    // QMenu expects a global screen position here, so the caller must pass one rather than a point
    // inside the strip.
    menu.exec(pos);
}

void Tessaly::on_audioListContextMenu(const QPoint& pos)
{
    QMenu menu;
    menu.addAction(ui.actionDelete);
    menu.addAction(ui.actionClear);
    menu.addSeparator();
    menu.addAction(ui.actionSelect_All);
    menu.addSeparator();
    menu.addSeparator();
    // The same sort menu serves both strips; sortStrip decides by m_activeList which one is
    // sorted.
    menu.addMenu(ui.menuSort_By);
    menu.addSeparator();
    menu.addAction(ui.actionMove_Left);
    menu.addAction(ui.actionMove_Right);
    menu.exec(pos);
}

// ---- Selection ---------------------------------------------------------------------------------

void Tessaly::photoItemSelectChanged()
{
    // Delete, Clear, Select All, sorting and the moves all read this value to find their strip, so
    // it is set even when nothing is selected.
    m_activeList = 0;
    leaveStrip(ui.audioListWidget);

    // Transitions don't count: with only a transition selected the list is empty, and the moves
    // and photo commands are disabled.
    const QList<int> rows = selectedRows(ui.photoListWidget, true);
    enableMoves(ui, rows, ui.photoListWidget->count());
    const bool items = ui.photoListWidget->count() > 0;
    ui.actionSelect_All->setEnabled(items);
    ui.actionInvert_Select->setEnabled(items);

    const bool photos = !rows.isEmpty();
    for (QWidget* button : std::initializer_list<QWidget*>{ui.deleteClip, ui.turnLeft, ui.turnRight, ui.mirror,
                                                           ui.flip, ui.autoRotate, ui.restore})
        button->setEnabled(photos);
    for (QAction* action : {ui.actionDelete, ui.actionTurn_Left, ui.actionTurn_Right, ui.actionMirror, ui.actionFlip,
                            ui.actionRestore})
        action->setEnabled(photos);
}

void Tessaly::audioItemSelectChanged()
{
    m_activeList = 1;
    leaveStrip(ui.photoListWidget);

    const QList<int> rows = selectedRows(ui.audioListWidget, false);
    enableMoves(ui, rows, ui.audioListWidget->count());
    const bool items = ui.audioListWidget->count() > 0;
    ui.actionSelect_All->setEnabled(items);
    ui.actionInvert_Select->setEnabled(items);

    ui.deleteClip->setEnabled(!rows.isEmpty());
    ui.actionDelete->setEnabled(!rows.isEmpty());
    // Picture commands have no meaning for sound, so they go off whatever is selected here;
    // photoItemSelectChanged turns them on again.
    for (QWidget* button : std::initializer_list<QWidget*>{ui.turnLeft, ui.turnRight, ui.mirror, ui.flip,
                                                           ui.autoRotate, ui.restore})
        button->setEnabled(false);
    for (QAction* action : {ui.actionTurn_Left, ui.actionTurn_Right, ui.actionMirror, ui.actionFlip, ui.actionRestore})
        action->setEnabled(false);
}

// ---- Item details ------------------------------------------------------------------------------

void Tessaly::on_photoListWidget_row_changed(int row)
{
    // The negative test is needed on its own: -1 / 2 is 0 in C++, which would pass as the first
    // photo. The size test covers a row for which the model has no photo.
    if (row < 0 || row / 2 >= m_storyBoardData.photos.size()) {
        clearDetails(ui, m_mediaInfo);
        photoItemSelectChanged();
        return;
    }
    // Rows 2n and 2n+1 share slot n. With 150 frames per slot, row 4 starts at frame 300; if the
    // photo time comes to 125 frames, the transition in row 5 starts at 425. The cast before
    // multiplying keeps the product in 64 bits.
    const quint64 slotStart = quint64(row / 2) * m_render.framesPerSlot();
    quint64 frame = slotStart;
    if (row % 2 == 1) {
        // The transition after the photo: the window keeps what it showed.
        frame += secondToFrame(m_storyBoardData.photoSec, m_renderParam.frameRate);
    } else {
        const ImageInfo& photo = m_storyBoardData.photos.at(row / 2);
        const QFileInfo file(photo.path);
        const QString none;
        // The three empty values at the end are the places where the audio handler puts channels,
        // sample rate and length.
        m_mediaInfo.setFileInfo(filePhoto, file.fileName(), file.suffix().toUpper(), sizeText(file),
                                QStringLiteral("%1x%2").arg(photo.width).arg(photo.height), photo.exif[4],
                                photo.exif[0], photo.exif[1], photo.exif[2], photo.exif[5], photo.exif[6],
                                photo.exif[7], photo.exif[8], photo.exif[10], photo.exif[11], none, none, none);
        m_mediaInfo.setHtml();
    }
    showItemFrame(*this, ui, frame, row, ui.photoListWidget->count());
    photoItemSelectChanged();
}

void Tessaly::on_audioListWidget_row_changed(int row)
{
    // Audio rows match the model one to one, without the halving used for photos.
    if (row < 0 || row >= m_storyBoardData.audios.size()) {
        clearDetails(ui, m_mediaInfo);
        audioItemSelectChanged();
        return;
    }
    const AudioInfo& clip = m_storyBoardData.audios.at(row);
    const QFileInfo file(clip.path);
    const QString none;
    m_mediaInfo.setFileInfo(fileAudio, file.fileName(), file.suffix().toUpper(), sizeText(file), none, none, none,
                            none, none, none, none, none, none, none, none, QStringLiteral("%1").arg(clip.channels),
                            QStringLiteral("%1Hz").arg(clip.sampleRate), secondToTimeString(int(clip.duration)));
    m_mediaInfo.setHtml();

    // The clips sound one after another, each from its start to its end point.
    double before = 0.0;
    // Sums the trimmed lengths, not the full durations: clips cut to 0–10 s and 5–20 s put row 2
    // at 25 s. The sum is converted to frames once, so rounding does not build up from clip to
    // clip.
    for (int i = 0; i < row; ++i)
        before += m_storyBoardData.audios.at(i).end - m_storyBoardData.audios.at(i).start;
    showItemFrame(*this, ui, secondToFrame(before, m_renderParam.frameRate), row, ui.audioListWidget->count());
    audioItemSelectChanged();
}

// Clicking the row that is already current changes no row, so the row handler is run from here to
// bring back that item's details and frame.
void Tessaly::on_photoListWidget_item_clicked()
{
    on_photoListWidget_row_changed(ui.photoListWidget->currentRow());
}

void Tessaly::on_audioListWidget_item_clicked()
{
    on_audioListWidget_row_changed(ui.audioListWidget->currentRow());
}

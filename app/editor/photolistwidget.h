#pragma once

#include <QList>
#include <QPoint>
#include <QStringList>

#include <functional>

#include "mediainfo.h"
#include "striplistwidget.h"

// The photo strip: photo items in slideshow order, each pair of neighbours separated by a
// transition item, so record i always sits at row 2i once an adding run has ended. It owns the
// photo records, runs the editing commands on the selected photos and reorders them by drag and
// drop.
class PhotoListWidget : public StripListWidget
{
    Q_OBJECT

public:
    explicit PhotoListWidget(QWidget* parent = nullptr);

    // Patterns of the picture files taken from dropped files and folders; the main window fills it.
    static QStringList m_nameFilters;

    virtual void retranslate();

    void autoRotatewhileImporting(bool on);
    // Inserts the photo at the insert row; an adding run ends with finishItemsAdding().
    void addFile(ImageInfo& info, bool importing);
    void finishItemsAdding();
    void clear();

    void selectionAutoRotate();
    void selectionRestore();
    void selectionAddProc(IMAGEPROC proc);
    void autoRotateAll();
    void selectionDelete(bool quiet);
    void selectionMoveLeft();
    void selectionMoveRight();
    void sort(SortType key, bool ascending);

    // The pixel length of the strip's content, 0 when it is empty.
    int pixelInRange() const;

    void determineImageType(ImageInfo& info);
    void setImageForItem(ImageInfo& info, QListWidgetItem* item);
    void setImageForTrans(QListWidgetItem* item);
    using QListWidget::setToolTip;
    void setToolTip(const ImageInfo& info, QListWidgetItem* item);

    const QList<ImageInfo>& photoList() const { return m_photoList; }

signals:
    void photoListAboutToChange();
    void photoListChanged(const QList<ImageInfo>& list);
    void contextMenu(bool isPhoto, const QPoint& pos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The selected rows, sorted, with transition rows at either end left out; false when no
    // photo row remains.
    bool selectedPhotoRange(int* first, int* last) const;
    // Moves the selected photos one photo left (step -1) or right (step 1), selected still.
    void moveSelectedPhotos(int step);
    // Edits the selected photos and shows the first of them again.
    void editSelectedPhotos(const std::function<void(ImageInfo&)>& edit);
    void importDroppedFiles(const QStringList& files, int insertRow);
    bool recordsForRows(const QList<int>& rows, QList<ImageInfo>* records) const;

    QList<ImageInfo> m_photoList;
    bool m_autoRotate = true;
    int m_insertRow = 0;
};

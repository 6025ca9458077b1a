#pragma once

#include <QList>
#include <QPoint>
#include <QStringList>

#include "mediainfo.h"
#include "striplistwidget.h"

// The audio strip: one item per clip in playing order, each as wide as the clip's trimmed length
// on the photo strip's scale, with the sound past the end of the video greyed. It owns the clip
// records (record i at row i) and reorders them by drag and drop.
class AudioListWidget : public StripListWidget
{
    Q_OBJECT

public:
    explicit AudioListWidget(QWidget* parent = nullptr);

    // Patterns of the audio files taken from dropped files and folders; the main window fills it.
    static QStringList m_nameFilters;

    virtual void retranslate();

    // Inserts the clip at the insert row; an adding run ends with finishItemsAdding().
    void addFile(const AudioInfo& info);
    void finishItemsAdding();
    // The video's length in pixels and the scale; below 0.001 s per pixel the scale is 1/33 s.
    void setDurationPerPixel(int videoPixels, double secondsPerPixel);
    double durationPerPixel() const { return m_durationPerPixel; }
    void updateItemsView();
    void clear();

    void selectionDelete(bool quiet);
    void selectionMoveLeft();
    void selectionMoveRight();
    void sort(SortType key, bool ascending);
    // Replaces the whole clip list (the Edit Audio dialog's result).
    void adjustOrder(const QList<AudioInfo>& list);

    // The pixel length of the strip's content, 0 when it is empty.
    int pixelInRange() const;

    void setImageForItem(int row, int greyWidth);
    void setToolTipForItem(int row);

    const QList<AudioInfo>& audioList() const { return m_audioList; }

public slots:
    // Runs the Edit Audio dialog on a copy of the clips, opened on the clicked one.
    void on_itemDoubleClicked(QListWidgetItem* item);

signals:
    void audioListAboutToChange();
    void audioListChanged(const QList<AudioInfo>& list);
    void contextMenu(const QPoint& pos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void importDroppedFiles(const QStringList& files, int insertRow);
    void selectBand(int firstRow, int lastRow);

    QList<AudioInfo> m_audioList;
    int m_insertRow = 0;
    int m_videoPixels = 0;
    double m_durationPerPixel = 1.0 / 33;
};

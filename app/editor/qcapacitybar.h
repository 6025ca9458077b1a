#pragma once

#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QStringList>
#include <QTimer>

// A 30-pixel bar that shows a size in bytes against a single- or dual-layer DVD: green up to 90 %
// of the disc, yellow up to its capacity, red beyond, with a scale in GB along the top and a
// tooltip for the zone under the mouse. Its owner hands it the byte count.
class QCapacityBar : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QColor borderColor READ getBorderColor WRITE setBorderColor)
    Q_PROPERTY(QColor scaleLineColor READ getScaleLineColor WRITE setScaleLineColor)
    Q_PROPERTY(QColor scaleTextColor READ getScaleTextColor WRITE setScaleTextColor)
    Q_PROPERTY(QColor nullColor READ getNullColor WRITE setNullColor)
    Q_PROPERTY(QColor greenColor READ getGreenColor WRITE setGreenColor)
    Q_PROPERTY(QColor yellowColor READ getYellowColor WRITE setYellowColor)
    Q_PROPERTY(QColor redColor READ getRedColor WRITE setRedColor)
    Q_PROPERTY(int scaleTextSize READ getScaleTextSize WRITE setScaleTextSize)
    Q_PROPERTY(int scaleTextBold READ getScaleTextBold WRITE setScaleTextBold)

public:
    enum ShowMode { SingleLayer = 0, DualLayer = 1 };

    explicit QCapacityBar(QWidget* parent = nullptr);

    QColor getBorderColor() const { return borderColor; }
    QColor getScaleLineColor() const { return scaleLineColor; }
    QColor getScaleTextColor() const { return scaleTextColor; }
    QColor getNullColor() const { return nullColor; }
    QColor getGreenColor() const { return greenColor; }
    QColor getYellowColor() const { return yellowColor; }
    QColor getRedColor() const { return redColor; }
    int getScaleTextSize() const { return scaleTextSize; }
    int getScaleTextBold() const { return scaleTextBold; }

    // The labels of the scale, left to right, and the byte count at its right end.
    QStringList getScaleTexts() const { return scaleTexts; }
    quint64 getScaleMaxBytes() const { return scaleMaxBytes; }

public slots:
    // Stores the scale only; the caller follows it with do_getPos.
    void setShowMode(QCapacityBar::ShowMode flag);
    // The size in bytes to show.
    void do_getPos(quint64 pos);
    void do_refreshDisp();

    void setBorderColor(QColor color);
    void setScaleLineColor(QColor color);
    void setScaleTextColor(QColor color);
    void setNullColor(QColor color);
    void setGreenColor(QColor color);
    void setYellowColor(QColor color);
    void setRedColor(QColor color);
    void setScaleTextSize(int size);
    void setScaleTextBold(int bold);

protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void slotTooltipTimeout();

private:
    void fillScaleData();

    quint64 totalUnits = 10000;
    quint64 greenEnd = 0;
    quint64 yellowEnd = 0;
    quint64 redEnd = 0;
    QStringList scaleTexts;
    QColor borderColor;
    QColor scaleLineColor;
    QColor scaleTextColor;
    QColor nullColor;
    QColor greenColor;
    QColor yellowColor;
    QColor redColor;
    int scaleTextSize = 7;
    int scaleTextBold = 0;
    ShowMode showMode = SingleLayer;
    quint64 scaleMaxBytes = 0;
    quint64 sizeBytes = 0;
    QTimer tooltipTimer;
    QPoint mousePos;
};

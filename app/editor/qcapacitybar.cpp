/*
 * Turns a byte count into three zone ends and a scale, then paints them and picks the matching
 * tooltip. do_getPos() stores the size and has fillScaleData() work out the scale's maximum, its
 * labels and the ends of the green, yellow and red zones. Those ends are counted in totalUnits, a
 * fixed division of the bar, so painting and tooltip convert them to pixels at the current width
 * and a resize needs no new calculation. A timer that runs while the mouse is over the bar
 * compares the last mouse position with the same ends.
 */
#include "qcapacitybar.h"

#include <QCursor>
#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

const quint64 kSingleLayerBytes = 4700000000ULL;
const quint64 kDualLayerBytes = 8500000000ULL;
const quint64 kTenGigabytes = 10000000000ULL;

// The disc's capacity and the 90 % warning level of a scale.
quint64 discBytes(QCapacityBar::ShowMode mode)
{
    return mode == QCapacityBar::DualLayer ? kDualLayerBytes : kSingleLayerBytes;
}

// Dividing first loses nothing, as both capacities are multiples of ten: 4,700,000,000 gives
// 4,230,000,000 and 8,500,000,000 gives 7,650,000,000.
quint64 warningBytes(QCapacityBar::ShowMode mode)
{
    return discBytes(mode) / 10 * 9;
}

} // namespace

QCapacityBar::QCapacityBar(QWidget* parent)
    : QFrame(parent)
    , scaleTexts({QStringLiteral("0.5GB"), QStringLiteral("1GB"), QStringLiteral("1.5GB"), QStringLiteral("2GB"),
                  QStringLiteral("2.5GB"), QStringLiteral("3GB"), QStringLiteral("3.5GB"), QStringLiteral("4GB"),
                  QStringLiteral("4.5GB")})
    , borderColor(11, 21, 117)
    , scaleLineColor(0, 0, 0)
    , scaleTextColor(0, 0, 0)
    , nullColor(180, 175, 169)
    , greenColor(106, 242, 109)
    , yellowColor(253, 249, 96)
    , redColor(247, 43, 6)
{
    setMinimumHeight(30);
    setMaximumHeight(30);
    // Without tracking, move events arrive only while a button is held, and the tooltip would work
    // from an outdated position.
    setMouseTracking(true);
    tooltipTimer.setInterval(200);
    connect(&tooltipTimer, &QTimer::timeout, this, &QCapacityBar::slotTooltipTimeout);
}

void QCapacityBar::setShowMode(QCapacityBar::ShowMode flag)
{
    showMode = flag;
}

void QCapacityBar::do_getPos(quint64 pos)
{
    sizeBytes = pos;
    fillScaleData();
    update();
}

void QCapacityBar::do_refreshDisp()
{
    update();
}

// Must run again after a change of size or mode, since labels, maximum and zone ends all depend on
// both. The maximum always ends up above the size, so the coloured part never reaches the right
// end of the bar.
void QCapacityBar::fillScaleData()
{
    if (showMode != SingleLayer && showMode != DualLayer)
        return;
    const quint64 size = sizeBytes;

    // Only a single-layer size below 5 GB gets the fine scale with half-gigabyte labels; exactly 5
    // GB already moves to the 10 GB scale.
    if (showMode == SingleLayer && size < kTenGigabytes / 2) {
        scaleMaxBytes = kTenGigabytes / 2;
        scaleTexts = QStringList{QStringLiteral("0.5GB"), QStringLiteral("1GB"), QStringLiteral("1.5GB"),
                                 QStringLiteral("2GB"), QStringLiteral("2.5GB"), QStringLiteral("3GB"),
                                 QStringLiteral("3.5GB"), QStringLiteral("4GB"), QStringLiteral("4.5GB")};
    } else {
        // Whole tens of gigabytes; a size of exactly ten already needs the next step.
        const quint64 tens = size < kTenGigabytes ? 1 : size / kTenGigabytes + 1;
        // For 12 GB, tens is 2, so the scale ends at 20 GB and the labels run from 2GB to 18GB.
        scaleMaxBytes = tens * kTenGigabytes;
        scaleTexts.clear();
        for (quint64 k = 1; k <= 9; ++k)
            scaleTexts.append(QStringLiteral("%1GB").arg(tens * k));
    }

    const quint64 disc = discBytes(showMode);
    const quint64 warning = warningBytes(showMode);
    // The product comes before the division, because size / scaleMaxBytes alone would be 0 in
    // integers. On the 5 GB scale the single-layer warning level lies at 8460 units and the
    // capacity at 9400.
    const quint64 sizeUnits = totalUnits * size / scaleMaxBytes;
    const quint64 warningUnits = totalUnits * warning / scaleMaxBytes;
    if (size <= disc) {
        if (sizeUnits < warningUnits) {
            // A zone that is not reached gets the same end as the one before it, which
            // paintEvent() takes as nothing to draw. A single-layer size of 4.5 GB lies at 9000
            // units, so green ends at 8460 and yellow and red both at 9000.
            greenEnd = yellowEnd = redEnd = sizeUnits;
        } else {
            greenEnd = warningUnits;
            yellowEnd = redEnd = sizeUnits;
        }
    } else {
        greenEnd = warningUnits;
        yellowEnd = totalUnits * disc / scaleMaxBytes;
        redEnd = sizeUnits;
    }
}

void QCapacityBar::setBorderColor(QColor color)
{
    borderColor = color;
    update();
}

void QCapacityBar::setScaleLineColor(QColor color)
{
    scaleLineColor = color;
    update();
}

void QCapacityBar::setScaleTextColor(QColor color)
{
    scaleTextColor = color;
    update();
}

void QCapacityBar::setNullColor(QColor color)
{
    nullColor = color;
    update();
}

void QCapacityBar::setGreenColor(QColor color)
{
    greenColor = color;
    update();
}

void QCapacityBar::setYellowColor(QColor color)
{
    yellowColor = color;
    update();
}

void QCapacityBar::setRedColor(QColor color)
{
    redColor = color;
    update();
}

void QCapacityBar::setScaleTextSize(int size)
{
    scaleTextSize = size;
    update();
}

void QCapacityBar::setScaleTextBold(int bold)
{
    scaleTextBold = bold;
    update();
}

// The timer repeats, so the tooltip is checked every 200 ms while the mouse is over the bar, even
// when it rests. The event still goes on to QFrame, which dispatches it to the other handlers.
bool QCapacityBar::event(QEvent* event)
{
    if (event->type() == QEvent::Enter)
        tooltipTimer.start();
    else if (event->type() == QEvent::Leave)
        tooltipTimer.stop();
    return QFrame::event(event);
}

void QCapacityBar::mouseMoveEvent(QMouseEvent* event)
{
    mousePos = event->position().toPoint();
}

void QCapacityBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole area takes the border colour first; everything later stays one pixel inside, which
    // leaves the frame visible.
    painter.fillRect(rect(), borderColor);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    const int left = inner.left();
    const int top = inner.top();
    const int height = inner.height();
    const quint64 width = quint64(qMax(inner.width(), 0));
    // Zones are drawn between their ends' pixel positions, so no seam of border shows between them.
    const auto pixels = [&](quint64 units) { return left + int(width * units / totalUnits); };

    // Follows the end of the last zone drawn, where the empty colour takes over; at size 0 it
    // stays 0 and the empty colour fills the bar.
    quint64 drawnEnd = 0;
    if (greenEnd != 0) {
        // A QRect built from two points includes both corners, hence the -1: the next zone starts
        // on the pixel right after this one.
        painter.fillRect(QRect(QPoint(left, top), QPoint(pixels(greenEnd) - 1, top + height - 1)), greenColor);
        drawnEnd = greenEnd;
    }
    if (yellowEnd != 0 && yellowEnd > greenEnd) {
        painter.fillRect(QRect(QPoint(pixels(greenEnd), top), QPoint(pixels(yellowEnd) - 1, top + height - 1)),
                         yellowColor);
        drawnEnd = yellowEnd;
    }
    if (redEnd != 0 && redEnd > greenEnd && redEnd > yellowEnd) {
        painter.fillRect(QRect(QPoint(pixels(yellowEnd), top), QPoint(pixels(redEnd) - 1, top + height - 1)),
                         redColor);
        drawnEnd = redEnd;
    }
    painter.fillRect(QRect(QPoint(pixels(drawnEnd), top), QPoint(inner.right(), top + height - 1)), nullColor);

    painter.setPen(scaleLineColor);
    // Nineteen marks split the bar into twenty parts. Odd marks are short and even ones long; the
    // long ones stand above the nine labels.
    for (int k = 1; k <= 19; ++k) {
        const int x = left + int(width * quint64(k) / 20);
        const int bottom = top - 2 + (k % 2 == 1 ? (2 * height) / 9 : height / 3);
        painter.drawLine(x, top, x, bottom);
    }

    QFont font;
    font.setPointSize(scaleTextSize);
    // Only the value 1 selects bold; any other number gives normal weight.
    font.setWeight(scaleTextBold == 1 ? QFont::Bold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(scaleTextColor);
    for (int k = 2; k <= 18; k += 2) {
        // Each box is a tenth of the width and starts one mark before its own, so the centred text
        // sits under the long mark: for k = 2 it spans 1/20 to 3/20 and shows the first label.
        const QRect box(left + int(width * quint64(k - 1) / 20), top + (2 * height) / 5, int(width / 10),
                        (3 * height) / 5);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignBottom, scaleTexts.value(k / 2 - 1));
    }
}

void QCapacityBar::slotTooltipTimeout()
{
    // Restores ascending order of the ends, which the chain of comparisons below relies on.
    yellowEnd = qMax(yellowEnd, greenEnd);
    redEnd = qMax(redEnd, yellowEnd);
    const quint64 w = quint64(qMax(QWidget::width(), 0));
    const qint64 greenPixels = qint64(w * greenEnd / totalUnits);
    const qint64 yellowPixels = qint64(w * yellowEnd / totalUnits);
    const qint64 redPixels = qint64(w * redEnd / totalUnits);
    const int x = mousePos.x();

    // Over the empty part, right of the last zone, no tooltip is shown.
    if (x < 0 || x > redPixels) {
        QToolTip::hideText();
        return;
    }
    QToolTip::hideText();
    if (x <= greenPixels) {
        QToolTip::showText(QCursor::pos(), tr("Disc space is sufficient"), this);
    } else if (x <= yellowPixels) {
        QToolTip::showText(QCursor::pos(), tr("The file size is close to the maximum disc capacity"), this);
    } else {
        QToolTip::showText(QCursor::pos(), tr("The file size is beyond the maximum disc capacity"), this,
                           QRect(0, 0, int(redPixels), QWidget::height()));
    }
}

/*
 * Draws a slider in skin layers and turns mouse and wheel input into values and signals. Painting
 * and pointer handling share track(), xOfValue() and valueAtX() for the mapping between pixels and
 * values. A press decides in m_held what the pointer drags, moves change the value or the clip end
 * that is held, and the release picks its signal from the same m_held. While the thumb is held,
 * m_thumbHeld keeps setValue() from moving it.
 */
#include "ozsliderbar.h"

#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWheelEvent>

#include "oz.h"
#include "writelog.h"

namespace {

// Borders of the track and band pictures that keep their size when stretched.
constexpr int kBorderLeft = 2;
constexpr int kBorderTop = 3;
constexpr int kBorderRight = 2;
constexpr int kBorderBottom = 3;

// A layer the skin should have given a picture for.
void logMissingPicture(int line)
{
    WriteLogHeader("ozsliderbar", line);
    WriteLog("%s", "");
}

} // namespace

OzSliderBar::OzSliderBar(QWidget* parent)
    : QWidget(parent)
{
}

QSize OzSliderBar::sizeHint() const
{
    return QSize(200, 30);
}

QSize OzSliderBar::minimumSizeHint() const
{
    return QSize(200, 20);
}

void OzSliderBar::setValue(int value)
{
    if (m_thumbHeld)
        return;
    m_value = value;
    update();
}

void OzSliderBar::setRange(int min, int max)
{
    // min < max keeps the divisor in xOfValue() above zero, and min >= 0 keeps -1 free as the mark
    // of an unset clip value.
    if (min < 0 || min >= max)
        return;
    m_minimum = min;
    m_maximum = max;
    if (m_clipStartValue == -1 || m_clipStartValue < min)
        m_clipStartValue = min;
    if (m_clipEndValue == -1 || m_clipEndValue > max)
        m_clipEndValue = max;
}

void OzSliderBar::setClipStartValue(int value)
{
    m_clipStartValue = value;
    update();
}

void OzSliderBar::setClipEndValue(int value)
{
    m_clipEndValue = value;
    update();
}

void OzSliderBar::setType(int type)
{
    m_type = type;
    update();
}

OzSliderBar::Track OzSliderBar::track() const
{
    const QRect area = rect();
    Track t;
    t.left = area.left() + m_horiMargin;
    t.right = area.right() - m_horiMargin;
    // QRect::right() is the last pixel inside, hence the + 1: a widget 260 wide with margin 5 has
    // left 5, right 254 and width 250.
    t.width = t.right - t.left + 1;
    return t;
}

int OzSliderBar::xOfValue(const Track& t, int value) const
{
    // With range 0 to 1000, left 5 and width 250, value 500 lies at 5 + 500 * 0.25 = 130, and 1000
    // at 255, one pixel beyond t.right.
    const double scale = double(t.width) / double(m_maximum - m_minimum);
    return static_cast<int>(t.left + double(value - m_minimum) * scale);
}

int OzSliderBar::valueAtX(const Track& t, int x) const
{
    // A widget narrower than its margins has no track to map a pointer onto.
    if (t.width <= 0)
        return m_minimum;
    // On the same track x 130 gives 500, but t.right, 254, gives only 996; mouseMoveEvent()
    // therefore maps that pixel to the maximum itself. Positions left of the track can give values
    // below the minimum, so callers check or bound the result.
    return static_cast<int>(m_minimum + double(m_maximum - m_minimum) / t.width * (x - t.left));
}

void OzSliderBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton background;
    background.rect = rect();
    painter.drawControl(QStyle::CE_PushButton, background);

    const Track t = track();
    if (m_fore.loaded()) {
        painter.save();
        painter.setClipRect(QRect(QPoint(t.left, rect().top()), QPoint(t.right, rect().bottom())));
        painter.drawPixmap(t.left, m_foreTop,
                           Oz::scaleBorderImage(m_fore.pixmap, QSize(t.width, m_fore.pixmap.height()),
                                                kBorderLeft, kBorderTop, kBorderRight, kBorderBottom));
        painter.restore();
    } else {
        logMissingPicture(__LINE__);
    }

    const int xs = xOfValue(t, m_clipStartValue);
    const int xe = xOfValue(t, m_clipEndValue);
    if ((m_type & ClipBandLayer) && m_clipFore.loaded()) {
        const int height = m_clipFore.pixmap.height();
        const QPixmap& band = isEnabled() ? m_clipFore.pixmap : m_disableClipFore.pixmap;
        painter.save();
        painter.setClipRect(QRect(xs, m_clipForeTop, xe - xs, height));
        painter.drawPixmap(xs, m_clipForeTop,
                           Oz::scaleBorderImage(band, QSize(xe - xs, height), kBorderLeft, kBorderTop,
                                                kBorderRight, kBorderBottom));
        painter.restore();
    }

    if (m_type & ClipTagLayer) {
        if (m_clipStart.loaded()) {
            const int width = m_clipStart.pixmap.width();
            // Uncentred, the start tag ends at xs and the end tag begins at xe, so the tags flank
            // the band without covering it; centred, the middle of each lies on its value.
            painter.drawPixmap(m_isThumbCenter ? xs - width / 2 : xs - width, m_clipTagTop, m_clipStart.pixmap);
        } else {
            logMissingPicture(__LINE__);
        }
        if (m_clipEnd.loaded()) {
            const int width = m_clipEnd.pixmap.width();
            painter.drawPixmap(m_isThumbCenter ? xe - width / 2 : xe, m_clipTagTop, m_clipEnd.pixmap);
        } else {
            logMissingPicture(__LINE__);
        }
    }

    if (m_type & ThumbLayer) {
        if (m_thumb.loaded())
            painter.drawPixmap(xOfValue(t, m_value) - m_thumb.pixmap.width() / 2, m_thumbTop, m_thumb.pixmap);
        else
            logMissingPicture(__LINE__);
    }
}

void OzSliderBar::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const Track t = track();
    m_held = Held::None;

    if (m_type & ThumbLayer) {
        // The thumb is tested first and so wins where it overlaps a tag. Without a picture the
        // rectangle is empty and contains no point.
        const QSize size = m_thumb.pixmap.size();
        const QRect thumbRect(xOfValue(t, m_value) - size.width() / 2, m_thumbTop, size.width(), size.height());
        if (thumbRect.contains(pos)) {
            m_held = Held::Thumb;
            m_thumbHeld = true;
        }
    }
    // The tags are hit-tested where the uncentred placement puts them.
    if (m_held == Held::None && (m_type & ClipTagLayer)) {
        const QSize startSize = m_clipStart.pixmap.size();
        const QRect startRect(xOfValue(t, m_clipStartValue) - startSize.width(), m_clipTagTop,
                              startSize.width(), startSize.height());
        const QSize endSize = m_clipEnd.pixmap.size();
        const QRect endRect(xOfValue(t, m_clipEndValue), m_clipTagTop, endSize.width(), endSize.height());
        if (startRect.contains(pos))
            m_held = Held::ClipStartTag;
        else if (endRect.contains(pos))
            m_held = Held::ClipEndTag;
    }

    if (m_held == Held::None && t.width > 0) {
        const int v = valueAtX(t, pos.x());
        // A press in the margin can give a value outside the range and is then ignored. A press on
        // the track moves the thumb there without grabbing it: m_held stays None, so dragging on
        // has no effect.
        if (v >= m_minimum && v <= m_maximum) {
            m_value = v;
            update();
            emit valueChanged(v);
        }
    }
}

void OzSliderBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_held == Held::None)
        return;
    const Track t = track();
    int x = event->position().toPoint().x();

    if (x <= t.left) {
        if ((m_held == Held::Thumb && m_value == m_minimum)
            || (m_held == Held::ClipStartTag && m_clipStartValue == m_minimum))
            return;
        x = t.left;
    } else if (x >= t.right) {
        if ((m_held == Held::Thumb && m_value == m_maximum)
            || (m_held == Held::ClipEndTag && m_clipEndValue == m_maximum))
            return;
        x = t.right;
    }
    if (t.width <= 0)
        return;

    const int v = x == t.right ? m_maximum : valueAtX(t, x);
    switch (m_held) {
    case Held::Thumb:
        if (v != m_value) {
            // Emitted before m_value is stored, so a slot that calls value() still reads the old
            // one.
            emit valueChanged(v);
            m_value = v;
        }
        break;
    case Held::ClipStartTag:
        // A position too close to the other tag is refused, not clamped: with end 600 and a least
        // distance of 100, 500 is taken and 504 leaves the tag where it was.
        if (v <= m_clipEndValue - m_leastClipTime) {
            m_clipStartValue = v;
            emit clipStartChanged(v);
        }
        break;
    case Held::ClipEndTag:
        if (v >= m_clipStartValue + m_leastClipTime) {
            m_clipEndValue = v;
            emit clipEndChanged(v);
        }
        break;
    case Held::None:
        break;
    }
    update();
}

void OzSliderBar::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Cleared before the signals below, so their slots can call setValue() again.
    m_thumbHeld = false;

    const Track t = track();
    // Without a track there is no value under the pointer; the thumb's own value stands in.
    const int under = t.width > 0 ? valueAtX(t, event->position().toPoint().x()) : m_value;
    const int v = qBound(m_minimum, under, m_maximum);
    switch (m_held) {
    // A press that grabbed nothing also ends in thumbMouseRelease(), so a click on the track is
    // reported like a finished thumb drag.
    case Held::None:
    case Held::Thumb:
        emit thumbMouseRelease(v);
        break;
    case Held::ClipStartTag:
        emit startTagMouseRelease(v);
        break;
    case Held::ClipEndTag:
        emit endTagMouseRelease(v);
        break;
    }
}

void OzSliderBar::wheelEvent(QWheelEvent* event)
{
    // One step per 15 degrees; turning away from the user lowers the value.
    const int steps = (event->angleDelta().y() / 8) / 15;
    // One notch is normally 120 units: 120 / 8 / 15 = 1 step, so value 500 becomes 499. A result
    // outside the range is dropped, not clamped.
    const int v = m_value - steps;
    if (v >= m_minimum && v <= m_maximum) {
        if (!m_thumbHeld) {
            m_value = v;
            update();
        }
        emit valueChanged(v);
    }
    // Accepted even when nothing changed, so the wheel does not scroll a parent widget.
    event->accept();
}

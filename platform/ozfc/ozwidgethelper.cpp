#include "ozwidgethelper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVariantList>
#include <QWidget>
#include <QWindow>

#include "ozpref.h"

namespace {

// Wider frames than this are no window manager's: a damaged store.
constexpr int kMaxFrameWidth = 256;

bool isFrameWidth(int width)
{
    return width >= 0 && width <= kMaxFrameWidth;
}

bool isFrameWidths(const QMargins& frame)
{
    return isFrameWidth(frame.left()) && isFrameWidth(frame.top()) && isFrameWidth(frame.right())
        && isFrameWidth(frame.bottom());
}

QMargins storedFrame(const QVariant& stored)
{
    const QVariantList widths = stored.toList();
    if (widths.size() != 4)
        return QMargins();
    int value[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        value[i] = widths.at(i).toInt(&ok);
        if (!ok || !isFrameWidth(value[i]))
            return QMargins();
    }
    return QMargins(value[0], value[1], value[2], value[3]);
}

// The window's own position follows from the frame's: the window system places the window
// itself where it is asked to, and draws its frame around it.
QPoint moveFrameTo(QWidget* window, const QMargins& frame, const QPoint& framePos)
{
    const QPoint inner = framePos + QPoint(frame.left(), frame.top());
    // move() takes the frame's corner as far as the widget knows the frame, which may be not yet.
    window->move(inner - (window->geometry().topLeft() - window->pos()));
    return inner;
}

} // namespace

OzWidgetHelper::OzWidgetHelper(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    m_window->installEventFilter(this);
}

void OzWidgetHelper::setAllWindowTitle(const QString& title)
{
    m_window->setWindowTitle(title);
}

void OzWidgetHelper::enableRestoreFrameGeometry(bool enable, bool restorePosition, bool restoreSize)
{
    m_enabled = enable;
    m_restorePosition = restorePosition;
    m_restoreSize = restoreSize;
}

bool OzWidgetHelper::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_enabled)
        return QObject::eventFilter(watched, event);
    if (watched == m_window) {
        if (event->type() == QEvent::Show && !m_restored) {
            m_restored = true;
            // The window is made by now, not yet mapped: its first exposure follows the frame.
            if (QWindow* handle = m_window->windowHandle())
                handle->installEventFilter(this);
            restoreFrameGeometry();
            fitIntoScreen();
        } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_restored) {
            // The window manager may still size the window after it was fitted, from a request
            // it had before: a window that grows past the screen is fitted again.
            if (takeFrame() || (event->type() == QEvent::Resize && largerThanScreen()))
                fitIntoScreen();
            noteArrival();
        } else if (event->type() == QEvent::Hide && m_restored) {
            saveFrameGeometry();
        }
    } else if (event->type() == QEvent::Expose && m_restored && watched == m_window->windowHandle()
               && m_window->testAttribute(Qt::WA_Moved)) {
        // A window put where it asked to be gets no move: the frame shows first here. One that
        // the window manager places moves there, and is fitted when it does.
        if (takeFrame())
            fitIntoScreen();
        noteArrival();
    }
    return QObject::eventFilter(watched, event);
}

bool OzWidgetHelper::takeFrame()
{
    const QWindow* handle = m_window->windowHandle();
    if (!handle || !m_window->isVisible())
        return false;
    // None yet, or none at all (no window manager): the stored one stays in use. Until the window
    // manager states its frame, the window system measures the frame window it is still building
    // (a side below nothing, or the size of the window itself): not a frame either.
    const QMargins frame = handle->frameMargins();
    if (frame.isNull() || !isFrameWidths(frame) || (m_frameKnown && frame == m_frame))
        return false;
    m_frame = frame;
    m_frameKnown = true;
    return true;
}

QString OzWidgetHelper::geometryKey() const
{
    const QString name = m_window->objectName().isEmpty()
        ? QString::fromLatin1(m_window->metaObject()->className())
        : m_window->objectName();
    return QStringLiteral("FrameGeometry/") + name;
}

void OzWidgetHelper::restoreFrameGeometry()
{
    OzPref* pref = OzPref::instance();
    const QString key = geometryKey();
    if (m_restoreSize && m_window->minimumSize() != m_window->maximumSize()) {
        const QSize size = pref->value(key + QStringLiteral("/size")).toSize();
        if (size.isValid() && !size.isEmpty())
            m_window->resize(size.expandedTo(m_window->minimumSize()).boundedTo(m_window->maximumSize()));
    }
    m_frame = storedFrame(pref->value(key + QStringLiteral("/margins")));
    if (m_restorePosition) {
        // Wherever it was, the fit that follows brings the frame back into a screen.
        const QVariant stored = pref->value(key + QStringLiteral("/pos"));
        if (stored.isValid() && stored.canConvert<QPoint>())
            m_asked = moveFrameTo(m_window, m_frame, stored.toPoint());
    }
}

QScreen* OzWidgetHelper::screenOf(const QRect& outer) const
{
    QScreen* screen = QGuiApplication::screenAt(outer.center());
    return screen ? screen : m_window->screen();
}

QRect OzWidgetHelper::placedArea() const
{
    // The window's, not the widget's: the widget takes a new place and size from the window
    // system one after the other, the size first, and in between joins the new size to the old
    // place.
    const QWindow* handle = m_window->windowHandle();
    const QRect reported = handle ? handle->geometry() : m_window->geometry();
    return m_asked ? QRect(*m_asked, reported.size()) : reported;
}

bool OzWidgetHelper::largerThanScreen() const
{
    const QRect outer = placedArea().marginsAdded(m_frame);
    const QScreen* screen = screenOf(outer);
    if (!screen)
        return false;
    const QSize available = screen->availableGeometry().size();
    return outer.width() > available.width() || outer.height() > available.height();
}

// Smaller where the window and its frame are larger than the screen's available area (never
// below its minimum size), then moved in where the frame reaches past an edge, so that the title
// bar can be grabbed; a window that fits stays as it is.
void OzWidgetHelper::fitIntoScreen()
{
    const QRect inner = placedArea();
    const QRect outer = inner.marginsAdded(m_frame);
    const QScreen* screen = screenOf(outer);
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The layout sets the least size the window can take.
    if (QLayout* layout = m_window->layout())
        layout->activate();
    const QSize frame(m_frame.left() + m_frame.right(), m_frame.top() + m_frame.bottom());
    const QSize size = inner.size()
                           .boundedTo(available.size() - frame)
                           .expandedTo(m_window->minimumSize());
    QRect placed(outer.topLeft(), size + frame);
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    const QRect fitted(placed.topLeft() + QPoint(m_frame.left(), m_frame.top()), size);
    if (fitted != inner)
        moveWindowTo(fitted, inner);
    if (m_asked)
        m_asked = fitted.topLeft();
}

void OzWidgetHelper::moveWindowTo(const QRect& area, const QRect& from)
{
    // A window the window manager places, kept where it is, is only resized: its place stays the
    // window manager's to choose.
    if (area.topLeft() == from.topLeft() && !m_window->testAttribute(Qt::WA_Moved)) {
        m_window->resize(area.size());
        return;
    }
    // Place and size in one request, through the window: the widget would ask only for the part
    // it sees changed and take the other from the window system's last report, which may be a
    // place or size the window has left. The widget then follows.
    if (QWindow* handle = m_window->windowHandle())
        handle->setGeometry(area);
    m_window->setGeometry(area);
}

void OzWidgetHelper::noteArrival()
{
    // Framed and where it was asked to be: from here on the window is where it is said to be.
    if (m_asked && m_frameKnown && m_window->geometry().topLeft() == *m_asked)
        m_asked.reset();
}

void OzWidgetHelper::saveFrameGeometry()
{
    OzPref* pref = OzPref::instance();
    const QString key = geometryKey();
    const QRect inner = m_window->geometry();
    pref->setValue(key + QStringLiteral("/pos"), inner.topLeft() - QPoint(m_frame.left(), m_frame.top()), false);
    pref->setValue(key + QStringLiteral("/size"), inner.size(), false);
    const QVariantList margins{m_frame.left(), m_frame.top(), m_frame.right(), m_frame.bottom()};
    pref->setValue(key + QStringLiteral("/margins"), margins, false);
}

#include "ozwidgethelper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include "ozpref.h"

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
    if (watched == m_window && m_enabled) {
        if (event->type() == QEvent::Show && !m_restored) {
            m_restored = true;
            restoreFrameGeometry();
            fitIntoScreen();
            // The window system tells the frame only once the window is mapped.
            m_frameKnown = m_window->frameGeometry() != m_window->geometry();
        } else if (!m_frameKnown && m_restored && (event->type() == QEvent::Move || event->type() == QEvent::Resize)
                   && m_window->frameGeometry() != m_window->geometry()) {
            m_frameKnown = true;
            fitIntoScreen();
        } else if (event->type() == QEvent::Hide && m_restored) {
            saveFrameGeometry();
        }
    }
    return QObject::eventFilter(watched, event);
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
    if (m_restorePosition) {
        const QVariant stored = pref->value(key + QStringLiteral("/pos"));
        // A position left by a screen that is gone would put the window out of reach.
        if (stored.canConvert<QPoint>() && QGuiApplication::screenAt(stored.toPoint() + QPoint(8, 8)))
            m_window->move(stored.toPoint());
    }
}

// Smaller where the window is larger than the screen's available area (never below its minimum
// size), then moved in where it reaches past an edge; a window that fits stays as it is.
void OzWidgetHelper::fitIntoScreen()
{
    QScreen* screen = QGuiApplication::screenAt(m_window->geometry().center());
    if (!screen)
        screen = m_window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The layout sets the least size the window can take.
    if (QLayout* layout = m_window->layout())
        layout->activate();
    // The window system's frame, once known, takes room too.
    const QRect inner = m_window->geometry();
    const QRect outer = m_window->frameGeometry();
    const QSize frame(outer.width() - inner.width(), outer.height() - inner.height());
    const QSize size = inner.size()
                           .boundedTo(available.size() - frame)
                           .expandedTo(m_window->minimumSize());
    if (size != inner.size())
        m_window->resize(size);

    QRect placed(outer.topLeft(), size + frame);
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    if (placed.topLeft() != outer.topLeft())
        m_window->move(placed.topLeft());
}

void OzWidgetHelper::saveFrameGeometry()
{
    OzPref* pref = OzPref::instance();
    const QString key = geometryKey();
    pref->setValue(key + QStringLiteral("/pos"), m_window->pos(), false);
    pref->setValue(key + QStringLiteral("/size"), m_window->size(), false);
}

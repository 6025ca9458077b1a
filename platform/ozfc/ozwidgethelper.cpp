#include "ozwidgethelper.h"

#include <QEvent>
#include <QGuiApplication>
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

void OzWidgetHelper::saveFrameGeometry()
{
    OzPref* pref = OzPref::instance();
    const QString key = geometryKey();
    pref->setValue(key + QStringLiteral("/pos"), m_window->pos(), false);
    pref->setValue(key + QStringLiteral("/size"), m_window->size(), false);
}

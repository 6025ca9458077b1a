/*
 * Gives the main window its product menu with the About entry, keeps the menu's texts in the
 * current language and stores the update-check settings. Both menu pointers stay null until
 * initialize() runs, so a language change that arrives earlier finds nothing to rename. The update
 * settings have no field of their own: setters and getters go straight to OzPref.
 */
#include "ozmainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include "ozmessagebox.h"
#include "ozpref.h"
#include "ozwidgethelper.h"

namespace {
const QString kUpdateEnableKey = QStringLiteral("auto_check_update_enable");
const QString kUpdateIntervalKey = QStringLiteral("auto_check_update_interval");
} // namespace

OzMainWindow::OzMainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , m_helper(new OzWidgetHelper(this))
{
}

OzMainWindow::~OzMainWindow() = default;

void OzMainWindow::initialize()
{
    // m_appMenu doubles as the mark that this has run, so a second call adds no second menu.
    if (m_appMenu)
        return;
    QMenuBar* bar = menuBar();
    m_appMenu = new QMenu(bar);
    m_appMenu->setObjectName(QStringLiteral("ozAppMenu"));
    m_aboutAction = new QAction(this);
    m_aboutAction->setObjectName(QStringLiteral("ozActionAbout"));
    m_aboutAction->setMenuRole(QAction::AboutRole);
    connect(m_aboutAction, &QAction::triggered, this, &OzMainWindow::showAbout);
    m_appMenu->addAction(m_aboutAction);
    const QList<QAction*> existing = bar->actions();
    bar->insertMenu(existing.isEmpty() ? nullptr : existing.first(), m_appMenu);
    // The qualified call runs just this class's version, even when a subclass overrides
    // retranslate().
    OzMainWindow::retranslate();
}

QWidget* OzMainWindow::widgetFrame()
{
    return this;
}

void OzMainWindow::show(bool activate)
{
    QMainWindow::show();
    if (activate) {
        raise();
        activateWindow();
    }
}

void OzMainWindow::retranslate()
{
    const QString product = OzPref::instance()->product_name();
    if (m_appMenu)
        m_appMenu->setTitle(product);
    if (m_aboutAction)
        m_aboutAction->setText(tr("&About %1").arg(product));
}

void OzMainWindow::setAutoCheckUpdate(bool enabled)
{
    OzPref::instance()->setValue(kUpdateEnableKey, enabled, false);
}

bool OzMainWindow::autoCheckUpdate() const
{
    return OzPref::instance()->value(kUpdateEnableKey, true).toBool();
}

void OzMainWindow::setAutoCheckUpdateInterval(int days)
{
    if (days > 0)
        OzPref::instance()->setValue(kUpdateIntervalKey, days, false);
}

int OzMainWindow::autoCheckUpdateInterval() const
{
    const int days = OzPref::instance()->value(kUpdateIntervalKey, 1).toInt();
    // Text that is no number converts to 0, and a damaged store may hold -3; both read as 1 day.
    return days > 0 ? days : 1;
}

void OzMainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QMainWindow::changeEvent(event);
}

void OzMainWindow::showAbout()
{
    const QString product = OzPref::instance()->product_name();
    // Both values go in with one arg() call, so a percent sign in the first is not taken for a
    // placeholder.
    OzMessageBox::info(tr("%1 %2\nTurns photos and music into a DVD-Video slideshow.")
                           .arg(product, QCoreApplication::applicationVersion()),
                       QString(), this, true);
}

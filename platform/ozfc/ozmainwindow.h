#pragma once

#include <QMainWindow>

#include "ozfc_global.h"

class QAction;
class QMenu;
class OzWidgetHelper;

// The framework's main-window base. A subclass builds its form and actions, then calls
// initialize(), which adds the framework's menu (appMenu(): first in the menu bar, named after the
// product, holding "About"); the subclass may append its own entries to that menu. A language change
// calls retranslate(); overrides re-apply their texts and call the base.
class OZFC_EXPORT OzMainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit OzMainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~OzMainWindow() override;

    virtual void initialize();

    // The outer frame: the window that gets activated, minimised and used as the parent of dialogs.
    QWidget* widgetFrame();

    // Shows the window; with `activate` it is also raised and given the focus.
    void show(bool activate);

    QMenu* appMenu() const { return m_appMenu; }
    OzWidgetHelper* widgetHelper() const { return m_helper; }

    virtual void retranslate();

    // Settings of the update check, kept under "auto_check_update_enable" and
    // "auto_check_update_interval" (days). The check itself fetches nothing.
    void setAutoCheckUpdate(bool enabled);
    bool autoCheckUpdate() const;
    void setAutoCheckUpdateInterval(int days);
    int autoCheckUpdateInterval() const;

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void showAbout();

private:
    OzWidgetHelper* m_helper;
    QMenu* m_appMenu = nullptr;
    QAction* m_aboutAction = nullptr;
};

#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

#include "ozfc_global.h"

class QScreen;
class QWidget;

// The window object of each framework window (OzDialog, OzMainWindow): sets its titles and keeps
// its frame geometry in the preference store, under "FrameGeometry/<object or class name>": where
// the window system's frame was ("pos"), the window's own size ("size") and the frame's widths
// ("margins": left, top, right, bottom). The geometry is restored when the window is first shown
// and saved whenever it is hidden; the window first shown, with its form's size or the restored
// one, is fitted, frame and all, into the available area of its screen, and fitted again once
// the window system tells the frame.
class OZFC_EXPORT OzWidgetHelper : public QObject {
    Q_OBJECT

public:
    explicit OzWidgetHelper(QWidget* window);

    QWidget* window() const { return m_window; }

    // The window's title, as the window system's title bar shows it.
    void setAllWindowTitle(const QString& title);

    // Saving and restoring the frame geometry; `enable` false turns it off entirely, the other two
    // choose the parts that are restored. On by default.
    void enableRestoreFrameGeometry(bool enable, bool restorePosition = true, bool restoreSize = true);
    bool restoresFrameGeometry() const { return m_enabled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString geometryKey() const;
    void restoreFrameGeometry();
    void saveFrameGeometry();
    void fitIntoScreen();
    QScreen* screenOf(const QRect& outer) const;
    bool largerThanScreen() const;
    // The window's own area as the fit takes it.
    QRect placedArea() const;
    // Asks for the window's own area `area`, the fit having taken it at `from`.
    void moveWindowTo(const QRect& area, const QRect& from);
    // Ends the wait for the place asked for once the window is there with its frame.
    void noteArrival();
    // Takes the window system's frame once it has one; true when it differs from the one in use.
    bool takeFrame();

    QWidget* m_window;
    bool m_enabled = true;
    bool m_restorePosition = true;
    bool m_restoreSize = true;
    bool m_restored = false;
    // Until the window system tells the frame, the one stored last time (or none) stands in.
    bool m_frameKnown = false;
    QMargins m_frame;
    // Where the window was asked to be, until the window system reports it there with the window
    // manager's frame: while the window manager frames it, the window system passes on places the
    // window only goes through (the corner inside a frame still being built, a request already
    // overtaken).
    std::optional<QPoint> m_asked;
};

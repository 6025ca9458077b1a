#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

#include <cstdint>
#include <optional>

// The X display of a test on the xcb platform, seen as a window manager sees it: the top-level
// windows of a program, where they and their frames are, and a window manager taking over.
namespace X11Windows {

// The mapped top-level windows of process `pid`, framed by a window manager or not.
QList<uint32_t> windowsOf(qint64 pid);

// Asks every mapped top-level window of process `pid` to close (WM_DELETE_WINDOW), as a window
// manager's close button does. Returns how many were asked.
int closeWindowsOf(qint64 pid);

struct Placement
{
    QRect window;       // the window's own area, in screen coordinates
    QMargins frame;     // the window manager's frame around it, none without one
    QRect outer() const { return window.marginsAdded(frame); }
};

// Where `window` is now; nothing when it has gone.
std::optional<Placement> placementOf(uint32_t window);

// Asks the window manager to move the frame of `window` to `framePos`, as a user's drag does, and
// to give the window itself `size` where that is valid, as a pager's request does.
void moveFrameTo(uint32_t window, const QPoint& framePos, const QSize& size = QSize());

// Moves and sizes `window` itself, as a client may where no window manager redirects it.
void configureWindow(uint32_t window, const QRect& area);

// A window manager has taken over the display (it names its check window on the root).
bool windowManagerRuns();

} // namespace X11Windows

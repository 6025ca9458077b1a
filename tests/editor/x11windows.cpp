/*
 * Talks to the X server over the application's own xcb connection to find, close, locate and move
 * windows, normally those of another process. Each public function fetches the connection anew
 * and, when there is none, gives an empty, zero or false result or does nothing. Queries wait for
 * their reply, a round trip each. Requests that change something are only sent and flushed, so a
 * caller sees their effect later, by asking again.
 */
#include "x11windows.h"

#include <QGuiApplication>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace X11Windows {

namespace {

// xcb hands out replies allocated with malloc, so they are released with free, not delete.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// Null when the application runs on a platform other than xcb; the application object must exist
// already.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Takes the first screen; its root is both the start of the window search and the origin of screen
// coordinates.
xcb_window_t rootOf(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back only when
// the request itself fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a property; empty when the window or the property is missing.
QList<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // The length counts 32-bit units: at most 64 values are read and a longer property is cut
    // there.
    auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 64), nullptr));
    QList<uint32_t> values;
    // A missing property has format 0. One of another type keeps its format but brings no bytes,
    // so the loop adds nothing.
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 16 bytes give 4 values.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        values.append(data[i]);
    return values;
}

// Viewable means that the window and all its ancestors are mapped, so a window inside an unmapped
// frame does not count.
bool isViewable(xcb_connection_t* c, xcb_window_t window)
{
    auto attributes = owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A window manager puts each top-level window into a frame of its own: the search goes down.
void collect(xcb_connection_t* c, xcb_window_t parent, xcb_atom_t pidAtom, uint32_t pid, int depth,
             QList<uint32_t>& found)
{
    auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        // Matches a property of exactly one value, the pid. Such a window is not searched further,
        // even when it is hidden, so its own children are never listed beside it.
        if (cardinals(c, window, pidAtom, XCB_ATOM_CARDINAL) == QList<uint32_t>{pid}) {
            if (isViewable(c, window))
                found.append(window);
        } else if (depth < 3) {
            // The root's children are at depth 0, so the search looks at four levels below the
            // root and no deeper.
            collect(c, window, pidAtom, pid, depth + 1, found);
        }
    }
}

} // namespace

QList<uint32_t> windowsOf(qint64 pid)
{
    QList<uint32_t> found;
    if (xcb_connection_t* c = connection())
        collect(c, rootOf(c), atom(c, "_NET_WM_PID"), uint32_t(pid), 0, found);
    return found;
}

int closeWindowsOf(qint64 pid)
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    const QList<uint32_t> windows = windowsOf(pid);
    for (const uint32_t window : windows) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
    // Counts the requests sent, not the windows closed: a program may still ask its user or
    // refuse.
    return int(windows.size());
}

std::optional<Placement> placementOf(uint32_t window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // The geometry's x and y are relative to the parent, which may be a frame, so the window's own
    // corner (0, 0) is translated to the root instead.
    auto origin = owned(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, rootOf(c), 0, 0),
                                                        nullptr));
    if (!geometry || !origin)
        return std::nullopt;
    Placement placement;
    placement.window = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    const QList<uint32_t> extents = cardinals(c, window, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    // The property's order is left, right, top, bottom, but QMargins takes left, top, right,
    // bottom: 1, 2, 30, 4 becomes QMargins(1, 30, 2, 4).
    if (extents.size() == 4)
        placement.frame = QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
    return placement;
}

void moveFrameTo(uint32_t window, const QPoint& framePos, const QSize& size)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    // North-west gravity: the position is the frame's; x and y given, width and height with a
    // size; sent as a pager would.
    constexpr uint32_t kNorthWest = 1;
    constexpr uint32_t kXAndY = (1u << 8) | (1u << 9);
    constexpr uint32_t kWidthAndHeight = (1u << 10) | (1u << 11);
    constexpr uint32_t kFromPager = 2u << 12;
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "_NET_MOVERESIZE_WINDOW");
    // Gives 0x2301, or 0x2f01 once the size bits are added below.
    event.data.data32[0] = kNorthWest | kXAndY | kFromPager;
    event.data.data32[1] = uint32_t(framePos.x());
    event.data.data32[2] = uint32_t(framePos.y());
    // A default QSize is invalid: its flags then stay clear, which tells the window manager to
    // leave the size alone.
    if (size.isValid()) {
        event.data.data32[0] |= kWidthAndHeight;
        event.data.data32[3] = uint32_t(size.width());
        event.data.data32[4] = uint32_t(size.height());
    }
    // The message goes to the root, where the window manager listens with the redirect mask; the
    // window it is about is named inside the event.
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void configureWindow(uint32_t window, const QRect& area)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    // The server reads the values in rising order of the mask bits: x, y, width, height.
    const uint32_t values[] = {uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()),
                               uint32_t(area.height())};
    xcb_configure_window(c, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                             | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}

bool windowManagerRuns()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    // A root property left behind by a window manager that has ended names a destroyed window;
    // reading that gives an empty list, which differs from this one.
    const QList<uint32_t> named = cardinals(c, rootOf(c), check, XCB_ATOM_WINDOW);
    // The check window names itself once the window manager is ready.
    return named.size() == 1 && cardinals(c, named.first(), check, XCB_ATOM_WINDOW) == named;
}

} // namespace X11Windows

#include "Platform/WindowServer/WindowFraming.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

struct Free {
    void operator()(void* reply) const { std::free(reply); }
};

// Qt's own connection: a request made here reaches the server after every one Qt made before it.
xcb_connection_t* qtConnection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

namespace {

// The top-level window holding `window` (the window itself when nothing holds it), with the framing it shows.
Framing topLevelOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t& top) {
    top = window;
    for (;;) {
        const std::unique_ptr<xcb_query_tree_reply_t, Free> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree)
            return Framing::unknown;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return top == window ? Framing::bare : Framing::framed;
        top = tree->parent;
    }
}

} // namespace

Framing framingOf(const QWindow& window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window.handle())
        return Framing::unknown;
    xcb_window_t top = XCB_WINDOW_NONE;
    return topLevelOf(c, xcb_window_t(window.winId()), top);
}

QRect managedFrameOf(const QWindow& window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window.handle())
        return {};
    xcb_window_t top = XCB_WINDOW_NONE;
    if (topLevelOf(c, xcb_window_t(window.winId()), top) != Framing::framed)
        return {};
    // The top-level window's parent is the root: its place is in root coordinates.
    const std::unique_ptr<xcb_get_geometry_reply_t, Free> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
    if (!geometry)
        return {};
    const int border = geometry->border_width;
    return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
}

void rereadDecorations(const QWindow& window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window.handle())
        return;
    const auto id = xcb_window_t(window.winId());
    // Qt takes the sent place as it stands: no other client (the window manager) may move the window between the
    // reading and the sending, or the event would take Qt back to where the window was.
    xcb_grab_server(c);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> ungrab(c, [](xcb_connection_t* c) {
        xcb_ungrab_server(c);
        xcb_flush(c);
    });
    const std::unique_ptr<xcb_get_geometry_reply_t, Free> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geometry)
        return;
    const std::unique_ptr<xcb_translate_coordinates_reply_t, Free> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
    if (!origin)
        return;
    // Sent to the window itself as a window manager sends it (ICCCM 4.1.5): root coordinates, no sibling.
    xcb_configure_notify_event_t event{};
    event.response_type = XCB_CONFIGURE_NOTIFY;
    event.event = id;
    event.window = id;
    event.above_sibling = XCB_WINDOW_NONE;
    event.x = origin->dst_x;
    event.y = origin->dst_y;
    event.width = geometry->width;
    event.height = geometry->height;
    event.border_width = geometry->border_width;
    xcb_send_event(c, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&event));
}

} // namespace platform

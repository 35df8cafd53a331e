#include "Platform/WindowServer/WindowFraming.h"

#include <QGuiApplication>
#include <QWindow>

#include <QMargins>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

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

namespace {

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, Free> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The decorations the window manager gives for `window` (_NET_FRAME_EXTENTS: left, right, top, bottom), read as Qt
// reads them: only from a window manager that lists them among those it supports.
std::optional<QMargins> frameExtentsOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t root) {
    const xcb_atom_t extents = atomNamed(c, "_NET_FRAME_EXTENTS");
    const xcb_atom_t supported = atomNamed(c, "_NET_SUPPORTED");
    if (extents == XCB_ATOM_NONE || supported == XCB_ATOM_NONE)
        return std::nullopt;
    const std::unique_ptr<xcb_get_property_reply_t, Free> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!list || list->type != XCB_ATOM_ATOM || list->format != 32)
        return std::nullopt;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / int(sizeof(xcb_atom_t));
    if (std::find(atoms, atoms + count, extents) == atoms + count)
        return std::nullopt;
    const std::unique_ptr<xcb_get_property_reply_t, Free> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->value_len != 4)
        return std::nullopt;
    const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // Cardinals as X has them; a window manager's decorations stay far inside an int.
    const auto margin = [](uint32_t v) { return int(std::min<uint32_t>(v, 1u << 16)); };
    return QMargins(margin(value[0]), margin(value[2]), margin(value[1]), margin(value[3]));
}

} // namespace

QRect managedFrameOf(const QWindow& window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window.handle())
        return {};
    const auto id = xcb_window_t(window.winId());
    xcb_window_t top = XCB_WINDOW_NONE;
    if (topLevelOf(c, id, top) != Framing::framed)
        return {};
    const std::unique_ptr<xcb_get_geometry_reply_t, Free> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
    if (!geometry)
        return {};
    // Some window managers' frame windows reach past the frame they report (borders to resize by that draw
    // nothing): the frame is the content widened by the decorations reported, where they are.
    if (const auto extents = frameExtentsOf(c, id, geometry->root)) {
        const std::unique_ptr<xcb_get_geometry_reply_t, Free> content(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
        const std::unique_ptr<xcb_translate_coordinates_reply_t, Free> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
        if (!content || !origin)
            return {};
        return QRect(origin->dst_x, origin->dst_y, content->width, content->height) + *extents;
    }
    // The top-level window's parent is the root: its place is in root coordinates.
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

namespace {

// The atoms of the window's _NET_WM_STATE as the server holds it; empty when it has none.
std::vector<xcb_atom_t> netWmStateOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state) {
    const std::unique_ptr<xcb_get_property_reply_t, Free> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return {atoms, atoms + xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t))};
}

// Whether a window manager has taken the window in (ICCCM's WM_STATE, Normal or Iconic): a withdrawn window has no
// WM_STATE, or one that says Withdrawn.
bool managedByWindowManager(xcb_connection_t* c, xcb_window_t window) {
    const xcb_atom_t wmState = atomNamed(c, "WM_STATE");
    if (wmState == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_property_reply_t, Free> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState, wmState, 0, 2), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return false;
    const uint32_t state = *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return state == 1 || state == 3; // NormalState, IconicState
}

} // namespace

void setKeptAbove(const QWindow& window, bool above) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window.handle())
        return;
    const xcb_atom_t state = atomNamed(c, "_NET_WM_STATE");
    const xcb_atom_t keptAbove = atomNamed(c, "_NET_WM_STATE_ABOVE");
    const auto id = xcb_window_t(window.winId());
    const std::unique_ptr<xcb_get_geometry_reply_t, Free> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (state == XCB_ATOM_NONE || keptAbove == XCB_ATOM_NONE || !geometry)
        return;
    // A window manager hears requests only for the windows it manages: one not taken in yet (about to be shown, its
    // map still on its way, or shown again after a hide, which withdrew it and dropped its states) would never be
    // kept above. EWMH has the client set such a window's _NET_WM_STATE itself, which the window manager reads when
    // it takes the window in; Qt, mapping it, keeps the states it finds there.
    if (!managedByWindowManager(c, id)) {
        std::vector<xcb_atom_t> states = netWmStateOf(c, id, state);
        states.erase(std::remove(states.begin(), states.end(), keptAbove), states.end());
        if (above)
            states.push_back(keptAbove);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                            states.data());
    }
    // The request of EWMH's _NET_WM_STATE for a mapped window: a client message to the root window, which the
    // window manager answers by changing the state and the stacking. Sent also for a window not taken in yet: one
    // the window manager takes in between the reading above and this request hears it once it has.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = state;
    event.data.data32[0] = above ? 1 : 0; // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    event.data.data32[1] = keptAbove;
    event.data.data32[2] = 0;
    event.data.data32[3] = 1; // from an application
    xcb_send_event(c, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

bool isKeptAbove(const QWindow& window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window.handle())
        return false;
    const xcb_atom_t state = atomNamed(c, "_NET_WM_STATE");
    const xcb_atom_t keptAbove = atomNamed(c, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || keptAbove == XCB_ATOM_NONE)
        return false;
    const std::vector<xcb_atom_t> states = netWmStateOf(c, xcb_window_t(window.winId()), state);
    return std::find(states.begin(), states.end(), keptAbove) != states.end();
}

} // namespace platform

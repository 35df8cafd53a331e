#pragma once
// Windows of other applications, as far as the window list and grabs can tell: top-level windows made over a
// connection of the test's own, with the class, titles, window type and state, process id, position and
// background colour a test asks for. The server paints the background itself, so the windows need no drawing.

#include "Platform/Media/PixelBuffer.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QRect>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace x11_test {

// Polls `done` until it holds or `limit` passes: the X server and the window manager are other processes, and
// their answers take a few round trips (many times longer on a loaded machine).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first pixel of the buffer (as 0xAARRGGBB) that differs from `expected`, if any.
inline std::optional<QPoint> firstPixelOtherThan(const platform::PixelBuffer& buffer, std::uint32_t expected) {
    for (int y = 0; y < buffer.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(buffer.scanLine(y));
        for (int x = 0; x < buffer.width(); ++x) {
            if (row[x] != expected)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

struct WindowSpec {
    QRect rect{100, 100, 200, 150};
    // A pixel value: 0x00RRGGBB for depth 24, premultiplied 0xAARRGGBB for depth 32.
    std::uint32_t background = 0x00ff0000;
    int depth = 24;
    // WM_CLASS; none at all when both are absent.
    std::optional<QByteArray> instance = QByteArray("probe");
    std::optional<QByteArray> className = QByteArray("Probe");
    std::optional<QByteArray> netName;       // _NET_WM_NAME, UTF-8
    std::optional<QByteArray> name;          // WM_NAME, as bytes of type STRING
    std::vector<const char*> types;          // _NET_WM_WINDOW_TYPE atoms
    std::vector<const char*> states;         // _NET_WM_STATE atoms, set before the window is mapped
    std::optional<std::uint32_t> pid;        // _NET_WM_PID
    bool overrideRedirect = false;           // outside the window manager: placed exactly, never listed
    // An id of this connection whose window was destroyed: the server lets a client use it again, as it gives a
    // later client the ids of one that disconnected.
    std::optional<xcb_window_t> id;
};

class TestWindows {
public:
    // On `display` (DISPLAY when empty).
    explicit TestWindows(const QByteArray& display = {}) {
        int screenNumber = 0;
        c_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
        EXPECT_EQ(xcb_connection_has_error(c_), 0) << "needs DISPLAY (scripts/test-services)";
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        screen_ = it.data;
    }
    ~TestWindows() {
        for (const xcb_window_t window : made_)
            xcb_destroy_window(c_, window);
        // Once we disconnect, the server hands our ids to the next client, and a window manager still letting go
        // of our windows would move, reparent and strip the next client's windows of the same ids.
        settleWindowManager();
        xcb_disconnect(c_);
    }
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return screen_->root; }

    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // Makes and maps a window (a child of `parent` when given).
    xcb_window_t create(const WindowSpec& spec, xcb_window_t parent = XCB_WINDOW_NONE) {
        const xcb_window_t window = spec.id.value_or(xcb_generate_id(c_));
        xcb_visualid_t visual = screen_->root_visual;
        std::uint8_t depth = XCB_COPY_FROM_PARENT;
        std::vector<std::uint32_t> values{spec.background, 0, spec.overrideRedirect ? 1u : 0u};
        std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
        if (spec.depth == 32) {
            visual = argbVisual();
            depth = 32;
            const xcb_colormap_t colormap = xcb_generate_id(c_);
            xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap, screen_->root, visual);
            values.push_back(colormap);
            mask |= XCB_CW_COLORMAP;
        }
        xcb_create_window(c_, depth, window, parent == XCB_WINDOW_NONE ? screen_->root : parent,
                          std::int16_t(spec.rect.x()), std::int16_t(spec.rect.y()),
                          std::uint16_t(spec.rect.width()), std::uint16_t(spec.rect.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values.data());
        made_.push_back(window);
        if (spec.instance || spec.className) {
            const QByteArray hint = spec.instance.value_or(QByteArray()) + '\0' +
                                    spec.className.value_or(QByteArray()) + '\0';
            setBytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, hint);
        }
        if (spec.netName)
            setBytes(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *spec.netName);
        if (spec.name)
            setBytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *spec.name);
        if (!spec.types.empty())
            setAtoms(window, "_NET_WM_WINDOW_TYPE", spec.types);
        if (!spec.states.empty())
            setAtoms(window, "_NET_WM_STATE", spec.states);
        if (spec.pid) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                                &*spec.pid);
        }
        // The place is the program's own choice (USPosition): the window manager keeps it.
        std::uint32_t hints[18] = {};
        hints[0] = 1 | 2; // USPosition | USSize
        hints[1] = std::uint32_t(spec.rect.x());
        hints[2] = std::uint32_t(spec.rect.y());
        hints[3] = std::uint32_t(spec.rect.width());
        hints[4] = std::uint32_t(spec.rect.height());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        xcb_map_window(c_, window);
        xcb_flush(c_);
        return window;
    }

    void setBytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const QByteArray& bytes) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type, 8, std::uint32_t(bytes.size()),
                            bytes.constData());
        xcb_flush(c_);
    }
    void setAtoms(xcb_window_t window, const char* property, const std::vector<const char*>& names) {
        std::vector<xcb_atom_t> atoms;
        for (const char* name : names)
            atoms.push_back(atom(name));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM, 32,
                            std::uint32_t(atoms.size()), atoms.data());
        xcb_flush(c_);
    }

    // Destroys a window made here, as its program closing it would.
    void destroy(xcb_window_t window) {
        made_.erase(std::remove(made_.begin(), made_.end(), window), made_.end());
        xcb_destroy_window(c_, window);
        xcb_flush(c_);
    }
    void map(xcb_window_t window) {
        xcb_map_window(c_, window);
        xcb_flush(c_);
    }
    void unmap(xcb_window_t window) {
        xcb_unmap_window(c_, window);
        // A client withdraws a managed window with a synthetic unmap as well (ICCCM 4.1.4).
        xcb_unmap_notify_event_t event{};
        event.response_type = XCB_UNMAP_NOTIFY;
        event.event = screen_->root;
        event.window = window;
        xcb_send_event(c_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }
    void resize(xcb_window_t window, int width, int height) {
        const std::uint32_t size[] = {std::uint32_t(width), std::uint32_t(height)};
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c_);
    }
    void setBackground(xcb_window_t window, std::uint32_t pixel) {
        xcb_change_window_attributes(c_, window, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(c_, 0, window, 0, 0, 0, 0);
        xcb_flush(c_);
    }
    // Asks the window manager to minimise the window (ICCCM WM_CHANGE_STATE, IconicState).
    void iconify(xcb_window_t window) { clientMessage(window, "WM_CHANGE_STATE", {3}); }
    // Asks the window manager to raise and focus the window, as a pager would (source 2).
    void activate(xcb_window_t window) { clientMessage(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0}); }
    void warpPointer(int x, int y) {
        xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
        xcb_flush(c_);
    }
    // Waits until the server has handled everything sent so far.
    void sync() {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    // Waits until the window manager has handled everything sent so far: it handles its events in order, so its
    // answer to a request made now comes after it dealt with all earlier ones. Nothing to wait for on a server
    // whose manager (if any) does not answer such requests. False when the window manager did not answer.
    bool settleWindowManager() {
        const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
        if (!contains(property(screen_->root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM), request)) {
            sync();
            return true;
        }
        const xcb_window_t probe = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, 0, nullptr);
        clientMessage(probe, "_NET_REQUEST_FRAME_EXTENTS", {});
        const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
        const bool answered = eventually([&] { return !property(probe, extents, XCB_ATOM_CARDINAL).empty(); });
        EXPECT_TRUE(answered) << "the window manager did not answer";
        xcb_destroy_window(c_, probe);
        sync();
        return answered;
    }

    // A property's 32-bit items; none when it is absent or of another type.
    std::vector<std::uint32_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, name, type, 0, 4096), nullptr);
        std::vector<std::uint32_t> items;
        if (reply && reply->type == type && reply->format == 32) {
            const auto* first = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            items.assign(first, first + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return items;
    }
    // A property's bytes, such as a title; none when it is absent or of another type.
    QByteArray text(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, name, type, 0, 4096), nullptr);
        QByteArray value;
        if (reply && reply->type == type && reply->format == 8)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    // What the server and the window manager hold of every window the stacking list names, and of every other
    // window (top-level or in a frame) whose title holds `titlePart`: map state, parent, class, title, states. For
    // a failure message when a window a test waits for is not listed.
    std::string describeWindows(const QByteArray& titlePart = {}) const {
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        const std::vector<std::uint32_t> stacking =
            property(screen_->root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        std::string out = "stacking (bottom first):";
        for (const std::uint32_t window : stacking)
            out += " " + hex(window);
        const auto flag = [&](const char* name) {
            const std::vector<std::uint32_t> value = property(screen_->root, atom(name), XCB_ATOM_CARDINAL);
            return std::string(name) + "=" + (value.empty() ? std::string("none") : std::to_string(value.front()));
        };
        out += "; " + flag("_NET_SHOWING_DESKTOP") + " " + flag("_NET_CURRENT_DESKTOP");
        const std::vector<std::uint32_t> active = property(screen_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        out += " active=" + (active.empty() ? std::string("none") : hex(active.front())) + "\n";
        const auto describe = [&](xcb_window_t window) {
            std::string line = "  " + hex(window);
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
            if (!attributes)
                return line + " gone\n";
            static const char* const kMapStates[] = {"unmapped", "unviewable", "viewable"};
            line += std::string(" ") + (attributes->map_state < 3 ? kMapStates[attributes->map_state] : "?");
            if (attributes->override_redirect)
                line += " override-redirect";
            std::free(attributes);
            if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr)) {
                line += " parent=" + (tree->parent == screen_->root ? std::string("root") : hex(tree->parent));
                std::free(tree);
            }
            QByteArray wmClass = text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            wmClass.replace('\0', ' ');
            QByteArray title = text(window, netName, utf8);
            if (title.isEmpty())
                title = text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            line += " class=[" + wmClass.trimmed().toStdString() + "] title=\"" + title.toStdString() + "\"";
            line += " state=[";
            for (const std::uint32_t state : property(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM))
                line += atomName(state) + " ";
            const std::vector<std::uint32_t> wmState = property(window, atom("WM_STATE"), atom("WM_STATE"));
            line += "] WM_STATE=" + (wmState.empty() ? std::string("none") : std::to_string(wmState.front()));
            if (!contains(stacking, window))
                line += " NOT LISTED";
            return line + "\n";
        };
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
            out += describe(*it);
        if (titlePart.isEmpty())
            return out;
        out += "windows titled *" + titlePart.toStdString() + "*:\n";
        const auto titled = [&](xcb_window_t window) {
            return text(window, netName, utf8).contains(titlePart) ||
                   text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING).contains(titlePart);
        };
        for (const xcb_window_t top : children(screen_->root)) {
            if (titled(top))
                out += describe(top);
            for (const xcb_window_t inner : children(top)) {
                if (titled(inner))
                    out += describe(inner);
            }
        }
        return out;
    }

private:
    static bool contains(const std::vector<std::uint32_t>& items, std::uint32_t item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    }

    void clientMessage(xcb_window_t window, const char* type, std::vector<std::uint32_t> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(type);
        for (std::size_t i = 0; i < data.size() && i < 5; ++i)
            event.data.data32[i] = data[i];
        xcb_send_event(c_, 0, screen_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    static std::string hex(std::uint32_t value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "0x%x", value);
        return buffer;
    }
    std::string atomName(xcb_atom_t value) const {
        xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, value), nullptr);
        std::string name = reply ? std::string(xcb_get_atom_name_name(reply), std::size_t(xcb_get_atom_name_name_length(reply)))
                                 : hex(value);
        std::free(reply);
        return name;
    }
    std::vector<xcb_window_t> children(xcb_window_t window) const {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
        std::vector<xcb_window_t> found;
        if (tree) {
            const xcb_window_t* first = xcb_query_tree_children(tree);
            found.assign(first, first + xcb_query_tree_children_length(tree));
        }
        std::free(tree);
        return found;
    }

    xcb_visualid_t argbVisual() const {
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen_); d.rem > 0; xcb_depth_next(&d)) {
            if (d.data->depth != 32)
                continue;
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                    return v.data->visual_id;
            }
        }
        ADD_FAILURE() << "the server has no 32-bit visual";
        return screen_->root_visual;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::vector<xcb_window_t> made_;
};

// An X server of the test's own, with no window manager: no stacking list on its root. `extra`: more arguments,
// such as "-extension MIT-SHM" to take an extension away.
class BareServer {
public:
    // The server picks a free display itself and names it on its standard output.
    explicit BareServer(const QStringList& extra = {}) {
        server_.start(QStringLiteral("Xvfb"), QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                          QStringLiteral("-screen"), QStringLiteral("0"),
                                                          QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                                          QStringLiteral("tcp")} +
                                                  extra);
        if (!server_.waitForStarted(60000))
            return;
        QByteArray number;
        while (!number.endsWith('\n') && server_.waitForReadyRead(60000))
            number += server_.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display_ = ":" + number.trimmed();
    }
    ~BareServer() {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;
    const QByteArray& display() const { return display_; }
    // Ends the server at once, as a crash would: its clients get no last events, only a closed connection.
    void kill() {
        server_.kill();
        server_.waitForFinished(60000);
    }

private:
    QProcess server_;
    QByteArray display_;
};

} // namespace x11_test

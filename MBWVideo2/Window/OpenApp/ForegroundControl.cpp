/*
 * Reads window lists and process ids from X properties, and asks the window manager for changes by
 * sending client messages to the root window. The first call of a public method opens the
 * connection and looks up the atoms; later calls reuse them. Without a connection, queries answer
 * 0, false or an empty list, and requests do nothing.
 */
#include "MBWVideo2/Window/OpenApp/ForegroundControl.h"

#include "Platform/WindowCapture/XcbImages.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mbw {
namespace {

// EWMH source indication of a pager: the window manager honours it as the user's own wish.
constexpr std::uint32_t kPagerSource = 2;

// The empty stacking makes LaunchFocusGuard::watch return before it schedules a check.
class NoForeground final : public ForegroundControl {
public:
    std::uint32_t activeWindow() override { return 0; }
    bool isOwnWindow(std::uint32_t) override { return false; }
    std::vector<std::uint32_t> stacking() override { return {}; }
    void activate(std::uint32_t) override {}
    void restackBelow(std::uint32_t, std::uint32_t) override {}
};

// Public methods lock mutex_ and then call connected(). The private helpers do neither, so call
// them only after both; the mutex is not recursive, so public methods must not call each other.
class X11Foreground final : public ForegroundControl {
public:
    ~X11Foreground() override {
        if (c_)
            xcb_disconnect(c_);
    }

    std::uint32_t activeWindow() override {
        std::lock_guard lock(mutex_);
        if (!connected())
            return 0;
        const std::vector<std::uint32_t> values = windowsIn(root_, active_);
        return values.empty() ? 0 : values.front();
    }

    bool isOwnWindow(std::uint32_t window) override {
        std::lock_guard lock(mutex_);
        if (!connected() || window == 0)
            return false;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        bool own = false;
        // A window without the property gives a reply of format 0, which counts as not ours.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            std::uint32_t pid = 0;
            std::memcpy(&pid, xcb_get_property_value(reply), sizeof pid);
            own = pid == std::uint32_t(::getpid());
        }
        std::free(reply);
        return own;
    }

    std::vector<std::uint32_t> stacking() override {
        std::lock_guard lock(mutex_);
        return connected() ? windowsIn(root_, stacking_) : std::vector<std::uint32_t>{};
    }

    void activate(std::uint32_t window) override {
        std::lock_guard lock(mutex_);
        if (!connected())
            return;
        // Source, timestamp, then the requestor's own active window, left 0 for none.
        send(window, active_, {kPagerSource, XCB_CURRENT_TIME, 0, 0, 0});
    }

    void restackBelow(std::uint32_t window, std::uint32_t sibling) override {
        std::lock_guard lock(mutex_);
        if (!connected())
            return;
        send(window, restack_, {kPagerSource, sibling, XCB_STACK_MODE_BELOW, 0, 0});
    }

private:
    // tried_ is set before the attempt, so a failure is remembered and not retried. c_ is set only
    // once a screen is found, and before atom(), which uses it.
    bool connected() {
        if (tried_)
            return c_ != nullptr;
        tried_ = true;
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        // xcb_connect returns an object even on failure, and that still has to be disconnected.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // Steps to the screen DISPLAY names: ":0.1" gives screenNumber 1, so one step.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(c);
            return false;
        }
        c_ = c;
        root_ = it.data->root;
        active_ = atom("_NET_ACTIVE_WINDOW");
        pid_ = atom("_NET_WM_PID");
        stacking_ = atom("_NET_CLIENT_LIST_STACKING");
        restack_ = atom("_NET_RESTACK_WINDOW");
        return true;
    }

    xcb_atom_t atom(const char* name) { return platform::xcb::internAtom(c_, name); }

    // Reads at most 4096 entries. The length is in bytes, so 12 bytes make 3 windows; a missing
    // property or one of another type gives an empty list.
    std::vector<std::uint32_t> windowsIn(xcb_window_t window, xcb_atom_t property) {
        std::vector<std::uint32_t> windows;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (reply && reply->format == 32) {
            const int count = xcb_get_property_value_length(reply) / 4;
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            windows.assign(values, values + count);
        }
        std::free(reply);
        return windows;
    }

    // The event names the target window but goes to the root, where the window manager listens
    // with these masks. Without the flush the request could stay in xcb's buffer.
    void send(xcb_window_t window, xcb_atom_t type, const std::uint32_t (&data)[5]) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        std::memcpy(event.data.data32, data, sizeof data);
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    std::mutex mutex_;
    bool tried_ = false;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t active_ = XCB_ATOM_NONE;
    xcb_atom_t pid_ = XCB_ATOM_NONE;
    xcb_atom_t stacking_ = XCB_ATOM_NONE;
    xcb_atom_t restack_ = XCB_ATOM_NONE;
};

} // namespace

// One instance for the process: LaunchFocusGuard compares control pointers to tell which guards
// watch the same desktop. Creating it opens no connection.
std::shared_ptr<ForegroundControl> ForegroundControl::system() {
    static const auto control = std::make_shared<X11Foreground>();
    return control;
}

std::shared_ptr<ForegroundControl> ForegroundControl::none() {
    static const auto control = std::make_shared<NoForeground>();
    return control;
}

} // namespace mbw

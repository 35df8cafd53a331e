#pragma once
// An X server of a test program's own with two RandR monitors side by side on one wide screen, the main (primary)
// one on the right, so the main display does not lie at the root window's origin:
//   "LEFT"  at (0, 0)    1920x1080, on the server's one output
//   "RIGHT" at (1920, 0) 1920x1080, primary, on no output
// Made in main() before the QApplication, which then connects to it (DISPLAY); the server is stopped when the
// object goes, so keep it alive longer than the application. No window manager runs on it.
//
// The monitors are set with a SetMonitor request built here: the one the xcb library builds is malformed. The
// server keeps them only while it does not reset (OwnXvfb starts it with -noreset).

#include "testing/OwnXvfb.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QRect>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace testing_support {

class TwoMonitorDisplay {
public:
    static constexpr QRect kLeft{0, 0, 1920, 1080};
    static constexpr QRect kRight{1920, 0, 1920, 1080};

    // Starts the server and sets DISPLAY to it; error() says what failed when it could not.
    TwoMonitorDisplay() {
        if (!xvfb_.ok()) {
            error_ = xvfb_.error();
            return;
        }
        display_ = xvfb_.display();
        if (!setMonitors())
            return;
        ok_ = true;
    }
    TwoMonitorDisplay(const TwoMonitorDisplay&) = delete;
    TwoMonitorDisplay& operator=(const TwoMonitorDisplay&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

private:
    static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    static bool setMonitor(xcb_connection_t* c, xcb_window_t root, xcb_randr_monitor_info_t info,
                           const std::uint32_t* outputs) {
        static const xcb_protocol_request_t request = {3, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        struct {
            std::uint8_t major = 0;
            std::uint8_t minor = 0;
            std::uint16_t length = 0;
            std::uint32_t window = 0;
        } head;
        head.window = root;
        iovec parts[5];
        parts[2].iov_base = &head;
        parts[2].iov_len = sizeof head;
        parts[3].iov_base = &info;
        parts[3].iov_len = sizeof info;
        parts[4].iov_base = const_cast<std::uint32_t*>(outputs);
        parts[4].iov_len = 4u * info.nOutput;
        const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        std::free(error);
        return !error;
    }

    bool setMonitors() {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        const auto fail = [&](const char* what) {
            error_ = what;
            xcb_disconnect(c);
            return false;
        };
        if (xcb_connection_has_error(c))
            return fail("cannot connect to the new server");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_randr_query_version_reply_t* version =
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
        const bool monitors = version && (version->major_version > 1 || version->minor_version >= 5);
        std::free(version);
        if (!monitors)
            return fail("the server has no RandR monitors");
        xcb_randr_get_screen_resources_current_reply_t* resources = xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, root), nullptr);
        if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources) < 1) {
            std::free(resources);
            return fail("the server has no output");
        }
        const std::uint32_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
        std::free(resources);

        const auto monitor = [&](const char* name, QRect place, bool primary, std::uint16_t outputs) {
            xcb_randr_monitor_info_t info{};
            info.name = intern(c, name);
            info.primary = primary ? 1 : 0;
            info.nOutput = outputs;
            info.x = std::int16_t(place.x());
            info.y = std::int16_t(place.y());
            info.width = std::uint16_t(place.width());
            info.height = std::uint16_t(place.height());
            info.width_in_millimeters = 510;
            info.height_in_millimeters = 290;
            return info;
        };
        if (!setMonitor(c, root, monitor("LEFT", kLeft, false, 1), &output) ||
            !setMonitor(c, root, monitor("RIGHT", kRight, true, 0), nullptr))
            return fail("SetMonitor refused");
        xcb_disconnect(c);
        return true;
    }

    OwnXvfb xvfb_{"3840x1080x24"};
    bool ok_ = false;
    std::string error_;
    std::string display_;
};

} // namespace testing_support

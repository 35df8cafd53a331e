#pragma once
// A test's own connection to the X server on DISPLAY, and clicks sent through the server (XTest), as a person's
// would arrive: the window manager and every client see them. Link xcb and xcb-xtest.
#include <QPoint>

#include <cstdlib>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace testing_support {

class XTestPointer {
public:
    XTestPointer() : connection_(xcb_connect(nullptr, nullptr)) {
        if (isConnected())
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    // After a round trip: the server drops what a connection that has hung up still has unread, which a busy server
    // often has, so a click or message sent just before would be lost.
    ~XTestPointer() {
        sync();
        xcb_disconnect(connection_);
    }
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    bool isConnected() const { return !xcb_connection_has_error(connection_); }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    // Returns once the server has carried out every request sent so far (it answers in order); false when the
    // connection is gone.
    bool sync() const {
        if (!isConnected())
            return false;
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const bool answered = reply != nullptr;
        free(reply);
        return answered;
    }

    // Moves the pointer to `global` (desktop coordinates) and clicks the first button there.
    void click(QPoint global) const {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, global.x(), global.y(), 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

} // namespace testing_support

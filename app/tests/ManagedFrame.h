#pragma once
// Where the window manager has put a window: the geometry of the top-level window that holds it (its frame, title
// bar included), read from the X server on a connection of its own, in root coordinates.

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace shell_tests {

class ManagedFrame {
public:
    ManagedFrame() : c_(xcb_connect(nullptr, nullptr)) {}
    ~ManagedFrame() { xcb_disconnect(c_); }
    ManagedFrame(const ManagedFrame&) = delete;
    ManagedFrame& operator=(const ManagedFrame&) = delete;

    bool isConnected() const { return xcb_connection_has_error(c_) == 0; }

    // The frame around `window`; the window itself when nothing manages it; empty when it is gone.
    QRect of(xcb_window_t window) const {
        xcb_window_t top = window;
        for (;;) {
            const std::unique_ptr<xcb_query_tree_reply_t, Free> tree(
                xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr));
            if (!tree)
                return {};
            if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
                break;
            top = tree->parent;
        }
        const std::unique_ptr<xcb_get_geometry_reply_t, Free> geometry(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, top), nullptr));
        if (!geometry)
            return {};
        const int border = geometry->border_width;
        return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    }

    // The frame around `window` once it has rested half a second unchanged, or ten seconds gone; the event loop turns
    // meanwhile.
    QRect settled(xcb_window_t window) const {
        QRect frame = of(window);
        QElapsedTimer clock;
        clock.start();
        for (int still = 0; still < 5 && !clock.hasExpired(10000);) {
            QTest::qWait(100);
            const QRect now = of(window);
            still = now == frame ? still + 1 : 0;
            frame = now;
        }
        return frame;
    }

    // The frame around `window` once it is as `wanted` says (it may take a loaded machine's window manager seconds to
    // get there) and has rested; as it is then should it never get there within `limit` milliseconds.
    template <typename Wanted>
    QRect settledWhere(xcb_window_t window, Wanted wanted, int limit = 30000) const {
        (void)QTest::qWaitFor([&] { return wanted(of(window)); }, limit);
        return settled(window);
    }

    // The frame around `window` once it is at `wanted` and has rested there; as it is then should it never get there.
    QRect settledAt(xcb_window_t window, const QRect& wanted, int limit = 30000) const {
        return settledWhere(window, [&](const QRect& frame) { return frame == wanted; }, limit);
    }

    // Whether the window manager has put a frame around `window` yet.
    bool decorated(xcb_window_t window) const {
        const std::unique_ptr<xcb_query_tree_reply_t, Free> tree(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
        return tree && tree->parent != tree->root;
    }

private:
    struct Free {
        void operator()(void* reply) const { std::free(reply); }
    };
    xcb_connection_t* c_;
};

// The screen whose geometry holds all of `frame`, or null.
inline QScreen* screenHolding(const QRect& frame) {
    for (QScreen* screen : QGuiApplication::screens())
        if (!frame.isEmpty() && screen->geometry().contains(frame))
            return screen;
    return nullptr;
}

} // namespace shell_tests

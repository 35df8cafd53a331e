// What the X server says of a window's frame, on the test services' display with its window manager.
#include "Platform/WindowServer/WindowFraming.h"

#include "testing/LoopbackHttpServer.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using platform::Framing;

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace {

// A property change of the test's own on a window, made on Qt's connection and awaited until Qt handles its event:
// the server sends a client its events in order, so every event it sent Qt before (moves, configure events sent by
// anyone) has been handled by then.
class EventMark final : public QAbstractNativeEventFilter {
public:
    EventMark() {
        const char name[] = "_MBW_TEST_EVENT_MARK";
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, sizeof name - 1, name), nullptr);
        atom_ = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        qApp->installNativeEventFilter(this);
    }
    ~EventMark() override { qApp->removeNativeEventFilter(this); }
    EventMark(const EventMark&) = delete;
    EventMark& operator=(const EventMark&) = delete;

    bool passThrough(const QWindow& window) {
        const std::uint32_t mark = ++sent_;
        xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), atom_,
                            XCB_ATOM_CARDINAL, 32, 1, &mark);
        xcb_flush(connection());
        if (!waitUntil([&] { return seen_ >= mark; }))
            return false;
        // What the events before it queued for the window (geometry changes) is delivered too.
        testing_support::handlePendingEvents();
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
            if (change->atom == atom_)
                seen_ = std::max(seen_, std::uint32_t(sent_));
        }
        return false;
    }

private:
    static xcb_connection_t* connection() {
        return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    }
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    std::uint32_t sent_ = 0;
    std::uint32_t seen_ = 0;
};

} // namespace

TEST(WindowFramingX11, AWindowIsBareUntilTheWindowManagerFramesIt) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs DISPLAY with an X server";
    QWindow window;
    window.setGeometry(300, 200, 320, 240);
    EXPECT_EQ(platform::framingOf(window), Framing::unknown) << "no native window yet";
    window.create();
    EXPECT_EQ(platform::framingOf(window), Framing::bare) << "created, not shown";
    window.show();
    EXPECT_TRUE(waitUntil([&] { return platform::framingOf(window) == Framing::framed; }));
    // The frame as X has it holds the content, and is what Qt reports once it has read the decorations.
    EXPECT_TRUE(waitUntil([&] { return platform::managedFrameOf(window) == window.frameGeometry(); }))
        << "X has " << testing::PrintToString(platform::managedFrameOf(window)) << ", Qt "
        << testing::PrintToString(window.frameGeometry());
    EXPECT_TRUE(platform::managedFrameOf(window).contains(window.geometry()));
    window.hide();
    EXPECT_TRUE(waitUntil([&] { return platform::framingOf(window) == Framing::bare; }))
        << "a window manager gives a hidden window back to the root";
}

// Some window managers' frame windows reach past the decorations they report (borders to resize by that draw
// nothing). Qt takes the reported ones, and so must the frame read from X, or the two never agree.
TEST(WindowFramingX11, TheFrameIsTheWindowWidenedByTheDecorationsTheWindowManagerReports) {
    QWindow window;
    window.setGeometry(300, 200, 320, 240);
    window.show();
    ASSERT_TRUE(waitUntil([&] {
        return platform::framingOf(window) == Framing::framed && platform::managedFrameOf(window) == window.frameGeometry();
    }));
    auto* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const char name[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    ASSERT_NE(atom, nullptr);
    // Reported decorations other than the frame window's (left, right, top, bottom).
    const QMargins real = window.frameMargins();
    ASSERT_GE(std::min({real.left(), real.right(), real.top(), real.bottom()}), 0);
    const uint32_t reported[] = {uint32_t(real.left() + 3), uint32_t(real.right() + 4), uint32_t(real.top() + 5),
                                 uint32_t(real.bottom() + 6)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), atom->atom, XCB_ATOM_CARDINAL, 32, 4,
                        reported);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const QRect expected = window.geometry().marginsAdded(QMargins(real.left() + 3, real.top() + 5, real.right() + 4,
                                                                   real.bottom() + 6));
    EXPECT_EQ(platform::managedFrameOf(window), expected);
    // Qt, made to read them again, takes the same frame.
    platform::rereadDecorations(window);
    EXPECT_TRUE(waitUntil([&] { return window.frameGeometry() == expected; }))
        << "Qt has " << testing::PrintToString(window.frameGeometry());
}

TEST(WindowFramingX11, AWindowTheWindowManagerLeavesAloneStaysBare) {
    QWindow window;
    window.setFlags(Qt::Window | Qt::BypassWindowManagerHint);
    window.setGeometry(300, 200, 320, 240);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    EXPECT_EQ(platform::framingOf(window), Framing::bare);
    EXPECT_TRUE(platform::managedFrameOf(window).isEmpty());
}

// Qt takes the ConfigureNotify as a window manager's: where the window is, in root coordinates. Anything else
// (the place within the frame, the frame's own) would move Qt's idea of the window.
TEST(WindowFramingX11, ReadingTheDecorationsAgainLeavesTheWindowWhereItIs) {
    QWindow window;
    window.setGeometry(300, 200, 320, 240);
    window.show();
    ASSERT_TRUE(waitUntil([&] {
        return platform::framingOf(window) == Framing::framed && !window.frameMargins().isNull() &&
               window.frameGeometry() != window.geometry();
    }));
    // Settled: no move of the window manager's still on its way.
    QRect before;
    ASSERT_TRUE(waitUntil([&] {
        const QRect now = window.geometry();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        before = now;
        return window.geometry() == now;
    }));
    const QMargins margins = window.frameMargins();
    platform::rereadDecorations(window);
    int moves = 0;
    QObject::connect(&window, &QWindow::xChanged, [&] { ++moves; });
    QObject::connect(&window, &QWindow::yChanged, [&] { ++moves; });
    // The event sent is handled for certain; then a while for anything the window manager makes of it.
    EventMark mark;
    ASSERT_TRUE(mark.passThrough(window)) << "Qt never handled the test's own event";
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(window.geometry(), before);
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(window.frameMargins(), margins);
}

// Another client (the window manager, or the user through it) may move the window between the place being read and
// the event being sent: Qt takes a sent ConfigureNotify's place as it stands, so one carrying the place from before
// that move, coming after it, would leave Qt with a place the window has left.
TEST(WindowFramingX11, ReadingTheDecorationsAgainNeverLeavesQtAtAPlaceTheWindowHasLeft) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    QWindow window;
    // Left alone by the window manager: the other client's moves reach the server as they are.
    window.setFlags(Qt::Window | Qt::BypassWindowManagerHint);
    window.setGeometry(100, 100, 200, 150);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }));
    const auto id = xcb_window_t(window.winId());
    EventMark mark;
    int wrong = 0;
    constexpr int kTrials = 60;
    for (int trial = 0; trial < kTrials; ++trial) {
        const int x = trial % 2 ? 100 : 400;
        std::atomic<bool> moved{false};
        std::thread mover([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200 + 97 * (trial % 13)));
            const uint32_t values[] = {uint32_t(x)};
            xcb_configure_window(other, id, XCB_CONFIG_WINDOW_X, values);
            std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
            moved = true;
        });
        while (!moved) {
            platform::rereadDecorations(window);
            std::this_thread::yield();
        }
        mover.join();
        // Every event about the window is in before the geometry is looked at.
        ASSERT_TRUE(mark.passThrough(window)) << "trial " << trial << ": Qt never handled the test's own event";
        if (window.x() != x)
            ++wrong;
    }
    xcb_disconnect(other);
    EXPECT_EQ(wrong, 0) << "of " << kTrials << " moves, Qt was left at the old place after " << wrong;
}

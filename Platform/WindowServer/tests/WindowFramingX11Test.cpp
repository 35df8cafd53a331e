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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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

namespace {

xcb_connection_t* qtConnection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atomNamed(const char* name) {
    xcb_connection_t* c = qtConnection();
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A window property of 32-bit values as the server holds it.
std::vector<std::uint32_t> property32(xcb_window_t window, const char* name, xcb_atom_t type) {
    xcb_connection_t* c = qtConnection();
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atomNamed(name), type, 0, 4096), nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

bool hasState(const QWindow& window, const char* state) {
    const auto states = property32(xcb_window_t(window.winId()), "_NET_WM_STATE", XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), atomNamed(state)) != states.end();
}

// Whether the window manager stacks `upper` above `lower` (its stacking list runs from the bottom up).
bool stackedAbove(const QWindow& upper, const QWindow& lower) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(qtConnection())).data->root;
    const auto stack = property32(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    const auto at = [&](const QWindow& window) { return std::find(stack.begin(), stack.end(), window.winId()); };
    return at(upper) != stack.end() && at(lower) != stack.end() && at(lower) < at(upper);
}

bool framedAndManaged(const QWindow& window) {
    return platform::framingOf(window) == Framing::framed &&
           !property32(xcb_window_t(window.winId()), "WM_STATE", atomNamed("WM_STATE")).empty();
}

} // namespace

// A window manager hears requests only for windows it has taken in: asked before the window is shown (full screen
// too), or again after a hide (which withdraws it and drops its states), the window is kept above all the same, each
// time. A window that opens later comes up below it.
TEST(WindowFramingX11, AWindowAskedToBeKeptAboveWhileHiddenIsKeptAboveOnceShown) {
    QWindow window;
    window.setGeometry(300, 200, 320, 240);
    window.create();
    for (const bool fullScreen : {false, true, false}) {
        SCOPED_TRACE(fullScreen ? "full screen" : "normal");
        platform::setKeptAbove(window, true);
        fullScreen ? window.showFullScreen() : window.showNormal();
        ASSERT_TRUE(waitUntil([&] { return framedAndManaged(window); }));
        EXPECT_TRUE(platform::isKeptAbove(window)) << "the window manager took the window in as an ordinary one";
        EXPECT_EQ(hasState(window, "_NET_WM_STATE_FULLSCREEN"), fullScreen);

        QWindow later;
        later.setGeometry(350, 250, 320, 240);
        later.show();
        ASSERT_TRUE(waitUntil([&] { return framedAndManaged(later); }));
        EXPECT_TRUE(waitUntil([&] { return stackedAbove(window, later); })) << "a later window came up over it";

        window.hide();
        ASSERT_TRUE(waitUntil([&] { return platform::framingOf(window) == Framing::bare; }));
    }
    // No longer asked for while hidden: shown again, it is an ordinary window.
    platform::setKeptAbove(window, false);
    window.showNormal();
    ASSERT_TRUE(waitUntil([&] { return framedAndManaged(window); }));
    EXPECT_FALSE(platform::isKeptAbove(window));
    QWindow later;
    later.setGeometry(350, 250, 320, 240);
    later.show();
    ASSERT_TRUE(waitUntil([&] { return framedAndManaged(later); }));
    EXPECT_TRUE(waitUntil([&] { return stackedAbove(later, window); })) << "an ordinary window comes up on top";
}

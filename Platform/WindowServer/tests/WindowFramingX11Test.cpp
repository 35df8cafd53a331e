// What the X server says of a window's frame, on the test services' display with its window manager.
#include "Platform/WindowServer/WindowFraming.h"

#include "testing/LoopbackHttpServer.h"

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
        waitUntil([] { return false; }, 40ms);
        if (window.x() != x)
            ++wrong;
    }
    xcb_disconnect(other);
    EXPECT_EQ(wrong, 0) << "of " << kTrials << " moves, Qt was left at the old place after " << wrong;
}

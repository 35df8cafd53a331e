// What the X server says of a window's frame, on the test services' display with its window manager.
#include "Platform/WindowServer/WindowFraming.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using platform::Framing;

namespace {

bool turnUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(WindowFramingX11, AWindowIsBareUntilTheWindowManagerFramesIt) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs DISPLAY with an X server";
    QWindow window;
    window.setGeometry(300, 200, 320, 240);
    EXPECT_EQ(platform::framingOf(window), Framing::unknown) << "no native window yet";
    window.create();
    EXPECT_EQ(platform::framingOf(window), Framing::bare) << "created, not shown";
    window.show();
    EXPECT_TRUE(turnUntil([&] { return platform::framingOf(window) == Framing::framed; }));
    window.hide();
    EXPECT_TRUE(turnUntil([&] { return platform::framingOf(window) == Framing::bare; }))
        << "a window manager gives a hidden window back to the root";
}

TEST(WindowFramingX11, AWindowTheWindowManagerLeavesAloneStaysBare) {
    QWindow window;
    window.setFlags(Qt::Window | Qt::BypassWindowManagerHint);
    window.setGeometry(300, 200, 320, 240);
    window.show();
    ASSERT_TRUE(turnUntil([&] { return window.isExposed(); }));
    EXPECT_EQ(platform::framingOf(window), Framing::bare);
}

// Qt takes the ConfigureNotify as a window manager's: where the window is, in root coordinates. Anything else
// (the place within the frame, the frame's own) would move Qt's idea of the window.
TEST(WindowFramingX11, ReadingTheDecorationsAgainLeavesTheWindowWhereItIs) {
    QWindow window;
    window.setGeometry(300, 200, 320, 240);
    window.show();
    ASSERT_TRUE(turnUntil([&] {
        return platform::framingOf(window) == Framing::framed && !window.frameMargins().isNull() &&
               window.frameGeometry() != window.geometry();
    }));
    // Settled: no move of the window manager's still on its way.
    QRect before;
    ASSERT_TRUE(turnUntil([&] {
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
    turnUntil([] { return false; }, 300);
    EXPECT_EQ(window.geometry(), before);
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(window.frameMargins(), margins);
}

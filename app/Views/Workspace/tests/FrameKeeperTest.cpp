// A window's frame, title bar included, put where it was asked to be (placeFrame, and a controller's first show) on
// the test services' X server with its window manager, read back from the server on a connection of the test's own.
#include "WindowTestSupport.h"

#include "app/Views/Workspace/GeneralWindowController.h"
#include "app/tests/ManagedFrame.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <memory>

namespace window_tests {
namespace {

using shell_tests::ManagedFrame;

class FrameKeeping : public WindowTest {
protected:
    // Where the window manager has the window once it rests.
    QRect settled(QWidget* window) const { return wm.settled(xcb_window_t(window->winId())); }

    ManagedFrame wm;
};

TEST_F(FrameKeeping, AWindowGetsTheFrameItAskedForWithOrWithoutDecorations) {
    ASSERT_TRUE(wm.isConnected());
    struct Case {
        const char* name;
        Qt::WindowFlags flags;
    };
    const QRect wanted(240, 180, 500, 400);
    for (const Case& c : {Case{"decorated", Qt::Window}, Case{"frameless", Qt::Window | Qt::FramelessWindowHint},
                          Case{"left alone", Qt::Window | Qt::BypassWindowManagerHint}}) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, c.flags);
        placeFrame(&window, wanted);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowManagerWait));
        EXPECT_EQ(settled(&window), wanted);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() == wanted; }, kWindowManagerWait))
            << "Qt has " << testing::PrintToString(window.frameGeometry());
    }
}

// Waiting for the window manager counts from the latest show: hidden before it was framed, the window is placed
// when shown again, however much later.
TEST_F(FrameKeeping, AWindowHiddenBeforeItWasFramedIsPlacedWhenShownAgain) {
    ASSERT_TRUE(wm.isConnected());
    const QRect wanted(240, 180, 500, 400);
    QWidget window(nullptr, Qt::Window);
    placeFrame(&window, wanted);
    window.show();
    window.hide();
    QTest::qWait(10500); // past the keeper's patience
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wm.decorated(xcb_window_t(window.winId())); }, kWindowManagerWait));
    EXPECT_EQ(settled(&window), wanted);
}

TEST_F(FrameKeeping, AWindowGoneWhileItsFrameIsKeptTakesItsKeeperAlong) {
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        auto* window = new QWidget(nullptr, Qt::Window);
        placeFrame(window, QRect(100 + 10 * i, 100, 300, 200));
        window->show();
        QTest::qWait(15 * i);
        if (i % 2)
            window->windowHandle()->destroy(); // the native window only: the keeper goes on looking
        QTest::qWait(120);
        delete window;
    }
    settleEvents();
    QTest::qWait(200);
}

// A frame as QWidget::saveGeometry() writes it (version 3) for a window without decorations at `frame`.
QByteArray savedFrame(const QRect& frame) {
    QByteArray saved;
    QDataStream stream(&saved, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << frame << qint32(0) << quint8(0) << quint8(0)
           << qint32(QGuiApplication::primaryScreen()->geometry().width()) << frame;
    return saved;
}

// The presentation's strip has no title bar: a frame saved reaching past the screen's corner comes back onto it
// all the same.
TEST_F(FrameKeeping, AFramelessWindowSavedPartlyOffTheScreenComesBackOntoIt) {
    ASSERT_TRUE(wm.isConnected());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect saved(room.right() - 300, room.bottom() - 100, 600, 300);
    QSettings().setValue(GeneralWindowController::frameAutosaveName(QStringLiteral("Strip")), savedFrame(saved));
    const auto strip = GeneralWindowController::makeWindowController<GeneralWindowController>(
        QStringLiteral("Strip"), new QWidget, std::make_shared<WindowEventData>(), nullptr, StyleMask::resizableOnly);
    ASSERT_TRUE(strip->window()->frameRestored());
    strip->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip->window(), kWindowManagerWait));
    const QRect frame = settled(strip->window());
    EXPECT_TRUE(room.contains(frame)) << testing::PrintToString(frame);
    EXPECT_EQ(frame.size(), saved.size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->window()->frameGeometry() == frame; }, kWindowManagerWait))
        << "Qt has " << testing::PrintToString(strip->window()->frameGeometry());
}

} // namespace
} // namespace window_tests

// The screen input's source on the test services' X server while this process has a popup menu open: the menu
// holds the pointer and the keyboard, the capture outlines lie over the desktop, and a grab of the whole display
// still shows what is on it (the windows, the menu, the outline), not a black picture.
#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "Platform/WindowCapture/ScreenSource.h"
#include "Platform/WindowServer/ScreenList.h"
#include "testing/SolidWindows.h"

#include <QAction>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Waits (handling events) for the X server to show a change.
bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QColor colorAt(const platform::PixelBuffer& frame, QPoint at) {
    const std::uint8_t* p = frame.scanLine(at.y()) + at.x() * 4;
    return QColor(p[2], p[1], p[0]);
}

class ScreenUnderMenu : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (scripts/test-services)";
        const std::vector<platform::Screen> screens = platform::ScreenList::current()->screens();
        ASSERT_FALSE(screens.empty());
        displayID = screens.front().displayID;
        displayFrame = screens.front().frame.toRect();
    }
    void TearDown() override {
        if (outline)
            mbw::Highlighter::singleton().unregisterArea(outline);
    }

    std::shared_ptr<platform::PixelBuffer> grab() const {
        return platform::ScreenSource::current()->grab(displayID, false);
    }

    std::uint32_t displayID = 0;
    QRect displayFrame;
    std::shared_ptr<mbw::HighlighterArea> outline;
};

} // namespace

TEST_F(ScreenUnderMenu, AGrabWhileAPopupMenuIsOpenShowsTheDesktopTheMenuAndTheOutline) {
    const QColor green(20, 180, 60);
    const QRect place(displayFrame.x() + 200, displayFrame.y() + 150, 400, 300);
    auto window = testing_support::solidWindow(green, QStringLiteral("Captured"), place.size());
    window->setGeometry(place);
    window->show();
    const QPoint inside = place.center() - displayFrame.topLeft();
    ASSERT_TRUE(waitFor([&] {
        const auto frame = grab();
        return frame && colorAt(*frame, inside) == green;
    })) << "the window is on the screen";

    // The outline a window capture draws around its window (in the bottom-left coordinates of outlines).
    outline = mbw::Highlighter::singleton().registerArea(QColor(255, 0, 255), 5.0, 5.0);
    outline->setQuad1Rect(QRectF(place.x() - displayFrame.x(),
                                 displayFrame.height() - (place.y() - displayFrame.y() + place.height()),
                                 place.width(), place.height()));

    QMenu menu;
    for (const char* name : {"None", "Sine source at 440 Hz", "Another microphone"})
        menu.addAction(QString::fromLatin1(name));
    const QPoint menuAt = place.topLeft() + QPoint(20, 20);
    menu.popup(menuAt);
    ASSERT_TRUE(waitFor([&] { return menu.isVisible() && menu.windowHandle() && menu.windowHandle()->isExposed(); }));
    const QRect menuRect = menu.geometry().translated(-displayFrame.topLeft());
    // Its empty corner, in the style's colour for menus: neither the window's nor black.
    const auto menuShows = [&](const platform::PixelBuffer& grabbed) {
        const QColor seen = colorAt(grabbed, QPoint(menuRect.right() - 3, menuRect.bottom() - 3));
        return seen != green && seen != QColor(Qt::black);
    };

    // The outline on the window's left edge, somewhere across it.
    const auto outlineShows = [&](const platform::PixelBuffer& grabbed) {
        const int y = place.center().y() - displayFrame.y();
        for (int x = place.left() - 20; x <= place.left() + 10; ++x) {
            const QColor seen = colorAt(grabbed, QPoint(x - displayFrame.x(), y));
            if (seen.red() > 200 && seen.blue() > 200 && seen.green() < 60)
                return true;
        }
        return false;
    };
    // The menu and the outline are drawn, and the window beside the menu is still its colour: nothing turned
    // black.
    std::shared_ptr<platform::PixelBuffer> frame;
    ASSERT_TRUE(waitFor([&] {
        frame = grab();
        return frame && menuShows(*frame) && outlineShows(*frame);
    })) << "the open menu and the outline show in the grab";
    EXPECT_TRUE(menu.isVisible()) << "the menu was still open";
    EXPECT_EQ(colorAt(*frame, QPoint(place.right() - 20 - displayFrame.x(), place.bottom() - 20 - displayFrame.y())),
              green);
    int black = 0;
    int samples = 0;
    for (int y = place.top() + 10; y < place.bottom() - 10; y += 7) {
        for (int x = place.left() + 10; x < place.right() - 10; x += 7) {
            const QPoint at = QPoint(x, y) - displayFrame.topLeft();
            if (menuRect.contains(at))
                continue;
            ++samples;
            if (colorAt(*frame, at) == QColor(Qt::black))
                ++black;
        }
    }
    EXPECT_GT(samples, 100);
    EXPECT_EQ(black, 0) << "black where the window shows";
    menu.close();
}

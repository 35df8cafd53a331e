// Qt's offscreen platform: no X11, so screens are numbered 1..n and report no hardware numbers.
// Nor is there a window manager to ask about frames.
#include "Platform/WindowServer/QtScreenList.h"
#include "Platform/WindowServer/WindowFraming.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using platform::QtScreenList;

// Display ids follow the order of Qt's own list, so a screen's index there gives its id.
TEST(QtScreenListOffscreen, NumbersQtScreensFromOneWithTheMainAtTheOrigin) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    const auto list = QtScreenList::create();
    const platform::ScreenLayout layout = list->layout();
    const QList<QScreen*> qtScreens = QGuiApplication::screens();

    // Equal sizes are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(layout.screens.size(), std::size_t(qtScreens.size()));
    ASSERT_FALSE(layout.screens.empty());
    for (std::size_t i = 0; i < layout.screens.size(); ++i) {
        SCOPED_TRACE(i);
        const platform::Screen& screen = layout.screens[i];
        // Ids start at 1: the screen at index 0 is display 1.
        EXPECT_EQ(screen.displayID, i + 1);
        EXPECT_EQ(screen.frame.size(), QSizeF(qtScreens[qsizetype(i)]->geometry().size()));
        EXPECT_EQ(screen.vendorNumber, 0u);
        EXPECT_EQ(screen.modelNumber, 0u);
        EXPECT_EQ(screen.serialNumber, 0u);
        EXPECT_EQ(screen.backingScaleFactor, qtScreens[qsizetype(i)]->devicePixelRatio());
    }
    const qsizetype primary = qtScreens.indexOf(QGuiApplication::primaryScreen());
    // indexOf gives -1 for a screen not in the list, which must not reach the index below.
    ASSERT_GE(primary, 0);
    EXPECT_EQ(layout.mainDisplayID, std::uint32_t(primary + 1));
    // Global coordinates are measured from the main display, so this holds wherever Qt places it
    // on the desktop.
    EXPECT_EQ(layout.screens[std::size_t(primary)].frame.topLeft(), QPointF(0, 0));
}

TEST(WindowFramingOffscreen, OffX11ThereIsNothingToAsk) {
    QWindow window;
    window.setGeometry(10, 10, 100, 80);
    // Shown first, so that the unknown below comes from the platform and not from a window that
    // was never created.
    window.show();
    EXPECT_EQ(platform::framingOf(window), platform::Framing::unknown);
    EXPECT_TRUE(platform::managedFrameOf(window).isEmpty());
    platform::rereadDecorations(window); // nothing to send, nothing broken
    EXPECT_EQ(window.geometry(), QRect(10, 10, 100, 80));
}

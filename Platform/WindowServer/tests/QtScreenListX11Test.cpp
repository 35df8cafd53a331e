// The X11 backend on the display it is given (the test services' Xvfb): RandR output ids, frames from Qt.
#include "Platform/WindowServer/QtScreenList.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>

using platform::QtScreenList;

// The expected frames come from Qt's geometry at run time, so the test does not depend on the
// display's size or number of screens.
TEST(QtScreenListX11, ListsEveryQtScreenWithARandROutputIdAndItsFrame) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs DISPLAY with an X server";
    const auto list = QtScreenList::create();
    const platform::ScreenLayout layout = list->layout();
    const QList<QScreen*> qtScreens = QGuiApplication::screens();

    ASSERT_FALSE(layout.screens.empty());
    ASSERT_EQ(layout.screens.size(), std::size_t(qtScreens.size()));
    // Asserted because the id is dereferenced from here on.
    ASSERT_TRUE(layout.mainDisplayID.has_value());
    EXPECT_NE(*layout.mainDisplayID, 0u);

    const auto main = std::find_if(layout.screens.begin(), layout.screens.end(),
                                   [&](const platform::Screen& s) { return s.displayID == *layout.mainDisplayID; });
    ASSERT_NE(main, layout.screens.end()) << "the main display is one of the listed screens";
    EXPECT_EQ(main->frame.topLeft(), QPointF(0, 0)) << "the main display carries the global origin";

    // Both lists have the same order, so the main display's index in the layout also finds its Qt
    // screen. Its geometry is the reference against which every frame is flipped.
    QScreen* qtMain = qtScreens[main - layout.screens.begin()];
    for (std::size_t i = 0; i < layout.screens.size(); ++i) {
        SCOPED_TRACE(qtScreens[qsizetype(i)]->name().toStdString());
        const platform::Screen& screen = layout.screens[i];
        EXPECT_NE(screen.displayID, 0u) << "every Qt screen is backed by a RandR output";
        EXPECT_EQ(screen.frame,
                  QtScreenList::toGlobalQuadrant1(qtScreens[qsizetype(i)]->geometry(), qtMain->geometry()));
        EXPECT_EQ(screen.frame.size(), QSizeF(qtScreens[qsizetype(i)]->geometry().size()));
    }
    // Whole layouts are compared, so an id or frame that came out differently on a second reading
    // would fail here.
    EXPECT_EQ(list->layout(), layout) << "nothing changed between two readings";
}

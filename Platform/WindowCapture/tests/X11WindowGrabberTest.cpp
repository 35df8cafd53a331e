// Window list and grabs of this test's own windows on the X server.
#include "Platform/WindowCapture/X11WindowGrabber.h"

#include "testing/LoopbackHttpServer.h"
#include "testing/SolidWindows.h"

#include <QGuiApplication>
#include <QPalette>
#include <QUuid>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

using platform::WindowInfo;
using platform::X11WindowGrabber;
using testing_support::waitUntil;

namespace {

// A top-level window of one solid colour with a title no other window has.
std::unique_ptr<QWidget> solidWindow(const QColor& color, const QString& title, QSize size = QSize(160, 120)) {
    auto window = testing_support::solidWindow(color, title, size);
    window->show();
    return window;
}

std::optional<WindowInfo> findTitled(X11WindowGrabber& grabber, const QString& title) {
    const std::vector<WindowInfo> windows = grabber.windows();
    const auto it = std::find_if(windows.begin(), windows.end(),
                                 [&](const WindowInfo& info) { return info.windowName == title; });
    return it == windows.end() ? std::nullopt : std::optional<WindowInfo>(*it);
}

// The colour at the buffer's centre.
QColor centre(const platform::PixelBuffer& buffer) {
    const std::uint8_t* pixel = buffer.scanLine(buffer.height() / 2) + (buffer.width() / 2) * 4;
    return QColor(pixel[2], pixel[1], pixel[0], pixel[3]);
}

class X11Grabber : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (scripts/test-services)";
        ASSERT_TRUE(grabber.isConnected());
    }

    X11WindowGrabber grabber;
    const QString title = QStringLiteral("grab probe ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

// The tests' wait ends by its limit when nothing comes, however early its wake-up timer fires: it once waited on
// for good, and a window the server was slow to list hung the whole program in place of failing one case.
TEST(WaitUntilLimit, EndsByItsLimitWhenNothingComes) {
    for (int round = 0; round < 100; ++round)
        ASSERT_FALSE(waitUntil([] { return false; }, std::chrono::milliseconds(25 + round % 7))) << "round " << round;
}

TEST_F(X11Grabber, ListsOurWindowWithItsClassTitleAndSize) {
    const auto window = solidWindow(Qt::red, title, QSize(170, 110));
    std::optional<WindowInfo> found;
    ASSERT_TRUE(waitUntil([&] { return (found = findTitled(grabber, title)).has_value(); }));
    EXPECT_EQ(found->windowID, window->winId());
    ASSERT_TRUE(found->bounds);
    EXPECT_EQ(found->bounds->size(), QSizeF(170, 110));
    // Qt sets the class hint from the program's name.
    ASSERT_TRUE(found->ownerName);
    EXPECT_FALSE(found->ownerName->isEmpty());
}

TEST_F(X11Grabber, GrabsTheWindowsColourAsOpaqueBGRA) {
    struct Case {
        QColor color;
    };
    for (const Case& c : {Case{QColor(255, 0, 0)}, Case{QColor(0, 200, 40)}, Case{QColor(10, 20, 230)}}) {
        SCOPED_TRACE(c.color.name().toStdString());
        const QString named = title + c.color.name();
        const auto window = solidWindow(c.color, named);
        std::optional<WindowInfo> found;
        ASSERT_TRUE(waitUntil([&] { return (found = findTitled(grabber, named)).has_value(); }));
        std::shared_ptr<platform::PixelBuffer> buffer;
        // The first grabs may come before the window has painted.
        ASSERT_TRUE(waitUntil([&] {
            buffer = grabber.grab(found->windowID);
            return buffer && centre(*buffer) == c.color;
        })) << (buffer ? centre(*buffer).name().toStdString() : std::string("no image"));
        EXPECT_EQ(QSizeF(buffer->size()), found->bounds->size());
        EXPECT_EQ(centre(*buffer).alpha(), 255);
    }
}

TEST_F(X11Grabber, GivesNothingForHiddenOrUnknownWindows) {
    const auto window = solidWindow(Qt::blue, title);
    std::optional<WindowInfo> found;
    ASSERT_TRUE(waitUntil([&] { return (found = findTitled(grabber, title)).has_value(); }));
    window->hide();
    ASSERT_TRUE(waitUntil([&] { return !findTitled(grabber, title); }));
    EXPECT_EQ(grabber.grab(found->windowID), nullptr);
    EXPECT_EQ(grabber.grab(0), nullptr);
    // An id the server never handed out to a window.
    EXPECT_EQ(grabber.grab(0x7fffffff), nullptr);
}

TEST(X11GrabberWithoutServer, ListsAndGrabsNothing) {
    X11WindowGrabber grabber(":987654");
    EXPECT_FALSE(grabber.isConnected());
    EXPECT_TRUE(grabber.windows().empty());
    EXPECT_EQ(grabber.grab(1), nullptr);
}

} // namespace

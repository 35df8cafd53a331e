// Window capture on an X server of the test's own with two monitors, the main one on the right (so the main display
// does not lie at the root window's origin): each screen has its own id, which screen capture knows too, window
// bounds come out in the desktop's space, and each captured window is outlined on the monitor it is on.
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "MBWShared2/Screens/Screens.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/UI/Highlighter/TransparentWindow.h"
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/WindowCapture/WindowGrabber.h"
#include "Platform/WindowCapture/X11ScreenSource.h"
#include "Platform/WindowServer/QtScreenList.h"
#include "Platform/WindowServer/ScreenList.h"
#include "testing/OwnDisplayMain.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/SolidWindows.h"
#include "testing/TwoMonitorDisplay.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>

// Rectangles in failures as numbers.
void PrintTo(const QRectF& rect, std::ostream* os) {
    *os << "(" << rect.x() << ", " << rect.y() << ", " << rect.width() << ", " << rect.height() << ")";
}
void PrintTo(const QRect& rect, std::ostream* os) {
    PrintTo(QRectF(rect), os);
}

using testing_support::TwoMonitorDisplay;

namespace {

// Windows are mapped, listed, grabbed and outlined on the X server's time, which a busy machine stretches far beyond
// the usual fraction of a second.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testing_support::waitUntil(done, limit);
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// The whole root window as the server shows it.
QImage grabRoot() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::unique_ptr<xcb_get_image_reply_t, FreeReply> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, ~0u),
        nullptr));
    QImage image;
    if (reply)
        image = QImage(xcb_get_image_data(reply.get()), screen->width_in_pixels, screen->height_in_pixels,
                       QImage::Format_RGB32)
                    .copy();
    xcb_disconnect(c);
    return image;
}

TEST(TwoMonitors, EachScreenHasItsOwnIdAndTheMainOneIsOnTheRight) {
    const platform::ScreenLayout layout = platform::QtScreenList::create()->layout();
    ASSERT_EQ(layout.screens.size(), 2u);
    EXPECT_NE(layout.screens[0].displayID, layout.screens[1].displayID);
    for (const platform::Screen& screen : layout.screens)
        EXPECT_NE(screen.displayID, 0u) << screen.displayName.toStdString();
    ASSERT_TRUE(layout.mainDisplayID);
    for (const platform::Screen& screen : layout.screens) {
        if (screen.displayID == *layout.mainDisplayID)
            EXPECT_EQ(screen.frame, QRectF(0, 0, 1920, 1080)) << "the main display carries the origin";
        else
            EXPECT_EQ(screen.frame, QRectF(-1920, 0, 1920, 1080)) << "the other lies to its left";
    }
    EXPECT_EQ(layout.mainServerFrame, QRectF(TwoMonitorDisplay::kRight));
}

// A screen input of either monitor captures that monitor alone, by the id the screen list gives it.
TEST(TwoMonitors, EachScreensIdNamesItsMonitorsRectangleForScreenCapture) {
    const platform::ScreenLayout layout = platform::QtScreenList::create()->layout();
    ASSERT_EQ(layout.screens.size(), 2u);
    platform::X11ScreenSource source;
    for (const platform::Screen& screen : layout.screens) {
        SCOPED_TRACE(screen.displayName.toStdString());
        const QRect expected = screen.displayID == *layout.mainDisplayID ? TwoMonitorDisplay::kRight
                                                                         : TwoMonitorDisplay::kLeft;
        EXPECT_EQ(source.displayBounds(screen.displayID), expected);
        const auto frame = source.grab(screen.displayID, false);
        ASSERT_TRUE(frame);
        EXPECT_EQ(QSize(frame->width(), frame->height()), expected.size());
    }
}

class TwoMonitorCapture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ScreenList::setCurrent(platform::QtScreenList::create());
        mbw::WindowFinder::resetSharedForTesting();
        mbw::WindowCapturerNotifications::resetSharedForTesting();
    }
    void TearDown() override {
        for (const auto& capturer : capturers)
            capturer->capturerBeingDestroyed();
        capturers.clear();
        testing_support::handlePendingEvents();
        mbw::WindowCapturerNotifications::resetSharedForTesting();
        mbw::WindowFinder::resetSharedForTesting();
        platform::ScreenList::setCurrent(nullptr);
    }

    // A window placed on the root window (no window manager runs to move it).
    std::unique_ptr<QWidget> show(const QString& title, QColor color, QRect place) {
        auto window = testing_support::solidWindow(color, title, place.size());
        window->setGeometry(place);
        window->show();
        return window;
    }

    // A capturer of the window as a picked one: by its title, the list not refreshed at each attempt.
    std::shared_ptr<mbw::WindowCapturer> capture(const QString& title) {
        auto stream = std::make_shared<mbw::WindowStream>(
            QStringLiteral("input"), mbw::WindowDescriptor::fromUserChoice(std::nullopt, title));
        stream->setWantedFps(10);
        auto capturer = mbw::WindowCapturer::create(latest, stream);
        capturers.push_back(capturer);
        return capturer;
    }

    static bool listed(const QString& title) {
        const auto windows = platform::WindowGrabber::current()->windows();
        return std::any_of(windows.begin(), windows.end(),
                           [&](const platform::WindowInfo& w) { return w.windowName == title; });
    }

    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    std::vector<std::shared_ptr<mbw::WindowCapturer>> capturers;
};

QString uniqueTitle(const char* what) {
    return QString::fromLatin1(what) + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TEST_F(TwoMonitorCapture, EachWindowIsOutlinedOnItsOwnMonitor) {
    struct Case {
        const char* name;
        QRect place; // on the root window
        QColor color;
        QRect monitor;
    };
    const std::vector<Case> cases = {
        {"on the left monitor", QRect(300, 300, 400, 300), QColor(30, 160, 60), TwoMonitorDisplay::kLeft},
        {"on the main monitor", QRect(1920 + 500, 350, 400, 300), QColor(200, 40, 40), TwoMonitorDisplay::kRight},
    };
    const QString firstTitle = uniqueTitle("left");
    const QString secondTitle = uniqueTitle("main");
    const QString titles[] = {firstTitle, secondTitle};
    std::vector<std::unique_ptr<QWidget>> windows;
    for (std::size_t i = 0; i < cases.size(); ++i)
        windows.push_back(show(titles[i], cases[i].color, cases[i].place));
    ASSERT_TRUE(waitUntil([&] { return listed(firstTitle) && listed(secondTitle); }));
    for (const QString& title : titles)
        capture(title);

    std::set<QString> owners;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& capturer = capturers[i];
        ASSERT_TRUE(waitUntil([&] { return capturer->hasImage(); }));
        // Where the list puts the window: the desktop's space, whose origin is the main monitor's bottom left.
        const QRectF expected = platform::QtScreenList::toGlobalQuadrant1(c.place, TwoMonitorDisplay::kRight);
        EXPECT_EQ(capturer->currentWindow()->quad1Bounds(), expected);

        const auto area = capturer->highlightArea();
        ASSERT_TRUE(area);
        std::shared_ptr<mbw::HighlightableSublist> sublist;
        ASSERT_TRUE(waitUntil([&] { return (sublist = area->inSublist()) != nullptr; })) << "no monitor holds it";
        const auto owner = mbw::Highlighter::singleton().ownerOf(*area);
        ASSERT_TRUE(owner);
        owners.insert(owner->id);
        auto* overlay = dynamic_cast<mbw::DesktopOverlayWindow*>(&sublist->associatedWindow());
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->window().geometry(), c.monitor) << "the overlay covers the window's own monitor";
    }
    EXPECT_EQ(owners.size(), 2u) << "each monitor has an overlay of its own";

    // On screen: the outline's colour just outside each window's left edge, the window's own inside.
    QImage screen;
    const auto outlined = [&] {
        screen = grabRoot();
        return std::all_of(cases.begin(), cases.end(), [&](const Case& c) {
            const QPoint line(c.place.left() - 3, c.place.center().y());
            return screen.pixelColor(line) == mbw::HighlighterArea::accentColor() &&
                   screen.pixelColor(c.place.center()) == c.color;
        });
    };
    const bool both = waitUntil(outlined, std::chrono::seconds(20));
    if (const char* path = std::getenv("TWO_MONITOR_SCREENSHOT"))
        screen.save(QString::fromLocal8Bit(path));
    ASSERT_TRUE(both) << "both windows outlined on the screen, each in its own colour";
    // Nothing drawn where the old mistake put the left window's outline: on the main monitor at the same offset.
    const QPoint misplaced(1920 + cases[0].place.left() - 3, cases[0].place.center().y());
    EXPECT_NE(screen.pixelColor(misplaced), mbw::HighlighterArea::accentColor());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (testing_support::onlyListingTests(argc, argv))
        return RUN_ALL_TESTS();
    // Outlives the application, which connects to it.
    TwoMonitorDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "two-monitor X server: %s\n", display.error().c_str());
        return 1;
    }
    return testing_support::runTestsInApplication(argc, argv);
}

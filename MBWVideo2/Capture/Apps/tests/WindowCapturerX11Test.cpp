// Windows of this test process on the test services' X server, under its window manager: found by title,
// captured while covered, lost and found again when closed or minimised. The capturer's timers run on a virtual
// clock; between steps the test waits for the X server to show each change.
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/WindowGrabber.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/SolidWindows.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using mbw::WindowCapturer;
using namespace std::chrono_literals;

namespace {

class DesktopWindowCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (scripts/test-services)";
        mbw::WindowFinder::resetSharedForTesting();
        mbw::WindowCapturerNotifications::resetSharedForTesting();
        visibility = mbw::WindowCapturerNotifications::shared()->visibilityChange().sink(
            [this](const mbw::WindowVisibilityNotification& n) { notifications.push_back(n.canMatchSomeWindow); });
    }
    void TearDown() override {
        if (capturer)
            capturer->capturerBeingDestroyed();
        capturer.reset();
        visibility.cancel();
        clock.settle();
        mbw::WindowCapturerNotifications::resetSharedForTesting();
        mbw::WindowFinder::resetSharedForTesting();
        clock.settle();
    }

    std::unique_ptr<QWidget> makeWindow(const QString& title, QColor color, QRect geometry) {
        auto window = testing_support::solidWindow(color, title, geometry.size());
        window->setGeometry(geometry);
        return window;
    }

    // Waits (real time, handling events) for the X server to show a change; the virtual clock stands still.
    static bool waitForServer(const std::function<bool()>& done) {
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

    // Waits until the X server holds the window's picture in `color`: Qt paints it after the window is mapped, on
    // the server's time, while the capturer's clock, whose time some tests measure, stands still.
    static bool waitForPainted(const QWidget& window, QColor color) {
        return waitForServer([&] {
            const auto picture = platform::WindowGrabber::current()->grab(std::uint32_t(window.winId()));
            if (!picture || picture->width() <= 0 || picture->height() <= 0)
                return false;
            const std::uint8_t* p = picture->scanLine(picture->height() / 2) + (picture->width() / 2) * 4;
            return QColor(p[2], p[1], p[0]) == color;
        });
    }

    static bool listed(const QString& title) {
        const auto windows = platform::WindowGrabber::current()->windows();
        return std::any_of(windows.begin(), windows.end(),
                           [&](const platform::WindowInfo& w) { return w.windowName == title; });
    }

    // Moves the capturer's clock on in steps, letting the server answer between them.
    void run(std::chrono::milliseconds span) {
        for (auto at = 0ms; at < span; at += 100ms) {
            clock.advance(100ms);
            testing_support::handlePendingEvents();
            captureQueue->drain();
            clock.settle();
        }
    }

    // `continuously`: the descriptor asks for the list to follow the server at every attempt (throttled); else it
    // is one as a picked window gives, which asks for nothing.
    void capture(const QString& title, bool continuously = true) {
        auto stream = std::make_shared<mbw::WindowStream>(
            QStringLiteral("ours"),
            mbw::WindowDescriptor(std::nullopt, title, mbw::WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
        auto descriptor = stream->windowDescriptor();
        descriptor.updateContinuously = continuously;
        stream->setWindowDescriptor(descriptor);
        stream->setWantedFps(10);
        capturer = WindowCapturer::create(latest, stream, {captureQueue, infoQueue});
        frames = capturer->publisherForStream().sink([this](const platform::VideoFrame& frame) {
            std::lock_guard lock(mutex);
            last = frame;
            ++count;
        });
    }

    std::optional<QColor> centre() {
        std::lock_guard lock(mutex);
        if (last.isNull())
            return std::nullopt;
        const std::uint8_t* p = last.buffer()->scanLine(last.height() / 2) + (last.width() / 2) * 4;
        return QColor(p[2], p[1], p[0]);
    }
    int frameCount() {
        std::lock_guard lock(mutex);
        return count;
    }

    // The capturer's time until it delivers a frame of that colour, moving its clock on in 100 ms steps; absent
    // when none came within `limit`.
    std::optional<std::chrono::milliseconds> timeUntilFrameOf(QColor color, std::chrono::milliseconds limit) {
        for (auto at = 0ms; at <= limit; at += 100ms) {
            if (centre() == color)
                return at;
            run(100ms);
        }
        return std::nullopt;
    }

    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> captureQueue = clock.makeQueue("capture");
    std::shared_ptr<platform::ManualQueue> infoQueue = clock.makeQueue("info");
    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    std::shared_ptr<WindowCapturer> capturer;
    platform::AnyCancellable visibility;
    platform::AnyCancellable frames;
    std::vector<bool> notifications;
    std::mutex mutex;
    platform::VideoFrame last;
    int count = 0;
};

QString uniqueTitle(const char* what) {
    return QString::fromLatin1(what) + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TEST_F(DesktopWindowCapture, ACoveredWindowIsCapturedWithItsOwnPixels) {
    const QString title = uniqueTitle("covered");
    const QString coverTitle = uniqueTitle("cover");
    const auto covered = makeWindow(title, QColor(240, 120, 0), QRect(100, 100, 200, 150));
    covered->show();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    const auto cover = makeWindow(coverTitle, QColor(0, 0, 255), QRect(40, 40, 400, 300));
    cover->show();
    cover->raise();
    ASSERT_TRUE(waitForServer([&] { return listed(coverTitle); }));
    // The cover is in front of the window.
    const auto windows = platform::WindowGrabber::current()->windows();
    const auto position = [&](const QString& t) {
        return std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.windowName == t; }) -
               windows.begin();
    };
    ASSERT_LT(position(coverTitle), position(title));

    capture(title);
    ASSERT_TRUE(waitForServer([&] {
        run(100ms);
        return centre() == QColor(240, 120, 0);
    })) << (centre() ? centre()->name().toStdString() : std::string("no frame"));
    EXPECT_EQ(capturer->currentWindow()->windowID(), covered->winId());
    std::lock_guard lock(mutex);
    EXPECT_EQ(QSize(last.width(), last.height()), QSize(200, 150));
}

TEST_F(DesktopWindowCapture, AClosedWindowIsFoundAgainWhenItReopens) {
    const QString title = uniqueTitle("reopened");
    const auto window = makeWindow(title, QColor(20, 160, 60), QRect(120, 120, 160, 120));
    window->show();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    capture(title);
    ASSERT_TRUE(waitForServer([&] {
        run(100ms);
        return capturer->connected() && capturer->hasImage();
    }));

    window->hide();
    ASSERT_TRUE(waitForServer([&] { return !listed(title); }));
    run(3s);
    EXPECT_FALSE(capturer->connected());
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0);

    window->show();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    const int before = frameCount();
    ASSERT_TRUE(waitForServer([&] {
        run(100ms);
        return capturer->connected() && frameCount() > before;
    }));
    EXPECT_EQ(notifications, (std::vector<bool>{true, false, true}));
}

TEST_F(DesktopWindowCapture, AMinimisedWindowIsGoneWithinASecondAndBackWhenRestored) {
    const QString title = uniqueTitle("minimised");
    const auto window = makeWindow(title, QColor(200, 30, 30), QRect(140, 140, 160, 120));
    window->show();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    capture(title);
    ASSERT_TRUE(waitForServer([&] {
        run(100ms);
        return capturer->hasImage();
    }));
    ASSERT_EQ(notifications, std::vector<bool>{true});

    window->showMinimized();
    ASSERT_TRUE(waitForServer([&] { return !listed(title); }));
    run(1100ms);
    EXPECT_FALSE(capturer->connected());
    EXPECT_EQ(notifications, (std::vector<bool>{true, false}));
    run(3s);
    EXPECT_EQ(notifications, (std::vector<bool>{true, false})) << "announced once while it stays minimised";

    window->showNormal();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    ASSERT_TRUE(waitForServer([&] {
        run(100ms);
        return capturer->connected();
    }));
    EXPECT_EQ(notifications, (std::vector<bool>{true, false, true}));
}

// A picked window's descriptor asks for no refresh, and with no other capturer delivering nothing else refreshes
// the list: the capturer's own search must, or a window that is opened again (a new X window) is never seen.
TEST_F(DesktopWindowCapture, APickedWindowClosedAndOpenedAgainDeliversWithinTwoSeconds) {
    const QString title = uniqueTitle("picked");
    auto window = makeWindow(title, QColor(20, 160, 60), QRect(120, 120, 160, 120));
    window->show();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    ASSERT_TRUE(waitForPainted(*window, QColor(20, 160, 60)));
    capture(title, /*continuously*/ false);
    ASSERT_TRUE(timeUntilFrameOf(QColor(20, 160, 60), 2000ms));

    window.reset(); // the program closes it
    ASSERT_TRUE(waitForServer([&] { return !listed(title); }));
    run(3s);
    EXPECT_FALSE(capturer->connected());
    // The hub's next check sees that nothing delivers (on this exact clock its last one saw a report exactly one
    // second old, still counted as recent), so its timer no longer refreshes the list.
    mbw::WindowCapturerNotifications::shared()->activityPublisher().send(nullptr);
    run(1100ms);
    ASSERT_FALSE(mbw::WindowCapturerNotifications::shared()->slowTimerRunning());

    window = makeWindow(title, QColor(30, 60, 200), QRect(160, 140, 160, 120)); // and opens it again
    window->show();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    ASSERT_TRUE(waitForPainted(*window, QColor(30, 60, 200)));
    const auto found = timeUntilFrameOf(QColor(30, 60, 200), 2000ms);
    ASSERT_TRUE(found) << "no frame of the reopened window";
    EXPECT_TRUE(capturer->connected());
    EXPECT_EQ(capturer->currentWindow()->windowID(), window->winId());
}

// A saved workspace started before the other program: the input exists first, its window later.
TEST_F(DesktopWindowCapture, AnInputMadeBeforeItsWindowExistsDeliversWithinTwoSecondsOfItAppearing) {
    const QString title = uniqueTitle("later");
    capture(title, /*continuously*/ false);
    run(3s);
    EXPECT_FALSE(capturer->connected());
    EXPECT_EQ(frameCount(), 0);
    EXPECT_FALSE(mbw::WindowCapturerNotifications::shared()->slowTimerRunning()) << "nothing ever delivered";

    const auto window = makeWindow(title, QColor(180, 40, 160), QRect(200, 160, 160, 120));
    window->show();
    ASSERT_TRUE(waitForServer([&] { return listed(title); }));
    ASSERT_TRUE(waitForPainted(*window, QColor(180, 40, 160)));
    ASSERT_TRUE(timeUntilFrameOf(QColor(180, 40, 160), 2000ms)) << "no frame of the window that appeared";
    EXPECT_TRUE(capturer->connected());
}

} // namespace

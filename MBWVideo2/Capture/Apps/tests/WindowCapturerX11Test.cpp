// Windows of this test process on the test services' X server, under its window manager: found by title,
// captured while covered, lost and found again when closed or minimised. The capturer's timers run on a virtual
// clock; between steps the test waits for the X server to show each change.
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/WindowGrabber.h"
#include "Platform/WindowCapture/tests/X11TestWindows.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/SolidWindows.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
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
        auto descriptor =
            mbw::WindowDescriptor(std::nullopt, title, mbw::WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
        descriptor.updateContinuously = continuously;
        captureWith(descriptor);
    }
    void captureWith(const mbw::WindowDescriptor& descriptor) {
        auto stream = std::make_shared<mbw::WindowStream>(QStringLiteral("ours"), descriptor);
        stream->setWantedFps(10);
        capturer = WindowCapturer::create(latest, stream, {captureQueue, infoQueue});
        frames = capturer->publisherForStream().sink([this](const platform::VideoFrame& frame) {
            std::lock_guard lock(mutex);
            last = frame;
            ++count;
            const std::uint8_t* p = frame.buffer()->scanLine(frame.height() / 2) + (frame.width() / 2) * 4;
            centres.push_back(qRgb(p[2], p[1], p[0]));
        });
    }
    // Captures the listed window of that title as the window picker makes a stream of it.
    void capturePicked(const QString& title) {
        mbw::WindowFinder::shared()->updateWindowsList();
        const auto records = mbw::WindowFinder::shared()->descriptions();
        const auto picked =
            std::find_if(records.begin(), records.end(), [&](const auto& r) { return r->windowName() == title; });
        ASSERT_NE(picked, records.end()) << "not listed: " << title.toStdString();
        ASSERT_TRUE((*picked)->ownerName()) << "the picked window names no application";
        captureWith(mbw::WindowDescriptor::fromUserChoice((*picked)->ownerName(), (*picked)->windowName()));
    }
    // The centres of the frames delivered from the `from`th on.
    std::vector<QRgb> centresFrom(std::size_t from) {
        std::lock_guard lock(mutex);
        return {centres.begin() + std::ptrdiff_t(std::min(from, centres.size())), centres.end()};
    }
    std::size_t framesSoFar() {
        std::lock_guard lock(mutex);
        return centres.size();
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
    std::vector<QRgb> centres;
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

// Two windows of one application, told apart by their titles, as two terminals are: made by other clients of
// the server (their own connection, class and process ids), so the list sees them as another program's windows.
class PickedWindowCapture : public DesktopWindowCapture {
protected:
    static constexpr std::uint32_t kMarkerColour = 0x0020c040;
    static constexpr std::uint32_t kOtherColour = 0x002040e0;
    static constexpr std::uint32_t kReopenedColour = 0x00e0c020;

    void SetUp() override {
        DesktopWindowCapture::SetUp();
        if (IsSkipped())
            return;
        terminals = std::make_unique<x11_test::TestWindows>();
        // A class of this test's own: the owner name is that class, and no other program's windows share it.
        terminalClass = "Term" + QUuid::createUuid().toString(QUuid::Id128).left(8).toLatin1();
    }
    void TearDown() override {
        DesktopWindowCapture::TearDown();
        terminals.reset();
    }

    xcb_window_t terminal(const QString& title, std::uint32_t colour, QRect rect, std::uint32_t pid,
                          std::optional<xcb_window_t> id = std::nullopt) {
        x11_test::WindowSpec spec;
        spec.rect = rect;
        spec.background = colour;
        spec.instance = terminalClass.toLower();
        spec.className = terminalClass;
        spec.netName = title.toUtf8();
        spec.pid = pid;
        spec.id = id;
        return terminals->create(spec);
    }
    void retitle(xcb_window_t window, const QString& title) {
        terminals->setBytes(window, terminals->atom("_NET_WM_NAME"), terminals->atom("UTF8_STRING"), title.toUtf8());
    }
    bool outlineShown() {
        const auto area = capturer->highlightArea();
        return area && area->opacity.get() > 0.0;
    }
    static QRgb rgb(std::uint32_t pixel) { return qRgb(int(pixel >> 16) & 0xff, int(pixel >> 8) & 0xff, int(pixel) & 0xff); }
    static bool painted(std::uint32_t window, std::uint32_t colour) {
        const auto picture = platform::WindowGrabber::current()->grab(window);
        if (!picture || picture->width() <= 0 || picture->height() <= 0)
            return false;
        const std::uint8_t* p = picture->scanLine(picture->height() / 2) + (picture->width() / 2) * 4;
        return qRgb(p[2], p[1], p[0]) == rgb(colour);
    }
    // Runs the capturer's clock until a frame of the colour arrives (within 3 s of its time).
    bool deliversFrameOf(std::uint32_t colour) {
        return timeUntilFrameOf(QColor(rgb(colour)), 3000ms).has_value();
    }
    // Another terminal of the application, beside the place of the picked one.
    xcb_window_t otherTerminal(const QString& title, std::uint32_t pid) {
        return terminal(title, kOtherColour, QRect(360, 100, 200, 150), pid);
    }
    // The picked terminal (process `pid`) shown, as is `beside` (another terminal titled `besideTitle`) when given,
    // and captured until its first frame arrives.
    void pickTerminal(std::uint32_t pid, xcb_window_t& picked, xcb_window_t beside = XCB_WINDOW_NONE,
                      const QString& besideTitle = {}) {
        picked = terminal(marker, kMarkerColour, QRect(100, 100, 200, 150), pid);
        const bool alone = beside == XCB_WINDOW_NONE;
        ASSERT_TRUE(waitForServer([&] { return listed(marker) && (alone || listed(besideTitle)); }));
        ASSERT_TRUE(waitForServer(
            [&] { return painted(picked, kMarkerColour) && (alone || painted(beside, kOtherColour)); }));
        ASSERT_NO_FATAL_FAILURE(capturePicked(marker));
        ASSERT_TRUE(deliversFrameOf(kMarkerColour));
    }
    // How many frames from the `from`th on show the other terminal's colour.
    std::ptrdiff_t framesOfOtherSince(std::size_t from) {
        const auto centres = centresFrom(from);
        return std::count(centres.begin(), centres.end(), rgb(kOtherColour));
    }
    // How many frames show the other terminal's colour while the capturer's clock runs for `span`.
    std::ptrdiff_t framesOfOtherDuring(std::chrono::milliseconds span) {
        const std::size_t from = framesSoFar();
        run(span);
        return framesOfOtherSince(from);
    }

    std::unique_ptr<x11_test::TestWindows> terminals;
    QByteArray terminalClass;
    const QString marker = uniqueTitle("Marker");
    const QString other = uniqueTitle("TestTerm");
};

// The audience sees only the window the user picked: once it is closed, the input is unavailable, not the other
// terminal; a window of that application with the picked title brings it back.
TEST_F(PickedWindowCapture, ClosingThePickedWindowShowsNoOtherWindowOfItsApplicationUntilOneWithItsTitleIsBack) {
    xcb_window_t picked = XCB_WINDOW_NONE;
    ASSERT_NO_FATAL_FAILURE(pickTerminal(4000002, picked, otherTerminal(other, 4000001), other));
    ASSERT_TRUE(waitForServer([&] { return outlineShown(); }));

    terminals->destroy(picked);
    ASSERT_TRUE(waitForServer([&] { return !listed(marker); }));
    EXPECT_EQ(framesOfOtherDuring(3s), 0) << "the other terminal was shown";
    EXPECT_FALSE(capturer->connected());
    EXPECT_EQ(capturer->currentWindow(), nullptr);
    EXPECT_FALSE(outlineShown()) << "the other terminal was outlined";
    EXPECT_EQ(notifications, (std::vector<bool>{true, false}));

    // The user opens a terminal with that title again (another process): it is the window as picked.
    const xcb_window_t reopened = terminal(marker, kReopenedColour, QRect(120, 260, 200, 150), 4000003);
    ASSERT_TRUE(waitForServer([&] { return listed(marker) && painted(reopened, kReopenedColour); }));
    ASSERT_TRUE(deliversFrameOf(kReopenedColour)) << "the window with the picked title did not come back";
    EXPECT_TRUE(capturer->connected());
    EXPECT_EQ(capturer->currentWindow()->windowID(), reopened);
    EXPECT_EQ(notifications, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(framesOfOtherSince(0), 0);
}

// Another terminal whose title holds the picked one, listed ahead of it (the longer title sorts first), is not
// the window picked: the input shows the picked window from its first frame.
TEST_F(PickedWindowCapture, AWindowWhoseTitleHoldsThePickedTitleDoesNotStandInForThePickedWindow) {
    const QString holder = marker + QStringLiteral(" - ssh bank");
    xcb_window_t picked = XCB_WINDOW_NONE;
    ASSERT_NO_FATAL_FAILURE(pickTerminal(4000042, picked, otherTerminal(holder, 4000041), holder));
    run(1s);
    ASSERT_TRUE(capturer->currentWindow());
    EXPECT_EQ(capturer->currentWindow()->windowID(), picked);
    EXPECT_EQ(framesOfOtherSince(0), 0) << "the other terminal was shown";
}

// The picked window stays the input's window while its program changes its title, and when it is withdrawn and
// shown again with that new title it is known again; the other terminal never stands in meanwhile.
TEST_F(PickedWindowCapture, ThePickedWindowIsFollowedThroughATitleChangeAndKnownAgainWhenItReturns) {
    xcb_window_t picked = XCB_WINDOW_NONE;
    ASSERT_NO_FATAL_FAILURE(pickTerminal(4000012, picked, otherTerminal(other, 4000011), other));

    const QString renamed = uniqueTitle("vim notes.txt");
    retitle(picked, renamed);
    ASSERT_TRUE(waitForServer([&] { return listed(renamed); }));
    run(3s);
    EXPECT_TRUE(capturer->connected());
    ASSERT_TRUE(capturer->currentWindow());
    EXPECT_EQ(capturer->currentWindow()->windowName(), renamed);

    terminals->unmap(picked);
    ASSERT_TRUE(waitForServer([&] { return !listed(renamed); }));
    run(3s);
    EXPECT_FALSE(capturer->connected());

    terminals->map(picked);
    ASSERT_TRUE(waitForServer([&] { return listed(renamed) && painted(picked, kMarkerColour); }));
    const std::size_t shownAgainAt = framesSoFar();
    ASSERT_TRUE(waitForServer([&] {
        run(100ms);
        return capturer->connected() && framesSoFar() > shownAgainAt;
    })) << "the picked window, retitled, was not known again";
    EXPECT_EQ(capturer->currentWindow()->windowID(), picked);
    EXPECT_EQ(notifications, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(framesOfOtherSince(0), 0) << "the other terminal was shown";
}

// The server hands the numbers of a closed window's client to later clients: a window of another process with
// the picked window's number is another window, and with another title it is not shown.
TEST_F(PickedWindowCapture, AnotherProcessesWindowGivenThePickedWindowsNumberIsNotShown) {
    xcb_window_t picked = XCB_WINDOW_NONE;
    ASSERT_NO_FATAL_FAILURE(pickTerminal(4000021, picked));

    terminals->destroy(picked);
    ASSERT_TRUE(waitForServer([&] { return !listed(marker); }));
    run(3s);
    ASSERT_FALSE(capturer->connected());

    const xcb_window_t reused = terminal(other, kOtherColour, QRect(100, 100, 200, 150), 4000022, picked);
    ASSERT_EQ(reused, picked);
    ASSERT_TRUE(waitForServer([&] { return listed(other) && painted(reused, kOtherColour); }));
    EXPECT_EQ(framesOfOtherDuring(3s), 0) << "another program's window was shown";
    EXPECT_FALSE(capturer->connected());
    EXPECT_EQ(notifications, (std::vector<bool>{true, false}));
}

// The number given again before any attempt saw the picked window close: the list the capturer matches against
// still names the picked window there, and a grab by number alone reads the other program's window.
TEST_F(PickedWindowCapture, AnotherProcessesWindowTakingTheNumberBeforeTheCloseIsSeenIsNotShown) {
    xcb_window_t picked = XCB_WINDOW_NONE;
    ASSERT_NO_FATAL_FAILURE(pickTerminal(4000031, picked));

    // Closed and the number taken while the capturer's clock stands still: no attempt ran in between.
    terminals->destroy(picked);
    const xcb_window_t reused = terminal(other, kOtherColour, QRect(100, 100, 200, 150), 4000032, picked);
    ASSERT_EQ(reused, picked);
    ASSERT_TRUE(waitForServer([&] { return listed(other) && !listed(marker) && painted(reused, kOtherColour); }));
    // What the next attempt grabs while the finder's list is older than the close.
    const auto stale = capturer->currentWindow();
    ASSERT_TRUE(stale);
    ASSERT_EQ(stale->windowID(), picked);
    EXPECT_EQ(stale->currentImage2(), nullptr) << "the picked window's record grabbed another program's window";
    EXPECT_EQ(framesOfOtherDuring(3s), 0) << "another program's window was shown";
    EXPECT_FALSE(capturer->connected());
    EXPECT_EQ(notifications, (std::vector<bool>{true, false}));
}

} // namespace

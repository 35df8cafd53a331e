// A web-page stream: its address is opened in the stream's browser when its scene is selected, and the browser's
// window, found through the stream's descriptor, is what it captures.
#include "MBWVideo2/Capture/Apps/URLCapturer.h"

#include "LaunchingCapturerFixture.h"

#include <gtest/gtest.h>

using finder_test::window;
using apps_test::FakeProcessControl;
using mbw::AppCapturer;
using mbw::ApplicationDescription;
using mbw::BookmarkedURL;
using mbw::Scene;
using mbw::URLCapturer;
using mbw::URLStream;
using namespace std::chrono_literals;

namespace {

class WebPageCapture : public apps_test::LaunchingCapturerFixture<URLCapturer, URLStream> {
protected:
    void makeCapturer(const QUrl& address) {
        stream = std::make_shared<URLStream>(
            QStringLiteral("page"),
            ApplicationDescription(std::make_shared<BookmarkedURL>(address), QStringLiteral("browser.desktop")),
            mbw::WindowDescriptor(QStringLiteral("Browser"), QStringLiteral("Example"),
                                  mbw::WindowMatchMode::byAppNameExactAndWindowTitlePartial));
        withPage = Scene(QStringLiteral("with"), {stream});
        LaunchingCapturerFixture::makeCapturer();
    }

    Scene withPage;
    Scene other{QStringLiteral("other"), {}};
};

TEST_F(WebPageCapture, OpensTheAddressInTheStreamsBrowserAndCapturesItsWindow) {
    const QUrl address(QStringLiteral("https://example.org/page?q=1"));
    makeCapturer(address);
    std::vector<platform::VideoFrame> frames;
    auto subscription =
        capturer->publisherForStream().sink([&](const platform::VideoFrame& f) { frames.push_back(f); });

    change(std::nullopt, withPage);
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_TRUE(launcher->requests()[0].desktopEntryPath.endsWith(QStringLiteral("/browser.desktop")));
    EXPECT_EQ(launcher->requests()[0].urls, QList<QUrl>{address});
    // The browser launched for the page runs: the page counts as open before its window is found.
    EXPECT_TRUE(capturer->isAppForStreamAlreadyOpen(*stream));

    // The browser shows the page: its window is found through the descriptor and captured.
    grabber->add(window(9, "Browser", "Example Domain - Browser"), QColor(10, 200, 30));
    finder()->updateWindowsList();
    advance(1s);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(capturer->currentWindow()->windowID(), 9u);
    EXPECT_TRUE(capturer->isAppForStreamAlreadyOpen(*stream));

    // Selected again while captured: not opened again. Once the window is gone it is.
    change(withPage, other);
    change(other, withPage);
    EXPECT_EQ(launcher->requests().size(), 1u);
    grabber->remove(9);
    finder()->updateWindowsList();
    advance(1s);
    EXPECT_FALSE(capturer->isAppForStreamAlreadyOpen(*stream));
    change(withPage, other);
    change(other, withPage);
    EXPECT_EQ(launcher->requests().size(), 2u);
}

TEST_F(WebPageCapture, OpensOnlyWebAddresses) {
    struct Case {
        const char* address;
        bool opened;
    };
    for (const Case& c : {Case{"http://example.org/", true}, Case{"HTTPS://example.org/x", true},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"ftp://example.org/", false}, Case{"https:///no-host", false}}) {
        SCOPED_TRACE(c.address);
        TearDown();
        SetUp();
        launcher = std::make_shared<platform::FakeLauncher>();
        platform::ApplicationLauncher::setCurrent(launcher);
        makeCapturer(QUrl(QString::fromLatin1(c.address)));
        change(std::nullopt, withPage);
        EXPECT_EQ(launcher->requests().size(), c.opened ? 1u : 0u);
    }
}

// A browser kept open on leaving, whose window has not been found (yet): the page is not opened again in another copy.
TEST_F(WebPageCapture, ABrowserLaunchedForThePageThatStillRunsIsNotLaunchedAgain) {
    makeCapturer(QUrl(QStringLiteral("https://example.org/")));
    stream->setCloseWhenLeavingStream(false);
    latest.send(stream);
    clock.settle();
    change(std::nullopt, withPage);
    ASSERT_EQ(launcher->requests().size(), 1u);
    change(withPage, other);
    capturer->capturerBeingDestroyed();
    LaunchingCapturerFixture::makeCapturer(); // the same stream, as the factory makes it again
    change(other, withPage);
    EXPECT_EQ(launcher->requests().size(), 1u);
}

TEST_F(WebPageCapture, LeavingAsksOnlyTheBrowserProcessItLaunchedToQuit) {
    makeCapturer(QUrl(QStringLiteral("https://example.org/")));
    change(std::nullopt, withPage);
    ASSERT_TRUE(capturer->openedApp());
    const qint64 pid = capturer->openedApp()->processIdentifier;
    change(withPage, other);
    EXPECT_EQ(processes->signalled(), std::vector<qint64>{pid});

    // A browser that handed the page to one already running and exited: nothing of ours is left to signal.
    change(other, withPage);
    const qint64 second = capturer->openedApp()->processIdentifier;
    processes->exit(second);
    change(withPage, other);
    EXPECT_EQ(processes->signalled(), std::vector<qint64>{pid});
}

// The browser the address was handed to shows the page (a tab of a copy that ran already, the launched one gone),
// and the capturer is made again at each return to the scene, with no image yet: the shown window is the page,
// so no return opens another tab.
TEST_F(WebPageCapture, ReturningToTheSceneOpensNoNewTabWhileThePagesWindowIsShown) {
    makeCapturer(QUrl(QStringLiteral("https://example.org/")));
    change(std::nullopt, withPage);
    ASSERT_EQ(launcher->requests().size(), 1u);
    processes->exit(capturer->openedApp()->processIdentifier);
    grabber->add(window(9, "Browser", "Example Domain - Browser"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        change(withPage, other);
        capturer->capturerBeingDestroyed();
        // Made and told at once, as the factory does: its first grab has not run yet.
        capturer = URLCapturer::create(latest, stream, lifecycle, {captureQueue, infoQueue},
                                       {processes, launchQueue, launched, foreground});
        ASSERT_FALSE(capturer->hasImage());
        change(other, withPage);
        EXPECT_EQ(launcher->requests().size(), 1u);
        clock.settle();
    }
    // A browser window that does not show the page is not it.
    grabber->remove(9);
    grabber->add(window(10, "Browser", "Another Page - Browser"));
    change(withPage, other);
    capturer->capturerBeingDestroyed();
    LaunchingCapturerFixture::makeCapturer();
    change(other, withPage);
    EXPECT_EQ(launcher->requests().size(), 2u);
}

// After a launch, the window that then shows it is the page's: one that came up, else one of the browser whose
// title changed (a tab opened in the window it had), never another program's, and only for a while after the
// launch. The page's title is no address, so the descriptor's text never finds it: the recorded window is captured
// and reused at the return to the scene.
TEST_F(WebPageCapture, ThePagesWindowIsTheOneThatCameUpOrChangedAfterTheLaunch) {
    const auto withPid = [](platform::WindowInfo info, qint64 pid) {
        info.processID = pid;
        return info;
    };
    const auto retitle = [this](std::uint32_t id, const char* title) {
        grabber->update(id, [&](platform::WindowInfo& info) { info.windowName = QString::fromLatin1(title); });
    };
    struct Case {
        const char* what;
        // What the desktop does after the launch; the launched process is `pid`.
        std::function<void(qint64 pid)> meanwhile;
        std::optional<std::uint32_t> expected;
        std::chrono::milliseconds after = AppCapturer::kWindowSearchPeriod;
        bool handsOver = true; // the launched copy ends once the page shows
    };
    const std::vector<Case> cases = {
        {"a tab in the window the browser had", [&](qint64) { retitle(5, "Probe Page - Browser"); }, 5},
        {"a window that came up, while another was retitled",
         [&](qint64) {
             retitle(6, "Something Else - Browser");
             grabber->add(withPid(window(7, "Browser", "New Tab - Browser"), 77));
         },
         7},
        {"another program's window", [&](qint64) { grabber->add(withPid(window(8, "Editor", "Probe Page"), 88)); },
         std::nullopt},
        {"a window of the launched process, however it is named",
         [&](qint64 pid) { grabber->add(withPid(window(9, "browser-bin", "Probe Page"), pid)); }, 9,
         AppCapturer::kWindowSearchPeriod, false},
        {"a tab after the search gave up",
         [&](qint64) { retitle(5, "Late Page - Browser"); }, std::nullopt,
         AppCapturer::kWindowSearchTime + AppCapturer::kWindowSearchPeriod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        grabber->add(withPid(window(5, "Browser", "Start Page - Browser"), 55));
        grabber->add(withPid(window(6, "Browser", "Mail - Browser"), 55));
        makeCapturer(QUrl(QStringLiteral("https://example.org/probe")));
        stream->setCloseWhenLeavingStream(false); // the launched process may be the one that shows the page
        change(std::nullopt, withPage);
        ASSERT_EQ(launcher->requests().size(), 1u);
        const qint64 pid = capturer->openedApp()->processIdentifier;
        if (c.after > AppCapturer::kWindowSearchPeriod) {
            advance(c.after);
            launchQueue->drain();
        }
        c.meanwhile(pid);
        advance(AppCapturer::kWindowSearchPeriod);
        launchQueue->drain();
        const std::vector<mbw::LaunchedApplications::Window> windows = launched->windows(stream->id(), *processes);
        ASSERT_EQ(windows.size(), c.expected ? 1u : 0u);
        if (!c.expected) {
            TearDown();
            launcher = std::make_shared<platform::FakeLauncher>();
            processes = std::make_shared<FakeProcessControl>();
            continue;
        }
        EXPECT_EQ(windows.front().windowID, *c.expected);
        // The launched copy hands over and ends; the capturer, made again at the return, reuses the window.
        if (c.handsOver)
            processes->exit(pid);
        change(withPage, other);
        capturer->capturerBeingDestroyed();
        LaunchingCapturerFixture::makeCapturer();
        change(other, withPage);
        EXPECT_EQ(launcher->requests().size(), 1u) << "the page was opened again";
        // And keeps it, attempt after attempt.
        for (int attempt = 0; attempt < 3; ++attempt) {
            advance(1s);
            clock.settle();
            ASSERT_TRUE(capturer->currentWindow()) << attempt;
            EXPECT_EQ(capturer->currentWindow()->windowID(), *c.expected);
        }
        TearDown();
        launcher = std::make_shared<platform::FakeLauncher>();
        processes = std::make_shared<FakeProcessControl>();
    }
}

} // namespace

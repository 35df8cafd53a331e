// Web pages from a loopback server, rendered off-screen by the web engine into the capturer's frames.
#include "MBWVideo2/Capture/Apps/URLCapturer.h"

#include "AppsTestSupport.h"

#include "MBWShared2/Views/tests/DialogWatcher.h"
#include "Platform/Workspace/FakeLauncher.h"
#include "testing/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <mutex>

using apps_test::FakeProcessControl;
using apps_test::TestLifecycle;
using mbw::ApplicationDescription;
using mbw::BookmarkedURL;
using mbw::Scene;
using mbw::URLCapturer;
using mbw::URLStream;
using mbw::WebPageRenderer;
using testing_support::LoopbackHttpServer;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// Samples the single pixel in the middle of a frame with four bytes per pixel, stored as blue,
// green, red, alpha. For 320 by 240 that is row 120, byte 640; the page colour #3366cc lies there
// as cc 66 33 ff, so the indexes are swapped to give QColor its red first.
QColor centreOf(const platform::VideoFrame& frame) {
    const std::uint8_t* p = frame.buffer()->scanLine(frame.height() / 2) + (frame.width() / 2) * 4;
    return QColor(p[2], p[1], p[0], p[3]);
}

// Joins a real loopback server and a real off-screen renderer to a capture queue on a virtual
// clock. Page loading therefore takes real time, while the capture timer moves only when
// captureUntil() advances it. The launcher and the process control are fakes, which lets a test
// show that no browser was started.
class WebPageCapture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ApplicationLauncher::setCurrent(launcher);
        queue->setScheduler(clock);
        server.route("/page", QByteArray("<html><body style='margin:0;background:#3366cc'></body></html>"));
    }
    void TearDown() override {
        // Null when a test never made a capturer or has already destroyed and reset it.
        if (capturer)
            capturer->capturerBeingDestroyed();
        platform::ApplicationLauncher::setCurrent(nullptr);
    }

    // Builds the stream, a scene that holds it and the capturer, then subscribes before draining
    // the queue, so no frame from that first drain is missed. The scene is not selected here; each
    // test does that itself.
    void makeCapturer(const QUrl& url) {
        stream = std::make_shared<URLStream>(
            QStringLiteral("page"),
            ApplicationDescription(std::make_shared<BookmarkedURL>(url), QStringLiteral("web.desktop")),
            mbw::WindowDescriptor());
        // Ten frames a second means one every 100 ms, the same step by which captureUntil() moves
        // the clock.
        stream->setWantedFps(10);
        withStream = Scene(QStringLiteral("with"), {stream});
        capturer = URLCapturer::create(latest, stream, lifecycle, {nullptr, queue}, {processes, nullptr}, renderer);
        ASSERT_TRUE(capturer);
        frames = capturer->publisherForStream().sink([this](const platform::VideoFrame& frame) {
            // The same lock guards lastFrame(), so a frame can be added while the test reads.
            std::lock_guard lock(mutex);
            received.push_back(frame);
        });
        queue->drain();
    }

    // Lets the capture timer run (on the virtual clock) while the event loop serves the page and its grabs.
    bool captureUntil(const std::function<bool()>& done) {
        // Each poll moves the virtual clock one frame interval, runs the capture work that is due
        // and only then tests the condition. The 20 s limit is real time, which the page needs to
        // load and draw.
        return waitUntil(
            [&] {
                clock->advance(100ms, [this] { queue->drain(); });
                if (done())
                    return true;
                // Another turn of the loop even when the page is quiet.
                platform::DispatchQueue::main()->async([] {});
                return false;
            },
            20s);
    }

    // Hands out a copy made under the lock, or nothing while no frame has arrived.
    std::optional<platform::VideoFrame> lastFrame() {
        std::lock_guard lock(mutex);
        return received.empty() ? std::nullopt : std::optional<platform::VideoFrame>(received.back());
    }

    LoopbackHttpServer server;
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::shared_ptr<FakeProcessControl> processes = std::make_shared<FakeProcessControl>();
    std::shared_ptr<platform::VirtualScheduler> clock = std::make_shared<platform::VirtualScheduler>();
    std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>("capture");
    std::shared_ptr<TestLifecycle> lifecycle = std::make_shared<TestLifecycle>();
    // This size is also the size of the captured frames, which the first test checks.
    std::shared_ptr<WebPageRenderer> renderer = WebPageRenderer::create(QSize(320, 240));
    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    std::shared_ptr<URLStream> stream;
    std::shared_ptr<URLCapturer> capturer;
    Scene withStream;
    Scene other{QStringLiteral("other"), {}};
    std::mutex mutex;
    std::vector<platform::VideoFrame> received;
    // Declared last and so destroyed first: the subscription goes before the mutex and the vector
    // that its callback uses.
    platform::AnyCancellable frames;
};

TEST_F(WebPageCapture, SelectingTheSceneRendersThePageIntoFramesOfItsColour) {
    makeCapturer(server.url("/page"));
    EXPECT_FALSE(lastFrame());
    lifecycle->sceneChanged(std::nullopt, withStream);
    // Waits for the colour and not just for any frame, since a frame may be captured before the
    // page has been drawn.
    ASSERT_TRUE(captureUntil([&] {
        const auto frame = lastFrame();
        return frame && centreOf(*frame) == QColor(0x33, 0x66, 0xcc);
    }));
    const auto frame = lastFrame();
    EXPECT_EQ(QSize(frame->width(), frame->height()), QSize(320, 240));
    EXPECT_EQ(centreOf(*frame).alpha(), 255);
    ASSERT_FALSE(server.requestedPaths().isEmpty()); // the engine may ask for an icon after it
    EXPECT_EQ(server.requestedPaths().front(), QByteArray("/page"));
    // No browser is started for a page.
    EXPECT_TRUE(launcher->requests().empty());
    // The page loaded in the renderer counts as the opened application, although the launcher was
    // never asked.
    EXPECT_TRUE(capturer->weOpenedTheApp());
}

TEST_F(WebPageCapture, APageThatShowsIsNotLoadedAgainAndLeavingUnloadsIt) {
    makeCapturer(server.url("/page"));
    lifecycle->sceneChanged(std::nullopt, withStream);
    ASSERT_TRUE(captureUntil([&] { return capturer->hasImage(); }));
    EXPECT_TRUE(capturer->isAppForStreamAlreadyOpen(*stream));

    // Leaving and coming back without closing: the page still shows, nothing is loaded again.
    auto keepOpen = mbw::deepCopyOf(*stream);
    keepOpen->setCloseWhenLeavingStream(false);
    // The capturer learns of changed settings through this subject. The test sends a changed copy
    // and leaves the stream object held by the scene as it was.
    latest.send(keepOpen);
    lifecycle->sceneChanged(withStream, other);
    lifecycle->sceneChanged(other, withStream);
    // The one load is from the first selection; the return to the scene added none.
    EXPECT_EQ(renderer->loadCount(), 1u);

    auto closing = mbw::deepCopyOf(*keepOpen);
    closing->setCloseWhenLeavingStream(true);
    latest.send(closing);
    lifecycle->sceneChanged(withStream, other);
    EXPECT_FALSE(renderer->currentURL());
    EXPECT_TRUE(renderer->latestFrame().isNull());
    // The renderer drops the page at once, but hasImage() turns false only after the capture queue
    // has run again, hence the wait.
    ASSERT_TRUE(captureUntil([&] { return !capturer->hasImage(); }));
    EXPECT_FALSE(capturer->weOpenedTheApp());

    // Not showing any more: the next selection loads it again.
    lifecycle->sceneChanged(other, withStream);
    // One load from the first selection and one from this return.
    EXPECT_EQ(renderer->loadCount(), 2u);
}

TEST_F(WebPageCapture, RefusesEveryAddressButHttpAndHttps) {
    // The last address has an accepted scheme but no host, so checking the scheme alone would let
    // it through.
    for (const char* address : {"file:///etc/hostname", "javascript:document.body.style.background='red'",
                                "data:text/html,<body style='background:red'>", "ftp://127.0.0.1/page",
                                "about:blank", "http:///no-host"}) {
        SCOPED_TRACE(address);
        const QUrl url(QString::fromLatin1(address));
        EXPECT_FALSE(WebPageRenderer::isRenderableURL(url));
        // The renderer has to refuse by itself, before any capturer is involved.
        EXPECT_FALSE(renderer->load(url));
        // The loop replaces the fixture's capturer, so the previous one is shut down first;
        // TearDown only reaches the last.
        if (capturer)
            capturer->capturerBeingDestroyed();
        makeCapturer(url);
        EXPECT_FALSE(capturer->shouldOpenAppFor(*stream));
        lifecycle->sceneChanged(std::nullopt, withStream);
        EXPECT_FALSE(capturer->weOpenedTheApp());
    }
    // One renderer serves the whole loop, so zero covers both the direct load() calls and the
    // scene selections for all six addresses.
    EXPECT_EQ(renderer->loadCount(), 0u);
    EXPECT_FALSE(renderer->currentURL());
    EXPECT_TRUE(launcher->requests().empty());
    // Shows that the check does not simply refuse everything.
    for (const char* address : {"http://127.0.0.1/", "https://example.org/a?b"})
        EXPECT_TRUE(WebPageRenderer::isRenderableURL(QUrl(QString::fromLatin1(address)))) << address;
}

TEST_F(WebPageCapture, DestroyingTheCapturerFinishesItsFramesAndDropsThePage) {
    makeCapturer(server.url("/page"));
    bool finished = false;
    // A second subscription, because the fixture's own has no completion callback.
    auto watch = capturer->publisherForStream().sink([](const platform::VideoFrame&) {}, [&] { finished = true; });
    lifecycle->sceneChanged(std::nullopt, withStream);
    ASSERT_TRUE(captureUntil([&] { return capturer->hasImage(); }));
    capturer->capturerBeingDestroyed();
    // Checked without waiting: the frames must be finished by the time capturerBeingDestroyed()
    // returns.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(renderer->currentURL());
    // Keeps TearDown from shutting the same capturer down a second time.
    capturer.reset();
}

} // namespace

// Drives the renderer directly, with no capturer or scene. A script stops at each confirm or
// prompt until it is answered, so an unanswered one would keep the page from ever sending its
// report.
TEST_F(WebPageCapture, APageAskingForDialogsInALoopGetsThemAnsweredWithoutAny) {
    constexpr int kRounds = 20;
    server.route("/dialogs", testing_support::pageAskingForDialogs(kRounds, "/answers"));
    // Created before the load, so it is already watching when the page asks for its first dialog.
    testing_support::DialogWatcher dialogs;
    ASSERT_TRUE(renderer->load(server.url("/dialogs")));
    // With 20 rounds this is "/answers?confirms=20&prompts=20". A report with any other numbers
    // does not match, and the wait then runs out.
    const QByteArray expected = "/answers?confirms=" + QByteArray::number(kRounds) +
                                "&prompts=" + QByteArray::number(kRounds);
    ASSERT_TRUE(waitUntil([&] { return server.requestedPaths().contains(expected); }, 20s))
        << "the page did not report its answers";
    EXPECT_EQ(dialogs.seen(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The page still renders.
    ASSERT_TRUE(waitUntil([&] { return renderer->isLoaded(); }, 20s));
}

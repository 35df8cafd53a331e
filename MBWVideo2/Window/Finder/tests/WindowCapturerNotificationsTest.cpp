// The hub: visibility notifications pass through as sent; activity reports start and stop the slow timer that
// keeps the window list fresh.
#include "WindowListFixture.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "testing/ChannelLogCapture.h"

#include <atomic>
#include <thread>

using finder_test::window;
using mbw::WindowCapturerNotifications;
using mbw::WindowVisibilityNotification;
using namespace std::chrono_literals;

namespace {

class Hub : public finder_test::WindowListFixture {
protected:
    std::shared_ptr<WindowCapturerNotifications> hub() { return WindowCapturerNotifications::shared(); }

    testing_support::ChannelLogCapture logs{{{&mbw::V2Logging::windowCapture, &mbw::V2Logging::setWindowCapture}}};
};

TEST_F(Hub, VisibilityNotificationsReachOnlyLaterSubscribersAndAreNeitherReplayedNorMerged) {
    const auto stream = std::make_shared<mbw::WindowStream>(QStringLiteral("w"));
    hub()->visibilityChange().send({stream, true});
    std::vector<bool> received;
    auto subscription = hub()->visibilityChange().sink(
        [&](const WindowVisibilityNotification& n) { received.push_back(n.canMatchSomeWindow); });
    hub()->visibilityChange().send({stream, false});
    hub()->visibilityChange().send({stream, false});
    hub()->visibilityChange().send({stream, true});
    EXPECT_EQ(received, (std::vector<bool>{false, false, true}));
}

TEST_F(Hub, ActivityStartsAndStopsTheSlowTimer) {
    struct Report {
        std::chrono::milliseconds at;
        bool live; // a capturer that still exists, or an absent one
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        bool freeTheCapturer;
        bool running;
        int starts;
        int stops;
    };
    const std::vector<Case> cases = {
        {"a report within the last second at the check starts it", {{0ms, true}}, false, true, 1, 0},
        {"a burst, then silence: a check in the burst starts it, the one after the pause finds it old and stops",
         {{0ms, true}, {250ms, true}, {500ms, true}}, false, false, 1, 1},
        // One check at once and one after the pause; each finds nothing and logs that it stops the timer.
        {"an absent capturer records nothing but still leads to a check", {{0ms, false}}, false, false, 0, 2},
        {"a freed capturer is never counted", {{0ms, true}}, true, false, 0, 2},
        {"a second start while it runs neither logs nor makes another timer", {{0ms, true}, {5000ms, true}}, false,
         true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        logs.clear();
        const auto start = clock.now();
        auto capturer = std::make_shared<mbw::AbstractCapturer>();
        for (const Report& report : c.reports) {
            clock.advance(report.at - std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
            hub()->activityPublisher().send(report.live ? capturer : nullptr);
        }
        if (c.freeTheCapturer)
            capturer.reset();
        advance(3s);
        EXPECT_EQ(hub()->slowTimerRunning(), c.running);
        EXPECT_EQ(logs.count("restarting slow-timer; while waiting for a window to show up"), c.starts);
        EXPECT_EQ(logs.count("stopping window capture timer"), c.stops);
        if (!c.running) {
            EXPECT_EQ(hub()->activityCount(), 0u);
        }
    }
}

// A capturer delivering at its frame rate never pauses: the timer must still start while it delivers, and stop
// once it has stopped.
TEST_F(Hub, TheSlowTimerRunsWhileACapturerKeepsDelivering) {
    const auto capturer = std::make_shared<mbw::AbstractCapturer>();
    for (int frame = 0; frame < 150; ++frame) { // 5 s at 30 frames a second
        hub()->activityPublisher().send(capturer);
        advance(33ms);
    }
    EXPECT_TRUE(hub()->slowTimerRunning());
    EXPECT_EQ(logs.count("restarting slow-timer; while waiting for a window to show up"), 1);
    advance(3s);
    EXPECT_FALSE(hub()->slowTimerRunning());
}

TEST_F(Hub, WhileTheSlowTimerRunsTheListIsRefreshedAboutOnceASecond) {
    grabber->add(window(1, "Viewer", "Notes"));
    const auto list = finder();
    const auto capturer = std::make_shared<mbw::AbstractCapturer>();
    hub()->activityPublisher().send(capturer);
    advance(1s);
    ASSERT_TRUE(hub()->slowTimerRunning());
    grabber->resetCounters();
    advance(3s);
    // Nine ticks, throttled by the finder to one refresh a second.
    EXPECT_GE(grabber->listReads(), 3);
    EXPECT_LE(grabber->listReads(), 4);
    // A later report followed by silence stops it, and the refreshes with it.
    hub()->activityPublisher().send(capturer);
    advance(300ms);
    hub()->activityPublisher().send(capturer);
    advance(3s);
    EXPECT_FALSE(hub()->slowTimerRunning());
    grabber->resetCounters();
    advance(3s);
    EXPECT_EQ(grabber->listReads(), 0);
}

// Capture threads report activity from capturers that are freed right after, while the main thread runs the
// checks and the slow timer: nothing may race (run under ThreadSanitizer), and once the reports stop and the checks
// have run, no freed capturer is counted and the timer has stopped.
TEST_F(Hub, CapturersFreedWhileTheirReportsAndTheChecksRun) {
    constexpr int kThreads = 3;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                auto capturer = std::make_shared<mbw::AbstractCapturer>();
                hub()->activityPublisher().send(capturer);
                if (i % 2)
                    hub()->activityPublisher().send(nullptr);
                (void)hub()->activityCount();
            }
            --running;
        });
    }
    while (running > 0)
        advance(50ms);
    for (auto& thread : threads)
        thread.join();
    advance(5s);
    EXPECT_EQ(hub()->activityCount(), 0u);
    EXPECT_FALSE(hub()->slowTimerRunning());
}

} // namespace

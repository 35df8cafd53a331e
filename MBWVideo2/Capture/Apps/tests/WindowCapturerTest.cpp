// The window capturer over a stand-in window list, on a hand-drained queue with a virtual clock.
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "AppsTestSupport.h"

#include "MBWVideo2/Model/Streams/AppStream.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>
#include <limits>

using apps_test::FakeWindowSource;
using apps_test::TestState;
using apps_test::window;
using mbw::WindowCapturer;
using mbw::WindowDescriptor;
using mbw::WindowMatchMode;
using mbw::WindowStream;
using namespace std::chrono_literals;

namespace {

QColor colorOf(const platform::VideoFrame& frame) {
    const std::uint8_t* p = frame.buffer()->scanLine(0);
    return QColor(p[2], p[1], p[0]);
}

class WindowCapture : public ::testing::Test {
protected:
    void SetUp() override { queue->setScheduler(clock); }

    std::shared_ptr<WindowStream> streamFor(std::optional<QString> app, std::optional<QString> title,
                                            double fps = 10) {
        auto stream = std::make_shared<WindowStream>(
            QStringLiteral("window"),
            WindowDescriptor(app, title, WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
        stream->setWantedFps(fps);
        return stream;
    }

    std::shared_ptr<WindowCapturer> make(const std::shared_ptr<WindowStream>& stream) {
        auto capturer = WindowCapturer::create(latest, stream, {source, queue});
        frames.emplace(capturer->publisherForStream().sink(
            [this](const platform::VideoFrame& frame) { received.push_back(frame); }, [this] { ++completions; }));
        queue->drain();
        return capturer;
    }

    void advance(platform::Duration by) {
        clock->advance(by, [this] { queue->drain(); });
    }

    std::shared_ptr<platform::VirtualScheduler> clock = std::make_shared<platform::VirtualScheduler>();
    std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>("capture");
    std::shared_ptr<FakeWindowSource> source = std::make_shared<FakeWindowSource>();
    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    std::optional<platform::AnyCancellable> frames;
    std::vector<platform::VideoFrame> received;
    int completions = 0;
};

TEST(WindowCapturePeriod, RatesBelowOneOrNotFiniteCountAsOneFramePerSecond) {
    struct Case {
        double fps;
        double period;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{30, 1.0 / 30}, Case{29.97, 1.0 / 29}, Case{1, 1}, Case{0.5, 1}, Case{0, 1},
                          Case{-3, 1}, Case{std::nan(""), 1}, Case{inf, 1}, Case{-inf, 1}}) {
        SCOPED_TRACE(c.fps);
        const double period = WindowCapturer::capturePeriodForRate(c.fps);
        EXPECT_TRUE(std::isfinite(period));
        EXPECT_NEAR(period, c.period, 1e-3);
    }
}

TEST(WindowDescriptorMatching, FindsByOwnerAndTitle) {
    const platform::WindowInfo editor = window(1, QStringLiteral("Editor"), QStringLiteral("notes.txt - Editor"));
    struct Case {
        const char* name;
        WindowDescriptor descriptor;
        bool matches;
    };
    const auto partial = WindowMatchMode::byAppNamePartialAndWindowTitlePartial;
    const auto exact = WindowMatchMode::byAppNameExactAndWindowTitlePartial;
    for (const Case& c : {
             Case{"empty names nothing", WindowDescriptor(), false},
             Case{"owner part, any case", WindowDescriptor(QStringLiteral("edit"), std::nullopt, partial), true},
             Case{"title part", WindowDescriptor(std::nullopt, QStringLiteral("NOTES"), partial), true},
             Case{"both", WindowDescriptor(QStringLiteral("Editor"), QStringLiteral("notes"), partial), true},
             Case{"wrong title", WindowDescriptor(QStringLiteral("Editor"), QStringLiteral("other"), partial), false},
             Case{"exact owner", WindowDescriptor(QStringLiteral("Editor"), std::nullopt, exact), true},
             Case{"exact needs all of it", WindowDescriptor(QStringLiteral("Edit"), std::nullopt, exact), false},
             Case{"empty texts match all", WindowDescriptor(QString(), QString(), partial), true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mbw::descriptorMatches(c.descriptor, editor), c.matches);
    }
}

TEST_F(WindowCapture, PublishesTheMatchedWindowAtTheStreamsRate) {
    source->add(window(7, QStringLiteral("Editor"), QStringLiteral("notes")), QColor(200, 10, 20));
    const auto capturer = make(streamFor(QStringLiteral("Editor"), QStringLiteral("notes"), 10));
    ASSERT_EQ(received.size(), 1u); // the first attempt comes at once
    advance(1s);
    EXPECT_EQ(received.size(), 11u);
    EXPECT_EQ(colorOf(received.back()), QColor(200, 10, 20));
    EXPECT_EQ(capturer->currentWindow()->windowID, 7u);
    EXPECT_TRUE(capturer->hasImage());
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 0.1);
    capturer->capturerBeingDestroyed();
}

TEST_F(WindowCapture, SearchesOnceASecondWhileNoWindowMatchesAndSpeedsUpWhenOneDoes) {
    const auto capturer = make(streamFor(QStringLiteral("Editor"), std::nullopt, 20));
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(capturer->connected());
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0);
    const int findsBefore = source->finds();
    advance(3s);
    EXPECT_EQ(source->finds() - findsBefore, 3);

    source->add(window(3, QStringLiteral("Editor"), QStringLiteral("a")), Qt::green);
    advance(1s);
    EXPECT_TRUE(capturer->connected());
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 0.05);
    const std::size_t afterFound = received.size();
    advance(500ms);
    EXPECT_EQ(received.size() - afterFound, 10u);

    source->remove(3);
    advance(50ms);
    EXPECT_FALSE(capturer->currentWindow());
    EXPECT_FALSE(capturer->hasImage());
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0);
    capturer->capturerBeingDestroyed();
}

TEST_F(WindowCapture, AWindowThatCannotBeGrabbedPublishesNothingAndCountsAsLost) {
    source->add(window(4, QStringLiteral("Locked"), QStringLiteral("x")), std::nullopt);
    const auto capturer = make(streamFor(QStringLiteral("Locked"), std::nullopt, 30));
    advance(2s);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(capturer->hasImage());
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0);
    capturer->capturerBeingDestroyed();
}

TEST_F(WindowCapture, ARateOfZeroCapturesOnceASecondInsteadOfDividingByZero) {
    source->add(window(5, QStringLiteral("Editor"), QStringLiteral("t")), Qt::blue);
    const auto capturer = make(streamFor(QStringLiteral("Editor"), std::nullopt, 0));
    advance(3s);
    EXPECT_EQ(received.size(), 4u);
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0);
    capturer->capturerBeingDestroyed();
}

TEST_F(WindowCapture, FollowsNewerValuesOfItsStream) {
    source->add(window(1, QStringLiteral("Editor"), QStringLiteral("one")), Qt::red);
    source->add(window(2, QStringLiteral("Viewer"), QStringLiteral("two")), Qt::blue);
    const auto original = streamFor(QStringLiteral("Editor"), std::nullopt, 10);
    const auto capturer = make(original);
    ASSERT_EQ(colorOf(received.back()), QColor(Qt::red));

    // The store's next value of the same stream: another window, another rate.
    const auto edited = mbw::deepCopyOf(*original);
    ASSERT_TRUE(edited);
    edited->setWindowDescriptor(WindowDescriptor(QStringLiteral("Viewer"), std::nullopt,
                                                 WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
    edited->setWantedFps(5);
    latest.send(edited);
    EXPECT_EQ(capturer->stream(), edited);
    EXPECT_FALSE(capturer->currentWindow()); // a new descriptor starts a new search
    queue->drain();
    EXPECT_EQ(colorOf(received.back()), QColor(Qt::blue));
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 0.2);

    // A state that no longer holds the stream, or holds something else, changes nothing.
    latest.send(nullptr);
    latest.send(std::make_shared<mbw::AppStream>(QStringLiteral("other")));
    EXPECT_EQ(capturer->stream(), edited);
    capturer->capturerBeingDestroyed();
}

TEST_F(WindowCapture, WritesItsDebugLinesUnderItsNumber) {
    source->add(window(1, QStringLiteral("Editor"), QStringLiteral("one")), Qt::red);
    const auto original = streamFor(QStringLiteral("Editor"), std::nullopt, 10);
    const auto capturer = make(original);
    const auto second = make(streamFor(QStringLiteral("Editor"), std::nullopt, 10));
    EXPECT_EQ(second->capturerNumber(), capturer->capturerNumber() + 1);
    const auto debugger = std::make_shared<apps_test::RecordingDebugger>();
    capturer->setDebugging(debugger);
    const QString prefix = QStringLiteral("[%1]:").arg(capturer->capturerNumber());

    auto edited = mbw::deepCopyOf(*original);
    edited->setWantedFps(15);
    edited->setWindowDescriptor(WindowDescriptor());
    latest.send(edited);
    queue->drain();
    EXPECT_EQ(debugger->line(QStringLiteral("WD")), prefix + QStringLiteral("Using descriptor: Not set"));
    // No window for an empty descriptor: searching, once a second.
    EXPECT_EQ(debugger->line(QStringLiteral("Render Timer")), prefix + QStringLiteral("Connected: false. FPS: 1.0"));
    EXPECT_EQ(debugger->line(QStringLiteral("Resolving")), prefix + QStringLiteral("WD resolves to: nil descriptor"));
    capturer->capturerBeingDestroyed();
    second->capturerBeingDestroyed();
}

TEST_F(WindowCapture, MapsTheStoresStatesToTheStreamsLatestValue) {
    source->add(window(1, QStringLiteral("Editor"), QStringLiteral("one")), Qt::red);
    const auto stream = streamFor(QStringLiteral("Editor"), std::nullopt, 10);
    platform::CurrentValueSubject<TestState> store(TestState{{mbw::Scene(QStringLiteral("s"), {stream})}});
    const auto capturer = WindowCapturer::create(static_cast<const platform::Publisher<TestState>&>(store), stream,
                                                 {source, queue});
    const auto edited = mbw::deepCopyOf(*stream);
    edited->setWantedFps(2);
    store.send(TestState{{mbw::Scene(QStringLiteral("s"), {edited})}});
    queue->drain();
    EXPECT_EQ(capturer->stream(), edited);
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 0.5);
    capturer->capturerBeingDestroyed();
}

TEST_F(WindowCapture, DestroyingFinishesThePublisherAndStopsEveryAttempt) {
    source->add(window(1, QStringLiteral("Editor"), QStringLiteral("one")), Qt::red);
    const auto stream = streamFor(QStringLiteral("Editor"), std::nullopt, 10);
    const auto capturer = make(stream);
    advance(200ms);
    capturer->capturerBeingDestroyed();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(capturer->isTornDown());
    const std::size_t count = received.size();
    const int finds = source->finds();
    advance(5s);
    EXPECT_EQ(received.size(), count);
    EXPECT_EQ(source->finds(), finds);
    EXPECT_EQ(clock->pendingCount(), 0u);

    // Later subscribers are told at once; later stream values are ignored.
    bool lateCompletion = false;
    auto late = capturer->publisherForStream().sink([](const platform::VideoFrame&) {},
                                                    [&] { lateCompletion = true; });
    EXPECT_TRUE(lateCompletion);
    latest.send(mbw::deepCopyOf(*stream));
    EXPECT_EQ(capturer->stream(), stream);
}

TEST_F(WindowCapture, TheSubscriptionsDoNotKeepTheCapturerAlive) {
    source->add(window(1, QStringLiteral("Editor"), QStringLiteral("one")), Qt::red);
    std::weak_ptr<WindowCapturer> weak;
    {
        const auto capturer = make(streamFor(QStringLiteral("Editor"), std::nullopt, 10));
        weak = capturer;
        capturer->capturerBeingDestroyed();
    }
    queue->drain();
    EXPECT_TRUE(weak.expired());
}

// Attempts on a real serial queue while another thread publishes new stream values and the capturer is destroyed
// halfway: nothing may race (run under ThreadSanitizer) and no frame may follow the completion.
TEST_F(WindowCapture, NewValuesAttemptsAndDestructionOnSeveralThreadsDoNotRace) {
    source->add(window(1, QStringLiteral("Editor"), QStringLiteral("one")), Qt::red);
    source->add(window(2, QStringLiteral("Viewer"), QStringLiteral("two")), Qt::blue);
    const auto serial = platform::DispatchQueue::makeSerial("capture.test");
    serial->setScheduler(clock);
    const auto stream = streamFor(QStringLiteral("Editor"), std::nullopt, 50);
    const auto capturer = WindowCapturer::create(latest, stream, {source, serial});
    std::mutex mutex;
    bool completed = false;
    int afterCompletion = 0;
    auto watch = capturer->publisherForStream().sink(
        [&](const platform::VideoFrame&) {
            std::lock_guard lock(mutex);
            afterCompletion += completed ? 1 : 0;
        },
        [&] {
            std::lock_guard lock(mutex);
            completed = true;
        });

    auto done = std::async(std::launch::async, [&] {
        std::thread editor([&] {
            for (int i = 0; i < 200; ++i) {
                auto edited = mbw::deepCopyOf(*stream);
                edited->setWantedFps(10 + i % 40);
                edited->setWindowDescriptor(
                    WindowDescriptor(i % 2 ? QStringLiteral("Viewer") : QStringLiteral("Editor"), std::nullopt,
                                     WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
                latest.send(edited);
                (void)capturer->currentWindow();
                (void)capturer->targetRenderPeriod();
            }
        });
        for (int i = 0; i < 100; ++i) {
            clock->advance(20ms);
            if (i == 60)
                capturer->capturerBeingDestroyed();
        }
        editor.join();
        serial->sync([] {});
    });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(completed);
    EXPECT_EQ(afterCompletion, 0);
}

} // namespace

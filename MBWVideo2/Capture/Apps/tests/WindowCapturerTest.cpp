// The window capturer over the in-memory window server, with its queues drained by hand on a virtual clock.
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"

#include "AppsTestSupport.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/Window/Finder/tests/WindowListFixture.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "testing/ChannelLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using apps_test::TestState;
using finder_test::window;
using mbw::MovingAverage;
using mbw::WindowCapturer;
using mbw::WindowDescriptor;
using mbw::WindowMatchMode;
using mbw::WindowStream;
using namespace std::chrono_literals;

namespace {

constexpr auto kPartial = WindowMatchMode::byAppNamePartialAndWindowTitlePartial;

QColor colorOf(const platform::VideoFrame& frame) {
    const std::uint8_t* p = frame.buffer()->scanLine(0);
    return QColor(p[2], p[1], p[0]);
}

std::shared_ptr<WindowStream> streamFor(std::optional<QString> app, std::optional<QString> title, double fps = 10) {
    auto stream = std::make_shared<WindowStream>(QStringLiteral("window"), WindowDescriptor(app, title, kPartial));
    stream->setWantedFps(fps);
    return stream;
}

// A window of the terminal application, told apart from its others by its title, of process `pid`.
platform::WindowInfo terminal(std::uint32_t id, const char* title, qint64 pid) {
    platform::WindowInfo info = window(id, "Terminal", title);
    info.processID = pid;
    return info;
}

class WindowCapture : public finder_test::WindowListFixture {
protected:
    void SetUp() override {
        WindowListFixture::SetUp();
        visibility = mbw::WindowCapturerNotifications::shared()->visibilityChange().sink(
            [this](const mbw::WindowVisibilityNotification& n) {
                notifications.push_back(n.canMatchSomeWindow);
                notifiedOffMain += platform::DispatchQueue::isMainThread() ? 0 : 1;
            });
    }
    void TearDown() override {
        for (const auto& capturer : made) {
            if (!capturer->isTornDown())
                capturer->capturerBeingDestroyed();
        }
        made.clear();
        frames.clear();
        visibility.cancel();
        WindowListFixture::TearDown();
    }

    std::shared_ptr<WindowCapturer> make(const std::shared_ptr<WindowStream>& stream) {
        auto capturer = WindowCapturer::create(latest, stream, {captureQueue, infoQueue});
        frames.push_back(capturer->publisherForStream().sink(
            [this](const platform::VideoFrame& frame) { received.push_back(frame); }, [this] { ++completions; }));
        made.push_back(capturer);
        clock.settle();
        return capturer;
    }

    // A fresh start for the next row of a table.
    void reset() {
        TearDown();
        grabber->removeAll();
        grabber->resetCounters();
        notifications.clear();
        received.clear();
        notifiedOffMain = 0;
        completions = 0;
        SetUp();
    }

    // The store's next value of the stream.
    void edit(const std::shared_ptr<WindowCapturer>& capturer, const std::function<void(WindowStream&)>& change) {
        auto edited = mbw::deepCopyOf(*capturer->stream());
        change(*edited);
        latest.send(edited);
        clock.settle();
    }

    std::shared_ptr<platform::ManualQueue> captureQueue = clock.makeQueue("capture");
    std::shared_ptr<platform::ManualQueue> infoQueue = clock.makeQueue("info");
    platform::PassthroughSubject<std::shared_ptr<mbw::BaseStreamImpl>> latest;
    std::vector<std::shared_ptr<WindowCapturer>> made;
    std::vector<platform::AnyCancellable> frames;
    platform::AnyCancellable visibility;
    std::vector<platform::VideoFrame> received;
    std::vector<bool> notifications;
    int notifiedOffMain = 0;
    int completions = 0;
};

TEST(MovingAverageTest, AveragesTheLastFiveSamples) {
    MovingAverage average(5);
    const std::vector<std::pair<double, double>> samples = {{1, 1},   {2, 1.5}, {3, 2},   {4, 2.5}, {5, 3.5},
                                                            {6, 4.5}, {7, 5.5}, {8, 6.5}, {9, 7}};
    for (const auto& [sample, mean] : samples) {
        SCOPED_TRACE(sample);
        EXPECT_DOUBLE_EQ(average.addSample(sample), mean);
        EXPECT_DOUBLE_EQ(average.average(), mean);
    }
    EXPECT_EQ(average.sampleCount(), 9);
}

TEST(WindowCapturePeriod, IsOneOverTheRateWithUnusableRatesPollingOnceASecond) {
    struct Case {
        double fps;
        double period;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{30, 1.0 / 30}, Case{29.97, 1.0 / 29.97}, Case{1, 1}, Case{0.5, 2}, Case{2.5, 0.4},
                          Case{0, 1}, Case{-3, 1}, Case{std::nan(""), 1}, Case{inf, 1}, Case{-inf, 1}}) {
        SCOPED_TRACE(c.fps);
        const double period = WindowCapturer::capturePeriodForRate(c.fps);
        EXPECT_TRUE(std::isfinite(period));
        EXPECT_DOUBLE_EQ(period, c.period);
    }
}

TEST(WindowCaptureInfo, DescribesAWindowRecord) {
    const auto record = std::make_shared<mbw::WindowFromUserSession>(QStringLiteral("Viewer"), QStringLiteral("Notes"),
                                                                     true, 0, 7, QRectF(10, 800, 300, 100.5));
    EXPECT_EQ(WindowCapturer::LastInfo::fromWindowFromUserSession(record).description(),
              QStringLiteral("OwnerName: Viewer, windowName: Notes, quad1Bounds: (10.0, 800.0, 300.0, 100.5), "
                             "windowID: 7"));
    EXPECT_EQ(WindowCapturer::LastInfo::fromWindowFromUserSession(nullptr).description(),
              QStringLiteral("OwnerName: No Owner, windowName: No Window, quad1Bounds: (0.0, 0.0, 0.0, 0.0), "
                             "windowID: 0"));
}

TEST_F(WindowCapture, AttemptsAtTheStreamsRateWhileFoundAndOnceASecondWhileSearching) {
    struct Case {
        const char* name;
        double fps;
        bool listed;
        bool grabsFail;
        double period;
        int grabsPerSecond;
    };
    const std::vector<Case> cases = {
        {"30 fps", 30, true, false, 1.0 / 30, 30},
        {"10 fps", 10, true, false, 0.1, 10},
        {"a rate of 0 is 1 fps, not a division by zero", 0, true, false, 1.0, 1},
        {"a fractional rate keeps its fraction", 2.5, true, false, 0.4, 2},
        {"a window that cannot be grabbed: searched for once a second", 30, true, true, 1.0, 1},
        {"no window: searched for once a second", 30, false, false, 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.listed)
            grabber->add(window(7, "Editor", "notes", 0, QRectF(0, 0, 8, 6)), QColor(200, 10, 20));
        grabber->setGrabsFail(7, c.grabsFail);
        finder()->updateWindowsList();
        const auto capturer = make(streamFor("Editor", "notes", c.fps));
        advance(2s); // past the second in which failing grabs still count as found
        grabber->resetCounters();
        advance(1s);
        EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), c.period);
        EXPECT_EQ(grabber->grabs(7), c.grabsPerSecond);
        EXPECT_EQ(capturer->connected(), c.listed && !c.grabsFail);
    }
    // A rate set on the capturer itself that is not a number (streams refuse one) never divides either.
    made.back()->setRenderFPS(std::nan(""));
    EXPECT_DOUBLE_EQ(made.back()->targetRenderPeriod(), 1.0);
}

// A picked window's descriptor asks for no refresh of the list, and here no other capturer delivers (the hub's
// timer does not run): the search itself must see new windows.
TEST_F(WindowCapture, APickedWindowIsFoundWithinTwoSecondsOfAppearingWithNoOtherCapturer) {
    struct Case {
        const char* name;
        bool existedBefore; // captured, then closed, before the new window appears
    };
    for (const Case& c : {Case{"closed and opened again as a new window", true},
                          Case{"opened after the input was made", false}}) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.existedBefore)
            grabber->add(window(7, "Editor", "notes"), QColor(200, 10, 20));
        const auto capturer = make(streamFor(std::nullopt, "notes"));
        ASSERT_FALSE(capturer->windowDescriptor()->updateContinuously);
        if (c.existedBefore) {
            ASSERT_FALSE(received.empty());
            grabber->remove(7);
        }
        advance(3s);
        ASSERT_FALSE(capturer->connected());
        // The hub's next check sees that nothing delivers (on this exact clock its last one saw a report exactly
        // one second old, still counted as recent).
        mbw::WindowCapturerNotifications::shared()->activityPublisher().send(nullptr);
        advance(1100ms);
        ASSERT_FALSE(mbw::WindowCapturerNotifications::shared()->slowTimerRunning());
        received.clear();

        grabber->add(window(8, "Editor", "notes"), QColor(10, 20, 200));
        auto waited = 0ms;
        while (received.empty() && waited < 2000ms) {
            advance(50ms);
            waited += 50ms;
        }
        ASSERT_FALSE(received.empty()) << "not found within 2 s";
        EXPECT_EQ(colorOf(received.back()), QColor(10, 20, 200));
        EXPECT_EQ(capturer->currentWindow()->windowID(), 8u);
    }
}

TEST_F(WindowCapture, SearchingCapturersShareTheirListRefreshes) {
    for (int i = 0; i < 5; ++i)
        make(streamFor(std::nullopt, QStringLiteral("absent %1").arg(i)));
    advance(2s);
    grabber->resetCounters();
    advance(10s);
    EXPECT_GE(grabber->listReads(), 5) << "the searches see new lists";
    EXPECT_LE(grabber->listReads(), 21) << "at most two a second, however many search";
}

TEST_F(WindowCapture, PublishesTheFoundWindowsPicturesFromTheFirstAttempt) {
    grabber->add(window(7, "Editor", "notes", 0, QRectF(0, 0, 16, 12)), QColor(200, 10, 20));
    const auto capturer = make(streamFor("Editor", "notes", 10));
    ASSERT_EQ(received.size(), 1u) << "the first attempt already knows the descriptor";
    EXPECT_EQ(notifications, std::vector<bool>{true}) << "no false first";
    advance(1s);
    EXPECT_EQ(received.size(), 11u);
    EXPECT_EQ(colorOf(received.back()), QColor(200, 10, 20));
    EXPECT_EQ(received.back().width(), 16);
    EXPECT_EQ(capturer->currentWindow()->windowID(), 7u);
    EXPECT_TRUE(capturer->hasImage());
    EXPECT_EQ(mbw::WindowCapturerNotifications::shared()->activityCount(), 1u);
}

TEST_F(WindowCapture, AnnouncesEachChangeOnceOnTheMainThread) {
    struct Step {
        std::chrono::milliseconds after;
        std::function<void(platform::FakeWindowGrabber&)> change;
    };
    struct Case {
        const char* name;
        bool listedAtStart;
        std::vector<Step> steps;
        std::vector<bool> announced;
        bool connectedAtEnd;
    };
    const auto close = [](platform::FakeWindowGrabber& g) { g.remove(7); };
    const auto reopen = [](platform::FakeWindowGrabber& g) { g.add(window(7, "Editor", "notes"), Qt::red); };
    const auto failGrabs = [](platform::FakeWindowGrabber& g) { g.setGrabsFail(7, true); };
    const auto grabAgain = [](platform::FakeWindowGrabber& g) { g.setGrabsFail(7, false); };
    const std::vector<Case> cases = {
        {"found from the start", true, {}, {true}, true},
        {"missing from the start, and for a while", false, {{5s, {}}}, {false}, false},
        {"closed for seconds, then reopened", true, {{100ms, close}, {5s, reopen}, {2s, {}}}, {true, false, true},
         true},
        {"grabs failing for half a second change nothing", true, {{100ms, failGrabs}, {500ms, grabAgain}, {1s, {}}},
         {true}, true},
        {"grabs failing for over a second: gone, then found again with an image",
         true, {{100ms, failGrabs}, {1500ms, {}}, {3s, grabAgain}, {2s, {}}}, {true, false, true}, true},
        {"grabs failing for good: gone, announced once", true, {{100ms, failGrabs}, {5s, {}}},
         {true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.listedAtStart)
            grabber->add(window(7, "Editor", "notes"), Qt::red);
        finder()->updateWindowsList();
        const auto capturer = make(streamFor("Editor", std::nullopt, 30));
        for (const Step& step : c.steps) {
            advance(step.after);
            if (step.change) {
                step.change(*grabber);
                finder()->updateWindowsList();
            }
        }
        advance(100ms);
        EXPECT_EQ(notifications, c.announced);
        EXPECT_EQ(notifiedOffMain, 0);
        EXPECT_EQ(capturer->connected(), c.connectedAtEnd);
        EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), c.connectedAtEnd ? 1.0 / 30 : 1.0);
    }
}

// A source that stops giving pictures for a while: the subscriber keeps the picture it has (nothing empty is sent,
// the publisher does not finish) and the same subscription gets pictures again once the source is back, from
// the same capturer, with no new one made.
TEST_F(WindowCapture, AnOutageKeepsTheSubscriptionAndPicturesComeBackToIt) {
    struct Case {
        const char* name;
        std::function<void(platform::FakeWindowGrabber&)> stop;
        std::function<void(platform::FakeWindowGrabber&)> resume;
    };
    const std::vector<Case> cases = {
        {"the window closed and opened again",
         [](auto& g) { g.remove(7); }, [](auto& g) { g.add(window(7, "Editor", "notes"), Qt::blue); }},
        {"the application restarted: a new window of the same title",
         [](auto& g) { g.remove(7); }, [](auto& g) { g.add(window(9, "Editor", "notes"), Qt::blue); }},
        {"grabs failing for seconds", [](auto& g) { g.setGrabsFail(7, true); },
         [](auto& g) {
             g.setFill(7, Qt::blue);
             g.setGrabsFail(7, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        grabber->add(window(7, "Editor", "notes"), Qt::red);
        finder()->updateWindowsList();
        make(streamFor("Editor", "notes", 30));
        advance(500ms);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(colorOf(received.back()), QColor(Qt::red));

        c.stop(*grabber);
        advance(200ms);
        const std::size_t before = received.size();
        advance(5s);
        EXPECT_EQ(received.size(), before) << "nothing sent while the source is away";
        EXPECT_EQ(completions, 0);

        c.resume(*grabber);
        advance(3s);
        ASSERT_GT(received.size(), before);
        EXPECT_EQ(colorOf(received.back()), QColor(Qt::blue));
        EXPECT_EQ(completions, 0);
        for (const auto& frame : received)
            EXPECT_FALSE(frame.isNull());
    }
}

TEST_F(WindowCapture, FailingGrabsForUnderASecondKeepTheWindowAndItsImage) {
    grabber->add(window(7, "Editor", "notes"), Qt::red);
    const auto capturer = make(streamFor("Editor", std::nullopt, 30));
    grabber->setGrabsFail(7, true);
    advance(900ms);
    EXPECT_TRUE(capturer->connected());
    EXPECT_TRUE(capturer->hasImage());
    EXPECT_TRUE(capturer->currentWindow());
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0 / 30);
    advance(200ms);
    EXPECT_FALSE(capturer->connected());
    EXPECT_FALSE(capturer->hasImage());
}

TEST_F(WindowCapture, ANewDescriptorStartsANewSearch) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    grabber->add(window(2, "Viewer", "two"), Qt::blue);
    finder()->updateWindowsList();
    const auto capturer = make(streamFor("Editor", std::nullopt, 10));
    const auto debugger = std::make_shared<apps_test::RecordingDebugger>();
    capturer->setDebugging(debugger);
    // Off the whole second, so that the throttled frame information below is delivered at a known tick.
    advance(3250ms);
    EXPECT_FALSE(debugger->line(QStringLiteral("Frame Info"))->contains(QStringLiteral("t:0.0")));
    edit(capturer, [](WindowStream& s) { s.setWindowDescriptor(WindowDescriptor("Viewer", std::nullopt, kPartial)); });
    advance(100ms);
    EXPECT_EQ(colorOf(received.back()), QColor(Qt::blue));
    EXPECT_EQ(capturer->currentWindow()->windowID(), 2u);
    // The new search's outcome is announced again, even though a window was found before.
    EXPECT_EQ(notifications, (std::vector<bool>{true, true}));
    const QString prefix = QStringLiteral("[%1]:").arg(capturer->capturerNumber());
    EXPECT_TRUE(debugger->line(QStringLiteral("WD"))->startsWith(prefix + QStringLiteral("Using descriptor: ")));
    advance(900ms); // the frame information counts whole seconds from the change
    EXPECT_TRUE(debugger->line(QStringLiteral("Frame Info"))->contains(QStringLiteral("t:0.0")));

    edit(capturer, [](WindowStream& s) { s.setWindowDescriptor(WindowDescriptor("Nothing", std::nullopt, kPartial)); });
    advance(100ms);
    EXPECT_EQ(notifications, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(capturer->currentWindow());

    edit(capturer, [](WindowStream& s) { s.setWindowDescriptor(WindowDescriptor()); });
    advance(1s);
    EXPECT_EQ(debugger->line(QStringLiteral("WD")), prefix + QStringLiteral("Using descriptor: Not set"));
    EXPECT_EQ(debugger->line(QStringLiteral("Resolving")),
              prefix + QStringLiteral("No window descriptor so did nothing (will result in empty view)"));
}

// Asking the list to follow the server names no other window: the window shown, retitled by its program since it
// was picked, stays the input's window, and another window with the picked title does not take its place.
TEST_F(WindowCapture, AskingForContinuousUpdatesKeepsTheRetitledWindowShown) {
    grabber->add(terminal(1, "Marker", 100), Qt::red);
    finder()->updateWindowsList();
    const auto capturer = make(std::make_shared<WindowStream>(
        QStringLiteral("window"), WindowDescriptor::fromUserChoice(QStringLiteral("Terminal"), QStringLiteral("Marker"))));
    advance(200ms);
    grabber->retitle(1, QStringLiteral("vim notes.txt"));
    grabber->add(terminal(2, "Marker", 200), Qt::blue);
    finder()->updateWindowsList();
    advance(200ms);
    ASSERT_EQ(capturer->currentWindow()->windowID(), 1u);

    edit(capturer, [](WindowStream& s) {
        WindowDescriptor descriptor = s.windowDescriptor();
        descriptor.updateContinuously = true;
        s.setWindowDescriptor(descriptor);
    });
    const std::size_t editedAt = received.size();
    advance(2s);
    ASSERT_TRUE(capturer->currentWindow());
    EXPECT_EQ(capturer->currentWindow()->windowID(), 1u);
    EXPECT_TRUE(capturer->connected());
    const auto blue = std::count_if(received.begin() + std::ptrdiff_t(editedAt), received.end(),
                                    [](const platform::VideoFrame& f) { return colorOf(f) == QColor(Qt::blue); });
    EXPECT_EQ(blue, 0) << "another window took the shown one's place";
}

TEST_F(WindowCapture, FollowsTheStreamsRateAndIgnoresValuesThatAreNotItsStream) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    const auto capturer = make(streamFor("Editor", std::nullopt, 10));
    const auto debugger = std::make_shared<apps_test::RecordingDebugger>();
    capturer->setDebugging(debugger);
    const QString prefix = QStringLiteral("[%1]:").arg(capturer->capturerNumber());
    edit(capturer, [](WindowStream& s) { s.setWantedFps(30); });
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 1.0 / 30);
    EXPECT_EQ(debugger->line(QStringLiteral("Render Timer")), prefix + QStringLiteral("Connected: true. FPS: 30.0"));

    // A value that changes nothing about the rate leaves the timer alone; the stream is still replaced.
    testing_support::ChannelLogCapture logs({{&mbw::V2Logging::capture, &mbw::V2Logging::setCapture}});
    edit(capturer, [](WindowStream& s) { s.setName(QStringLiteral("renamed")); });
    EXPECT_EQ(capturer->stream()->name(), QStringLiteral("renamed"));
    EXPECT_EQ(logs.count("Ignoring request to reset timer. Target and current periods == ", true), 1);

    const auto kept = capturer->stream();
    latest.send(nullptr);
    latest.send(std::make_shared<mbw::StaticImageStream>(QStringLiteral("not a window")));
    clock.settle();
    EXPECT_EQ(capturer->stream(), kept);
}

TEST_F(WindowCapture, MapsTheStoresStatesToTheStreamsLatestValue) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    const auto stream = streamFor("Editor", std::nullopt, 10);
    platform::CurrentValueSubject<TestState> store(TestState{{mbw::Scene(QStringLiteral("s"), {stream})}});
    const auto capturer = WindowCapturer::create(static_cast<const platform::Publisher<TestState>&>(store), stream,
                                                 {captureQueue, infoQueue});
    made.push_back(capturer);
    const auto edited = mbw::deepCopyOf(*stream);
    edited->setWantedFps(2);
    store.send(TestState{{mbw::Scene(QStringLiteral("s"), {edited})}});
    clock.settle();
    EXPECT_EQ(capturer->stream(), edited);
    EXPECT_DOUBLE_EQ(capturer->currentRenderPeriod(), 0.5);
}

TEST_F(WindowCapture, NumbersItsDebugLinesAndLabelsItsQueues) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    const auto stream = streamFor("Editor", std::nullopt, 15);
    const auto first = WindowCapturer::create(latest, stream);
    const auto second = WindowCapturer::create(latest, streamFor("Editor", std::nullopt, 15));
    made = {first, second};
    EXPECT_EQ(second->capturerNumber(), first->capturerNumber() + 1);
    EXPECT_EQ(first->capturerQueue()->label(),
              "com.mossbrookware.window.capture." + stream->id().toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(first->queue()->label(), "com.mossbrookware.window.capture");
}

TEST_F(WindowCapture, OutlinesTheCapturedWindowWhileTheStreamAsksForIt) {
    // Server (0, 100) on the 900-high screen: quadrant-1 y = 900 - 100 - 60.
    grabber->add(window(1, "Editor", "one", 0, QRectF(0, 100, 80, 60)), Qt::red);
    const auto capturer = make(streamFor("Editor", std::nullopt, 10));
    const auto debugger = std::make_shared<apps_test::RecordingDebugger>();
    capturer->setDebugging(debugger);
    const auto area = capturer->highlightArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->quad1Rect(), QRectF(0, 740, 80, 60));
    EXPECT_GT(area->opacity.get(), 0.0);

    struct Case {
        const char* name;
        QRectF serverBounds;
        QRectF outline;
    };
    for (const Case& c : {Case{"moved by half a point: left where it was", QRectF(0.5, 100, 80, 60),
                               QRectF(0, 740, 80, 60)},
                          Case{"moved by two points: follows", QRectF(2, 100, 80, 60), QRectF(2, 740, 80, 60)}}) {
        SCOPED_TRACE(c.name);
        grabber->move(1, c.serverBounds);
        finder()->updateWindowsList();
        advance(100ms);
        EXPECT_EQ(area->quad1Rect(), c.outline);
    }
    EXPECT_EQ(debugger->line(QStringLiteral("Highlighter")),
              QStringLiteral("[%1]:Using area (2.0, 740.0, 80.0, 60.0) [should be visible]")
                  .arg(capturer->capturerNumber()));

    edit(capturer, [](WindowStream& s) { s.setHighlightWhenCapturing(false); });
    advance(100ms);
    EXPECT_EQ(area->opacity.get(), 0.0);
    EXPECT_TRUE(debugger->line(QStringLiteral("Highlighter"))->endsWith(QStringLiteral("Turned off in Stream")));
    edit(capturer, [](WindowStream& s) { s.setHighlightWhenCapturing(true); });
    advance(100ms);
    EXPECT_GT(area->opacity.get(), 0.0);

    // Lost: hidden.
    grabber->remove(1);
    finder()->updateWindowsList();
    advance(100ms);
    EXPECT_EQ(area->opacity.get(), 0.0);
}

TEST_F(WindowCapture, AfterTeardownThePublisherIsFinishedAndLateWorkIsIgnored) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    const auto stream = streamFor("Editor", std::nullopt, 10);
    const auto capturer = make(stream);
    testing_support::ChannelLogCapture logs({{&mbw::V2Logging::capture, &mbw::V2Logging::setCapture}});
    // An attempt still queued, and a stream value still on its way to the capturer's queue.
    clock.scheduler()->advance(100ms);
    platform::DispatchQueue::drainMain();
    ASSERT_GT(captureQueue->pendingCount(), 0u);
    latest.send(mbw::deepCopyOf(*stream));
    capturer->capturerBeingDestroyed();
    const std::size_t count = received.size();
    const int grabs = grabber->totalGrabs();
    clock.settle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(received.size(), count);
    EXPECT_EQ(grabber->totalGrabs(), grabs);
    EXPECT_FALSE(capturer->highlightArea());
    EXPECT_EQ(logs.count("Ignoring new stream. Capturer is torn down"), 1);
    advance(5s);
    EXPECT_EQ(grabber->totalGrabs(), grabs);
    // The state subscription has ended: later values do not reach it at all.
    latest.send(mbw::deepCopyOf(*stream));
    clock.settle();
    EXPECT_EQ(capturer->stream(), stream);

    // Later subscribers are told at once.
    bool lateCompletion = false;
    auto late = capturer->publisherForStream().sink([](const platform::VideoFrame&) {},
                                                    [&] { lateCompletion = true; });
    EXPECT_TRUE(lateCompletion);
}

TEST_F(WindowCapture, NeitherItsSubscriptionsNorTheHubKeepTheCapturerAlive) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    std::weak_ptr<WindowCapturer> weak;
    {
        const auto capturer = make(streamFor("Editor", std::nullopt, 10));
        advance(1s);
        weak = capturer;
        capturer->capturerBeingDestroyed();
        made.clear();
    }
    clock.settle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(mbw::WindowCapturerNotifications::shared()->activityCount(), 0u);
}

// The main thread held (this test's body never returns to it, nor drains it) while the clock moves on another
// thread: the capturer's timer, attempts and grabs keep going on its own queue, and every frame comes off the
// main thread. A timer on the main queue would give the first attempt's frame and no other.
TEST_F(WindowCapture, KeepsDeliveringWhileTheMainThreadIsHeld) {
    grabber->add(window(7, "Editor", "notes"), QColor(200, 10, 20));
    finder()->updateWindowsList();
    const auto serial = platform::DispatchQueue::makeSerial("capture.test");
    const auto capturer = WindowCapturer::create(latest, streamFor("Editor", "notes", 30), {serial, infoQueue});
    made.push_back(capturer);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable arrived;
    int delivered = 0;
    int onMain = 0;
    auto watch = capturer->publisherForStream().sink([&](const platform::VideoFrame&) {
        std::lock_guard lock(mutex);
        ++delivered;
        onMain += std::this_thread::get_id() == mainThread ? 1 : 0;
        arrived.notify_all();
    });
    // The timer armed and the first attempt made (its frame may have come before the subscription).
    serial->sync([] {});
    serial->sync([] {});
    int before = 0;
    {
        std::lock_guard lock(mutex);
        before = delivered;
    }
    constexpr int kSteps = 10;
    int reached = 0;
    std::thread ticker([&] {
        // One period of the clock per step, one frame each.
        for (int step = 1; step <= kSteps; ++step) {
            clock.scheduler()->advance(std::chrono::microseconds(33'334));
            std::unique_lock lock(mutex);
            // A hang guard, not a measure: each frame comes as soon as its queue runs.
            if (!arrived.wait_for(lock, 10s, [&] { return delivered >= before + step; }))
                return;
            reached = step;
        }
    });
    ticker.join(); // the main thread is held here for the whole run
    serial->sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(reached, kSteps) << "frames delivered while the main thread was held: " << delivered;
    EXPECT_EQ(onMain, 0);
    const std::size_t queuedForMain = platform::DispatchQueue::drainMain();
    EXPECT_GT(queuedForMain, 0u) << "the announcement and the outline wait for the main thread, the frames do not";
    EXPECT_EQ(notifications, std::vector<bool>{true});
    EXPECT_EQ(notifiedOffMain, 0);
}

// Forwards to the in-memory server, holding each grab (or each reading of the window list) at a gate until the
// test opens it.
class GatedGrabber final : public platform::WindowGrabber {
public:
    enum class Held { grabs, windowLists };
    GatedGrabber(std::shared_ptr<platform::FakeWindowGrabber> inner, Held held)
        : inner_(std::move(inner)), held_(held) {}

    std::vector<platform::WindowInfo> windows() override {
        if (held_ == Held::windowLists)
            hold();
        return inner_->windows();
    }
    std::optional<QPointF> pointerPosition() override { return inner_->pointerPosition(); }
    std::shared_ptr<platform::PixelBuffer> grab(std::uint32_t windowID, std::optional<qint64> processID) override {
        if (held_ == Held::grabs)
            hold();
        return inner_->grab(windowID, processID);
    }

    // Waits (with a hang guard) until a call is held at the gate.
    bool waitForAHeldCall() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    void hold() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        if (held_ == Held::grabs) {
            changed_.wait(lock, [&] { return open_; });
        } else {
            // A hang guard, not a measure: the test opens the gate as soon as it has stopped the capturer.
            changed_.wait_for(lock, 10s, [&] { return open_; });
        }
    }

    std::shared_ptr<platform::FakeWindowGrabber> inner_;
    const Held held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

// Stopped, and let go, while a grab is held on the capturer's real queue: the teardown does not wait for the grab,
// and the grab, when it ends, touches nothing freed (run under AddressSanitizer and ThreadSanitizer) and publishes
// nothing.
TEST_F(WindowCapture, StoppedOrLetGoWhileAGrabRunsTouchesNothingFreed) {
    struct Case {
        const char* name;
        bool letGo;
    };
    for (const Case& c : {Case{"stopped", false}, Case{"stopped and let go", true}}) {
        SCOPED_TRACE(c.name);
        reset();
        grabber->add(window(7, "Editor", "notes"), Qt::red);
        const auto gate = std::make_shared<GatedGrabber>(grabber, GatedGrabber::Held::grabs);
        platform::WindowGrabber::setCurrent(gate);
        mbw::WindowFinder::resetSharedForTesting();
        finder()->updateWindowsList();
        const auto serial = platform::DispatchQueue::makeSerial("capture.test");
        auto capturer = WindowCapturer::create(latest, streamFor("Editor", "notes", 30), {serial, infoQueue});
        std::atomic<int> frames{0};
        std::atomic<int> completed{0};
        auto watch = capturer->publisherForStream().sink([&](const platform::VideoFrame&) { ++frames; },
                                                         [&] { ++completed; });
        ASSERT_TRUE(gate->waitForAHeldCall());
        capturer->capturerBeingDestroyed(); // returns with the grab still held
        EXPECT_EQ(completed.load(), 1);
        const std::weak_ptr<WindowCapturer> weak = capturer;
        if (c.letGo)
            capturer.reset();
        gate->open();
        serial->sync([] {});
        clock.settle();
        EXPECT_EQ(frames.load(), 0);
        EXPECT_EQ(weak.expired(), c.letGo);
        platform::WindowGrabber::setCurrent(grabber);
    }
}

// Stopped while its search reads the window list on its queue: what that search then finds (the window, or that
// there is none) is told to nobody. A late "gone" from a stopped capturer would arrive after a new capturer of
// the same stream announced its window, and mark a stream that is shown as missing.
TEST_F(WindowCapture, AStopDuringASearchTellsNothingOfWhatItFinds) {
    struct Case {
        const char* name;
        bool windowThere;
    };
    for (const Case& c : {Case{"the window is gone", false}, Case{"the window is there", true}}) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.windowThere)
            grabber->add(window(7, "Editor", "notes"), Qt::red);
        const auto gate = std::make_shared<GatedGrabber>(grabber, GatedGrabber::Held::windowLists);
        platform::WindowGrabber::setCurrent(gate);
        mbw::WindowFinder::resetSharedForTesting();
        const auto serial = platform::DispatchQueue::makeSerial("capture.test");
        auto capturer = WindowCapturer::create(latest, streamFor("Editor", "notes", 30), {serial, infoQueue});
        std::atomic<int> frames{0};
        auto watch = capturer->publisherForStream().sink([&](const platform::VideoFrame&) { ++frames; });
        ASSERT_TRUE(gate->waitForAHeldCall());
        capturer->capturerBeingDestroyed();
        gate->open();
        serial->sync([] {});
        serial->sync([] {});
        platform::DispatchQueue::drainMain();
        clock.settle();
        EXPECT_EQ(notifications, std::vector<bool>{});
        EXPECT_EQ(frames.load(), 0);
        platform::WindowGrabber::setCurrent(grabber);
    }
}

// Grabs on a real serial queue while another thread publishes new stream values and the main thread moves the
// clock and destroys the capturer halfway: nothing may race (run under ThreadSanitizer), no frame may follow the
// completion, and every announcement comes on the main thread.
TEST_F(WindowCapture, GrabsOnTheirQueueWhileTheStreamChangesDoNotRace) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    grabber->add(window(2, "Viewer", "two"), Qt::blue);
    finder()->updateWindowsList();
    const auto serial = platform::DispatchQueue::makeSerial("capture.test");
    const auto stream = streamFor("Editor", std::nullopt, 50);
    const auto capturer = WindowCapturer::create(latest, stream, {serial, infoQueue});
    made.push_back(capturer);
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
    std::thread editor([&] {
        for (int i = 0; i < 200; ++i) {
            auto edited = mbw::deepCopyOf(*stream);
            edited->setWantedFps(10 + i % 40);
            edited->setWindowDescriptor(
                WindowDescriptor(i % 2 ? QStringLiteral("Viewer") : QStringLiteral("Editor"), std::nullopt, kPartial));
            latest.send(edited);
            (void)capturer->currentWindow();
            (void)capturer->targetRenderPeriod();
            grabber->setGrabsFail(1, i % 3 == 0);
        }
    });
    for (int i = 0; i < 100; ++i) {
        advance(20ms);
        if (i == 60)
            capturer->capturerBeingDestroyed();
    }
    editor.join();
    serial->sync([] {});
    clock.settle();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(completed);
    EXPECT_EQ(afterCompletion, 0);
    EXPECT_EQ(notifiedOffMain, 0);
}

// The picked window closed and its number taken by another process's window before the list is read again: the
// record the capturer holds still names that number, and the window there now is not the one picked.
TEST_F(WindowCapture, AnotherProcessesWindowTakingThePickedNumberBeforeTheListIsReadIsNotShown) {
    grabber->add(terminal(1, "Marker", 100), Qt::red);
    finder()->updateWindowsList();
    const auto capturer = make(std::make_shared<WindowStream>(
        QStringLiteral("window"), WindowDescriptor::fromUserChoice(QStringLiteral("Terminal"), QStringLiteral("Marker"))));
    captureQueue->drain();
    clock.settle();
    ASSERT_FALSE(received.empty());
    ASSERT_EQ(colorOf(received.back()), QColor(Qt::red));

    grabber->add(terminal(1, "TestTerm", 200), Qt::blue);
    const std::size_t takenAt = received.size();
    for (int i = 0; i < 30; ++i) {
        advance(100ms);
        captureQueue->drain();
        clock.settle();
    }
    const auto blue = std::count_if(received.begin() + std::ptrdiff_t(takenAt), received.end(),
                                    [](const platform::VideoFrame& f) { return colorOf(f) == QColor(Qt::blue); });
    EXPECT_EQ(blue, 0) << "another program's window was shown";
    EXPECT_FALSE(capturer->connected());
}

// The picked window retitled, closed and its number taken by another process's window, over and over on another
// thread, while the list is refreshed on a third and grabs run on a real serial queue: nothing may race (run under
// ThreadSanitizer), and no frame may show a window the user did not pick.
TEST_F(WindowCapture, ThePickedWindowsNumberTakenByAnotherProcessWhileGrabsRunShowsOnlyThePickedWindow) {
    grabber->add(terminal(1, "Marker", 100), Qt::red);
    grabber->add(terminal(2, "TestTerm", 200), Qt::blue);
    finder()->updateWindowsList();
    const auto serial = platform::DispatchQueue::makeSerial("capture.test");
    const auto stream = std::make_shared<WindowStream>(QStringLiteral("window"),
                                                       WindowDescriptor::fromUserChoice(QStringLiteral("Terminal"),
                                                                                        QStringLiteral("Marker")));
    stream->setWantedFps(100);
    const auto capturer = WindowCapturer::create(latest, stream, {serial, infoQueue});
    made.push_back(capturer);
    std::mutex mutex;
    std::vector<QColor> shown;
    auto watch = capturer->publisherForStream().sink([&](const platform::VideoFrame& frame) {
        std::lock_guard lock(mutex);
        shown.push_back(colorOf(frame));
    });
    std::atomic<bool> done{false};
    std::thread server([&] {
        for (int i = 0; i < 3000; ++i) {
            switch (i % 4) {
            case 0: // the picked window's program changes its title
                grabber->retitle(1, QStringLiteral("vim notes.txt"));
                break;
            case 1: // it closes, and another process's window gets its number
                grabber->add(terminal(1, "TestTerm 2", 300 + i), Qt::blue);
                break;
            case 2: // another process opens a window with the picked title
                grabber->add(terminal(1, "Marker", 400 + i), Qt::green);
                break;
            default:
                (void)capturer->currentWindow();
                break;
            }
            std::this_thread::yield();
        }
        done = true;
    });
    std::thread lister([&] {
        while (!done)
            finder()->updateWindowsList();
    });
    while (!done)
        advance(10ms);
    server.join();
    lister.join();
    serial->sync([] {});
    clock.settle();
    capturer->capturerBeingDestroyed();
    serial->sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QColor(Qt::blue)), 0) << "a window not picked was shown";
}

// Capturers made, fed new stream values, torn down and dropped on several threads at once while their grabs run on
// real serial queues and the main thread moves the clock and runs the hub's checks: nothing may race (run under
// ThreadSanitizer), nothing may outlive its last owner, and the hub counts none of them afterwards.
TEST_F(WindowCapture, ManyCapturersMadeAndDroppedOnSeveralThreadsAtOnce) {
    grabber->add(window(1, "Editor", "one"), Qt::red);
    finder()->updateWindowsList();
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::mutex mutex;
    std::vector<std::weak_ptr<WindowCapturer>> dropped;
    std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto serial = platform::DispatchQueue::makeSerial("capture.test");
                const auto stream = streamFor("Editor", std::nullopt, 240);
                auto capturer = WindowCapturer::create(latest, stream, {serial, infoQueue});
                auto edited = mbw::deepCopyOf(*stream);
                edited->setWantedFps(30 + (t + i) % 200);
                latest.send(edited);
                if (i % 2)
                    std::this_thread::yield();
                capturer->capturerBeingDestroyed();
                std::lock_guard lock(mutex);
                dropped.push_back(capturer);
                queues.push_back(serial);
            }
            --running;
        });
    }
    while (running > 0)
        advance(4ms);
    for (auto& thread : threads)
        thread.join();
    for (const auto& queue : queues)
        queue->sync([] {});
    advance(3s);
    for (const auto& weak : dropped)
        EXPECT_TRUE(weak.expired());
    EXPECT_EQ(mbw::WindowCapturerNotifications::shared()->activityCount(), 0u);
    EXPECT_FALSE(mbw::WindowCapturerNotifications::shared()->slowTimerRunning());
    EXPECT_EQ(notifiedOffMain, 0);
}

} // namespace

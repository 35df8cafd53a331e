// Opening and closing an application stream's application on scene changes: launches go through the stand-in
// launcher (with a desktop entry in a private XDG tree), processes through a stand-in process table.
#include "MBWVideo2/Capture/Apps/AppCapturer.h"

#include "LaunchingCapturerFixture.h"


#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

using apps_test::FakeProcessControl;
using apps_test::TestLifecycle;
using mbw::AppCapturer;
using mbw::AppStream;
using mbw::ApplicationDescription;
using mbw::BookmarkedURL;
using mbw::LifecycleEvent;
using mbw::Scene;
using namespace std::chrono_literals;

namespace {

class SandboxEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { apps_test::sandbox(); }
};
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

class AppCapture : public apps_test::LaunchingCapturerFixture<AppCapturer, AppStream> {
protected:
    void SetUp() override {
        LaunchingCapturerFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        // A file that exists: its reference resolves again in the store's copies of the stream.
        QFile notes(files.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        stream = makeStream(QUrl::fromLocalFile(files.filePath(QStringLiteral("notes.txt"))));
        withStream = Scene(QStringLiteral("with"), {stream});
        other = Scene(QStringLiteral("other"), {std::make_shared<AppStream>(QStringLiteral("unrelated"))});
    }

    std::shared_ptr<AppStream> makeStream(const QUrl& file) {
        return std::make_shared<AppStream>(
            QStringLiteral("app"),
            ApplicationDescription(std::make_shared<BookmarkedURL>(file), QStringLiteral("viewer.desktop")),
            mbw::WindowDescriptor(QStringLiteral("Viewer"), std::nullopt,
                                  mbw::WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
    }

    // The store's next value of the stream.
    void edit(const std::function<void(AppStream&)>& change) {
        auto edited = mbw::deepCopyOf(*capturer->appStream());
        change(*edited);
        latest.send(edited);
        clock.settle();
    }

    QTemporaryDir files;
    Scene withStream;
    Scene other;
};

TEST_F(AppCapture, SelectingASceneWithTheStreamOpensItsFileAndLeavingItQuitsWhatWasLaunched) {
    makeCapturer();
    change(std::nullopt, withStream);
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_EQ(launcher->requests()[0].urls, QList<QUrl>{*stream->appDescription().fileToOpen()->url()});
    EXPECT_TRUE(capturer->weOpenedTheApp());
    ASSERT_TRUE(capturer->openedApp());
    const qint64 pid = capturer->openedApp()->processIdentifier;

    change(withStream, other);
    EXPECT_EQ(processes->signalled(), std::vector<qint64>{pid});
    EXPECT_FALSE(processes->running(pid));
    EXPECT_FALSE(capturer->weOpenedTheApp());
    EXPECT_FALSE(capturer->openedApp());
}

// The application's window appears only after the capturer opened it: nothing else refreshes the window list
// (no other capturer delivers), so the capturer's own search must.
TEST_F(AppCapture, TheWindowOfTheApplicationItOpensIsCapturedWithinTwoSecondsOfAppearing) {
    makeCapturer();
    int frames = 0;
    const auto sink = capturer->publisherForStream().sink([&](const platform::VideoFrame&) { ++frames; });
    advance(3s);
    ASSERT_EQ(frames, 0);
    ASSERT_FALSE(capturer->windowDescriptor()->updateContinuously);
    ASSERT_FALSE(mbw::WindowCapturerNotifications::shared()->slowTimerRunning());

    change(std::nullopt, withStream);
    ASSERT_EQ(launcher->requests().size(), 1u);
    advance(400ms); // the application starts
    grabber->add(finder_test::window(9, QStringLiteral("Viewer"), QStringLiteral("notes.txt")));
    auto waited = 0ms;
    while (frames == 0 && waited < 2000ms) {
        advance(50ms);
        waited += 50ms;
    }
    EXPECT_GT(frames, 0) << "not found within 2 s";
}

TEST_F(AppCapture, SaysWhatItOpensInItsDebugLine) {
    makeCapturer();
    const auto debugger = std::make_shared<apps_test::RecordingDebugger>();
    capturer->setDebugging(debugger);
    change(std::nullopt, withStream);
    EXPECT_EQ(debugger->line(QStringLiteral("app")),
              QStringLiteral("Open Optional(\"notes.txt\") using Optional(\"Viewer\")"));
}

TEST_F(AppCapture, ScenesWithoutTheStreamAndOtherEventsChangeNothing) {
    makeCapturer();
    change(std::nullopt, other);
    change(other, Scene(QStringLiteral("third"), {}));
    change(other, std::nullopt);
    lifecycle->lifecycleEvents()->send(LifecycleEvent::capturerUsed(capturer));
    lifecycle->lifecycleEvents()->send(LifecycleEvent::capturerAdded(capturer));
    lifecycle->lifecycleEvents()->send(LifecycleEvent::capturerRemoved(capturer));
    launchQueue->drain();
    EXPECT_TRUE(launcher->requests().empty());
    EXPECT_FALSE(capturer->weOpenedTheApp());
}

TEST_F(AppCapture, MovingBetweenTwoScenesThatBothHoldTheStreamNeitherClosesNorOpens) {
    makeCapturer();
    change(std::nullopt, withStream);
    const qint64 pid = capturer->openedApp()->processIdentifier;
    Scene alsoWithStream(QStringLiteral("also"), {stream});
    change(withStream, alsoWithStream);
    EXPECT_EQ(launcher->requests().size(), 1u);
    EXPECT_TRUE(processes->signalled().empty());
    EXPECT_TRUE(processes->running(pid));
    EXPECT_TRUE(capturer->weOpenedTheApp());
}

TEST_F(AppCapture, TheFlagsDecideWhatHappensFromTheNextSceneChange) {
    struct Case {
        const char* name;
        bool open;
        bool close;
        std::size_t launches;
        bool quit;
    };
    for (const Case& c : {Case{"open and close", true, true, 1, true}, Case{"open only", true, false, 1, false},
                          Case{"neither", false, true, 0, false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        makeCapturer();
        edit([&](AppStream& s) {
            s.setOpenWhenStartingStream(c.open);
            s.setCloseWhenLeavingStream(c.close);
        });
        change(std::nullopt, withStream);
        EXPECT_EQ(launcher->requests().size(), c.launches);
        change(withStream, other);
        EXPECT_EQ(processes->signalled().size(), c.quit ? 1u : 0u);
        TearDown();
        launcher = std::make_shared<platform::FakeLauncher>();
        processes = std::make_shared<FakeProcessControl>();
    }
}

TEST_F(AppCapture, TurningClosingOffWhileTheSceneShowsKeepsTheApplicationRunning) {
    makeCapturer();
    change(std::nullopt, withStream);
    edit([](AppStream& s) { s.setCloseWhenLeavingStream(false); });
    change(withStream, other);
    EXPECT_TRUE(processes->signalled().empty());
    // The record stays: turned on again, the next leave closes it.
    EXPECT_TRUE(capturer->weOpenedTheApp());
    edit([](AppStream& s) { s.setCloseWhenLeavingStream(true); });
    change(other, withStream);
    change(withStream, other);
    EXPECT_FALSE(processes->signalled().empty());
}

TEST_F(AppCapture, AFailedOpenIsNoOpenAndLeavesNothingToClose) {
    launcher->setFailure(QStringLiteral("cannot start"));
    makeCapturer();
    change(std::nullopt, withStream);
    EXPECT_EQ(launcher->requests().size(), 1u);
    EXPECT_FALSE(capturer->weOpenedTheApp());
    EXPECT_FALSE(capturer->openedApp());
    change(withStream, other);
    EXPECT_TRUE(processes->signalled().empty());
}

TEST_F(AppCapture, OnlyAProcessItLaunchedThatStillRunsIsAskedToQuit) {
    struct Case {
        const char* name;
        std::function<void(FakeProcessControl&, qint64)> meanwhile;
    };
    for (const Case& c : {Case{"it exited", [](FakeProcessControl& p, qint64 pid) { p.exit(pid); }},
                          Case{"its id went to another program",
                               [](FakeProcessControl& p, qint64 pid) { p.reuse(pid); }}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        makeCapturer();
        change(std::nullopt, withStream);
        const qint64 pid = capturer->openedApp()->processIdentifier;
        c.meanwhile(*processes, pid);
        change(withStream, other);
        EXPECT_TRUE(processes->signalled().empty());
        // Nothing of ours is left: the record is cleared.
        EXPECT_FALSE(capturer->weOpenedTheApp());
        TearDown();
        launcher = std::make_shared<platform::FakeLauncher>();
        processes = std::make_shared<FakeProcessControl>();
    }
}

TEST_F(AppCapture, ARefusedQuitIsAskedAgainAtTheNextLeaveOrAtDestruction) {
    makeCapturer();
    change(std::nullopt, withStream);
    const qint64 pid = capturer->openedApp()->processIdentifier;
    processes->setRefusing(true);
    change(withStream, other);
    EXPECT_TRUE(capturer->weOpenedTheApp());
    EXPECT_TRUE(processes->running(pid));
    processes->setRefusing(false);
    capturer->capturerBeingDestroyed();
    EXPECT_EQ(processes->signalled(), (std::vector<qint64>{pid, pid}));
    EXPECT_FALSE(processes->running(pid));
}

TEST_F(AppCapture, DestroyingQuitsWhatItOpenedAndEndsTheLifecycleSubscription) {
    makeCapturer();
    change(std::nullopt, withStream);
    const qint64 pid = capturer->openedApp()->processIdentifier;
    capturer->capturerBeingDestroyed();
    EXPECT_FALSE(processes->running(pid));
    change(std::nullopt, withStream);
    EXPECT_EQ(launcher->requests().size(), 1u);
}

TEST_F(AppCapture, DestroyingWithClosingOffLeavesTheApplicationRunning) {
    makeCapturer();
    edit([](AppStream& s) { s.setCloseWhenLeavingStream(false); });
    change(std::nullopt, withStream);
    const qint64 pid = capturer->openedApp()->processIdentifier;
    capturer->capturerBeingDestroyed();
    EXPECT_TRUE(processes->running(pid));
    EXPECT_TRUE(processes->signalled().empty());
}

TEST_F(AppCapture, ALaunchThatCompletesAfterDestructionIsQuitAtOnce) {
    makeCapturer();
    lifecycle->sceneChanged(std::nullopt, withStream); // the launch waits on its queue
    capturer->capturerBeingDestroyed();
    launchQueue->drain();
    ASSERT_EQ(launcher->requests().size(), 1u);
    ASSERT_EQ(processes->signalled().size(), 1u);
    EXPECT_FALSE(processes->running(processes->signalled()[0]));
}

// The scene is left and selected again before the first launch reports back: two launches complete, and both
// belong to the capturer, so destroying it quits both.
TEST_F(AppCapture, LaunchesThatCompleteOneAfterAnotherAreAllQuitAtDestruction) {
    makeCapturer();
    lifecycle->sceneChanged(std::nullopt, withStream);
    lifecycle->sceneChanged(withStream, other); // nothing recorded yet: nothing to close
    lifecycle->sceneChanged(other, withStream);
    launchQueue->drain();
    ASSERT_EQ(launcher->requests().size(), 2u);
    capturer->capturerBeingDestroyed();
    auto signalled = processes->signalled();
    std::sort(signalled.begin(), signalled.end());
    ASSERT_EQ(signalled.size(), 2u);
    EXPECT_NE(signalled[0], signalled[1]);
    for (const qint64 pid : signalled)
        EXPECT_FALSE(processes->running(pid)) << pid;
}

// The factory drops a capturer whenever the selected scene lacks its stream and makes a new one when a scene shows
// it again: the application launched for the stream, still running, is taken over, not launched again.
TEST_F(AppCapture, ACapturerMadeAgainForTheStreamTakesOverItsStillRunningApplication) {
    struct Case {
        const char* name;
        std::function<void(FakeProcessControl&, qint64)> meanwhile;
        std::size_t launches;
    };
    for (const Case& c : {Case{"still running", [](FakeProcessControl&, qint64) {}, 1},
                          Case{"it exited", [](FakeProcessControl& p, qint64 pid) { p.exit(pid); }, 2},
                          Case{"its id went to another program",
                               [](FakeProcessControl& p, qint64 pid) { p.reuse(pid); }, 2}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        makeCapturer();
        edit([](AppStream& s) { s.setCloseWhenLeavingStream(false); });
        change(std::nullopt, withStream);
        ASSERT_EQ(launcher->requests().size(), 1u);
        const qint64 pid = capturer->openedApp()->processIdentifier;
        change(withStream, other);
        capturer->capturerBeingDestroyed();
        c.meanwhile(*processes, pid);

        makeCapturer();
        change(other, withStream);
        EXPECT_EQ(launcher->requests().size(), c.launches);
        EXPECT_TRUE(capturer->weOpenedTheApp());
        if (c.launches == 1) {
            EXPECT_TRUE(capturer->isAppForStreamAlreadyOpen(*stream));
            EXPECT_EQ(capturer->openedApp()->processIdentifier, pid);
            // Taken over as its own: leaving with closing on asks it to quit.
            edit([](AppStream& s) { s.setCloseWhenLeavingStream(true); });
            change(withStream, other);
            EXPECT_EQ(processes->signalled(), std::vector<qint64>{pid});
            EXPECT_FALSE(capturer->isAppForStreamAlreadyOpen(*stream));
        } else {
            // Another program's process is never signalled, whatever its id.
            EXPECT_TRUE(processes->signalled().empty());
        }
        TearDown();
        launcher = std::make_shared<platform::FakeLauncher>();
        processes = std::make_shared<FakeProcessControl>();
    }
}

TEST_F(AppCapture, AnApplicationThatIsClosedOnLeavingIsLaunchedAgainAtTheNextShowing) {
    makeCapturer();
    change(std::nullopt, withStream);
    change(withStream, other);
    capturer->capturerBeingDestroyed();
    makeCapturer();
    change(other, withStream);
    EXPECT_EQ(launcher->requests().size(), 2u);
}

TEST_F(AppCapture, ALaunchedProcessThatIgnoresTheRequestToQuitIsEndedOnceItsTimeIsUp) {
    struct Case {
        const char* name;
        std::function<void(FakeProcessControl&, qint64)> meanwhile;
        bool killed;
    };
    for (const Case& c : {Case{"runs on", [](FakeProcessControl&, qint64) {}, true},
                          Case{"quits late by itself", [](FakeProcessControl& p, qint64 pid) { p.exit(pid); }, false},
                          Case{"its id went to another program",
                               [](FakeProcessControl& p, qint64 pid) { p.reuse(pid); }, false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        makeCapturer();
        change(std::nullopt, withStream);
        const qint64 pid = capturer->openedApp()->processIdentifier;
        processes->ignoreTerminate(pid);
        change(withStream, other);
        ASSERT_EQ(processes->signalled(), std::vector<qint64>{pid});
        advance(AppCapturer::kQuitGrace - 100ms);
        launchQueue->drain();
        EXPECT_TRUE(processes->killed().empty()) << "ended before its time was up";
        c.meanwhile(*processes, pid);
        advance(200ms);
        launchQueue->drain();
        EXPECT_EQ(processes->killed(), c.killed ? std::vector<qint64>{pid} : std::vector<qint64>{});
        TearDown();
        launcher = std::make_shared<platform::FakeLauncher>();
        processes = std::make_shared<FakeProcessControl>();
    }
}

TEST_F(AppCapture, OpensOnlyLocalFilesThatResolve) {
    struct Case {
        const char* name;
        std::shared_ptr<BookmarkedURL> file;
    };
    for (const Case& c :
         {Case{"web address", std::make_shared<BookmarkedURL>(QUrl("https://example.org/x"))},
          Case{"bookmark that resolves to nothing", std::make_shared<BookmarkedURL>(QByteArray("{}"))}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        stream->setAppDescription(ApplicationDescription(c.file, QStringLiteral("viewer.desktop")));
        makeCapturer();
        EXPECT_FALSE(capturer->shouldOpenAppFor(*stream));
        change(std::nullopt, withStream);
        EXPECT_TRUE(launcher->requests().empty());
        TearDown();
        launcher = std::make_shared<platform::FakeLauncher>();
    }
}

TEST_F(AppCapture, AnApplicationThatIsNotInstalledIsNotLaunched) {
    stream->setAppDescription(ApplicationDescription(stream->appDescription().fileToOpen(),
                                                     QStringLiteral("missing.desktop")));
    makeCapturer();
    change(std::nullopt, withStream);
    EXPECT_TRUE(launcher->requests().empty());
    EXPECT_FALSE(capturer->weOpenedTheApp());
}

TEST_F(AppCapture, EventsAfterTheCapturerIsGoneReachNothing) {
    makeCapturer();
    std::weak_ptr<AppCapturer> weak = capturer;
    capturer->capturerBeingDestroyed();
    capturer.reset();
    clock.settle();
    EXPECT_TRUE(weak.expired());
    change(std::nullopt, withStream);
    EXPECT_TRUE(launcher->requests().empty());
}

// Launches completing on another queue while scenes change and the capturer is destroyed: the record is read and
// written on both sides (run under ThreadSanitizer), and whatever was recorded last is closed by the destruction.
TEST_F(AppCapture, LaunchesCompletingWhileScenesChangeDoNotRace) {
    launchQueue.reset();
    const auto serial = platform::DispatchQueue::makeSerial("launch.test");
    capturer = AppCapturer::create(latest, stream, lifecycle, {captureQueue, infoQueue},
                                   {processes, serial, launched, foreground});
    auto done = std::async(std::launch::async, [&] {
        for (int i = 0; i < 50; ++i) {
            lifecycle->sceneChanged(i % 2 ? std::optional<Scene>(withStream) : std::nullopt,
                                    i % 2 ? std::optional<Scene>(other) : std::optional<Scene>(withStream));
            (void)capturer->weOpenedTheApp();
        }
        capturer->capturerBeingDestroyed();
        serial->sync([] {});
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Each of the 25 showings launches, but for one that finds a launch already recorded and its process still
    // running (a completion that came before the leave asked it to quit): that one is reused.
    EXPECT_GE(launcher->requests().size(), 1u);
    EXPECT_LE(launcher->requests().size(), 25u);
    // A launch recorded after the destruction is closed at once; one recorded before it, by the destruction.
    EXPECT_FALSE(capturer->weOpenedTheApp());
}

// The file is open in a window of its application (the picker opened it, or a launch handed it to a copy that ran
// already): that window is what the stream shows, so selecting the scene opens nothing. Only a window of the
// stream's application whose title names the file counts, in either matching mode.
TEST_F(AppCapture, AFileShownInAWindowOfItsApplicationIsNotOpenedAgain) {
    using mbw::WindowMatchMode;
    struct Case {
        const char* name;
        WindowMatchMode mode;
        std::optional<platform::WindowInfo> shown;
        std::size_t launches;
    };
    const auto exact = WindowMatchMode::byAppNameExactAndWindowTitlePartial;
    const auto partial = WindowMatchMode::byAppNamePartialAndWindowTitlePartial;
    const Case cases[] = {
        {"no window", exact, std::nullopt, 1},
        {"the viewer shows the file", exact, finder_test::window(9, "Viewer", "notes.txt - Viewer"), 0},
        {"the viewer shows another file", exact, finder_test::window(9, "Viewer", "plan.txt - Viewer"), 1},
        {"another program names the file", exact, finder_test::window(9, "Editor", "notes.txt"), 1},
        {"a viewer of that name shows the file", partial, finder_test::window(9, "Viewer Pro", "notes.txt"), 0},
        {"another program names the file, partly matched", partial, finder_test::window(9, "Editor", "notes.txt"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        stream = std::make_shared<AppStream>(QStringLiteral("app"), stream->appDescription(),
                                             mbw::WindowDescriptor(QStringLiteral("Viewer"),
                                                                   QStringLiteral("notes.txt"), c.mode));
        withStream = Scene(QStringLiteral("with"), {stream});
        if (c.shown)
            grabber->add(*c.shown);
        makeCapturer();
        change(std::nullopt, withStream);
        EXPECT_EQ(launcher->requests().size(), c.launches);
        // Reused, not opened: leaving closes nothing.
        EXPECT_EQ(capturer->weOpenedTheApp(), c.launches == 1);
        change(withStream, other);
        TearDown();
        launcher = std::make_shared<platform::FakeLauncher>();
        processes = std::make_shared<FakeProcessControl>();
        grabber = std::make_shared<platform::FakeWindowGrabber>();
    }
}

// The switches of a show: the capturer is dropped when its scene is left and made again at the return, as the
// factory does. The viewer launched hands the file to the copy that runs already and exits at once; that copy's
// window shows the file. Returning to the scene again and again launches nothing more.
TEST_F(AppCapture, ReturningToTheSceneReusesTheWindowALaunchHandedTheFileTo) {
    stream = std::make_shared<AppStream>(
        QStringLiteral("app"), stream->appDescription(),
        mbw::WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("notes.txt"),
                              mbw::WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    withStream = Scene(QStringLiteral("with"), {stream});
    makeCapturer();
    change(std::nullopt, withStream);
    ASSERT_EQ(launcher->requests().size(), 1u);
    processes->exit(capturer->openedApp()->processIdentifier);
    grabber->add(finder_test::window(9, "Viewer", "notes.txt - Viewer"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        change(withStream, other);
        capturer->capturerBeingDestroyed();
        makeCapturer();
        change(other, withStream);
        EXPECT_EQ(launcher->requests().size(), 1u);
    }
    // The window the other copy keeps is not this program's to close.
    EXPECT_TRUE(processes->signalled().empty());
}

} // namespace

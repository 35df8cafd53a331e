// The recording's one owner over a stand-in movie side: its phases and transitions (a start that fails, a stop
// while a start waits, a failure while running, a stop twice, a quit while a movie completes), what it offers the
// controls and publishes for the views and the other threads, and its own elapsed-time clock on a virtual scheduler.
#include "app/Model/Store/Recording/RecordingController.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/GeneralUIState.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mbw {
namespace {

using Phase = RecordingController::Phase;
using Ending = RecordingController::Ending;
using namespace std::chrono_literals;

// Opens what it is told to (or throws, when asked), and completes a movie only when the test says so.
class FakeMovies final : public RecordingController::MovieSide {
public:
    void open(const QUrl& url) override {
        opened.push_back(url);
        if (refuseNext) {
            refuseNext = false;
            throw std::runtime_error("the disk is gone");
        }
        running = true;
    }
    bool canOpen() const override { return openable; }
    void finish(std::function<void(std::shared_ptr<VideoWriter>)> completed) override {
        EXPECT_TRUE(running) << "finished a movie that does not run";
        EXPECT_FALSE(pending) << "two movies completing at once";
        running = false;
        pending = std::move(completed);
        ++finishes;
    }
    // The movie that was finished is complete now (on the main queue, as the writer's completion comes).
    void complete() {
        ASSERT_TRUE(pending);
        auto done = std::move(pending);
        pending = nullptr;
        done(nullptr);
    }

    std::vector<QUrl> opened;
    bool openable = true;
    bool refuseNext = false;
    bool running = false;
    int finishes = 0;
    std::function<void(std::shared_ptr<VideoWriter>)> pending;
};

struct Heard {
    std::vector<std::string> events;
};

class RecordingControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = RecordingController::create(
            movies,
            [this] {
                if (noPlace)
                    throw std::runtime_error("no folder for movies");
                return QUrl::fromLocalFile(QStringLiteral("/movies/Recording %1.mov").arg(++named));
            },
            [this] { return now; });
        RecordingController::Listener listener;
        listener.startFailed = [this](const std::exception& failure) {
            heard.push_back(std::string("startFailed: ") + failure.what());
        };
        listener.started = [this](const RecordingController::Movie& movie) {
            heard.push_back("started " + movie.url.fileName().toStdString());
        };
        listener.completed = [this](const RecordingController::Movie& movie, Ending ending,
                                    const std::shared_ptr<VideoWriter>&) {
            // What the owner sees when told: the phase then.
            heard.push_back("completed " + movie.url.fileName().toStdString() + " " + endingName(ending) + " in " +
                            phaseName(controller->state.get().phase));
        };
        listener.mayQuit = [this] { heard.push_back("mayQuit"); };
        controller->setListener(std::move(listener));
        phases.push_back(controller->state.get().phase);
        subscription = controller->state.publisher().sink(
            [this](const RecordingController::State& state) {
                if (phases.empty() || phases.back() != state.phase)
                    phases.push_back(state.phase);
            });
    }

    static std::string phaseName(Phase phase) {
        switch (phase) {
        case Phase::idle: return "idle";
        case Phase::starting: return "starting";
        case Phase::running: return "running";
        case Phase::finishing: return "finishing";
        }
        return "?";
    }
    static std::string endingName(Ending ending) {
        switch (ending) {
        case Ending::stopped: return "stopped";
        case Ending::replaced: return "replaced";
        case Ending::failed: return "failed";
        case Ending::quit: return "quit";
        }
        return "?";
    }
    Phase phase() const { return controller->state.get().phase; }
    // As a user gets there from idle: a start; a start and a stop; a start, a stop and a start.
    void bringToPhase(Phase target) {
        if (target == Phase::idle)
            return;
        controller->start();
        if (target == Phase::running)
            return;
        controller->stop();
        if (target == Phase::starting)
            controller->start();
    }
    QUrl movie() const { return controller->state.get().movie.url; }
    static QUrl recording(int n) { return QUrl::fromLocalFile(QStringLiteral("/movies/Recording %1.mov").arg(n)); }

    platform::VirtualClock clock{platform::Instant(std::chrono::hours(1))};
    platform::MediaTime now = platform::MediaTime::make(5000, 1000);
    std::shared_ptr<FakeMovies> movies = std::make_shared<FakeMovies>();
    std::shared_ptr<RecordingController> controller;
    int named = 0;
    bool noPlace = false;
    std::vector<std::string> heard;
    std::vector<Phase> phases;
    std::optional<platform::AnyCancellable> subscription;
};

TEST_F(RecordingControllerTest, AStartRunsAMovieAndAStopCompletesItBeforeItIsIdle) {
    controller->start();
    EXPECT_EQ(phase(), Phase::running);
    EXPECT_EQ(controller->state.get().movie,
              (RecordingController::Movie{recording(1), now, platform::MediaTime::indefinite()}));
    const auto ui = GeneralUIState::shared();
    EXPECT_TRUE(ui->isRecording.get());
    EXPECT_EQ(ui->recordingStartTime.get(), now);

    now = now + platform::MediaTime::make(2500, 1000);
    EXPECT_DOUBLE_EQ(controller->elapsedSeconds(), 2.5);
    controller->stop();
    // The button says Stop until the movie is complete; nothing runs any more.
    EXPECT_EQ(phase(), Phase::finishing);
    EXPECT_EQ(movie(), recording(1));
    EXPECT_EQ(controller->state.get().movie.stopTime, now);
    EXPECT_TRUE(ui->isRecording.get());
    EXPECT_EQ(ui->recordingStartTime.get(), controller->state.get().movie.startTime) << "changes with the flag";
    EXPECT_FALSE(controller->canStop());
    EXPECT_DOUBLE_EQ(controller->elapsedSeconds(), 0);

    // Stop twice: nothing more is finished.
    controller->stop();
    EXPECT_EQ(movies->finishes, 1);

    movies->complete();
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_FALSE(ui->isRecording.get());
    EXPECT_TRUE(ui->recordingStartTime.get().isIndefinite());
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::idle, Phase::starting, Phase::running, Phase::finishing, Phase::idle}));
    EXPECT_EQ(heard, (std::vector<std::string>{"started Recording 1.mov", "completed Recording 1.mov stopped in idle"}));
    EXPECT_EQ(movies->opened, std::vector<QUrl>{recording(1)});
}

// Each way a start fails: the user is told, and it is idle again with nothing to complete.
TEST_F(RecordingControllerTest, AStartThatFailsIsToldAndLeavesItIdle) {
    struct Case {
        const char* name;
        bool noPlace;
        bool refuse;
        std::string told;
    };
    const Case cases[] = {
        {"NoPlaceForTheMovie", true, false, "startFailed: no folder for movies"},
        {"TheMovieCannotOpen", false, true, "startFailed: the disk is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        noPlace = c.noPlace;
        movies->refuseNext = c.refuse;
        controller->start();
        EXPECT_EQ(phase(), Phase::idle);
        EXPECT_EQ(controller->state.get(), RecordingController::State{});
        EXPECT_EQ(heard, std::vector<std::string>{c.told});
        EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
        EXPECT_EQ(movies->finishes, 0);
        EXPECT_TRUE(controller->canStart());
    }
    // The next start works.
    noPlace = false;
    controller->start();
    EXPECT_EQ(phase(), Phase::running);
}

// A start while a movie runs completes it first, then opens the next; the interface stays recording throughout.
TEST_F(RecordingControllerTest, AStartWhileRunningOpensTheNextMovieOnceTheFirstIsComplete) {
    controller->start();
    controller->start();
    EXPECT_EQ(phase(), Phase::starting);
    EXPECT_EQ(movie(), recording(1));
    EXPECT_FALSE(controller->canStart());
    controller->start(); // waits already: nothing more
    EXPECT_EQ(movies->finishes, 1);
    EXPECT_TRUE(GeneralUIState::shared()->isRecording.get());
    movies->complete();
    EXPECT_EQ(phase(), Phase::running);
    EXPECT_EQ(movie(), recording(2));
    EXPECT_EQ(heard, (std::vector<std::string>{"started Recording 1.mov", "completed Recording 1.mov replaced in starting",
                                               "started Recording 2.mov"}));
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::idle, Phase::starting, Phase::running, Phase::starting, Phase::running}));
}

// A start while a stopped movie completes waits for it; a stop then calls the start off and lets the movie complete.
TEST_F(RecordingControllerTest, AStopWhileAStartWaitsCallsTheStartOff) {
    controller->start();
    controller->stop();
    controller->start();
    EXPECT_EQ(phase(), Phase::starting);
    EXPECT_TRUE(controller->canStop());
    controller->stop();
    EXPECT_EQ(phase(), Phase::finishing);
    EXPECT_EQ(movie(), recording(1));
    movies->complete();
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_EQ(movies->opened, std::vector<QUrl>{recording(1)});

    // Without the stop, the start that waited opens once the movie is complete.
    controller->start();
    controller->stop();
    controller->start();
    movies->complete();
    EXPECT_EQ(phase(), Phase::running);
    EXPECT_EQ(movie(), recording(3));
}

TEST_F(RecordingControllerTest, AFailureWhileRunningCompletesTheMovieAndAReportOfAnotherIsIgnored) {
    controller->start();
    controller->fail(recording(7), "not this one");
    EXPECT_EQ(phase(), Phase::running);
    EXPECT_EQ(movies->finishes, 0);

    controller->fail(recording(1), "No space left on device");
    EXPECT_EQ(phase(), Phase::finishing);
    controller->fail(recording(1), "again");
    controller->stop();
    EXPECT_EQ(movies->finishes, 1);
    movies->complete();
    EXPECT_EQ(phase(), Phase::idle);
    EXPECT_EQ(heard.back(), "completed Recording 1.mov failed in idle");
}

// A quit: at once when idle; otherwise once the movie is complete, with nothing started after it.
TEST_F(RecordingControllerTest, AQuitWaitsForTheMovieAndStartsNothingAfter) {
    struct Case {
        const char* name;
        std::function<void(RecordingController&)> before;
        std::string completion;
    };
    const Case cases[] = {
        {"WhileRunning", [](RecordingController&) {}, "completed Recording 1.mov quit in idle"},
        {"WhileFinishing", [](RecordingController& c) { c.stop(); }, "completed Recording 1.mov stopped in idle"},
        {"WhileAStartWaits", [](RecordingController& c) { c.start(); }, "completed Recording 1.mov replaced in idle"},
        {"WhileAStartWaitsForAStoppedMovie",
         [](RecordingController& c) {
             c.stop();
             c.start();
         },
         "completed Recording 1.mov stopped in idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *movies = FakeMovies{};
        named = 0;
        SetUp();
        heard.clear();
        controller->start();
        c.before(*controller);
        heard.clear();
        EXPECT_FALSE(controller->quit());
        EXPECT_TRUE(controller->quitting());
        controller->start();
        EXPECT_FALSE(controller->quit());
        EXPECT_EQ(heard, std::vector<std::string>{});
        movies->complete();
        EXPECT_EQ(heard, (std::vector<std::string>{c.completion, "mayQuit"}));
        EXPECT_EQ(phase(), Phase::idle);
        EXPECT_EQ(movies->opened, std::vector<QUrl>{recording(1)});
        EXPECT_EQ(movies->finishes, 1);
    }
    *movies = FakeMovies{};
    SetUp();
    EXPECT_TRUE(controller->quit());
}

// The owner may stop or quit while it is told of the movie a start waits for (its alert about that movie runs an
// event loop of its own, where the user clicks Stop or quits): the start is called off and nothing is left to
// complete, where before the controller stayed finishing a movie that was complete and a quit never came.
TEST_F(RecordingControllerTest, AStopOrQuitWhileToldOfTheMovieAStartWaitsForLeavesNothingToComplete) {
    struct Case {
        const char* name;
        std::function<void()> before; // brings it to waiting for Recording 1
        bool quit;                     // the owner quits when told; otherwise it stops
    };
    const Case cases[] = {
        {"StopAfterAStartWhileRunning", [this] { controller->start(); }, false},
        {"QuitAfterAStartWhileRunning", [this] { controller->start(); }, true},
        {"StopAfterAStartWhileFinishing",
         [this] {
             controller->stop();
             controller->start();
         },
         false},
        {"QuitAfterAStartWhileFinishing",
         [this] {
             controller->stop();
             controller->start();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *movies = FakeMovies{};
        named = 0;
        SetUp();
        std::optional<bool> quitAnswer;
        RecordingController::Listener listener;
        listener.completed = [&](const RecordingController::Movie&, Ending, const std::shared_ptr<VideoWriter>&) {
            if (c.quit)
                quitAnswer = controller->quit();
            else
                controller->stop();
        };
        bool mayQuit = false;
        listener.mayQuit = [&] { mayQuit = true; };
        controller->setListener(std::move(listener));
        controller->start();
        c.before();
        ASSERT_EQ(phase(), Phase::starting);
        movies->complete();
        EXPECT_EQ(phase(), Phase::idle);
        EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
        EXPECT_EQ(movies->opened, std::vector<QUrl>{recording(1)}) << "the start was called off";
        EXPECT_FALSE(movies->pending);
        if (c.quit) {
            // Told at once or later, but told: the program may end.
            ASSERT_TRUE(quitAnswer);
            EXPECT_TRUE(*quitAnswer || mayQuit);
        }
        EXPECT_TRUE(controller->quit());
    }
}

// What each control may offer in each phase, and the views that follow it: the menu's items ask canStart and
// canStop, the record button toggle; the interface's flag and the other threads' live phase are the controller's.
TEST_F(RecordingControllerTest, EachPhaseOffersTheControlsOneAnswerAndItsViewsFollowIt) {
    using Toggle = RecordingController::Toggle;
    struct Case {
        const char* name;
        std::function<void(RecordingController&, FakeMovies&)> arrange;
        Phase phase;
        bool canStart, canStop;
        Toggle toggle;
    };
    const Case cases[] = {
        {"Idle", [](RecordingController&, FakeMovies&) {}, Phase::idle, true, false, Toggle::start},
        {"Running", [](RecordingController& c, FakeMovies&) { c.start(); }, Phase::running, true, true, Toggle::stop},
        {"Finishing",
         [](RecordingController& c, FakeMovies&) {
             c.start();
             c.stop();
         },
         Phase::finishing, true, false, Toggle::none},
        // A start that waits for the movie before to complete: a stop calls it off.
        {"AStartWaitsForTheStoppedMovie",
         [](RecordingController& c, FakeMovies&) {
             c.start();
             c.stop();
             c.start();
         },
         Phase::starting, false, true, Toggle::stop},
        {"AStartWaitsForTheMovieItReplaces",
         [](RecordingController& c, FakeMovies&) {
             c.start();
             c.start();
         },
         Phase::starting, false, true, Toggle::stop},
        {"AFailedMovieCompletes",
         [](RecordingController& c, FakeMovies&) {
             c.start();
             c.fail(c.state.get().movie.url, "No space left on device");
         },
         Phase::finishing, true, false, Toggle::none},
        {"AQuitWaitsForTheMovie",
         [](RecordingController& c, FakeMovies&) {
             c.start();
             c.quit();
         },
         Phase::finishing, false, false, Toggle::none},
        {"NothingToRecordWith", [](RecordingController&, FakeMovies& m) { m.openable = false; }, Phase::idle, false,
         false, Toggle::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *movies = FakeMovies{};
        SetUp();
        c.arrange(*controller, *movies);
        ASSERT_EQ(phase(), c.phase);
        EXPECT_EQ(controller->canStart(), c.canStart);
        EXPECT_EQ(controller->canStop(), c.canStop);
        EXPECT_EQ(controller->toggle(), c.toggle);
        EXPECT_EQ(controller->isRecording(), c.phase != Phase::idle);
        EXPECT_EQ(controller->livePhase()->get(), c.phase);
        EXPECT_EQ(GeneralUIState::shared()->isRecording.get(), c.phase != Phase::idle);
        EXPECT_EQ(GeneralUIState::shared()->recordingStartTime.get(),
                  c.phase == Phase::idle ? platform::MediaTime::indefinite() : controller->state.get().movie.startTime);
    }
}

// The live phase is the new one before anyone hears of a state, on any thread: a subscriber that starts the tap's
// work, or a buffer arriving just after, never meets the phase before.
TEST_F(RecordingControllerTest, TheLivePhaseIsWrittenBeforeEachStateIsPublishedAndReadsTheSameOnAnotherThread) {
    const auto live = controller->livePhase();
    std::vector<std::pair<Phase, Phase>> heardWithLive;
    const auto following = controller->state.publisher().sink(
        [&](const RecordingController::State& state) { heardWithLive.emplace_back(state.phase, live->get()); });

    // Another thread asks the live phase after each change and answers what it read: an explicit hand-off, no waiting
    // on time.
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0, answered = 0;
    bool done = false;
    std::vector<Phase> read;
    std::thread reader([&] {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return done || asked > answered; });
            if (asked == answered)
                return;
            read.push_back(live->get());
            ++answered;
            changed.notify_all();
        }
    });
    std::vector<Phase> expected;
    const auto askReader = [&] {
        expected.push_back(phase());
        std::unique_lock lock(mutex);
        ++asked;
        changed.notify_all();
        changed.wait(lock, [&] { return answered == asked; });
    };
    for (int round = 0; round < 20; ++round) {
        controller->start();
        askReader();
        if (round % 2 == 1) {
            controller->start(); // replaced: a start waits for the movie
            askReader();
            movies->complete();
            askReader();
        }
        controller->stop();
        askReader();
        movies->complete();
        askReader();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    reader.join();
    EXPECT_EQ(read, expected);
    ASSERT_FALSE(heardWithLive.empty());
    for (const auto& [published, liveThen] : heardWithLive)
        EXPECT_EQ(liveThen, published);
}

// A controller that goes while it records leaves nothing saying it records: the live phase its readers hold and the
// interface's flag are idle.
TEST_F(RecordingControllerTest, WhenTheControllerGoesItsViewsSayNothingRecords) {
    for (const Phase at : {Phase::running, Phase::finishing, Phase::starting}) {
        SCOPED_TRACE(phaseName(at));
        *movies = FakeMovies{};
        SetUp();
        bringToPhase(at);
        ASSERT_EQ(phase(), at);
        const auto live = controller->livePhase();
        ASSERT_TRUE(GeneralUIState::shared()->isRecording.get());
        subscription.reset();
        controller.reset();
        EXPECT_EQ(live->get(), Phase::idle);
        EXPECT_FALSE(live->isRecording());
        EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
        EXPECT_TRUE(GeneralUIState::shared()->recordingStartTime.get().isIndefinite());
    }
}

// The elapsed time is sent at the start and once a second from it, on the controller's own clock, and stops with the
// movie. The next movie's time starts at zero: the label showed the movie before's last second for a second.
TEST_F(RecordingControllerTest, TheElapsedTimeIsSentEverySecondWhileRunning) {
    std::vector<double> sent;
    const auto subscription = GeneralUIState::shared()->recordingDurationState->sink(
        [&](const platform::MediaTime& elapsed) { sent.push_back(elapsed.seconds()); });
    controller->start();
    const platform::MediaTime start = now;
    for (int i = 0; i < 7; ++i) {
        now = start + platform::MediaTime::make(500 * (i + 1), 1000);
        clock.advance(500ms);
    }
    EXPECT_EQ(sent, (std::vector<double>{0, 1, 2, 3}));
    controller->stop();
    clock.advance(3s);
    EXPECT_EQ(sent.size(), 4u);
    movies->complete();
    now = now + platform::MediaTime::make(3, 1);
    controller->start();
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent.back(), 0) << "at once, not a second later";
    now = now + platform::MediaTime::make(1, 1);
    clock.advance(1s);
    EXPECT_EQ(sent, (std::vector<double>{0, 1, 2, 3, 0, 1}));
}

} // namespace
} // namespace mbw

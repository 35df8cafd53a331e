#include "Platform/Movie/MoviePlayer.h"

#include "Platform/Movie/MediaFileInput.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Movie/testing/MediaFiles.h"
#include "Platform/Movie/testing/PatternMovie.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::patternIndex;
using testing::PatternMovieSpec;
using testing::writePatternMovie;

constexpr auto kWait = 60s; // bound on waiting for the decode thread; never reached when things work
constexpr int kPlayerFps = 30;

MediaTime seconds(double s) { return MediaTime::makeWithSeconds(s, 1'000'000'000); }
MediaTime milliseconds(std::int64_t ms) { return MediaTime::make(ms, 1000); }

// Frame k of a pattern movie starts at k/30 s rounded to milliseconds: the frame shown at `ms`.
int frameAt(std::int64_t ms, int frameCount) {
    int index = 0;
    for (int k = 0; k < frameCount; ++k)
        if (std::llround(k * 1000.0 / kPlayerFps) <= ms)
            index = k;
    return index;
}

struct SeekResult {
    bool finished = false;
    MediaTime reached;
};

class MoviePlayerTest : public ::testing::Test {
protected:
    QString movie(const QString& name, PatternMovieSpec spec = {}) {
        const QString path = folder_.filePath(name);
        if (!QFile::exists(path))
            writePatternMovie(path, spec);
        return path;
    }

    std::shared_ptr<MoviePlayer> open(const QString& path, MoviePlayer::Options options = MoviePlayer::Options()) {
        options.scheduler = clock_.scheduler();
        options.audioServer = "unix:" + folder_.filePath("no-audio-server").toStdString();
        return MoviePlayer::create(path, options);
    }

    MediaTime hostNow() const {
        return MediaTime::make(clock_.now().time_since_epoch().count(), 1'000'000'000);
    }

    // Runs the main queue until `done` holds, waiting for the decode thread in between.
    template <class Predicate>
    bool settleUntil(Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            clock_.settle();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
    }

    // The index the player shows now, once the decoder has it.
    int shownIndex(MoviePlayer& player) {
        EXPECT_TRUE(player.waitForFrame(hostNow(), kWait));
        return patternIndex(player.frameForHostTime(hostNow()));
    }

    // Plays, and waits for the clock to run: it first waits for the decoder to get ahead.
    void playOnceDecoded(MoviePlayer& player) {
        player.play();
        EXPECT_TRUE(settleUntil([&] { return !player.isWaitingToPlay(); }));
    }

    SeekResult seekAndWait(MoviePlayer& player, MediaTime target, MediaTime toleranceBefore = MediaTime::zero()) {
        std::optional<SeekResult> result;
        player.seek(target, toleranceBefore, MediaTime::zero(), [&](bool finished, MediaTime reached) {
            result = SeekResult{finished, reached};
        });
        EXPECT_TRUE(settleUntil([&] { return result.has_value(); }));
        return result.value_or(SeekResult{});
    }

    // For what must not happen: a short bounded wait.
    template <class Predicate>
    bool waitBriefly(Predicate happened) {
        const auto deadline = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < deadline)
            if (happened())
                return true;
            else
                std::this_thread::yield();
        return false;
    }

    QTemporaryDir folder_;
    VirtualClock clock_;
};

TEST_F(MoviePlayerTest, OpensAMovieAndTellsItsTracks) {
    auto player = open(movie("tone.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 30, true}));
    ASSERT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay) << player->errorText();
    EXPECT_EQ(player->naturalSize(), QSize(320, 240));
    EXPECT_NEAR(player->nominalFrameRate(), kPlayerFps, 0.5);
    EXPECT_NEAR(player->duration().seconds(), 1.0, 0.05);
    EXPECT_TRUE(player->hasVideo());
    EXPECT_TRUE(player->hasAudio());
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->currentTime(), MediaTime::zero());
    EXPECT_EQ(shownIndex(*player), 0);
    const VideoFrame frame = player->frameForHostTime(hostNow());
    EXPECT_EQ(frame.width(), 320);
    EXPECT_EQ(frame.presentationTime(), MediaTime::zero());
}

// The pick follows the clock: what is shown at each moment is the frame whose time has come, and frames are
// BGRA with the picture's content.
TEST_F(MoviePlayerTest, ShowsTheFrameWhoseTimeHasComeWhilePlaying) {
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}));
    playOnceDecoded(*player);
    std::int64_t at = 0;
    for (const std::int64_t ms : {0, 10, 33, 34, 100, 499, 500, 1000, 1300, 1466}) {
        SCOPED_TRACE(ms);
        clock_.advance(std::chrono::milliseconds(ms - at));
        at = ms;
        EXPECT_EQ(player->currentTime(), milliseconds(ms));
        EXPECT_EQ(shownIndex(*player), frameAt(ms, 45));
    }
    const auto stats = player->statistics();
    EXPECT_LE(stats.mostQueuedFrames, MoviePlayer::kDefaultFramesAhead + 1) << "decoded ahead without bound";
}

// The renderer asks whether there is anything new before it takes a frame: only when the pick has changed.
TEST_F(MoviePlayerTest, TellsWhenTheClockHasReachedANewFrame) {
    auto player = open(movie("plain.mov"));
    ASSERT_TRUE(player->waitForFrame(hostNow(), kWait));
    EXPECT_TRUE(player->hasNewFrameForHostTime(hostNow()));
    player->frameForHostTime(hostNow());
    EXPECT_FALSE(player->hasNewFrameForHostTime(hostNow()));
    playOnceDecoded(*player);
    clock_.advance(20ms); // still frame 0
    EXPECT_FALSE(player->hasNewFrameForHostTime(hostNow()));
    clock_.advance(20ms); // frame 1
    ASSERT_TRUE(player->waitForFrame(hostNow(), kWait));
    EXPECT_TRUE(player->hasNewFrameForHostTime(hostNow()));
    EXPECT_EQ(patternIndex(player->frameForHostTime(hostNow())), 1);
    EXPECT_FALSE(player->hasNewFrameForHostTime(hostNow()));
}

TEST_F(MoviePlayerTest, PauseHoldsTheClockAndRateScalesIt) {
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}));
    playOnceDecoded(*player);
    clock_.advance(300ms);
    player->pause();
    clock_.advance(500ms);
    EXPECT_EQ(player->currentTime(), milliseconds(300));
    EXPECT_EQ(shownIndex(*player), frameAt(300, 45));

    player->setRate(2.0);
    EXPECT_EQ(player->rate(), 2.0);
    clock_.advance(200ms);
    EXPECT_EQ(player->currentTime(), milliseconds(700));
    EXPECT_EQ(shownIndex(*player), frameAt(700, 45));

    player->setRate(-1.0); // no playing backwards: it stops
    EXPECT_EQ(player->rate(), 0.0);
    clock_.advance(200ms);
    EXPECT_EQ(player->currentTime(), milliseconds(700));
}

TEST_F(MoviePlayerTest, TimeObserverFollowsThePlayheadOnTheMainThread) {
    auto player = open(movie("plain.mov"));
    const double duration = player->duration().seconds();
    std::vector<std::int64_t> times;
    bool offMain = false;
    const auto token = player->addPeriodicTimeObserver(50ms, [&](MediaTime t) {
        offMain = offMain || !DispatchQueue::isMainThread();
        times.push_back(std::llround(t.seconds() * 1000));
    });
    clock_.advance(200ms);
    EXPECT_TRUE(times.empty()) << "called while stopped";

    playOnceDecoded(*player);
    clock_.advance(300ms);
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 50, 100, 150, 200, 250, 300}));
    player->pause();
    clock_.settle();
    clock_.advance(500ms);
    EXPECT_EQ(times.size(), 8u) << "one call for the stop, none while stopped";
    EXPECT_EQ(times.back(), 300);

    times.clear();
    playOnceDecoded(*player);
    clock_.advance(2s);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.back(), std::llround(duration * 1000)) << "the end is reported";
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i - 1], times[i]);

    times.clear();
    player->removeTimeObserver(token);
    player->seek(seconds(0.1));
    playOnceDecoded(*player);
    clock_.advance(300ms);
    EXPECT_TRUE(settleUntil([&] { return player->rate() == 1.0; }));
    clock_.advance(300ms);
    EXPECT_TRUE(times.empty()) << "called after removal";
    EXPECT_FALSE(offMain);
}

// Calls already queued for the main thread when the observer is removed elsewhere are never made.
TEST_F(MoviePlayerTest, ObserverRemovedOnAnotherThreadIsNotCalledWithQueuedTimes) {
    auto player = open(movie("plain.mov"));
    std::atomic<int> calls{0};
    const auto token = player->addPeriodicTimeObserver(50ms, [&](MediaTime) { ++calls; });
    player->play();
    // Fire the ticks without running the main queue: they wait there.
    clock_.scheduler()->advance(200ms);
    std::thread([&] { player->removeTimeObserver(token); }).join();
    clock_.advance(200ms);
    EXPECT_EQ(calls.load(), 0);
}

// Removal from another thread waits for a call running on the main thread, so nothing the callback uses is
// released under it.
TEST_F(MoviePlayerTest, ObserverRemovalWaitsForACallInProgress) {
    auto player = open(movie("plain.mov"));
    std::promise<void> removing;
    std::atomic<bool> callbackDone{false};
    std::atomic<bool> doneBeforeRemovalReturned{false};
    std::atomic<int> calls{0};
    auto removingFuture = removing.get_future().share();
    MoviePlayer::ObserverToken token = 0;
    std::thread remover;
    token = player->addPeriodicTimeObserver(50ms, [&](MediaTime) {
        if (calls++ > 0)
            return;
        remover = std::thread([&] {
            removing.set_value();
            player->removeTimeObserver(token);
            doneBeforeRemovalReturned = callbackDone.load();
        });
        ASSERT_EQ(removingFuture.wait_for(kWait), std::future_status::ready);
        // Give a removal that does not wait the time to return before this call ends.
        std::this_thread::sleep_for(20ms);
        callbackDone = true;
    });
    player->play();
    clock_.advance(100ms);
    remover.join();
    EXPECT_TRUE(doneBeforeRemovalReturned.load());
    clock_.advance(200ms);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(MoviePlayerTest, ObserverMayRemoveItselfFromItsCallback) {
    auto player = open(movie("plain.mov"));
    int calls = 0;
    MoviePlayer::ObserverToken token = 0;
    token = player->addPeriodicTimeObserver(50ms, [&](MediaTime) {
        ++calls;
        player->removeTimeObserver(token);
    });
    player->play();
    clock_.advance(300ms);
    EXPECT_EQ(calls, 1);
}

// On a concurrent callback queue two calls of one observer overlap. One of them removes the observer: its own call
// is not waited for, the other thread's call is (it may use what the remover lets go afterwards).
TEST_F(MoviePlayerTest, ObserverRemovesItselfWhileAnotherCallOfItRuns) {
    const QString path = movie("plain.mov");
    MoviePlayer::Options options;
    options.callbackQueue = DispatchQueue::makeConcurrent("movie observer test", 4);
    for (int round = 0; round < 20; ++round) {
        auto player = open(path, options);
        std::atomic<int> entered{0};
        std::atomic<bool> otherCallEnded{false};
        std::atomic<bool> otherEndedBeforeRemovalReturned{false};
        std::promise<void> removed;
        std::atomic<MoviePlayer::ObserverToken> token{0};
        token = player->addPeriodicTimeObserver(10ms, [&](MediaTime) {
            const int call = ++entered;
            if (call == 1) {
                const auto deadline = std::chrono::steady_clock::now() + kWait;
                while (entered.load() < 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                player->removeTimeObserver(token);
                otherEndedBeforeRemovalReturned = otherCallEnded.load();
                removed.set_value();
            } else if (call == 2) {
                // Long enough for a removal that does not wait to return first.
                std::this_thread::sleep_for(20ms);
                otherCallEnded = true;
            }
        });
        player->play();
        auto done = removed.get_future();
        for (int tick = 0; tick < 5; ++tick)
            clock_.scheduler()->advance(10ms);
        ASSERT_EQ(done.wait_for(kWait), std::future_status::ready) << "round " << round << ": removal hangs";
        EXPECT_TRUE(otherEndedBeforeRemovalReturned.load()) << "round " << round;
        player.reset();
        // Calls queued before the removal find it removed; let every call end before the locals go.
        std::promise<void> drained;
        options.callbackQueue->asyncBarrier([&] { drained.set_value(); });
        ASSERT_EQ(drained.get_future().wait_for(kWait), std::future_status::ready);
    }
}

struct SeekCase {
    const char* name;
    MediaTime target;
    double reachedSeconds; // negative: the duration
};

class MoviePlayerSeekTest : public MoviePlayerTest, public ::testing::WithParamInterface<SeekCase> {};

// An exact seek lands on its target, clamped to the movie, and the frame shown is the one of that time.
TEST_P(MoviePlayerSeekTest, LandsOnTheClampedTargetWithItsFrame) {
    const SeekCase& c = GetParam();
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}));
    const MediaTime duration = player->duration();
    const MediaTime expected = c.reachedSeconds < 0 ? duration : seconds(c.reachedSeconds);
    const SeekResult result = seekAndWait(*player, c.target);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.reached, expected);
    EXPECT_EQ(player->currentTime(), expected);
    const std::int64_t ms = std::llround(std::floor(expected.seconds() * 1000));
    EXPECT_EQ(shownIndex(*player), frameAt(ms, 45));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MoviePlayerSeekTest,
    ::testing::Values(SeekCase{"Start", MediaTime::zero(), 0.0}, SeekCase{"Middle", seconds(0.5), 0.5},
                      SeekCase{"BetweenFrames", seconds(0.81), 0.81}, SeekCase{"LastFrame", seconds(1.45), 1.45},
                      SeekCase{"PositiveInfinity", MediaTime::positiveInfinity(), -1},
                      SeekCase{"PastTheEnd", seconds(90), -1}, SeekCase{"NegativeInfinity",
                                                                        MediaTime::negativeInfinity(), 0.0},
                      SeekCase{"BeforeTheStart", seconds(-3), 0.0},
                      // Finite, but too far out for nanoseconds.
                      SeekCase{"FarPastTheEnd", MediaTime::make(std::numeric_limits<std::int64_t>::max(), 1), -1},
                      SeekCase{"FarBeforeTheStart", MediaTime::make(std::numeric_limits<std::int64_t>::min() + 1, 1),
                               0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MoviePlayerTest, SeekWithToleranceReportsTheKeyFrameReached) {
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}));
    // The writer puts a key frame every second: any tolerance reaching the one at 1 s lands there.
    const SeekResult result = seekAndWait(*player, seconds(1.2), MediaTime::positiveInfinity());
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.reached, seconds(1.0));
    EXPECT_EQ(player->currentTime(), seconds(1.0));
    EXPECT_EQ(shownIndex(*player), frameAt(1000, 45));
    // A tolerance that does not reach it: exact.
    const SeekResult exact = seekAndWait(*player, seconds(1.2), seconds(0.1));
    EXPECT_EQ(exact.reached, seconds(1.2));
    EXPECT_EQ(shownIndex(*player), frameAt(1200, 45));
    // A finite tolerance too long for nanoseconds reaches the key frame like an infinite one.
    const MediaTime farTolerance = MediaTime::make(std::numeric_limits<std::int64_t>::max(), 1);
    const SeekResult far = seekAndWait(*player, seconds(1.2), farTolerance);
    EXPECT_EQ(far.reached, seconds(1.0));
}

TEST_F(MoviePlayerTest, ASeekReplacedByALaterOneCompletesUnfinishedFirst) {
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}));
    std::vector<std::pair<int, SeekResult>> completions;
    player->seek(seconds(1.4), [&](bool finished, MediaTime reached) {
        completions.push_back({1, SeekResult{finished, reached}});
    });
    player->seek(seconds(0.3), [&](bool finished, MediaTime reached) {
        completions.push_back({2, SeekResult{finished, reached}});
    });
    ASSERT_TRUE(settleUntil([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions[0].first, 1);
    EXPECT_FALSE(completions[0].second.finished);
    EXPECT_EQ(completions[1].first, 2);
    EXPECT_TRUE(completions[1].second.finished);
    EXPECT_EQ(completions[1].second.reached, seconds(0.3));
    EXPECT_EQ(player->currentTime(), seconds(0.3));
    EXPECT_EQ(shownIndex(*player), frameAt(300, 45));
}

TEST_F(MoviePlayerTest, PlayingGoesOnFromASeekOnceItHasFinished) {
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}));
    player->play();
    clock_.advance(100ms);
    std::optional<SeekResult> result;
    player->seek(seconds(0.6), [&](bool finished, MediaTime reached) { result = SeekResult{finished, reached}; });
    EXPECT_EQ(player->currentTime(), seconds(0.6)) << "the clock is at the target at once";
    ASSERT_TRUE(settleUntil([&] { return result.has_value(); }));
    EXPECT_EQ(player->currentTime(), seconds(0.6)) << "held while seeking";
    EXPECT_EQ(player->rate(), 1.0);
    ASSERT_TRUE(settleUntil([&] { return !player->isWaitingToPlay(); }));
    EXPECT_EQ(player->currentTime(), seconds(0.6)) << "held until the decoder is ahead";
    clock_.advance(100ms);
    EXPECT_EQ(player->currentTime(), seconds(0.7));
    EXPECT_EQ(shownIndex(*player), frameAt(700, 45));
}

// A clock about to run from a decoder just started waits for it to have its frames ahead, whichever way that
// comes: a play or a seek asked for while the file opens in the background, a play after a seek, a seek while
// playing. From then on each frame time shows the next picture in turn.
// Pausing is never a wait.
TEST_F(MoviePlayerTest, TheClockRunsOnlyOnceTheDecoderIsAheadAndThenShowsEveryPictureInTurn) {
    struct Case {
        const char* what;
        bool inBackground;
        std::function<void(MoviePlayer&)> start;
        std::int64_t fromMs;
    };
    const std::vector<Case> cases = {
        {"asked to play while it opens", true, [](MoviePlayer& player) { player.play(); }, 0},
        {"asked to seek and play while it opens", true, [](MoviePlayer& player) {
             player.seek(seconds(0.3));
             player.play();
         }, 300},
        {"played after a seek", false, [](MoviePlayer& player) {
             player.seek(seconds(0.5));
             player.play();
         }, 500},
        {"sought while playing", false, [&](MoviePlayer& player) {
             playOnceDecoded(player);
             player.seek(seconds(0.8));
         }, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoviePlayer::Options options;
        options.openInBackground = c.inBackground;
        auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}), options);
        c.start(*player);
        ASSERT_TRUE(settleUntil([&] { return !player->isWaitingToPlay(); }));
        EXPECT_EQ(player->rate(), 1.0);
        EXPECT_GE(player->statistics().queuedFrames, MoviePlayer::kDefaultFramesAhead)
            << "the clock ran before the decoder was ahead";
        EXPECT_EQ(player->currentTime(), milliseconds(c.fromMs)) << "the wait took no movie time";
        for (int k = 1; k <= 8; ++k) {
            clock_.advance(std::chrono::milliseconds(34));
            const std::int64_t ms = c.fromMs + 34 * k;
            EXPECT_EQ(player->currentTime(), milliseconds(ms));
            EXPECT_EQ(shownIndex(*player), frameAt(ms, 45)) << k;
            EXPECT_FALSE(player->isBehind(hostNow())) << k;
        }
        player->pause();
        EXPECT_FALSE(player->isWaitingToPlay());
        EXPECT_FALSE(player->isBehind(hostNow())) << "a paused movie is never behind";
    }
}

// Behind: the clock has passed the end of the picture shown, and the next one is not there. Never at the end.
TEST_F(MoviePlayerTest, APlayingClockPastItsLastDecodedPictureIsBehindButNotAtTheEnd) {
    MoviePlayer::Options options;
    options.framesAhead = 1; // the decoder holds one picture: the one shown until the next is asked for
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}), options);
    playOnceDecoded(*player);
    ASSERT_TRUE(settleUntil([&] { return player->statistics().queuedFrames == 1; }));
    EXPECT_FALSE(player->isBehind(hostNow()));
    // Far past the picture held, before any pull lets the decoder go on.
    EXPECT_TRUE(player->isBehind(MediaTime::make(clock_.now().time_since_epoch().count(), 1'000'000'000) +
                                 milliseconds(200)));
    clock_.advance(5s);
    EXPECT_FALSE(player->isBehind(hostNow())) << "the end of the movie";
}

TEST_F(MoviePlayerTest, RefusesSeeksToTimesThatAreNoTimes) {
    auto player = open(movie("plain.mov"));
    for (const MediaTime target : {MediaTime::invalid(), MediaTime::indefinite()}) {
        const SeekResult result = seekAndWait(*player, target);
        EXPECT_FALSE(result.finished);
        EXPECT_EQ(player->currentTime(), MediaTime::zero());
    }
}

TEST_F(MoviePlayerTest, PostsTheEndOnceAndStopsThere) {
    auto player = open(movie("plain.mov"));
    int ends = 0;
    player->addEventObserver([&](MoviePlayerEvent event) { ends += event == MoviePlayerEvent::PlayedToEnd; });
    playOnceDecoded(*player);
    clock_.advance(5s);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->currentTime(), player->duration());
    EXPECT_EQ(shownIndex(*player), 29);
    clock_.advance(5s);
    EXPECT_EQ(ends, 1);

    // Played again from the start, it ends again.
    seekAndWait(*player, MediaTime::zero());
    playOnceDecoded(*player);
    clock_.advance(5s);
    EXPECT_EQ(ends, 2);
}

TEST_F(MoviePlayerTest, DecodesOnlyAFewFramesAhead) {
    MoviePlayer::Options options;
    options.framesAhead = 3;
    auto player = open(movie("long.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 90}), options);
    // The pick at the start is final once a later frame is there; the decoder then stops at its bound.
    ASSERT_TRUE(player->waitForFrame(hostNow(), kWait));
    ASSERT_TRUE(settleUntil([&] { return player->statistics().queuedFrames == 3; }));
    // Given the time to go on, it does not.
    EXPECT_FALSE(waitBriefly([&] { return player->statistics().decodedFrames > 3; }));
    const auto stats = player->statistics();
    EXPECT_EQ(stats.queuedFrames, 3);
    EXPECT_EQ(stats.decodedFrames, 3);
    EXPECT_LE(stats.mostQueuedFrames, 3);
}

// Without anyone taking frames the clock still lets the decoder go on: frames passed are dropped unseen.
TEST_F(MoviePlayerTest, DropsFramesTheClockPassedUnseen) {
    auto player = open(movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 45}));
    playOnceDecoded(*player);
    clock_.advance(1s);
    EXPECT_EQ(shownIndex(*player), frameAt(1000, 45));
    const auto stats = player->statistics();
    EXPECT_GT(stats.skippedFrames, 20);
    EXPECT_LE(stats.queuedFrames, MoviePlayer::kDefaultFramesAhead + 1);
}

struct BrokenFileCase {
    const char* name;
    QByteArray content; // empty: no file at all
};

class MoviePlayerBrokenFileTest : public MoviePlayerTest, public ::testing::WithParamInterface<BrokenFileCase> {};

TEST_P(MoviePlayerBrokenFileTest, FailsWithAReasonAndNeverPlays) {
    const BrokenFileCase& c = GetParam();
    const QString path = folder_.filePath("broken.mov");
    if (!c.content.isEmpty()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
    }
    const int threadsBefore = MoviePlayer::liveDecodeThreads();
    auto player = open(path);
    EXPECT_EQ(player->status(), MoviePlayerStatus::Failed);
    EXPECT_FALSE(player->errorText().empty());
    EXPECT_LE(MoviePlayer::liveDecodeThreads(), threadsBefore) << "no decode thread for a file that failed";
    EXPECT_EQ(player->duration(), MediaTime::zero());
    int events = 0;
    player->addEventObserver([&](MoviePlayerEvent) { ++events; });
    player->play();
    clock_.advance(2s);
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(player->frameForHostTime(hostNow()).isNull());
    EXPECT_FALSE(seekAndWait(*player, seconds(0.5)).finished);
}

INSTANTIATE_TEST_SUITE_P(Files, MoviePlayerBrokenFileTest,
                         ::testing::Values(BrokenFileCase{"Missing", {}},
                                           BrokenFileCase{"NotAMovie", QByteArray("just some text\n").repeated(50)},
                                           BrokenFileCase{"Noise", QByteArray(4096, '\x5a')}),
                         [](const auto& info) { return std::string(info.param.name); });

// A movie whose sound decoder does not open (its AAC configuration zeroed) plays its pictures, and seeks.
TEST_F(MoviePlayerTest, AMovieWhoseSoundCannotBeDecodedPlaysItsPictures) {
    const QString path = folder_.filePath("broken sound.mov");
    writePatternMovie(path, PatternMovieSpec{QSize(320, 240), kPlayerFps, 45, true});
    testing::zeroAudioConfig(path);
    auto player = open(path);
    ASSERT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay) << player->errorText();
    EXPECT_TRUE(player->hasVideo());
    const auto log = player->errorLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("sound") != std::string::npos;
    }));
    const SeekResult sought = seekAndWait(*player, milliseconds(500));
    EXPECT_TRUE(sought.finished);
    EXPECT_EQ(shownIndex(*player), frameAt(500, 45));
    int ends = 0;
    player->addEventObserver([&](MoviePlayerEvent event) { ends += event == MoviePlayerEvent::PlayedToEnd; });
    playOnceDecoded(*player);
    clock_.advance(2s);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(shownIndex(*player), 44);
}

// Files that name other files are refused, without blocking on or reading what they name.
class MoviePlayerListFileTest : public MoviePlayerTest, public ::testing::WithParamInterface<testing::ListFileCase> {};

TEST_P(MoviePlayerListFileTest, IsRefusedWithoutBlocking) {
    QTemporaryDir elsewhere;
    const QString pipe = folder_.filePath("segment.ts");
    const QString list =
        testing::writeListFileCase(GetParam(), folder_.path(), elsewhere.path(), movie("plain.mov"), pipe);

    std::shared_ptr<MoviePlayer> player;
    EXPECT_TRUE(testing::runWithoutBlockingOnPipe([&] { player = open(list); }, pipe)) << "opening blocked";
    ASSERT_TRUE(player);
    EXPECT_EQ(player->status(), MoviePlayerStatus::Failed);
    EXPECT_FALSE(player->hasVideo());
    EXPECT_FALSE(player->hasAudio());
    EXPECT_EQ(player->duration(), MediaTime::zero());
}

INSTANTIATE_TEST_SUITE_P(Lists, MoviePlayerListFileTest, ::testing::ValuesIn(testing::listFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Pipes and devices named directly are refused too, without blocking.
TEST_F(MoviePlayerTest, APipeOrADeviceIsNeverRead) {
    const QString pipe = folder_.filePath("pipe.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& path : {pipe, QStringLiteral("/dev/zero"), folder_.path()}) {
        std::shared_ptr<MoviePlayer> player;
        EXPECT_TRUE(testing::runWithoutBlockingOnPipe([&] { player = open(path); }, pipe)) << path.toStdString();
        ASSERT_TRUE(player);
        EXPECT_EQ(player->status(), MoviePlayerStatus::Failed) << path.toStdString();
    }
}

// A terminal named as a movie is refused without becoming the program's terminal: a program started from the
// desktop may lead a session of its own with none, and a terminal opened there without O_NOCTTY would take it on (and
// its hangup). Checked in a child that leads a new session.
TEST(MediaFileInput, ATerminalNamedAsAMovieDoesNotBecomeTheControllingTerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const char* name = ::ptsname(master);
    ASSERT_NE(name, nullptr);
    const QString terminal = QString::fromLocal8Bit(name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setsid() < 0)
            ::_exit(2);
        std::string error;
        if (movie::openMediaFile(terminal, error))
            ::_exit(3);
        // Only a process with a controlling terminal can open /dev/tty.
        ::_exit(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the terminal became the child's; 2: no new session; 3: opened as a movie";
}

// A link is followed to what it leads to, which is then checked like any file: a movie plays, a pipe is refused.
TEST_F(MoviePlayerTest, ALinkIsFollowedAndWhatItLeadsToIsChecked) {
    const QString movie = folder_.filePath("real.mp4");
    testing::writeGreyMovie(movie, QSize(64, 48), 2);
    const QString pipe = folder_.filePath("pipe.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString toMovie = folder_.filePath("to-movie.mp4");
    const QString toPipe = folder_.filePath("to-pipe.mp4");
    ASSERT_TRUE(QFile::link(movie, toMovie));
    ASSERT_TRUE(QFile::link(pipe, toPipe));

    EXPECT_EQ(open(toMovie)->status(), MoviePlayerStatus::ReadyToPlay);
    std::shared_ptr<MoviePlayer> player;
    EXPECT_TRUE(testing::runWithoutBlockingOnPipe([&] { player = open(toPipe); }, pipe));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->status(), MoviePlayerStatus::Failed);
}

// Pictures larger than any output are handed out shrunk to fit within 3840 x 2160, aspect kept; the movie's own
// size is still its natural size.
struct FitCase {
    const char* name;
    QSize movie;
    QSize frame;
};

class MoviePlayerFitTest : public MoviePlayerTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(MoviePlayerFitTest, FramesFitWithinTheLargestOutput) {
    const FitCase& c = GetParam();
    const QString path = folder_.filePath("sized.mp4");
    testing::writeGreyMovie(path, c.movie, 2);
    auto player = open(path);
    ASSERT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay) << player->errorText();
    EXPECT_EQ(player->naturalSize(), c.movie);
    // Decoding and shrinking pictures of up to 8K takes several seconds under a sanitizer on a busy machine.
    ASSERT_TRUE(player->waitForFrame(hostNow(), 6 * kWait));
    const VideoFrame frame = player->frameForHostTime(hostNow());
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(QSize(frame.width(), frame.height()), c.frame);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MoviePlayerFitTest,
                         ::testing::Values(FitCase{"Small", {640, 360}, {640, 360}},
                                           FitCase{"Uhd", {3840, 2160}, {3840, 2160}},
                                           FitCase{"Wide", {7680, 1080}, {3840, 540}},
                                           FitCase{"Tall", {1080, 4320}, {540, 2160}},
                                           FitCase{"FourByThree", {4000, 3000}, {2880, 2160}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures beyond 8K would cost the decoder hundreds of megabytes each: their track is left out, so a movie of
// nothing else fails.
TEST_F(MoviePlayerTest, PicturesLargerThan8KAreNotDecoded) {
    const QString path = folder_.filePath("beyond 8k.mp4");
    testing::writeGreyMovie(path, QSize(8200, 8200), 1);
    auto player = open(path);
    EXPECT_EQ(player->status(), MoviePlayerStatus::Failed);
    EXPECT_NE(player->errorText().find("pictures"), std::string::npos) << player->errorText();
}

struct ChildRun {
    bool ended = false;  // the child reported back within five minutes
    bool worked = false; // `work` returned true
    long peakGrowthKiB = 0;
};

// Runs `work` in a child process and reports how the child's peak resident size grew over it.
ChildRun runInChild(const std::function<bool()>& work) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        ::close(channel[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        ChildRun run;
        run.ended = true;
        run.worked = work();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        run.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
        [[maybe_unused]] const auto written = ::write(channel[1], &run, sizeof run);
        ::_exit(0);
    }
    ::close(channel[1]);
    ChildRun run;
    pollfd waiting{channel[0], POLLIN, 0};
    if (::poll(&waiting, 1, 300'000) != 1 || ::read(channel[0], &run, sizeof run) != sizeof run) {
        run = {};
        ::kill(child, SIGKILL);
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return run;
}

// A small file of 8192 x 8192 pictures, played through: it costs about what pictures of the largest output do,
// not gigabytes.
TEST_F(MoviePlayerTest, AMovieOfHugePicturesPlaysInBoundedMemory) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's shadow memory hides what the player costs, and forking under one is unreliable";
#endif
    constexpr int kFrames = 8;
    const QString path = folder_.filePath("huge.mp4");
    testing::writeGreyMovie(path, QSize(8192, 8192), kFrames);
    const ChildRun run = runInChild([&] {
        auto player = open(path);
        if (player->status() != MoviePlayerStatus::ReadyToPlay)
            return false;
        player->play();
        // Generous: the machine may be busy, and only the memory counts here.
        for (int k = 0; k < kFrames; ++k) {
            if (!player->waitForFrame(hostNow(), 4 * kWait) || player->frameForHostTime(hostNow()).isNull())
                return false;
            clock_.scheduler()->advance(100ms);
        }
        return true;
    });
    ASSERT_TRUE(run.ended) << "the child died or did not end";
    RecordProperty("peak_growth_mib", int(run.peakGrowthKiB / 1024));
    EXPECT_TRUE(run.worked) << "the movie did not play through";
    EXPECT_LT(run.peakGrowthKiB, 768 * 1024) << "peak grew by " << run.peakGrowthKiB / 1024 << " MiB";
}

// The video decoder runs on a small fixed number of threads, whatever the cores, beside the decode thread.
TEST_F(MoviePlayerTest, DecodesOnAFewThreads) {
    const auto threadIds = [] {
        const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return std::set<QString>(ids.begin(), ids.end());
    };
    const QString path = movie("plain.mov");
    const auto before = threadIds();
    auto player = open(path);
    playOnceDecoded(*player);
    clock_.advance(100ms);
    ASSERT_TRUE(player->waitForFrame(hostNow(), kWait));
    const auto during = threadIds();
    const auto added = std::count_if(during.begin(), during.end(), [&](const QString& id) { return !before.count(id); });
    EXPECT_LE(added, 1 + MoviePlayer::kDefaultDecoderThreads);
}

TEST_F(MoviePlayerTest, AMovieCutShortFailsToOpen) {
    const QString whole = movie("plain.mov");
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString path = folder_.filePath("cut.mov");
    QFile cut(path);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    auto player = open(path);
    EXPECT_EQ(player->status(), MoviePlayerStatus::Failed);
    EXPECT_FALSE(player->errorText().empty());
}

// Damage inside the pictures' data: what the decoder rejects is noted, playback goes on to the end.
TEST_F(MoviePlayerTest, DamagedDataMidFileIsNotedAndPlaybackGoesOn) {
    const QString whole = movie("long.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 90, false, 1000, 0.5, true});
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype mdat = bytes.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    const qsizetype moov = bytes.indexOf("moov", mdat);
    ASSERT_GT(moov, mdat);
    // Scramble a stretch in the middle of the media data.
    const qsizetype from = mdat + (moov - mdat) / 3;
    std::uint32_t state = 12345;
    for (qsizetype i = from; i < from + (moov - mdat) / 3; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 24);
    }
    file.seek(0);
    file.write(bytes);
    file.close();

    auto player = open(whole);
    ASSERT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay) << player->errorText();
    int ends = 0;
    player->addEventObserver([&](MoviePlayerEvent event) { ends += event == MoviePlayerEvent::PlayedToEnd; });
    player->play();
    for (int step = 0; step < 100; ++step) {
        clock_.advance(33ms);
        player->waitForFrame(hostNow(), kWait);
        player->frameForHostTime(hostNow());
    }
    EXPECT_EQ(ends, 1);
    EXPECT_GT(player->statistics().decodeErrors, 0);
    EXPECT_FALSE(player->errorLog().empty());
}

// The file loses its tail while it plays (its index was read at opening): the player fails once, saying why,
// stops, and still hands out the last frame it has.
TEST_F(MoviePlayerTest, AFileCutWhilePlayingFailsThePlayerOnce) {
    // Textured: far more data than FFmpeg reads ahead at opening.
    const QString path = movie("textured.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 90, false, 1000, 0.5, true});
    auto player = open(path);
    ASSERT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay);
    std::vector<MoviePlayerEvent> events;
    player->addEventObserver([&](MoviePlayerEvent event) { events.push_back(event); });
    ASSERT_TRUE(player->waitForFrame(hostNow(), kWait));
    testing::cutMovieData(path);
    player->play();
    for (int step = 0; step < 90 && player->status() != MoviePlayerStatus::Failed; ++step) {
        clock_.advance(33ms);
        ASSERT_TRUE(player->waitForFrame(hostNow(), kWait));
        player->frameForHostTime(hostNow());
    }
    ASSERT_EQ(player->status(), MoviePlayerStatus::Failed);
    clock_.advance(5s);
    EXPECT_EQ(events, std::vector<MoviePlayerEvent>{MoviePlayerEvent::Failed});
    EXPECT_NE(player->errorText().find("cut short"), std::string::npos) << player->errorText();
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_FALSE(player->frameForHostTime(hostNow()).isNull());
}

TEST_F(MoviePlayerTest, PlaysPicturesWithoutAnAudioServer) {
    auto player = open(movie("tone.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 30, true}));
    ASSERT_TRUE(player->hasAudio());
    playOnceDecoded(*player);
    clock_.advance(500ms);
    EXPECT_EQ(shownIndex(*player), frameAt(500, 30));
    EXPECT_FALSE(player->statistics().audioOutputOpen);
}

// The last owner lets go on another thread while the decoder works and the main thread pulls frames: nothing is
// touched after it is gone, and the decode thread ends on its own.
TEST_F(MoviePlayerTest, ReleasedOnAnotherThreadWhileDecoding) {
    const QString path = movie("long.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 90});
    for (int round = 0; round < 3; ++round) {
        auto player = open(path);
        std::optional<bool> seekFinished;
        player->addPeriodicTimeObserver(10ms, [](MediaTime) {});
        player->play();
        player->seek(seconds(2.5), [&](bool finished, MediaTime) { seekFinished = finished; });
        auto puller = player;
        std::promise<void> pulled;
        std::thread releaser([player = std::move(player), pulled = pulled.get_future()]() mutable {
            pulled.wait_for(kWait);
            player.reset();
        });
        clock_.advance(20ms);
        puller->frameForHostTime(hostNow());
        pulled.set_value();
        puller.reset();
        releaser.join();
        clock_.advance(500ms);
        EXPECT_TRUE(settleUntil([&] { return seekFinished.has_value(); }));
    }
    EXPECT_TRUE(MoviePlayer::waitForDecodeThreadsToEnd(kWait));
}

// ---- Opening in the background

// Holds a background open on the decode thread until the test lets it go, and says where the file was opened.
class OpenGate {
public:
    MoviePlayer::Options options() {
        MoviePlayer::Options options;
        options.openInBackground = true;
        options.willOpenFile = [this, open = open_.get_future().share()](const QString&) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard lock(mutex_);
                threadName_ = name;
            }
            open.wait_for(kWait);
        };
        return options;
    }
    void letOpen() { open_.set_value(); }
    std::string threadName() const {
        std::lock_guard lock(mutex_);
        return threadName_;
    }

private:
    std::promise<void> open_;
    mutable std::mutex mutex_;
    std::string threadName_;
};

struct BackgroundSeekCase {
    const char* name;
    std::optional<MediaTime> target; // none: only play() while opening
    std::int64_t reachedMs;          // -1: the end
};

void PrintTo(const BackgroundSeekCase& row, std::ostream* out) { *out << row.name; }

class MoviePlayerBackgroundTest : public MoviePlayerTest, public ::testing::WithParamInterface<BackgroundSeekCase> {};

// While the file opens the player knows nothing of it and shows nothing; a play and a seek asked for meanwhile are
// taken up once it is open, the seek held within the movie then.
TEST_P(MoviePlayerBackgroundTest, OpensOnItsDecodeThreadAndTakesUpWhatWasAskedMeanwhile) {
    const BackgroundSeekCase& row = GetParam();
    const QString path = movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 30});
    OpenGate gate;
    auto player = open(path, gate.options());
    std::vector<MoviePlayerEvent> events;
    player->addEventObserver([&](MoviePlayerEvent event) { events.push_back(event); });
    std::optional<SeekResult> sought;
    if (row.target)
        player->seek(*row.target, [&](bool finished, MediaTime reached) { sought = SeekResult{finished, reached}; });
    player->play();
    clock_.advance(100ms);

    EXPECT_EQ(player->status(), MoviePlayerStatus::Opening);
    EXPECT_EQ(player->duration(), MediaTime::zero());
    EXPECT_EQ(player->naturalSize(), QSize());
    EXPECT_FALSE(player->hasVideo());
    EXPECT_EQ(player->rate(), 1.0);
    EXPECT_EQ(player->currentTime(), MediaTime::zero()) << "the clock waits for the file";
    EXPECT_TRUE(player->frameForHostTime(hostNow()).isNull());
    EXPECT_FALSE(player->waitForFrame(hostNow(), 0ms)) << "a pick while opening is not final";
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(sought.has_value());

    gate.letOpen();
    ASSERT_TRUE(settleUntil([&] { return !events.empty() && (!row.target || sought); }));
    // Played from the end on, it reaches the end again at once.
    EXPECT_EQ(events.front(), MoviePlayerEvent::ReadyToPlay);
    EXPECT_EQ(std::count(events.begin(), events.end(), MoviePlayerEvent::ReadyToPlay), 1);
    EXPECT_EQ(gate.threadName(), MoviePlayer::kDecodeThreadName);
    EXPECT_EQ(player->status(), MoviePlayerStatus::ReadyToPlay);
    EXPECT_EQ(player->naturalSize(), QSize(320, 240));
    EXPECT_NEAR(player->duration().seconds(), 1.0, 0.05);
    const std::int64_t reached =
        row.reachedMs < 0 ? std::llround(player->duration().seconds() * 1000) : row.reachedMs;
    if (row.target) {
        EXPECT_TRUE(sought->finished);
        EXPECT_EQ(std::llround(sought->reached.seconds() * 1000), reached);
    }
    EXPECT_EQ(shownIndex(*player), frameAt(reached, 30));
    if (row.reachedMs >= 0) {
        ASSERT_TRUE(settleUntil([&] { return !player->isWaitingToPlay(); }));
        EXPECT_EQ(shownIndex(*player), frameAt(reached, 30)) << "held until the decoder is ahead";
        clock_.advance(200ms);
        EXPECT_EQ(shownIndex(*player), frameAt(reached + 200, 30)) << "plays on from there";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MoviePlayerBackgroundTest,
    ::testing::Values(BackgroundSeekCase{"PlayOnly", std::nullopt, 0},
                      BackgroundSeekCase{"SeekWithin", milliseconds(500), 500},
                      BackgroundSeekCase{"SeekPastTheEnd", seconds(99), -1},
                      BackgroundSeekCase{"SeekToInfinity", MediaTime::positiveInfinity(), -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that does not open in the background fails the player once, with a reason; what was asked meanwhile
// ends unfinished, and a pipe holds up no thread.
TEST_F(MoviePlayerTest, ABackgroundOpenThatFailsSaysSoOnce) {
    const QString pipe = folder_.filePath("pipe.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString text = folder_.filePath("text.mov");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("just some text\n").repeated(50));
    }
    for (const QString& path : {folder_.filePath("missing.mov"), text, pipe, QString()}) {
        SCOPED_TRACE(path.toStdString());
        OpenGate gate;
        auto player = open(path, gate.options());
        std::vector<MoviePlayerEvent> events;
        player->addEventObserver([&](MoviePlayerEvent event) { events.push_back(event); });
        std::optional<SeekResult> sought;
        player->seek(seconds(0.5), [&](bool finished, MediaTime reached) { sought = SeekResult{finished, reached}; });
        player->play();
        gate.letOpen();
        ASSERT_TRUE(settleUntil([&] { return !events.empty() && sought; }));
        EXPECT_FALSE(waitBriefly([&] { clock_.settle(); return events.size() > 1; }));
        EXPECT_EQ(events, std::vector<MoviePlayerEvent>{MoviePlayerEvent::Failed});
        EXPECT_EQ(player->status(), MoviePlayerStatus::Failed);
        EXPECT_FALSE(player->errorText().empty());
        EXPECT_FALSE(sought->finished);
        EXPECT_EQ(player->rate(), 0.0);
        EXPECT_TRUE(player->frameForHostTime(hostNow()).isNull());
        EXPECT_TRUE(player->waitForFrame(hostNow(), kWait));
    }
    EXPECT_TRUE(MoviePlayer::waitForDecodeThreadsToEnd(kWait));
}

// Let go while its file opens: the open finishes on the decode thread, which then ends; the seek asked for ends
// unfinished and nothing else is called.
TEST_F(MoviePlayerTest, ReleasedWhileOpeningInTheBackground) {
    const QString path = movie("plain.mov", PatternMovieSpec{QSize(320, 240), kPlayerFps, 30});
    OpenGate gate;
    auto player = open(path, gate.options());
    int events = 0;
    player->addEventObserver([&](MoviePlayerEvent) { ++events; });
    std::optional<bool> finished;
    player->seek(seconds(0.5), [&](bool done, MediaTime) { finished = done; });
    player.reset();
    gate.letOpen();
    EXPECT_TRUE(MoviePlayer::waitForDecodeThreadsToEnd(kWait));
    clock_.settle();
    EXPECT_EQ(finished, std::optional<bool>(false));
    EXPECT_EQ(events, 0);
}

} // namespace
} // namespace platform

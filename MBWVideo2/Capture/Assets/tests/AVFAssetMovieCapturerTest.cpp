#include "MBWVideo2/Capture/Assets/AVFAssetMovieCapturer.h"
#include "MBWVideo2/Capture/Assets/AVFAssetStillCapturer.h"
#include "MBWVideo2/Capture/Assets/ParkedMoviePlayers.h"

#include "MBWVideo2/Capture/Assets/tests/CapturerTestState.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Movie/testing/PatternMovie.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using platform::MediaTime;
using platform::MoviePlayer;
using testing::TestStore;
using Capturer = AVFAssetMovieCapturer<testing::TestState>;

constexpr auto kWait = 10s; // bound on waiting for the decode thread; never reached when things work
constexpr int kFps = 30;
constexpr int kFrames = 60; // a 2 s movie

MediaTime seconds(double s) { return MediaTime::makeWithSeconds(s, 1000); }
std::int64_t ms(const MediaTime& time) { return std::llround(time.seconds() * 1000); }

class MovieCapturerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        path_ = folder_.filePath(QStringLiteral("pattern.mov"));
        platform::testing::writePatternMovie(path_, platform::testing::PatternMovieSpec{QSize(160, 120), kFps, kFrames});
    }
    // Players parked by a test's capturers are its own.
    void TearDown() override { ParkedMoviePlayers::shared().clear(); }

    std::shared_ptr<AVFURLAssetStream> movieStream(const QString& name = QStringLiteral("movie")) const {
        return std::make_shared<AVFURLAssetStream>(name, QUrl::fromLocalFile(path_));
    }

    MoviePlayer::Options playerOptions() const {
        MoviePlayer::Options options;
        options.scheduler = clock_.scheduler();
        options.audioServer = "unix:" + folder_.filePath(QStringLiteral("no-audio-server")).toStdString();
        return options;
    }

    std::shared_ptr<Capturer> make(const std::shared_ptr<AVFURLAssetStream>& stream) {
        auto capturer = Capturer::make(store_.stateAndActions(), stream, playerOptions());
        // The set-up's seek holds the clock until the decoder has its frame.
        EXPECT_TRUE(capturer->player()->waitForFrame(hostNow(), kWait));
        clock_.settle();
        return capturer;
    }

    platform::MediaTime hostNow() const {
        return MediaTime::make(clock_.now().time_since_epoch().count(), 1'000'000'000);
    }

    // Runs the main queue until `done` holds, giving the decode thread time in between.
    bool settleUntil(const std::function<bool()>& done) {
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

    bool seekSettled(const std::shared_ptr<ObservableSeekableVideo>& state) {
        return settleUntil([&] { return state->nextSeekPosition.get() == MediaTime::indefinite(); });
    }

    QTemporaryDir folder_;
    QString path_;
    TestStore store_;
    platform::VirtualClock clock_;
};

// ---- Creation

TEST_F(MovieCapturerTest, OpensTheInputsFileStoppedAtTheStart) {
    const auto stream = movieStream();
    const auto capturer = make(stream);
    ASSERT_NE(capturer->player(), nullptr);
    EXPECT_EQ(capturer->player()->status(), platform::MoviePlayerStatus::ReadyToPlay);
    EXPECT_EQ(capturer->url(), QUrl::fromLocalFile(path_));
    EXPECT_EQ(capturer->player()->rate(), 0.0);
    EXPECT_EQ(capturer->player()->currentTime(), MediaTime::zero());
    EXPECT_FALSE(stream->observableState()->isPlaying.get());
    EXPECT_TRUE(capturer->hasTimeObserver());
    // Seeking, playing, the seek target and the store.
    EXPECT_EQ(capturer->subscriptionCount(), 4u);
}

TEST_F(MovieCapturerTest, AutoPlayStartsThePlayerThroughThePlaybackState) {
    const auto stream = movieStream();
    stream->setAutoPlay(true);
    const auto capturer = make(stream);
    EXPECT_TRUE(stream->observableState()->isPlaying.get());
    EXPECT_EQ(capturer->player()->rate(), 1.0);
}

TEST_F(MovieCapturerTest, StartsWhereTheSharedPlayheadIsAndPlaysWhenAlreadyPlaying) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    state->playheadPosition.set(seconds(1.2));
    state->isPlaying.set(true);
    const auto capturer = make(stream);
    // The clock runs once the decoder is ahead of the seek.
    ASSERT_TRUE(settleUntil([&] {
        return capturer->player()->currentTime() >= seconds(1.2) && !capturer->player()->isWaitingToPlay();
    }));
    EXPECT_EQ(capturer->player()->rate(), 1.0);
    EXPECT_EQ(ms(capturer->player()->currentTime()), 1200);
    clock_.advance(100ms);
    EXPECT_EQ(ms(capturer->player()->currentTime()), 1300);
    EXPECT_EQ(ms(state->playheadPosition.get()), 1300);
}

// Without a file there is no capturer; a file that is no regular file gets a failed player, and never blocks.
struct NoFileCase {
    const char* name;
    std::function<void()> make;
};

void PrintTo(const NoFileCase& row, std::ostream* out) { *out << row.name; }

class CreationWithoutAFile : public ::testing::TestWithParam<NoFileCase> {};

TEST_P(CreationWithoutAFile, ThrowsNoURL) {
    try {
        GetParam().make();
        FAIL() << "a capturer was made";
    } catch (const AVFAssetCapturerErrors& error) {
        EXPECT_EQ(error, AVFAssetCapturerErrors(AVFAssetCapturerErrors::NoURL));
        EXPECT_EQ(error.errorCase(), AVFAssetCapturerErrors::Case::NoURL);
        EXPECT_STREQ(error.what(), "NoURL");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CreationWithoutAFile,
    ::testing::Values(
        NoFileCase{"MovieWithoutAsset",
                   [] { Capturer::make(TestStore().stateAndActions(), std::make_shared<AVFURLAssetStream>("m")); }},
        NoFileCase{"MovieOnAWebAddress",
                   [] {
                       Capturer::make(TestStore().stateAndActions(),
                                      std::make_shared<AVFURLAssetStream>("m", QUrl("https://example.com/m.mov")));
                   }},
        NoFileCase{"NoMovieStream", [] { Capturer::make(TestStore().stateAndActions(), nullptr); }},
        NoFileCase{"StillWithoutURL",
                   [] {
                       AVFAssetStillCapturer<testing::TestState>::make(
                           TestStore().stateAndActions(), std::make_shared<StaticImageStream>(QStringLiteral("s")));
                   }},
        NoFileCase{"NoStillStream",
                   [] { AVFAssetStillCapturer<testing::TestState>::make(TestStore().stateAndActions(), nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieCapturerTest, APipeGetsAFailedPlayerWithoutBlocking) {
    const QString fifo = folder_.filePath(QStringLiteral("pipe.mov"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto stream = std::make_shared<AVFURLAssetStream>(QStringLiteral("pipe"), QUrl::fromLocalFile(fifo));
    auto made = std::make_shared<std::promise<std::shared_ptr<Capturer>>>();
    auto future = made->get_future();
    // Opening a pipe would wait for a writer: on a thread of its own, so that the suite does not hang. The thread
    // is joined when it finished, so its copies of the input are gone before the test goes on.
    std::thread worker([made, store = store_.stateAndActions(), stream, options = playerOptions()] {
        made->set_value(Capturer::make(store, stream, options));
    });
    const bool finished = future.wait_for(5s) == std::future_status::ready;
    if (finished)
        worker.join();
    else
        worker.detach();
    ASSERT_TRUE(finished) << "making the capturer blocked";
    const auto capturer = future.get();
    // The player opens the file on its own thread: it fails there, and that thread goes on.
    EXPECT_TRUE(settleUntil([&] { return capturer->player()->status() == platform::MoviePlayerStatus::Failed; }))
        << "opening the pipe blocked";
    clock_.settle();
}

// ---- Transport from the playback state

TEST_F(MovieCapturerTest, PlaysAndStopsWithIsPlayingAndWritesThePlayhead) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    const auto& player = capturer->player();

    state->isPlaying.set(true);
    EXPECT_EQ(player->rate(), 1.0);
    clock_.advance(500ms);
    EXPECT_EQ(ms(state->playheadPosition.get()), 500);

    state->isPlaying.set(false);
    EXPECT_EQ(player->rate(), 0.0);
    clock_.advance(500ms);
    EXPECT_EQ(ms(player->currentTime()), 500);
    EXPECT_EQ(ms(state->playheadPosition.get()), 500);

    state->isPlaying.set(true);
    clock_.advance(250ms);
    EXPECT_EQ(ms(state->playheadPosition.get()), 750);
}

TEST_F(MovieCapturerTest, PlayheadFollowsEveryTwentiethOfASecond) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    std::vector<std::int64_t> written;
    auto token = state->playheadPosition.publisher().sink([&](const MediaTime& t) { written.push_back(ms(t)); });
    written.clear();
    state->isPlaying.set(true);
    clock_.advance(200ms);
    EXPECT_EQ(written, (std::vector<std::int64_t>{0, 50, 100, 150, 200}));
}

TEST_F(MovieCapturerTest, DraggingWhilePlayingPausesSeeksAndResumes) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    const auto& player = capturer->player();
    state->isPlaying.set(true);
    clock_.advance(200ms);

    state->setSeekPosition(0.25); // isSeeking, then the target
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_TRUE(capturer->playWhenSeekStops());
    ASSERT_TRUE(seekSettled(state));
    EXPECT_EQ(state->playheadPosition.get(), state->positionPercentageToTime(0.25));

    state->setSeekPosition(0.75);
    ASSERT_TRUE(seekSettled(state));
    const MediaTime dragged = state->positionPercentageToTime(0.75);
    EXPECT_EQ(state->playheadPosition.get(), dragged);
    EXPECT_EQ(player->rate(), 0.0) << "resumed before the drag ended";
    EXPECT_TRUE(state->isPlaying.get()) << "a seek does not change the playing state";

    state->seekEnded();
    EXPECT_EQ(player->rate(), 1.0);
    EXPECT_FALSE(capturer->playWhenSeekStops());
    clock_.advance(100ms);
    EXPECT_GT(state->playheadPosition.get(), dragged);
    EXPECT_LE(state->playheadPosition.get(), dragged + seconds(0.1));
}

TEST_F(MovieCapturerTest, DraggingWhileStoppedStaysStopped) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    state->setSeekPosition(0.5);
    ASSERT_TRUE(seekSettled(state));
    state->seekEnded();
    EXPECT_EQ(capturer->player()->rate(), 0.0);
    EXPECT_FALSE(capturer->playWhenSeekStops());
    const MediaTime half = state->positionPercentageToTime(0.5);
    EXPECT_EQ(capturer->player()->currentTime(), half);
    EXPECT_EQ(state->playheadPosition.get(), half);
}

// The completion writes where the player landed: the end for +infinity, the start for a time before it.
struct SeekCase {
    const char* name;
    MediaTime target;
    std::int64_t reachedMs; // -1: the movie's duration
};

void PrintTo(const SeekCase& row, std::ostream* out) { *out << row.name; }

class MovieCapturerSeekTest : public MovieCapturerTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(MovieCapturerSeekTest, PlayheadIsTheTimeReached) {
    const SeekCase& row = GetParam();
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    const MediaTime duration = capturer->player()->duration();
    std::vector<MediaTime> written;
    auto token = state->playheadPosition.publisher().sink([&](const MediaTime& t) { written.push_back(t); });
    state->nextSeekPosition.set(row.target);
    ASSERT_TRUE(seekSettled(state));
    clock_.settle();
    // Views show every playhead written: none may lie outside the movie.
    for (const MediaTime& t : written)
        EXPECT_TRUE(t >= MediaTime::zero() && t <= duration) << t.seconds();
    const MediaTime reached = row.reachedMs < 0 ? capturer->player()->duration() : seconds(row.reachedMs / 1000.0);
    EXPECT_EQ(state->playheadPosition.get(), reached);
    EXPECT_EQ(capturer->player()->currentTime(), reached);
}

INSTANTIATE_TEST_SUITE_P(Targets, MovieCapturerSeekTest,
                         ::testing::Values(SeekCase{"Inside", seconds(0.8), 800},
                                           SeekCase{"End", MediaTime::positiveInfinity(), -1},
                                           SeekCase{"PastTheEnd", seconds(30), -1},
                                           SeekCase{"BeforeTheStart", seconds(-1), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieCapturerTest, TheEndActionLandsOnTheEnd) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    stream->gotoEnd();
    ASSERT_TRUE(seekSettled(state));
    EXPECT_EQ(state->playheadPosition.get(), capturer->player()->duration());
}

TEST_F(MovieCapturerTest, IndefiniteTargetSeeksNowhere) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    state->nextSeekPosition.set(seconds(1));
    ASSERT_TRUE(seekSettled(state));
    state->nextSeekPosition.set(MediaTime::indefinite());
    clock_.settle();
    EXPECT_EQ(ms(capturer->player()->currentTime()), 1000);
    EXPECT_EQ(ms(state->playheadPosition.get()), 1000);
}

// A target set while an earlier seek is under way stays pending until its own seek lands.
TEST_F(MovieCapturerTest, ALaterTargetStaysPendingUntilReached) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    state->nextSeekPosition.set(seconds(1.5));
    state->nextSeekPosition.set(seconds(0.4));
    ASSERT_TRUE(seekSettled(state));
    EXPECT_EQ(ms(state->playheadPosition.get()), 400);
    EXPECT_EQ(ms(capturer->player()->currentTime()), 400);
}

// At the end the player stops; the capturer neither rewinds nor changes the playing state.
TEST_F(MovieCapturerTest, PlayingToTheEndLeavesTheStateAlone) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    bool ended = false;
    capturer->player()->addEventObserver([&](platform::MoviePlayerEvent event) {
        ended = ended || event == platform::MoviePlayerEvent::PlayedToEnd;
    });
    state->isPlaying.set(true);
    clock_.advance(2500ms);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(state->isPlaying.get());
    EXPECT_EQ(capturer->player()->rate(), 0.0);
    EXPECT_EQ(capturer->player()->currentTime(), capturer->player()->duration());
    EXPECT_EQ(state->playheadPosition.get(), capturer->player()->duration());
    clock_.advance(1s);
    EXPECT_EQ(state->playheadPosition.get(), capturer->player()->duration()) << "rewound";
}

// ---- Store, reuse and destruction

TEST_F(MovieCapturerTest, AdoptsTheNewerValueOfItsInputFromTheStore) {
    const auto stream = movieStream();
    const auto capturer = make(stream);
    const auto newer = std::dynamic_pointer_cast<AVFURLAssetStream>(stream->deepCopy());
    ASSERT_NE(newer, nullptr);
    newer->setName(QStringLiteral("renamed"));
    const auto unrelated = movieStream(QStringLiteral("other"));

    store_.publish({unrelated, newer});
    EXPECT_EQ(capturer->stream(), newer);
    store_.publish({unrelated}); // gone from the state: kept
    EXPECT_EQ(capturer->stream(), newer);
    auto still = std::make_shared<StaticImageStream>(QStringLiteral("still"));
    still->setId(stream->id());
    store_.publish({still}); // another kind with the same id: ignored
    EXPECT_EQ(capturer->stream(), newer);
}

TEST_F(MovieCapturerTest, ReuseForTheSameInputLeavesPlaybackUndisturbed) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    state->isPlaying.set(true);
    clock_.advance(300ms);
    const auto newer = stream->deepCopy();
    capturer->capturerBeingReused(newer);
    EXPECT_EQ(capturer->stream(), stream) << "rebound for the same input";
    EXPECT_EQ(capturer->player()->rate(), 1.0);
    clock_.advance(200ms);
    EXPECT_EQ(ms(state->playheadPosition.get()), 500);
}

TEST_F(MovieCapturerTest, ReuseForAnotherInputOnTheFileSetsUpAgainOnce) {
    const auto first = movieStream(QStringLiteral("first"));
    const auto second = movieStream(QStringLiteral("second"));
    const auto state = first->observableState();
    ASSERT_EQ(state, second->observableState()) << "inputs on one file share their playback state";
    const auto capturer = make(first);

    // How often the playhead is written over a stretch of play from the start, with the set-up as it is now.
    const auto writesPerStretch = [&] {
        state->nextSeekPosition.set(MediaTime::zero());
        EXPECT_TRUE(seekSettled(state));
        int writes = 0;
        auto token = state->playheadPosition.publisher().sink([&](const MediaTime&) { ++writes; });
        writes = 0;
        state->isPlaying.set(true);
        clock_.advance(500ms);
        state->isPlaying.set(false);
        clock_.settle();
        return writes;
    };
    const int once = writesPerStretch();
    ASSERT_GT(once, 5);

    const auto player = capturer->player();
    state->nextSeekPosition.set(seconds(0.7));
    ASSERT_TRUE(seekSettled(state));
    for (int i = 0; i < 5; ++i) {
        capturer->capturerBeingReused(i % 2 == 0 ? second : first);
        clock_.settle();
    }
    ASSERT_TRUE(player->waitForFrame(hostNow(), kWait)) << "the set-up's seek did not land";
    EXPECT_EQ(capturer->stream(), second);
    EXPECT_EQ(capturer->player(), player) << "the player is kept";
    EXPECT_EQ(player->currentTime(), seconds(0.7)) << "moved to the shared playhead, where it was";
    EXPECT_EQ(capturer->subscriptionCount(), 4u);
    // The player's own thread decides where a stretch's last write falls, so one more or less is no pile-up; five
    // reuses that each added an observer would multiply the writes.
    const int again = writesPerStretch();
    EXPECT_GE(again, once - 1);
    EXPECT_LE(again, once + 1) << "time observers piled up";

    capturer->capturerBeingReused(std::make_shared<StaticImageStream>(QStringLiteral("still")));
    EXPECT_EQ(capturer->stream(), second) << "taken by another kind of input";
}

// The factory may be asked for another input on the movie on any thread, while the main thread hands the
// capturer newer values from the store and works the transport. Run under ThreadSanitizer, many times.
TEST_F(MovieCapturerTest, AnotherInputAskedForOnAnotherThreadIsTakenOnTheMainThread) {
    const auto first = movieStream(QStringLiteral("first"));
    const auto second = movieStream(QStringLiteral("second"));
    const auto state = first->observableState();
    const auto capturer = make(first);
    constexpr int kRequests = 40;

    std::atomic<bool> asked{false};
    std::thread other([&] {
        for (int i = 0; i < kRequests; ++i) {
            capturer->capturerBeingReused(i % 2 == 0 ? second : first);
            std::this_thread::yield();
        }
        capturer->capturerBeingReused(second);
        asked = true;
    });
    for (int turn = 0; !asked || turn < 20; ++turn) {
        store_.publish({first->deepCopy(), second->deepCopy()});
        EXPECT_NE(capturer->stream(), nullptr);
        state->isPlaying.set(turn % 2 == 0);
        clock_.settle();
    }
    other.join();
    clock_.settle();

    EXPECT_EQ(capturer->stream()->id(), second->id()) << "the last input asked for";
    EXPECT_EQ(capturer->subscriptionCount(), 4u);
    EXPECT_TRUE(capturer->hasTimeObserver());
    // The input taken last drives the player.
    state->isPlaying.set(true);
    clock_.settle();
    EXPECT_EQ(capturer->player()->rate(), 1.0);
}

// Destruction asked for on another thread happens on the main thread, and a reuse queued before it does not bring
// the capturer back to life.
TEST_F(MovieCapturerTest, DestroyedFromAnotherThreadFollowsNothingAfterwards) {
    const auto first = movieStream(QStringLiteral("first"));
    const auto second = movieStream(QStringLiteral("second"));
    const auto state = first->observableState();
    const auto capturer = make(first);
    std::thread other([&] {
        capturer->capturerBeingReused(second);
        capturer->capturerBeingDestroyed();
        capturer->capturerBeingReused(first);
    });
    for (int turn = 0; turn < 20; ++turn) {
        state->isPlaying.set(turn % 2 == 0);
        clock_.settle();
    }
    other.join();
    clock_.settle();

    EXPECT_EQ(capturer->subscriptionCount(), 0u);
    EXPECT_FALSE(capturer->hasTimeObserver());
    state->isPlaying.set(true);
    clock_.settle();
    EXPECT_EQ(capturer->player()->rate(), 0.0);
}

TEST_F(MovieCapturerTest, DestroyedStopsThePlayerAndFollowsNothing) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto capturer = make(stream);
    state->isPlaying.set(true);
    clock_.advance(300ms);

    capturer->capturerBeingDestroyed();
    EXPECT_EQ(capturer->player()->rate(), 0.0);
    EXPECT_FALSE(capturer->hasTimeObserver());
    EXPECT_EQ(capturer->subscriptionCount(), 0u);
    EXPECT_TRUE(state->isPlaying.get());

    state->isPlaying.set(false);
    state->isPlaying.set(true);
    clock_.advance(300ms);
    EXPECT_EQ(capturer->player()->rate(), 0.0);
    EXPECT_EQ(ms(state->playheadPosition.get()), 300);
    state->nextSeekPosition.set(seconds(1));
    clock_.settle();
    EXPECT_EQ(ms(capturer->player()->currentTime()), 300);

    capturer->capturerBeingDestroyed(); // again: only pauses
    EXPECT_EQ(capturer->player()->rate(), 0.0);
}

// ---- A capturer made again for the file of one dropped a moment ago (a scene switched away from and back)

// Its player stood paused where the input was left; a new player would open the file and decode from the key
// frame before that time while the output waits.
TEST_F(MovieCapturerTest, MadeAgainSoonAfterTheDroppedOnePlaysOnWithItsPlayerUnsought) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    state->isPlaying.set(true);
    const auto first = make(stream);
    ASSERT_TRUE(settleUntil([&] { return !first->player()->isWaitingToPlay(); }));
    clock_.advance(520ms);
    ASSERT_TRUE(first->player()->waitForFrame(hostNow(), kWait));
    first->capturerBeingDestroyed();
    // Stopped between two ticks of the playhead's observer: the playhead is where the player stopped.
    EXPECT_EQ(ms(state->playheadPosition.get()), ms(first->player()->currentTime()));
    EXPECT_EQ(ParkedMoviePlayers::shared().count(), 1u);
    const auto decoded = first->player()->statistics().decodedFrames;

    const auto second = Capturer::make(store_.stateAndActions(), stream, playerOptions());
    clock_.settle();
    ASSERT_EQ(second->player(), first->player());
    EXPECT_EQ(ParkedMoviePlayers::shared().count(), 0u);
    // No seek, no wait for the decoder: the clock runs at once, from where it stood, with its picture.
    EXPECT_FALSE(second->player()->isWaitingToPlay());
    EXPECT_EQ(second->player()->rate(), 1.0);
    EXPECT_EQ(ms(second->player()->currentTime()), 520);
    const platform::VideoFrame frame = second->player()->frameForHostTime(hostNow());
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(std::llround(frame.presentationTime().seconds() * kFps), 15);
    clock_.advance(100ms);
    EXPECT_EQ(ms(second->player()->currentTime()), 620);
    EXPECT_EQ(ms(state->playheadPosition.get()), 600) << "the playhead follows again";
    ASSERT_TRUE(second->player()->waitForFrame(hostNow(), kWait));
    // Nothing decoded again from the key frame at 0 s: at most the few pictures the player holds ahead.
    EXPECT_LE(second->player()->statistics().decodedFrames - decoded, MoviePlayer::kDefaultFramesAhead + 4);

    // The first capturer, ended once already, leaves the player it gave away alone.
    first->capturerBeingDestroyed();
    EXPECT_EQ(second->player()->rate(), 1.0);
}

// What comes between the drop and the new capturer decides whether the parked player is taken, and where it
// starts.
struct ParkedPlayerCase {
    const char* name;
    std::function<void(platform::VirtualClock&, const std::shared_ptr<ObservableSeekableVideo>&)> between;
    bool sameFile; // the new capturer is for the same file
    bool taken;
    std::int64_t startsAtMs;
};

void PrintTo(const ParkedPlayerCase& row, std::ostream* out) { *out << row.name; }

class ParkedPlayerTest : public MovieCapturerTest, public ::testing::WithParamInterface<ParkedPlayerCase> {};

TEST_P(ParkedPlayerTest, TakenOnlyWhileKeptAndSoughtOnlyWhenMoved) {
    const ParkedPlayerCase& row = GetParam();
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto first = make(stream);
    state->nextSeekPosition.set(seconds(0.5));
    ASSERT_TRUE(seekSettled(state));
    first->capturerBeingDestroyed();
    row.between(clock_, state);

    std::shared_ptr<AVFURLAssetStream> next = stream;
    if (!row.sameFile) {
        const QString other = folder_.filePath(QStringLiteral("other.mov"));
        platform::testing::writePatternMovie(other, platform::testing::PatternMovieSpec{QSize(160, 120), kFps, kFrames});
        next = std::make_shared<AVFURLAssetStream>(QStringLiteral("other"), QUrl::fromLocalFile(other));
        next->observableState()->playheadPosition.set(state->playheadPosition.get());
    }
    const auto second = make(next);
    EXPECT_EQ(second->player() == first->player(), row.taken);
    ASSERT_TRUE(settleUntil([&] { return !second->player()->isWaitingToPlay(); }));
    EXPECT_EQ(ms(second->player()->currentTime()), row.startsAtMs);
    EXPECT_EQ(ms(next->observableState()->playheadPosition.get()), row.startsAtMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParkedPlayerTest,
    ::testing::Values(
        ParkedPlayerCase{"RightAway", [](auto&, const auto&) {}, true, true, 500},
        ParkedPlayerCase{"JustBeforeItIsLetGo",
                         [](platform::VirtualClock& clock, const auto&) {
                             clock.advance(ParkedMoviePlayers::kKeptFor - 1ms);
                         },
                         true, true, 500},
        ParkedPlayerCase{"OnceItIsLetGo",
                         [](platform::VirtualClock& clock, const auto&) {
                             clock.advance(ParkedMoviePlayers::kKeptFor);
                         },
                         true, false, 500},
        // The transport moved the playhead while the scene was away: the player is taken and sought there.
        ParkedPlayerCase{"PlayheadMovedMeanwhile",
                         [](auto&, const std::shared_ptr<ObservableSeekableVideo>& state) {
                             state->playheadPosition.set(seconds(1.2));
                         },
                         true, true, 1200},
        ParkedPlayerCase{"AnotherFile", [](auto&, const auto&) {}, false, false, 500}),
    [](const ::testing::TestParamInfo<ParkedPlayerCase>& info) { return std::string(info.param.name); });

// A player parked at the movie's end, or with a playhead the transport put past it meanwhile: taken, it stands at
// the end and goes nowhere beyond it, and the playhead with it.
struct ParkedAtTheEndCase {
    const char* name;
    std::optional<double> playheadMeanwhile; // seconds; none leaves it where the player stopped
};

void PrintTo(const ParkedAtTheEndCase& row, std::ostream* out) { *out << row.name; }

class ParkedAtTheEndTest : public MovieCapturerTest, public ::testing::WithParamInterface<ParkedAtTheEndCase> {};

TEST_P(ParkedAtTheEndTest, StandsAtTheEnd) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto first = make(stream);
    state->isPlaying.set(true);
    ASSERT_TRUE(settleUntil([&] { return !first->player()->isWaitingToPlay(); }));
    clock_.advance(2500ms);
    ASSERT_EQ(first->player()->currentTime(), first->player()->duration());
    first->capturerBeingDestroyed();
    if (GetParam().playheadMeanwhile)
        state->playheadPosition.set(seconds(*GetParam().playheadMeanwhile));

    const auto second = Capturer::make(store_.stateAndActions(), stream, playerOptions());
    ASSERT_EQ(second->player(), first->player());
    ASSERT_TRUE(settleUntil([&] { return !second->player()->isWaitingToPlay(); }));
    clock_.advance(1s);
    EXPECT_EQ(second->player()->currentTime(), second->player()->duration());
    EXPECT_EQ(second->player()->rate(), 0.0);
    EXPECT_EQ(state->playheadPosition.get(), second->player()->duration());
}

INSTANTIATE_TEST_SUITE_P(Cases, ParkedAtTheEndTest,
                         ::testing::Values(ParkedAtTheEndCase{"WhereItStopped", std::nullopt},
                                           ParkedAtTheEndCase{"PastTheEnd", 3600.0},
                                           ParkedAtTheEndCase{"FarPastTheEnd", 1e9}),
                         [](const ::testing::TestParamInfo<ParkedAtTheEndCase>& info) {
                             return std::string(info.param.name);
                         });

// A few are kept, the oldest let go first, one per file; failed players are not kept.
TEST_F(MovieCapturerTest, ParkedPlayersAreFewAndOnePerFile) {
    ParkedMoviePlayers& parked = ParkedMoviePlayers::shared();
    std::vector<std::shared_ptr<MoviePlayer>> players;
    std::vector<ParkedMoviePlayers::Key> keys;
    for (std::size_t i = 0; i <= ParkedMoviePlayers::kMostParked; ++i) {
        const QString file = folder_.filePath(QStringLiteral("movie%1.mov").arg(i));
        ASSERT_TRUE(QFile::copy(path_, file));
        keys.push_back(ParkedMoviePlayers::Key::of(file, nullptr, {}));
        players.push_back(MoviePlayer::create(path_, playerOptions()));
        parked.park(keys.back(), players.back());
    }
    EXPECT_EQ(parked.count(), ParkedMoviePlayers::kMostParked);
    EXPECT_EQ(parked.take(keys.front()), nullptr);
    EXPECT_EQ(parked.take(keys.back()), players.back());
    EXPECT_EQ(parked.take(keys.back()), nullptr) << "taken twice";

    const auto again = MoviePlayer::create(path_, playerOptions());
    parked.park(keys[1], again);
    EXPECT_EQ(parked.take(keys[1]), again);
    EXPECT_EQ(parked.take(keys[1]), nullptr) << "the player it replaced stayed";

    parked.park(keys[0], MoviePlayer::create(folder_.filePath(QStringLiteral("missing.mov")), playerOptions()));
    EXPECT_EQ(parked.take(keys[0]), nullptr);
}

// Capturers of one file dropped and made on several threads at once: a parked player goes to one taker only.
TEST_F(MovieCapturerTest, AParkedPlayerGoesToOneTakerAtATime) {
    ParkedMoviePlayers& parked = ParkedMoviePlayers::shared();
    const auto key = ParkedMoviePlayers::Key::of(path_, clock_.scheduler().get(), {});
    std::vector<std::shared_ptr<MoviePlayer>> players;
    for (int i = 0; i < 4; ++i)
        players.push_back(MoviePlayer::create(path_, playerOptions()));
    std::mutex mutex;
    std::set<MoviePlayer*> held;
    std::atomic<int> twice{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, mine = players[std::size_t(i)]]() mutable {
            for (int turn = 0; turn < 200; ++turn) {
                if (mine) {
                    {
                        std::lock_guard lock(mutex);
                        held.erase(mine.get());
                    }
                    parked.park(key, std::exchange(mine, nullptr));
                } else if ((mine = parked.take(key))) {
                    std::lock_guard lock(mutex);
                    if (!held.insert(mine.get()).second)
                        ++twice;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(twice.load(), 0);
    EXPECT_LE(parked.count(), 1u) << "one per file";
}

// ---- What happens to the file at the path while its player is parked

// The new capturer decides from the file as it stands: another file at the path (or none) must not get the parked
// player's pictures of the old one.
struct FileMeanwhileCase {
    const char* name;
    // Done to the file at `path` between the drop and the new capturer; returns the path the new input names.
    std::function<QString(const QString& path, const QDir& folder)> between;
    bool taken;
    int framesNow; // frames of the movie the new player should show; 0 when none opens
};

void PrintTo(const FileMeanwhileCase& row, std::ostream* out) { *out << row.name; }

constexpr int kOtherFrames = 15; // the movie put in its place: half a second

QString otherMovie(const QDir& folder) {
    const QString other = folder.filePath(QStringLiteral("other.mov"));
    platform::testing::writePatternMovie(other, platform::testing::PatternMovieSpec{QSize(160, 120), kFps, kOtherFrames});
    return other;
}

class FileMeanwhileTest : public MovieCapturerTest, public ::testing::WithParamInterface<FileMeanwhileCase> {};

TEST_P(FileMeanwhileTest, TheParkedPlayerIsTakenOnlyForTheSameFile) {
    const FileMeanwhileCase& row = GetParam();
    const auto stream = movieStream();
    const auto state = stream->observableState();
    const auto first = make(stream);
    state->nextSeekPosition.set(seconds(0.25));
    ASSERT_TRUE(seekSettled(state));
    first->capturerBeingDestroyed();
    ASSERT_EQ(ParkedMoviePlayers::shared().count(), 1u);

    const QString now = row.between(path_, QDir(folder_.path()));
    const auto next = std::make_shared<AVFURLAssetStream>(QStringLiteral("movie"), QUrl::fromLocalFile(now));
    next->observableState()->playheadPosition.set(state->playheadPosition.get());
    const auto second = Capturer::make(store_.stateAndActions(), next, playerOptions());
    EXPECT_EQ(second->player() == first->player(), row.taken);
    ASSERT_TRUE(settleUntil([&] { return second->player()->status() != platform::MoviePlayerStatus::Opening; }));
    if (row.framesNow == 0) {
        EXPECT_EQ(second->player()->status(), platform::MoviePlayerStatus::Failed);
        return;
    }
    ASSERT_EQ(second->player()->status(), platform::MoviePlayerStatus::ReadyToPlay);
    EXPECT_EQ(std::llround(second->player()->duration().seconds() * kFps), row.framesNow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileMeanwhileTest,
    ::testing::Values(
        FileMeanwhileCase{"Unchanged", [](const QString& path, const QDir&) { return path; }, true, kFrames},
        FileMeanwhileCase{"ReplacedByAnotherMovie",
                          [](const QString& path, const QDir& folder) {
                              EXPECT_EQ(::rename(QFile::encodeName(otherMovie(folder)).constData(),
                                                 QFile::encodeName(path).constData()),
                                        0);
                              return path;
                          },
                          false, kOtherFrames},
        // Written over in place: the same inode.
        FileMeanwhileCase{"RewrittenInPlace",
                          [](const QString& path, const QDir& folder) {
                              QFile source(otherMovie(folder));
                              EXPECT_TRUE(source.open(QIODevice::ReadOnly));
                              QFile target(path);
                              EXPECT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
                              target.write(source.readAll());
                              return path;
                          },
                          false, kOtherFrames},
        FileMeanwhileCase{"Truncated",
                          [](const QString& path, const QDir&) {
                              EXPECT_TRUE(QFile::resize(path, 100));
                              return path;
                          },
                          false, 0},
        // Same size, same inode; only its times tell (set far off, whatever the file system's time granularity).
        FileMeanwhileCase{"TouchedWithAnotherTime",
                          [](const QString& path, const QDir&) {
                              const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
                              EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
                              return path;
                          },
                          false, kFrames},
        FileMeanwhileCase{"Deleted",
                          [](const QString& path, const QDir&) {
                              EXPECT_TRUE(QFile::remove(path));
                              return path;
                          },
                          false, 0},
        FileMeanwhileCase{"RenamedAway",
                          [](const QString& path, const QDir& folder) {
                              EXPECT_TRUE(QFile::rename(path, folder.filePath(QStringLiteral("away.mov"))));
                              return path;
                          },
                          false, 0},
        // A pipe put at the path: the new player fails without blocking, and the old one is not taken.
        FileMeanwhileCase{"ReplacedByAPipe",
                          [](const QString& path, const QDir&) {
                              EXPECT_TRUE(QFile::remove(path));
                              EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                              return path;
                          },
                          false, 0},
        // The same file named another way: a player of its own, since the playback state is the name's.
        FileMeanwhileCase{"ThroughASymlink",
                          [](const QString& path, const QDir& folder) {
                              const QString link = folder.filePath(QStringLiteral("link.mov"));
                              EXPECT_TRUE(QFile::link(path, link));
                              return link;
                          },
                          false, kFrames},
        FileMeanwhileCase{"WithADotSegment",
                          [](const QString&, const QDir& folder) {
                              return folder.path() + QStringLiteral("/./pattern.mov");
                          },
                          false, kFrames}),
    [](const ::testing::TestParamInfo<FileMeanwhileCase>& info) { return std::string(info.param.name); });

// A list of parked players apart from the shared one, never destroyed either: its timers hold it.
ParkedMoviePlayers& aListOfItsOwn() {
    static auto* lists = new std::vector<std::unique_ptr<ParkedMoviePlayers>>();
    return *lists->emplace_back(std::make_unique<ParkedMoviePlayers>());
}

// A player parked while its file was still opening, which then failed: the next capturer opens the file anew.
TEST_F(MovieCapturerTest, APlayerThatFailedWhileParkedIsNotHandedOut) {
    ParkedMoviePlayers& parked = ParkedMoviePlayers::shared();
    const QString notAMovie = folder_.filePath(QStringLiteral("not-a-movie.mov"));
    {
        QFile file(notAMovie);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    // The decode thread waits to open until the player is parked.
    std::promise<void> parkedNow;
    auto options = playerOptions();
    options.openInBackground = true;
    options.willOpenFile = [go = parkedNow.get_future().share()](const QString&) { go.wait(); };
    const auto key = ParkedMoviePlayers::Key::of(notAMovie, clock_.scheduler().get(), options.audioServer);
    auto player = MoviePlayer::create(notAMovie, options);
    const std::weak_ptr<MoviePlayer> weak = player;
    parked.park(key, std::move(player));
    ASSERT_EQ(parked.count(), 1u);
    parkedNow.set_value();
    ASSERT_TRUE(settleUntil([&] {
        const auto held = weak.lock();
        return held && held->status() == platform::MoviePlayerStatus::Failed;
    }));
    EXPECT_EQ(parked.take(key), nullptr);
    EXPECT_EQ(parked.count(), 0u);
    EXPECT_TRUE(weak.expired()) << "let go when found failed";
}

// At the program's end the parked players go, and a capturer the main queue drops after that keeps none: a player
// kept then would run its decode thread into the libraries' ends at exit.
TEST_F(MovieCapturerTest, AfterTheShutDownNothingIsParked) {
    ParkedMoviePlayers& parked = aListOfItsOwn();
    const auto key = ParkedMoviePlayers::Key::of(path_, clock_.scheduler().get(), {});
    auto before = MoviePlayer::create(path_, playerOptions());
    const std::weak_ptr<MoviePlayer> weakBefore = before;
    parked.park(key, std::move(before));
    parked.shutDown();
    EXPECT_TRUE(weakBefore.expired());

    auto after = MoviePlayer::create(path_, playerOptions());
    const std::weak_ptr<MoviePlayer> weakAfter = after;
    parked.park(key, std::move(after));
    EXPECT_EQ(parked.count(), 0u);
    EXPECT_TRUE(weakAfter.expired());
    EXPECT_EQ(parked.take(key), nullptr);
    clock_.advance(ParkedMoviePlayers::kKeptFor * 2);
}

// Parks and takes on several threads while the main queue lets players go as their time runs out and the program's
// end shuts the list down: nothing is kept after it, and every player parked is let go.
TEST_F(MovieCapturerTest, TheShutDownRacingParksTakesAndTimersKeepsNothing) {
    ParkedMoviePlayers& parked = aListOfItsOwn();
    const auto key = ParkedMoviePlayers::Key::of(path_, clock_.scheduler().get(), {});
    std::vector<std::weak_ptr<MoviePlayer>> made;
    std::vector<std::shared_ptr<MoviePlayer>> players;
    for (int i = 0; i < 4; ++i) {
        players.push_back(MoviePlayer::create(path_, playerOptions()));
        made.push_back(players.back());
    }
    std::atomic<int> running{4};
    std::promise<void> halfway;
    std::atomic<bool> told{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, mine = std::move(players[std::size_t(i)])]() mutable {
            for (int turn = 0; turn < 300; ++turn) {
                if (turn == 150 && !told.exchange(true))
                    halfway.set_value();
                if (mine)
                    parked.park(key, std::exchange(mine, nullptr));
                else
                    mine = parked.take(key);
            }
            mine.reset();
            --running;
        });
    }
    halfway.get_future().wait();
    // The main queue's timers run meanwhile; then the end comes while the threads still park.
    clock_.advance(ParkedMoviePlayers::kKeptFor);
    parked.shutDown();
    while (running.load() > 0)
        clock_.advance(ParkedMoviePlayers::kKeptFor);
    for (auto& thread : threads)
        thread.join();
    clock_.advance(ParkedMoviePlayers::kKeptFor);
    EXPECT_EQ(parked.count(), 0u);
    for (const auto& player : made)
        EXPECT_TRUE(player.expired());
}

// Two inputs of one file in one scene (one playback state, the file's): each capturer made again gets a player of
// its own, and the first pair, dropped again, takes nothing from the second.
TEST_F(MovieCapturerTest, TwoInputsOfOneFileEachGetAPlayerOfTheirOwn) {
    const auto a = movieStream(QStringLiteral("a"));
    const auto b = movieStream(QStringLiteral("b"));
    const auto state = a->observableState();
    state->playheadPosition.set(seconds(1));
    const auto firstA = make(a);
    const auto firstB = make(b);
    ASSERT_NE(firstA->player(), firstB->player());
    firstA->capturerBeingDestroyed();
    firstB->capturerBeingDestroyed();
    EXPECT_EQ(ParkedMoviePlayers::shared().count(), 1u) << "one per file";

    const auto secondA = make(a);
    const auto secondB = make(b);
    EXPECT_NE(secondA->player(), secondB->player());
    EXPECT_EQ(ParkedMoviePlayers::shared().count(), 0u);
    firstA->capturerBeingDestroyed();
    firstB->capturerBeingDestroyed();
    EXPECT_EQ(ParkedMoviePlayers::shared().count(), 0u);
    state->isPlaying.set(true);
    ASSERT_TRUE(settleUntil([&] { return !secondA->player()->isWaitingToPlay() && !secondB->player()->isWaitingToPlay(); }));
    for (const auto& capturer : {secondA, secondB}) {
        EXPECT_EQ(capturer->player()->rate(), 1.0);
        EXPECT_EQ(ms(capturer->player()->currentTime()), 1000);
    }
}

// A layer may hold the player longer than the factory holds the capturer.
TEST_F(MovieCapturerTest, ReleasedCapturerLeavesThePlayerAndStateAlone) {
    const auto stream = movieStream();
    const auto state = stream->observableState();
    auto capturer = make(stream);
    const auto player = capturer->player();
    std::weak_ptr<Capturer> weak = capturer;
    capturer.reset();
    EXPECT_TRUE(weak.expired()) << "a subscription keeps the capturer alive";
    state->isPlaying.set(true);
    state->nextSeekPosition.set(seconds(1));
    clock_.advance(200ms);
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->currentTime(), MediaTime::zero());
    EXPECT_EQ(state->playheadPosition.get(), MediaTime::zero());
}

} // namespace
} // namespace mbw

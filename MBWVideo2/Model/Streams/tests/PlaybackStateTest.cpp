// The playback state of movie files and the page state of pictures and documents.
#include "KindsTestSupport.h"

#include "MBWVideo2/Model/Streams/PlaybackState.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <cmath>
#include <future>
#include <thread>

namespace {

using mbw::ObservablePageable;
using mbw::ObservableSeekableVideo;
using mbw::ObservablesForURLCache;
using platform::MediaTime;

// A fresh state for each test. The logs are declared first, so capturing has begun before the
// state is created and lasts until it is gone.
class SeekableVideoTest : public ::testing::Test {
protected:
    kinds_testing::CapturedLogs logs;
    std::shared_ptr<ObservableSeekableVideo> state = ObservableSeekableVideo::create();
};

TEST_F(SeekableVideoTest, ANewStateReadsZeroAndItsPositionIsNaNWithOneLinePerRead) {
    EXPECT_EQ(state->hhmmssLabel(), "00:00 / 00:00");
    // Zero playhead over zero duration is 0/0, so the result is NaN and callers must be ready for
    // it. The read is repeated to show that the warning is logged each time, not just once.
    EXPECT_TRUE(std::isnan(state->playheadPositionAsNormalized()));
    EXPECT_TRUE(std::isnan(state->playheadPositionAsNormalized()));
    EXPECT_EQ(logs.count("We might have NaN"), 2u);
    // An indefinite time stands for "no seek pending".
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::indefinite());
    EXPECT_FALSE(state->isPlaying.get());
}

TEST_F(SeekableVideoTest, LabelShowsPlayheadAndDuration) {
    // 754/10 is 75.4 seconds, shown as 01:15 with the fraction dropped; 3725 seconds are 1 hour, 2
    // minutes and 5 seconds. Each side picks its own format, so hours appear from 3600 seconds on
    // and 3599 still reads 59:59. A playhead beyond the duration is shown as it is.
    state->playheadPosition.set(MediaTime::make(754, 10));
    state->duration.set(MediaTime::make(3725, 1));
    EXPECT_EQ(state->hhmmssLabel(), "01:15 / 01:02:05");
    state->playheadPosition.set(MediaTime::make(3600, 1));
    state->duration.set(MediaTime::make(3599, 1));
    EXPECT_EQ(state->hhmmssLabel(), "01:00:00 / 59:59");
}

TEST_F(SeekableVideoTest, NormalizedPositionAgainstInfiniteDurationIsZeroAndLogged) {
    state->playheadPosition.set(MediaTime::make(5, 1));
    // 5 over infinity gives a plain 0, so the log line is the only sign that the duration was
    // unusable. With a finite 10 seconds the same playhead gives 0.5 and nothing is logged.
    state->duration.set(MediaTime::positiveInfinity());
    EXPECT_EQ(state->playheadPositionAsNormalized(), 0.0);
    EXPECT_EQ(logs.count("We might have NaN because of infinity"), 1u);
    state->duration.set(MediaTime::make(10, 1));
    logs.clear();
    EXPECT_DOUBLE_EQ(state->playheadPositionAsNormalized(), 0.5);
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(SeekableVideoTest, SliderFractionsBecomeTargetsInTheDurationsTimescale) {
    // 6000 units at 600 per second are 10 seconds. The fraction scales the units, so 0.5 gives
    // 3000/600; 1.7 is held at the end, while -2 and NaN go to the start.
    state->duration.set(MediaTime::make(6000, 600));
    struct Case {
        double fraction;
        MediaTime expected;
    };
    const Case cases[] = {
        {0.5, MediaTime::make(3000, 600)}, {0.75, MediaTime::make(4500, 600)}, {1.7, MediaTime::make(6000, 600)},
        {-2, MediaTime::make(0, 600)},     {std::nan(""), MediaTime::make(0, 600)},
    };
    for (const Case& c : cases) {
        const MediaTime target = state->positionPercentageToTime(c.fraction);
        EXPECT_EQ(target, c.expected) << c.fraction;
        // 3000/600 and 5/1 are the same moment, so the timescale is checked separately.
        EXPECT_EQ(target.timescale(), 600) << c.fraction;
    }
}

TEST_F(SeekableVideoTest, SeekingStartsOnceAndEveryMoveSetsATarget) {
    state->duration.set(MediaTime::make(6000, 600));
    int seekingWrites = 0;
    int targetWrites = 0;
    // The returned handles must stay in scope, as the subscription ends with them. Subscribing
    // delivers the current value at once, hence the counters are set back to zero afterwards.
    auto seeking = state->isSeeking.publisher().sink([&](bool) { ++seekingWrites; });
    auto targets = state->nextSeekPosition.publisher().sink([&](const MediaTime&) { ++targetWrites; });
    seekingWrites = targetWrites = 0; // the replay of the current values

    // Two moves of one drag: the flag is written on the first only, the target on both. The last
    // one wins, 0.75 of 6000 being 4500.
    state->setSeekPosition(0.5);
    state->setSeekPosition(0.75);
    EXPECT_TRUE(state->isSeeking.get());
    EXPECT_EQ(seekingWrites, 1);
    EXPECT_EQ(targetWrites, 2);
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::make(4500, 600));

    // Letting go of the slider ends the drag only; the target is cleared by seekCompleted, once
    // the player has got there.
    state->seekEnded();
    EXPECT_FALSE(state->isSeeking.get());
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::make(4500, 600)); // still pending
    state->seekEnded();
    EXPECT_EQ(seekingWrites, 2); // not written again when not seeking
}

TEST_F(SeekableVideoTest, WithoutADurationNoSeekStarts) {
    // An invalid duration leaves nothing to scale the fraction by. The drag is still marked as
    // begun, but no target is set and the failure is logged once.
    state->duration.set(MediaTime::invalid());
    state->setSeekPosition(0.3);
    EXPECT_TRUE(state->isSeeking.get());
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::indefinite());
    EXPECT_EQ(logs.count("Could not set the position using %age time"), 1u);
}

TEST_F(SeekableVideoTest, SeekCompletedTakesOverThePendingTargetOnce) {
    state->nextSeekPosition.set(MediaTime::make(5, 1));
    state->seekCompleted();
    EXPECT_EQ(state->playheadPosition.get(), MediaTime::make(5, 1));
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::indefinite());
    // The playhead moves on after the seek. A second report finds no pending target and must not
    // pull the playhead back to 5 or set it to the indefinite time.
    state->playheadPosition.set(MediaTime::make(7, 1));
    state->seekCompleted();
    EXPECT_EQ(state->playheadPosition.get(), MediaTime::make(7, 1));
}

// The player reports a finished seek from its own thread; what observes the playhead updates views, so it must
// run on the main thread.
TEST_F(SeekableVideoTest, SeekCompletedFromThePlayersThreadReachesObserversOnTheMainThread) {
    // Runs whatever earlier tests left on the main queue, so it can't be mistaken for this test's
    // delivery.
    platform::DispatchQueue::drainMain();
    state->nextSeekPosition.set(MediaTime::make(5, 1));
    std::vector<std::thread::id> deliveries;
    // Guards the list because a faulty delivery would arrive on the other thread while this one
    // reads it.
    std::mutex mutex;
    auto observer = state->playheadPosition.publisher().sink([&](const MediaTime&) {
        std::lock_guard lock(mutex);
        deliveries.push_back(std::this_thread::get_id());
    });
    {
        std::lock_guard lock(mutex);
        // Drops the value replayed on subscribing, which came on this thread.
        deliveries.clear();
    }

    // The lambda holds its own shared pointer, so the state outlives the call on the other thread.
    auto done = std::async(std::launch::async, [state = state] { state->seekCompleted(); });
    // The main queue is not drained while waiting, so this also shows that seekCompleted returns
    // without waiting for the main thread.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(deliveries.empty()) << "delivered on the player's thread";
    }
    platform::DispatchQueue::drainMain();
    std::lock_guard lock(mutex);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries.front(), std::this_thread::get_id());
    EXPECT_EQ(state->playheadPosition.get(), MediaTime::make(5, 1));
}

// The slider may move on between the player's report and the main queue running it: the newer target is still
// to be reached, so it stays pending, and the playhead takes the target the player had reached.
TEST_F(SeekableVideoTest, ATargetSetAfterThePlayersReportStaysPending) {
    platform::DispatchQueue::drainMain();
    // With a duration of 100/1, the later drag to 0.5 gives the target 50/1.
    state->duration.set(MediaTime::make(100, 1));
    state->nextSeekPosition.set(MediaTime::make(5, 1));

    auto done = std::async(std::launch::async, [state = state] { state->seekCompleted(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    state->setSeekPosition(0.5); // the user drags on before the main queue runs the report
    platform::DispatchQueue::drainMain();

    // The reached target has to be noted when the report is made. Reading it only when the main
    // queue runs would move the playhead to 50 and lose the pending seek.
    EXPECT_EQ(state->playheadPosition.get(), MediaTime::make(5, 1));
    EXPECT_EQ(state->nextSeekPosition.get(), MediaTime::make(50, 1));
}

// The page count means one thing everywhere: stepping, label and the capturer agree on the last page.
TEST(PageableTest, IndexIsClampedToTheCountAndTheLabelShowsTheCount) {
    struct Case {
        std::int64_t pages;
        std::int64_t index;
        std::int64_t clamped;
        const char* label;
    };
    // A count of 0 is treated as 1, so the last index is the larger of count and 1, less 1: with 5
    // pages index 5 becomes 4, and -3 becomes 0.
    const Case cases[] = {
        {0, 0, 0, "1/1"},   // nothing known yet: one page
        {1, 0, 0, "1/1"},   // a single picture
        {1, 1, 0, "1/1"},   // no page past the only one
        {10, 2, 2, "3/10"}, {5, 4, 4, "5/5"}, {5, 5, 4, "5/5"}, {5, -3, 0, "1/5"},
    };
    for (const Case& c : cases) {
        ObservablePageable pages;
        pages.numberOfPages.set(c.pages);
        // The stored index is not corrected on writing, so pageLabel has to clamp for itself: a
        // stored 5 of 5 pages still reads "5/5".
        pages.currentPageNumber.set(c.index);
        EXPECT_EQ(pages.clampedPageIndex(c.index), c.clamped) << c.pages << " " << c.index;
        EXPECT_EQ(pages.pageLabel(), QString::fromLatin1(c.label)) << c.pages << " " << c.index;
    }
}

TEST(ObservablesForURLCacheTest, OneStatePerURLAndAnAbsentURLIsAKeyOfItsOwn) {
    auto& cache = ObservablesForURLCache::shared();
    const QUrl file = QUrl::fromLocalFile("/movies/cache-test-a.mov");
    // The second argument says whether a missing state may be created; with false the call only
    // looks up.
    const auto first = cache.observableFor(file, true);
    // A URL built anew finds the same state, so keys are compared by value.
    EXPECT_EQ(cache.observableFor(QUrl::fromLocalFile("/movies/cache-test-a.mov"), true), first);
    const auto none = cache.observableFor(std::nullopt, true);
    EXPECT_NE(none, first);
    EXPECT_EQ(cache.observableFor(std::nullopt, false), none);

    // The cache is shared by the process and may hold entries from other tests, so the count is
    // compared with its earlier value, not with a fixed number. A failed lookup must leave no
    // entry behind.
    const std::size_t before = cache.count();
    EXPECT_EQ(cache.observableFor(QUrl::fromLocalFile("/movies/never-stored.mov"), false), nullptr);
    EXPECT_EQ(cache.count(), before);
}

} // namespace

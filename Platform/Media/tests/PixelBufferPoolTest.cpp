#include "Platform/Media/PixelBufferPool.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using Stats = PixelBufferPool::Statistics;

// Pools time their idle buffers on the default scheduler, which the clock replaces.
class PixelBufferPoolTest : public testing::Test {
protected:
    VirtualClock clock_;
};

// A 30 fps stream with `inFlight` frames out at a time, for `frames` frames: each frame is made, the oldest is
// released, and a frame period passes.
void stream(PixelBufferPool& pool, VirtualClock& clock, int frames, int inFlight) {
    std::vector<std::shared_ptr<PixelBuffer>> out;
    for (int i = 0; i < frames; ++i) {
        out.push_back(pool.create());
        if (int(out.size()) > inFlight) {
            out.erase(out.begin());
        }
        clock.advance(33ms);
    }
}

void fill(PixelBuffer& buffer, const QRect& area, std::uint32_t argb) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(buffer.scanLine(y)) + area.left(), area.width(), argb);
}

std::uint32_t pixelOf(const PixelBuffer& buffer, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(buffer.scanLine(y))[x];
}

// A copy made over an idle buffer that held an earlier picture of the feed takes the areas the picture names as
// changed since, and nothing else: a pixel that changed outside them (a maker that named too little) shows what
// the idle buffer held. Without such a buffer the picture is copied whole.
TEST_F(PixelBufferPoolTest, ACopyOverAnEarlierPictureTakesOnlyTheAreasChangedSince) {
    PixelBufferPool pool(16, 8);
    auto first = pool.create();
    fill(*first, QRect(0, 0, 16, 8), 0xff0000ffu);
    const std::uint64_t firstSerial = first->serial();

    auto second = pool.createCopy(*first); // no idle buffer: a whole copy
    ASSERT_NE(second->data(), first->data());
    EXPECT_EQ(pixelOf(*second, 15, 7), 0xff0000ffu);
    ASSERT_TRUE(second->changedSince(firstSerial));
    EXPECT_TRUE(second->changedSince(firstSerial)->empty()) << "holds that picture";
    fill(*second, QRect(2, 2, 3, 3), 0xff00ff00u);
    fill(*second, QRect(12, 6, 1, 1), 0xffff0000u); // not named
    second->setChanges({{firstSerial, {QRect(2, 2, 3, 3)}}});

    const std::uint8_t* firstMemory = first->data();
    first.reset(); // idle, still holding its picture
    const auto third = pool.createCopy(*second);
    EXPECT_EQ(third->data(), firstMemory);
    EXPECT_NE(third->serial(), firstSerial);
    EXPECT_EQ(pixelOf(*third, 3, 3), 0xff00ff00u);
    EXPECT_EQ(pixelOf(*third, 12, 6), 0xff0000ffu) << "copied where it was not named";
    EXPECT_EQ(pixelOf(*third, 0, 0), 0xff0000ffu);
    // Against the picture it copies, and against the ones that picture names.
    EXPECT_TRUE(third->changedSince(second->serial()) && third->changedSince(second->serial())->empty());
    ASSERT_TRUE(third->changedSince(firstSerial));
    EXPECT_EQ(*third->changedSince(firstSerial), std::vector<QRect>{QRect(2, 2, 3, 3)});

    // An idle buffer the picture says nothing about: copied whole.
    auto unrelated = PixelBuffer::make(16, 8);
    fill(*unrelated, QRect(0, 0, 16, 8), 0xffffffffu);
    auto fourth = pool.createCopy(*second);
    const std::uint8_t* fourthMemory = fourth->data();
    fourth.reset();
    const auto fifth = pool.createCopy(*unrelated);
    EXPECT_EQ(fifth->data(), fourthMemory);
    EXPECT_EQ(pixelOf(*fifth, 12, 6), 0xffffffffu);
    EXPECT_EQ(pixelOf(*fifth, 3, 3), 0xffffffffu);
    EXPECT_THROW(pool.createCopy(*PixelBuffer::make(8, 8)), std::invalid_argument);
}

TEST_F(PixelBufferPoolTest, ReleasedBuffersAreReused) {
    PixelBufferPool pool(1920, 1080);
    const std::int64_t frameBytes = 7680 * 1080;
    auto first = pool.create();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 1920);
    EXPECT_EQ(first->height(), 1080);
    const std::uint8_t* memory = first->data();
    EXPECT_EQ(pool.statistics(), (Stats{.allocations = 1, .outstanding = 1}));

    first.reset();
    EXPECT_EQ(pool.statistics(), (Stats{.allocations = 1, .idle = 1, .idleBytes = frameBytes}));

    const auto second = pool.create();
    EXPECT_EQ(second->data(), memory);
    EXPECT_EQ(pool.statistics(), (Stats{.allocations = 1, .reuses = 1, .outstanding = 1}));

    // With one out, a second request needs a fresh buffer.
    const auto third = pool.create();
    EXPECT_NE(third->data(), memory);
    EXPECT_EQ(pool.statistics(), (Stats{.allocations = 2, .reuses = 1, .outstanding = 2}));
}

TEST_F(PixelBufferPoolTest, TryCreateStopsAtTheBoundAndCreateDoesNot) {
    PixelBufferPool pool(32, 32, 2);
    auto a = pool.tryCreate();
    auto b = pool.tryCreate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool.tryCreate(), nullptr);
    EXPECT_EQ(pool.statistics().outstanding, 2);

    a.reset();
    const auto c = pool.tryCreate();
    ASSERT_TRUE(c);
    EXPECT_EQ(pool.tryCreate(), nullptr);

    // A producer that must not drop can still go over.
    const auto d = pool.create();
    ASSERT_TRUE(d);
    EXPECT_EQ(pool.statistics(), (Stats{.allocations = 3, .reuses = 1, .outstanding = 3}));
    EXPECT_EQ(pool.tryCreate(), nullptr);
}

// create() may go over the bound, but the pool never keeps more buffers than the bound: the excess is freed as it
// comes back, and what is kept is at most maxIdle.
TEST_F(PixelBufferPoolTest, KeepsNoMoreThanItsBounds) {
    struct Row {
        std::optional<int> maxOutstanding;
        std::optional<int> maxIdle;
        int burst;        // buffers made at once with create(), then all released
        int expectedIdle; // what the pool keeps of them
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, 53, PixelBufferPool::kDefaultMaxIdle},
        {std::nullopt, 10, 53, 10},
        {std::nullopt, 0, 5, 0},
        {3, std::nullopt, 8, 3},
        {3, 1, 8, 1},
        {6, 2, 8, 2},
        {6, 10, 8, 6}, // maxIdle above maxOutstanding: the total bound wins
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "maxOutstanding " << row.maxOutstanding.value_or(-1) << ", maxIdle "
                                        << row.maxIdle.value_or(-1) << ", burst " << row.burst);
        PixelBufferPool pool(64, 16, PixelBufferPool::Options{.maxOutstanding = row.maxOutstanding,
                                                             .maxIdle = row.maxIdle});
        std::vector<std::shared_ptr<PixelBuffer>> burst;
        for (int i = 0; i < row.burst; ++i) {
            burst.push_back(pool.create());
        }
        burst.clear();
        const Stats stats = pool.statistics();
        EXPECT_EQ(stats.idle, row.expectedIdle);
        EXPECT_EQ(stats.freed, row.burst - row.expectedIdle);
        EXPECT_EQ(stats.idleBytes, std::int64_t(row.expectedIdle) * 256 * 16);
    }
}

// A burst of 53 frames (at 1080p once 439 MB kept for the pool's life), then a steady stream, then nothing. The
// burst's memory goes back, the stream runs without allocating, and once idle the pool holds nothing and arms
// nothing.
TEST_F(PixelBufferPoolTest, BurstThenIdleTimeLeavesAtMostTheBound) {
    PixelBufferPool pool(640, 360);
    const std::int64_t frameBytes = 2560 * 360;
    {
        std::vector<std::shared_ptr<PixelBuffer>> burst;
        for (int i = 0; i < 53; ++i) {
            burst.push_back(pool.create());
        }
    }
    EXPECT_LE(pool.statistics().idleBytes, PixelBufferPool::kDefaultMaxIdle * frameBytes);
    EXPECT_EQ(pool.statistics().allocations, 53);

    stream(pool, clock_, 300, 2); // 10 s of video, two frames in flight
    Stats stats = pool.statistics();
    EXPECT_EQ(stats.allocations, 53) << "the steady stream reuses";
    // The stream cycled through three of the kept buffers; the fourth aged out while it ran.
    EXPECT_EQ(stats.freed, 50);
    EXPECT_EQ(stats.idle, 3);
    EXPECT_EQ(stats.outstanding, 0);

    clock_.advance(pool.idleTimeout());
    stats = pool.statistics();
    EXPECT_EQ(stats.idle, 0);
    EXPECT_EQ(stats.idleBytes, 0);
    EXPECT_EQ(stats.freed, 53);
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u) << "an empty pool keeps no timer armed";
}

// Each idle buffer goes when it has been idle for the timeout, counted from its own release; reuse restarts it.
TEST_F(PixelBufferPoolTest, IdleBuffersAgeOutOnTheSchedulerClock) {
    PixelBufferPool pool(16, 16, PixelBufferPool::Options{.idleTimeout = 3s});
    auto a = pool.create();
    auto b = pool.create();
    auto c = pool.create();
    a.reset(); // idle since 0 s
    clock_.advance(2s);
    b.reset(); // idle since 2 s
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 1u) << "one timer entry however many buffers are idle";

    clock_.advance(999ms);
    EXPECT_EQ(pool.statistics().idle, 2);
    clock_.advance(1ms); // 3 s: a goes
    EXPECT_EQ(pool.statistics().idle, 1);
    EXPECT_EQ(pool.statistics().freed, 1);

    // Reusing b at 4 s and releasing it at 4.5 s starts its age again.
    clock_.advance(1s);
    b = pool.create();
    EXPECT_EQ(pool.statistics().reuses, 1);
    clock_.advance(500ms);
    b.reset();
    clock_.advance(2999ms); // 7.499 s
    EXPECT_EQ(pool.statistics().idle, 1);
    clock_.advance(1ms);
    EXPECT_EQ(pool.statistics().idle, 0);

    c.reset();
    EXPECT_EQ(pool.statistics().idle, 1);
    clock_.advance(3s);
    EXPECT_EQ(pool.statistics(), (Stats{.allocations = 3, .reuses = 1, .freed = 3}));
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
}

TEST_F(PixelBufferPoolTest, NeverAgingKeepsTheCountBoundOnly) {
    PixelBufferPool pool(16, 16, PixelBufferPool::Options{.maxIdle = 1, .idleTimeout = Duration::max()});
    auto a = pool.create();
    auto b = pool.create();
    a.reset();
    b.reset();
    clock_.advance(24h);
    EXPECT_EQ(pool.statistics().idle, 1);
    EXPECT_EQ(pool.statistics().freed, 1);
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
}

TEST_F(PixelBufferPoolTest, TrimFreesEveryIdleBuffer) {
    PixelBufferPool pool(16, 16);
    auto out = pool.create();
    pool.create().reset();
    pool.create().reset();
    ASSERT_EQ(pool.statistics().idle, 1);
    pool.trim();
    EXPECT_EQ(pool.statistics(), (Stats{.allocations = 2, .reuses = 1, .outstanding = 1, .freed = 1}));
    // The pool still works, and the timer armed before the trim finds nothing to do.
    out.reset();
    EXPECT_EQ(pool.statistics().idle, 1);
    clock_.advance(pool.idleTimeout());
    EXPECT_EQ(pool.statistics().idle, 0);
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
}

// The pool going away cancels its timer; buffers released afterwards free themselves (ASan checks both).
TEST_F(PixelBufferPoolTest, PoolGoneWithItsTimerArmed) {
    auto pool = std::make_unique<PixelBufferPool>(16, 16);
    auto out = pool->create();
    pool->create().reset();
    ASSERT_EQ(clock_.scheduler()->pendingCount(), 1u);
    pool.reset();
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
    clock_.advance(1min);
    std::fill(out->data(), out->data() + out->sizeInBytes(), std::uint8_t(0xee));
    out.reset();
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
}

// A pool may be given its own scheduler instead of the default one.
TEST_F(PixelBufferPoolTest, TimedByTheSchedulerItIsGiven) {
    const auto own = std::make_shared<VirtualScheduler>();
    PixelBufferPool pool(16, 16, PixelBufferPool::Options{.idleTimeout = 1s, .scheduler = own});
    pool.create().reset();
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
    clock_.advance(1min);
    EXPECT_EQ(pool.statistics().idle, 1);
    own->advance(1s);
    EXPECT_EQ(pool.statistics().idle, 0);
}

TEST_F(PixelBufferPoolTest, RejectsBadOptions) {
    using Options = PixelBufferPool::Options;
    struct Row {
        const char* name;
        Options options;
    };
    const std::vector<Row> rows = {
        {"maxOutstanding 0", Options{.maxOutstanding = 0}},
        {"maxOutstanding -3", Options{.maxOutstanding = -3}},
        {"maxIdle -1", Options{.maxIdle = -1}},
        {"idleTimeout 0", Options{.idleTimeout = Duration::zero()}},
        {"idleTimeout -1 s", Options{.idleTimeout = -1s}},
        {"idleTimeout min", Options{.idleTimeout = Duration::min()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(PixelBufferPool(8, 8, row.options), std::invalid_argument);
    }
    EXPECT_THROW(PixelBufferPool(8, 8, 0), std::invalid_argument);
    EXPECT_NO_THROW(PixelBufferPool(8, 8, Options{.maxIdle = 0}));
}

TEST_F(PixelBufferPoolTest, BuffersOutliveTheirPool) {
    std::vector<std::shared_ptr<PixelBuffer>> buffers;
    {
        PixelBufferPool pool(64, 64);
        for (int i = 0; i < 3; ++i) {
            buffers.push_back(pool.create());
        }
        buffers.pop_back(); // one idle buffer is freed with the pool
    }
    // Still usable, and freed on release (ASan reports a leak or a use after free otherwise).
    for (const auto& buffer : buffers) {
        std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0xee));
    }
    buffers.clear();
}


// A chain of pictures, each a copy of the last with a few areas painted and named (some reaching past the edges,
// before them, or empty), while consumers hold random earlier ones so that buffers come back having skipped
// several generations, and the pool is trimmed now and then: each copy must hold what the picture it copies holds.
TEST_F(PixelBufferPoolTest, EveryCopyInAChainOfChangesHoldsThePictureItCopies) {
    struct Case {
        std::uint32_t seed;
        int width, height;
        std::optional<int> maxIdle;
    };
    const Case cases[] = {
        {1, 1, 1, std::nullopt}, {2, 16384, 1, 2}, {3, 3, 5, std::nullopt}, {4, 33, 17, 1},
        {5, 1, 300, 3},          {6, 61, 47, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 random(c.seed);
        auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
        PixelBufferPool::Options options;
        options.maxIdle = c.maxIdle;
        PixelBufferPool pool(c.width, c.height, options);
        std::vector<std::uint32_t> truth(std::size_t(c.width) * std::size_t(c.height), 0xff000000u);
        auto picture = pool.create();
        fill(*picture, QRect(0, 0, c.width, c.height), 0xff000000u);
        std::vector<std::shared_ptr<PixelBuffer>> held;
        for (int step = 0; step < 120; ++step) {
            auto next = pool.createCopy(*picture);
            std::vector<QRect> areas;
            for (int n = pick(0, 3); n-- > 0;) {
                const QRect area(pick(-3 - c.width, c.width + 2), pick(-3 - c.height, c.height + 2),
                                 pick(0, c.width + 4), pick(0, c.height + 4));
                const std::uint32_t colour = 0xff000000u | std::uint32_t(random());
                const QRect cut = area.intersected(QRect(0, 0, c.width, c.height));
                if (!cut.isEmpty())
                    fill(*next, cut, colour);
                for (int y = cut.top(); y <= cut.bottom(); ++y)
                    std::fill_n(truth.begin() + std::ptrdiff_t(y) * c.width + cut.left(), cut.width(), colour);
                areas.push_back(area);
            }
            next->setChanges(PixelBuffer::changesFrom(*picture, areas));
            held.push_back(std::move(picture));
            while (held.size() > std::size_t(pick(0, 7)))
                held.erase(held.begin() + pick(0, int(held.size()) - 1));
            if (pick(0, 15) == 0)
                pool.trim();
            picture = std::move(next);
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(pixelOf(*picture, x, y), truth[std::size_t(y) * std::size_t(c.width) + std::size_t(x)])
                        << "step " << step << " at " << x << "," << y;
            }
        }
        EXPECT_GT(pool.statistics().reuses, 60) << "copies were hardly ever made over earlier pictures";
    }
}

// A writer on its own thread holds each picture a while, reading its pixels and its change record, while the maker
// goes on making copies over the buffers the writer let go: no buffer the writer holds is ever drawn over, and a
// picture's record names only pictures the writer can rebuild it from.
TEST_F(PixelBufferPoolTest, APictureHeldOnAnotherThreadIsNeverDrawnOver) {
    constexpr int kWidth = 24, kHeight = 9, kPictures = 400;
    PixelBufferPool pool(kWidth, kHeight);
    std::mutex mutex;
    std::condition_variable handed;
    std::deque<std::pair<std::shared_ptr<const PixelBuffer>, std::uint32_t>> queue; // each with its sum
    bool finished = false;
    auto sum = [](const PixelBuffer& buffer) {
        std::uint32_t total = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                total = total * 31u + pixelOf(buffer, x, y);
        }
        return total;
    };
    int spoiled = 0, unrebuilt = 0;
    std::thread writer([&] {
        std::vector<std::pair<std::shared_ptr<const PixelBuffer>, std::uint32_t>> held;
        std::mt19937 random(3);
        for (;;) {
            std::unique_lock lock(mutex);
            handed.wait(lock, [&] { return finished || !queue.empty(); });
            if (queue.empty())
                break;
            held.push_back(std::move(queue.front()));
            queue.pop_front();
            lock.unlock();
            for (const auto& [picture, total] : held)
                spoiled += sum(*picture) != total;
            // The newest against those held before it: the areas it names bring each up to it.
            const PixelBuffer& newest = *held.back().first;
            for (std::size_t i = 0; i + 1 < held.size(); ++i) {
                const auto areas = newest.changedSince(held[i].first->serial());
                if (!areas)
                    continue;
                for (int y = 0; y < kHeight; ++y) {
                    for (int x = 0; x < kWidth; ++x) {
                        const bool named = std::any_of(areas->begin(), areas->end(),
                                                       [&](const QRect& a) { return a.contains(x, y); });
                        unrebuilt += !named && pixelOf(newest, x, y) != pixelOf(*held[i].first, x, y);
                    }
                }
            }
            while (held.size() > std::size_t(std::uniform_int_distribution<int>(0, 6)(random)))
                held.erase(held.begin());
        }
    });
    std::mt19937 random(5);
    auto picture = pool.create();
    fill(*picture, QRect(0, 0, kWidth, kHeight), 0xff000000u);
    for (int i = 0; i < kPictures; ++i) {
        auto next = pool.createCopy(*picture);
        const QRect area(int(random() % kWidth), int(random() % kHeight), 1 + int(random() % 6), 1 + int(random() % 4));
        fill(*next, area.intersected(QRect(0, 0, kWidth, kHeight)), 0xff000000u | std::uint32_t(random()));
        next->setChanges(PixelBuffer::changesFrom(*picture, {area}));
        picture = std::move(next);
        {
            std::lock_guard lock(mutex);
            queue.emplace_back(picture, sum(*picture));
        }
        handed.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    handed.notify_one();
    writer.join();
    EXPECT_EQ(spoiled, 0) << "a held picture was drawn over";
    EXPECT_EQ(unrebuilt, 0) << "a picture changed outside the areas it names";
    EXPECT_GT(pool.statistics().reuses, 0);
}

} // namespace
} // namespace platform

// Buffers made on one thread and released on others, with the pool going away mid-stream. Meant to run under
// ThreadSanitizer and AddressSanitizer as well as plainly. Every pool is timed by a VirtualScheduler, so that how
// long a run takes never changes what the pool keeps.
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/VideoFrame.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

PixelBufferPool::Options onVirtualTime(std::optional<int> maxOutstanding = std::nullopt) {
    return PixelBufferPool::Options{.maxOutstanding = maxOutstanding,
                                    .scheduler = std::make_shared<VirtualScheduler>()};
}

// A closable multi-consumer queue of frames.
class FrameQueue {
public:
    void push(VideoFrame frame) {
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(frame));
        }
        ready_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    // The next frame; nothing once closed and empty.
    std::optional<VideoFrame> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
        if (frames_.empty()) {
            return std::nullopt;
        }
        VideoFrame frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<VideoFrame> frames_;
    bool closed_ = false;
};

bool filledWith(const PixelBuffer& buffer, std::uint8_t byte) {
    for (int y = 0; y < buffer.height(); ++y) {
        const std::uint8_t* row = buffer.scanLine(y);
        for (int x = 0; x < buffer.width() * PixelBuffer::kBytesPerPixel; ++x) {
            if (row[x] != byte) {
                return false;
            }
        }
    }
    return true;
}

// A reused buffer must never be one a consumer still reads: each frame is painted with its own number, and every
// consumer checks the whole frame after others have released theirs. Frames cross threads as VideoFrame; each
// consumer makes its QImage itself and lets it go on its own thread.
TEST(PixelBufferPoolConcurrencyTest, FramesMadeOnOneThreadReleasedOnOthers) {
    constexpr int kFrames = 600;
    constexpr int kConsumers = 3;
    constexpr int kBound = 4;
    auto pool = std::make_unique<PixelBufferPool>(64, 16, onVirtualTime(kBound));
    FrameQueue queue;
    std::atomic<int> consumed{0};
    std::atomic<int> corrupted{0};

    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            std::optional<VideoFrame> held; // keeps one frame a little longer, so releases interleave
            while (std::optional<VideoFrame> frame = queue.pop()) {
                const auto byte = std::uint8_t(frame->presentationTime().value());
                if (!filledWith(*frame->buffer(), byte)) {
                    ++corrupted;
                }
                const QImage image = frame->image();
                if (image.pixel(image.width() - 1, image.height() - 1) != 0x01010101u * byte) {
                    ++corrupted;
                }
                if (held && !filledWith(*held->buffer(), std::uint8_t(held->presentationTime().value()))) {
                    ++corrupted;
                }
                held = std::move(frame);
                ++consumed;
            }
        });
    }

    // Bounds the retries, so that a pool which never gets its buffers back fails instead of hanging.
    constexpr int kMaxDrops = 20'000'000;
    int dropped = 0;
    int produced = 0;
    std::thread producer([&] {
        for (int i = 0; i < kFrames && dropped < kMaxDrops;) {
            std::shared_ptr<PixelBuffer> buffer = pool->tryCreate();
            if (!buffer) {
                ++dropped; // a real producer drops the frame; here we try again
                std::this_thread::yield();
                continue;
            }
            WritableImage writable = PixelBuffer::writableImage(std::move(buffer));
            writable.image().fill(0x01010101u * std::uint8_t(i));
            queue.push(VideoFrame(writable.finish(), MediaTime::make(i, 30), MediaTime::make(1, 30)));
            ++i;
            produced = i;
        }
    });
    producer.join();

    const PixelBufferPool::Statistics stats = pool->statistics();
    // Consumers may still hold frames while the pool goes away.
    pool.reset();
    queue.close();
    for (std::thread& consumer : consumers) {
        consumer.join();
    }
    ASSERT_EQ(produced, kFrames) << "the pool stopped handing out buffers";
    EXPECT_LE(stats.allocations, kBound);
    EXPECT_EQ(stats.allocations + stats.reuses, kFrames);
    EXPECT_EQ(consumed.load(), kFrames);
    EXPECT_EQ(corrupted.load(), 0);
    RecordProperty("dropped", dropped);
}

// Releases racing with the pool's destruction: every buffer is freed exactly once, whichever side wins.
TEST(PixelBufferPoolConcurrencyTest, PoolDestroyedWhileOthersRelease) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 16;
    for (int round = 0; round < 20; ++round) {
        auto pool = std::make_unique<PixelBufferPool>(32, 8, onVirtualTime());
        std::vector<std::vector<std::shared_ptr<PixelBuffer>>> held(kThreads);
        for (auto& list : held) {
            for (int i = 0; i < kPerThread; ++i) {
                list.push_back(pool->create());
            }
        }
        // Some idle buffers too, freed by the pool itself.
        pool->create().reset();

        std::latch start(kThreads + 1);
        std::vector<std::thread> threads;
        for (auto& list : held) {
            threads.emplace_back([&start, &list] {
                start.arrive_and_wait();
                while (!list.empty()) {
                    list.pop_back();
                }
            });
        }
        start.arrive_and_wait();
        pool.reset();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
}

// Several producers share one bounded pool: the bound holds across threads.
TEST(PixelBufferPoolConcurrencyTest, BoundHoldsAcrossProducers) {
    constexpr int kBound = 3;
    PixelBufferPool pool(16, 16, onVirtualTime(kBound));
    std::latch start(4);
    std::mutex mutex;
    std::vector<std::shared_ptr<PixelBuffer>> taken;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 50; ++i) {
                if (auto buffer = pool.tryCreate()) {
                    std::lock_guard lock(mutex);
                    taken.push_back(std::move(buffer));
                }
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(int(taken.size()), kBound);
    EXPECT_EQ(pool.statistics().outstanding, kBound);
}

// The idle timer fires (here on the thread advancing the clock) while other threads create and release buffers and
// the pool goes away: nothing is freed twice or kept past the bounds, and a late firing finds the pool gone.
TEST(PixelBufferPoolConcurrencyTest, IdleTimerRacesWithReleases) {
    constexpr int kThreads = 3;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        const auto scheduler = std::make_shared<VirtualScheduler>();
        auto pool = std::make_unique<PixelBufferPool>(
            32, 8, PixelBufferPool::Options{.maxIdle = 2, .idleTimeout = 1ms, .scheduler = scheduler});
        std::atomic<bool> stop{false};
        std::latch start(kThreads + 1);
        std::vector<std::thread> threads;
        std::vector<std::shared_ptr<PixelBuffer>> survivors(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                std::vector<std::shared_ptr<PixelBuffer>> held;
                for (int i = 0; !stop.load() && i < 20'000; ++i) {
                    held.push_back(pool->create());
                    held.back()->data()[0] = std::uint8_t(i);
                    if (held.size() > 3 || i % 7 == 0) {
                        held.clear();
                    }
                }
                survivors[t] = pool->create(); // outlives the pool
            });
        }
        start.arrive_and_wait();
        for (int step = 0; step < 200; ++step) {
            scheduler->advance(1ms);
            const PixelBufferPool::Statistics stats = pool->statistics();
            EXPECT_LE(stats.idle, 2);
        }
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        const PixelBufferPool::Statistics stats = pool->statistics();
        EXPECT_EQ(stats.outstanding, kThreads);
        EXPECT_EQ(stats.allocations - stats.freed, stats.outstanding + stats.idle)
            << "every buffer allocated is out, idle or freed";
        pool.reset();
        scheduler->advance(1s);
        survivors.clear();
        EXPECT_EQ(scheduler->pendingCount(), 0u);
    }
}

} // namespace
} // namespace platform

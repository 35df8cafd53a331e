// Buffers made on one thread and released on others, with the pool going away mid-stream. Meant to run under
// ThreadSanitizer and AddressSanitizer as well as plainly.
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/VideoFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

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

// A reused buffer must never be one a consumer still reads: each frame is filled with its own number, and every
// consumer checks the whole frame after others have released theirs.
TEST(PixelBufferPoolConcurrencyTest, FramesMadeOnOneThreadReleasedOnOthers) {
    constexpr int kFrames = 600;
    constexpr int kConsumers = 3;
    constexpr int kBound = 4;
    auto pool = std::make_unique<PixelBufferPool>(64, 16, kBound);
    FrameQueue queue;
    std::atomic<int> consumed{0};
    std::atomic<int> corrupted{0};

    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            std::optional<VideoFrame> held; // keeps one frame a little longer, so releases interleave
            while (std::optional<VideoFrame> frame = queue.pop()) {
                if (!filledWith(*frame->buffer(), std::uint8_t(frame->presentationTime().value()))) {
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
            std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(i));
            queue.push(VideoFrame(std::move(buffer), MediaTime::make(i, 30), MediaTime::make(1, 30)));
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
        auto pool = std::make_unique<PixelBufferPool>(32, 8);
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
    PixelBufferPool pool(16, 16, kBound);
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

} // namespace
} // namespace platform

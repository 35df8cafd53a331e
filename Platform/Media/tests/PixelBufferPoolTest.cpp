#include "Platform/Media/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace platform {
namespace {

using Stats = PixelBufferPool::Statistics;

TEST(PixelBufferPoolTest, ReleasedBuffersAreReused) {
    PixelBufferPool pool(1920, 1080);
    auto first = pool.create();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 1920);
    EXPECT_EQ(first->height(), 1080);
    const std::uint8_t* memory = first->data();
    EXPECT_EQ(pool.statistics(), (Stats{1, 0, 1, 0}));

    first.reset();
    EXPECT_EQ(pool.statistics(), (Stats{1, 0, 0, 1}));

    const auto second = pool.create();
    EXPECT_EQ(second->data(), memory);
    EXPECT_EQ(pool.statistics(), (Stats{1, 1, 1, 0}));

    // With one out, a second request needs a fresh buffer.
    const auto third = pool.create();
    EXPECT_NE(third->data(), memory);
    EXPECT_EQ(pool.statistics(), (Stats{2, 1, 2, 0}));
}

TEST(PixelBufferPoolTest, TryCreateStopsAtTheBoundAndCreateDoesNot) {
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
    EXPECT_EQ(pool.statistics(), (Stats{3, 1, 3, 0}));
    EXPECT_EQ(pool.tryCreate(), nullptr);
}

TEST(PixelBufferPoolTest, RejectsABadBound) {
    EXPECT_THROW(PixelBufferPool(8, 8, 0), std::invalid_argument);
    EXPECT_THROW(PixelBufferPool(8, 8, -3), std::invalid_argument);
}

TEST(PixelBufferPoolTest, BuffersOutliveTheirPool) {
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

} // namespace
} // namespace platform

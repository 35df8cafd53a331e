#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/VideoFrame.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <any>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

// Pools time their idle buffers on the default scheduler: keep it virtual, so that no test depends on how fast it
// runs.
class PixelBufferTest : public testing::Test {
protected:
    VirtualClock clock_;
};
using VideoFrameTest = PixelBufferTest;

TEST_F(PixelBufferTest, RowsAndMemoryAreAligned) {
    struct Row {
        int width;
        int bytesPerRow;
    };
    for (const Row& row : {Row{1, 64}, Row{16, 64}, Row{17, 128}, Row{1366, 5504}, Row{1920, 7680}}) {
        SCOPED_TRACE(row.width);
        const auto buffer = PixelBuffer::make(row.width, 3);
        EXPECT_EQ(buffer->bytesPerRow(), row.bytesPerRow);
        EXPECT_EQ(buffer->sizeInBytes(), std::size_t(row.bytesPerRow) * 3);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % PixelBuffer::kAlignment, 0u);
        EXPECT_EQ(buffer->scanLine(2) - buffer->data(), 2 * row.bytesPerRow);
        EXPECT_EQ(buffer->format(), PixelFormat::Bgra32);
        // The whole block is ours to write (ASan checks the bounds).
        std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0x5a));
    }
}

// Memory another owner lends (a shared-memory segment): the buffer reads and writes it in place, never frees it,
// and hands it back once, when the last holder of any kind (pointer, frame, image) lets go.
TEST_F(PixelBufferTest, WrappedMemoryIsUsedInPlaceAndHandedBackOnceAfterTheLastHolder) {
    alignas(PixelBuffer::kAlignment) static std::uint8_t memory[128 * 4];
    std::fill(std::begin(memory), std::end(memory), std::uint8_t(0));
    int released = 0;
    auto buffer = PixelBuffer::wrap(17, 4, memory, [&] { ++released; });
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->data(), memory);
    EXPECT_EQ(buffer->bytesPerRow(), 128);
    {
        WritableImage writable = PixelBuffer::writableImage(std::move(buffer));
        writable.image().setPixel(16, 3, 0xff102030u);
        buffer = writable.finish();
    }
    std::uint32_t written = 0;
    std::memcpy(&written, memory + 3 * 128 + 16 * 4, 4);
    EXPECT_EQ(written, 0xff102030u);
    std::optional<VideoFrame> frame(std::in_place, buffer, MediaTime::make(1, 30), MediaTime::make(1, 30));
    QImage image = PixelBuffer::readOnlyImage(buffer);
    buffer.reset();
    EXPECT_EQ(frame->buffer()->data(), memory);
    frame.reset();
    EXPECT_EQ(released, 0);
    EXPECT_EQ(image.pixel(16, 3), 0xff102030u);
    image = QImage();
    EXPECT_EQ(released, 1);
}

TEST_F(PixelBufferTest, WrappingRefusesUnusableMemoryWithoutHandingItBack) {
    alignas(PixelBuffer::kAlignment) static std::uint8_t memory[256];
    int released = 0;
    const auto release = [&] { ++released; };
    EXPECT_THROW(PixelBuffer::wrap(4, 4, nullptr, release), std::invalid_argument);
    EXPECT_THROW(PixelBuffer::wrap(4, 4, memory + 4, release), std::invalid_argument);
    EXPECT_THROW(PixelBuffer::wrap(0, 4, memory, release), std::invalid_argument);
    EXPECT_THROW(PixelBuffer::wrap(4, PixelBuffer::kMaxSide + 1, memory, release), std::invalid_argument);
    EXPECT_EQ(released, 0);
    PixelBuffer::wrap(4, 4, memory, release).reset();
    EXPECT_EQ(released, 1);
}

// Sides are bounded so that no size derived from them overflows and no request is absurd: 65535 x 65535 was
// once accepted and asked for 17 GB.
TEST_F(PixelBufferTest, SidesAreBounded) {
    constexpr int kMax = PixelBuffer::kMaxSide;
    struct Row {
        int width;
        int height;
        bool valid;
    };
    const std::vector<Row> rows = {
        {1, 1, true},
        {kMax, 1, true},
        {1, kMax, true},
        {0, 10, false},
        {10, 0, false},
        {-1, 5, false},
        {5, -1, false},
        {INT_MIN, INT_MIN, false},
        {kMax + 1, 1, false},
        {1, kMax + 1, false},
        {65535, 65535, false},
        {1, INT_MAX, false}, // one 64-byte row per line: 128 GiB
        {INT_MAX / 4, 1, false},
        {INT_MAX, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
        EXPECT_EQ(PixelBuffer::isValidSize(row.width, row.height), row.valid);
        if (row.valid) {
            const auto buffer = PixelBuffer::make(row.width, row.height);
            EXPECT_EQ(buffer->sizeInBytes(), std::size_t(PixelBuffer::bytesPerRowFor(row.width)) * row.height);
            EXPECT_NO_THROW(PixelBufferPool(row.width, row.height));
        } else {
            EXPECT_THROW(PixelBuffer::make(row.width, row.height), std::invalid_argument);
            EXPECT_THROW(PixelBufferPool(row.width, row.height), std::invalid_argument);
        }
    }
    EXPECT_EQ(PixelBuffer::bytesPerRowFor(kMax), kMax * 4);
    EXPECT_THROW(PixelBuffer::bytesPerRowFor(kMax + 1), std::invalid_argument);
}

// The memory layout is what the renderer and the encoder agree on: BGRA bytes, i.e. Qt's premultiplied ARGB32.
TEST_F(PixelBufferTest, WritableImageWritesTheBufferInBgraOrder) {
    auto buffer = PixelBuffer::make(7, 5);
    std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0));
    const PixelBuffer* const raw = buffer.get();
    WritableImage writable = PixelBuffer::writableImage(std::move(buffer));
    QImage& image = writable.image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.size(), QSize(7, 5));
    EXPECT_EQ(image.bytesPerLine(), raw->bytesPerRow());
    EXPECT_EQ(image.constBits(), raw->data());

    image.setPixel(3, 2, qRgba(0x30, 0x20, 0x10, 0xff));
    {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 4, 1, 1), QColor(0xff, 0x00, 0x00));
    }
    EXPECT_EQ(image.constBits(), raw->data()) << "painting must not detach the image from the buffer";

    buffer = writable.finish();
    ASSERT_EQ(buffer.get(), raw);
    EXPECT_EQ(buffer.use_count(), 1) << "finish() hands the buffer back to its only owner";
    EXPECT_TRUE(writable.isNull());
    const std::uint8_t* pixel = buffer->scanLine(2) + 3 * 4;
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0x10, 0x20, 0x30, 0xff}));
    const std::uint8_t* red = buffer->scanLine(4);
    EXPECT_EQ(std::vector<int>(red, red + 4), (std::vector<int>{0x00, 0x00, 0xff, 0xff}));

    // Published, the pixels read back through the frame with no copy.
    const VideoFrame frame(std::move(buffer), MediaTime::zero(), MediaTime::make(1, 30));
    EXPECT_EQ(frame.image().pixel(3, 2), qRgba(0x30, 0x20, 0x10, 0xff));
    EXPECT_EQ(frame.image().constBits(), raw->data());
}

// Anything else holding the buffer may be reading it, maybe on another thread: painting it must be refused.
TEST_F(PixelBufferTest, WritableImageRefusesABufferHeldElsewhere) {
    using Holder = std::function<std::any(const std::shared_ptr<PixelBuffer>&)>;
    struct Row {
        const char* name;
        Holder hold;
    };
    const std::vector<Row> rows = {
        {"another pointer", [](const auto& buffer) { return std::any(buffer); }},
        {"a frame",
         [](const auto& buffer) { return std::any(VideoFrame(buffer, MediaTime::zero(), MediaTime::zero())); }},
        {"a read-only image", [](const auto& buffer) { return std::any(PixelBuffer::readOnlyImage(buffer)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto buffer = PixelBuffer::make(8, 8);
        std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0x22));
        const std::any holder = row.hold(buffer);
        EXPECT_THROW(PixelBuffer::writableImage(std::move(buffer)), std::logic_error);
    }
    // The caller's own copy counts too: it must hand over its only reference.
    auto buffer = PixelBuffer::make(8, 8);
    EXPECT_THROW(PixelBuffer::writableImage(buffer), std::logic_error);
    EXPECT_FALSE(PixelBuffer::writableImage(std::move(buffer)).isNull());
}

// Qt copies an image on write while another copy of it exists, so painting then misses the buffer without a word.
// finish() makes every such case loud before the frame is published.
TEST_F(PixelBufferTest, FinishIsLoudWhenTheImageWasCopied) {
    struct Row {
        const char* name;
        // Paints a white pixel at (0, 0) through `writable`, making a copy of its image somewhere on the way.
        std::function<void(WritableImage& writable, QImage& copy)> paint;
        bool bufferPainted; // whether the white pixel reached the buffer
    };
    const auto paintWhite = [](QImage& image) {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, 1, 1), Qt::white);
    };
    const std::vector<Row> rows = {
        {"a copy kept while painting",
         [&](WritableImage& w, QImage& copy) {
             copy = w.image();
             paintWhite(w.image());
         },
         false},
        {"a copy dropped after painting",
         [&](WritableImage& w, QImage&) {
             const QImage transient = w.image();
             paintWhite(w.image());
         },
         false},
        {"a copy taken after painting",
         [&](WritableImage& w, QImage& copy) {
             paintWhite(w.image());
             copy = w.image();
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PixelBufferPool pool(4, 4);
        auto buffer = pool.create();
        std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0));
        const PixelBuffer* const raw = buffer.get();
        QImage copy;
        {
            WritableImage writable = PixelBuffer::writableImage(std::move(buffer));
            row.paint(writable, copy);
            EXPECT_EQ(raw->data()[0] == 0xff, row.bufferPainted);
            EXPECT_THROW(writable.finish(), std::logic_error);
            EXPECT_FALSE(writable.isNull()) << "a failed finish() keeps the buffer";
        }
        // A surviving copy still points into the buffer: it stays out of the pool until the copy goes.
        const bool copyShares = copy.constBits() == raw->data();
        EXPECT_EQ(pool.statistics().outstanding, copyShares ? 1 : 0);
        copy = QImage();
        EXPECT_EQ(pool.statistics().outstanding, 0);
    }
}

TEST_F(PixelBufferTest, FinishRefusesWhilePainting) {
    WritableImage writable = PixelBuffer::writableImage(PixelBuffer::make(4, 4));
    QPainter painter(&writable.image());
    EXPECT_THROW(writable.finish(), std::logic_error);
    painter.end();
    EXPECT_NE(writable.finish(), nullptr);
}

TEST_F(PixelBufferTest, ReadOnlyImageSharesButNeverWritesTheBuffer) {
    const auto buffer = PixelBuffer::make(4, 4);
    std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0x11));
    QImage image = PixelBuffer::readOnlyImage(buffer);
    EXPECT_EQ(image.constBits(), buffer->data());
    EXPECT_EQ(image.pixel(0, 0), qRgba(0x11, 0x11, 0x11, 0x11));

    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    EXPECT_NE(image.constBits(), buffer->data());
    EXPECT_EQ(buffer->data()[0], 0x11);
    EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 0, 0));
}

TEST_F(PixelBufferTest, ImagesKeepTheBufferAlive) {
    PixelBufferPool pool(8, 8);
    auto buffer = pool.create();
    const std::weak_ptr<PixelBuffer> watch = buffer;
    QImage readOnly = PixelBuffer::readOnlyImage(buffer);
    const QImage copy = readOnly; // a Qt copy shares the same data, and the same share of the buffer
    buffer.reset();
    readOnly = QImage();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(pool.statistics().outstanding, 1);
    EXPECT_EQ(copy.constBits(), watch.lock()->data());
}

TEST_F(PixelBufferTest, ImagesReturnTheBufferToItsPoolWhenGone) {
    PixelBufferPool pool(8, 8);
    {
        const QImage image = PixelBuffer::readOnlyImage(pool.create());
        EXPECT_EQ(pool.statistics().outstanding, 1);
    }
    {
        WritableImage writable = PixelBuffer::writableImage(pool.create());
        EXPECT_EQ(pool.statistics().outstanding, 1);
    }
    EXPECT_EQ(pool.statistics().outstanding, 0);
    EXPECT_EQ(pool.statistics().idle, 1);
}

TEST_F(PixelBufferTest, NullBufferGivesNullImage) {
    WritableImage writable = PixelBuffer::writableImage(nullptr);
    EXPECT_TRUE(writable.isNull());
    EXPECT_TRUE(writable.image().isNull());
    EXPECT_EQ(writable.finish(), nullptr);
    EXPECT_TRUE(PixelBuffer::readOnlyImage(nullptr).isNull());
}

TEST_F(VideoFrameTest, CopiesShareThePixels) {
    const auto buffer = PixelBuffer::make(16, 9);
    std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0x7f));
    const VideoFrame frame(buffer, MediaTime::make(1234, 1000), MediaTime::make(1, 30));
    const VideoFrame copy = frame;
    EXPECT_EQ(copy, frame);
    EXPECT_EQ(copy.buffer().get(), buffer.get());
    EXPECT_EQ(copy.width(), 16);
    EXPECT_EQ(copy.height(), 9);
    EXPECT_EQ(copy.image().constBits(), buffer->data());

    // Same pixels at another time is another frame; equal times at another timescale are the same frame.
    EXPECT_NE(VideoFrame(buffer, MediaTime::make(1235, 1000), MediaTime::make(1, 30)), frame);
    EXPECT_EQ(VideoFrame(buffer, MediaTime::make(12340, 10000), MediaTime::make(2, 60)), frame);
    // Another buffer with the same contents is another frame.
    EXPECT_NE(VideoFrame(PixelBuffer::make(16, 9), frame.presentationTime(), frame.duration()), frame);
}

TEST_F(VideoFrameTest, NullFrame) {
    const VideoFrame frame;
    EXPECT_TRUE(frame.isNull());
    EXPECT_EQ(frame.width(), 0);
    EXPECT_EQ(frame.height(), 0);
    EXPECT_FALSE(frame.presentationTime().isValid());
    EXPECT_TRUE(frame.image().isNull());
    EXPECT_EQ(frame, VideoFrame());
}

TEST_F(VideoFrameTest, FrameKeepsAPooledBufferOut) {
    PixelBufferPool pool(16, 9);
    std::optional<VideoFrame> frame = VideoFrame(pool.create(), MediaTime::zero(), MediaTime::make(1, 30));
    EXPECT_EQ(pool.statistics().outstanding, 1);
    const VideoFrame copy = *frame;
    frame.reset();
    EXPECT_EQ(pool.statistics().outstanding, 1);
    EXPECT_EQ(copy.width(), 16);
}

} // namespace
} // namespace platform

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/VideoFrame.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

TEST(PixelBufferTest, RowsAndMemoryAreAligned) {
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

TEST(PixelBufferTest, RejectsSizesThatCannotBeAllocated) {
    struct Row {
        int width;
        int height;
    };
    for (const Row& row : {Row{0, 10}, Row{10, 0}, Row{-1, 5}, Row{5, -1}, Row{INT_MAX, 1}, Row{INT_MAX / 4, 1}}) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
        EXPECT_THROW(PixelBuffer::make(row.width, row.height), std::invalid_argument);
        EXPECT_THROW(PixelBufferPool(row.width, row.height), std::invalid_argument);
    }
}

// The memory layout is what the renderer and the encoder agree on: BGRA bytes, i.e. Qt's premultiplied ARGB32.
TEST(PixelBufferTest, WritableImageWritesTheBufferInBgraOrder) {
    const auto buffer = PixelBuffer::make(7, 5);
    std::fill(buffer->data(), buffer->data() + buffer->sizeInBytes(), std::uint8_t(0));
    QImage image = PixelBuffer::writableImage(buffer);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.size(), QSize(7, 5));
    EXPECT_EQ(image.bytesPerLine(), buffer->bytesPerRow());
    EXPECT_EQ(image.constBits(), buffer->data());

    image.setPixel(3, 2, qRgba(0x30, 0x20, 0x10, 0xff));
    {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 4, 1, 1), QColor(0xff, 0x00, 0x00));
    }
    EXPECT_EQ(image.constBits(), buffer->data()) << "painting must not detach the image from the buffer";
    const std::uint8_t* pixel = buffer->scanLine(2) + 3 * 4;
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0x10, 0x20, 0x30, 0xff}));
    const std::uint8_t* red = buffer->scanLine(4);
    EXPECT_EQ(std::vector<int>(red, red + 4), (std::vector<int>{0x00, 0x00, 0xff, 0xff}));
}

TEST(PixelBufferTest, ReadOnlyImageSharesButNeverWritesTheBuffer) {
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

TEST(PixelBufferTest, ImagesKeepTheBufferAlive) {
    PixelBufferPool pool(8, 8);
    auto buffer = pool.create();
    const std::weak_ptr<PixelBuffer> watch = buffer;
    QImage writable = PixelBuffer::writableImage(buffer);
    QImage readOnly = PixelBuffer::readOnlyImage(buffer);
    const QImage copy = readOnly; // a Qt copy shares the same data, and the same share of the buffer
    buffer.reset();
    writable = QImage();
    readOnly = QImage();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(pool.statistics().outstanding, 1);
    EXPECT_EQ(copy.constBits(), watch.lock()->data());
}

TEST(PixelBufferTest, ImagesReturnTheBufferToItsPoolWhenGone) {
    PixelBufferPool pool(8, 8);
    {
        const QImage image = PixelBuffer::readOnlyImage(pool.create());
        EXPECT_EQ(pool.statistics().outstanding, 1);
    }
    EXPECT_EQ(pool.statistics().outstanding, 0);
    EXPECT_EQ(pool.statistics().idle, 1);
}

TEST(PixelBufferTest, NullBufferGivesNullImage) {
    EXPECT_TRUE(PixelBuffer::writableImage(nullptr).isNull());
    EXPECT_TRUE(PixelBuffer::readOnlyImage(nullptr).isNull());
}

TEST(VideoFrameTest, CopiesShareThePixels) {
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

TEST(VideoFrameTest, NullFrame) {
    const VideoFrame frame;
    EXPECT_TRUE(frame.isNull());
    EXPECT_EQ(frame.width(), 0);
    EXPECT_EQ(frame.height(), 0);
    EXPECT_FALSE(frame.presentationTime().isValid());
    EXPECT_TRUE(frame.image().isNull());
    EXPECT_EQ(frame, VideoFrame());
}

TEST(VideoFrameTest, FrameKeepsAPooledBufferOut) {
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

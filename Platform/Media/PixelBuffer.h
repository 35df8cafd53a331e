#pragma once
// A video frame's pixels: 32-bit BGRA, premultiplied alpha, rows padded to 64 bytes, memory aligned to 64 bytes.
// In memory this is QImage::Format_ARGB32_Premultiplied (little-endian). Always owned by std::shared_ptr, so a
// frame is handed between threads by sharing the pointer, never by copying pixels.

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Raw values are four-character codes.
enum class PixelFormat : std::uint32_t {
    Bgra32 = 0x42475241, // 'BGRA'
};

class PixelBuffer {
public:
    static constexpr int kBytesPerPixel = 4;
    // Alignment of the first pixel and of every row, in bytes.
    static constexpr int kAlignment = 64;

    // A buffer outside any pool, freed when the last owner lets go. Contents are unspecified.
    // Throws std::invalid_argument for a side that is not positive or a row too wide for int; std::bad_alloc.
    static std::shared_ptr<PixelBuffer> make(int width, int height);

    // Bytes from one row to the next for `width` pixels: width * 4 rounded up to kAlignment.
    static int bytesPerRowFor(int width);

    // A QImage over the buffer's memory, no copy: painting on it writes the buffer. The image (and every copy of
    // it) keeps the buffer alive. Null image for a null buffer. The caller must be the buffer's only writer.
    static QImage writableImage(std::shared_ptr<PixelBuffer> buffer);
    // A QImage over the buffer's memory, no copy, that never writes the buffer: Qt copies the pixels on the first
    // write through the image. Keeps the buffer alive. Null image for a null buffer.
    static QImage readOnlyImage(std::shared_ptr<const PixelBuffer> buffer);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    QSize size() const { return QSize(width_, height_); }
    int bytesPerRow() const { return bytesPerRow_; }
    PixelFormat format() const { return PixelFormat::Bgra32; }
    // bytesPerRow * height.
    std::size_t sizeInBytes() const { return std::size_t(bytesPerRow_) * std::size_t(height_); }

    // First byte of row 0; 64-byte aligned. Rows are bytesPerRow apart, top row first.
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* scanLine(int y) { return data_ + std::size_t(y) * std::size_t(bytesPerRow_); }
    const std::uint8_t* scanLine(int y) const { return data_ + std::size_t(y) * std::size_t(bytesPerRow_); }

private:
    friend class PixelBufferPool;

    // Allocates; throws as make() does.
    PixelBuffer(int width, int height);

    int width_;
    int height_;
    int bytesPerRow_;
    std::uint8_t* data_;
};

} // namespace platform

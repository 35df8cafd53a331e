#pragma once
// A video frame's pixels: 32-bit BGRA, premultiplied alpha, rows padded to 64 bytes, memory aligned to 64 bytes.
// In memory this is QImage::Format_ARGB32_Premultiplied (little-endian). Always owned by std::shared_ptr, so a
// frame is handed between threads by sharing the pointer, never by copying pixels.
//
// Threads: pixels cross threads inside a VideoFrame (or as the shared_ptr), never as a QImage. A QImage's
// reference count lives in Qt, which the sanitizers cannot see into, and two threads copying and dropping one
// QImage race on it as far as ThreadSanitizer can tell. Make the QImage on the thread that uses it
// (VideoFrame::image()) and let it go there.

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Raw values are four-character codes.
enum class PixelFormat : std::uint32_t {
    Bgra32 = 0x42475241, // 'BGRA'
};

class WritableImage;

class PixelBuffer {
public:
    static constexpr int kBytesPerPixel = 4;
    // Alignment of the first pixel and of every row, in bytes.
    static constexpr int kAlignment = 64;
    // Largest width and height. A 16384 x 16384 buffer is 1 GiB, four times the side of the largest frame size
    // the program names (3840 x 2160) and room for a grab of several large screens side by side; it is also the
    // texture side GPUs commonly guarantee, for a GPU path later. Every size derived from a side (row bytes,
    // buffer bytes, QImage sizes) fits its type with room to spare.
    static constexpr int kMaxSide = 16384;

    // Whether width x height is a size a buffer can have: both sides in 1 ... kMaxSide.
    static bool isValidSize(int width, int height) {
        return width > 0 && width <= kMaxSide && height > 0 && height <= kMaxSide;
    }

    // A buffer outside any pool, freed when the last owner lets go. Contents are unspecified.
    // Throws std::invalid_argument for a size that is not isValidSize(); std::bad_alloc.
    static std::shared_ptr<PixelBuffer> make(int width, int height);

    // A buffer over memory the caller owns (shared memory another process writes frames into, so they need no
    // copy), laid out as make() lays it out: `data` 64-byte aligned, bytesPerRowFor(width) * height bytes.
    // `release` runs once, on the thread of the last owner to let go, after the buffer is gone; the memory must
    // stay valid until then. Throws std::invalid_argument for a size that is not isValidSize() or a null or
    // unaligned `data` (`release` does not run then).
    static std::shared_ptr<PixelBuffer> wrap(int width, int height, std::uint8_t* data,
                                             std::function<void()> release);

    // Bytes from one row to the next for `width` pixels: width * 4 rounded up to kAlignment. Throws
    // std::invalid_argument for a width outside 1 ... kMaxSide.
    static int bytesPerRowFor(int width);

    // Write access through a QImage over the buffer's memory, no copy: painting on writable.image() writes the
    // buffer. Takes the buffer over: pass the only reference (`writableImage(std::move(buffer))` or straight from
    // PixelBufferPool::create()); throws std::logic_error when anything else holds it (another pointer, a
    // VideoFrame, an image), since that holder could be reading it on another thread. WritableImage::finish()
    // hands the buffer back. A null writable image for a null buffer.
    static WritableImage writableImage(std::shared_ptr<PixelBuffer> buffer);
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

    // Names the picture the buffer holds: unique in the process, and new each time a pool hands the buffer out
    // again, so that a consumer that kept a serial never takes another picture for the one it saw.
    std::uint64_t serial() const { return serial_; }

    // Where this picture differs from earlier pictures of the same feed, as its maker knows it: for the picture
    // with serial `since`, the pixels outside `areas` (this buffer's coordinates) are the same. Lets a consumer
    // that showed that picture redraw only the areas. Set by the maker while it alone holds the buffer, before the
    // buffer is shared; read by any thread after.
    struct Change {
        std::uint64_t since = 0;
        std::vector<QRect> areas;
    };
    // At most this many earlier pictures are named: a consumer that missed more draws the whole picture.
    static constexpr std::size_t kMostChanges = 4;
    void setChanges(std::vector<Change> changes);
    const std::vector<Change>& changes() const { return changes_; }
    // The areas in which the picture may differ from the one with serial `earlier`: none for the same picture,
    // absent when unknown (all of it may).
    std::optional<std::vector<QRect>> changedSince(std::uint64_t earlier) const;
    // The changes of a picture made from `earlier` by changing `areas`: against `earlier` itself, and against
    // the pictures `earlier` names, those areas added.
    static std::vector<Change> changesFrom(const PixelBuffer& earlier, const std::vector<QRect>& areas);

    // First byte of row 0; 64-byte aligned. Rows are bytesPerRow apart, top row first.
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* scanLine(int y) { return data_ + std::size_t(y) * std::size_t(bytesPerRow_); }
    const std::uint8_t* scanLine(int y) const { return data_ + std::size_t(y) * std::size_t(bytesPerRow_); }

private:
    friend class PixelBufferPool;

    // Allocates; throws as make() does.
    PixelBuffer(int width, int height);
    // Over `data`, which it does not own.
    PixelBuffer(int width, int height, std::uint8_t* data);

    // A new serial and no changes: the buffer holds another picture (handed out again by its pool).
    void renew();

    int width_;
    int height_;
    int bytesPerRow_;
    std::uint8_t* data_;
    bool ownsData_ = true;
    std::uint64_t serial_;
    std::vector<Change> changes_;
};

// A buffer being painted through a QImage, before it is published as a frame. Move-only; owns the buffer alone.
//
// Qt's images copy on write: painting on an image while another copy of it exists paints a private copy and
// leaves the buffer as it was, silently. So image() must never be copied (pass it by reference, as QPainter
// takes it). finish() checks that this held and throws std::logic_error when it did not:
//   - painting went into a private copy (a copy of image() existed when the painting started);
//   - a copy of image() is still alive (it could write the buffer after it is published);
//   - a QPainter is still active on image().
// Letting a WritableImage go without finish() drops the buffer (back to its pool).
class WritableImage {
public:
    // The null writable image: null image, no buffer.
    WritableImage() = default;
    WritableImage(WritableImage&&) noexcept = default;
    WritableImage& operator=(WritableImage&&) noexcept = default;

    bool isNull() const { return !buffer_; }
    // The image to paint on; shares the buffer's memory. Never copy it.
    QImage& image() { return image_; }
    // The buffer itself, for writes that do not go through Qt.
    PixelBuffer& buffer() { return *buffer_; }

    // Ends the writing: checks the rules above, lets the image go and hands back the buffer, whose only owner the
    // caller is again (ready for VideoFrame). Null for the null writable image. On a throw this object keeps the
    // buffer.
    std::shared_ptr<PixelBuffer> finish();

private:
    friend class PixelBuffer;
    WritableImage(std::shared_ptr<PixelBuffer> buffer, QImage image);

    // Declared first, destroyed last: the image points into the buffer.
    std::shared_ptr<PixelBuffer> buffer_;
    QImage image_;
};

} // namespace platform

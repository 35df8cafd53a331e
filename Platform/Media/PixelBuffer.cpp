/*
 * Gives image pixels memory with padded rows and one shared owner count, and lends that memory to
 * Qt without copying. A buffer is allocated or wrapped, painted through writableImage(), then
 * handed back by finish() to be shared and read through readOnlyImage(). Each QImage made here
 * carries a heap-allocated shared_ptr that its cleanup deletes, so the pixels outlive the image's
 * copies. Serials and change lists travel with the buffer and let a reader find which areas differ
 * from a picture it already has.
 */
#include "Platform/Media/PixelBuffer.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace platform {

static_assert(std::endian::native == std::endian::little,
              "QImage::Format_ARGB32_Premultiplied is BGRA in memory only on little-endian machines");

namespace {

// QImage cleanup: drops the image's share of the buffer.
void releaseImageShare(void* info) {
    // This may drop the last owner, so the buffer's own deleter can run here, on the thread that
    // lets the last image copy go.
    delete static_cast<std::shared_ptr<const PixelBuffer>*>(info);
}

std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> last{0};
    // Relaxed order is enough because only uniqueness matters, not ordering against other memory.
    // The first serial is 1, so 0, the default of Change::since, names no picture.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

static_assert(std::size_t(PixelBuffer::kMaxSide) * PixelBuffer::kBytesPerPixel + PixelBuffer::kAlignment <= INT_MAX,
              "a row's byte count must fit in int, as QImage takes it");

int PixelBuffer::bytesPerRowFor(int width) {
    if (width <= 0 || width > kMaxSide) {
        throw std::invalid_argument("PixelBuffer: width out of range");
    }
    const int unpadded = width * kBytesPerPixel;
    // Integer division rounds up to whole 64-byte units: width 16 gives 64 bytes and stays 64,
    // width 17 gives 68 and becomes 128.
    return (unpadded + kAlignment - 1) / kAlignment * kAlignment;
}

PixelBuffer::PixelBuffer(int width, int height)
    : width_(width), height_(height), bytesPerRow_(bytesPerRowFor(width)), data_(nullptr), serial_(nextSerial()) {
    // The width was already checked by bytesPerRowFor() in the initializer list; the height must
    // pass before sizeInBytes() uses it.
    if (height <= 0 || height > kMaxSide) {
        throw std::invalid_argument("PixelBuffer: height out of range");
    }
    // The size is a multiple of the alignment, as aligned_alloc requires, because every row is.
    data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, sizeInBytes()));
    if (data_ == nullptr) {
        throw std::bad_alloc();
    }
}

PixelBuffer::PixelBuffer(int width, int height, std::uint8_t* data)
    : width_(width), height_(height), bytesPerRow_(bytesPerRowFor(width)), data_(data), ownsData_(false),
      serial_(nextSerial()) {
    if (height <= 0 || height > kMaxSide) {
        throw std::invalid_argument("PixelBuffer: height out of range");
    }
    if (data == nullptr || reinterpret_cast<std::uintptr_t>(data) % kAlignment != 0) {
        throw std::invalid_argument("PixelBuffer: wrapped memory must be 64-byte aligned");
    }
}

// Keeping the old list under a new serial would let changedSince() describe a picture the buffer
// no longer holds.
void PixelBuffer::renew() {
    serial_ = nextSerial();
    changes_.clear();
}

void PixelBuffer::setChanges(std::vector<Change> changes) {
    // Entries are cut from the end, so callers put the pictures that matter most first, as
    // changesFrom() does.
    if (changes.size() > kMostChanges)
        changes.resize(kMostChanges);
    changes_ = std::move(changes);
}

std::optional<std::vector<QRect>> PixelBuffer::changedSince(std::uint64_t earlier) const {
    // An empty list means nothing to redraw, unlike nullopt below, which means redraw everything.
    if (earlier == serial_)
        return std::vector<QRect>();
    for (const Change& change : changes_) {
        if (change.since == earlier)
            return change.areas;
    }
    return std::nullopt;
}

std::vector<PixelBuffer::Change> PixelBuffer::changesFrom(const PixelBuffer& earlier, const std::vector<QRect>& areas) {
    // If `earlier` has serial 7 and lists 5 with area A, changing B gives 7 with B, then 5 with A
    // and B. Areas are appended unmerged, so they may overlap.
    std::vector<Change> changes{{earlier.serial(), areas}};
    for (const Change& before : earlier.changes()) {
        if (changes.size() == kMostChanges)
            break;
        Change change{before.since, before.areas};
        change.areas.insert(change.areas.end(), areas.begin(), areas.end());
        changes.push_back(std::move(change));
    }
    return changes;
}

PixelBuffer::~PixelBuffer() {
    // Wrapped memory stays with its provider, and wrap()'s deleter calls `release` after this
    // destructor.
    if (ownsData_) {
        std::free(data_);
    }
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrap(int width, int height, std::uint8_t* data,
                                               std::function<void()> release) {
    struct Release {
        std::function<void()> release;
        void operator()(PixelBuffer* buffer) const {
            delete buffer;
            if (release) {
                release();
            }
        }
    };
    auto* buffer = new PixelBuffer(width, height, data);
    // If making the control block throws, shared_ptr runs the deleter, and with it `release`.
    return std::shared_ptr<PixelBuffer>(buffer, Release{std::move(release)});
}

std::shared_ptr<PixelBuffer> PixelBuffer::make(int width, int height) {
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height));
}

WritableImage PixelBuffer::writableImage(std::shared_ptr<PixelBuffer> buffer) {
    if (!buffer) {
        return WritableImage();
    }
    // The by-value parameter counts as one owner, so a caller that copies its pointer instead of
    // moving it arrives with two and is refused.
    if (buffer.use_count() != 1) {
        throw std::logic_error("PixelBuffer::writableImage: the buffer is held elsewhere; pass its only reference");
    }
    PixelBuffer& b = *buffer;
    // The image's own share keeps the buffer out of its pool while any copy of the image lives, even one that
    // escaped finish()'s check.
    auto* share = new std::shared_ptr<const PixelBuffer>(buffer);
    QImage image(b.data(), b.width(), b.height(), b.bytesPerRow(), QImage::Format_ARGB32_Premultiplied,
                 releaseImageShare, share);
    if (image.isNull()) {
        // Qt did not take the cleanup: it calls it only for an image it made.
        releaseImageShare(share);
        throw std::bad_alloc();
    }
    return WritableImage(std::move(buffer), std::move(image));
}

QImage PixelBuffer::readOnlyImage(std::shared_ptr<const PixelBuffer> buffer) {
    if (!buffer) {
        return QImage();
    }
    const PixelBuffer& b = *buffer;
    auto* share = new std::shared_ptr<const PixelBuffer>(std::move(buffer));
    // The const-data constructor makes Qt copy on write instead of writing our memory.
    QImage image(static_cast<const uchar*>(b.data()), b.width(), b.height(), b.bytesPerRow(),
                 QImage::Format_ARGB32_Premultiplied, releaseImageShare, share);
    // Failure comes back as a null image here, where writableImage() throws.
    if (image.isNull()) {
        releaseImageShare(share);
    }
    return image;
}

WritableImage::WritableImage(std::shared_ptr<PixelBuffer> buffer, QImage image)
    : buffer_(std::move(buffer)), image_(std::move(image)) {}

std::shared_ptr<PixelBuffer> WritableImage::finish() {
    if (!buffer_) {
        return nullptr;
    }
    if (image_.paintingActive()) {
        throw std::logic_error("WritableImage::finish: a QPainter is still active on the image");
    }
    // This must be tested apart from isDetached(): an image that went private is detached and
    // would pass that check, though the buffer never got the painting.
    if (image_.constBits() != buffer_->data()) {
        throw std::logic_error("WritableImage::finish: painting went into a private copy of the image, not the "
                               "buffer (a copy of the image existed when painting started)");
    }
    if (!image_.isDetached()) {
        throw std::logic_error("WritableImage::finish: a copy of the image is still alive and could write the "
                               "buffer after it is published");
    }
    // Dropping the image runs its cleanup and releases its share, leaving buffer_ the sole owner.
    // Moving that out makes this object null, so a second finish() returns null.
    image_ = QImage();
    return std::move(buffer_);
}

} // namespace platform

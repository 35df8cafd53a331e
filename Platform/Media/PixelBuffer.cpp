#include "Platform/Media/PixelBuffer.h"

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
    delete static_cast<std::shared_ptr<const PixelBuffer>*>(info);
}

} // namespace

int PixelBuffer::bytesPerRowFor(int width) {
    if (width <= 0 || width > (INT_MAX - (kAlignment - 1)) / kBytesPerPixel) {
        throw std::invalid_argument("PixelBuffer: width out of range");
    }
    const int unpadded = width * kBytesPerPixel;
    return (unpadded + kAlignment - 1) / kAlignment * kAlignment;
}

PixelBuffer::PixelBuffer(int width, int height)
    : width_(width), height_(height), bytesPerRow_(bytesPerRowFor(width)), data_(nullptr) {
    if (height <= 0) {
        throw std::invalid_argument("PixelBuffer: height out of range");
    }
    // The size is a multiple of the alignment, as aligned_alloc requires, because every row is.
    data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, sizeInBytes()));
    if (data_ == nullptr) {
        throw std::bad_alloc();
    }
}

PixelBuffer::~PixelBuffer() {
    std::free(data_);
}

std::shared_ptr<PixelBuffer> PixelBuffer::make(int width, int height) {
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height));
}

QImage PixelBuffer::writableImage(std::shared_ptr<PixelBuffer> buffer) {
    if (!buffer) {
        return QImage();
    }
    PixelBuffer& b = *buffer;
    auto* share = new std::shared_ptr<const PixelBuffer>(std::move(buffer));
    QImage image(b.data(), b.width(), b.height(), b.bytesPerRow(), QImage::Format_ARGB32_Premultiplied,
                 releaseImageShare, share);
    if (image.isNull()) {
        // Qt did not take the cleanup: it calls it only for an image it made.
        releaseImageShare(share);
    }
    return image;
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
    if (image.isNull()) {
        releaseImageShare(share);
    }
    return image;
}

} // namespace platform

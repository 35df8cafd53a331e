/*
 * Hands out pixel buffers of one size from a platform pool and tracks them through weak pointers,
 * which do not keep them alive. updatePoolAttributesIfNeeded has to be called with a usable size
 * before getBuffer or getBufferCopying, which otherwise throw. A size change replaces the pool and
 * empties the tracking list together, so handedOut and statistics speak only of the current pool.
 */
#include "MBWVideo2/Buffers/PixelBufferPool.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace mbw {

PixelBufferPoolErrors::PixelBufferPoolErrors(Case errorCase, std::int32_t status, std::string description)
    : case_(errorCase), status_(status), description_(std::move(description)) {}

// The text is built here because what() is noexcept and returns a pointer into it; a status of
// -6662 reads "couldNotCreateBuffer(-6662)".
PixelBufferPoolErrors PixelBufferPoolErrors::couldNotCreateBuffer(std::int32_t status) {
    return PixelBufferPoolErrors(Case::couldNotCreateBuffer, status,
                                 "couldNotCreateBuffer(" + std::to_string(status) + ")");
}

PixelBufferPoolErrors PixelBufferPoolErrors::poolNotSetup() {
    return PixelBufferPoolErrors(Case::poolNotSetup, 0, "poolNotSetup");
}

const QString PixelBufferPool::pixelFormatTypeKey = QStringLiteral("PixelFormatType");
const QString PixelBufferPool::widthKey = QStringLiteral("Width");
const QString PixelBufferPool::heightKey = QStringLiteral("Height");
const QString PixelBufferPool::metalCompatibilityKey = QStringLiteral("MetalCompatibility");

namespace {

// The platform's status for a failed allocation.
constexpr std::int32_t kAllocationFailed = -6662;

// The floor comparisons come first and turn away fractions such as 1920.5 as well as NaN, which
// equals nothing. The clamp then keeps the casts within int, since converting a larger double
// would be undefined.
bool isWholePixelSize(QSizeF size) {
    return size.width() == std::floor(size.width()) && size.height() == std::floor(size.height()) &&
           platform::PixelBuffer::isValidSize(int(std::clamp(size.width(), 0.0, 1.0e6)),
                                              int(std::clamp(size.height(), 0.0, 1.0e6)));
}

} // namespace

void PixelBufferPool::updatePoolAttributesIfNeeded(QSizeF size) {
    if (isSetup(size))
        return;
    pool_.reset();
    out_.clear();
    if (isWholePixelSize(size)) {
        // Only what a steady stream needs is kept; buffers held by consumers come back when they let go.
        pool_ = std::make_unique<platform::PixelBufferPool>(int(size.width()), int(size.height()));
    }
    // Stored even when no pool was made; isSetup also tests pool_, so a repeated unusable size is
    // not mistaken for one already set up.
    poolSize_ = size;
}

std::shared_ptr<platform::PixelBuffer> PixelBufferPool::getBuffer() {
    if (!pool_)
        throw PixelBufferPoolErrors::poolNotSetup();
    std::shared_ptr<platform::PixelBuffer> buffer;
    try {
        buffer = pool_->create();
    } catch (const std::bad_alloc&) {
        throw PixelBufferPoolErrors::couldNotCreateBuffer(kAllocationFailed);
    }
    // Drops entries whose buffers have been released; without this the list would grow by one
    // entry for every buffer handed out.
    out_.erase(std::remove_if(out_.begin(), out_.end(), [](const auto& weak) { return weak.expired(); }),
               out_.end());
    out_.push_back(buffer);
    return buffer;
}

std::shared_ptr<platform::PixelBuffer> PixelBufferPool::getBufferCopying(const platform::PixelBuffer& of) {
    if (!pool_)
        throw PixelBufferPoolErrors::poolNotSetup();
    std::shared_ptr<platform::PixelBuffer> buffer;
    try {
        buffer = pool_->createCopy(of);
    } catch (const std::bad_alloc&) {
        // Only a failed allocation is translated; other exceptions from createCopy pass through,
        // and out_ is then unchanged.
        throw PixelBufferPoolErrors::couldNotCreateBuffer(kAllocationFailed);
    }
    out_.erase(std::remove_if(out_.begin(), out_.end(), [](const auto& weak) { return weak.expired(); }),
               out_.end());
    out_.push_back(buffer);
    return buffer;
}

QVariantMap PixelBufferPool::poolAttributes(QSizeF size, bool metalCompatible) {
    return {
        {pixelFormatTypeKey, QVariant::fromValue(std::uint32_t(platform::PixelFormat::Bgra32))},
        {widthKey, size.width()},
        {heightKey, size.height()},
        {metalCompatibilityKey, metalCompatible},
    };
}

bool PixelBufferPool::isSetup(QSizeF size) const {
    return pool_ && size.width() == poolSize_.width() && size.height() == poolSize_.height();
}

bool PixelBufferPool::handedOut(const platform::PixelBuffer* buffer) const {
    if (!buffer)
        return false;
    // An expired entry locks to null, so a stale entry cannot match a newer object that happens to
    // sit at the same address.
    return std::any_of(out_.begin(), out_.end(), [buffer](const auto& weak) {
        const auto held = weak.lock();
        return held && held.get() == buffer;
    });
}

platform::PixelBufferPool::Statistics PixelBufferPool::statistics() const {
    return pool_ ? pool_->statistics() : platform::PixelBufferPool::Statistics{};
}

} // namespace mbw

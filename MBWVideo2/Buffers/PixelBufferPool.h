#pragma once
// The pool of output pixel buffers at the current frame size: BGRA, reused frame after frame, made anew when the
// size changes. A size change lets go of the old pool; buffers already handed out stay valid with their holders.
// Used by one thread at a time (the converter's); the buffers it hands out may go to any thread.

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <QSizeF>
#include <QVariantMap>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace mbw {

// Why the pool gave no buffer. No texts: callers log the case (what() names it).
class PixelBufferPoolErrors : public std::exception {
public:
    enum class Case {
        couldNotCreateBuffer,  // payload: status
        poolNotSetup,
        couldNotGetAttributes, // not raised here
    };
    static PixelBufferPoolErrors couldNotCreateBuffer(std::int32_t status);
    static PixelBufferPoolErrors poolNotSetup();

    Case errorCase() const { return case_; }
    std::int32_t status() const { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    PixelBufferPoolErrors(Case errorCase, std::int32_t status, std::string description);
    Case case_;
    std::int32_t status_;
    std::string description_;
};

class PixelBufferPool {
public:
    // Keys of poolAttributes().
    static const QString pixelFormatTypeKey;
    static const QString widthKey;
    static const QString heightKey;
    static const QString metalCompatibilityKey;

    // No pool, size 0 x 0.
    PixelBufferPool() = default;

    // Makes sure the pool serves buffers of `size`: nothing when it already does, else a new pool. A size no
    // buffer can have (not whole pixels, empty, too large) leaves no pool, so getBuffer() says poolNotSetup; the
    // next call with that size tries again.
    void updatePoolAttributesIfNeeded(QSizeF size);
    // A buffer of the pool's size, contents unspecified (a reused buffer holds an old frame). Throws
    // PixelBufferPoolErrors::poolNotSetup without a pool, couldNotCreateBuffer when memory runs out.
    std::shared_ptr<platform::PixelBuffer> getBuffer();
    // The same, holding the picture `of` holds (platform::PixelBufferPool::createCopy: a few areas copied when
    // the buffer held an earlier picture of the same feed). Throws as getBuffer(), and std::invalid_argument for
    // a picture of another size.
    std::shared_ptr<platform::PixelBuffer> getBufferCopying(const platform::PixelBuffer& of);
    // The four attributes buffers are made with: BGRA, width, height, GPU-compatible.
    static QVariantMap poolAttributes(QSizeF size, bool metalCompatible);
    // A pool exists and was made for exactly `size`.
    bool isSetup(QSizeF size) const;

    QSizeF poolSize() const { return poolSize_; }
    // Whether `buffer` came from the current pool and is still held by somebody.
    bool handedOut(const platform::PixelBuffer* buffer) const;
    // The current pool's counts; all zero without a pool.
    platform::PixelBufferPool::Statistics statistics() const;

private:
    std::unique_ptr<platform::PixelBufferPool> pool_;
    QSizeF poolSize_{0, 0};
    // Buffers of the current pool that are out, to know them again; expired ones are pruned on each getBuffer().
    std::vector<std::weak_ptr<platform::PixelBuffer>> out_;
};

} // namespace mbw

/*
 * Computes the byte size of a run of frames, refusing sizes that are out of range.
 */
#include "Platform/Media/AudioFormat.h"

#include <cstdint>
#include <stdexcept>

namespace platform {

std::size_t AudioFormat::byteCount(std::int64_t frameCount) const {
    if (!isValid()) {
        throw std::invalid_argument("AudioFormat: invalid format");
    }
    // Dividing the limit avoids overflow in the product; isValid() above guarantees a nonzero
    // divisor.
    if (frameCount < 0 || frameCount > PTRDIFF_MAX / bytesPerFrame()) {
        throw std::invalid_argument("AudioFormat: frame count out of range");
    }
    return std::size_t(frameCount) * std::size_t(bytesPerFrame());
}

} // namespace platform

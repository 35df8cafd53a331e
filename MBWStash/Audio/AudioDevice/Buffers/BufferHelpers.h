#pragma once
// Captured audio as the level computation takes it: one buffer of 32-bit float samples per channel.

#include "MBWShared2/Utils/MBWError.h"

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/Media/AudioBuffer.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace mbw::stash {

// A read-only view of a captured buffer's samples as a list of buffers, each holding `numberChannels` channels
// interleaved. Captured buffers are interleaved, so the list of a non-empty one has exactly one buffer with every
// channel. The bytes belong to the captured buffer: valid only during the call that hands the list out.
struct AudioBufferList {
    struct Buffer {
        int numberChannels = 0;
        std::span<const std::byte> data; // frameCount * format.bytesPerFrame() bytes
    };
    platform::AudioFormat format; // sample format, rate and channel count of every buffer
    std::int64_t frameCount = 0;
    std::vector<Buffer> buffers;
};

// Thrown when a captured buffer has no buffer list to give.
class AudioBufferListError : public std::runtime_error {
public:
    explicit AudioBufferListError(MBWError error);
    const MBWError& error() const { return error_; }

private:
    MBWError error_;
};

class BufferHelpers {
public:
    using AudioBufferListCallback = std::function<void(const AudioBufferList&)>;

    // Runs `callback` once with the buffer list of `sampleBuffer`. An empty buffer (no frames) has none: throws
    // AudioBufferListError and does not run the callback. What the callback throws reaches the caller.
    static void doSomethingWithABLIn(const platform::AudioBuffer& sampleBuffer,
                                     const AudioBufferListCallback& callback);
    // The same without throwing: false with `error` filled (when given) for an empty buffer.
    static bool doSomethingWithABLInSampleBuffer(const platform::AudioBuffer& sampleBuffer, MBWError* error,
                                                 const AudioBufferListCallback& callback);

    // The buffer's samples split per channel; absent (with the error, when asked) for an empty buffer.
    static std::optional<platform::AudioSampleBlock> sampleBlockFromAudioBuffer(const platform::AudioBuffer& buffer,
                                                                                MBWError* error = nullptr);
};

} // namespace mbw::stash

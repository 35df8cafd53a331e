#pragma once
// Captured audio as the level computation takes it: one buffer of 32-bit float samples per channel.

#include "MBWShared2/Utils/MBWError.h"

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/Media/AudioBuffer.h"

#include <optional>

namespace mbw::stash {

class BufferHelpers {
public:
    // The buffer's samples split per channel; absent (with the error, when asked) for an empty buffer.
    static std::optional<platform::AudioSampleBlock> sampleBlockFromAudioBuffer(const platform::AudioBuffer& buffer,
                                                                                MBWError* error = nullptr);
};

} // namespace mbw::stash

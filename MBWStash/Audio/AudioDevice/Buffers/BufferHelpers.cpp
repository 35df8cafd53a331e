#include "MBWStash/Audio/AudioDevice/Buffers/BufferHelpers.h"

namespace mbw::stash {

std::optional<platform::AudioSampleBlock> BufferHelpers::sampleBlockFromAudioBuffer(const platform::AudioBuffer& buffer,
                                                                                    MBWError* error) {
    if (buffer.isEmpty()) {
        MBWError::create(error, QString("Error getting ABLs from the dequeue sample buffer, %1. Buff has %2 samples.")
                                    .arg(-1)
                                    .arg(buffer.frameCount()));
        return std::nullopt;
    }
    const auto interleaved = buffer.toFloat();
    const auto channels = std::size_t(buffer.format().channelCount);
    const auto frames = std::size_t(buffer.frameCount());
    platform::AudioSampleBlock block(channels, std::vector<float>(frames));
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < channels; ++channel)
            block[channel][frame] = interleaved[frame * channels + channel];
    return block;
}

} // namespace mbw::stash

/*
 * Gives captured audio to its readers in two forms: a view of the interleaved bytes passed to a
 * callback, or float samples copied out per channel. Both refuse an empty buffer with the same
 * message. The throwing entry point wraps the one that returns a bool and turns its error into an
 * exception.
 */
#include "MBWStash/Audio/AudioDevice/Buffers/BufferHelpers.h"

namespace mbw::stash {

namespace {
// The status a failed buffer-list access reports: the buffer holds no samples.
constexpr int kNoSamplesStatus = -1;

MBWError noBufferListError(const platform::AudioBuffer& buffer) {
    return MBWError::errorWithMessage(QString("Error getting ABLs from the dequeue sample buffer, %1. Buff has %2 samples.")
                                          .arg(kNoSamplesStatus)
                                          .arg(buffer.frameCount()));
}
} // namespace

// The message is read before the error is moved into the member, because the base class is
// initialised before the members.
AudioBufferListError::AudioBufferListError(MBWError error)
    : std::runtime_error(error.localizedDescription().toStdString()), error_(std::move(error)) {}

void BufferHelpers::doSomethingWithABLIn(const platform::AudioBuffer& sampleBuffer,
                                         const AudioBufferListCallback& callback) {
    MBWError error("", 0, "");
    if (!doSomethingWithABLInSampleBuffer(sampleBuffer, &error, callback))
        throw AudioBufferListError(error);
}

bool BufferHelpers::doSomethingWithABLInSampleBuffer(const platform::AudioBuffer& sampleBuffer, MBWError* error,
                                                     const AudioBufferListCallback& callback) {
    // An invalid format is refused like an empty buffer, since the list takes its channel count
    // and sample layout from the format.
    if (sampleBuffer.isEmpty() || !sampleBuffer.format().isValid()) {
        if (error)
            *error = noBufferListError(sampleBuffer);
        return false;
    }
    AudioBufferList list;
    list.format = sampleBuffer.format();
    list.frameCount = sampleBuffer.frameCount();
    // Nothing is copied: the entry refers to the captured buffer's own bytes. Stereo input gives
    // one entry with two channels, not two entries.
    list.buffers.push_back({sampleBuffer.format().channelCount, sampleBuffer.bytes()});
    // Outside any error handling: what the callback throws is the caller's.
    if (callback)
        callback(list);
    return true;
}

std::optional<platform::AudioSampleBlock> BufferHelpers::sampleBlockFromAudioBuffer(const platform::AudioBuffer& buffer,
                                                                                    MBWError* error) {
    if (buffer.isEmpty()) {
        if (error)
            *error = noBufferListError(buffer);
        return std::nullopt;
    }
    const auto interleaved = buffer.toFloat();
    const auto channels = std::size_t(buffer.format().channelCount);
    const auto frames = std::size_t(buffer.frameCount());
    // Indexed by channel first: in stereo, frame 2 of channel 1 is read from 2 * 2 + 1 = 5 and
    // lands in block[1][2].
    platform::AudioSampleBlock block(channels, std::vector<float>(frames));
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < channels; ++channel)
            block[channel][frame] = interleaved[frame * channels + channel];
    return block;
}

} // namespace mbw::stash

/*
 * Reads a microphone session's input level and gives the session its audio output. Both level
 * readers share one helper and differ only in the channel field they read; the output step runs
 * while set-up builds the session.
 */
#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <cmath>
#include <limits>

namespace mbw {

namespace {

// The largest level over the channels; a level that is not a number never counts.
template <typename Read>
std::optional<float> loudest(const std::shared_ptr<platform::CaptureSession>& session, Read read) {
    if (!session)
        return std::nullopt;
    // Starting from negative infinity lets any finite level win: channels at -20, NaN and -12 give
    // -12. With no channels it is returned as it stands.
    float level = -std::numeric_limits<float>::infinity();
    for (const platform::AudioChannelLevel& channel : session->audioChannelLevels()) {
        const float value = read(channel);
        if (!std::isnan(value) && value > level)
            level = value;
    }
    return level;
}

} // namespace

std::optional<float> AudioDeviceCapturer::averagePowerLevelDB() const {
    // session() hands back a shared pointer copied under the base's lock, so a tear-down on
    // another thread cannot free the session during the read.
    return loudest(session(), [](const platform::AudioChannelLevel& channel) { return channel.averagePowerLevel; });
}

std::optional<float> AudioDeviceCapturer::peakHoldLevelDB() const {
    return loudest(session(), [](const platform::AudioChannelLevel& channel) { return channel.peakHoldLevel; });
}

void AudioDeviceCapturer::addApplicableOutputToSession() {
    const auto session = this->session();
    if (!session) {
        V2Logging::avfCapture()->warning("No session - will not hook up audio data output for {}",
                                         captureDescription());
        return;
    }
    if (!session->output()) {
        auto output = platform::CaptureDataOutput::make(platform::CaptureDataOutput::Media::Audio);
        session->addOutput(output);
        setOutput(std::move(output));
    }
    AVFAbstractPublishableCapturer::addApplicableOutputToSession();
}

} // namespace mbw

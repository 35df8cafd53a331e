// A microphone capturer on the test services' audio server: the sine source's buffers through the capturer's
// audio publisher on its own queue, its levels, and the device released when the capturer is destroyed.
#include "MBWVideo2/Capture/Devices/AudioDeviceCapturer.h"
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"

#include "DeviceCaptureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace device_test;
using namespace std::chrono_literals;

TEST(MicrophoneOnTheAudioServer, TheSineSourceGivesBuffersAndLevelsUntilTheCapturerIsDestroyed) {
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
    platform::CaptureBackend::setCurrent(nullptr);
    const mbw::AVCaptureDevicePtr sine = mbw::AVCaptureDeviceExtensions::deviceWithUniqueID("pulse:test_sine");
    ASSERT_NE(sine, nullptr);

    TestStore store({std::make_shared<mbw::AVFAudioCaptureDeviceStream>(sine)});
    auto capturer = mbw::AudioDeviceCapturer::make(store.provider(), store.stream());
    ASSERT_TRUE(capturer);
    Collector<platform::AudioBuffer> buffers;
    Collector<platform::VideoFrame> frames;
    auto subscription = capturer->audioPublisherForStream().sink(
        [&](const platform::AudioBuffer& buffer) {
            EXPECT_TRUE(capturer->sampleBufferQueue()->isCurrent()) << "delivered on the capturer's queue";
            buffers.receive(buffer);
        },
        buffers.onCompletion());
    auto frameSubscription = capturer->publisherForStream().sink(frames.onValue());
    ASSERT_EQ(capturer->lastError(), std::nullopt);
    // Eight buffers of sound. On PipeWire the test services' sine node stops giving sound to anyone once some tens of
    // record streams have come and gone on it, until nobody has held it for a while: the microphone's stream is then
    // released and opened again until it gives sound, which takes a few of its pauses (up to tens of seconds).
    const auto sounding = [&] {
        const auto values = buffers.values();
        return std::count_if(values.begin(), values.end(), [](const platform::AudioBuffer& buffer) {
            const std::vector<float> samples = buffer.toFloat();
            return std::any_of(samples.begin(), samples.end(), [](float sample) { return sample != 0; });
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (std::size_t count = 8; sounding() < 8; count = buffers.count() + 1)
        ASSERT_TRUE(buffers.waitFor(count, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now())))
            << "eight buffers of sound never came; " << sounding() << " of " << buffers.count();

    const platform::AudioFormat format = buffers.values().front().format();
    EXPECT_GT(format.sampleRate, 0);
    EXPECT_GE(format.channelCount, 1);
    // The levels of the tone the buffers carry (the audio servers' test sources differ in amplitude): a sine's
    // power is 3 dB below its peak.
    float amplitude = 0;
    for (const platform::AudioBuffer& buffer : buffers.values())
        for (const float sample : buffer.toFloat())
            amplitude = std::max(amplitude, std::abs(sample));
    ASSERT_GT(amplitude, 0.1f);
    const double peak = 20 * std::log10(double(amplitude));
    // The levels are those of the latest buffer, which may be one of the sine node's silent stretches: wait for a
    // sounding one.
    const auto sounds = [](const std::optional<float>& level) { return level && std::isfinite(*level); };
    std::optional<float> peakHold = capturer->peakHoldLevelDB();
    std::optional<float> averagePower = capturer->averagePowerLevelDB();
    while (!sounds(peakHold) || !sounds(averagePower)) {
        ASSERT_TRUE(peakHold && averagePower) << "a running microphone always has levels";
        ASSERT_TRUE(buffers.waitFor(buffers.count() + 1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             deadline - std::chrono::steady_clock::now())))
            << "the levels never read a sound";
        peakHold = capturer->peakHoldLevelDB();
        averagePower = capturer->averagePowerLevelDB();
    }
    EXPECT_NEAR(*peakHold, peak, 0.5);
    EXPECT_NEAR(*averagePower, peak - 3.01, 0.5);
    EXPECT_EQ(frames.count(), 0u);
    EXPECT_EQ(capturer->lastSeenSampleBufferSize(), std::nullopt);

    capturer->capturerBeingDestroyed();
    EXPECT_TRUE(buffers.waitForCompletion());
    const std::size_t count = buffers.count();
    capturer->sampleBufferQueue()->sync([] {});
    EXPECT_EQ(buffers.count(), count) << "nothing after the completion";
    EXPECT_EQ(capturer->averagePowerLevelDB(), std::nullopt);
    subscription.cancel();
    capturer.reset();
}

// The analytics batch, the audio device behind a capture device and back, and buffers as the meters take them.
#include "MBWStash/Audio/AudioDevice/Buffers/BufferHelpers.h"
#include "MBWStash/Extensions/AudioDeviceExtensions.h"

#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

using namespace mbw;
using namespace mbw::stash;

namespace {
class Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        hardware->addDevice({.uid = "mic1", .name = "One", .inputChannels = 1, .outputChannels = 0});
        hardware->addDevice({.uid = "mic2", .name = "Two", .inputChannels = 2, .outputChannels = 0});
        hardware->addDevice({.uid = "out", .name = "Out", .outputChannels = 2});
        AudioDevice::reinitialize(hardware, clock.makeQueue());
    }
    void TearDown() override { AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue()); }
    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
};

std::pair<QString, QString> nameAndLabel(const GAMeasurement::Request& request) {
    const auto& event = std::get<GAMeasurement::Request::Event>(request.payload());
    return {event.action, event.label.value_or("") + "/" + QString::number(event.value.value_or(-1))};
}
} // namespace

TEST_F(Extensions, TheAnalyticsBatchDescribesTheAudioSetUpInOrder) {
    const AudioDeviceAnalytics analytics;
    std::vector<std::pair<QString, QString>> hits;
    for (const auto& request : analytics.requests())
        hits.push_back(nameAndLabel(request));
    const std::vector<std::pair<QString, QString>> expected{
        {"appAudioType", "Not Installed/1"},
        {"inputDeviceCount", "/2"},
        {"outputDeviceCount", "/1"},
        {"inputDeviceRecordingChannelCount", "/1"},
        {"inputDeviceRecordingChannelCount", "/2"},
        {"inputDevicePlaybackChannelCount", "/2"},
    };
    EXPECT_EQ(hits, expected);
    EXPECT_EQ(analytics.queries().size(), 6u);
    EXPECT_EQ(std::get<GAMeasurement::Request::Event>(analytics.requests()[0].payload()).category, "feature_machine");

    hardware->addDevice({.uid = "MBWAudioCapture:3", .name = "Capture", .inputChannels = 2});
    EXPECT_EQ(nameAndLabel(AudioDeviceAnalytics().requests()[0]).second, "MBW AC/1");
}

TEST_F(Extensions, MicrophonesAndAudioDevicesFindEachOtherAcrossTheTwoNamings) {
    // Discovery lists the server's source "mic2" as "pulse:mic2"; the camera has an id of its own.
    auto registry = std::make_shared<platform::FakeCaptureDeviceRegistry>();
    registry->add(platform::FakeCaptureDeviceRegistry::microphone("pulse:mic2", "Two"));
    registry->add(platform::FakeCaptureDeviceRegistry::microphone("pulse:unplugged", "Gone"));
    registry->add(platform::FakeCaptureDeviceRegistry::camera("usb-0000:00:14.0-1", "Cam"));
    platform::CaptureDeviceRegistry::setCurrent(registry);
    struct Case {
        const char* captureID;
        const char* audioUID; // null: none
    };
    const Case fromCapture[] = {
        {"pulse:mic2", "mic2"},
        {"pulse:unplugged", nullptr},        // no such audio device
        {"usb-0000:00:14.0-1", nullptr},     // a camera
        {"pulse:", nullptr},
        {"", nullptr},
    };
    for (const Case& c : fromCapture) {
        SCOPED_TRACE(c.captureID);
        const auto device = mbwAudioDevice(c.captureID);
        EXPECT_EQ(device, c.audioUID ? AudioDevice::deviceForCoreAudioUID(c.audioUID) : nullptr);
        if (c.audioUID) {
            EXPECT_NE(device, nullptr);
        }
    }

    const Case fromAudio[] = {
        {"pulse:mic2", "mic2"},
        {nullptr, "mic1"}, // present as an audio device, not listed by discovery
        {nullptr, "out"},  // an output
    };
    for (const Case& c : fromAudio) {
        SCOPED_TRACE(c.audioUID);
        const auto device = AudioDevice::deviceForCoreAudioUID(c.audioUID);
        ASSERT_NE(device, nullptr);
        const auto capture = device->captureDeviceForAudioDevice();
        EXPECT_EQ(capture ? capture->uniqueID() : QString(), c.captureID ? QString(c.captureID) : QString());
    }
    EXPECT_EQ(AudioDevice::proxiedDefaultSystemOutput()->captureDeviceForAudioDevice(), nullptr);

    // The application-audio capture device's UID cannot be a server name: it goes through the fixed table.
    EXPECT_EQ(AudioDevice::captureDeviceUniqueIDForUID("MBWAudioCapture:3"),
              "pulse:" + QString::fromStdString(*platform::serverNameForDeviceUID("MBWAudioCapture:3")));
    EXPECT_EQ(AudioDevice::uidForCaptureDeviceUniqueID(AudioDevice::captureDeviceUniqueIDForUID("MBWAudioCapture:3")),
              "MBWAudioCapture:3");
    EXPECT_EQ(AudioDevice::captureDeviceUniqueIDForUID(DefaultSystemOutputAudioDevice::defaultSystemOutputAudioDeviceUniqueID()),
              QString());
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
}

TEST_F(Extensions, AnInterleavedBufferIsSplitPerChannel) {
    const std::vector<float> samples{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    const auto buffer = platform::AudioBuffer::fromFloat32(48000, 2, samples, platform::MediaTime());
    const auto block = BufferHelpers::sampleBlockFromAudioBuffer(buffer);
    ASSERT_TRUE(block);
    EXPECT_EQ((*block)[0], (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ((*block)[1], (std::vector<float>{-0.1f, -0.2f, -0.3f}));
    MBWError error("", 0, "");
    EXPECT_FALSE(BufferHelpers::sampleBlockFromAudioBuffer(platform::AudioBuffer(), &error));
    EXPECT_TRUE(error.localizedDescription().startsWith("Error getting ABLs"));
}

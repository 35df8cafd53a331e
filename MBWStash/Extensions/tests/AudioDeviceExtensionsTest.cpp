// The analytics batch, the audio device behind a capture device and back, and buffers as the meters take them.
#include "MBWStash/Audio/AudioDevice/Buffers/BufferHelpers.h"
#include "MBWStash/Extensions/AudioDeviceExtensions.h"

#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace mbw;
using namespace mbw::stash;
using namespace std::chrono_literals;

namespace {
// Gives each test two microphones and one output on scripted hardware, and afterwards leaves the
// registry on empty hardware so that no device carries over.
class Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        // The output channels are set to 0 outright, so that the microphones are not counted as
        // outputs; the batch below expects exactly one output.
        hardware->addDevice({.uid = "mic1", .name = "One", .inputChannels = 1, .outputChannels = 0});
        hardware->addDevice({.uid = "mic2", .name = "Two", .inputChannels = 2, .outputChannels = 0});
        hardware->addDevice({.uid = "out", .name = "Out", .outputChannels = 2});
        AudioDevice::reinitialize(hardware, clock.makeQueue());
    }
    void TearDown() override { AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue()); }
    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
};

// Flattens a hit to its action and "label/value" for easy comparison. A missing label becomes an
// empty text and a missing value -1, so a count of 2 without a label reads "/2". std::get throws
// if the payload is not an event.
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
    // With two inputs and one output there are 1 + 2 + 1 per-machine and channel hits before the
    // outputs' part: the type, two counts, one hit for each microphone (1 and 2 channels), then
    // one for the output, six in all.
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

    // The batch above is a snapshot and does not change, so a new one is built to see the added
    // device.
    hardware->addDevice({.uid = "MBWAudioCapture:3", .name = "Capture", .inputChannels = 2});
    EXPECT_EQ(nameAndLabel(AudioDeviceAnalytics().requests()[0]).second, "MBW AC/1");
}

TEST_F(Extensions, MicrophonesAndAudioDevicesFindEachOtherAcrossTheTwoNamings) {
    // Discovery lists the server's source "mic2" as "pulse:mic2"; the camera has an id of its own.
    auto registry = std::make_shared<platform::FakeCaptureDeviceRegistry>();
    registry->add(platform::FakeCaptureDeviceRegistry::microphone("pulse:mic2", "Two"));
    registry->add(platform::FakeCaptureDeviceRegistry::microphone("pulse:unplugged", "Gone"));
    registry->add(platform::FakeCaptureDeviceRegistry::camera("usb-0000:00:14.0-1", "Cam"));
    // The current registry is shared by the whole process, so it is put back to null at the end of
    // the test.
    platform::CaptureDeviceRegistry::setCurrent(registry);
    struct Case {
        const char* captureID;
        const char* audioUID; // null: none
    };
    // The table runs from capture id to audio UID. A camera's id, a bare "pulse:" with no name
    // after it and an empty id must all give null, not some default device.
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
            // Needed because the comparison above would also hold if both lookups had failed with
            // null.
            EXPECT_NE(device, nullptr);
        }
    }

    // The other direction needs both sides to know the device: mic1 exists as audio hardware but
    // discovery does not list it, so it has no capture device.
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
        // Absent results on either side become an empty string, so a single comparison covers both
        // kinds of row.
        EXPECT_EQ(capture ? capture->uniqueID() : QString(), c.captureID ? QString(c.captureID) : QString());
    }
    // The proxy is an output that stands for other devices, so it has no microphone behind it.
    EXPECT_EQ(AudioDevice::proxiedDefaultSystemOutput()->captureDeviceForAudioDevice(), nullptr);

    // The application-audio capture device's UID cannot be a server name: it goes through the fixed table.
    EXPECT_EQ(AudioDevice::captureDeviceUniqueIDForUID("MBWAudioCapture:3"),
              "pulse:" + QString::fromStdString(*platform::serverNameForDeviceUID("MBWAudioCapture:3")));
    // Translating there and back must return the same UID, or a saved capture id could not be
    // traced to its device.
    EXPECT_EQ(AudioDevice::uidForCaptureDeviceUniqueID(AudioDevice::captureDeviceUniqueIDForUID("MBWAudioCapture:3")),
              "MBWAudioCapture:3");
    EXPECT_EQ(AudioDevice::captureDeviceUniqueIDForUID(DefaultSystemOutputAudioDevice::defaultSystemOutputAudioDeviceUniqueID()),
              QString());
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
}

TEST_F(Extensions, AnInterleavedBufferIsSplitPerChannel) {
    // Three frames of two channels, positive on the first and negative on the second, so swapped
    // channels would show in the sign.
    const std::vector<float> samples{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    const auto buffer = platform::AudioBuffer::fromFloat32(48000, 2, samples, platform::MediaTime());
    const auto block = BufferHelpers::sampleBlockFromAudioBuffer(buffer);
    ASSERT_TRUE(block);
    EXPECT_EQ((*block)[0], (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ((*block)[1], (std::vector<float>{-0.1f, -0.2f, -0.3f}));
    MBWError error("", 0, "");
    // A buffer without any audio gives no block, and the error says why.
    EXPECT_FALSE(BufferHelpers::sampleBlockFromAudioBuffer(platform::AudioBuffer(), &error));
    EXPECT_TRUE(error.localizedDescription().startsWith("Error getting ABLs"));
}

namespace {
// Reads sample `channel` of `frame` from a buffer list's single interleaved buffer.
float sampleAt(const AudioBufferList& list, std::int64_t frame, int channel) {
    // at() throws when the list holds no buffer, where plain indexing would read out of bounds.
    const auto& buffer = list.buffers.at(0);
    // Interleaved samples lie frame by frame: with 2 channels, frame 2 and channel 1 give 2 * 2 +
    // 1 = 5, the sixth sample.
    const auto index = std::size_t(frame * buffer.numberChannels + channel);
    if (list.format.sampleFormat == platform::AudioSampleFormat::Int16Interleaved) {
        std::int16_t value;
        // Copied by bytes because the data is raw storage, which need not be read through a
        // pointer of the sample type.
        std::memcpy(&value, buffer.data.data() + index * sizeof value, sizeof value);
        // Dividing by 32768 maps the 16-bit range onto -1 up to just below 1, the scale of the
        // float samples.
        return float(value) / 32768.0f;
    }
    float value;
    std::memcpy(&value, buffer.data.data() + index * sizeof value, sizeof value);
    return value;
}
} // namespace

TEST_F(Extensions, AnAudioDeviceOpensAnInputThatASessionCapturesFrom) {
    auto registry = std::make_shared<platform::FakeCaptureDeviceRegistry>();
    registry->add(platform::FakeCaptureDeviceRegistry::microphone("pulse:mic2", "Two"));
    platform::CaptureDeviceRegistry::setCurrent(registry);
    // Built on the same registry, so the backend and the device lookup agree on which microphones
    // exist.
    const auto backend = platform::FakeCaptureBackend::create(registry, clock.scheduler());
    platform::CaptureBackend::setCurrent(backend);

    struct Case {
        const char* uid;
        bool opens;
        bool filled; // the backend said why
    };
    const Case cases[] = {
        {"mic2", true, false},
        {"mic1", false, false}, // discovery does not list it
        {"out", false, false},  // an output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        // Filled with a marker text, so the test can see whether the call wrote to it. The two
        // devices that do not open leave it alone, since they have no capture device to hand to
        // the backend.
        platform::CaptureError error{platform::CaptureErrorCode::ServerUnavailable, "untouched"};
        const auto input = AudioDevice::deviceForCoreAudioUID(c.uid)->inputDeviceForAudioDevice(&error);
        EXPECT_EQ(input != nullptr, c.opens);
        EXPECT_EQ(error.message != "untouched", c.filled);
        if (input) {
            EXPECT_EQ(input->device()->uniqueID(), "pulse:mic2");
        }
    }
    EXPECT_EQ(AudioDevice::proxiedDefaultSystemOutput()->inputDeviceForAudioDevice(), nullptr);

    // What the microphone captures through that input reaches a session's handler and reads as a buffer list.
    const auto session = platform::CaptureSession::create(clock.makeQueue("events"));
    ASSERT_TRUE(session->addInput(AudioDevice::deviceForCoreAudioUID("mic2")->inputDeviceForAudioDevice()));
    const auto output = platform::CaptureDataOutput::make(platform::CaptureDataOutput::Media::Audio);
    ASSERT_TRUE(session->addOutput(output));
    // Filled on the samples queue and read by the test only after the clock has settled.
    std::vector<std::pair<int, std::int64_t>> lists; // channels, frames
    output->setSampleHandler(
        [&](const platform::CaptureSample& sample) {
            BufferHelpers::doSomethingWithABLIn(std::get<platform::AudioBuffer>(sample), [&](const AudioBufferList& list) {
                ASSERT_EQ(list.buffers.size(), 1u);
                lists.emplace_back(list.buffers[0].numberChannels, list.frameCount);
            });
        },
        clock.makeQueue("samples"));
    EXPECT_EQ(session->startRunning(), std::nullopt);
    // 40 ms of virtual time is enough for two buffers of 20 ms, each 48000 * 0.020 = 960 frames.
    clock.advance(40ms);
    session->stopRunning();
    // Lets samples still queued after the stop reach the handler before the list is read.
    clock.settle();
    ASSERT_GE(lists.size(), 2u);
    for (const auto& list : lists)
        EXPECT_EQ(list, (std::pair<int, std::int64_t>{2, 960})); // 20 ms at 48 kHz

    // A device the backend cannot open: absent, and the backend says why.
    auto behavior = backend->behavior("pulse:mic2");
    behavior.openFails = true;
    backend->setBehavior("pulse:mic2", behavior);
    platform::CaptureError error;
    // Unlike the rows above, the capture device exists here and opening it fails, so the error is
    // filled and its code is OpenFailed.
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("mic2")->inputDeviceForAudioDevice(&error), nullptr);
    EXPECT_EQ(error.code, platform::CaptureErrorCode::OpenFailed);

    // Both globals are cleared, the backend before the registry it was created with.
    platform::CaptureBackend::setCurrent(nullptr);
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
}

TEST(BufferLists, EveryChannelOfACapturedBufferIsReadableInOneInterleavedBuffer) {
    struct Case {
        const char* name;
        int channels;
        bool int16;
    };
    const Case cases[] = {
        {"mono float", 1, false},
        {"stereo float", 2, false},
        {"eight channels float", 8, false},
        {"stereo 16-bit", 2, true},
        {"eight channels 16-bit", 8, true},
    };
    // Few frames suffice, since the value of each sample names its place.
    constexpr std::int64_t kFrames = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sample value encodes its frame and channel, so a swapped or shifted layout shows.
        auto value = [](std::int64_t frame, int channel) { return float(frame * 10 + channel) / 128.0f; };
        std::vector<float> floats;
        std::vector<std::int16_t> shorts;
        for (std::int64_t frame = 0; frame < kFrames; ++frame)
            for (int channel = 0; channel < c.channels; ++channel) {
                floats.push_back(value(frame, channel));
                shorts.push_back(std::int16_t(value(frame, channel) * 32768.0f));
            }
        const auto buffer = c.int16 ? platform::AudioBuffer::fromInt16(44100, c.channels, shorts, platform::MediaTime())
                                    : platform::AudioBuffer::fromFloat32(44100, c.channels, floats, platform::MediaTime());

        int calls = 0;
        BufferHelpers::doSomethingWithABLIn(buffer, [&](const AudioBufferList& list) {
            ++calls;
            EXPECT_EQ(list.format, buffer.format());
            EXPECT_EQ(list.frameCount, kFrames);
            ASSERT_EQ(list.buffers.size(), 1u);
            EXPECT_EQ(list.buffers[0].numberChannels, c.channels);
            // The byte count must cover all channels: 5 frames of 8 channels at 16 bits make 5 *
            // 16 = 80 bytes.
            EXPECT_EQ(list.buffers[0].data.size(), std::size_t(kFrames * buffer.format().bytesPerFrame()));
            for (std::int64_t frame = 0; frame < kFrames; ++frame)
                for (int channel = 0; channel < c.channels; ++channel)
                    EXPECT_EQ(sampleAt(list, frame, channel), value(frame, channel)) << frame << "/" << channel;
        });
        // Without this count a callback that never ran would skip all the checks inside it
        // unnoticed.
        EXPECT_EQ(calls, 1);

        // The code 7 is a marker: it stays on success, while the failing calls in the next test
        // replace it with 0.
        MBWError error("", 7, "");
        calls = 0;
        EXPECT_TRUE(BufferHelpers::doSomethingWithABLInSampleBuffer(buffer, &error, [&](const AudioBufferList&) { ++calls; }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error.code(), 7); // untouched
    }
}

TEST(BufferLists, AnEmptyBufferHasNoListAndTheCallbackDoesNotRun) {
    // Two ways to be empty: a buffer with no format set, and a valid stereo format without
    // samples. Both must be refused alike.
    const platform::AudioBuffer empties[] = {
        platform::AudioBuffer(),
        platform::AudioBuffer::fromFloat32(48000, 2, {}, platform::MediaTime()),
    };
    for (const auto& empty : empties) {
        // The channel count is the trace text, as it tells the two buffers apart.
        SCOPED_TRACE(empty.format().channelCount);
        int calls = 0;
        const auto count = [&](const AudioBufferList&) { ++calls; };
        try {
            BufferHelpers::doSomethingWithABLIn(empty, count);
            // Reached only if the call returned normally, which is itself a failure.
            ADD_FAILURE() << "no error thrown";
        } catch (const AudioBufferListError& failure) {
            EXPECT_EQ(failure.error().domain(), "MBW");
            EXPECT_EQ(failure.error().localizedDescription(),
                      "Error getting ABLs from the dequeue sample buffer, -1. Buff has 0 samples.");
        }
        MBWError error("", 7, "");
        // The same refusal as above, but this form answers false and fills the error instead of
        // throwing.
        EXPECT_FALSE(BufferHelpers::doSomethingWithABLInSampleBuffer(empty, &error, count));
        EXPECT_EQ(error.code(), 0);
        EXPECT_TRUE(error.localizedDescription().startsWith("Error getting ABLs"));
        // The error pointer is optional; null drops the details but the answer stays false.
        EXPECT_FALSE(BufferHelpers::doSomethingWithABLInSampleBuffer(empty, nullptr, count));
        EXPECT_EQ(calls, 0);
    }

    // What the callback throws is the caller's, not an access failure.
    const auto one = platform::AudioBuffer::fromFloat32(48000, 1, std::vector<float>{0.5f}, platform::MediaTime());
    // Throws the same type that an access failure uses, so the test shows that the exception's
    // origin decides, not its type: it must leave the call and not be turned into false.
    const auto throwing = [](const AudioBufferList&) { throw AudioBufferListError(MBWError::errorWithMessage("mine")); };
    EXPECT_THROW(BufferHelpers::doSomethingWithABLInSampleBuffer(one, nullptr, throwing), AudioBufferListError);
}

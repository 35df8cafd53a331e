// The device model against real audio servers: the test services' server (PULSE_SERVER) where a test only adds
// and removes sinks and microphones of its own, and a private server where it changes the default or restarts the
// server.
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QUuid>

#include <future>
#include <mutex>
#include <thread>

using namespace mbw::stash;
using platform::DispatchQueue;
using testing_support::pactl;
using testing_support::PrivatePulseServer;

namespace {

QString sharedServer() { return qEnvironmentVariable("PULSE_SERVER"); }

struct Heard {
    QString name;
    bool onMain;
    const void* sender;
};

class AudioDeviceOnServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(sharedServer().isEmpty()) << "needs the test services' audio server"; }
    void TearDown() override {
        observers_.clear();
        AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
    }

    void useServer(const QString& server) {
        platform::PulseAudioHardware::Options options;
        options.server = server.toStdString();
        options.reconnectInterval = std::chrono::milliseconds(100);
        auto hardware = std::make_shared<platform::PulseAudioHardware>(options);
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(60))) << "no connection to the audio server";
        AudioDevice::reinitialize(hardware);
        for (const QString& name : {kAudioDevicesDefaultOutputChanged, kCoreAudioDRestarted, kAudioDriverDeviceGoneDead,
                                    kAudioDriverDeviceAliveAgain, kAudioDevicesChanged})
            observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const platform::Notification& n) {
                    std::lock_guard lock(mutex_);
                    heard_.push_back({n.name, DispatchQueue::isMainThread(), n.sender});
                }));
    }

    // Runs the main queue until `done` holds; at most a minute (the server's events come on its own time, and a
    // loaded machine's server takes many times its usual fraction of a second).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            DispatchQueue::drainMain();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<Heard> heard(const QString& name) {
        std::lock_guard lock(mutex_);
        std::vector<Heard> found;
        for (const auto& h : heard_)
            if (h.name == name)
                found.push_back(h);
        return found;
    }
    void forget() {
        DispatchQueue::drainMain();
        std::lock_guard lock(mutex_);
        heard_.clear();
    }

    std::mutex mutex_;
    std::vector<Heard> heard_;
    std::vector<platform::AnyCancellable> observers_;
};

QString uniqueName(const char* stem) {
    return QString("%1_%2").arg(stem, QUuid::createUuid().toString(QUuid::Id128).left(8));
}

} // namespace

TEST_F(AudioDeviceOnServer, TheTestServersSinkAndSineAreListedAndTheSinkIsTheDefaultOutput) {
    useServer(sharedServer());
    bool sinkListed = false;
    for (const auto& device : AudioDevice::outputDevices())
        sinkListed = sinkListed || device->deviceUID() == "test_sink";
    bool sineListed = false;
    for (const auto& device : AudioDevice::inputDevices())
        sineListed = sineListed || device->deviceUID() == "test_sine";
    EXPECT_TRUE(sinkListed);
    EXPECT_TRUE(sineListed);
    const auto sink = AudioDevice::defaultOutputDevice();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->deviceUID(), "test_sink");
    EXPECT_EQ(sink->deviceName(), "Test_Sink");
    EXPECT_EQ(AudioDevice::proxiedDefaultSystemOutput()->deviceID(), sink->deviceID());
    EXPECT_EQ(AudioDevice::defaultInputDevice()->deviceUID(), "test_sine");
    EXPECT_GE(sink->playbackChannelCount(), 1u);
}

TEST_F(AudioDeviceOnServer, MicrophonesOfDiscoveryAndInputDevicesOfTheModelFindEachOther) {
    // Discovery reads the same server (PULSE_SERVER) afresh; the model follows it through its own connection.
    useServer(sharedServer());
    int microphones = 0;
    for (const auto& capture : platform::CaptureDeviceRegistry::current()->devices()) {
        if (!capture->hasMediaType(platform::CaptureDeviceMediaType::Audio))
            continue;
        SCOPED_TRACE(capture->uniqueID().toStdString());
        ++microphones;
        const auto device = AudioDevice::deviceForCoreAudioUID(AudioDevice::uidForCaptureDeviceUniqueID(capture->uniqueID()));
        ASSERT_NE(device, nullptr);
        EXPECT_GE(device->recordingChannelCount(), 1u);
        const auto back = device->captureDeviceForAudioDevice();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->uniqueID(), capture->uniqueID());
    }
    EXPECT_GE(microphones, 1) << "the test server's sine source is a microphone";

    const auto sine = AudioDevice::deviceForCoreAudioUID("test_sine");
    ASSERT_NE(sine, nullptr);
    const auto capture = sine->captureDeviceForAudioDevice();
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->path(), QStringLiteral("test_sine"));
    // Outputs and the default-output proxy record from nothing.
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("test_sink")->captureDeviceForAudioDevice(), nullptr);
    EXPECT_EQ(AudioDevice::proxiedDefaultSystemOutput()->captureDeviceForAudioDevice(), nullptr);
}

TEST_F(AudioDeviceOnServer, ADefaultOutputChangedWithPactlArrivesAndTheProxyFollows) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    useServer(server.address());
    const auto proxy = AudioDevice::proxiedDefaultSystemOutput();
    ASSERT_EQ(AudioDevice::defaultOutputDevice()->deviceUID(), "private_a");
    forget();
    ASSERT_TRUE(pactl(server.address(), {"set-default-sink", "private_b"}));
    ASSERT_TRUE(pumpUntil([&] { return !heard(kAudioDevicesDefaultOutputChanged).empty(); }));
    EXPECT_FALSE(heard(kAudioDevicesDefaultOutputChanged)[0].onMain) << "it arrives on the listener queue";
    const auto b = AudioDevice::defaultOutputDevice();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->deviceUID(), "private_b");
    EXPECT_EQ(proxy->deviceID(), b->deviceID());

    // And back, by this program.
    const auto a = AudioDevice::deviceForCoreAudioUID("private_a");
    EXPECT_TRUE(a->makeDefaultOutputDevice());
    EXPECT_EQ(proxy->deviceID(), a->deviceID());
}

TEST_F(AudioDeviceOnServer, ASinkThatIsUnloadedAndLoadedAgainIsTheSameObjectWithANewId) {
    useServer(sharedServer());
    const QString name = uniqueName("model_dying");
    auto load = [&] {
        const auto module = pactl(sharedServer(), {"load-module", "module-null-sink", "sink_name=" + name});
        return module ? module->trimmed() : QString();
    };
    QString module = load();
    ASSERT_FALSE(module.isEmpty());
    std::shared_ptr<AudioDevice> device;
    ASSERT_TRUE(pumpUntil([&] { return (device = AudioDevice::deviceForCoreAudioUID(name)) != nullptr; }));
    const auto firstId = device->deviceID();
    forget();

    ASSERT_TRUE(pactl(sharedServer(), {"unload-module", module}));
    ASSERT_TRUE(pumpUntil([&] { return !heard(kAudioDriverDeviceGoneDead).empty(); }));
    const auto dead = heard(kAudioDriverDeviceGoneDead);
    EXPECT_TRUE(dead[0].onMain);
    EXPECT_EQ(dead[0].sender, device.get());
    EXPECT_TRUE(device->isMarkedAsDead());
    EXPECT_EQ(AudioDevice::lookupDeviceSingletonByDeviceUID(name), nullptr);

    module = load();
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return !heard(kAudioDriverDeviceAliveAgain).empty(); }));
    EXPECT_EQ(heard(kAudioDriverDeviceAliveAgain)[0].sender, device.get());
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID(name), device);
    EXPECT_NE(device->deviceID(), firstId);
    EXPECT_TRUE(device->isAlive());
    pactl(sharedServer(), {"unload-module", module});
}

TEST_F(AudioDeviceOnServer, AServerRestartIsReportedOnTheMainQueueAndDevicesSurvive) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    useServer(server.address());
    const auto a = AudioDevice::deviceForCoreAudioUID("private_a");
    ASSERT_TRUE(a);
    const auto firstId = a->deviceID();
    forget();
    server.stop();
    ASSERT_TRUE(pumpUntil([&] { return a->isMarkedAsDead(); }));
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !heard(kCoreAudioDRestarted).empty(); }));
    EXPECT_TRUE(heard(kCoreAudioDRestarted)[0].onMain);
    ASSERT_TRUE(pumpUntil([&] { return !a->isMarkedAsDead(); }));
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("private_a"), a);
    EXPECT_NE(a->deviceID(), firstId);
    EXPECT_EQ(AudioDevice::defaultOutputDevice(), a);
    a->setOutputVolume(0.5f);
    EXPECT_NEAR(a->outputVolume(), 0.5f, 0.001);
}

TEST_F(AudioDeviceOnServer, VolumesAndMuteAreSetAndReadBack) {
    useServer(sharedServer());
    const QString name = uniqueName("model_volume");
    const auto module = pactl(sharedServer(), {"load-module", "module-null-sink", "sink_name=" + name});
    ASSERT_TRUE(module);
    std::shared_ptr<AudioDevice> device;
    ASSERT_TRUE(pumpUntil([&] { return (device = AudioDevice::deviceForCoreAudioUID(name)) != nullptr; }));
    EXPECT_TRUE(device->hasMasterOutputVolume());
    device->setOutputVolume(0.5f);
    EXPECT_NEAR(device->outputVolume(), 0.5f, 0.001);
    const auto channels = device->playbackChannels();
    ASSERT_EQ(channels.size(), 2u);
    channels[1]->setOutputVolume(0.25f);
    EXPECT_NEAR(channels[1]->outputVolume(), 0.25f, 0.001);
    EXPECT_NEAR(channels[0]->outputVolume(), 0.5f, 0.001);
    EXPECT_NEAR(device->averageOutputVolumeAcrossAllChannels(), 0.375f, 0.001);
    device->setMuted(true);
    EXPECT_TRUE(device->muted());
    device->unmuteDevice();
    EXPECT_FALSE(device->muted());
    pactl(sharedServer(), {"unload-module", module->trimmed()});
}

// A microphone of the test's own, its tone (amplitude 0.5) played by the test: the test services' sine source on
// PipeWire gives nothing more to anyone once some tens of record streams have come and gone on it, until nobody has
// held it for a while, and this capture does not wait that out.
TEST_F(AudioDeviceOnServer, AToneMicrophoneMetersWithinTheRangeOfTheLevelScale) {
    useServer(sharedServer());
    const QString name = uniqueName("model_tone");
    const auto microphone = testing_support::loadMicrophone(sharedServer(), name);
    ASSERT_TRUE(microphone);
    const auto unload = qScopeGuard([&] { testing_support::unloadMicrophone(sharedServer(), *microphone); });
    testing_support::TonePlayer player(sharedServer(), name + "_master");
    ASSERT_TRUE(player.start());
    std::shared_ptr<AudioDevice> sine;
    ASSERT_TRUE(pumpUntil([&] { return (sine = AudioDevice::deviceForCoreAudioUID(name)) != nullptr; }));
    ASSERT_GE(sine->recordingChannelCount(), 1u);
    const auto channel = sine->recordChannels()[0];
    // The server's own samples, metered as one block of whole cycles: a block the server hands over may hold part of
    // a cycle, whose RMS is not the sine's, and the meter holds the highest level of blocks that come in a burst (as
    // on a loaded machine), so metering each block as it came made the level hang on the machine's timing.
    constexpr std::size_t kSamples = 9600; // 0.2 s at 48 kHz: dozens of cycles
    std::mutex mutex;
    platform::AudioSampleBlock samples;
    std::promise<void> enough;
    bool told = false;
    auto queue = DispatchQueue::makeSerial("com.mossbrookware.samples");
    auto capture = AudioDevice::hardware()->startInputCapture(sine->deviceID(), queue, [&](const auto& block) {
        std::lock_guard lock(mutex);
        if (told)
            return;
        // From the tone on: a new stream on a monitor may begin with the silence before it.
        std::size_t from = 0;
        if (samples.empty() || samples[0].empty())
            while (from < block[0].size() && block[0][from] == 0)
                ++from;
        samples.resize(std::max(samples.size(), block.size()));
        for (std::size_t i = 0; i < block.size(); ++i)
            samples[i].insert(samples[i].end(), block[i].begin() + std::ptrdiff_t(std::min(from, block[i].size())),
                              block[i].end());
        if (!samples.empty() && samples[0].size() >= kSamples) {
            told = true;
            enough.set_value();
        }
    });
    ASSERT_EQ(enough.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    capture.cancel();
    {
        std::lock_guard lock(mutex);
        sine->scheduleComputationOfPowerLevels();
        sine->computeAveragePowerLevels(0, &samples);
    }
    // A sine of amplitude A meters at A / sqrt(2) x 180 and peaks at A x 150 (both capped at 100).
    const float level = channel->level();
    const float peak = channel->peak();
    EXPECT_GT(level, 1.0f);
    EXPECT_LE(level, 100.0f);
    EXPECT_GT(peak, 1.0f);
    EXPECT_LE(peak, 100.0f);
    if (peak < 100.0f && level < 100.0f) {
        EXPECT_NEAR(level / peak, 180.0 / std::sqrt(2.0) / 150.0, 0.05);
    }
    // The tone has amplitude 0.5: level 0.354 x 180 and peak 0.5 x 150.
    EXPECT_NEAR(level, 63.6f, 1.0f);
    EXPECT_NEAR(peak, 75.0f, 1.0f);
}

// The level monitor's own sessions on the test services' audio server: a 440 Hz tone metered through a record-only
// session, and a device whose input the capture backend cannot make. The tone is the test's own (a microphone it
// loads, fed by its player): the server's sine source on PipeWire gives nothing more to anyone once some tens of
// record streams have come and gone on it, and a microphone waits that out on timers that this test's virtual clock
// never runs.
#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using mbw::MBWAVFAudioLevelsMonitorImpl;
using mbw::MBWError;
using mbw::stash::AudioDevice;

namespace {

// Refuses every input, as the backend does for a device it cannot open.
class RefusingBackend final : public platform::CaptureBackend {
public:
    std::shared_ptr<platform::CaptureDeviceInput> makeInput(const platform::CaptureDevicePtr&,
                                                            platform::CaptureError* error) override {
        if (error)
            *error = {platform::CaptureErrorCode::DeviceBusy, QStringLiteral("held by another client")};
        return nullptr;
    }
};

class LevelsMonitorOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "needs the test services' audio server";
        // Loaded before the connection, which lists it from the start.
        microphone_ = testing_support::loadMicrophone(server(), "levels_tone");
        ASSERT_TRUE(microphone_) << "loading the microphone";
        player_ = std::make_unique<testing_support::TonePlayer>(server(), "levels_tone_master");
        ASSERT_TRUE(player_->start()) << "the player did not start";
        auto hardware = std::make_shared<platform::PulseAudioHardware>();
        ASSERT_TRUE(hardware->waitUntilReady(60s)) << "the audio server did not answer within 60 s";
        AudioDevice::reinitialize(hardware);
        sine_ = AudioDevice::deviceForCoreAudioUID("levels_tone");
        ASSERT_NE(sine_, nullptr) << "the test's own microphone";
        ASSERT_NE(sine_->captureDeviceForAudioDevice(), nullptr);
        monitor_.addListener("test", [this](const std::vector<std::shared_ptr<AudioDevice>>& devices) {
            std::lock_guard lock(mutex_);
            for (const auto& device : devices)
                heardSine_ = heardSine_ || device == sine_;
        });
    }
    void TearDown() override {
        platform::CaptureBackend::setCurrent(nullptr);
        monitor_.cleanUp();
        sine_.reset();
        AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
        player_.reset();
        if (microphone_)
            testing_support::unloadMicrophone(server(), *microphone_);
    }

    static QString server() { return qEnvironmentVariable("PULSE_SERVER"); }

    // Ticks (the tick's timer is on a virtual clock the test never runs) until every input channel of the sine
    // source shows a level above `floor` and a listener has heard of it; false after a minute without.
    bool sineMetered(float floor) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex_);
                heardSine_ = false;
            }
            monitor_.updateLevels();
            const auto channels = sine_->recordChannels();
            bool loud = !channels.empty();
            for (const auto& channel : channels)
                loud = loud && channel->level() > floor;
            {
                std::lock_guard lock(mutex_);
                if (loud && heardSine_)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void silenceChannels() {
        for (const auto& channel : sine_->recordChannels()) {
            channel->setLevelNoNotify(0, -160);
            channel->setPeakNoNotify(0, -160);
        }
    }

    std::optional<testing_support::LoadedMicrophone> microphone_;
    std::unique_ptr<testing_support::TonePlayer> player_;
    platform::VirtualClock clock_;
    MBWAVFAudioLevelsMonitorImpl monitor_{clock_.makeQueue("levels")};
    std::shared_ptr<AudioDevice> sine_;
    std::mutex mutex_;
    bool heardSine_ = false;
};

// Far above silence (0) on the meter: the tone plays at a clear level.
constexpr float kSounding = 20.0f;

TEST_F(LevelsMonitorOnServer, AnOwnSessionMetersATonesSourceOnEveryChannel) {
    ASSERT_NO_THROW(monitor_.monitor({sine_}));
    EXPECT_EQ(monitor_.ownSessionCount(), 1u);
    EXPECT_GE(sine_->recordChannels().size(), 1u);
    EXPECT_TRUE(sineMetered(kSounding)) << "no level above " << kSounding << " on every channel of the tone's source";

    // Replaced by none: the session ends and no more levels come.
    ASSERT_NO_THROW(monitor_.monitor({}));
    EXPECT_EQ(monitor_.ownSessionCount(), 0u);
    silenceChannels();
    monitor_.updateLevels();
    for (const auto& channel : sine_->recordChannels())
        EXPECT_EQ(channel->level(), 0.0f);
}

// An input that cannot be made ends the call with an error naming the device and the reason; the sessions metered
// until then stay and go on metering.
TEST_F(LevelsMonitorOnServer, ADeviceInputThatCannotBeMadeIsAnErrorAndTheOwnSessionsStay) {
    ASSERT_NO_THROW(monitor_.monitor({sine_}));
    ASSERT_TRUE(sineMetered(kSounding)) << "no level above " << kSounding << " from the tone's source";

    platform::CaptureBackend::setCurrent(std::make_shared<RefusingBackend>());
    try {
        monitor_.monitor({sine_});
        ADD_FAILURE() << "no error for an input that cannot be made";
    } catch (const MBWError& error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Cannot open audio device %1 for metering: held by "
                                                               "another client")
                                                    .arg(sine_->deviceName()));
    }
    EXPECT_EQ(monitor_.ownSessionCount(), 1u);
    silenceChannels();
    EXPECT_TRUE(sineMetered(kSounding)) << "the session made before the error no longer meters";
}

} // namespace

// The scripted audio hardware under every test: a new state names the default-output proxy, and nothing here needs
// the audio server.
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

namespace {

class ScriptedAudio final : public ::testing::Environment {
public:
    void SetUp() override {
        mbw::stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock_.makeQueue());
        clock_.settle();
    }

private:
    platform::VirtualClock clock_;
};

[[maybe_unused]] ::testing::Environment* const kScriptedAudio = ::testing::AddGlobalTestEnvironment(new ScriptedAudio);

} // namespace

// Every state test runs over the scripted audio hardware: a new state names the default-output proxy, and nothing
// here needs the audio server.
#include "StateTestSupport.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"

namespace state_tests {
namespace {

class ScriptedAudio final : public ::testing::Environment {
public:
    void SetUp() override {
        mbw::stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock_.makeQueue());
        clock_.settle();
        registerStateTestStreams();
    }

private:
    platform::VirtualClock clock_;
};

[[maybe_unused]] ::testing::Environment* const kScriptedAudio = ::testing::AddGlobalTestEnvironment(new ScriptedAudio);

} // namespace
} // namespace state_tests

// The level monitor on scripted devices: levels land on the device model's input channels, listeners hear which
// devices got them, the tick and the once-a-second level line run on a virtual clock.
#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Media/HostClock.h"
#include "testing/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;
using mbw::ChannelLevelMeter;
using mbw::LevelSource;
using mbw::MBWAVFAudioLevelsMonitorImpl;
using mbw::MeteredInput;
using mbw::stash::AudioDevice;

namespace {

// The inputs are a public field, so a test rewrites them between ticks. The vector is returned by
// value, but the meters inside are shared pointers, so samples a test adds later reach the same
// meter that the monitor reads.
class FakeLevelSource final : public LevelSource {
public:
    std::vector<MeteredInput> meteredInputs() const override { return inputs; }
    std::vector<MeteredInput> inputs;
};

// A stream of `channels` channels at a constant sample value.
std::shared_ptr<ChannelLevelMeter> meterAt(float value, int channels) {
    auto meter = std::make_shared<ChannelLevelMeter>();
    // The sample vector is interleaved with 480 frames, so two channels make 960 samples. The time
    // stamp comes from the host clock and not from the virtual clock that drives the ticks.
    meter->add(std::vector<float>(std::size_t(480 * channels), value), channels, platform::HostClock::nanoseconds());
    return meter;
}

class LevelsMonitor : public ::testing::Test {
protected:
    // Installs the two scripted devices in the process-wide device model. The devices must be
    // added before the model is set up on this hardware, and the clock is settled before they are
    // looked up by UID. The fixture's source starts without inputs, so each test says itself what
    // is metered.
    void SetUp() override {
        hardware_->addDevice({.uid = "mono_in", .name = "Mono In", .inputChannels = 1, .outputChannels = 0});
        hardware_->addDevice({.uid = "stereo_in", .name = "Stereo In", .inputChannels = 2, .outputChannels = 0});
        AudioDevice::reinitialize(hardware_, clock_.makeQueue());
        clock_.settle();
        mono_ = AudioDevice::deviceForCoreAudioUID("mono_in");
        stereo_ = AudioDevice::deviceForCoreAudioUID("stereo_in");
        ASSERT_TRUE(mono_ && stereo_);
        monitor_.setLevelSources({source_});
    }
    void TearDown() override {
        // The device model is static and outlives the fixture, so it is given hardware without
        // devices. Otherwise the next test would start with this one's mono_in and stereo_in.
        AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock_.makeQueue());
        clock_.settle();
    }

    std::shared_ptr<platform::FakeAudioHardware> hardware_ = std::make_shared<platform::FakeAudioHardware>();
    // The order of these members matters: the clock makes the tick queue, and the monitor is built
    // on that queue. Destruction runs the other way, so the monitor goes before its queue and the
    // clock.
    platform::VirtualClock clock_;
    std::shared_ptr<platform::ManualQueue> tickQueue_ = clock_.makeQueue("levels");
    MBWAVFAudioLevelsMonitorImpl monitor_{tickQueue_};
    std::shared_ptr<FakeLevelSource> source_ = std::make_shared<FakeLevelSource>();
    std::shared_ptr<AudioDevice> mono_;
    std::shared_ptr<AudioDevice> stereo_;
};

struct LevelCase {
    const char* name;
    float sample;
    float level; // 0 to 100
};

class LevelsMonitorValues : public LevelsMonitor, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelsMonitorValues, StoresMeterValuesOnTheDevicesChannels) {
    // Both channels of the stream carry the same constant, so one expected level serves the whole
    // device. With a constant signal the peak must equal the level too.
    source_->inputs = {{"stereo_in", meterAt(GetParam().sample, 2)}};
    monitor_.updateLevels();
    for (const auto& channel : stereo_->recordChannels()) {
        EXPECT_NEAR(channel->level(), GetParam().level, 0.01);
        EXPECT_NEAR(channel->peak(), GetParam().level, 0.01);
    }
}

// 10^(-90/20): -90 dB, below the meter's floor.
INSTANTIATE_TEST_SUITE_P(Monitor, LevelsMonitorValues,
                         ::testing::Values(LevelCase{"fullScale", 1.0f, 100.0f}, LevelCase{"belowFloor", 3.1623e-5f, 0.0f},
                                           LevelCase{"silence", 0.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// A two-channel stream arrives for a device with one input channel. The first channel's level must
// still land, and the second must neither add a channel to the device nor be written past its end.
TEST_F(LevelsMonitor, ExtraStreamChannelsAreLeftOut) {
    source_->inputs = {{"mono_in", meterAt(1.0f, 2)}};
    monitor_.updateLevels();
    const auto channels = mono_->recordChannels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_NEAR(channels[0]->level(), 100.0f, 0.01);
}

TEST_F(LevelsMonitor, ListenersHearEachMeteredInputOncePerTick) {
    source_->inputs = {{"mono_in", meterAt(0.5f, 1)}, {"stereo_in", meterAt(0.5f, 2)}, {"unknown", meterAt(0.5f, 1)}};
    std::vector<std::vector<std::shared_ptr<AudioDevice>>> heard;
    int firstCalls = 0;
    // This listener exists only to be replaced. If the second call added to it instead, firstCalls
    // would rise above 0 and the count would be 2.
    monitor_.addListener("a", [&](const auto&) { ++firstCalls; });
    // The same id again replaces it.
    monitor_.addListener("a", [&](const auto& devices) { heard.push_back(devices); });
    EXPECT_EQ(monitor_.listenerCount(), 1u);
    monitor_.updateLevels();
    EXPECT_EQ(firstCalls, 0);
    ASSERT_EQ(heard.size(), 2u); // the unknown device gets no levels and no call
    // A listener gets one call per device with a list of just that device, in the order of the
    // metered inputs. It does not get one call with both devices.
    EXPECT_EQ(heard[0], std::vector<std::shared_ptr<AudioDevice>>{mono_});
    EXPECT_EQ(heard[1], std::vector<std::shared_ptr<AudioDevice>>{stereo_});
}

TEST_F(LevelsMonitor, TicksFifteenTimesASecondOnceStartedHoweverOften) {
    source_->inputs = {{"mono_in", meterAt(0.5f, 1)}};
    int calls = 0;
    monitor_.addListener("count", [&](const auto&) { ++calls; });
    monitor_.start();
    // The second start must not schedule a second timer. Two timers would give 30 calls in the
    // second that follows instead of 15.
    monitor_.start();
    EXPECT_TRUE(monitor_.isRunning());
    clock_.advance(1s);
    EXPECT_EQ(calls, 15);
    monitor_.stop();
    // Another virtual second after the stop would bring the count to 30 if the tick were still
    // scheduled.
    clock_.advance(1s);
    EXPECT_EQ(calls, 15);
}

TEST_F(LevelsMonitor, AListenerMayRemoveItselfAndDoneIsAlwaysCalled) {
    source_->inputs = {{"mono_in", meterAt(0.5f, 1)}};
    int calls = 0;
    bool done = false;
    monitor_.addListener("self", [&](const auto&) {
        ++calls;
        // The listener is removed while the monitor is calling it, so the walk over the listeners
        // has to survive losing its current entry. The second tick then finds nobody, which leaves
        // calls at 1.
        monitor_.removeListener("self", [&] { done = true; });
    });
    monitor_.updateLevels();
    monitor_.updateLevels();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(done);
    bool unknownDone = false;
    // The completion is expected for an id nobody registered as well, and before the call returns:
    // nothing advances the clock between this line and the check.
    monitor_.removeListener("never added", [&] { unknownDone = true; });
    EXPECT_TRUE(unknownDone);
}

TEST_F(LevelsMonitor, AfterCleanUpNoListenerIsCalledUntilOneIsAdded) {
    source_->inputs = {{"mono_in", meterAt(0.5f, 1)}};
    int calls = 0;
    monitor_.addListener("a", [&](const auto&) { ++calls; });
    monitor_.start();
    monitor_.cleanUp();
    EXPECT_FALSE(monitor_.isRunning());
    EXPECT_EQ(monitor_.listenerCount(), 0u);
    // Started again on purpose. The ticks run, so the silence that follows comes from the missing
    // listener and not from a stopped timer.
    monitor_.start();
    clock_.advance(1s);
    EXPECT_EQ(calls, 0);
    // The level sources went too.
    monitor_.addListener("b", [&](const auto&) { ++calls; });
    clock_.advance(1s);
    EXPECT_EQ(calls, 0);
}

// A listener that stops the metering it hears from (a view closing on a level it shows) ends what the tick walks.
TEST_F(LevelsMonitor, AListenerMayDropTheSourcesTheTickIsWalking) {
    // Two ways to lose the sources during a tick. cleanUp takes the listeners as well, while an
    // empty source list leaves the listener in place, so there only the missing sources can keep
    // the next tick quiet.
    const std::vector<std::pair<const char*, std::function<void(MBWAVFAudioLevelsMonitorImpl&)>>> cases{
        {"cleanUp", [](MBWAVFAudioLevelsMonitorImpl& m) { m.cleanUp(); }},
        {"no level sources", [](MBWAVFAudioLevelsMonitorImpl& m) { m.setLevelSources({}); }},
    };
    for (const auto& [name, drop] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::shared_ptr<LevelSource>> sources;
        // Eight sources alternate between the devices: even numbers feed stereo_in with two
        // channels, odd ones mono_in with one. The drop happens at the first call, with most of
        // the list still ahead of the walk.
        for (int i = 0; i < 8; ++i) {
            auto source = std::make_shared<FakeLevelSource>();
            source->inputs = {{i % 2 ? "mono_in" : "stereo_in", meterAt(0.5f, i % 2 ? 1 : 2)}};
            sources.push_back(source);
        }
        monitor_.setLevelSources(sources);
        // The test gives up its own references, so the drop inside the listener may release the
        // last owner the sources have outside the running tick. Keeping them here would hide a
        // walk over destroyed sources.
        sources.clear();
        int calls = 0;
        monitor_.addListener("dropper", [&, drop = drop](const auto&) {
            if (++calls == 1)
                drop(monitor_);
        });
        monitor_.updateLevels();
        // How many calls the first tick still makes after the drop is left open. Only the next
        // tick is fixed: it must add none.
        EXPECT_GE(calls, 1);
        const int afterFirst = calls;
        monitor_.updateLevels();
        EXPECT_EQ(calls, afterFirst);
        // The listener refers to this round's calls variable, so it has to be gone before the
        // round ends.
        monitor_.cleanUp();
    }
}

TEST_F(LevelsMonitor, ADeviceWithoutCaptureSourceEndsTheCallSilentlyAndChangesNothing) {
    // An empty list and devices that cannot be captured are both ordinary input: the call returns
    // without throwing and leaves no session behind.
    EXPECT_NO_THROW(monitor_.monitor({}));
    EXPECT_EQ(monitor_.ownSessionCount(), 0u);
    EXPECT_NO_THROW(monitor_.monitor({mono_, stereo_}));
    EXPECT_EQ(monitor_.ownSessionCount(), 0u);
}

// The verbose lines of the audio category, kept while a test runs. The category's logger lives for the process:
// the capturing output is attached once and emptied for each test.
class AudioLogLines {
public:
    // level_ is read from logger_, so logger_ must stay declared before it. The saved level and
    // enabled flag are put back by the destructor, since both outlive the test.
    AudioLogLines() : logger_(mbw::stash::StashLogging::avfAudio()), level_(logger_->outputLevel()) {
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        wasEnabled_ = mbw::Logging::enabled();
        mbw::Logging::setEnabled(true);
        mbw::Logging::shared()->loggingEnabled(logger_->identifier(), true);
        // A function-local static is initialised once per process. Attaching the sink for each
        // object would record every line twice from the second test on and break the counts.
        static const bool attached = [this] {
            logger_->addDestination(sink());
            return true;
        }();
        (void)attached;
        logger_->setOutputLevel(mbw::LogLevel::verbose);
        sink()->clear();
    }
    // The sink stays attached to the logger. Only the level, the enabled flag and the shared
    // logging object are reset.
    ~AudioLogLines() {
        logger_->setOutputLevel(level_);
        mbw::Logging::setEnabled(wasEnabled_);
        mbw::Logging::setShared(nullptr);
    }
    AudioLogLines(const AudioLogLines&) = delete;
    AudioLogLines& operator=(const AudioLogLines&) = delete;

    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : sink()->lines())
            if (line.text.rfind(prefix, 0) == 0)
                found.push_back(line.text);
        return found;
    }

private:
    static std::shared_ptr<testing_support::CapturingLogSink> sink() {
        static auto shared = std::make_shared<testing_support::CapturingLogSink>();
        return shared;
    }

    std::shared_ptr<mbw::Logger> logger_;
    mbw::LogLevel level_;
    bool wasEnabled_ = false;
};

// "See level" with the first channel's stored level and its description, once the last such line is more than a
// second old: the first on the first tick past one second, then every sixteenth tick (1.07 s), one line per
// metered device.
TEST_F(LevelsMonitor, SaysTheFirstChannelsLevelOnceASecondOnTheSchedulersClock) {
    AudioLogLines logs;
    const auto stereoMeter = meterAt(0.5f, 2);
    const auto monoMeter = meterAt(0.25f, 1);
    source_->inputs = {{"stereo_in", stereoMeter}, {"mono_in", monoMeter}};
    monitor_.start();
    const auto period = platform::secondsToDuration(MBWAVFAudioLevelsMonitorImpl::kPeriodSeconds);
    std::vector<std::chrono::milliseconds> saidAt;
    std::size_t said = 0;
    // A tick lasts 1/15 s. Tick 15 falls on one second, which is not yet more than a second, so
    // the first lines come at tick 16 (about 1067 ms) and the next at 32, 48 and 64. The 64 ticks
    // thus give four rounds.
    for (int tick = 1; tick <= 16 * 4; ++tick) {
        // Sound between ticks, as a stream gives it: each tick's average has samples.
        stereoMeter->add(std::vector<float>(480 * 2, 0.5f), 2, platform::HostClock::nanoseconds());
        monoMeter->add(std::vector<float>(480, 0.25f), 1, platform::HostClock::nanoseconds());
        clock_.advance(period);
        const auto lines = logs.startingWith("See level ");
        if (lines.size() != said) {
            EXPECT_EQ(lines.size(), said + 2) << "one line per device, at tick " << tick;
            saidAt.push_back(clock_.elapsed());
            said = lines.size();
        }
    }
    monitor_.stop();
    ASSERT_EQ(saidAt.size(), 4u);
    EXPECT_GT(saidAt[0], 1000ms);
    for (std::size_t i = 1; i < saidAt.size(); ++i) {
        EXPECT_GT(saidAt[i] - saidAt[i - 1], 1000ms);
        // The rounds are about 1067 ms apart, and the limit of two periods, about 1133 ms, leaves
        // room for a single tick of rounding.
        EXPECT_LT(saidAt[i] - saidAt[i - 1], 1000ms + 2 * period);
    }

    const auto line = [](const std::shared_ptr<AudioDevice>& device) {
        const auto channel = device->recordChannels().at(0);
        char level[32];
        std::snprintf(level, sizeof level, "%2.2f", double(channel->level()));
        return "See level " + std::string(level) + " on " + channel->description().toStdString();
    };
    // The two levels must differ and be above zero. Otherwise the line comparison below could not
    // tell the stored values apart from a default.
    EXPECT_GT(stereo_->recordChannels().at(0)->level(), mono_->recordChannels().at(0)->level());
    EXPECT_GT(mono_->recordChannels().at(0)->level(), 0.0f);
    const auto lines = logs.startingWith("See level ");
    // The loop ends on tick 64, which also writes a round, so the channels still hold the levels
    // those lines were made from. The mono line comes last because mono_in is the second metered
    // input.
    EXPECT_EQ(lines.back(), line(mono_));
    EXPECT_EQ(lines[lines.size() - 2], line(stereo_));
    // Stopped, it says nothing more.
    clock_.advance(3s);
    EXPECT_EQ(logs.startingWith("See level ").size(), lines.size());
}

} // namespace

// The stand-in's scripted behaviours and the backend-independent parts (UID table, channel labels, listeners).
#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/EventRecorder.h"

#include <gtest/gtest.h>

#include <pulse/channelmap.h>

#include <cmath>
#include <limits>

using namespace platform;
using testing_support::EventRecorder;
using testing_support::HeardEvent;

// Each mapped UID is checked in both directions, so the two lookups must stay each other's
// inverse. A UID without a server name has nothing to look up in reverse.
TEST(AudioDeviceNames, CaptureUIDsMapToServerNamesThroughTheFixedTable) {
    struct Case {
        std::string uid;
        std::optional<std::string> server;
    };
    const Case cases[] = {
        {"MBWAudioCapture:3", "mbw_audio_capture_3"},
        {"OveltaAudioEngine:0", "ovelta_audio_engine_0"},
        {"alsa_output.pci-0000_00_1f.3.analog-stereo", "alsa_output.pci-0000_00_1f.3.analog-stereo"},
        {"Other:1", std::nullopt},              // ":" cannot be in a server name
        {"", std::nullopt},
        {"mbw_audio_capture_3", std::nullopt},  // that server name belongs to the capture UID only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(serverNameForDeviceUID(c.uid), c.server);
        if (c.server) {
            EXPECT_EQ(deviceUIDForServerName(*c.server), c.uid);
        }
    }
}

TEST(AudioDeviceNames, ChannelLabelsHaveNamesAndServerPositionsMapToLabels) {
    EXPECT_EQ(audioChannelLabelName(AudioChannelLabelValue::kLeft), "Left");
    EXPECT_EQ(audioChannelLabelName(AudioChannelLabelValue::kRightSurround), "Right Surround");
    EXPECT_EQ(audioChannelLabelName(AudioChannelLabelValue::kMono), "Mono");
    // Discrete labels are numbered from `kDiscrete0`, so the name is made from the offset:
    // `kDiscrete0 + 3` gives "Discrete 3". Unknown and unused labels have no name at all, rather
    // than an empty one.
    EXPECT_EQ(audioChannelLabelName(AudioChannelLabelValue::kDiscrete0 + 3), "Discrete 3");
    EXPECT_EQ(audioChannelLabelName(AudioChannelLabelValue::kUnknown), std::nullopt);
    EXPECT_EQ(audioChannelLabelName(AudioChannelLabelValue::kUnused), std::nullopt);

    const std::pair<int, std::uint32_t> positions[] = {
        {PA_CHANNEL_POSITION_MONO, AudioChannelLabelValue::kMono},
        {PA_CHANNEL_POSITION_FRONT_LEFT, AudioChannelLabelValue::kLeft},
        {PA_CHANNEL_POSITION_FRONT_RIGHT, AudioChannelLabelValue::kRight},
        {PA_CHANNEL_POSITION_SIDE_LEFT, AudioChannelLabelValue::kLeftSurround},
        {PA_CHANNEL_POSITION_AUX2, AudioChannelLabelValue::kDiscrete0 + 2},
        {PA_CHANNEL_POSITION_TOP_REAR_LEFT, AudioChannelLabelValue::kUnknown},
    };
    // The position is printed on failure because the loop gives no other hint of which row was
    // wrong.
    for (const auto& [position, label] : positions)
        EXPECT_EQ(PulseAudioHardware::channelLabelForPosition(position), label) << position;
}

// Starts each test with two devices: speakers with output only and a mic with input only. Listener
// calls go to a manual queue, so nothing reaches the recorder until a test drains it.
class FakeAudioHardwareTest : public ::testing::Test {
protected:
    FakeAudioHardwareTest() {
        speakers_ = hardware_.addDevice({.uid = "speakers", .name = "Speakers", .outputChannels = 2});
        mic_ = hardware_.addDevice({.uid = "mic", .name = "Mic", .inputChannels = 1, .outputChannels = 0});
        // The defaults are set before the system listener is added, so this preparation is not
        // among the events a test hears.
        hardware_.setDefaultOutputExternally("speakers");
        hardware_.setDefaultInputExternally("mic");
        system_ = hardware_.addSystemListener(queue_, recorder_.systemListener());
    }

    // What the listeners heard since the last call, in order, as short words.
    std::vector<std::string> heard() {
        // Drained first, because queued calls have not reached the recorder yet. The recorder is
        // cleared at the end, so each call gives only what is new.
        queue_->drain();
        std::vector<std::string> words;
        for (const auto& event : recorder_.events()) {
            if (event.system) {
                // Indexed by the enum's number, so the words must stand in the order of
                // `AudioSystemEvent`'s values.
                static const char* names[] = {"devices", "defaultOutput", "defaultInput", "restarted"};
                words.push_back(names[int(event.event)]);
            } else {
                // One word for each changed property, made of device, property and element: a
                // volume change on element 2 of the speakers reads "speakers?volume2". Any device
                // other than the first speakers id is called "mic", so a listener on a third
                // device would need a word of its own here.
                for (const auto& change : event.changes)
                    words.push_back((event.device == speakers_ ? std::string("speakers") : std::string("mic")) + "?" +
                                    (change.selector == AudioProperty::kDeviceIsAlive   ? "alive"
                                     : change.selector == AudioProperty::kVolumeScalar ? "volume"
                                                                                         : "other") +
                                    std::to_string(change.element));
            }
        }
        recorder_.clear();
        return words;
    }

    FakeAudioHardware hardware_;
    AudioDeviceId speakers_;
    AudioDeviceId mic_;
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>("listeners");
    EventRecorder recorder_;
    // Declared last and so destroyed first, before the recorder that its listener writes to and
    // the hardware it was registered with.
    AnyCancellable system_;
};

// The steps share one hardware object and build on each other, so their order matters. The default
// output has moved to the mic before the speakers die, and the death is expected to report the
// lost device and the changed device list, with no change of default.
TEST_F(FakeAudioHardwareTest, ScriptedChangesReachListenersAsTheServersWould) {
    auto speakerLife = hardware_.addDeviceListener(speakers_, queue_, recorder_.deviceListener(speakers_));
    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> heard;
    };
    const Step steps[] = {
        {"default output changed", [&] { hardware_.setDefaultOutputExternally("mic"); }, {"defaultOutput"}},
        {"volume set elsewhere", [&] { hardware_.setVolumeExternally("speakers", false, 2, 0.5f); },
         {"speakers?volume2"}},
        {"device dies", [&] { hardware_.removeDevice("speakers"); }, {"speakers?alive0", "devices"}},
        {"device returns", [&] { hardware_.restoreDevice("speakers"); }, {"devices"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(heard(), step.heard);
    }
    // A device that returns gets a new id. The old id stays dead and querying it throws, so code
    // that keeps ids must look the UID up again.
    EXPECT_NE(hardware_.currentId("speakers"), speakers_);
    EXPECT_FALSE(hardware_.isAlive(speakers_));
    EXPECT_TRUE(hardware_.isAlive(hardware_.currentId("speakers")));
    EXPECT_THROW(hardware_.deviceName(speakers_), AudioHardwareError);
}

TEST_F(FakeAudioHardwareTest, ARestartKillsEveryDeviceAndBringsItBackWithNewIdsThenSaysSo) {
    auto life = hardware_.addDeviceListener(mic_, queue_, recorder_.deviceListener(mic_));
    hardware_.restartServer();
    queue_->drain();
    std::vector<std::string> words;
    for (const auto& event : recorder_.events())
        words.push_back(event.system ? std::to_string(int(event.event)) : "death");
    // System events appear as their enum numbers. The order expected is the mic's death, two
    // changes of the device list, the change of default output, and last the restart itself, so a
    // listener that reacts to the restart finds the devices already back.
    EXPECT_EQ(words, (std::vector<std::string>{"death", "0", "0", "1", "3"}));
    EXPECT_FALSE(hardware_.isAlive(mic_));
    const AudioDeviceId mic = hardware_.deviceForUID("mic");
    // The UID survives the restart while the id does not, and the default input must already point
    // at the new id.
    EXPECT_NE(mic, mic_);
    EXPECT_EQ(hardware_.defaultDevice(true, false), mic);
    EXPECT_EQ(hardware_.deviceIds().size(), 2u);
}

// While the devices are unread, lookups answer "none" instead of throwing, and hiding them is
// itself silent. Reading them is told as one change of the device list, and the ids are the ones
// from before.
TEST_F(FakeAudioHardwareTest, UntilItsDevicesAreReadNoneIsSeenAndTheReadingIsHeard) {
    hardware_.setDevicesRead(false);
    EXPECT_FALSE(hardware_.hasReadDevices());
    EXPECT_TRUE(hardware_.deviceIds().empty());
    EXPECT_EQ(hardware_.deviceForUID("speakers"), kNoAudioDevice);
    EXPECT_EQ(hardware_.defaultDevice(false, false), kNoAudioDevice);
    EXPECT_TRUE(heard().empty());

    hardware_.setDevicesRead(true);
    EXPECT_EQ(heard(), (std::vector<std::string>{"devices"}));
    EXPECT_TRUE(hardware_.hasReadDevices());
    EXPECT_EQ(hardware_.deviceForUID("speakers"), speakers_);
    EXPECT_EQ(hardware_.deviceIds().size(), 2u);
}

TEST_F(FakeAudioHardwareTest, InjectedFailuresThrowTheirStatusOnceOrUntilCleared) {
    // Without the third argument the failure is used up by one call, so the same query succeeds
    // further down. With `true` it stays until the failures are cleared.
    hardware_.failNext("defaultDevice", AudioStatus::kNotRunning);
    try {
        hardware_.defaultDevice(false, false);
        // Reached only if the call did not throw; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const AudioHardwareError& error) {
        EXPECT_EQ(error.status(), AudioStatus::kNotRunning);
    }
    EXPECT_EQ(hardware_.defaultDevice(false, false), speakers_);

    hardware_.failNext("setVolume", AudioStatus::kIllegalOperation, true);
    EXPECT_THROW(hardware_.setVolume(speakers_, false, 0, 0.5f), AudioHardwareError);
    EXPECT_THROW(hardware_.setVolume(speakers_, false, 0, 0.5f), AudioHardwareError);
    hardware_.clearFailures();
    hardware_.setVolume(speakers_, false, 0, 0.5f);
    EXPECT_EQ(hardware_.volume(speakers_, false, 0), 0.5f);
    // Calls that threw are counted too: two failures and one success make three.
    EXPECT_EQ(hardware_.callCount("setVolume"), 3);
}

TEST_F(FakeAudioHardwareTest, ACancelledListenerIsNotCalledForWorkAlreadyQueued) {
    hardware_.setDefaultOutputExternally("mic");
    system_.cancel();
    // Cancelling does not take the call out of the queue, so one is still pending. It must find
    // its listener gone when the queue runs it.
    EXPECT_EQ(queue_->pendingCount(), 1u);
    queue_->drain();
    EXPECT_TRUE(recorder_.events().empty());
}

TEST_F(FakeAudioHardwareTest, VolumeMuteAndSideQueriesFollowTheDescription) {
    EXPECT_EQ(hardware_.streamCount(speakers_, false), 1u);
    EXPECT_EQ(hardware_.streamCount(speakers_, true), 0u);
    EXPECT_FALSE(hardware_.hasVolume(speakers_, true, 0));
    // The speakers have two output channels, so element 2 is the last that has a volume and
    // element 3 has none. Mute is narrower in this test: element 0 has it, while element 1 throws.
    EXPECT_TRUE(hardware_.hasVolume(speakers_, false, 2));
    EXPECT_FALSE(hardware_.hasVolume(speakers_, false, 3));
    hardware_.setMute(speakers_, false, 0, true);
    EXPECT_TRUE(hardware_.mute(speakers_, false, 0));
    EXPECT_THROW(hardware_.mute(speakers_, false, 1), AudioHardwareError);
    EXPECT_THROW(hardware_.preferredChannelLabels(speakers_, false), AudioHardwareError);
    // A rate the device does not offer is refused with an exception, not rounded to a near one.
    EXPECT_THROW(hardware_.setNominalSampleRate(speakers_, 12345), AudioHardwareError);
    hardware_.setNominalSampleRate(speakers_, 44100);
    EXPECT_EQ(hardware_.nominalSampleRate(speakers_), 44100);
}

TEST_F(FakeAudioHardwareTest, FedSamplesReachACaptureTapUntilItEnds) {
    std::vector<AudioSampleBlock> blocks;
    auto tap = hardware_.startInputCapture(mic_, queue_, [&](const AudioSampleBlock& b) { blocks.push_back(b); });
    hardware_.feedSamples("mic", {{0.5f, -0.5f}});
    queue_->drain();
    ASSERT_EQ(blocks.size(), 1u);
    // The second value of the block's first inner list, which shows that the samples arrive in the
    // order they were fed.
    EXPECT_EQ(blocks[0][0][1], -0.5f);
    tap.cancel();
    hardware_.feedSamples("mic", {{0.5f}});
    queue_->drain();
    EXPECT_EQ(blocks.size(), 1u);
    // The speakers were added without input channels, so there is nothing to capture and the call
    // throws.
    EXPECT_THROW(hardware_.startInputCapture(speakers_, queue_, [](const AudioSampleBlock&) {}), AudioHardwareError);
}

// What a listener holds (often a device object, or the hardware itself) is let go when its token ends it, on the
// ending thread: not later, on whichever thread drops the last queued call (for the server backend, its own loop
// thread, which cannot tear the backend down).
TEST_F(FakeAudioHardwareTest, AnEndedListenerLetsGoOfWhatItHoldsWhenItEnds) {
    // Covers both kinds of listener, each ended in two ways: from outside with a call still
    // queued, and from inside its own call.
    struct Case {
        const char* what;
        bool device;
        bool endsItself;
    };
    const Case cases[] = {
        {"system listener ended with a call queued", false, false},
        {"device listener ended with a call queued", true, false},
        {"system listener that ends itself", false, true},
        {"device listener that ends itself", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto held = std::make_shared<int>(7);
        // Watches the captured object without owning it, so it expires at the moment the last
        // owner lets go.
        std::weak_ptr<int> watch = held;
        AnyCancellable token;
        int calls = 0;
        int seenAfterEnding = 0;
        // The capture is the listener's only hold on `held`; it reads it after ending itself, which must be safe.
        auto call = [&, held] {
            ++calls;
            if (c.endsItself) {
                token.cancel();
                seenAfterEnding = *held;
            }
        };
        // `call` is moved, not copied, into the listener. A copy left in this scope would keep
        // `held` alive and the expiry check below could not pass.
        if (c.device)
            token = hardware_.addDeviceListener(speakers_, queue_,
                                                [call = std::move(call)](const auto&) { call(); });
        else
            token = hardware_.addSystemListener(queue_, [call = std::move(call)](AudioSystemEvent) { call(); });
        // From here the listener's capture is the only owner.
        held.reset();
        auto provoke = [&] {
            if (c.device)
                hardware_.setVolumeExternally("speakers", false, 0, 0.25f);
            else
                hardware_.setDefaultOutputExternally("mic");
        };
        provoke();
        if (c.endsItself) {
            queue_->drain();
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(seenAfterEnding, 7);
        } else {
            ASSERT_GT(queue_->pendingCount(), 0u);
            token.cancel();
        }
        // In the cases ended from outside, the queue has not been drained yet, so this shows that
        // the captures go with the cancel and not with the queued call.
        EXPECT_TRUE(watch.expired()) << "the ended listener still holds its captures";
        provoke();
        queue_->drain();
        // The second change must not reach the ended listener: one that ended itself stays at its
        // single call, and one cancelled before the drain was never called.
        EXPECT_EQ(calls, c.endsItself ? 1 : 0);
        // Puts the default back, so that moving it to the mic is a real change again in the next
        // case.
        hardware_.setDefaultOutputExternally("speakers");
        queue_->drain();
        recorder_.clear();
    }
}

TEST_F(FakeAudioHardwareTest, VolumesOutsideTheRangeAreClampedAndNonNumbersRefused) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float set;
        std::optional<float> reads; // absent: refused, the volume before stays
    };
    // Finite values are clamped to 0 to 1, so 1.5 reads back as 1 and -0.25 as 0. Infinities are
    // refused like NaN, not clamped to the nearer end.
    const Case cases[] = {
        {0.5f, 0.5f},  {1.5f, 1.0f},  {-0.25f, 0.0f}, {0.75f, 0.75f},
        {std::nanf(""), std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set);
        // The fourth case leaves 0.75 here, so an infinity wrongly clamped to 0 or 1 would show as
        // a change in the check after the refusal.
        const float before = hardware_.volume(speakers_, false, 1);
        if (c.reads) {
            hardware_.setVolume(speakers_, false, 1, c.set);
            EXPECT_EQ(hardware_.volume(speakers_, false, 1), *c.reads);
        } else {
            try {
                hardware_.setVolume(speakers_, false, 1, c.set);
                ADD_FAILURE() << "accepted";
            } catch (const AudioHardwareError& error) {
                EXPECT_EQ(error.status(), AudioStatus::kIllegalValue);
            }
            EXPECT_EQ(hardware_.volume(speakers_, false, 1), before);
        }
    }
}

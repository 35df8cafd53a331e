// The registry, set-up, liveness and the default-output proxy on the scripted hardware.
#include "MBWStash/Audio/AudioDevice/tests/AudioDeviceFixture.h"

#include <future>

using namespace mbw::stash;
namespace AudioStatus = platform::AudioStatus;
using stash_testing::logSink;
using stash_testing::AudioDeviceFixture;

namespace {
// Adds no members of its own: the hardware, the queue, the clock, the two device ids and the
// record helpers used below are inherited, and the class gives the tests their suite name.
class Registry : public AudioDeviceFixture {};
} // namespace

// The comparisons are between shared pointers, so they demand the very same object from each route
// (id, UID, singleton lookup, default output), not merely equal UIDs.
TEST_F(Registry, OneObjectPerDeviceWhicheverWayItIsAskedFor) {
    const auto byId = AudioDevice::deviceForCoreAudioID(speakers);
    // Fatal on failure, because the later checks call through this pointer.
    ASSERT_TRUE(byId);
    EXPECT_EQ(AudioDevice::deviceForCoreAudioID(speakers), byId);
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("AppleSpeakers"), byId);
    EXPECT_EQ(AudioDevice::lookupDeviceSingletonByDeviceUID("AppleSpeakers"), byId);
    EXPECT_EQ(AudioDevice::defaultOutputDevice(), byId);
    EXPECT_EQ(byId->deviceName(), "Speakers");
    EXPECT_EQ(byId->deviceID(), speakers);
    EXPECT_TRUE(byId->listenerInstalled());
    EXPECT_TRUE(byId->hasMasterOutputVolume());
    EXPECT_FALSE(byId->hasMasterInputVolume());
    // An empty UID and a UID the hardware does not know both answer null, and the caller must be
    // ready for that.
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID(""), nullptr);
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("nothing"), nullptr);
}

TEST_F(Registry, AnIdNotInTheDeviceListGivesAbsentAndOneWarning) {
    EXPECT_EQ(AudioDevice::deviceForCoreAudioID(9999), nullptr);
    const auto warnings = logLines(spdlog::level::warn);
    // The count is asserted before the first line is read: with no warning logged, the index would
    // be out of range.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Could not find a device uniqueID for device with id: 9999");
}

TEST_F(Registry, DeviceListsHoldTheDevicesWithAStreamOnTheAskedSide) {
    const auto inputs = AudioDevice::inputDevices();
    const auto outputs = AudioDevice::outputDevices();
    // Both sizes are checked fatally because the elements are read by index. The microphone must
    // not appear among the outputs, nor the speakers among the inputs.
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(inputs[0]->deviceUID(), "mic");
    EXPECT_EQ(outputs[0]->deviceUID(), "AppleSpeakers");
    EXPECT_EQ(inputs[0]->recordingChannelCount(), 2u);
}

// Follows one device out and back. The UID ties the object to the device, since the hardware gives
// the returning device another id; code that keeps an id across this gap would be left with a
// stale one.
TEST_F(Registry, ADeviceThatDiesAndReturnsIsTheSameObjectWithANewId) {
    const auto device = AudioDevice::deviceForCoreAudioUID("mic");
    ASSERT_TRUE(device);
    // Drops the posts made during set-up, so that what is found below comes from the removal.
    clearRecords();

    hardware->removeDevice("mic");
    settle();
    EXPECT_TRUE(device->isMarkedAsDead());
    // The singleton lookup stops finding a dead device, while deviceForCoreAudioUID still answers
    // with the waiting object, as the next test shows.
    EXPECT_EQ(AudioDevice::lookupDeviceSingletonByDeviceUID("mic"), nullptr);
    const auto dead = postsNamed(kAudioDriverDeviceGoneDead);
    // At least one post is required here, not exactly one; only the return of the device is held
    // to a single post further down.
    ASSERT_FALSE(dead.empty());
    EXPECT_TRUE(dead[0].onMain);
    EXPECT_EQ(dead[0].sender, device.get());
    const auto changed = postsNamed(kAudioDevicesChanged);
    ASSERT_FALSE(changed.empty());
    // The two notices travel by different queues: the death of a device is posted on main, the
    // change of the device list on the listener queue. Observers depend on that difference.
    EXPECT_TRUE(changed[0].onListenerQueue);

    clearRecords();
    const platform::AudioDeviceId newId = hardware->restoreDevice("mic");
    settle();
    EXPECT_FALSE(device->isMarkedAsDead());
    EXPECT_EQ(device->deviceID(), newId);
    EXPECT_NE(newId, mic);
    // Both the UID and the new id must lead back to the object held since the start, so clients
    // that kept the pointer need not look the device up again.
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("mic"), device);
    EXPECT_EQ(AudioDevice::deviceForCoreAudioID(newId), device);
    const auto alive = postsNamed(kAudioDriverDeviceAliveAgain);
    ASSERT_EQ(alive.size(), 1u);
    EXPECT_TRUE(alive[0].onMain);
    EXPECT_EQ(alive[0].sender, device.get());
}

TEST_F(Registry, WhileADeviceIsPossiblyDeadItsUIDStillFindsItsOneObject) {
    // A lookup of a UID whose object waits in the possibly-dead table must not make a second object for it.
    const auto device = AudioDevice::deviceForCoreAudioUID("mic");
    hardware->removeDevice("mic");
    settle();
    // Fatal, because the rest of the test means something only if the object really is in the dead
    // state.
    ASSERT_TRUE(device->isMarkedAsDead());
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("mic"), device) << "the dead object, while the device is away";

    // The device is back, but no device-list change has been handled yet: the lookup revives the object.
    hardware->restoreDevice("mic");
    const auto found = AudioDevice::deviceForCoreAudioUID("mic");
    EXPECT_EQ(found, device);
    EXPECT_FALSE(device->isMarkedAsDead());
    // Revival must also take over the id the hardware uses now; otherwise the object would be
    // alive but address a device id that is no longer valid.
    EXPECT_EQ(device->deviceID(), hardware->currentId("mic"));
    EXPECT_EQ(AudioDevice::deviceForCoreAudioID(hardware->currentId("mic")), device);
    // Now the queued device-list change is handled too. It arrives after the lookup has already
    // revived the object and must leave that same object in the registry.
    settle();
    EXPECT_EQ(AudioDevice::lookupDeviceSingletonByDeviceUID("mic"), device);
}

// The proxy is one fixed object that stands for whichever device is the default output. Its id,
// channel count and volume come from the current default, while its UID and name stay its own.
TEST_F(Registry, ADefaultOutputChangedElsewhereArrivesOnTheListenerQueueAndTheProxyFollows) {
    const auto proxy = AudioDevice::proxiedDefaultSystemOutput();
    // One output channel against the speakers' two makes the channel count tell which device the
    // proxy reads, and the missing master volume forces a volume change through the channel.
    const platform::AudioDeviceId other =
        hardware->addDevice({.uid = "usb", .name = "USB", .outputChannels = 1, .masterVolume = false});
    settle();
    // Adding a device does not make it the default, so the proxy must still describe the speakers.
    EXPECT_EQ(proxy->deviceID(), speakers);
    EXPECT_EQ(proxy->playbackChannelCount(), 2u);
    clearRecords();

    hardware->setDefaultOutputExternally("usb");
    settle();
    const auto posts = postsNamed(kAudioDevicesDefaultOutputChanged);
    // One change of default gives exactly one post, and the fatal check protects the index on the
    // next line.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(posts[0].onListenerQueue);
    EXPECT_EQ(proxy->deviceID(), other);
    EXPECT_EQ(proxy->playbackChannelCount(), 1u);
    // These are the proxy's own constants and must not turn into "usb" and "USB" when the default
    // moves.
    EXPECT_EQ(proxy->deviceUID(), "__MBW:defaultSystemOutputAudioDeviceUniqueID");
    EXPECT_EQ(proxy->deviceName(), "Default Output");
    // Written through the proxy and read back from the real device's first channel, which shows
    // that the value reached the hardware device and was not just kept in the proxy.
    proxy->setVolume(0.25f);
    EXPECT_FLOAT_EQ(AudioDevice::deviceForCoreAudioUID("usb")->playbackChannels()[0]->outputVolume(), 0.25f);
    EXPECT_FLOAT_EQ(proxy->volume(), 0.25f);
    EXPECT_TRUE(proxy->isProxyDefaultOutput());
    // The real device behind the proxy must not claim to be the proxy, even while it is the
    // default.
    EXPECT_FALSE(AudioDevice::defaultOutputDevice()->isProxyDefaultOutput());
}

TEST_F(Registry, TheProxyIsNeverMarkedDeadEvenWithNoDefaultOutput) {
    // With no default output the proxy must stay the registry's one object, alive, and the revival checks that
    // run every second must not log about it.
    const auto proxy = AudioDevice::proxiedDefaultSystemOutput();
    hardware->removeDevice("AppleSpeakers");
    settle();
    // The remaining device has no output side, so there is nothing to take over as the default.
    EXPECT_EQ(AudioDevice::defaultOutputDevice(), nullptr);
    EXPECT_TRUE(proxy->isAlive());
    EXPECT_FALSE(proxy->isMarkedAsDead());
    EXPECT_EQ(AudioDevice::proxiedDefaultSystemOutput(), proxy);
    EXPECT_EQ(AudioDevice::lookupDeviceSingletonByDeviceUID(proxy->deviceUID()), proxy);
    // With no default output the proxy answers id 0 and no channels, yet still counts as alive;
    // callers cannot use isAlive on it to learn whether sound has somewhere to go.
    EXPECT_EQ(proxy->deviceID(), 0u);
    EXPECT_EQ(proxy->playbackChannelCount(), 0u);
    // The removal of the speakers makes posts of its own, so the records are cleared before the
    // checks whose silence is tested.
    clearRecords();
    // Calls the periodic check directly, five times in a row, so that a message repeated on each
    // tick would show without waiting for the clock.
    for (int tick = 0; tick < 5; ++tick)
        AudioDevice::checkForDevicesThatAreAliveOnceMore();
    settle();
    EXPECT_TRUE(logLines(spdlog::level::err).empty());
    EXPECT_TRUE(postsNamed(kAudioDriverDeviceGoneDead).empty());

    hardware->restoreDevice("AppleSpeakers");
    settle();
    // Compared with the current id and not with the fixture's speakers id, because a restored
    // device comes back under a new one. The proxy picks it up with no call from the client.
    EXPECT_EQ(proxy->deviceID(), hardware->currentId("AppleSpeakers"));
}

// Both objects are fetched before the restart and compared by pointer afterwards, so a registry
// that rebuilt its devices from nothing would fail here.
TEST_F(Registry, AServerRestartIsPostedOnTheMainQueueAndDevicesSurviveAsTheSameObjects) {
    const auto speakerObject = AudioDevice::deviceForCoreAudioUID("AppleSpeakers");
    const auto micObject = AudioDevice::deviceForCoreAudioUID("mic");
    clearRecords();
    hardware->restartServer();
    settle();
    const auto restarted = postsNamed(kCoreAudioDRestarted);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_TRUE(restarted[0].onMain);
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("AppleSpeakers"), speakerObject);
    EXPECT_EQ(AudioDevice::deviceForCoreAudioUID("mic"), micObject);
    // The id is taken from the hardware after the restart, since one remembered from before need
    // not hold.
    EXPECT_EQ(micObject->deviceID(), hardware->currentId("mic"));
    EXPECT_FALSE(micObject->isMarkedAsDead());
    EXPECT_EQ(AudioDevice::defaultOutputDevice(), speakerObject);
}

// Covers three outcomes: success, a refusal by the hardware, and a refusal before the hardware is
// asked. The error's domain separates the last two: "Audio" carries the hardware status as its
// code, "MBW" is the stash's own error.
TEST_F(Registry, MakingADeviceTheDefaultReportsFailureToTheCaller) {
    const auto device = AudioDevice::deviceForCoreAudioUID("mic");
    EXPECT_TRUE(device->makeDefaultInputDevice());
    EXPECT_EQ(AudioDevice::defaultInputDevice(), device);

    // Scripts a failure for the next call of the named operation, so it must be armed after the
    // successful input change above.
    hardware->failNext("setDefaultDevice", AudioStatus::kIllegalOperation);
    mbw::MBWError error("", 0, "");
    EXPECT_FALSE(device->makeDefaultOutputDevice(&error));
    EXPECT_EQ(error.domain(), "Audio");
    EXPECT_EQ(error.code(), AudioStatus::kIllegalOperation);
    EXPECT_EQ(logLines(spdlog::level::err).size(), 1u);

    // An id of 0 changes nothing, logs one error and says so.
    logSink()->clear();
    device->setTestMakeIDGoZero(true);
    // The call count is taken before the attempt; finding it unchanged afterwards proves that the
    // hardware was never asked to switch to id 0.
    const int calls = hardware->callCount("setDefaultDevice");
    EXPECT_FALSE(device->makeDefaultOutputDevice(&error));
    EXPECT_EQ(hardware->callCount("setDefaultDevice"), calls);
    EXPECT_EQ(logLines(spdlog::level::err).size(), 1u);
    EXPECT_EQ(error.domain(), "MBW");
}

TEST_F(Registry, HardwareFailuresAreCaughtLoggedWithTheirStatusAndAnswerTheNeutralValue) {
    const auto device = AudioDevice::deviceForCoreAudioUID("AppleSpeakers");
    // One row pairs the operation that is made to fail with a check that is true when the method
    // answered its neutral value.
    struct Case {
        const char* operation;
        std::function<bool()> neutral;
    };
    // Neutral means null for a lookup, an empty list, "Unknown" for a name, 0 for a number and
    // false for a yes or no. An operation may have several rows, as "defaultDevice" has for the
    // default and the system output. A failed isAlive reads as not alive, so callers cannot tell a
    // failed query from a dead device.
    const Case cases[] = {
        {"deviceForUID", [] { return AudioDevice::deviceForCoreAudioUID("unknown-yet") == nullptr; }},
        {"defaultDevice", [] { return AudioDevice::defaultOutputDevice() == nullptr; }},
        {"defaultDevice", [] { return AudioDevice::systemOutputDevice() == nullptr; }},
        {"deviceIds", [] { return AudioDevice::outputDevices().empty(); }},
        {"manufacturer", [&] { return device->deviceManufacturer() == "Unknown"; }},
        {"channelCount", [&] { return device->numberOfChannels(false) == 0; }},
        {"streamCount", [&] { return !device->doesDeviceHaveStreams(false); }},
        {"nominalSampleRate", [&] { return device->nominalSampleRate() == 0; }},
        {"isAlive", [&] { return !device->isAlive(); }},
        {"volume", [&] { return device->volumeForChannel(1, false) == 0; }},
        {"mute", [&] { return !device->muted(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        logSink()->clear();
        hardware->failNext(c.operation, AudioStatus::kNotRunning);
        // Starts as false, so a check that throws fails the neutral expectation as well and cannot
        // pass by accident.
        bool neutral = false;
        EXPECT_NO_THROW(neutral = c.neutral());
        EXPECT_TRUE(neutral);
        bool statusLogged = false;
        // Lines of every level are searched for the status number, so the test fixes that the
        // status is logged but not the wording or the severity.
        for (const auto& line : logSink()->lines())
            statusLogged = statusLogged || line.text.find(std::to_string(AudioStatus::kNotRunning)) != std::string::npos;
        EXPECT_TRUE(statusLogged);
        // A scripted failure that was not used up would otherwise strike in the next row.
        hardware->clearFailures();
    }
}

TEST_F(Registry, CaptureDevicesFollowTheDriverChoiceAndTheDebugToggle) {
    // With no capture driver present there is no designated device, and callers have to handle
    // null.
    EXPECT_EQ(AudioDevice::designatedApplicationAudioDevice(), nullptr);
    hardware->addDevice({.uid = "OveltaAudioEngine:0", .name = "Old", .inputChannels = 2});
    hardware->addDevice({.uid = "MBWAudioCapture:3", .name = "New", .inputChannels = 2});
    settle();
    const auto newer = AudioDevice::mbwAudioCaptureHALDevice();
    const auto older = AudioDevice::oveltaAudioCaptureDevice();
    // Checked fatally together, since both objects are needed below; each accessor finds the
    // device with its own kind of UID.
    ASSERT_TRUE(newer && older);
    EXPECT_TRUE(newer->isApplicationAudioCaptureDevice());
    EXPECT_FALSE(AudioDevice::defaultOutputDevice()->isApplicationAudioCaptureDevice());
    // With both drivers present the newer one is preferred until the choice is switched, and the
    // switch acts at once, with no device change needed.
    EXPECT_EQ(AudioDevice::designatedApplicationAudioDevice(), newer);
    AudioDevice::dontUseTheNewMBWAudioHALCaptureDevicePlease();
    EXPECT_EQ(AudioDevice::designatedApplicationAudioDevice(), older);
    // The choice is set through static calls, not on an object of this test, so it is put back
    // before going on.
    AudioDevice::useTheNewMBWAudioHALCaptureDevicePlease();

    clearRecords();
    // The toggle hides both capture devices from the registry's accessors although the hardware
    // still lists them. It announces this as a device-list change, so observers refresh as if the
    // driver had been removed.
    AudioDevice::debugToggleExistenceOfAudioCaptureDriver();
    EXPECT_EQ(AudioDevice::mbwAudioCaptureHALDevice(), nullptr);
    EXPECT_EQ(AudioDevice::oveltaAudioCaptureDevice(), nullptr);
    EXPECT_EQ(AudioDevice::designatedApplicationAudioDevice(), nullptr);
    EXPECT_EQ(postsNamed(kAudioDevicesChanged).size(), 1u);
    AudioDevice::debugToggleExistenceOfAudioCaptureDriver();
    // The second toggle brings back the object from before, not a new one.
    EXPECT_EQ(AudioDevice::mbwAudioCaptureHALDevice(), newer);
}

TEST_F(Registry, TheFallbackOutputIsTheNamedOrBuiltInOrAnyPhysicalOutputAndNeverACaptureSinkOrAirPlay) {
    using platform::AudioTransport;
    // A row is a whole machine: its devices in order, and the UID that must be chosen, or nullopt
    // where no output qualifies.
    struct Case {
        const char* what;
        std::vector<platform::FakeAudioDeviceSpec> devices; // in the server's order
        std::optional<QString> expected;
    };
    const platform::FakeAudioDeviceSpec captureSink{.uid = "OveltaAudioEngine:0", .name = "Capture",
                                                    .transport = AudioTransport::virtualDevice};
    // A capture sink that reports a built-in transport is still no output of the machine.
    const platform::FakeAudioDeviceSpec captureSinkBuiltIn{.uid = "MBWAudioCapture:3", .name = "Capture"};
    // No transport is given, so the spec's default applies, which is the built-in one, as for
    // captureSinkBuiltIn above.
    const platform::FakeAudioDeviceSpec analog{.uid = "alsa_output.pci-0000_00_1f.3.analog-stereo",
                                               .name = "Built-in Audio Analog Stereo"};
    const platform::FakeAudioDeviceSpec hdmi{.uid = "alsa_output.pci-0000_01_00.1.hdmi-stereo", .name = "HDMI",
                                             .transport = AudioTransport::pci};
    const platform::FakeAudioDeviceSpec usb{.uid = "alsa_output.usb-Generic_USB_Audio-00.analog-stereo",
                                            .name = "USB Audio", .transport = AudioTransport::usb};
    const platform::FakeAudioDeviceSpec bluetooth{.uid = "bluez_output.00_1B_66_AA_BB_CC.1", .name = "Headphones",
                                                  .transport = AudioTransport::bluetooth};
    // This one and the next two are outputs by their streams, but their transports (virtual,
    // network, AirPlay) keep them from being chosen, even when nothing else is left.
    const platform::FakeAudioDeviceSpec nullSink{.uid = "auto_null", .name = "Dummy Output",
                                                 .transport = AudioTransport::virtualDevice};
    const platform::FakeAudioDeviceSpec tunnel{.uid = "tunnel.other-host.local.alsa_output.analog-stereo",
                                               .name = "Other host", .transport = AudioTransport::network};
    const platform::FakeAudioDeviceSpec raop{.uid = "raop_output.living-room.local", .name = "Living room",
                                             .transport = AudioTransport::airPlay};
    const platform::FakeAudioDeviceSpec unknown{.uid = "combined", .name = "Combined",
                                                .transport = AudioTransport::unknown};
    // Position matters in these rows. In the "before other physical ones" row the analog output
    // stands last and still wins by being built in; in the row without a built-in output, usb
    // beats bluetooth by standing first. The second row has a USB transport, so only its name can
    // explain the match, and "apple-tv" shows that AirPlay rules a device out.
    const Case cases[] = {
        {"the name pattern first", {usb, {.uid = "AppleSpeakers", .name = "Speakers"}, analog}, "AppleSpeakers"},
        {"the pattern in any case", {{.uid = "xBUILTINSPEAKERDEVICEx", .name = "Speakers", .transport = AudioTransport::usb}},
         "xBUILTINSPEAKERDEVICEx"},
        {"AirPlay never, even when named", {{.uid = "apple-tv", .name = "TV", .transport = AudioTransport::airPlay}, usb},
         usb.uid.c_str()},
        {"the built-in output after the capture sink", {captureSink, analog}, analog.uid.c_str()},
        {"the built-in output before other physical ones", {bluetooth, usb, hdmi, analog}, analog.uid.c_str()},
        {"a physical output when there is no built-in one", {captureSink, nullSink, tunnel, usb, bluetooth},
         usb.uid.c_str()},
        {"an HDMI output", {nullSink, hdmi}, hdmi.uid.c_str()},
        {"never the capture sink, whatever it reports", {captureSinkBuiltIn, captureSink, bluetooth},
         bluetooth.uid.c_str()},
        {"only virtual, network and AirPlay outputs", {captureSinkBuiltIn, nullSink, tunnel, raop}, std::nullopt},
        {"nothing known about the connection", {unknown}, std::nullopt},
        {"no outputs", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a machine of its own: devices left from an earlier row could be chosen in
        // place of the expected one.
        hardware = std::make_shared<platform::FakeAudioHardware>();
        for (const auto& spec : c.devices)
            hardware->addDevice(spec);
        // The devices are added first, so the registry is rebuilt on a complete list and no change
        // has to be settled before the lookup.
        AudioDevice::reinitialize(hardware, queue);
        const auto found = AudioDevice::firstNonAirplayAppleOutputDevice();
        // Wrapping the UID in an optional lets one comparison cover both a wrong device and a
        // device found where none was expected.
        EXPECT_EQ(found ? std::optional<QString>(found->deviceUID()) : std::nullopt, c.expected);
    }
}

TEST_F(Registry, AListenerTokenIsCalledOncePerChangeOffTheMainThreadUntilRemoved) {
    const auto device = AudioDevice::deviceForCoreAudioUID("AppleSpeakers");
    // The block runs on another thread than the test, so the list is touched only under this lock.
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, bool>> calls;
    std::promise<void> called;
    // The same property is named twice on purpose of the check: one change must still give one
    // call.
    auto token = device->addListenerForProperties(
        {platform::AudioProperty::kNominalSampleRate, platform::AudioProperty::kNominalSampleRate},
        [&](std::uint32_t property) {
            std::lock_guard lock(mutex);
            calls.push_back({property, platform::DispatchQueue::isMainThread()});
            // A promise can be set only once; a second set_value would throw inside the block, so
            // only the first call sets it and extra calls show up in the count.
            if (calls.size() == 1)
                called.set_value();
        });
    hardware->setNominalSampleRate(speakers, 44100);
    settle();
    // Waits for the block to have run before the token is removed, because removal also cancels
    // calls still in the queue. The time limit turns a lost call into a failure instead of a hang.
    ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    device->removeListenerForToken(token);
    // This change comes after the removal, so it must leave the number of calls at one.
    hardware->setNominalSampleRate(speakers, 48000);
    settle();
    // A second call, were one queued, would have been queued by now: a barrier after it runs after it.
    std::promise<void> drained;
    platform::DispatchQueue::global()->asyncBarrier([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, platform::AudioProperty::kNominalSampleRate);
    EXPECT_FALSE(calls[0].second);
}

namespace {
// Keeps every call with the thread it came on. The stored pointer keeps the device alive as long
// as the record.
struct RecordingDelegate : AudioDeviceNotificationDelegate {
    void propertyChangedOnDevice(const std::shared_ptr<AudioDevice>& device, const QVariantMap& info) override {
        calls.push_back({device, info, platform::DispatchQueue::isMainThread()});
    }
    struct Call {
        std::shared_ptr<AudioDevice> device;
        QVariantMap info;
        bool onMain;
    };
    std::vector<Call> calls;
};
} // namespace

TEST_F(Registry, APropertyChangeReachesTheDelegateOnTheMainQueueWithItsAddress) {
    const auto device = AudioDevice::deviceForCoreAudioUID("mic");
    // The test holds the delegate until the end, so the checks do not depend on whether the device
    // owns its delegate.
    auto delegate = std::make_shared<RecordingDelegate>();
    device->setDelegate(delegate);
    std::vector<QString> keys;
    auto keySubscription = device->keyChanges().sink([&](const QString& key) { keys.push_back(key); });
    // Input side, channel 2: the same two values must come back in the info map, together with the
    // property's id.
    hardware->setVolumeExternally("mic", true, 2, 0.5f);
    settle();
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].device, device);
    EXPECT_TRUE(delegate->calls[0].onMain);
    EXPECT_EQ(delegate->calls[0].info.value(kPropertyChangeChannelNumber).toUInt(), 2u);
    EXPECT_TRUE(delegate->calls[0].info.value(kPropertyChangeIsInput).toBool());
    EXPECT_EQ(delegate->calls[0].info.value(kPropertyChangePropertyID).toUInt(), platform::AudioProperty::kVolumeScalar);
    // One volume change on the input side announces two keys, the general one first and then the
    // one for recording.
    EXPECT_EQ(keys, (std::vector<QString>{"volume", "recordVolume"}));
}

// isEqual accepts null and answers false for it; the proxy has another UID and another id than the
// microphone, so it differs too.
TEST_F(Registry, ObjectsForOneUIDAtDifferentIdsAreNotEqual) {
    const auto device = AudioDevice::deviceForCoreAudioUID("mic");
    EXPECT_TRUE(device->isEqual(device));
    EXPECT_FALSE(device->isEqual(nullptr));
    EXPECT_FALSE(device->isEqual(AudioDevice::proxiedDefaultSystemOutput()));
    EXPECT_EQ(AudioDevice::nameForPropertyID(platform::AudioProperty::kDeviceIsAlive),
              "kAudioDevicePropertyDeviceIsAlive");
    // A property without a known name is shown by its decimal number, so 7 gives "[Unknown: '7']".
    EXPECT_EQ(AudioDevice::nameForPropertyID(7), "[Unknown: '7']");
    EXPECT_EQ(device->deviceDescriptionAndID(), QString("Mic - mic (id: %1)").arg(mic));
}

TEST_F(Registry, AFakeRestartRunsItsFourStepsOnTheClock) {
    const auto device = AudioDevice::deviceForCoreAudioUID("mic");
    device->fakeCoreAudioDRestart();
    clearRecords();
    // The steps run on the global queue, one a second on the virtual clock. The hardware still has the device,
    // so the device-list check after a step that made it look dead finds it again at once.
    clock.advance(std::chrono::seconds(1));
    // The steps run on real worker threads even though the clock is virtual, so after each advance
    // the result is polled for and not read at once.
    EXPECT_TRUE(waitUntil([&] { return !postsNamed(kAudioDriverDeviceGoneDead).empty(); }));
    EXPECT_TRUE(waitUntil([&] { return !postsNamed(kAudioDriverDeviceAliveAgain).empty(); }));
    clock.advance(std::chrono::seconds(1));
    // The second step shows as an id of 0 on the same object.
    EXPECT_TRUE(waitUntil([&] { return device->deviceID() == 0; }));
    // Two seconds cover the last two steps. The hardware never lost the device, so the object must
    // end with its original id, alive and unmarked.
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(
        waitUntil([&] { return device->deviceID() == mic && device->isAlive() && !device->isMarkedAsDead(); }));
    EXPECT_EQ(AudioDevice::lookupDeviceSingletonByDeviceUID("mic"), device);
}

// A client removes its listener and is gone (its block holds a pointer to it): a change already queued for it
// must not call it. And a block may remove its own token.
TEST_F(Registry, ARemovedListenerTokenIsNotCalledForAChangeAlreadyQueued) {
    const auto device = AudioDevice::deviceForCoreAudioUID("AppleSpeakers");
    // The first pass removes the token while a call waits in the queue, the second lets the call
    // run and remove its own token from inside.
    for (const bool removesItself : {false, true}) {
        SCOPED_TRACE(removesItself ? "the block removes its own token" : "removed from outside");
        // The block gets a copy of this pointer, and the weak one beside it tells later whether
        // the block has been destroyed.
        auto held = std::make_shared<int>(1);
        std::weak_ptr<int> watch = held;
        std::atomic<int> calls{0};
        std::shared_ptr<AudioPropertyListenerToken> token;
        // The token is captured by reference because it has no value until this call returns; the
        // block reads it only when it runs, after the assignment.
        token = device->addListenerForProperty(platform::AudioProperty::kNominalSampleRate,
                                               [&calls, &token, &device, removesItself, held](std::uint32_t) {
                                                   ++calls;
                                                   if (removesItself)
                                                       device->removeListenerForToken(token);
                                                   // Read after the block has removed itself: the
                                                   // removal must not destroy the captures of a block
                                                   // that is still running.
                                                   EXPECT_EQ(*held, 1);
                                               });
        // Gives up the test's own reference, leaving the block as the only owner.
        held.reset();

        // The global queue is held shut while the change is queued and the token removed.
        std::promise<void> open;
        // A shared future can be copied into the block, which a plain future cannot.
        auto gate = open.get_future().share();
        std::promise<void> shut;
        // A barrier runs alone on its queue, so nothing behind it starts until the gate opens.
        platform::DispatchQueue::global()->asyncBarrier([gate, &shut] {
            shut.set_value();
            (void)gate.wait_for(std::chrono::seconds(60));
        });
        // Makes sure the gate is really running before the change is made; otherwise the listener
        // call could slip in ahead of it.
        ASSERT_EQ(shut.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        hardware->setNominalSampleRate(speakers, 44100);
        // Brings the change through the listener queue, so that the call now waits behind the
        // gate.
        settle();
        if (!removesItself)
            device->removeListenerForToken(token);
        open.set_value();
        if (removesItself) {
            // A further change after the block was told to remove itself; it must not raise the
            // count to 2.
            hardware->setNominalSampleRate(speakers, 48000);
            settle();
        }
        // This barrier runs after the calls queued before it, so once it is reached the count is
        // final.
        std::promise<void> drained;
        platform::DispatchQueue::global()->asyncBarrier([&] { drained.set_value(); });
        ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Removed from outside, the queued call is dropped and the count is 0; removed from
        // within, the one call that did the removing counts.
        EXPECT_EQ(calls.load(), removesItself ? 1 : 0);
        // The token variable is still in scope here, so it is the removal, not the end of the
        // token, that must release the block.
        EXPECT_TRUE(watch.expired()) << "the removed block still holds what it captured";
        // With no listener left this must be harmless, and it sets the rate back to 48000, so that
        // 44100 is a real change again in the next pass.
        hardware->setNominalSampleRate(speakers, 48000);
        settle();
    }
}

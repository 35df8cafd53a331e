// The recording state over the scripted audio hardware and capture registry: its defaults, the reducer, equality,
// the "recording" object of "settings.json", and the level object every copy shares.
#include "MBWVideo2/Audio/AudioRecordingState.h"

#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>
#include <unordered_set>

using mbw::AudioLevel;
using mbw::AudioRecordingActions;
using mbw::AudioRecordingState;
using mbw::Json;
using mbw::ReadWarnings;
using mbw::RecordAppAudio;
using mbw::SelectMicrophone;
using mbw::SelectPreviewDevice;
using mbw::stash::AudioDevice;
using mbw::stash::DefaultSystemOutputAudioDevice;

namespace {

// The level a new level object holds before any reading: silence in decibels is minus infinity,
// since 0 dB is full scale.
constexpr float kMinusInfinityDB = -std::numeric_limits<float>::infinity();
// The pseudo UID is spelled out here because it is also the text stored in settings documents, so
// a changed spelling would stop saved choices from resolving to the proxy.
const QString kProxyUID = QStringLiteral("__MBW:defaultSystemOutputAudioDeviceUniqueID");
// Microphones as discovery lists them, and the output devices as the audio device model knows them.
const QString kMicID = QStringLiteral("pulse:alsa_input.usb-Maker_Mic");
// SetUp does not register this one, so setting it gives a state with an id and no device until a
// test adds the microphone.
const QString kAbsentMicID = QStringLiteral("pulse:alsa_input.unplugged");
const QString kSpeakersUID = QStringLiteral("alsa_output.speakers");
const QString kHeadphonesUID = QStringLiteral("alsa_output.headphones");

// Gives each test two outputs, one microphone and one camera, all scripted. A state looks its
// devices up at the moment an id is set, through the static device model and the current capture
// registry, so both must be in place before a test builds its first state. The tests then change
// the hardware or the registry and set ids again to see what a fresh lookup finds.
class RecordingState : public ::testing::Test {
protected:
    void SetUp() override {
        hardware->addDevice({.uid = kSpeakersUID.toStdString(), .name = "Speakers", .outputChannels = 2});
        hardware->addDevice({.uid = kHeadphonesUID.toStdString(), .name = "Headphones", .outputChannels = 2});
        // The default is chosen before the device model is started below, so the model begins with
        // the speakers as the default output.
        hardware->setDefaultOutputExternally(kSpeakersUID.toStdString());
        AudioDevice::reinitialize(hardware, queue);
        registry->add(platform::FakeCaptureDeviceRegistry::microphone(kMicID, QStringLiteral("USB Mic")));
        // The camera is there to show that the lookup for a microphone id goes by id alone and
        // does not turn away a device of another kind.
        registry->add(platform::FakeCaptureDeviceRegistry::camera(QStringLiteral("usb-cam"), QStringLiteral("Cam")));
        platform::CaptureDeviceRegistry::setCurrent(registry);
        // Runs whatever the set-up left on the clock's queues, so a test starts with nothing
        // pending.
        clock.settle();
    }

    // The registry pointer and the device model are static and outlast the fixture. Clearing the
    // one and giving the other an empty set of hardware keeps this test's devices out of the next
    // test.
    void TearDown() override {
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
    }

    // The reducer takes the action first and the state second, and hands back a new state; the
    // tests chain calls by assigning the result to the state they passed in.
    static AudioRecordingState reduce(const AudioRecordingActions& action, const AudioRecordingState& state) {
        return mbw::recordingStateReducer()(action, state);
    }

    static Json parse(const char* text) { return Json::parse(text); }

    // The queue below is made from this clock, and members are initialized in the order they are
    // declared, so the clock has to come first. It is also destroyed after the queue.
    platform::VirtualClock clock{platform::Instant(std::chrono::hours(1))};
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("com.mossbrookware.audio.notifications");
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> registry =
        std::make_shared<platform::FakeCaptureDeviceRegistry>();
};

// An ASSERT in a helper leaves only the helper, so a null level object is reported as a failure
// and the calling test carries on with its next line.
void expectSilentLevels(const AudioRecordingState& state) {
    ASSERT_NE(state.uiState(), nullptr);
    EXPECT_EQ(state.uiState()->micVolume(), AudioLevel(kMinusInfinityDB, false));
    EXPECT_EQ(state.uiState()->appAudioVolume(), AudioLevel(kMinusInfinityDB, false));
}

} // namespace

// An empty state is not blank: it names the default-output proxy as preview device and already
// holds the device object. Only the microphone starts with no choice.
TEST_F(RecordingState, EmptyNamesAndResolvesTheDefaultOutputProxyAndBringsItsOwnLevels) {
    const AudioRecordingState first = AudioRecordingState::empty();
    const AudioRecordingState second = AudioRecordingState::empty();

    EXPECT_FALSE(first.recordAppAudio());
    EXPECT_EQ(first.selectedMicrophoneID(), std::nullopt);
    EXPECT_EQ(first.selectedPreviewDeviceID(), kProxyUID);
    // Resolved: a first start, with no document yet, previews on and shows the default output it will save.
    ASSERT_NE(first.selectedPreviewDevice(), nullptr);
    // Compares the pointers, so the state must hold the very object the device model gives for
    // that id, not an equal copy.
    EXPECT_EQ(first.selectedPreviewDevice(), AudioDevice::deviceForCoreAudioUID(kProxyUID));
    EXPECT_EQ(first.selectedMicrophone(), nullptr);
    expectSilentLevels(first);

    // Two empty states have separate level objects and still compare equal with equal hashes,
    // because the level object takes no part in either.
    EXPECT_NE(first.uiState(), second.uiState());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.hashValue(), second.hashValue());
}

// Runs each action from the same start state and checks all three saved fields, so an action that
// also disturbed a field it does not own would fail its case.
TEST_F(RecordingState, EachActionSetsItsOneFieldAndResolvesItsDevice) {
    // One enum serves both device columns of the table. In the microphone column, microphone means
    // that a device with the requested id was found, which is why the camera case uses it too; the
    // other names are for the preview column.
    enum class Expect { none, microphone, speakers, headphones, proxy };
    struct Case {
        const char* what;
        AudioRecordingActions action;
        std::optional<QString> micID;
        std::optional<QString> previewID;
        bool appAudio;
        Expect micDevice;
        Expect previewDevice;
    };
    // Every case starts from a state with the headphones as preview device, the microphone chosen and app audio off.
    const Case cases[] = {
        {"microphone present", SelectMicrophone{kMicID}, kMicID, kHeadphonesUID, false, Expect::microphone,
         Expect::headphones},
        {"microphone not connected: id kept, no device", SelectMicrophone{kAbsentMicID}, kAbsentMicID, kHeadphonesUID,
         false, Expect::none, Expect::headphones},
        {"no microphone", SelectMicrophone{std::nullopt}, std::nullopt, kHeadphonesUID, false, Expect::none,
         Expect::headphones},
        {"an empty microphone id is kept and names no device", SelectMicrophone{QString()}, QString(),
         kHeadphonesUID, false, Expect::none, Expect::headphones},
        {"a camera's id is kept, and is found", SelectMicrophone{QStringLiteral("usb-cam")},
         QStringLiteral("usb-cam"), kHeadphonesUID, false, Expect::microphone, Expect::headphones},
        {"preview on a present output", SelectPreviewDevice{kSpeakersUID}, kMicID, kSpeakersUID, false,
         Expect::microphone, Expect::speakers},
        {"preview on the default-output proxy", SelectPreviewDevice{kProxyUID}, kMicID, kProxyUID, false,
         Expect::microphone, Expect::proxy},
        {"preview on an unknown output: id kept, no device", SelectPreviewDevice{QStringLiteral("gone")}, kMicID,
         QStringLiteral("gone"), false, Expect::microphone, Expect::none},
        {"an empty preview id is kept and names no device", SelectPreviewDevice{QString()}, kMicID, QString(),
         false, Expect::microphone, Expect::none},
        {"no preview device", SelectPreviewDevice{std::nullopt}, kMicID, std::nullopt, false, Expect::microphone,
         Expect::none},
        {"app audio on", RecordAppAudio{true}, kMicID, kHeadphonesUID, true, Expect::microphone, Expect::headphones},
        {"app audio off", RecordAppAudio{false}, kMicID, kHeadphonesUID, false, Expect::microphone,
         Expect::headphones},
    };
    // Both ids are set to something other than the values of empty(), so a case that chooses no
    // device really has to clear a field. For example, SelectMicrophone with no id must turn
    // kMicID into nullopt and drop the device found for it.
    AudioRecordingState start = AudioRecordingState::empty();
    start.setSelectedPreviewDeviceID(kHeadphonesUID);
    start.setSelectedMicrophoneID(kMicID);
    // Kept for the comparison at the end of each round: the cases share one start state, so a
    // reducer that wrote to its input would spoil the cases after it.
    const AudioRecordingState before = start;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioRecordingState next = reduce(c.action, start);
        EXPECT_EQ(next.selectedMicrophoneID(), c.micID);
        EXPECT_EQ(next.selectedPreviewDeviceID(), c.previewID);
        EXPECT_EQ(next.recordAppAudio(), c.appAudio);
        EXPECT_EQ(next.uiState(), start.uiState()) << "the copy shares the level object";

        switch (c.micDevice) {
        case Expect::none:
            EXPECT_EQ(next.selectedMicrophone(), nullptr);
            break;
        // Takes the microphone value. The id is compared with the id the case asked for, so micID
        // must be set in any row that expects a device.
        default:
            ASSERT_NE(next.selectedMicrophone(), nullptr);
            EXPECT_EQ(next.selectedMicrophone()->uniqueID(), *c.micID);
        }
        const auto& preview = next.selectedPreviewDevice();
        switch (c.previewDevice) {
        case Expect::none:
            EXPECT_EQ(preview, nullptr);
            break;
        case Expect::proxy:
            // The two pointers differ in static type, hence the cast to the base class. The state
            // must hold the proxy itself, not the speakers that are the default output at this
            // moment.
            EXPECT_EQ(preview, std::static_pointer_cast<AudioDevice>(AudioDevice::proxiedDefaultSystemOutput()));
            break;
        case Expect::speakers:
        case Expect::headphones:
            ASSERT_NE(preview, nullptr);
            EXPECT_EQ(preview, AudioDevice::deviceForCoreAudioUID(*c.previewID));
            // The name shows that the id led to the right piece of hardware; the pointer check
            // above alone would also pass if both lookups gave the same wrong device.
            EXPECT_EQ(preview->deviceName(), c.previewDevice == Expect::speakers ? "Speakers" : "Headphones");
            break;
        // Reached only if a row puts the microphone value in the preview column, which is a
        // mistake in the table.
        default:
            ADD_FAILURE();
        }
        // A pure function: the state it was given is untouched.
        EXPECT_EQ(start, before);
        // State equality goes by the saved fields and by whether the microphone was found, so the
        // preview device object of the start state needs its own check.
        EXPECT_EQ(start.selectedPreviewDevice(), AudioDevice::deviceForCoreAudioUID(kHeadphonesUID));
        ASSERT_NE(start.selectedMicrophone(), nullptr);
    }
}

// A lookup happens only when an id is set, so setting the same id again is the way to retry it. A
// reducer that skipped the work because the id had not changed would leave the device null for
// good.
TEST_F(RecordingState, ChoosingTheSameIdAgainLooksTheDeviceUpAfresh) {
    // A microphone chosen while unplugged, then plugged in: choosing it again finds it.
    AudioRecordingState state = reduce(SelectMicrophone{kAbsentMicID}, AudioRecordingState::empty());
    EXPECT_EQ(state.selectedMicrophone(), nullptr);
    registry->add(platform::FakeCaptureDeviceRegistry::microphone(kAbsentMicID, QStringLiteral("Late Mic")));
    // The registry now knows the microphone, but the state resolved its id earlier and keeps the
    // null it got then.
    EXPECT_EQ(state.selectedMicrophone(), nullptr) << "resolved when set, not when read";
    state = reduce(SelectMicrophone{kAbsentMicID}, state);
    ASSERT_NE(state.selectedMicrophone(), nullptr);
    EXPECT_EQ(state.selectedMicrophone()->localizedName(), QStringLiteral("Late Mic"));

    // The same for an output that arrives later.
    state = reduce(SelectPreviewDevice{QStringLiteral("alsa_output.hdmi")}, state);
    EXPECT_EQ(state.selectedPreviewDevice(), nullptr);
    hardware->addDevice({.uid = "alsa_output.hdmi", .name = "HDMI", .outputChannels = 2});
    // Lets the device model hear of the new output. The lookup goes through the model rather than
    // straight to the hardware, so the queued notification has to run before the id is set again.
    clock.settle();
    state = reduce(SelectPreviewDevice{QStringLiteral("alsa_output.hdmi")}, state);
    ASSERT_NE(state.selectedPreviewDevice(), nullptr);
    EXPECT_EQ(state.selectedPreviewDevice()->deviceName(), QStringLiteral("HDMI"));
}

// Equality and hash differ on purpose. Equality covers the three saved fields plus whether a
// microphone device is held; the hash covers the saved fields only. Equal states therefore have
// equal hashes, while equal hashes do not promise equal states.
TEST_F(RecordingState, EqualityFollowsTheThreeSavedFieldsAndWhetherTheMicrophoneWasFound) {
    // Sets all three fields, so nothing of the starting state is left in the result. Each call
    // looks its devices up anew, which the later part of the test relies on after it changes the
    // registry.
    const auto make = [](bool appAudio, std::optional<QString> mic, std::optional<QString> preview) {
        AudioRecordingState state = AudioRecordingState::unmapped();
        state.setRecordAppAudio(appAudio);
        state.setSelectedMicrophoneID(std::move(mic));
        state.setSelectedPreviewDeviceID(std::move(preview));
        return state;
    };
    const AudioRecordingState distinct[] = {
        make(false, std::nullopt, std::nullopt),
        make(true, std::nullopt, std::nullopt),
        make(false, kMicID, std::nullopt),
        make(false, std::nullopt, kMicID), // the same text in the other field
        make(false, kMicID, kSpeakersUID),
        make(false, kAbsentMicID, kSpeakersUID),
        make(false, kMicID, kHeadphonesUID),
    };
    // Collects one hash for each state; a set drops duplicates, so its size shows whether two of
    // them collided.
    std::unordered_set<std::size_t> hashes;
    for (std::size_t i = 0; i < std::size(distinct); ++i) {
        hashes.insert(distinct[i].hashValue());
        // Goes through all 49 ordered pairs, so each state is compared with itself and each two
        // states are compared both ways round.
        for (std::size_t j = 0; j < std::size(distinct); ++j)
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " vs " << j;
    }
    // More than a hash has to promise, but it catches one that mixes its fields without regard to
    // position: kMicID as microphone and kMicID as preview device must give different values.
    EXPECT_EQ(hashes.size(), std::size(distinct));

    // The device objects and the levels do not count: another object for the microphone (as a later lookup or an
    // announcement gives), another level object.
    const AudioRecordingState found = make(true, kMicID, kSpeakersUID);
    // Registering the same id again puts a new device object behind it. The state above keeps the
    // old object, and the state built next gets the new one.
    registry->add(platform::FakeCaptureDeviceRegistry::microphone(kMicID, QStringLiteral("USB Mic")));
    AudioRecordingState other = make(true, kMicID, kSpeakersUID);
    other.setUiState(std::make_shared<mbw::AudioRecordingUIState>());
    // Gives the other state a level of its own as well, so it differs from the first in both the
    // device object and the levels when the two are compared.
    other.uiState()->setMicVolume(AudioLevel(-3.0f));
    ASSERT_NE(other.selectedMicrophone(), nullptr);
    ASSERT_NE(other.selectedMicrophone(), found.selectedMicrophone()) << "the stand-in made a new object";
    EXPECT_EQ(found, other);

    // Whether the microphone was found does: a state that found it records sound, one that did not records none,
    // and the store must publish the change from one to the other. The hash, of the saved fields, stays the same.
    registry->remove(kMicID);
    // The copy still holds the device that was found. Setting the same id again, now that the
    // registry has lost the microphone, is what makes it null.
    AudioRecordingState missing = found;
    missing.setSelectedMicrophoneID(kMicID);
    ASSERT_EQ(missing.selectedMicrophone(), nullptr);
    EXPECT_NE(found, missing);
    // Unequal states may share a hash. In an unordered container they land in the same bucket and
    // equality tells them apart.
    EXPECT_EQ(std::hash<AudioRecordingState>()(found), std::hash<AudioRecordingState>()(missing));
}

// A microphone that arrives after its id was set: taken once, by the id's state only, and a device already found
// is kept (its capture follows it if it goes and comes back).
TEST_F(RecordingState, AnArrivedMicrophoneIsTakenOnlyByAStateThatNamesItAndLacksItsDevice) {
    // These devices are made directly and are not added to the registry. As kAbsentMicID is
    // unknown there, a state can get this object only from the action, not by a lookup of its own.
    const auto late = platform::CaptureDevice::make(
        platform::FakeCaptureDeviceRegistry::microphone(kAbsentMicID, QStringLiteral("Late Mic")));
    const auto other = platform::CaptureDevice::make(
        platform::FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:other"), QStringLiteral("Other")));
    // Has the id of the registered microphone but is another object, so keeping the old device and
    // taking the new one can be told apart by pointer.
    const auto sameIDAgain = platform::CaptureDevice::make(
        platform::FakeCaptureDeviceRegistry::microphone(kMicID, QStringLiteral("USB Mic")));

    const AudioRecordingState waiting = reduce(SelectMicrophone{kAbsentMicID}, AudioRecordingState::empty());
    ASSERT_EQ(waiting.selectedMicrophone(), nullptr);
    const AudioRecordingState found = reduce(SelectMicrophone{kMicID}, AudioRecordingState::empty());
    ASSERT_NE(found.selectedMicrophone(), nullptr);
    // An empty id is a value, not the absence of one. This state names a microphone id and has no
    // device, and must still take nothing.
    AudioRecordingState emptyID = AudioRecordingState::empty();
    emptyID.setSelectedMicrophoneID(QString());

    struct Case {
        const char* what;
        AudioRecordingState state;
        mbw::AVCaptureDevicePtr device;
        mbw::AVCaptureDevicePtr expected;
    };
    // Between them the rows cover the conditions for taking a device: the action carries one, its
    // id is the one the state names, and the state has no device yet. Only the first row meets
    // them all.
    const Case cases[] = {
        {"the named microphone, not yet found: taken", waiting, late, late},
        {"another device: nothing", waiting, other, nullptr},
        {"no device: nothing", waiting, nullptr, nullptr},
        {"a microphone already found is kept", found, sameIDAgain, found.selectedMicrophone()},
        {"no microphone chosen: nothing", AudioRecordingState::empty(), late, nullptr},
        {"an empty id names no device", emptyID, late, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The state changes only through this action; the registry is left alone, so a difference
        // between the two states comes from the device that was handed in.
        const AudioRecordingState next = reduce(mbw::MicrophoneArrived{c.device}, c.state);
        EXPECT_EQ(next.selectedMicrophone(), c.expected);
        EXPECT_EQ(next.selectedMicrophoneID(), c.state.selectedMicrophoneID()) << "the saved id stays";
        EXPECT_EQ(next.toJSON(), c.state.toJSON()) << "nothing saved changes";
        EXPECT_EQ(next.uiState(), c.state.uiState());
        // Equality includes whether a microphone is held. The waiting state goes from null to a
        // device and must compare unequal, so that the change is published; a state that keeps
        // what it had, null or not, must compare equal.
        EXPECT_EQ(next == c.state, c.expected == c.state.selectedMicrophone()) << "a change exactly when taken";
    }
}

// Reading is lenient field by field: an absent or null key leaves its default, a value of the
// wrong kind does the same and adds one warning, and the other keys are still read. With 7 as
// microphone id and "yes" for appAudio, the preview id is kept and two warnings are given.
TEST_F(RecordingState, HandWrittenRecordingObjectsReadAsDocumented) {
    struct Case {
        const char* what;
        const char* json;
        bool appAudio;
        std::optional<QString> micID;
        std::optional<QString> previewID;
        bool micResolved;
        bool previewResolved;
        int warnings;
    };
    // The two resolved columns are apart from the ids because an id is kept even if no device
    // answers to it now.
    const Case cases[] = {
        {"only app audio: no preview device, unlike empty()", R"({"appAudio": true})", true, std::nullopt,
         std::nullopt, false, false, 0},
        {"both devices present: resolved without further action",
         R"({"selectedMicID": "pulse:alsa_input.usb-Maker_Mic", "selectedPreviewDeviceID": "alsa_output.speakers",
             "appAudio": false})",
         false, kMicID, kSpeakersUID, true, true, 0},
        {"the proxy's pseudo UID", R"({"selectedPreviewDeviceID": "__MBW:defaultSystemOutputAudioDeviceUniqueID"})",
         false, std::nullopt, kProxyUID, false, true, 0},
        {"devices not present now: ids kept for the next start",
         R"({"selectedMicID": "pulse:alsa_input.unplugged", "selectedPreviewDeviceID": "bluetooth.sink"})", false,
         kAbsentMicID, QStringLiteral("bluetooth.sink"), false, false, 0},
        {"no keys", "{}", false, std::nullopt, std::nullopt, false, false, 0},
        {"nulls are absent", R"({"selectedMicID": null, "selectedPreviewDeviceID": null, "appAudio": null})", false,
         std::nullopt, std::nullopt, false, false, 0},
        {"keys of another case are not ours", R"({"SelectedMicID": "pulse:alsa_input.usb-Maker_Mic", "AppAudio": true})",
         false, std::nullopt, std::nullopt, false, false, 0},
        {"wrong kinds are skipped one by one; the rest still reads",
         R"({"selectedMicID": 7, "selectedPreviewDeviceID": "alsa_output.speakers", "appAudio": "yes"})", false,
         std::nullopt, kSpeakersUID, false, true, 2},
        {"a number is no boolean", R"({"appAudio": 1, "selectedMicID": ["pulse:x"]})", false, std::nullopt,
         std::nullopt, false, false, 2},
        {"an object where an id belongs", R"({"selectedPreviewDeviceID": {"uid": "x"}, "appAudio": true})", true,
         std::nullopt, std::nullopt, false, false, 1},
        {"empty ids are ids that name no device", R"({"selectedMicID": "", "selectedPreviewDeviceID": ""})", false,
         QString(), QString(), false, false, 0},
        {"not an object", R"(["appAudio", true])", false, std::nullopt, std::nullopt, false, false, 1},
        {"a bare boolean", "true", false, std::nullopt, std::nullopt, false, false, 1},
        {"null: as if missing", "null", false, std::nullopt, std::nullopt, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list for each row, since the expected number of warnings is per document.
        ReadWarnings warnings;
        const AudioRecordingState state = AudioRecordingState::fromJSON(parse(c.json), &warnings);
        EXPECT_EQ(state.recordAppAudio(), c.appAudio);
        // In Qt a null QString equals an empty one, so QString() in the table matches the "" of
        // the document. An absent id is nullopt and matches neither.
        EXPECT_EQ(state.selectedMicrophoneID(), c.micID);
        EXPECT_EQ(state.selectedPreviewDeviceID(), c.previewID);
        EXPECT_EQ(state.selectedMicrophone() != nullptr, c.micResolved);
        // Reading the document resolves the ids straight away, with no action needed afterwards;
        // the devices must therefore be known before the settings are read.
        EXPECT_EQ(state.selectedPreviewDevice() != nullptr, c.previewResolved);
        if (c.previewResolved) {
            EXPECT_EQ(state.selectedPreviewDevice(), AudioDevice::deviceForCoreAudioUID(*c.previewID));
        }
        // Prints the first warning if the count is off, which names the cause when an unexpected
        // one turns up.
        EXPECT_EQ(int(warnings.size()), c.warnings) << (warnings.empty() ? "" : warnings.front().toStdString());
        expectSilentLevels(state);
    }
}

// Compares the exact text, so the order of the keys and the leaving out of absent ids are both
// fixed. An empty id is written as "" and not left out, or it would come back as no choice at all.
TEST_F(RecordingState, WritesTheThreeKeysInOrderAndReadsBackTheSameState) {
    struct Case {
        const char* what;
        std::optional<QString> micID;
        std::optional<QString> previewID;
        bool appAudio;
        const char* written;
    };
    const Case cases[] = {
        {"everything set", kMicID, kSpeakersUID, true,
         R"({"selectedMicID":"pulse:alsa_input.usb-Maker_Mic","selectedPreviewDeviceID":"alsa_output.speakers","appAudio":true})"},
        {"absent ids are left out", std::nullopt, std::nullopt, false, R"({"appAudio":false})"},
        {"the proxy, and a microphone that is not here", kAbsentMicID, kProxyUID, false,
         R"({"selectedMicID":"pulse:alsa_input.unplugged","selectedPreviewDeviceID":"__MBW:defaultSystemOutputAudioDeviceUniqueID","appAudio":false})"},
        {"empty ids stay empty ids, apart from absent ones", QString(), QString(), false,
         R"({"selectedMicID":"","selectedPreviewDeviceID":"","appAudio":false})"},
        {"text that needs escaping", QStringLiteral("pulse:\"quoted\" \\ é"), std::nullopt, true,
         R"({"selectedMicID":"pulse:\"quoted\" \\ é","appAudio":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioRecordingState state = AudioRecordingState::empty();
        // Goes through all three actions, since empty() starts with the proxy as preview device: a
        // row with no preview id has to clear it first.
        state = reduce(SelectMicrophone{c.micID}, state);
        state = reduce(SelectPreviewDevice{c.previewID}, state);
        state = reduce(RecordAppAudio{c.appAudio}, state);
        // A level that is not silence, so that the silent levels expected after reading back show
        // that levels are not saved.
        state.uiState()->setMicVolume(AudioLevel(-12.0f, true));

        const Json written = state.toJSON();
        EXPECT_EQ(written.dump(), c.written);

        ReadWarnings warnings;
        // Read back from indented text, while the comparison above used the compact form, so the
        // result does not hang on the layout.
        const AudioRecordingState back = AudioRecordingState::fromJSON(Json::parse(written.dump(2)), &warnings);
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(back, state);
        EXPECT_NE(back.uiState(), state.uiState());
        expectSilentLevels(back);
        // State equality does not compare these objects. The devices have not changed between the
        // two lookups, so both states must hold the same pointers, or null in both.
        EXPECT_EQ(back.selectedPreviewDevice(), state.selectedPreviewDevice());
        EXPECT_EQ(back.selectedMicrophone(), state.selectedMicrophone());
    }
}

// The reader is given the bytes of a whole settings document and picks out its own object. The
// other sections are passed over without a warning.
TEST_F(RecordingState, TheRecordingObjectIsFoundInAWholeSettingsDocument) {
    const QByteArray settings = R"({
        "scenes": {"scenes": [], "showSelectedOnDesk": true},
        "ui": {},
        "recording": {"selectedMicID": "pulse:alsa_input.usb-Maker_Mic", "appAudio": true},
        "render": {"frameRate": 30}
    })";
    ReadWarnings warnings;
    const AudioRecordingState state = AudioRecordingState::readSettings(settings, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(state.recordAppAudio());
    EXPECT_EQ(state.selectedMicrophoneID(), kMicID);
    EXPECT_NE(state.selectedMicrophone(), nullptr);
    // A recording object without this key means no preview device. The proxy is the default of
    // empty() only, for when there is no document yet.
    EXPECT_EQ(state.selectedPreviewDeviceID(), std::nullopt);

    struct Bad {
        const char* what;
        QByteArray bytes;
        int warnings;
    };
    // A missing recording key is an ordinary document and gives no warning; text that cannot be
    // parsed, or a value of the wrong kind, gives one.
    const Bad bad[] = {
        {"no recording key: the defaults, quietly", R"({"scenes": {}})", 0},
        {"not JSON", "{\"recording\": {\"appAudio\": true", 1},
        {"not an object", "[1, 2]", 1},
        {"empty", "", 1},
        {"recording is text", R"({"recording": "on"})", 1},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        ReadWarnings found;
        const AudioRecordingState read = AudioRecordingState::readSettings(b.bytes, &found);
        // The fallback is unmapped(), not empty(): an existing document that says nothing usable
        // leaves the preview device unset.
        EXPECT_EQ(read, AudioRecordingState::unmapped());
        EXPECT_EQ(int(found.size()), b.warnings);
        expectSilentLevels(read);
    }
}

// Builds nested arrays as text, for instance "[[[]]]" for 3. Plain strings are used so that the
// depth of 200000 costs no recursion here.
std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

// The depth has to be judged on the raw bytes, before a tree is built, and the count must know
// strings: brackets inside quotes are text. Refusing a document gives up all of it, including a
// recording object that would have read well.
TEST_F(RecordingState, ADocumentNestedTooDeepIsRefusedBeforeItIsParsed) {
    // The limit comes from the reader's own constant, so the rows move with it, but the text of
    // the warning checked below contains 128 and has to be changed along with the constant.
    constexpr int limit = mbw::json::kMaximumDepth;
    struct Case {
        const char* what;
        int outerDepth; // of the unknown key "padding", with the top object
        int innerDepth; // of JSON text in a string of the scenes object, which this reader does not look into
        bool read;
    };
    // The deepest document overflowed the stack while its tree was built.
    const Case cases[] = {
        {"at the limit", limit, limit, true},
        {"one over", limit + 1, 1, false},
        {"far over", 200000, 1, false},
        {"deep text inside a string is no nesting", 3, 200000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The top object is one level itself, so the arrays get outerDepth - 1. At the limit of
        // 128 that is 127 arrays inside the object, which is read; with 129 it is 128 arrays, one
        // level too many. The recording object comes last, so the count has to find the end of the
        // long string and get back to the right depth before it.
        const QByteArray settings = QByteArray::fromStdString(
            R"({"padding": )" + nested(c.outerDepth - 1) + R"(, "scenes": {"scenes": [{"offsetOnDesk": ")" +
            nested(c.innerDepth) +
            R"(", "name": "after"}]}, "recording": {"selectedMicID": "pulse:alsa_input.usb-Maker_Mic", "appAudio": true}})");
        ReadWarnings warnings;
        const AudioRecordingState state = AudioRecordingState::readSettings(settings, &warnings);
        if (c.read) {
            EXPECT_TRUE(warnings.empty());
            EXPECT_TRUE(state.recordAppAudio());
            EXPECT_EQ(state.selectedMicrophoneID(), kMicID);
        } else {
            EXPECT_EQ(state, AudioRecordingState::unmapped());
            // One warning for the whole document, and it tells the limit, so the user can see why
            // none of the settings were taken.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].contains(QStringLiteral("deeper than 128"))) << warnings[0].toStdString();
        }
    }
}

// A double ends near 1.8e308, so 1e400 cannot be held. Such a number must not make the whole
// document unreadable: it turns into null, and the keys around it are read as usual.
TEST_F(RecordingState, ANumberBeyondTheDoubleRangeCostsOnlyItsValue) {
    struct Case {
        const char* what;
        const char* settings;
        bool appAudio;
    };
    const Case cases[] = {
        {"under an unknown top-level key",
         R"({"render": {"frameRate": 1e400}, "recording": {"selectedMicID": "pulse:alsa_input.usb-Maker_Mic", "appAudio": true}})",
         true},
        {"under an unknown key of the recording",
         R"({"recording": {"gain": -1E+400, "selectedMicID": "pulse:alsa_input.usb-Maker_Mic", "appAudio": true}})",
         true},
        {"a known key: read as null, that is absent",
         R"({"recording": {"selectedMicID": "pulse:alsa_input.usb-Maker_Mic", "appAudio": 1e400}})", false},
        {"inside JSON text in a string",
         R"({"scenes": {"scenes": [{"offsetOnDesk": "[1e400,0]"}]}, "recording": {"selectedMicID": "pulse:alsa_input.usb-Maker_Mic", "appAudio": true}})",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No list of warnings is passed, which the reader allows; these cases are about the values
        // only.
        const AudioRecordingState state = AudioRecordingState::readSettings(QByteArray(c.settings));
        // Only the row with the number in appAudio itself expects false: null counts as absent
        // there, and the default of that field is false. The microphone next to it is still found.
        EXPECT_EQ(state.recordAppAudio(), c.appAudio);
        EXPECT_EQ(state.selectedMicrophoneID(), kMicID);
        EXPECT_NE(state.selectedMicrophone(), nullptr);
    }
}

// Copying or reducing a state copies the pointer to its level object, not the levels. Writing
// through one state is therefore seen through the others, and views can go on observing across
// reductions without subscribing again.
TEST_F(RecordingState, CopiesShareTheLevelObjectAndLevelsNeverChangeEquality) {
    AudioRecordingState state = AudioRecordingState::empty();
    const AudioRecordingState copy = state;
    const AudioRecordingState reduced = reduce(RecordAppAudio{true}, state);
    ASSERT_EQ(copy.uiState(), state.uiState());
    ASSERT_EQ(reduced.uiState(), state.uiState());

    // Observers hear of a change before it takes effect; publishers give the current value, then each new one.
    std::vector<AudioLevel> valuesAtAnnouncement;
    // Reads the value through the copy at the moment of the announcement, to record what an
    // observer sees before the write lands.
    auto announced = state.uiState()->objectWillChange().sink(
        [&](const platform::Unit&) { valuesAtAnnouncement.push_back(copy.uiState()->micVolume()); });
    std::vector<AudioLevel> mic;
    // Subscribed through the reduced state while the writes below go through the other two, so
    // values arrive only if all three share one object.
    auto micSubscription = reduced.uiState()->micVolumePublisher().sink([&](const AudioLevel& l) { mic.push_back(l); });
    std::vector<AudioLevel> app;
    auto appSubscription =
        reduced.uiState()->appAudioVolumePublisher().sink([&](const AudioLevel& l) { app.push_back(l); });

    const AudioRecordingState beforeLevels = state;
    state.uiState()->setMicVolume(AudioLevel(-20.0f));
    state.uiState()->setMicVolume(AudioLevel(-6.0f, true));
    copy.uiState()->setAppAudioVolume(AudioLevel(-40.0f));

    EXPECT_EQ(reduced.uiState()->micVolume(), AudioLevel(-6.0f, true));
    EXPECT_EQ(state.uiState()->appAudioVolume(), AudioLevel(-40.0f));
    // The first entry is the value handed over on subscribing, a default level that equals the
    // silent one; the two writes follow in order.
    EXPECT_EQ(mic, (std::vector<AudioLevel>{AudioLevel(), AudioLevel(-20.0f), AudioLevel(-6.0f, true)}));
    EXPECT_EQ(app, (std::vector<AudioLevel>{AudioLevel(), AudioLevel(-40.0f)}));
    // Three announcements for three writes, each showing the microphone level from before the
    // write: silence ahead of -20, then -20 ahead of -6. The third belongs to the app audio write,
    // when the microphone already stands at -6.
    EXPECT_EQ(valuesAtAnnouncement,
              (std::vector<AudioLevel>{AudioLevel(), AudioLevel(-20.0f), AudioLevel(-6.0f, true)}));
    // Levels change many times a second. If they counted for equality, each reading would look
    // like a new state to the store.
    EXPECT_EQ(state, beforeLevels);
    EXPECT_EQ(state.hashValue(), beforeLevels.hashValue());

    // A state read from a document, or a new empty one, brings its own object.
    EXPECT_NE(AudioRecordingState::fromJSON(state.toJSON()).uiState(), state.uiState());
    EXPECT_NE(AudioRecordingState::empty().uiState(), state.uiState());
    // Setting a null level object gives a new one, never none.
    AudioRecordingState cleared = state;
    // Code that reads levels can use the pointer without a null check because the setter replaces
    // null by a new object.
    cleared.setUiState(nullptr);
    ASSERT_NE(cleared.uiState(), nullptr);
    EXPECT_NE(cleared.uiState(), state.uiState());
}

// Writers on two threads share one level object with a main thread that keeps replacing its state.
// The test counts each delivery and each announcement, so a lost or doubled one shows in the
// totals.
TEST_F(RecordingState, LevelsWrittenFromCaptureThreadsReachObserversOfEveryCopy) {
    // The recording code writes the microphone level on one thread and the app-audio set-up on another, while the
    // main thread reduces and copies the state and reads the levels.
    AudioRecordingState state = AudioRecordingState::empty();
    // Atomic because the sinks are run by the writes, and both writer threads add to the same
    // counter.
    std::atomic<int> heard{0};
    std::atomic<int> announced{0};
    auto micSubscription = state.uiState()->micVolumePublisher().sink([&](const AudioLevel&) { ++heard; });
    auto appSubscription = state.uiState()->appAudioVolumePublisher().sink([&](const AudioLevel&) { ++heard; });
    auto willChange = state.uiState()->objectWillChange().sink([&](const platform::Unit&) { ++announced; });

    constexpr int kWrites = 400;
    // Captures the pointer to the level object, not the state. The main thread assigns to the
    // state while the writers run, so reading it from them would be a data race; the object behind
    // the pointer stays the same through all reductions.
    const auto writer = [ui = state.uiState()](bool mic) {
        for (int i = 1; i <= kWrites; ++i) {
            // Levels run from 0 down to -89. The last write, i = 400, gives 400 % 90 = 40 and so
            // -40, as do i = 40, 130, 220 and 310, but only the last has the flag set, which lets
            // the final check tell it from the earlier ones.
            const AudioLevel level(-float(i % 90), i == kWrites);
            mic ? ui->setMicVolume(level) : ui->setAppAudioVolume(level);
        }
    };
    // The futures are declared after the counters and subscriptions. The destructor of a future
    // from std::async waits for its thread, so if the test leaves early, the writers end before
    // the things their sinks use are destroyed.
    auto micWriter = std::async(std::launch::async, writer, true);
    auto appWriter = std::async(std::launch::async, writer, false);
    // Flips app audio on each round so that the state really changes, and reads the level through
    // a new copy while the writers are busy.
    for (int i = 0; i < 200; ++i) {
        state = reduce(RecordAppAudio{i % 2 == 0}, state);
        const AudioRecordingState copy = state;
        const AudioLevel level = copy.uiState()->micVolume();
        // The exact value depends on timing. It is either the silence from before the first write
        // or a written level, and none of these is above 0.
        EXPECT_TRUE(level.level <= 0.0f);
    }
    // The values and totals below are final only once both writers have returned.
    ASSERT_EQ(micWriter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(appWriter.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    EXPECT_EQ(state.uiState()->micVolume(), AudioLevel(-float(kWrites % 90), true));
    EXPECT_EQ(state.uiState()->appAudioVolume(), AudioLevel(-float(kWrites % 90), true));
    // Each of the two publishers hands over its current value on subscribing and then one value
    // for each write: 2 + 2 * 400 = 802.
    EXPECT_EQ(heard.load(), 2 + 2 * kWrites);
    // The announcement has no current value to hand over on subscribing, so it is heard once for
    // each write, 800 times in all.
    EXPECT_EQ(announced.load(), 2 * kWrites);
}

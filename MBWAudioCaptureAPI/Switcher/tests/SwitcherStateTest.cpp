// The switcher on the scripted audio hardware and a virtual clock: switching on and back, device resolution,
// volume and mute, the state machine's waits and limits, server restarts, the login session, the version check
// and the ping. The playthrough engine, the daemon and the session are stand-ins that record what they are asked.
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"
#include "MBWAudioCaptureAPI/Switcher/OutputSwitchRecord.h"
#include "MBWAudioCaptureAPI/Switcher/tests/SwitcherFakes.h"

#include "MBWStash/Audio/AudioDevice/AudioChannel.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace std::chrono_literals;

namespace mbw {
namespace {

constexpr const char* kCapture = "MBWAudioCapture:3";
constexpr const char* kSpeakers = "alsa_output.speakers";
constexpr const char* kHeadphones = "alsa_output.headphones";

class Switcher : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        platform::UserDefaults::setStandard(std::make_shared<platform::UserDefaults>(folder.filePath("defaults.conf")));
        hardware->addDevice({.uid = kSpeakers, .name = "Speakers"});
        hardware->addDevice({.uid = kHeadphones, .name = "Headphones", .transport = platform::AudioTransport::usb});
        if (withCapture)
            addCapture();
        hardware->setDefaultOutputExternally(kSpeakers);
        stash::AudioDevice::reinitialize(hardware, clock.makeQueue());
        clock.settle();
    }
    void TearDown() override {
        switcher.reset();
        clock.settle();
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
        platform::UserDefaults::setStandard(nullptr);
    }

    void addCapture() {
        hardware->addDevice({.uid = kCapture, .name = "MBW Audio Capture",
                             .transport = platform::AudioTransport::virtualDevice});
    }

    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> make(bool monitorTermination = false) {
        AppAudioCaptureDeviceSwitcherImpl::Dependencies deps;
        deps.daemon = daemon;
        deps.loginSession = session;
        deps.makePlaythrough = [this] { return engine; };
        deps.isDaemonOnDisk = [this] { return daemonOnDisk; };
        deps.daemonVersionOnDisk = [this] { return versionOnDisk; };
        deps.sendPing = [this](MBWError* error) {
            ++pings;
            if (pingFails)
                MBWError::create(error, QStringLiteral("no driver %s"));
            return !pingFails;
        };
        deps.pingQueue = clock.makeQueue("ping");
        deps.outputSwitchRecordPath = recordPath;
        auto made = AppAudioCaptureDeviceSwitcherImpl::create(monitorTermination, std::move(deps));
        made->setDelegate(&delegate);
        clock.settle();
        return made;
    }

    static std::shared_ptr<AudioDevice> device(const char* uid) { return AudioDevice::deviceForCoreAudioUID(uid); }
    QString defaultUID() const {
        const auto id = hardware->defaultDevice(false, false);
        return id == platform::kNoAudioDevice ? QString() : QString::fromStdString(hardware->deviceUID(id));
    }
    void switchOn(const std::shared_ptr<AudioDevice>& preview) {
        switcher->setAudioPreviewDevice(preview);
        MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
        ASSERT_TRUE(switcher->switchOutputToCaptureDevice(&error)) << error.localizedDescription().toStdString();
        clock.settle();
    }

    bool withCapture = true;
    QTemporaryDir folder;
    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
    std::shared_ptr<FakePlaythrough> engine = std::make_shared<FakePlaythrough>();
    std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    RecordingDelegate delegate;
    bool daemonOnDisk = true;
    std::optional<double> versionOnDisk = 12.0;
    int pings = 0;
    bool pingFails = false;
    QString recordPath;
    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> switcher;
};

class SwitcherWithoutDriver : public Switcher {
protected:
    void SetUp() override {
        withCapture = false;
        Switcher::SetUp();
    }
};

// ---- switching on and back

// Whenever the output is on the capture sink, the record names this process: a kill at any step after the switch,
// or another copy starting meanwhile, finds the output held. A switch that fails leaves no record.
TEST_F(Switcher, TheRecordIsKeptWheneverTheOutputIsOnTheCaptureSink) {
    const struct {
        const char* name;
        const char* failing; // "" none, "preview" the engine, "default" making the capture sink the default
        bool switched;
    } rows[] = {{"switched", "", true}, {"the preview fails", "preview", false}, {"the default fails", "default", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recordPath = folder.filePath(QStringLiteral("state/%1.ini").arg(QString::fromLatin1(row.name)));
        switcher = make();
        bool heldWhileOnCapture = false;
        engine->onStart = [&] {
            const auto record = OutputSwitchRecord::read(recordPath);
            heldWhileOnCapture = defaultUID() == kCapture && record && record->owner == OutputSwitchOwner::thisProcess();
        };
        engine->failWith = std::string(row.failing) == "preview" ? QStringLiteral("no stream") : QString();
        if (std::string(row.failing) == "default")
            hardware->failNext("setDefaultDevice", -1);
        switcher->setAudioPreviewDevice(device(kSpeakers));
        MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
        EXPECT_EQ(switcher->switchOutputToCaptureDevice(&error), row.switched);
        clock.settle();
        if (std::string(row.failing) != "default") {
            EXPECT_TRUE(heldWhileOnCapture);
        }
        EXPECT_EQ(QFile::exists(recordPath), row.switched);
        switcher->switchOutputToPreviousDefaultDevice(true);
        clock.settle();
        EXPECT_FALSE(QFile::exists(recordPath));
        EXPECT_EQ(defaultUID(), kSpeakers);
        engine->onStart = nullptr;
        switcher.reset();
        clock.settle();
    }
}


TEST_F(Switcher, SwitchingOnMakesTheCaptureSinkTheDefaultAndPlaysThroughToTheRealOutput) {
    switcher = make();
    hardware->setVolumeExternally(kSpeakers, false, 0, 0.4f);
    clock.settle();
    switchOn(device(kSpeakers));

    EXPECT_TRUE(switcher->isSwitched());
    EXPECT_EQ(defaultUID(), kCapture);
    EXPECT_TRUE(engine->running);
    ASSERT_EQ(engine->sources.size(), 1u);
    EXPECT_EQ(engine->sources[0]->deviceUID(), kCapture);
    EXPECT_EQ(engine->target->deviceUID(), kSpeakers);
    ASSERT_EQ(daemon->calls.size(), 1u);
    EXPECT_EQ(daemon->calls[0], QStringLiteral("register %1 %2").arg(::getpid()).arg(kSpeakers));
    EXPECT_EQ(switcher->deviceToSwitchBackTo()->deviceUID(), kSpeakers);

    // Again: nothing changes, the first device to return to stays.
    hardware->setDefaultOutputExternally(kHeadphones);
    clock.settle();
    EXPECT_TRUE(switcher->switchOutputToCaptureDevice(nullptr));
    EXPECT_EQ(switcher->deviceToSwitchBackTo()->deviceUID(), kSpeakers);
    EXPECT_EQ(engine->starts, 1);

    EXPECT_TRUE(switcher->switchOutputToPreviousDefaultDevice(false));
    EXPECT_EQ(defaultUID(), kSpeakers);
    EXPECT_FALSE(engine->running);
    EXPECT_TRUE(engine->sources.empty());
    EXPECT_EQ(daemon->calls.back(), QStringLiteral("unregister %1").arg(::getpid()));
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_EQ(switcher->actualPhysicalPreviewOutputDevice(), nullptr);
}

TEST_F(SwitcherWithoutDriver, SwitchingOnWithoutTheDriverIsRefusedAndTheDefaultStays) {
    switcher = make();
    switcher->setAudioPreviewDevice(device(kSpeakers));
    MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
    EXPECT_FALSE(switcher->switchOutputToCaptureDevice(&error));
    EXPECT_EQ(error.localizedDescription(), "Cannot switch the output, there is no audio capture driver installed");
    EXPECT_FALSE(switcher->switchOutputToCaptureDevice(nullptr));
    EXPECT_EQ(defaultUID(), kSpeakers);
    // Back: refused unless forced; forced, the default is left alone.
    EXPECT_FALSE(switcher->switchOutputToPreviousDefaultDevice(false));
    EXPECT_TRUE(switcher->switchOutputToPreviousDefaultDevice(true));
    EXPECT_EQ(defaultUID(), kSpeakers);
    EXPECT_TRUE(daemon->calls.empty());
}

TEST_F(Switcher, SwitchingOnAfterTheDriverWasRemovedIsRefusedAndTheDefaultStays) {
    switcher = make();
    // Removed: the device model keeps a dead device for the capture sink's UID.
    hardware->removeDevice(kCapture);
    clock.settle();
    ASSERT_NE(device(kCapture), nullptr);
    switcher->setAudioPreviewDevice(device(kSpeakers));
    MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
    EXPECT_FALSE(switcher->switchOutputToCaptureDevice(&error));
    EXPECT_EQ(error.localizedDescription(), "Cannot switch the output, there is no audio capture driver installed");
    EXPECT_EQ(defaultUID(), kSpeakers);
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_EQ(engine->starts, 0);
    EXPECT_TRUE(daemon->calls.empty());
}

TEST_F(Switcher, SwitchingOnIsRefusedBeforeTheDefaultIsTouched) {
    struct Case {
        const char* name;
        std::function<void(Switcher&)> arrange;
        const char* text;
    };
    const std::vector<Case> cases{
        {"no preview device", [](Switcher& t) { t.switcher->setAudioPreviewDevice(nullptr); },
         "No audioPreviewDevice has been set (it is nil). Cannot switch."},
        {"nothing real to play to",
         [](Switcher& t) {
             // The preview is the capture sink itself and no other output is left to fall back to.
             t.hardware->removeDevice(kSpeakers);
             t.hardware->removeDevice(kHeadphones);
             t.clock.settle();
             t.switcher->setAudioPreviewDevice(Switcher::device(kCapture));
         },
         "There is no output device to play application audio through to. Cannot switch."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        hardware = std::make_shared<platform::FakeAudioHardware>();
        SetUp();
        switcher = make();
        c.arrange(*this);
        const QString before = defaultUID();
        MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
        EXPECT_FALSE(switcher->switchOutputToCaptureDevice(&error));
        EXPECT_EQ(error.localizedDescription(), c.text);
        EXPECT_EQ(defaultUID(), before);
        EXPECT_FALSE(switcher->isSwitched());
        EXPECT_EQ(engine->starts, 0);
    }
}

TEST_F(Switcher, APlaythroughThatFailsPutsTheOutputBackAndAnswersItsError) {
    switcher = make();
    engine->failWith = QStringLiteral("the output is busy %1");
    switcher->setAudioPreviewDevice(device(kSpeakers));
    MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
    EXPECT_FALSE(switcher->switchOutputToCaptureDevice(&error));
    EXPECT_EQ(error.localizedDescription(), "the output is busy %1");
    EXPECT_EQ(defaultUID(), kSpeakers);
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_EQ(delegate.events, std::vector<std::string>{"playthroughFailed: the output is busy %1"});
}

TEST_F(Switcher, SwitchingBackNeverLeavesTheOutputOnACaptureSink) {
    // The capture sink was already the default when switching on (left so by a crash): back goes to the last real
    // output, not to the capture sink, where everything would be silent.
    hardware->setDefaultOutputExternally(kCapture);
    clock.settle();
    switcher = make();
    switchOn(device(kHeadphones));
    EXPECT_TRUE(switcher->deviceToSwitchBackToIsCaptureDevice());
    switcher->switchOutputToPreviousDefaultDevice(false);
    EXPECT_EQ(defaultUID(), kHeadphones);
    EXPECT_FALSE(engine->running);
    EXPECT_EQ(daemon->calls.back(), QStringLiteral("unregister %1").arg(::getpid()));
}

TEST_F(Switcher, SwitchingBackSetsTheDefaultEvenWhenTheServerAlreadyFellBackToIt) {
    switcher = make();
    switchOn(device(kSpeakers));
    const int setsBefore = hardware->callCount("setDefaultDevice");
    hardware->setDefaultOutputExternally(kSpeakers);
    clock.settle();
    switcher->switchOutputToPreviousDefaultDevice(false);
    EXPECT_EQ(hardware->callCount("setDefaultDevice"), setsBefore + 1);
}

// ---- resolving the device to play to

// Another copy switches on while this start looks for an output left by a gone copy: between this start's look for
// a record and its look at the default, that copy writes its record and takes the default. Its output stays.
TEST_F(Switcher, AnOutputAnotherCopyTakesWhileThisStartLooksStaysWithIt) {
    pid_t other = -1;
    char program[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ), 0);
    const auto owner = OutputSwitchOwner::running(other);
    recordPath = folder.filePath(QStringLiteral("state/app-audio-output.ini"));
    switcher = make();
    hardware->beforeNextDefaultDeviceRead([&] {
        if (owner)
            OutputSwitchRecord{*owner, QString::fromLatin1(kSpeakers)}.write(recordPath);
        hardware->setDefaultOutputExternally(kCapture);
    });
    EXPECT_FALSE(switcher->putBackOutputLeftByGoneCopy());
    clock.settle();
    EXPECT_EQ(defaultUID(), kCapture);
    EXPECT_TRUE(QFile::exists(recordPath));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(owner);

    // That copy gone, the next look puts the output back.
    EXPECT_TRUE(switcher->putBackOutputLeftByGoneCopy());
    clock.settle();
    EXPECT_EQ(defaultUID(), kSpeakers);
}

TEST_F(Switcher, ThePreviewDeviceResolvesToARealOutput) {
    switcher = make();
    const auto proxy = AudioDevice::proxiedDefaultSystemOutput();
    EXPECT_EQ(switcher->actualPreviewOutputDeviceForDevice(proxy, true)->deviceUID(), kSpeakers);
    EXPECT_EQ(switcher->actualPreviewOutputDeviceForDevice(device(kHeadphones), true)->deviceUID(), kHeadphones);
    // The capture sink: the model's first built-in output with the fallback, nothing without.
    EXPECT_EQ(switcher->actualPreviewOutputDeviceForDevice(device(kCapture), true)->deviceUID(), kSpeakers);
    EXPECT_EQ(switcher->actualPreviewOutputDeviceForDevice(device(kCapture), false), nullptr);
    EXPECT_EQ(switcher->actualPreviewOutputDeviceForDevice(nullptr, true)->deviceUID(), kSpeakers);

    // Not switched with the default left on the capture sink, the proxy means the last real output seen too.
    hardware->setDefaultOutputExternally(kHeadphones);
    clock.settle();
    switcher->updateLastSeenNonCaptureDriverDeviceToDefaultOutput();
    hardware->setDefaultOutputExternally(kCapture);
    clock.settle();
    EXPECT_EQ(switcher->actualPreviewOutputDeviceForDevice(proxy, true)->deviceUID(), kHeadphones);
    hardware->setDefaultOutputExternally(kSpeakers);
    clock.settle();

    // Switched, the proxy means the last real output, not the capture sink that is now the default.
    switchOn(device(kHeadphones));
    ASSERT_EQ(defaultUID(), kCapture);
    EXPECT_EQ(switcher->actualPreviewOutputDeviceForDevice(proxy, true)->deviceUID(), kHeadphones);
}

TEST_F(Switcher, ChoosingAnotherPreviewDeviceRetargetsTheRunningPlaythrough) {
    switcher = make();
    switchOn(device(kSpeakers));
    switcher->setPreviewAudioDevice(device(kHeadphones));
    EXPECT_EQ(engine->target->deviceUID(), kHeadphones);
    EXPECT_EQ(engine->starts, 1);
    EXPECT_EQ(switcher->actualPhysicalPreviewOutputDevice()->deviceUID(), kHeadphones);
}

// ---- volume and mute

TEST_F(Switcher, VolumeGoesToTheMasterControlOrToExactlyTwoChannels) {
    struct Case {
        const char* name;
        platform::FakeAudioDeviceSpec target;
        std::vector<float> expected; // master first, then the channels
    };
    const std::vector<Case> cases{
        {"master", {.uid = "t1", .name = "Master", .outputChannels = 2}, {0.3f}},
        {"two channels", {.uid = "t2", .name = "Two", .outputChannels = 2, .masterVolume = false}, {0.3f, 0.3f}},
        {"six channels", {.uid = "t3", .name = "Six", .outputChannels = 6, .masterVolume = false},
         {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    };
    hardware->setVolumeExternally(kSpeakers, false, 0, 0.3f);
    for (const auto& c : cases)
        hardware->addDevice(c.target);
    clock.settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = device(c.target.uid.c_str());
        ASSERT_NE(target, nullptr);
        AppAudioCaptureDeviceSwitcherImpl::propagateVolumeFrom(device(kSpeakers), target);
        if (c.expected.size() == 1) {
            EXPECT_FLOAT_EQ(target->outputVolume(), c.expected[0]);
            continue;
        }
        const auto channels = target->playbackChannels();
        ASSERT_EQ(channels.size(), c.expected.size());
        for (std::size_t i = 0; i < channels.size(); ++i)
            EXPECT_FLOAT_EQ(channels[i]->outputVolume(), c.expected[i]) << i;
    }
}

TEST_F(Switcher, MuteGoesAcrossOnlyWhenBothHaveAMasterMute) {
    hardware->addDevice({.uid = "nomute", .name = "No mute", .masterMute = false});
    clock.settle();
    device(kSpeakers)->setMuted(true);
    AppAudioCaptureDeviceSwitcherImpl::propagateMuteFrom(device(kSpeakers), device(kHeadphones));
    EXPECT_TRUE(device(kHeadphones)->muted());
    AppAudioCaptureDeviceSwitcherImpl::propagateMuteFrom(device(kSpeakers), device("nomute"));
    EXPECT_FALSE(device("nomute")->muted());
    AppAudioCaptureDeviceSwitcherImpl::propagateMuteFrom(device("nomute"), device(kHeadphones));
    EXPECT_TRUE(device(kHeadphones)->muted());
}

// What the capture sink's monitor carries decides where the user's volume and mute live while switched: never in
// the recording. PulseAudio's monitor follows the sink's volume, so the sink is held at full volume, unmuted (as on
// a server that does not say what it is); PipeWire's ignores it, so the sink shows the user's level.
struct LevelCase {
    const char* name;
    platform::AudioServerKind kind;
    bool captureShowsTheUsersLevel;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class SwitcherOnServer : public Switcher, public ::testing::WithParamInterface<LevelCase> {
protected:
    void SetUp() override {
        hardware->setServerKind(GetParam().kind);
        Switcher::SetUp();
    }
    // The capture sink's volume and mute as a pair.
    static std::pair<float, bool> level(const char* uid) {
        return {device(uid)->outputVolume(), device(uid)->muted()};
    }
};

TEST_P(SwitcherOnServer, SwitchingOnLeavesTheUsersLevelOnTheRealOutputAndOutOfTheRecording) {
    switcher = make();
    hardware->setVolumeExternally(kSpeakers, false, 0, 0.4f);
    device(kSpeakers)->setMuted(true);
    // Left low and muted by someone: on PulseAudio that alone would silence the recording.
    hardware->setVolumeExternally(kCapture, false, 0, 0.1f);
    device(kCapture)->setMuted(true);
    clock.settle();
    switchOn(device(kSpeakers));

    const std::pair<float, bool> users{0.4f, true};
    const std::pair<float, bool> full{1.0f, false};
    EXPECT_EQ(level(kCapture), GetParam().captureShowsTheUsersLevel ? users : full);
    EXPECT_EQ(level(kSpeakers), users);
}

TEST_P(SwitcherOnServer, TheDesktopsControlOfTheCaptureSinkWhileSwitchedGovernsTheRealOutput) {
    switcher = make();
    // The preview is the proxy "default output", which now means the capture sink: the real output gets it.
    switchOn(AudioDevice::proxiedDefaultSystemOutput());
    const bool shows = GetParam().captureShowsTheUsersLevel;

    hardware->setVolumeExternally(kCapture, false, 0, 0.25f);
    clock.settle();
    EXPECT_FLOAT_EQ(device(kSpeakers)->outputVolume(), 0.25f);
    EXPECT_FLOAT_EQ(device(kCapture)->outputVolume(), shows ? 0.25f : 1.0f);

    // Muting it mutes what the user hears; held unmuted, a second mute of it is the way back.
    device(kCapture)->setMuted(true);
    clock.settle();
    EXPECT_TRUE(device(kSpeakers)->muted());
    EXPECT_EQ(device(kCapture)->muted(), shows);
    if (shows)
        device(kCapture)->setMuted(false);
    else
        device(kCapture)->setMuted(true);
    clock.settle();
    EXPECT_FALSE(device(kSpeakers)->muted());
    EXPECT_FALSE(device(kCapture)->muted());
    EXPECT_FLOAT_EQ(device(kSpeakers)->outputVolume(), 0.25f);

    switcher->switchOutputToPreviousDefaultDevice(false);
    hardware->setVolumeExternally(kCapture, false, 0, 0.9f);
    clock.settle();
    EXPECT_FLOAT_EQ(device(kSpeakers)->outputVolume(), 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Servers, SwitcherOnServer,
                         ::testing::Values(LevelCase{"PulseAudio", platform::AudioServerKind::pulseAudio, false},
                                           LevelCase{"Unnamed", platform::AudioServerKind::unknown, false},
                                           LevelCase{"PipeWire", platform::AudioServerKind::pipeWire, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the state machine

TEST_F(Switcher, ACaptureSinkThatComesBackBeforeTheLimitRestartsThePreview) {
    switcher = make();
    switchOn(device(kSpeakers));
    hardware->removeDevice(kCapture);
    clock.settle();
    EXPECT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kCaptureGone);
    EXPECT_FALSE(engine->running);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"starting"});

    clock.advance(5s);
    hardware->restoreDevice(kCapture);
    clock.advance(2s);
    EXPECT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kNotRunning);
    EXPECT_TRUE(engine->running);
    EXPECT_EQ(engine->starts, 2);
    EXPECT_TRUE(switcher->isSwitched());
}

TEST_F(Switcher, DevicesThatComeBackToAPlaythroughThatFailsSwitchBackRatherThanLeaveSilence) {
    switcher = make();
    switchOn(device(kSpeakers));
    hardware->removeDevice(kCapture);
    clock.settle();
    ASSERT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kCaptureGone);
    engine->failWith = QStringLiteral("no streams today");
    hardware->restoreDevice(kCapture);
    clock.advance(2s);
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kNotRunning);
    EXPECT_EQ(defaultUID(), kSpeakers);
    EXPECT_EQ(delegate.events.back(), "playthroughFailed: no streams today");
}

TEST_F(Switcher, ACaptureSinkThatStaysGoneSwitchesBackAfterTheLimitEvenWithoutAnotherChange) {
    switcher = make();
    switchOn(device(kSpeakers));
    hardware->removeDevice(kCapture);
    clock.settle();
    clock.advance(19s);
    EXPECT_TRUE(switcher->isSwitched());
    clock.advance(3s);
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"starting", "captureGone"}));
    EXPECT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kNotRunning);
    EXPECT_EQ(defaultUID(), kSpeakers);

    // The sink coming back later leaves the output where it is.
    hardware->restoreDevice(kCapture);
    clock.advance(5s);
    EXPECT_EQ(defaultUID(), kSpeakers);
    EXPECT_FALSE(engine->running);
}

TEST_F(Switcher, APreviewDeviceThatStaysGoneIsReplaced) {
    struct Case {
        const char* name;
        const char* replacement; // the delegate's answer; none: the switcher picks
        const char* expectedTarget;
    };
    const std::vector<Case> cases{
        {"the delegate's replacement", kSpeakers, kSpeakers},
        {"the model's fallback", nullptr, kSpeakers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        hardware = std::make_shared<platform::FakeAudioHardware>();
        engine = std::make_shared<FakePlaythrough>();
        delegate = RecordingDelegate();
        SetUp();
        switcher = make();
        delegate.replacement = c.replacement ? device(c.replacement) : nullptr;
        switchOn(device(kHeadphones));
        hardware->removeDevice(kHeadphones);
        clock.settle();
        EXPECT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kPreviewGone);
        clock.advance(22s);
        EXPECT_TRUE(switcher->isSwitched());
        EXPECT_EQ(defaultUID(), kCapture);
        ASSERT_NE(engine->target, nullptr);
        EXPECT_EQ(engine->target->deviceUID(), c.expectedTarget);
        EXPECT_TRUE(engine->running);
        EXPECT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kNotRunning);
        EXPECT_EQ(delegate.events, (std::vector<std::string>{"starting", "askReplacement"}));
    }
}

// A delegate that lets the switcher go when told the capture is over, as an application closing its audio
// pane does: the one-second tick that told it must not touch the switcher afterwards.
class ReleasingDelegate final : public AppAudioCaptureDeviceSwitcherDelegate {
public:
    explicit ReleasingDelegate(std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl>& held) : held_(held) {}
    void lastSeenDefaultOutputDeviceIsNow(const std::shared_ptr<AudioDevice>&) override {}
    void captureDisabledBecauseDriverDevicesAreGone() override { release("captureGone"); }
    void captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(const MBWError&) override {}
    bool previewDeviceHasGoneDoYouHaveAReplacement(std::shared_ptr<AudioDevice>&) override {
        release("askReplacement");
        return false;
    }
    void failedToRestartPreviewWhileTryingToRecover(MBWError*) override {}
    void playthroughFailedToStart(const MBWError&) override {}
    void stateMachineStartingPausePreview(bool&) override {}
    void coreAudioHasRestarted() override {}
    void coreAudioRestartRecoveredSuccessfully() override {}

    std::vector<std::string> released;

private:
    void release(const char* why) {
        released.push_back(why);
        held_.reset();
    }
    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl>& held_;
};

TEST_F(Switcher, TheDelegateMayLetTheSwitcherGoFromInsideTheTick) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {kCapture, "captureGone"},
        {kHeadphones, "askReplacement"},
    };
    for (const auto& [gone, told] : cases) {
        SCOPED_TRACE(told);
        switcher = make();
        ReleasingDelegate releasing(switcher);
        switcher->setDelegate(&releasing);
        switchOn(device(kHeadphones));
        const std::weak_ptr<AppAudioCaptureDeviceSwitcherImpl> weak = switcher;
        hardware->removeDevice(gone);
        clock.settle();
        clock.advance(22s);
        EXPECT_EQ(releasing.released, std::vector<std::string>{told});
        EXPECT_TRUE(weak.expired());
        clock.advance(5s);
        hardware->restoreDevice(gone);
        clock.settle();
    }
}

TEST_F(Switcher, SwitchingBackStopsTheMachineSoNothingStartsLater) {
    switcher = make();
    switchOn(device(kSpeakers));
    hardware->removeDevice(kCapture);
    clock.settle();
    ASSERT_NE(switcher->audioSystemState(), 0);
    switcher->switchOutputToPreviousDefaultDevice(false);
    EXPECT_EQ(switcher->audioSystemState(), 0);
    hardware->restoreDevice(kCapture);
    clock.advance(30s);
    EXPECT_FALSE(engine->running);
    EXPECT_EQ(engine->starts, 1);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"starting"});
    // And switching on works again at once.
    switchOn(device(kSpeakers));
    EXPECT_TRUE(engine->running);
}

TEST_F(Switcher, TheDelegateMayKeepThePreviewRunningWhileTheMachineWaits) {
    switcher = make();
    delegate.pause = false;
    switchOn(device(kSpeakers));
    hardware->removeDevice(kHeadphones); // not ours: nothing starts
    clock.settle();
    EXPECT_EQ(switcher->audioSystemState(), 0);
    hardware->removeDevice(kCapture);
    clock.settle();
    EXPECT_EQ(switcher->audioSystemState(), AppAudioCaptureDeviceSwitcherImpl::kCaptureGone);
    EXPECT_TRUE(engine->running);
}

TEST_F(Switcher, AServerRestartWhileTheDevicesLookGoodIsRecovered) {
    switcher = make();
    switchOn(device(kSpeakers));
    hardware->restartServer();
    clock.settle();
    // Reported twice: the delegate hears of it once.
    switcher->coreAudioHasReset();
    clock.settle();
    EXPECT_TRUE(switcher->coreAudioRestartInProgress());
    clock.advance(3s);
    EXPECT_EQ(std::count(delegate.events.begin(), delegate.events.end(), "restarted"), 1);
    EXPECT_EQ(delegate.events.back(), "recovered");
    EXPECT_FALSE(switcher->coreAudioRestartInProgress());
    EXPECT_TRUE(switcher->isSwitched());
    EXPECT_EQ(defaultUID(), kCapture);
    EXPECT_TRUE(engine->running);
    EXPECT_GE(engine->starts, 2);
    EXPECT_EQ(std::count_if(daemon->calls.begin(), daemon->calls.end(),
                            [](const QString& call) { return call.startsWith("register"); }),
              2);
}

TEST_F(Switcher, ARecoveryWhosePlaythroughFailsSwitchesBackRatherThanLeaveSilence) {
    switcher = make();
    switchOn(device(kSpeakers));
    engine->failWith = QStringLiteral("the new server refused the streams");
    hardware->restartServer();
    clock.settle();
    clock.advance(3s);
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_FALSE(switcher->coreAudioRestartInProgress());
    EXPECT_EQ(defaultUID(), kSpeakers);
    EXPECT_EQ(std::count(delegate.events.begin(), delegate.events.end(), "recovered"), 0);
    EXPECT_EQ(delegate.events.back(), "couldNotRecover: the new server refused the streams");
}

TEST_F(Switcher, AServerRestartThatLosesTheCaptureSinkSwitchesBack) {
    switcher = make();
    switchOn(device(kSpeakers));
    hardware->restartServer();
    hardware->removeDevice(kCapture);
    clock.settle();
    clock.advance(3s);
    // Waiting for the sink as for any gone capture device, then giving up.
    clock.advance(25s);
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_FALSE(switcher->coreAudioRestartInProgress());
    EXPECT_EQ(defaultUID(), kSpeakers);
}

TEST_F(Switcher, TheMachineStopsWhenNothingHappensAfterItStarted) {
    switcher = make();
    switchOn(device(kSpeakers));
    hardware->removeDevice(kCapture);
    clock.settle();
    hardware->restoreDevice(kCapture);
    clock.advance(2s);
    EXPECT_EQ(switcher->audioSystemState(), 0);
    EXPECT_EQ(switcher->stateMachineTimerFor(kAudioSystem_StateMachineStarted), std::nullopt);
}

TEST_F(Switcher, StatesHaveTheirDescriptions) {
    const std::vector<std::pair<int, const char*>> table{{0, "[not running]"},
                                                        {1, "[all looks OK]"},
                                                        {2, "[capture device gone]"},
                                                        {3, "[preview device gone]"},
                                                        {4, "[capture & preview device gone]"},
                                                        {7, "[Unknown State]"}};
    for (const auto& [state, text] : table)
        EXPECT_EQ(AppAudioCaptureDeviceSwitcherImpl::describeState(state), text);
}

// ---- session, quitting, preview control

TEST_F(Switcher, AnInactiveSessionHandsTheOutputBackAndAnActiveOneTakesItAgain) {
    switcher = make();
    switchOn(device(kHeadphones));
    session->set(false);
    clock.settle();
    EXPECT_FALSE(switcher->isSwitched());
    EXPECT_EQ(defaultUID(), kSpeakers);
    session->set(true);
    clock.settle();
    EXPECT_TRUE(switcher->isSwitched());
    EXPECT_EQ(defaultUID(), kCapture);
    EXPECT_EQ(engine->target->deviceUID(), kHeadphones);
    // Active again without having been switched out: nothing.
    switcher->switchOutputToPreviousDefaultDevice(false);
    session->set(true);
    EXPECT_FALSE(switcher->isSwitched());
}

TEST_F(Switcher, SwitchingBackWhileTheSessionIsInactiveIsNotUndoneWhenItIsActiveAgain) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        // The stand-in session keeps one observer: the old switcher's goes first.
        switcher.reset();
        switcher = make();
        switchOn(device(kHeadphones));
        session->set(false);
        clock.settle();
        ASSERT_FALSE(switcher->isSwitched());
        // The application is done with the capture while the user is away.
        switcher->switchOutputToPreviousDefaultDevice(force);
        session->set(true);
        clock.settle();
        EXPECT_FALSE(switcher->isSwitched());
        EXPECT_EQ(defaultUID(), kSpeakers);
        EXPECT_FALSE(engine->running);
    }
}

TEST_F(Switcher, QuittingSwitchesBackOnlyWhenAskedToWatchForIt) {
    for (const bool watch : {false, true}) {
        SCOPED_TRACE(watch);
        switcher.reset();
        switcher = make(watch);
        switchOn(device(kSpeakers));
        switcher->appBeingClosed();
        EXPECT_EQ(switcher->isSwitched(), !watch);
        switcher->switchOutputToPreviousDefaultDevice(true);
    }
}

TEST_F(Switcher, PausingThePreviewActsOnlyWhileSwitchedAndNoRestartIsPending) {
    switcher = make();
    switcher->setPreviewRunning(true);
    EXPECT_EQ(engine->starts, 0);
    switchOn(device(kSpeakers));
    switcher->setPreviewRunning(false);
    EXPECT_FALSE(engine->running);
    EXPECT_TRUE(engine->sources.empty());
    EXPECT_FALSE(engine->tap);
    switcher->setAudioTap([](const std::optional<platform::AudioBuffer>&) {});
    switcher->setPreviewRunning(true);
    EXPECT_TRUE(engine->running);
    EXPECT_TRUE(engine->tap);
    ASSERT_EQ(engine->sources.size(), 1u);
    EXPECT_EQ(engine->sources[0]->deviceUID(), kCapture);
    // A start while running changes nothing, even to another device.
    EXPECT_TRUE(switcher->startPreviewToDevice(device(kHeadphones)));
    EXPECT_EQ(engine->target->deviceUID(), kSpeakers);
    EXPECT_EQ(engine->starts, 2);
}

// ---- versions and the ping

TEST_F(Switcher, TheUpgradeCheckComparesTheInstalledDaemonWithThisLibrary) {
    struct Case {
        const char* name;
        bool driver;
        bool onDisk;
        std::optional<double> versionOnDisk;
        std::optional<double> daemonAnswer;
        bool expected;
        bool asksDaemon;
    };
    const std::vector<Case> cases{
        {"current on disk", true, true, 12.0, 12.0, false, false},
        {"older on disk", true, true, 11.0, 12.0, true, false},
        {"daemon missing", true, false, std::nullopt, 12.0, true, false},
        {"no driver", false, false, std::nullopt, 12.0, false, false},
        {"unreadable on disk, daemon current", true, true, std::nullopt, 12.0, false, true},
        {"unreadable on disk, daemon unreachable", true, true, std::nullopt, std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.driver)
            hardware->removeDevice(kCapture);
        clock.settle();
        switcher = make();
        daemon->calls.clear();
        daemonOnDisk = c.onDisk;
        versionOnDisk = c.versionOnDisk;
        daemon->version = c.daemonAnswer;
        int answers = 0;
        bool upgrade = !c.expected;
        switcher->checkToSeeIfWeNeedToUpgrade([&](bool should, const std::optional<MBWError>&) {
            ++answers;
            upgrade = should;
        });
        clock.settle();
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(upgrade, c.expected);
        EXPECT_EQ(!daemon->calls.empty(), c.asksDaemon);
        if (!c.driver)
            hardware->restoreDevice(kCapture);
        switcher.reset();
    }
}

TEST_F(Switcher, AnUnreachableDaemonGivesTheConnectionsErrorOnceAndTheOldVersion) {
    switcher = make();
    daemon->version.reset();
    std::vector<std::pair<double, std::string>> answers;
    switcher->getDriverVersionFromHAL([&](bool ok, double version, const std::optional<MBWError>& error) {
        EXPECT_FALSE(ok);
        answers.emplace_back(version, error ? error->localizedDescription().toStdString() : std::string());
    });
    clock.settle();
    EXPECT_EQ(answers, (std::vector<std::pair<double, std::string>>{{0.2, "no daemon %1"}}));
}

TEST_F(Switcher, TheVersionOnDiskIsNaNUnlessItIsAPositiveNumber) {
    switcher = make();
    for (const auto& [onDisk, version] : std::vector<std::pair<bool, std::optional<double>>>{
             {false, 12.0}, {true, std::nullopt}, {true, 0.0}, {true, -3.0}}) {
        daemonOnDisk = onDisk;
        versionOnDisk = version;
        EXPECT_TRUE(std::isnan(switcher->versionOfBundleOnDisk()));
    }
    versionOnDisk = 11.5;
    EXPECT_DOUBLE_EQ(switcher->versionOfBundleOnDisk(), 11.5);
}

TEST_F(Switcher, ThePingGoesEveryTwoSecondsWhileTheDriverIsThereAndSurvivesFailures) {
    switcher = make();
    pings = 0;
    clock.advance(6s);
    EXPECT_EQ(pings, 3);
    pingFails = true;
    clock.advance(4s);
    EXPECT_EQ(pings, 5);
    hardware->removeDevice(kCapture);
    clock.settle();
    pings = 0;
    clock.advance(6s);
    EXPECT_EQ(pings, 0);
    switcher->setPingMBWHAL(false);
    hardware->restoreDevice(kCapture);
    clock.advance(6s);
    EXPECT_EQ(pings, 0);
}

} // namespace
} // namespace mbw

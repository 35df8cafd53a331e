// Application audio of the delegate against the scripted switcher, level monitor and sheets, over the scripted
// audio hardware (the capture driver's device present or not), the real store and, for the tap, a real recording
// read back from the movie.
#include "app/Delegate/AppDelegate.h"
#include "app/Model/Store/Rendering/testing/BareComposition.h"
#include "app/Delegate/tests/AudioTestWorkspace.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"

#include "MBWAudioCaptureAPI/Device/testing/ScriptedAppAudio.h"
#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWShared2/Utils/MenuTags.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "testing/ChannelLogCapture.h"
#include "testing/ScopedEnvironment.h"

#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using stash::AudioDevice;

const char* const kCaptureUID = "MBWAudioCapture:3";

using mbw::BareComposition;

class AppAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf"))));
        AlertPresenter::setCurrent(alerts);
        hardware->addDevice({.uid = "AppleSpeakers", .name = "Speakers", .outputChannels = 2});
        hardware->addDevice({.uid = "Headphones", .name = "Headphones", .outputChannels = 2});
        hardware->setDefaultOutputExternally("AppleSpeakers");
        AudioDevice::reinitialize(hardware, listenerQueue);
        clock.settle();
    }

    void TearDown() override {
        delegate.reset();
        clock.settle();
        if (store)
            store->undoManager()->removeAllActions();
        store.reset();
        OveltaVidmixStore::setShared(nullptr);
        audio_test::removeWorkspace();
        AlertPresenter::setCurrent(nullptr);
        AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
        platform::UserDefaults::setStandard(nullptr);
    }

    void installDriver() {
        hardware->addDevice({.uid = kCaptureUID, .name = "App Audio", .inputChannels = 2, .outputChannels = 2});
        clock.settle();
    }

    // The main start's part: a store with the saved recording settings, the slice, then the set-up.
    void launch(bool appAudio, std::optional<QString> previewUID = std::nullopt) {
        WorldState state;
        state.renderSettings = VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180));
        state.recording.setRecordAppAudio(appAudio);
        if (previewUID)
            state.recording.setSelectedPreviewDeviceID(previewUID);
        store = OveltaVidmixStore::makeStore(state);
        // As the main start sets it.
        store->setOnlyNamedActions(true);
        clock.settle();
        delegate = std::make_unique<AppDelegate>(audio.parts);
        delegate->store = store;
        delegate->recordingSlice = recordingSlice(store);
        delegate->videoSettingsSlice = videoSettingsSlice(store);
        delegate->offscreenRenderer = renderer;
        delegate->setMainMenu(menuBar);
        delegate->setupAppAudio();
        clock.settle();
    }

    void makeRenderer() {
        const platform::MediaTime start = platform::HostClock::now();
        auto recorder = std::make_shared<RecordingWriter>(
            [](const QUrl& url, const AudioRecordingState&, const VideoRenderSettings& video) {
                VideoWriter::Options options;
                options.audioQueueCapacity = 4096;
                return VideoWriter::create(url, VideoWriterAudioSettings{true, true}, VideoWriter::outputSize(video),
                                           options, video.targetFrameRate());
            },
            [start] { return start; });
        renderer = OffscreenRendererWriter::create(
            OffscreenRenderer::Sources{scenes, settings, std::make_shared<platform::PassthroughSubject<LifecycleEvent>>()},
            std::make_shared<BareComposition>(), recorder);
        movieStart = start;
    }

    // Finishes the movie; false when it did not complete within a minute (far above the usual, for a loaded machine).
    bool finishMovie() {
        bool done = false;
        renderer->finishWriting([&] { done = true; });
        return runMainUntil([&] { return done; });
    }

    // The delegate's recording, through its controller, into the videos folder; the movie's file.
    QString startRecording() {
        delegate->startRecording();
        EXPECT_TRUE(delegate->canStopRecording()) << "the recording did not start";
        return delegate->recordingController()->state.get().movie.url.toLocalFile();
    }
    // Stopped, and the movie complete; false when it was not within a minute.
    bool stopRecording() {
        delegate->stopRecording();
        return runMainUntil([this] { return !delegate->recordingController()->isRecording(); });
    }

    // Runs the main queue until `done` (a movie completes on the writer's own thread); false after a minute, far above
    // the usual, for a loaded machine.
    static bool runMainUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(1ms);
        return done();
    }

    platform::CurrentValueSubject<SceneList> scenesSubject{SceneList()};
    platform::Publisher<SceneList> scenes = scenesSubject;
    platform::CurrentValueSubject<VideoRecordingState> settingsSubject{
        VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180))};
    platform::Publisher<VideoRecordingState> settings = settingsSubject;
    platform::MediaTime movieStart;

    void setAppAudio(bool on) {
        delegate->recordingSlice->dispatch(RecordAppAudio{on}, QStringLiteral("App Audio"));
        clock.settle();
    }

    int logged(const std::string& text) const { return logs.count(text); }

    QString proxyUID() const { return AudioDevice::proxiedDefaultSystemOutput()->deviceUID(); }

    QTemporaryDir folder;
    // The videos folder the recordings go to is the test's own.
    testing_support::ScopedEnvironment home{"HOME", folder.path().toUtf8()};
    testing_support::ScopedEnvironment configHome{"XDG_CONFIG_HOME", folder.filePath("config").toUtf8()};
    platform::VirtualClock clock{platform::Instant(std::chrono::hours(1))};
    std::shared_ptr<platform::ManualQueue> listenerQueue = clock.makeQueue(stash::kListenerQueueLabel);
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    testing_support::ChannelLogCapture logs{{{&AppLogging::switchAppAudio, &AppLogging::setSwitchAppAudio}}};
    ScriptedAppAudio audio = ScriptedAppAudio::make();
    QMenuBar* menuBar = nullptr; // the delegate's once given
    std::shared_ptr<OffscreenRendererWriter> renderer;
    std::shared_ptr<OveltaVidmixStore> store;
    std::unique_ptr<AppDelegate> delegate;
};

// ---- Launch states

struct LaunchCase;
void PrintTo(const LaunchCase& c, std::ostream* os);

struct LaunchCase {
    const char* name;
    bool appAudio;
    bool driver;
    bool session;
    // "<proxy>" stands for the default-output proxy's UID: a first start's state previews on it.
    QStringList switcher;
    QStringList monitor;
    std::string errorLine;
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class LaunchStates : public AppAudioTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchStates, TheSavedSettingIsAppliedOnceDuringSetUp) {
    const LaunchCase& c = GetParam();
    if (c.driver)
        installDriver();
    if (c.session)
        audio.switcher->setPlaythroughSession(std::make_shared<ScriptedLevelSource>());
    audio.switcher->setActualPhysicalPreviewOutputDevice(AudioDevice::deviceForCoreAudioUID("AppleSpeakers"));

    launch(c.appAudio);

    QStringList expected = c.switcher;
    expected.replaceInStrings(QStringLiteral("<proxy>"), proxyUID());
    EXPECT_EQ(audio.switcher->calls(), expected);
    EXPECT_EQ(audio.monitor->calls(), c.monitor);
    EXPECT_EQ(audio.switcher->delegate(), delegate.get());
    EXPECT_TRUE(audio.switcher->hasTap());
    if (!c.errorLine.empty()) {
        EXPECT_EQ(logged(c.errorLine), 1) << c.errorLine;
    }
    EXPECT_EQ(alerts->shownCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchStates,
    ::testing::Values(
        LaunchCase{"OffSwitchesBackWithForceUnmonitorsStopsAndRegistersTheListener", false, true, true,
                   {"putBackLeftOutput", "switchBack force", "previewRunning false", "setPreviewAudioDevice <proxy>"},
                   {"monitor 0", "stop", "addListener AppAudioLevel"},
                   "AppAudio is enabled: false"},
        LaunchCase{"OffWithoutDriverDoesTheSame", false, false, false,
                   {"putBackLeftOutput", "switchBack force", "previewRunning false", "setPreviewAudioDevice <proxy>"},
                   {"monitor 0", "stop", "addListener AppAudioLevel"},
                   ""},
        LaunchCase{"OnWithDriverSwitchesToTheProxyAndStartsTheMeter", true, true, true,
                   {"putBackLeftOutput", "setAudioPreviewDevice <proxy>", "switchOn", "previewRunning true",
                    "setPreviewAudioDevice <proxy>"},
                   {"setLevelSources 1", "start", "addListener AppAudioLevel"},
                   "Switched default output to App Audio and routing back to: Speakers"},
        LaunchCase{"OnWithDriverButNoSessionMetersNothing", true, true, false,
                   {"putBackLeftOutput", "setAudioPreviewDevice <proxy>", "switchOn", "previewRunning true",
                    "setPreviewAudioDevice <proxy>"},
                   {"addListener AppAudioLevel"},
                   "Could not get an audio playthrough session from the Switcher, cannot do level monitoring"},
        LaunchCase{"OnWithoutDriverOnlyLogsTheError", true, false, true, {"putBackLeftOutput", "setPreviewAudioDevice <proxy>"}, {},
                   "ERROR: No MBW Audio Capture device. Ignored"}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST_F(AppAudioTest, UnmonitoringThatThrowsIsLoggedAndTheMonitorStillStops) {
    audio.monitor->failMonitorWith(QStringLiteral("sessions busy"));
    launch(false);
    EXPECT_EQ(audio.monitor->calls(), (QStringList{"monitor 0", "stop", "addListener AppAudioLevel"}));
    EXPECT_EQ(logged("Could not un-monitor audio levels: sessions busy"), 1);
}

// ---- Changes of the settings

TEST_F(AppAudioTest, OnlyChangedValuesAreActedOnAndAChosenPreviewDeviceIsUsed) {
    installDriver();
    launch(true, QStringLiteral("Headphones"));
    EXPECT_EQ(audio.switcher->calls().at(1), QStringLiteral("setAudioPreviewDevice Headphones"));
    EXPECT_EQ(audio.switcher->calls().last(), QStringLiteral("setPreviewAudioDevice Headphones"));
    audio.switcher->clearCalls();
    audio.monitor->clearCalls();

    // The same value again, and a change of another field: nothing reaches the switcher or the monitor.
    setAppAudio(true);
    delegate->recordingSlice->dispatch(SelectMicrophone{QStringLiteral("pulse:mic")}, QStringLiteral("Mic"));
    clock.settle();
    EXPECT_TRUE(audio.switcher->calls().isEmpty()) << audio.switcher->calls().join(", ").toStdString();
    EXPECT_TRUE(audio.monitor->calls().isEmpty());

    // Another preview device retargets the preview at once; the same one again does nothing.
    delegate->recordingSlice->dispatch(SelectPreviewDevice{QStringLiteral("AppleSpeakers")}, QStringLiteral("Out"));
    delegate->recordingSlice->dispatch(SelectPreviewDevice{QStringLiteral("AppleSpeakers")}, QStringLiteral("Out"));
    clock.settle();
    EXPECT_EQ(audio.switcher->calls(), QStringList{"setPreviewAudioDevice AppleSpeakers"});
    audio.switcher->clearCalls();

    setAppAudio(false);
    EXPECT_EQ(audio.switcher->calls(), (QStringList{"switchBack force", "previewRunning false"}));
}

TEST_F(AppAudioTest, AfterAnUninstallTheSavedSettingDoesNotTryToSwitchOn) {
    installDriver();
    // The model keeps a dead device for the UID once the driver is gone (here: one a user of it holds).
    const auto held = AudioDevice::mbwAudioCaptureHALDevice();
    hardware->removeDevice(kCaptureUID);
    clock.settle();
    ASSERT_NE(AudioDevice::mbwAudioCaptureHALDevice(), nullptr);
    launch(true);
    EXPECT_FALSE(audio.switcher->calls().contains(QStringLiteral("switchOn")));
    EXPECT_EQ(logged("ERROR: No MBW Audio Capture device. Ignored"), 1);
    EXPECT_EQ(alerts->shownCount(), 0u);
}

TEST_F(AppAudioTest, AFailedSwitchOnIsToldOncePerAttemptAndTheSettingStaysOn) {
    installDriver();
    audio.switcher->failSwitchOnWith(QStringLiteral("Cannot start audio preview"));
    audio.switcher->setPlaythroughSession(std::make_shared<ScriptedLevelSource>());
    launch(true);

    ASSERT_EQ(alerts->shownCount(), 1u);
    EXPECT_EQ(alerts->shown()[0].alert.informativeText, QStringLiteral("Cannot start audio preview"));
    EXPECT_TRUE(alerts->shown()[0].onMainThread);
    EXPECT_EQ(logged("Could not enable application-audio capture: Cannot start audio preview"), 1);
    EXPECT_TRUE(store->state().recording.recordAppAudio());
    // The meter still starts, and the preview is asked to run.
    EXPECT_EQ(audio.monitor->calls(), (QStringList{"setLevelSources 1", "start", "addListener AppAudioLevel"}));

    setAppAudio(false);
    EXPECT_EQ(alerts->shownCount(), 1u);
    setAppAudio(true);
    EXPECT_EQ(alerts->shownCount(), 2u);
    EXPECT_TRUE(store->state().recording.recordAppAudio());

    audio.switcher->succeedSwitchOn();
    setAppAudio(false);
    setAppAudio(true);
    EXPECT_EQ(alerts->shownCount(), 2u);
}

// The capture device goes between the reading and the switch: the switch fails and says so, and the device's return
// switches on, once; other device changes meanwhile try nothing again.
TEST_F(AppAudioTest, ASwitchThatFailedAsTheCaptureDeviceWentIsTriedAgainWhenItComesBack) {
    installDriver();
    audio.switcher->setPlaythroughSession(std::make_shared<ScriptedLevelSource>());
    audio.switcher->failSwitchOnWith(QStringLiteral("Cannot switch the output, there is no audio capture driver installed"));
    launch(true);
    ASSERT_EQ(alerts->shownCount(), 1u);
    audio.switcher->succeedSwitchOn();
    audio.switcher->clearCalls();

    hardware->addDevice({.uid = "USBHeadset", .name = "USB Headset", .outputChannels = 2});
    clock.settle();
    EXPECT_FALSE(audio.switcher->calls().contains(QStringLiteral("switchOn")));

    hardware->removeDevice(kCaptureUID);
    clock.settle();
    EXPECT_FALSE(audio.switcher->calls().contains(QStringLiteral("switchOn")));
    hardware->restoreDevice(kCaptureUID);
    clock.settle();
    EXPECT_EQ(audio.switcher->calls().count(QStringLiteral("switchOn")), 1) << audio.switcher->calls().join(", ").toStdString();
    EXPECT_EQ(alerts->shownCount(), 1u);
    EXPECT_TRUE(store->state().recording.recordAppAudio());
}

// The server's devices come some time after the start: a switch asked before is no missing driver. It waits for
// them, and an output a gone copy left on the capture device is put back before the switch on.
TEST_F(AppAudioTest, ASwitchAskedBeforeTheDevicesAreReadWaitsForThemAndALeftOutputIsPutBackFirst) {
    installDriver();
    audio.switcher->setPlaythroughSession(std::make_shared<ScriptedLevelSource>());
    hardware->setDevicesRead(false);
    launch(true);
    EXPECT_FALSE(audio.switcher->calls().contains(QStringLiteral("switchOn")));
    EXPECT_FALSE(audio.switcher->calls().contains(QStringLiteral("putBackLeftOutput")));
    EXPECT_EQ(logged("ERROR: No MBW Audio Capture device. Ignored"), 0);
    EXPECT_EQ(alerts->shownCount(), 0u);
    audio.switcher->clearCalls();

    hardware->setDevicesRead(true);
    clock.settle();
    EXPECT_EQ(audio.switcher->calls(),
              (QStringList{"putBackLeftOutput", "setAudioPreviewDevice <proxy>", "switchOn", "previewRunning true"})
                  .replaceInStrings(QStringLiteral("<proxy>"), proxyUID()));
    EXPECT_EQ(audio.monitor->calls().mid(audio.monitor->calls().size() - 3),
              (QStringList{"setLevelSources 1", "start", "addListener AppAudioLevel"}));
    EXPECT_EQ(alerts->shownCount(), 0u);
    EXPECT_TRUE(store->state().recording.recordAppAudio());

    // Later device changes look for no left output again and switch nothing on twice.
    audio.switcher->clearCalls();
    hardware->addDevice({.uid = "USBHeadset", .name = "USB Headset", .outputChannels = 2});
    clock.settle();
    EXPECT_TRUE(audio.switcher->calls().isEmpty()) << audio.switcher->calls().join(", ").toStdString();
}

// Without the capture device the setting waits: the device coming (the driver installed, or loaded late by the
// server) switches on, unless the setting went off meanwhile.
class DriverLater : public AppAudioTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DriverLater, TheCaptureDeviceComingSwitchesOnOnlyWhileTheSettingIsOn) {
    const bool turnedOffMeanwhile = GetParam();
    launch(true);
    EXPECT_EQ(logged("ERROR: No MBW Audio Capture device. Ignored"), 1);
    if (turnedOffMeanwhile)
        setAppAudio(false);
    audio.switcher->clearCalls();
    installDriver();
    EXPECT_EQ(audio.switcher->calls().contains(QStringLiteral("switchOn")), !turnedOffMeanwhile)
        << audio.switcher->calls().join(", ").toStdString();
    EXPECT_EQ(alerts->shownCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverLater, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "TurnedOffMeanwhile" : "StillOn");
});

// ---- The level listener

TEST_F(AppAudioTest, TheMeterIsPostedToTheMainQueueOnlyWhenTheLevelChanged) {
    installDriver();
    audio.switcher->setPlaythroughSession(std::make_shared<ScriptedLevelSource>());
    launch(true);
    const auto meter = store->state().recording.uiState();
    const AudioLevel reading(AudioDevice::mbwAudioCaptureHALDevice()->maxPowerInDBAcrossAllChannels(), false);
    const AudioLevel other(reading.level == -20.0f ? -30.0f : -20.0f);
    meter->setAppAudioVolume(other);

    // The monitor calls its listeners on its own timer queue.
    const auto passOnAnotherThread = [&] { std::thread([&] { audio.monitor->pass(); }).join(); };

    passOnAnotherThread();
    EXPECT_EQ(meter->appAudioVolume(), other); // not yet: the assignment waits for the main queue
    EXPECT_EQ(platform::DispatchQueue::drainMain(), 1u);
    EXPECT_EQ(meter->appAudioVolume(), reading);

    passOnAnotherThread();
    EXPECT_EQ(platform::DispatchQueue::drainMain(), 0u);

    // Without the driver's device the meter shows the default level.
    AudioDevice::debugToggleExistenceOfAudioCaptureDriver();
    clock.settle();
    meter->setAppAudioVolume(other);
    passOnAnotherThread();
    EXPECT_EQ(platform::DispatchQueue::drainMain(), 1u);
    EXPECT_EQ(meter->appAudioVolume(), AudioLevel());
    AudioDevice::debugToggleExistenceOfAudioCaptureDriver();

    // Off: the meter keeps its last reading.
    setAppAudio(false);
    meter->setAppAudioVolume(other);
    passOnAnotherThread();
    EXPECT_EQ(platform::DispatchQueue::drainMain(), 0u);
    EXPECT_EQ(meter->appAudioVolume(), other);
    // One listener, whatever the number of switches.
    EXPECT_EQ(audio.monitor->listenerIds(), QStringList{"AppAudioLevel"});
}

TEST_F(AppAudioTest, TheTapAndTheListenerRunOnTheirThreadsWhileTheMainThreadChangesTheSettingsAndGoesAway) {
    installDriver();
    makeRenderer();
    launch(true);
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        for (std::int64_t i = 0; !stop.load(); ++i) {
            audio.switcher->deliver(platform::testing::toneBuffer(
                48000, 2, platform::AudioSampleFormat::Float32Interleaved, i * 256, 256, 440, 0.5,
                platform::testing::hostTimeAfter(movieStart, i * 256, 48000)));
            audio.monitor->pass();
        }
    });
    // Every phase of the recording goes by while the tap reads it: a start while the movie before completes waits,
    // and the stop after it calls that start off.
    for (int round = 0; round < 50; ++round) {
        if (round % 2 == 0)
            delegate->startRecording();
        else
            delegate->stopRecording();
        setAppAudio(round % 3 != 0);
        store->state().recording.uiState()->setAppAudioVolume(AudioLevel(-float(round)));
        platform::DispatchQueue::drainMain();
    }
    // The delegate goes, with its recording's controller, while a movie runs and buffers and passes still arrive:
    // they stop reaching it, and the tap's view of the recording says idle.
    EXPECT_TRUE(runMainUntil([this] { return !delegate->recordingController()->isRecording(); }));
    delegate->startRecording();
    EXPECT_TRUE(delegate->canStopRecording());
    delegate.reset();
    platform::DispatchQueue::drainMain();
    stop = true;
    engine.join();
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(finishMovie());
}

// ---- Menu items and the sheet

TEST_F(AppAudioTest, TheDriverItemsFollowTheDriverDeviceAsItComesAndGoes) {
    menuBar = new QMenuBar;
    QMenu* appMenu = menuBar->addMenu(QStringLiteral("App"));
    QMenu* audioMenu = appMenu->addMenu(QStringLiteral("App Audio"));
    std::map<int, QAction*> items;
    for (const int tag : {240, 241, 242}) {
        items[tag] = audioMenu->addAction(QString::number(tag));
        setMenuItemTag(items[tag], tag);
    }
    const auto visible = [&] {
        return std::vector<bool>{items[240]->isVisible(), items[241]->isVisible(), items[242]->isVisible()};
    };
    launch(false);
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false}));

    hardware->addDevice({.uid = kCaptureUID, .name = "App Audio", .inputChannels = 2, .outputChannels = 2});
    clock.settle();
    EXPECT_EQ(visible(), (std::vector<bool>{false, true, true}));

    // Uninstalled: the audio server no longer has the driver's device; the model keeps a dead one for its UID.
    hardware->removeDevice(kCaptureUID);
    clock.settle();
    ASSERT_NE(AudioDevice::mbwAudioCaptureHALDevice(), nullptr);
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false}));

    hardware->restoreDevice(kCaptureUID);
    clock.settle();
    EXPECT_EQ(visible(), (std::vector<bool>{false, true, true}));
}

TEST_F(AppAudioTest, TheSheetModeFollowsTheDriverNotTheItemChosen) {
    launch(false);

    delegate->installAppAudio(); // no workspace yet: nothing
    EXPECT_TRUE(audio.sheets->sheets.empty());

    QWidget* const root = audio_test::installWorkspace();
    ASSERT_TRUE(root);
    struct Case {
        bool driver;
        void (AppDelegate::*action)();
        bool uninstallMode;
    };
    const Case cases[] = {{false, &AppDelegate::installAppAudio, false},
                          {false, &AppDelegate::uninstallAppAudio, false},
                          {true, &AppDelegate::installAppAudio, true},
                          {true, &AppDelegate::uninstallAppAudio, true}};
    for (const Case& c : cases) {
        if (c.driver && !AudioDevice::mbwAudioCaptureHALDevice())
            installDriver();
        const std::size_t before = audio.sheets->sheets.size();
        (delegate.get()->*c.action)();
        ASSERT_EQ(audio.sheets->sheets.size(), before + 1);
        EXPECT_EQ(audio.sheets->sheets.back().uninstallMode, c.uninstallMode) << "driver " << c.driver;
        EXPECT_EQ(audio.sheets->sheets.back().presentedOver, root);
    }

    // Uninstalled since: the dead device the model keeps is no driver.
    hardware->removeDevice(kCaptureUID);
    clock.settle();
    delegate->uninstallAppAudio();
    EXPECT_FALSE(audio.sheets->sheets.back().uninstallMode);

    delegate->upgradeAppAudio();
    const auto& upgrade = audio.sheets->sheets.back();
    ASSERT_EQ(upgrade.upgradeChecks.size(), 1u);
    EXPECT_EQ(upgrade.upgradeChecks[0], std::make_pair(true, root));
    EXPECT_EQ(upgrade.presentedOver, nullptr);
}

TEST_F(AppAudioTest, TheSwitcherIsToldToPickItsOwnReplacementAndToPauseWhileItWaits) {
    launch(false);
    const auto speakers = AudioDevice::deviceForCoreAudioUID("AppleSpeakers");
    std::shared_ptr<AudioDevice> replacement = speakers;
    EXPECT_FALSE(delegate->previewDeviceHasGoneDoYouHaveAReplacement(replacement));
    EXPECT_EQ(replacement, speakers);
    bool pause = true;
    delegate->stateMachineStartingPausePreview(pause);
    EXPECT_TRUE(pause);
    // The store keeps the choice when the switcher gives up.
    setAppAudio(true);
    delegate->captureDisabledBecauseDriverDevicesAreGone();
    EXPECT_TRUE(store->state().recording.recordAppAudio());
}

// ---- The tap, with a recording read back

struct TapCase {
    const char* name;
    bool recording;
    bool appAudio;
    bool reachesMovie;
};

void PrintTo(const TapCase& c, std::ostream* os) { *os << c.name; }

class TapTest : public AppAudioTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapTest, BuffersReachTheMovieOnlyWhileRecordingWithAppAudioOn) {
    const TapCase& c = GetParam();
    installDriver();
    makeRenderer();
    launch(c.appAudio);
    // The recording controller's recording; or, with it idle, a movie the writer holds all the same: the tap asks
    // the controller, not the writer.
    QString path;
    if (c.recording) {
        path = startRecording();
    } else {
        path = folder.filePath(QStringLiteral("Recording.mov"));
        renderer->createWriter(QUrl::fromLocalFile(path), store->state().recording,
                               VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180)));
    }
    ASSERT_FALSE(path.isEmpty());

    // The playthrough engine's sample queue: another thread, with an empty delivery among the buffers.
    std::thread engine([&] {
        audio.switcher->deliver(std::nullopt);
        for (int i = 0; i < 20; ++i)
            audio.switcher->deliver(platform::testing::toneBuffer(
                48000, 2, platform::AudioSampleFormat::Float32Interleaved, i * 1024, 1024, 440, 0.5,
                platform::testing::hostTimeAfter(movieStart, i * 1024, 48000)));
    });
    engine.join();
    renderer->saveVideoSampleBufferToWriter(platform::testing::solidFrame(320, 180, {0, 0, 0, 255}, movieStart));

    ASSERT_TRUE(c.recording ? stopRecording() : finishMovie());

    // The second audio track is the application audio; the tone is heard there only when it was appended.
    const auto sound = platform::testing::decodeSound(path, 1);
    EXPECT_EQ(platform::testing::firstSoundLouderThan(sound, 0.25f).has_value(), c.reachesMovie);
}

INSTANTIATE_TEST_SUITE_P(Cases, TapTest,
                         ::testing::Values(TapCase{"RecordingWithAppAudio", true, true, true},
                                           TapCase{"NotRecording", false, true, false},
                                           TapCase{"AppAudioOff", true, false, false}),
                         [](const ::testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace mbw

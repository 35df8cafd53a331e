// The "Audio" panel against the test services' audio server (a null sink "test_sink" and a sine source
// "test_sine"): the microphones are the server's sources without monitors, the preview devices its sinks without
// the capture sink, and the capture sink loaded by another client turns the install button into the toggle.
#include "app/Views/Properties/RecordSettingsProperties.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWVideo2/Audio/AudioLevelView.h"
#include "MBWVideo2/Audio/SelectedMicrophoneFinder.h"
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Capture/PulseSources.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "testing/ScopedEnvironment.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>
#include <functional>
#include <thread>

#include <signal.h>

#include "SettingsPanelFixture.h"

namespace settings_panel_tests {
namespace {

QString server() { return qEnvironmentVariable("PULSE_SERVER"); }

// The capture sink as the driver's configuration makes it: a null sink under the server name that stands for the
// capture device's UID, loaded by another client for as long as it lives.
class CaptureSink {
public:
    CaptureSink() {
        const QString name = QString::fromStdString(*platform::serverNameForDeviceUID("MBWAudioCapture:3"));
        const auto answer = testing_support::pactl(
            server(), {"load-module", "module-null-sink", "sink_name=" + name,
                       "sink_properties=device.description=" + QString::fromLatin1(kDescription)});
        if (answer)
            module_ = answer->trimmed();
    }
    ~CaptureSink() { unload(); }
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    bool loaded() const { return !module_.isEmpty(); }
    void unload() {
        if (loaded())
            testing_support::pactl(server(), {"unload-module", module_});
        module_.clear();
    }

    static constexpr const char* kDescription = "Capture_Sink";

private:
    QString module_;
};

class RecordSettingsOnTheAudioServer : public SettingsPanelFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(server().isEmpty()) << "needs the test services' audio server";
        platform::PulseAudioHardware::Options options;
        options.server = server().toStdString();
        auto hardware = std::make_shared<platform::PulseAudioHardware>(options);
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(60))) << "the audio server never answered";
        // The model's own listener thread, as in the application.
        stash::AudioDevice::reinitialize(hardware);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        makeStore();
        show(std::make_unique<RecordSettingsProperties>(recordingSlice(store)));
    }
    void TearDown() override {
        SettingsPanelFixture::TearDown();
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
    }

    // Turns the main queue and the event loop until `done` holds: the server answers on its own time (a minute at
    // most, far above the usual, for a loaded machine).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            settle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool showsToggle() const {
        const auto* toggle = panel->findChild<QCheckBox*>(QStringLiteral("appAudioToggle"));
        const auto* install = panel->findChild<QPushButton*>(QStringLiteral("installAudioDriverButton"));
        EXPECT_NE(toggle->isHidden(), install->isHidden());
        return !toggle->isHidden();
    }
};

TEST_F(RecordSettingsOnTheAudioServer, TheMicrophoneMenuListsTheSourcesButNoMonitor) {
    const CaptureSink sink;
    ASSERT_TRUE(sink.loaded());
    ASSERT_TRUE(pumpUntil([] { return stash::AudioDevice::mbwAudioCaptureHALDevice() != nullptr; }))
        << "the capture sink never appeared as a device";

    const auto sources = platform::PulseSources::sources();
    ASSERT_TRUE(sources);
    QStringList monitors;
    QString sine;
    for (const auto& source : *sources) {
        if (source.isMonitor)
            monitors << source.description;
        if (source.name == QStringLiteral("test_sine"))
            sine = source.description;
    }
    ASSERT_GE(monitors.size(), 2) << "the test sink's and the capture sink's";
    ASSERT_FALSE(sine.isEmpty());

    const QStringList listed = items(menuButton("microphoneMenu"));
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed.first(), QStringLiteral("None"));
    EXPECT_TRUE(listed.contains(sine)) << listed.join(", ").toStdString();
    for (const QString& monitor : monitors)
        EXPECT_FALSE(listed.contains(monitor)) << monitor.toStdString();

    // Choosing the sine stores its capture device and titles the menu with its name.
    choose(menuButton("microphoneMenu"), sine);
    EXPECT_EQ(store->state().recording.selectedMicrophoneID(), platform::PulseSources::uniqueID("test_sine"));
    EXPECT_EQ(shown(menuButton("microphoneMenu")->text()), sine);
}

// A microphone whose source is unloaded while chosen shows "None" until it is loaded again, then its name.
TEST_F(RecordSettingsOnTheAudioServer, TheMicrophoneTitleFollowsItsSourceUnloadedAndLoadedAgain) {
    const auto registry =
        std::dynamic_pointer_cast<platform::LinuxCaptureDeviceRegistry>(platform::CaptureDeviceRegistry::current());
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->startMonitoring());
    ASSERT_TRUE(pumpUntil([&] { return registry->followsAudioServer(); })) << "the registry never followed the server";
    const QString id = platform::PulseSources::uniqueID("returning_sine");
    // The panel follows the registry's announcements: the test waits for them too, not for the server's own list,
    // which may already hold a source the registry has yet to describe (and, unloaded meanwhile, never will).
    int announced = 0;
    platform::AnyCancellable watching = registry->events().sink([&](const platform::CaptureDeviceEvent& event) {
        if (event.kind == platform::CaptureDeviceEvent::Kind::Connected && event.device &&
            event.device->uniqueID() == id)
            ++announced;
    });
    const auto load = [] { return testing_support::loadMicrophone(server(), "returning_sine", "Returning_Sine"); };
    std::optional<testing_support::LoadedMicrophone> microphone;
    const auto unload = [&] {
        if (microphone)
            testing_support::unloadMicrophone(server(), *std::exchange(microphone, std::nullopt));
    };
    // Gone from the shared server however the test ends: the tests after it list its devices.
    const auto unloadAtTheEnd = qScopeGuard(unload);
    microphone = load();
    ASSERT_TRUE(microphone);
    ASSERT_TRUE(pumpUntil([&] { return announced == 1; })) << "the registry never announced the source";
    choose(menuButton("microphoneMenu"), QStringLiteral("Returning_Sine"));
    ASSERT_EQ(shown(menuButton("microphoneMenu")->text()), QStringLiteral("Returning_Sine"));

    unload();
    EXPECT_TRUE(pumpUntil([&] { return shown(menuButton("microphoneMenu")->text()) == QStringLiteral("None"); }))
        << "the title still names the unloaded source";
    EXPECT_EQ(store->state().recording.selectedMicrophoneID(), id) << "the choice is kept";

    microphone = load();
    ASSERT_TRUE(microphone);
    EXPECT_TRUE(pumpUntil(
        [&] { return shown(menuButton("microphoneMenu")->text()) == QStringLiteral("Returning_Sine"); }))
        << "the title did not come back with the source";
}

TEST_F(RecordSettingsOnTheAudioServer, ThePreviewMenuStartsWithDefaultOutputAndLacksTheCaptureSink) {
    const CaptureSink sink;
    ASSERT_TRUE(sink.loaded());
    ASSERT_TRUE(pumpUntil([] { return stash::AudioDevice::mbwAudioCaptureHALDevice() != nullptr; }))
        << "the capture sink never appeared as a device";

    QToolButton* menu = menuButton("previewDeviceMenu");
    const QStringList listed = items(menu);
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed.first(), QStringLiteral("Default Output"));
    EXPECT_TRUE(listed.contains(QStringLiteral("Test_Sink"))) << listed.join(", ").toStdString();
    EXPECT_FALSE(listed.contains(QString::fromLatin1(CaptureSink::kDescription))) << listed.join(", ").toStdString();

    // What each entry stores: never the capture device. "Default Output" last: the first state names it already,
    // unresolved, and choosing it again changes nothing the store publishes.
    for (int i : [&] {
             std::vector<int> order(listed.size());
             std::iota(order.begin(), order.end(), 0);
             std::rotate(order.begin(), order.begin() + 1, order.end());
             return order;
         }()) {
        SCOPED_TRACE(listed[i].toStdString());
        choose(menu, listed[i], int(listed.mid(0, i).count(listed[i])));
        EXPECT_NE(store->state().recording.selectedPreviewDeviceID(), QStringLiteral("MBWAudioCapture:3"));
        EXPECT_EQ(shown(menu->text()), listed[i]);
    }
}

TEST_F(RecordSettingsOnTheAudioServer, TheCaptureSinkLoadedByAnotherClientTurnsTheInstallButtonIntoTheToggle) {
    ASSERT_EQ(stash::AudioDevice::mbwAudioCaptureHALDevice(), nullptr) << "a capture sink left over";
    EXPECT_FALSE(showsToggle());

    CaptureSink sink;
    ASSERT_TRUE(sink.loaded());
    EXPECT_TRUE(pumpUntil([this] { return showsToggle(); })) << "the toggle did not replace the install button";

    sink.unload();
    EXPECT_TRUE(pumpUntil([this] { return !showsToggle(); })) << "the install button did not come back";
}

TEST_F(RecordSettingsOnTheAudioServer, WhileRecordingTheMicrophoneAndAppAudioRowsAreDisabledAndThePreviewRowIsNot) {
    startRecording();
    settle();
    EXPECT_FALSE(menuButton("microphoneMenu")->isEnabled());
    EXPECT_FALSE(panel->findChild<AudioLevelView*>(QStringLiteral("microphoneLevel"))->isEnabled());
    EXPECT_FALSE(panel->findChild<QPushButton*>(QStringLiteral("installAudioDriverButton"))->isEnabled());
    EXPECT_FALSE(panel->findChild<AudioLevelView*>(QStringLiteral("appAudioLevel"))->isEnabled());
    QToolButton* preview = menuButton("previewDeviceMenu");
    EXPECT_TRUE(preview->isEnabled());
    choose(preview, QStringLiteral("Test_Sink"));
    EXPECT_EQ(store->state().recording.selectedPreviewDeviceID(), QStringLiteral("test_sink"));
}

// Started with no audio server, on each kind: a private server, not running when the panel is made, which the
// address names. The microphone read from the document is not available and the line says there is no server; once
// the server is started, the registry finds it on its next try, the saved microphone is taken (as the application's
// finder does it), its name is shown and the line goes; gone again, it is not available again.
class RecordSettingsWithoutAServerAtFirst : public SettingsPanelFixture,
                                            public ::testing::WithParamInterface<testing_support::AudioServerProgram> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::audioServerProgramInstalled(GetParam()))
            << "needs " << testing_support::audioServerProgramName(GetParam()).toStdString();
        address.emplace("PULSE_SERVER", privateServer.address().toUtf8());
        platform::CaptureDeviceRegistry::setCurrent(registry);
        ASSERT_TRUE(registry->startMonitoring());
        ASSERT_TRUE(pumpUntil([&] { return status == platform::AudioServerStatus::missing; }))
            << "the registry never said the server is missing";
    }
    void TearDown() override {
        finder.cancel();
        watching.cancel();
        SettingsPanelFixture::TearDown();
        registry->stopMonitoring();
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        QCoreApplication::processEvents();
    }

    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            settle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The server started, and found on the registry's next try (its retries wait on the virtual clock).
    bool startServer() {
        if (!privateServer.start())
            return false;
        clock.advance(platform::LinuxCaptureDeviceRegistry::kReconnectDelay);
        return pumpUntil([&] { return status == platform::AudioServerStatus::running; });
    }
    QString title() { return shown(menuButton("microphoneMenu")->text()); }
    bool noteShown() const {
        const auto* note = panel->findChild<QLabel*>(QStringLiteral("audioServerNote"));
        EXPECT_NE(note, nullptr);
        return note && note->isVisibleTo(panel.get());
    }

    testing_support::PrivatePulseServer privateServer{{"private_out"}, {}, GetParam()};
    std::optional<testing_support::ScopedEnvironment> address;
    const std::shared_ptr<platform::LinuxCaptureDeviceRegistry> registry =
        std::make_shared<platform::LinuxCaptureDeviceRegistry>();
    platform::AudioServerStatus status = platform::AudioServerStatus::unknown;
    platform::AnyCancellable watching =
        registry->audioServerStatus().sink([this](platform::AudioServerStatus now) { status = now; });
    platform::AnyCancellable finder;
};

TEST_P(RecordSettingsWithoutAServerAtFirst, TheSavedMicrophoneIsNotAvailableUntilTheServerBringsIt) {
    const QString id = platform::PulseSources::uniqueID("private_sine");
    const WorldState saved = WorldState::fromJSON(Json{{"recording", {{"selectedMicID", id.toStdString()}}}});
    ASSERT_EQ(saved.recording.selectedMicrophoneID(), id);
    ASSERT_EQ(saved.recording.selectedMicrophone(), nullptr) << "no server: no device";
    makeStore(saved);
    const auto slice = recordingSlice(store);
    finder = SelectedMicrophoneFinder::follow(slice->statePublisher(),
                                              [slice](const AudioRecordingActions& action) { slice->dispatch(action); });
    show(std::make_unique<RecordSettingsProperties>(slice));
    EXPECT_EQ(title(), QStringLiteral("not available"));
    EXPECT_TRUE(noteShown());

    ASSERT_TRUE(startServer()) << privateServer.log().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return store->state().recording.selectedMicrophone() != nullptr; }))
        << "the saved microphone was not taken when its server came";
    const QString name = store->state().recording.selectedMicrophone()->localizedName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return title() == name; })) << title().toStdString();
    EXPECT_FALSE(noteShown());
    EXPECT_FALSE(store->undoManager()->canUndo()) << "finding the microphone is no step to undo";
    EXPECT_EQ(store->state().recording.toJSON(), saved.recording.toJSON());

    privateServer.stop();
    EXPECT_TRUE(pumpUntil([&] { return title() == QStringLiteral("not available") && noteShown(); }))
        << title().toStdString();
    EXPECT_NE(store->state().recording.selectedMicrophone(), nullptr) << "the microphone found is kept";
    ASSERT_TRUE(startServer()) << privateServer.log().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return title() == name && !noteShown(); })) << title().toStdString();
}

// A server that is there but does not answer in time when the document is read (a loaded machine, a server still
// starting; here it is stopped): the saved microphone's lookup gives up, and the registry's first connection, which
// waits longer, gets through once the server answers. That connection's microphones are what a lookup would list
// then, so the registry announces none of them; the saved microphone is still taken once the server is said to run.
class RecordSettingsWithASlowServerAtFirst : public RecordSettingsWithoutAServerAtFirst {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::audioServerProgramInstalled(GetParam()))
            << "needs " << testing_support::audioServerProgramName(GetParam()).toStdString();
        ASSERT_TRUE(privateServer.start()) << privateServer.log().toStdString();
        address.emplace("PULSE_SERVER", privateServer.address().toUtf8());
        ASSERT_EQ(::kill(privateServer.pid(), SIGSTOP), 0);
        paused = true;
        platform::CaptureDeviceRegistry::setCurrent(registry);
        ASSERT_TRUE(registry->startMonitoring());
    }
    void TearDown() override {
        resume();
        RecordSettingsWithoutAServerAtFirst::TearDown();
    }
    void resume() {
        if (paused)
            ::kill(privateServer.pid(), SIGCONT);
        paused = false;
    }

    bool paused = false;
};

TEST_P(RecordSettingsWithASlowServerAtFirst, TheSavedMicrophoneIsTakenOnceTheServerAnswers) {
    const QString id = platform::PulseSources::uniqueID("private_sine");
    const WorldState saved = WorldState::fromJSON(Json{{"recording", {{"selectedMicID", id.toStdString()}}}});
    ASSERT_EQ(saved.recording.selectedMicrophone(), nullptr) << "the lookup gave up on the stopped server";
    makeStore(saved);
    const auto slice = recordingSlice(store);
    finder = SelectedMicrophoneFinder::follow(slice->statePublisher(),
                                              [slice](const AudioRecordingActions& action) { slice->dispatch(action); });
    show(std::make_unique<RecordSettingsProperties>(slice));

    resume();
    ASSERT_TRUE(pumpUntil([&] { return status == platform::AudioServerStatus::running; }))
        << privateServer.log().toStdString();
    ASSERT_EQ(registry->audioServerConnectionAttempts(), 1u) << "the first connection got through";
    ASSERT_TRUE(pumpUntil([&] { return store->state().recording.selectedMicrophone() != nullptr; }))
        << "the saved microphone was not taken once its server answered";
    const QString name = store->state().recording.selectedMicrophone()->localizedName();
    EXPECT_TRUE(pumpUntil([&] { return title() == name; })) << title().toStdString();
    EXPECT_FALSE(store->undoManager()->canUndo()) << "finding the microphone is no step to undo";
    EXPECT_EQ(store->state().recording.toJSON(), saved.recording.toJSON());
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordSettingsWithASlowServerAtFirst,
                         ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const ::testing::TestParamInfo<testing_support::AudioServerProgram>& info) {
                             return testing_support::audioServerParameterName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Servers, RecordSettingsWithoutAServerAtFirst,
                         ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const ::testing::TestParamInfo<testing_support::AudioServerProgram>& info) {
                             return testing_support::audioServerParameterName(info.param);
                         });

} // namespace
} // namespace settings_panel_tests

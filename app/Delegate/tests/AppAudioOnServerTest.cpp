// Application audio as the delegate drives it, with the real switcher and level monitor, on a private audio server
// holding the user's output and the capture sink: the saved setting switches the output on at launch, also when the
// server tells its devices only after the switcher was made; a server restart is recovered, and turning the setting
// off gives the output back; an output a gone copy left on the capture sink is put back at the start.
#include "app/Delegate/AppDelegate.h"

#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"
#include "MBWAudioCaptureAPI/Switcher/OutputSwitchRecord.h"
#include "MBWAudioCaptureAPI/Switcher/tests/SwitcherFakes.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Foundation/UserDefaults.h"

#include "testing/SpawnedProgram.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <signal.h>

namespace mbw {
namespace {

using testing_support::endedProcess;
using testing_support::pactl;

const QString kRealSink = QStringLiteral("private_real");

// Runs the main queue until `done` holds; false after a minute, far above the usual, for a loaded machine.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        QCoreApplication::processEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The program's parts the fixtures make, on a private audio server, with settings and alerts of the test's own.
class ProgramOnServer {
protected:
    virtual ~ProgramOnServer() = default;
    virtual QString serverAddress() const = 0;

    void useOwnSettingsAndAlerts() {
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf"))));
        AlertPresenter::setCurrent(alerts);
    }
    // The switcher, as the delegate's initialiser makes it (`atStart`) or as made later.
    void makeSwitcher(bool atStart, const QString& recordPath = {}) {
        AppAudioCaptureDeviceSwitcherImpl::Dependencies deps;
        deps.daemon = daemon;
        deps.outputSwitchRecordPath = recordPath;
        const std::string address = serverAddress().toStdString();
        deps.makePlaythrough = [address] {
            return std::make_shared<MBWAVAudioPlaythroughImpl>(MBWAVAudioPlaythroughImpl::Options{address});
        };
        switcher = AppAudioCaptureDeviceSwitcherImpl::create(atStart, std::move(deps));
        parts.switcher = switcher;
        parts.levelsMonitor = std::make_shared<MBWAVFAudioLevelsMonitorImpl>();
    }
    void giveBack() {
        delegate.reset();
        store.reset();
        OveltaVidmixStore::setShared(nullptr);
        parts = {};
        switcher.reset();
        AlertPresenter::setCurrent(nullptr);
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
        platform::UserDefaults::setStandard(nullptr);
    }

    std::string defaultSink() const {
        const auto answer = pactl(serverAddress(), {"get-default-sink"});
        return answer ? answer->trimmed().toStdString() : std::string();
    }
    bool playingThrough() const { return testing_support::sinkInputsOn(serverAddress(), kRealSink) == 1; }

    QTemporaryDir folder;
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> switcher;
    AppAudioParts parts;
    std::shared_ptr<OveltaVidmixStore> store;
    std::unique_ptr<AppDelegate> delegate;
};

class AppAudioOnServer : public ::testing::Test, protected ProgramOnServer {
protected:
    QString serverAddress() const override { return server.address(); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        useOwnSettingsAndAlerts();
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        platform::PulseAudioHardware::Options options;
        options.server = server.address().toStdString();
        options.reconnectInterval = std::chrono::milliseconds(100);
        auto hardware = std::make_shared<platform::PulseAudioHardware>(options);
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(60))) << "the audio server never answered";
        stash::AudioDevice::reinitialize(hardware);
        ASSERT_TRUE(waitUntil([] { return stash::AudioDevice::mbwAudioCaptureHALDevice() != nullptr; }))
            << "the capture device never appeared";
        makeSwitcher(false);
    }
    void TearDown() override { giveBack(); }

    void launch(bool appAudio) {
        WorldState state;
        state.recording.setRecordAppAudio(appAudio);
        store = OveltaVidmixStore::makeStore(state);
        delegate = std::make_unique<AppDelegate>(parts);
        delegate->store = store;
        delegate->recordingSlice = recordingSlice(store);
        delegate->setupAppAudio();
        platform::DispatchQueue::drainMain();
    }
    testing_support::PrivatePulseServer server{
        {kRealSink},
        {QStringLiteral("load-module %1 %2")
             .arg(QString::fromLatin1(kCaptureSinkModule), QString::fromStdString(captureSinkModuleArguments()))}};
};

TEST_F(AppAudioOnServer, TheSavedSettingSwitchesOnAServerRestartIsRecoveredAndOffGivesTheOutputBack) {
    launch(true);
    EXPECT_EQ(defaultSink(), kCaptureSinkName);
    EXPECT_TRUE(switcher->isSwitched());
    EXPECT_TRUE(waitUntil([&] { return playingThrough(); })) << "nothing played through to " << kRealSink.toStdString();
    EXPECT_EQ(alerts->shownCount(), 0u);

    server.stop();
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return switcher->isSwitched() && !switcher->coreAudioRestartInProgress() &&
                                       defaultSink() == kCaptureSinkName && playingThrough(); }))
        << "the switch was not recovered after the server's restart";

    delegate->recordingSlice->dispatch(RecordAppAudio{false}, QStringLiteral("App Audio"));
    EXPECT_TRUE(waitUntil([&] { return !switcher->isSwitched(); })) << "the switch was never undone";
    EXPECT_EQ(defaultSink(), kRealSink.toStdString());
    EXPECT_TRUE(waitUntil([&] { return testing_support::sinkInputsOn(server.address(), kRealSink) == 0; }))
        << "the playthrough to " << kRealSink.toStdString() << " never ended";
}


// ---- The start

using testing_support::AudioServerProgram;

// When the audio server tells its devices, seen from the set-up that applies the saved setting: after it, or before
// it but with the device model's notice of them still on its way to the main queue.
enum class ServerAnswers { afterTheSetUp, beforeTheSetUpUnnoticed };

struct StartCase {
    const char* name;
    AudioServerProgram program;
    ServerAnswers answers;
    bool appAudio = true;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// The program's start, with the switcher made (as the delegate's initialiser makes it) while the server, stopped,
// has not yet answered its connection.
class AppAudioAtStart : public ::testing::TestWithParam<StartCase>, protected ProgramOnServer {
protected:
    QString serverAddress() const override { return server->address(); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        if (!testing_support::audioServerProgramInstalled(GetParam().program))
            GTEST_SKIP() << "no " << testing_support::audioServerProgramName(GetParam().program).toStdString();
        useOwnSettingsAndAlerts();
        server = std::make_unique<testing_support::PrivatePulseServer>(
            QStringList{kRealSink},
            QStringList{QStringLiteral("load-module %1 %2")
                            .arg(QString::fromLatin1(kCaptureSinkModule),
                                 QString::fromStdString(captureSinkModuleArguments()))},
            GetParam().program);
        ASSERT_TRUE(server->start()) << server->log().toStdString();
        ASSERT_TRUE(waitUntil([this] {
            const auto sinks = pactl(server->address(), {"list", "short", "sinks"});
            return sinks && sinks->contains(QString::fromLatin1(kCaptureSinkName));
        })) << "the capture sink never appeared";
    }
    void TearDown() override {
        if (stopped)
            answer();
        giveBack();
    }

    // The server holds its answers (stopped) while the program connects and makes its switcher.
    void connectWhileTheServerIsStopped(const QString& recordPath = {}) {
        ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
        stopped = true;
        platform::PulseAudioHardware::Options options;
        options.server = server->address().toStdString();
        hardware = std::make_shared<platform::PulseAudioHardware>(options);
        stash::AudioDevice::reinitialize(hardware);
        ASSERT_FALSE(hardware->hasReadDevices());
        makeSwitcher(true, recordPath);
        ASSERT_FALSE(switcher->canSwitch());
        delegate = std::make_unique<AppDelegate>(parts);
    }
    void answer() {
        ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
        stopped = false;
    }
    // The main start's part, with no turn of the main queue before the set-up.
    void setUpAppAudio(bool appAudio) {
        WorldState state;
        state.recording.setRecordAppAudio(appAudio);
        store = OveltaVidmixStore::makeStore(state);
        delegate->store = store;
        delegate->recordingSlice = recordingSlice(store);
        delegate->setupAppAudio();
    }
    std::unique_ptr<testing_support::PrivatePulseServer> server;
    bool stopped = false;
    std::shared_ptr<platform::PulseAudioHardware> hardware;
};

TEST_P(AppAudioAtStart, TheSavedSettingSwitchesOnWithTheCaptureDevicePresentWhenTheServerAnswersLate) {
    connectWhileTheServerIsStopped();
    if (GetParam().answers == ServerAnswers::beforeTheSetUpUnnoticed) {
        answer();
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(60))) << "the audio server never answered";
    }
    setUpAppAudio(true);
    if (GetParam().answers == ServerAnswers::afterTheSetUp) {
        EXPECT_FALSE(switcher->isSwitched());
        answer();
    }
    EXPECT_TRUE(waitUntil([&] { return switcher->isSwitched() && defaultSink() == kCaptureSinkName && playingThrough(); }))
        << "not switched on; default sink " << defaultSink();
    EXPECT_EQ(alerts->shownCount(), 0u) << (alerts->shownCount() ? alerts->shown()[0].alert.informativeText.toStdString() : "");
    EXPECT_TRUE(store->state().recording.recordAppAudio());

    // And off gives the output back.
    delegate->recordingSlice->dispatch(RecordAppAudio{false}, QStringLiteral("App Audio"));
    EXPECT_TRUE(waitUntil([&] { return !switcher->isSwitched(); }));
    EXPECT_EQ(defaultSink(), kRealSink.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppAudioAtStart,
    ::testing::Values(StartCase{"PulseAudioAnswersAfterTheSetUp", AudioServerProgram::pulseAudio, ServerAnswers::afterTheSetUp},
                      StartCase{"PulseAudioAnswersBeforeTheSetUpUnnoticed", AudioServerProgram::pulseAudio,
                                ServerAnswers::beforeTheSetUpUnnoticed},
                      StartCase{"PipeWireAnswersAfterTheSetUp", AudioServerProgram::pipeWire, ServerAnswers::afterTheSetUp},
                      StartCase{"PipeWireAnswersBeforeTheSetUpUnnoticed", AudioServerProgram::pipeWire,
                                ServerAnswers::beforeTheSetUpUnnoticed}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

class LeftOnTheCaptureSink : public AppAudioAtStart {};

// The output left on the capture sink by a copy that is gone, as its record says: the start puts it back whatever
// the setting, before it switches on (which would otherwise take the capture sink for the output to return to).
TEST_P(LeftOnTheCaptureSink, TheStartPutsTheOutputBackBeforeItSwitchesOn) {
    const bool appAudio = GetParam().appAudio;
    ASSERT_TRUE(pactl(server->address(), {"set-default-sink", QString::fromLatin1(kCaptureSinkName)}));
    ASSERT_TRUE(waitUntil([&] { return defaultSink() == kCaptureSinkName; }));
    const QString record = folder.filePath(QStringLiteral("state/app-audio-output.ini"));
    OutputSwitchRecord left{OutputSwitchOwner::thisProcess(), kRealSink};
    left.owner.pid = endedProcess(); // the copy that switched and was killed
    ASSERT_GT(left.owner.pid, 0);
    ASSERT_TRUE(left.write(record));

    connectWhileTheServerIsStopped(record);
    setUpAppAudio(appAudio);
    answer();
    if (appAudio) {
        EXPECT_TRUE(waitUntil([&] { return switcher->isSwitched() && playingThrough(); }));
        EXPECT_EQ(defaultSink(), kCaptureSinkName);
        delegate->recordingSlice->dispatch(RecordAppAudio{false}, QStringLiteral("App Audio"));
    }
    EXPECT_TRUE(waitUntil([&] { return !switcher->isSwitched() && defaultSink() == kRealSink.toStdString(); }))
        << "default sink " << defaultSink();
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(alerts->shownCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOnTheCaptureSink,
    ::testing::Values(StartCase{"PulseAudioOff", AudioServerProgram::pulseAudio, ServerAnswers::afterTheSetUp, false},
                      StartCase{"PulseAudioOn", AudioServerProgram::pulseAudio, ServerAnswers::afterTheSetUp, true},
                      StartCase{"PipeWireOff", AudioServerProgram::pipeWire, ServerAnswers::afterTheSetUp, false},
                      StartCase{"PipeWireOn", AudioServerProgram::pipeWire, ServerAnswers::afterTheSetUp, true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace mbw

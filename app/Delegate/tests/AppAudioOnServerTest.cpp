// Application audio as the delegate drives it, with the real switcher and level monitor, on a private audio server
// holding the user's output and the capture sink: the saved setting switches the output on at launch, a server
// restart is recovered, and turning the setting off gives the output back.
#include "app/Delegate/AppDelegate.h"

#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"
#include "MBWAudioCaptureAPI/Switcher/tests/SwitcherFakes.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace mbw {
namespace {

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

class AppAudioOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf"))));
        AlertPresenter::setCurrent(alerts);
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        platform::PulseAudioHardware::Options options;
        options.server = server.address().toStdString();
        options.reconnectInterval = std::chrono::milliseconds(100);
        auto hardware = std::make_shared<platform::PulseAudioHardware>(options);
        ASSERT_TRUE(hardware->waitUntilReady(std::chrono::seconds(60))) << "the audio server never answered";
        stash::AudioDevice::reinitialize(hardware);
        ASSERT_TRUE(waitUntil([] { return stash::AudioDevice::mbwAudioCaptureHALDevice() != nullptr; }))
            << "the capture device never appeared";

        AppAudioCaptureDeviceSwitcherImpl::Dependencies deps;
        deps.daemon = daemon;
        const std::string address = server.address().toStdString();
        deps.makePlaythrough = [address] {
            return std::make_shared<MBWAVAudioPlaythroughImpl>(MBWAVAudioPlaythroughImpl::Options{address});
        };
        switcher = AppAudioCaptureDeviceSwitcherImpl::create(false, std::move(deps));
        parts.switcher = switcher;
        parts.levelsMonitor = std::make_shared<MBWAVFAudioLevelsMonitorImpl>();
    }
    void TearDown() override {
        delegate.reset();
        store.reset();
        OveltaVidmixStore::setShared(nullptr);
        parts = {};
        switcher.reset();
        AlertPresenter::setCurrent(nullptr);
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
        platform::UserDefaults::setStandard(nullptr);
    }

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
    std::string defaultSink() {
        const auto answer = pactl(server.address(), {"get-default-sink"});
        return answer ? answer->trimmed().toStdString() : std::string();
    }
    bool playingThrough() { return testing_support::sinkInputsOn(server.address(), kRealSink) == 1; }

    QTemporaryDir folder;
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    testing_support::PrivatePulseServer server{
        {kRealSink},
        {QStringLiteral("load-module %1 %2")
             .arg(QString::fromLatin1(kCaptureSinkModule), QString::fromStdString(captureSinkModuleArguments()))}};
    std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> switcher;
    AppAudioParts parts;
    std::shared_ptr<OveltaVidmixStore> store;
    std::unique_ptr<AppDelegate> delegate;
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

} // namespace
} // namespace mbw

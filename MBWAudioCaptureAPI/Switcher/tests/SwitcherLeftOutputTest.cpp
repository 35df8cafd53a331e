// A copy of the application that switched the output to the capture sink and was then killed, with no daemon to
// put the output back: the next start does, to the output the copy remembered (or, with no record of it, to a
// real output), while an output a running copy holds stays where that copy put it. On a private audio server of
// each kind, the copy a real process of its own.
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"
#include "MBWAudioCaptureAPI/Switcher/OutputSwitchRecord.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include "testing/SpawnedProgram.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <thread>

namespace mbw {
namespace {

using testing_support::AudioServerProgram;
using testing_support::pactl;
using testing_support::PrivatePulseServer;

const QString kRealSink = QStringLiteral("private_real");
const QString kOtherSink = QStringLiteral("private_other");

// Runs the main queue until `done` holds; false after a minute, far above the usual, for a loaded machine.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class LeftOutput : public ::testing::TestWithParam<AudioServerProgram> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        if (!testing_support::audioServerProgramInstalled(GetParam()))
            GTEST_SKIP() << "no " << testing_support::audioServerProgramName(GetParam()).toStdString();
        server_ = std::make_unique<PrivatePulseServer>(
            QStringList{kRealSink, kOtherSink},
            QStringList{QStringLiteral("load-module %1 %2")
                            .arg(QString::fromLatin1(kCaptureSinkModule),
                                 QString::fromStdString(captureSinkModuleArguments()))},
            GetParam());
        ASSERT_TRUE(server_->start()) << server_->log().toStdString();
        ASSERT_TRUE(waitUntil([this] {
            const auto sinks = pactl(server_->address(), {"list", "short", "sinks"});
            return sinks && sinks->contains(QString::fromLatin1(kCaptureSinkName)) && sinks->contains(kOtherSink);
        })) << pactl(server_->address(), {"list", "short", "sinks"}).value_or("(no answer)").toStdString();
    }

    void TearDown() override {
        copy_.end();
        switcher_.reset();
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
    }

    std::string defaultSink() const {
        const auto answer = pactl(server_->address(), {"get-default-sink"});
        return answer ? answer->trimmed().toStdString() : std::string();
    }
    bool setDefaultSink(const QString& sink) {
        return pactl(server_->address(), {"set-default-sink", sink}).has_value() &&
               waitUntil([&] { return defaultSink() == sink.toStdString(); });
    }

    // Another copy of the application, switched on while `remembered` was the default output.
    void startSwitchedCopy(const QString& remembered) {
        ASSERT_TRUE(setDefaultSink(remembered));
        ASSERT_TRUE(copy_.start(SWITCHER_TEST_CHILD, {server_->address().toStdString(), "-", recordPath().toStdString()}));
        ASSERT_EQ(copy_.readLine(120), "switched");
        ASSERT_EQ(defaultSink(), kCaptureSinkName);
        ASSERT_TRUE(QFile::exists(recordPath()));
    }

    // This start: the devices read, then a switcher of its own, as the application makes it.
    void start() {
        platform::PulseAudioHardware::Options options;
        options.server = server_->address().toStdString();
        hardware_ = std::make_shared<platform::PulseAudioHardware>(options);
        ASSERT_TRUE(hardware_->waitUntilReady(std::chrono::seconds(60))) << "the audio server never answered";
        stash::AudioDevice::reinitialize(hardware_);
        AppAudioCaptureDeviceSwitcherImpl::Dependencies deps;
        deps.outputSwitchRecordPath = recordPath();
        const std::string address = server_->address().toStdString();
        deps.makePlaythrough = [address] {
            return std::make_shared<MBWAVAudioPlaythroughImpl>(MBWAVAudioPlaythroughImpl::Options{address});
        };
        switcher_ = AppAudioCaptureDeviceSwitcherImpl::create(false, std::move(deps));
    }

    QString recordPath() const { return folder_.filePath(QStringLiteral("state/app-audio-output.ini")); }

    QTemporaryDir folder_;
    std::unique_ptr<PrivatePulseServer> server_;
    testing_support::Spawned copy_;
    std::shared_ptr<platform::PulseAudioHardware> hardware_;
    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> switcher_;
};

TEST_P(LeftOutput, AKilledCopysOutputIsPutBackToTheOutputItRemembered) {
    startSwitchedCopy(kOtherSink);
    copy_.end(SIGKILL);
    ASSERT_EQ(defaultSink(), kCaptureSinkName) << "nothing else may put the output back here";

    start();
    EXPECT_TRUE(switcher_->putBackOutputLeftByGoneCopy());
    EXPECT_EQ(defaultSink(), kOtherSink.toStdString());
    EXPECT_FALSE(QFile::exists(recordPath()));
    // Looked for once more, there is nothing left to do.
    EXPECT_FALSE(switcher_->putBackOutputLeftByGoneCopy());
    EXPECT_EQ(defaultSink(), kOtherSink.toStdString());
}

TEST_P(LeftOutput, AnOutputLeftWithNoRecordGoesToARealOutput) {
    ASSERT_TRUE(setDefaultSink(QString::fromLatin1(kCaptureSinkName)));
    start();
    EXPECT_TRUE(switcher_->putBackOutputLeftByGoneCopy());
    const std::string now = defaultSink();
    EXPECT_TRUE(now == kRealSink.toStdString() || now == kOtherSink.toStdString()) << now;
}

TEST_P(LeftOutput, AnOutputARunningCopyHoldsStaysAndSoDoesItsRecord) {
    startSwitchedCopy(kOtherSink);
    start();
    EXPECT_FALSE(switcher_->putBackOutputLeftByGoneCopy());
    EXPECT_EQ(defaultSink(), kCaptureSinkName);
    EXPECT_TRUE(QFile::exists(recordPath()));

    // Once that copy is gone, the next look puts the output back.
    copy_.end(SIGKILL);
    EXPECT_TRUE(switcher_->putBackOutputLeftByGoneCopy());
    EXPECT_EQ(defaultSink(), kOtherSink.toStdString());
}

TEST_P(LeftOutput, AStaleRecordWithTheOutputAlreadyBackChangesNothingAndGoes) {
    startSwitchedCopy(kOtherSink);
    copy_.end(SIGKILL);
    // Put back by someone else meanwhile (the daemon, or the user): the user's choice stands.
    ASSERT_TRUE(setDefaultSink(kRealSink));
    start();
    EXPECT_FALSE(switcher_->putBackOutputLeftByGoneCopy());
    EXPECT_EQ(defaultSink(), kRealSink.toStdString());
    EXPECT_FALSE(QFile::exists(recordPath()));
}

// This start's own switch keeps the record while on, and a switch back takes it away.
TEST_P(LeftOutput, ASwitchKeepsItsRecordUntilItSwitchesBack) {
    ASSERT_TRUE(setDefaultSink(kOtherSink));
    start();
    switcher_->setAudioPreviewDevice(stash::AudioDevice::proxiedDefaultSystemOutput());
    MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
    ASSERT_TRUE(switcher_->switchOutputToCaptureDevice(&error)) << error.localizedDescription().toStdString();
    const auto record = OutputSwitchRecord::read(recordPath());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->owner, OutputSwitchOwner::thisProcess());
    EXPECT_EQ(record->restoreDeviceUID, kOtherSink);
    // Its own record is no other copy's: not put back under it.
    EXPECT_FALSE(switcher_->putBackOutputLeftByGoneCopy());
    EXPECT_EQ(defaultSink(), kCaptureSinkName);

    EXPECT_TRUE(switcher_->switchOutputToPreviousDefaultDevice(false));
    EXPECT_EQ(defaultSink(), kOtherSink.toStdString());
    EXPECT_FALSE(QFile::exists(recordPath()));
}

INSTANTIATE_TEST_SUITE_P(Servers, LeftOutput, ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const auto& info) { return testing_support::audioServerParameterName(info.param); });

} // namespace
} // namespace mbw

// An application switched to the capture sink and then killed outright: the per-user daemon, started by a private
// session bus from its activation file, gives the user's output back on a private audio server.
#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "HelperCommon/DaemonProtocol.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"

#include "testing/PrivateSessionBus.h"
#include "testing/SpawnedProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using testing_support::pactl;

const QString kRealSink = QStringLiteral("private_real");

std::string defaultSink(const QString& server) {
    const auto answer = pactl(server, {"get-default-sink"});
    return answer ? answer->trimmed().toStdString() : std::string();
}

bool waitForDefault(const QString& server, const std::string& sink, int seconds = 30) {
    for (int attempt = 0; attempt < seconds * 10; ++attempt) {
        if (defaultSink(server) == sink)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(SwitcherWithDaemon, AnApplicationKilledWhileSwitchedGetsTheRealOutputBackThroughTheDaemon) {
    testing_support::PrivatePulseServer pulse{
        {kRealSink},
        {QStringLiteral("load-module %1 %2")
             .arg(QString::fromLatin1(mbw::kCaptureSinkModule), QString::fromStdString(mbw::captureSinkModuleArguments()))}};
    ASSERT_TRUE(pulse.start()) << pulse.log().toStdString();
    testing_support::PrivateSessionBus bus;
    ASSERT_TRUE(bus.addActivation(MBWAudioDaemonProtocol::kServiceName, DAEMON_PROGRAM));
    QString error;
    ASSERT_TRUE(bus.start(&error, {"PULSE_SERVER=" + pulse.address().toStdString()})) << error.toStdString();

    testing_support::Spawned child;
    ASSERT_TRUE(child.start(SWITCHER_TEST_CHILD, {pulse.address().toStdString(), bus.address().toStdString()}));
    ASSERT_EQ(child.readLine(120), "registered") << bus.log().toStdString();
    EXPECT_EQ(defaultSink(pulse.address()), mbw::kCaptureSinkName);

    child.end(SIGKILL);
    EXPECT_TRUE(waitForDefault(pulse.address(), kRealSink.toStdString())) << bus.log().toStdString();
    bus.killOwnerOf(MBWAudioDaemonProtocol::kServiceName);
}

} // namespace

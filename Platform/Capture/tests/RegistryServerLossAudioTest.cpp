// The registry's monitoring with no audio server to reach, and with one it loses and gets back: one retry waits
// at a time, the pace holds on the registry's timer (a virtual clock here), the process's open files stay flat,
// and the microphones come back with the server. The server is a private one of the test's own.
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Capture/tests/SharedServerTools.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace platform;
using namespace capture_testing;
using testing_support::PrivatePulseServer;

namespace {

std::size_t openFiles() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Points libpulse (read when a connection is made) at another server for the test's span.
class ScopedPulseServer {
public:
    explicit ScopedPulseServer(const QString& address)
        : had_(qEnvironmentVariableIsSet("PULSE_SERVER")), previous_(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", address.toUtf8());
    }
    ~ScopedPulseServer() {
        if (had_)
            qputenv("PULSE_SERVER", previous_);
        else
            qunsetenv("PULSE_SERVER");
    }

private:
    bool had_;
    QByteArray previous_;
};

class RegistryServerLoss : public ::testing::Test {
protected:
    void TearDown() override {
        subscription.cancel();
        registry.reset();
        // The audio server's objects go on a later turn.
        QCoreApplication::processEvents();
    }

    void watch() {
        subscription = registry->events().sink([this](const CaptureDeviceEvent& event) {
            if (event.device && event.device->uniqueID() == QLatin1String("pulse:private_sine"))
                (event.kind == CaptureDeviceEvent::Kind::Connected ? connected : disconnected) += 1;
        });
    }

    // Waits (on the event loop, in real time) for the failed connection's retry to be set.
    void awaitRetry() {
        ASSERT_TRUE(waitUntil([&] { return clock.scheduler()->pendingCount() > 0 && !registry->followsAudioServer(); }))
            << "no retry was set after the connection failed";
        // Whatever else the failure still reports arrives now.
        turnFor(std::chrono::milliseconds(50));
    }

    // Retries `rounds` times on the virtual clock, each failing, and checks the pace and the open files.
    void retryWithoutServer(int rounds) {
        const std::uint64_t attempts = registry->audioServerConnectionAttempts();
        const std::size_t files = openFiles();
        for (int round = 1; round <= rounds; ++round) {
            clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
            ASSERT_NO_FATAL_FAILURE(awaitRetry());
            ASSERT_EQ(registry->audioServerConnectionAttempts(), attempts + std::uint64_t(round))
                << "one connection per delay, round " << round;
            ASSERT_EQ(clock.scheduler()->pendingCount(), 1u) << "one retry waits at a time, round " << round;
        }
        // A dead connection's objects go on a later turn: the turns above have run them.
        EXPECT_LE(openFiles(), files + 2) << "open files stay flat while retrying";
    }

    VirtualClock clock;
    std::shared_ptr<LinuxCaptureDeviceRegistry> registry = std::make_shared<LinuxCaptureDeviceRegistry>();
    AnyCancellable subscription;
    int connected = 0;
    int disconnected = 0;
};

} // namespace

TEST_F(RegistryServerLoss, NoServerIsRetriedOnceADelayWithFlatOpenFiles) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ScopedPulseServer none("unix:" + QDir(folder.path()).filePath("native"));
    ASSERT_TRUE(registry->startMonitoring());
    ASSERT_NO_FATAL_FAILURE(awaitRetry());
    EXPECT_EQ(registry->audioServerConnectionAttempts(), 1u);
    ASSERT_EQ(clock.scheduler()->pendingCount(), 1u) << "a refused connection sets one retry, not two";
    ASSERT_NO_FATAL_FAILURE(retryWithoutServer(30));

    registry->stopMonitoring();
    clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
    EXPECT_EQ(registry->audioServerConnectionAttempts(), 0u);
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u) << "a stopped registry tries no more";
}

TEST_F(RegistryServerLoss, ALostServerIsRetriedAndItsMicrophonesComeBackWithIt) {
    PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const ScopedPulseServer ours(server.address());
    watch();
    ASSERT_TRUE(registry->startMonitoring());
    ASSERT_TRUE(waitUntil([&] { return registry->followsAudioServer(); })) << "the private server was not followed";
    EXPECT_EQ(connected, 0) << "what is there at the start is listed, not announced";

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return disconnected == 1; })) << "the microphone was not reported gone";
    ASSERT_NO_FATAL_FAILURE(awaitRetry());
    ASSERT_EQ(clock.scheduler()->pendingCount(), 1u);
    ASSERT_NO_FATAL_FAILURE(retryWithoutServer(20));
    EXPECT_EQ(disconnected, 1);

    ASSERT_TRUE(server.start()) << server.log().toStdString();
    clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
    ASSERT_TRUE(waitUntil([&] { return registry->followsAudioServer() && connected == 1; }))
        << "the microphone was not reported back with its server";
    EXPECT_EQ(clock.scheduler()->pendingCount(), 0u) << "no retry waits once connected";
    EXPECT_NE(registry->deviceWithUniqueID("pulse:private_sine"), nullptr);

    // Lost and found a second time alike.
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return disconnected == 2; })) << "the microphone was not reported gone again";
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
    ASSERT_TRUE(waitUntil([&] { return registry->followsAudioServer() && connected == 2; }))
        << "the microphone was not reported back a second time";
}

// No server at the start, then one: its microphones are announced (devices() listed none before).
TEST_F(RegistryServerLoss, AServerThatComesLaterBringsItsMicrophones) {
    PrivatePulseServer server;
    const ScopedPulseServer ours(server.address());
    watch();
    ASSERT_TRUE(registry->startMonitoring());
    ASSERT_NO_FATAL_FAILURE(awaitRetry());
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
    ASSERT_TRUE(waitUntil([&] { return registry->followsAudioServer() && connected == 1; }))
        << "the microphone of a server that came later was not announced";
}

// The registry's word on the audio server, on each kind of server, a private one of the test's own that is not
// running when monitoring starts: missing, then running once the server is started and its microphones announced
// (they come first), missing again once it stops (after its microphones are reported gone), once however many
// retries fail, and unknown when monitoring stops.
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Capture/tests/SharedServerTools.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace platform;
using namespace capture_testing;
using testing_support::AudioServerProgram;

namespace {

class RegistryServerStatus : public ::testing::TestWithParam<AudioServerProgram> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::audioServerProgramInstalled(GetParam()))
            << "needs " << testing_support::audioServerProgramName(GetParam()).toStdString();
        address.emplace("PULSE_SERVER", server.address().toUtf8());
        registry = std::make_shared<LinuxCaptureDeviceRegistry>();
        subscriptions.push_back(registry->audioServerStatus().sink([this](AudioServerStatus status) {
            seen.push_back(std::string("status ") + debugName(status));
        }));
        subscriptions.push_back(registry->events().sink([this](const CaptureDeviceEvent& event) {
            if (event.device && event.device->uniqueID() == QLatin1String("pulse:private_sine"))
                seen.push_back(event.kind == CaptureDeviceEvent::Kind::Connected ? "connected" : "disconnected");
        }));
    }
    void TearDown() override {
        subscriptions.clear();
        registry.reset();
        // The audio server's objects go on a later turn.
        QCoreApplication::processEvents();
    }

    std::size_t count(const std::string& what) const { return std::size_t(std::count(seen.begin(), seen.end(), what)); }
    std::string last() const { return seen.empty() ? std::string() : seen.back(); }
    std::string described() const {
        std::string text;
        for (const std::string& what : seen)
            text += what + "; ";
        return text;
    }

    // Waits (on the event loop, in real time) until the failed connection's retry is set.
    bool retryWaits() {
        return waitUntil([&] { return clock.scheduler()->pendingCount() > 0 && !registry->followsAudioServer(); });
    }

    VirtualClock clock;
    testing_support::PrivatePulseServer server{{"private_out"}, {}, GetParam()};
    std::optional<testing_support::ScopedEnvironment> address;
    std::shared_ptr<LinuxCaptureDeviceRegistry> registry;
    std::vector<AnyCancellable> subscriptions;
    std::vector<std::string> seen;
};

} // namespace

TEST_P(RegistryServerStatus, FollowsTheServerComingAndGoing) {
    ASSERT_EQ(seen, std::vector<std::string>{"status unknown"}) << "the status now, at once";
    ASSERT_TRUE(registry->startMonitoring());
    ASSERT_TRUE(waitUntil([&] { return last() == "status missing"; })) << described();
    ASSERT_TRUE(retryWaits());
    // Retries that fail say nothing new.
    for (int round = 0; round < 3; ++round) {
        clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
        ASSERT_TRUE(retryWaits()) << "round " << round;
    }
    turnFor(std::chrono::milliseconds(50));
    EXPECT_EQ(seen, (std::vector<std::string>{"status unknown", "status missing"}));

    ASSERT_TRUE(server.start()) << server.log().toStdString();
    clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
    ASSERT_TRUE(waitUntil([&] { return last() == "status running"; })) << described() << server.log().toStdString();
    EXPECT_EQ(seen, (std::vector<std::string>{"status unknown", "status missing", "connected", "status running"}))
        << "the microphones are announced before the server is said to run";

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return last() == "status missing"; })) << described();
    EXPECT_EQ(seen, (std::vector<std::string>{"status unknown", "status missing", "connected", "status running",
                                              "disconnected", "status missing"}));
    EXPECT_EQ(count("status missing"), 2u);

    registry->stopMonitoring();
    EXPECT_EQ(last(), "status unknown");
    EXPECT_EQ(count("status running"), 1u) << described();
}

// Whoever hears the status may stop monitoring, or let the registry go, from its callback: also on the first word,
// which comes while monitoring starts when no server answers at once, and on the word that the server runs, which
// comes from inside the server's answer. The retry then set waits on, and finds nothing to do.
TEST_P(RegistryServerStatus, ASubscriberMayStopMonitoringOrLetTheRegistryGoOnHearingIt) {
    struct Case {
        const char* what;
        bool serverRuns;
        AudioServerStatus heard;
        bool letGo; // the registry itself, not only its monitoring
    };
    const Case cases[] = {
        {"no server, stopped on missing", false, AudioServerStatus::missing, false},
        {"no server, let go on missing", false, AudioServerStatus::missing, true},
        {"a server, stopped on running", true, AudioServerStatus::running, false},
        {"a server, let go on running", true, AudioServerStatus::running, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.serverRuns && !server.isRunning()) {
            ASSERT_TRUE(server.start()) << server.log().toStdString();
        }
        auto held = std::make_shared<LinuxCaptureDeviceRegistry>();
        LinuxCaptureDeviceRegistry* const subject = held.get();
        bool answered = false;
        AnyCancellable watching = subject->audioServerStatus().sink([&](AudioServerStatus status) {
            if (status != c.heard || answered)
                return;
            answered = true;
            if (c.letGo)
                held.reset();
            else
                held->stopMonitoring();
        });
        ASSERT_TRUE(subject->startMonitoring());
        ASSERT_TRUE(waitUntil([&] { return answered; })) << server.log().toStdString();
        if (held) {
            EXPECT_EQ(held->audioServerConnectionAttempts(), 0u) << "not monitoring any more";
            EXPECT_FALSE(held->followsAudioServer());
        }
        // The objects that went wait for a later turn, and a retry set before the stop finds nothing to do.
        clock.advance(LinuxCaptureDeviceRegistry::kReconnectDelay);
        turnFor(std::chrono::milliseconds(50));
        watching.cancel();
        if (held) {
            ASSERT_TRUE(held->startMonitoring()) << "monitoring starts again";
            held->stopMonitoring();
        }
        held.reset();
        QCoreApplication::processEvents();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RegistryServerStatus, ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const ::testing::TestParamInfo<AudioServerProgram>& info) {
                             return testing_support::audioServerParameterName(info.param);
                         });

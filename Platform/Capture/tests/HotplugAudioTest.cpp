// Hot-plug of microphones on each kind of audio server: sources loaded and unloaded while the registry watches, on
// the main thread.
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Capture/tests/SharedServerTools.h"

#include "Platform/Reactive/AnyCancellable.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

using namespace platform;
using namespace capture_testing;

namespace {

// The sources these tests load (the server's own sine source is there from the start).
bool isOurs(const CaptureDeviceEvent& event) {
    const QString id = event.device ? event.device->uniqueID() : QString();
    return id.startsWith("pulse:hotplug_") || id.startsWith("pulse:unwatched_");
}

struct HotplugSeen {
    CaptureDeviceEvent::Kind kind;
    CaptureDevicePtr device;
};

class Hotplug : public OnEachServer {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OnEachServer::SetUp());
        registry = std::make_shared<LinuxCaptureDeviceRegistry>();
        subscription = registry->events().sink([this](const CaptureDeviceEvent& event) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << "events come on the main thread";
            if (isOurs(event))
                seen.push_back({event.kind, event.device});
        });
    }
    void TearDown() override {
        subscription.cancel();
        registry.reset();
        // The audio server's objects go on a later turn.
        QCoreApplication::processEvents();
    }

    std::shared_ptr<LinuxCaptureDeviceRegistry> registry;
    std::vector<HotplugSeen> seen;
    AnyCancellable subscription;
};

} // namespace

TEST_P(Hotplug, OnlyTheMainThreadStartsIt) {
    auto off = std::async(std::launch::async, [this] { return registry->startMonitoring(); });
    ASSERT_EQ(off.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(off.get());
    EXPECT_TRUE(registry->startMonitoring());
    EXPECT_TRUE(registry->startMonitoring()) << "a second start changes nothing";
}

TEST_P(Hotplug, AMicrophoneArrivesAndLeavesAndMonitorsAreNotAnnounced) {
    ASSERT_TRUE(registry->startMonitoring());
    // What is there when the connection comes up is listed, not announced.
    ASSERT_TRUE(waitUntil([&] { return registry->followsAudioServer(); }));
    EXPECT_TRUE(seen.empty());

    // A sink brings only a monitor source: nothing to announce. The server reports it before the microphone (and
    // the microphone's own sink before it), and answers in order, so once the microphone is announced the monitors
    // have been dealt with.
    const QString sinkModule = pactl({"load-module", "module-null-sink", "sink_name=hotplug_sink"});
    const testing_support::LoadedMicrophone microphone = loadMicrophone("hotplug_sine");
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, CaptureDeviceEvent::Kind::Connected);
    EXPECT_EQ(seen[0].device->uniqueID(), "pulse:hotplug_sine");
    EXPECT_TRUE(seen[0].device->hasMediaType(CaptureDeviceMediaType::Audio));
    EXPECT_NE(registry->deviceWithUniqueID("pulse:hotplug_sine"), nullptr);

    // The sink (and its monitor) first, for the same reason.
    pactl({"unload-module", sinkModule});
    unloadMicrophone(microphone);
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, CaptureDeviceEvent::Kind::Disconnected);
    EXPECT_EQ(seen[1].device, seen[0].device) << "the departing device is the one announced";
    EXPECT_EQ(registry->deviceWithUniqueID("pulse:hotplug_sine"), nullptr);
}

TEST_P(Hotplug, StoppingEndsTheEvents) {
    ASSERT_TRUE(registry->startMonitoring());
    ASSERT_TRUE(waitUntil([&] { return registry->followsAudioServer(); }));
    registry->stopMonitoring();
    EXPECT_FALSE(registry->followsAudioServer());

    // A second registry that still watches tells when the arrival has come through.
    LinuxCaptureDeviceRegistry watcher;
    int watcherSaw = 0;
    AnyCancellable watching = watcher.events().sink([&](const CaptureDeviceEvent& event) {
        if (isOurs(event))
            ++watcherSaw;
    });
    ASSERT_TRUE(watcher.startMonitoring());
    ASSERT_TRUE(waitUntil([&] { return watcher.followsAudioServer(); }));
    const testing_support::LoadedMicrophone microphone = loadMicrophone("unwatched_sine");
    ASSERT_TRUE(waitUntil([&] { return watcherSaw == 1; }));
    EXPECT_TRUE(seen.empty());
    unloadMicrophone(microphone);
    ASSERT_TRUE(waitUntil([&] { return watcherSaw == 2; }));
    EXPECT_TRUE(seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, Hotplug, ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const auto& info) { return testing_support::audioServerParameterName(info.param); });

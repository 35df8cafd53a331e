// Hot-plug of microphones on the test services' audio server: sources loaded and unloaded while the registry
// watches, on the main thread.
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

// The sources and sinks these tests load; other tests load theirs on the same server at the same time.
bool isOurs(const CaptureDeviceEvent& event) {
    const QString id = event.device ? event.device->uniqueID() : QString();
    return id.startsWith("pulse:hotplug_") || id.startsWith("pulse:unwatched_");
}

struct HotplugSeen {
    CaptureDeviceEvent::Kind kind;
    CaptureDevicePtr device;
};

class Hotplug : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
        subscription = registry->events().sink([this](const CaptureDeviceEvent& event) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << "events come on the main thread";
            // Other tests share the server and add sources of their own: count only this file's.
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

    std::shared_ptr<LinuxCaptureDeviceRegistry> registry = std::make_shared<LinuxCaptureDeviceRegistry>();
    std::vector<HotplugSeen> seen;
    AnyCancellable subscription;
};

} // namespace

TEST_F(Hotplug, OnlyTheMainThreadStartsIt) {
    auto off = std::async(std::launch::async, [this] { return registry->startMonitoring(); });
    ASSERT_EQ(off.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(off.get());
    EXPECT_TRUE(registry->startMonitoring());
    EXPECT_TRUE(registry->startMonitoring()) << "a second start changes nothing";
}

TEST_F(Hotplug, AMicrophoneArrivesAndLeavesAndMonitorsAreNotAnnounced) {
    ASSERT_TRUE(registry->startMonitoring());
    // What is there when the connection comes up is listed, not announced.
    ASSERT_TRUE(waitUntil([&] { return registry->followsAudioServer(); }));
    EXPECT_TRUE(seen.empty());

    // A sink brings only a monitor source: nothing to announce. The server reports it before the sine source,
    // and answers in order, so once the sine source is announced the monitor has been dealt with.
    const QString sinkModule = pactl({"load-module", "module-null-sink", "sink_name=hotplug_sink"});
    const QString sourceModule =
        pactl({"load-module", "module-sine-source", "source_name=hotplug_sine", "frequency=880"});
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, CaptureDeviceEvent::Kind::Connected);
    EXPECT_EQ(seen[0].device->uniqueID(), "pulse:hotplug_sine");
    EXPECT_TRUE(seen[0].device->hasMediaType(CaptureDeviceMediaType::Audio));
    EXPECT_NE(registry->deviceWithUniqueID("pulse:hotplug_sine"), nullptr);

    // The sink (and its monitor) first, for the same reason.
    pactl({"unload-module", sinkModule});
    pactl({"unload-module", sourceModule});
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, CaptureDeviceEvent::Kind::Disconnected);
    EXPECT_EQ(seen[1].device, seen[0].device) << "the departing device is the one announced";
    EXPECT_EQ(registry->deviceWithUniqueID("pulse:hotplug_sine"), nullptr);
}

TEST_F(Hotplug, StoppingEndsTheEvents) {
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
    const QString module = pactl({"load-module", "module-sine-source", "source_name=unwatched_sine"});
    ASSERT_TRUE(waitUntil([&] { return watcherSaw == 1; }));
    EXPECT_TRUE(seen.empty());
    pactl({"unload-module", module});
    ASSERT_TRUE(waitUntil([&] { return watcherSaw == 2; }));
    EXPECT_TRUE(seen.empty());
}

// The availability monitor over stand-in registries: arrivals and departures as events on the main queue, with
// their log lines; events that name no device; a monitor dropped with an event on its way; and the whole replug path, from the registry's event through a
// device monitor that marks the input in the store to a camera that shows frames again.
#include "MBWVideo2/Capture/Devices/GeneralAvailabilityMonitor.h"
#include "MBWVideo2/Capture/Devices/VideoDeviceCapturer.h"

#include "DeviceCaptureTestSupport.h"

#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace device_test;
using namespace std::chrono_literals;
using mbw::AVFDeviceEvent;
using mbw::GeneralAvailabilityMonitor;
using mbw::StreamEvent;
using platform::FakeCaptureDeviceRegistry;

namespace {

// A registry whose events the test sends by hand, for events the stand-in registry never makes.
class ScriptedRegistry final : public platform::CaptureDeviceRegistry {
public:
    std::vector<platform::CaptureDevicePtr> devices() override { return {}; }
    platform::Publisher<platform::CaptureDeviceEvent> events() override { return events_; }
    bool startMonitoring() override {
        ++starts;
        return true;
    }
    void send(platform::CaptureDeviceEvent event) { events_.send(std::move(event)); }
    int starts = 0;

private:
    platform::PassthroughSubject<platform::CaptureDeviceEvent> events_;
};

class AvailabilityMonitor : public ::testing::Test {
protected:
    LogCapture log;
    platform::VirtualClock clock;
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<GeneralAvailabilityMonitor> monitor = GeneralAvailabilityMonitor::make(registry);
    Collector<AVFDeviceEvent> events;
    platform::AnyCancellable subscription = monitor->eventPublisher()->sink(events.onValue());

    void SetUp() override { platform::CaptureDeviceRegistry::setCurrent(registry); }
    void TearDown() override { platform::CaptureDeviceRegistry::setCurrent(nullptr); }
};

} // namespace

TEST_F(AvailabilityMonitor, PluggingAndPullingACameraAreOneEventEachOnTheMainQueue) {
    const auto plugged = registry->add(FakeCaptureDeviceRegistry::camera("cam", "Desk Camera"));
    EXPECT_EQ(events.count(), 0u) << "delivered on the main queue, not on the registry's thread";
    clock.settle();
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.values()[0].event, StreamEvent::streamOnline);
    EXPECT_EQ(events.values()[0].device, plugged);
    EXPECT_EQ(log.count("Connected: Desk Camera"), 1);

    // The input of that camera claims its events; another camera's input does not.
    const mbw::AVFVideoCaptureDeviceStream input(QStringLiteral("cam"), QStringLiteral("Desk Camera"));
    const mbw::AVFVideoCaptureDeviceStream other(QStringLiteral("other"), QStringLiteral("Other"));
    registry->remove("cam");
    clock.settle();
    ASSERT_EQ(events.count(), 2u);
    const AVFDeviceEvent pulled = events.values()[1];
    EXPECT_EQ(pulled.event, StreamEvent::streamOffline);
    EXPECT_EQ(pulled.device, plugged) << "the departing device as it was listed";
    EXPECT_TRUE(input.usesDeviceInEvent(pulled));
    EXPECT_FALSE(other.usesDeviceInEvent(pulled));
    EXPECT_EQ(log.count("Disconnected: Desk Camera"), 1);

    // A subscriber attached now gets only what comes later.
    Collector<AVFDeviceEvent> late;
    auto lateSubscription = monitor->eventPublisher()->sink(late.onValue());
    registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Microphone"));
    clock.settle();
    ASSERT_EQ(late.count(), 1u);
    EXPECT_EQ(late.values()[0].device->uniqueID(), "mic");
    EXPECT_EQ(events.count(), 3u);
}

// Each row: an event that names no device, and its log line. No input claims it.
TEST_F(AvailabilityMonitor, AnEventWithoutADeviceIsPublishedAndConcernsNobody) {
    const auto scripted = std::make_shared<ScriptedRegistry>();
    const auto own = GeneralAvailabilityMonitor::make(scripted);
    EXPECT_EQ(scripted->starts, 1) << "the monitor starts the registry's monitoring";
    Collector<AVFDeviceEvent> seen;
    auto ownSubscription = own->eventPublisher()->sink(seen.onValue());
    const mbw::AVFVideoCaptureDeviceStream withoutDevice(QStringLiteral("Nothing"));
    const mbw::AVFAudioCaptureDeviceStream microphone(QStringLiteral("Nothing either"));

    const std::vector<std::tuple<platform::CaptureDeviceEvent::Kind, StreamEvent, std::string>> cases{
        {platform::CaptureDeviceEvent::Kind::Connected, StreamEvent::streamOnline, "Connected: <nil>"},
        {platform::CaptureDeviceEvent::Kind::Disconnected, StreamEvent::streamOffline, "Disconnected: <nil>"},
    };
    for (const auto& [kind, expected, line] : cases) {
        SCOPED_TRACE(line);
        seen.clear();
        scripted->send({nullptr, kind});
        clock.settle();
        ASSERT_EQ(seen.count(), 1u);
        EXPECT_EQ(seen.values()[0].device, nullptr);
        EXPECT_EQ(seen.values()[0].event, expected);
        EXPECT_FALSE(withoutDevice.usesDeviceInEvent(seen.values()[0]));
        EXPECT_FALSE(microphone.usesDeviceInEvent(seen.values()[0]));
        EXPECT_EQ(log.count(line), 1);
    }
}

TEST_F(AvailabilityMonitor, AMonitorDroppedWhileAnEventIsOnItsWayPublishesNothing) {
    const auto scripted = std::make_shared<ScriptedRegistry>();
    auto own = GeneralAvailabilityMonitor::make(scripted);
    Collector<AVFDeviceEvent> seen;
    auto ownSubscription = own->eventPublisher()->sink(seen.onValue());
    scripted->send({platform::CaptureDevice::make(FakeCaptureDeviceRegistry::camera("cam", "Camera")),
                    platform::CaptureDeviceEvent::Kind::Connected});
    own.reset(); // the event is still on its way to the main queue
    clock.settle();
    EXPECT_EQ(seen.count(), 0u);
}

TEST_F(AvailabilityMonitor, TheSharedMonitorIsOneObjectOverTheCurrentRegistry) {
    // The registry current at the shared monitor's first use, for the whole process.
    static const auto processRegistry = std::make_shared<FakeCaptureDeviceRegistry>();
    platform::CaptureDeviceRegistry::setCurrent(processRegistry);
    const auto shared = GeneralAvailabilityMonitor::sharedMonitor();
    EXPECT_EQ(GeneralAvailabilityMonitor::sharedMonitor(), shared);
    Collector<AVFDeviceEvent> seen;
    auto sharedSubscription = shared->eventPublisher()->sink(seen.onValue());
    processRegistry->add(FakeCaptureDeviceRegistry::camera("cam", "Camera"));
    processRegistry->remove("cam");
    clock.settle();
    ASSERT_EQ(seen.count(), 2u);
    EXPECT_EQ(seen.values()[0].event, StreamEvent::streamOnline);
    EXPECT_EQ(seen.values()[1].event, StreamEvent::streamOffline);
}

// The application's part in between is a device monitor: for each event, every input of the scene that claims
// it is marked connected or not in the store. A replugged camera then shows frames again by itself.
TEST_F(AvailabilityMonitor, AReplugFollowedThroughTheStoreShowsTheCameraAgain) {
    auto backend = platform::FakeCaptureBackend::create(registry, clock.scheduler());
    platform::CaptureBackend::setCurrent(backend);
    platform::PermissionAuthority::setCurrent(grantedPermissions());
    registry->add(FakeCaptureDeviceRegistry::camera("cam", "Camera"));
    clock.settle();

    TestStore store({std::make_shared<mbw::AVFVideoCaptureDeviceStream>(registry->deviceWithUniqueID("cam"),
                                                                        std::nullopt)});
    auto deviceMonitor = monitor->eventPublisher()->sink([&store](const AVFDeviceEvent& event) {
        const auto streams = store.state().streams;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const auto* aware = dynamic_cast<const mbw::DeviceEventAware*>(streams[i].get());
            if (aware && aware->usesDeviceInEvent(event))
                store.setConnected(i, event.event == StreamEvent::streamOnline);
        }
    });
    auto capturer = mbw::VideoDeviceCapturer::make(store.provider(), store.stream<mbw::AVFVideoCaptureDeviceStream>());
    Collector<platform::VideoFrame> frames;
    auto frameSubscription = capturer->publisherForStream().sink(frames.onValue());
    clock.advance(200ms);
    ASSERT_TRUE(frames.waitFor(1));

    registry->remove("cam");
    clock.settle();
    EXPECT_FALSE(store.stream()->connected());
    EXPECT_EQ(capturer->session(), nullptr);

    registry->add(FakeCaptureDeviceRegistry::camera("cam", "Camera"));
    clock.settle();
    EXPECT_TRUE(store.stream()->connected());
    ASSERT_NE(capturer->session(), nullptr);
    EXPECT_TRUE(capturer->session()->isRunning());
    const std::size_t before = frames.count();
    clock.advance(200ms);
    EXPECT_TRUE(frames.waitFor(before + 1)) << "frames again, on the capturer's own queue";
    EXPECT_EQ(backend->runningStreams("cam"), 1);

    capturer->capturerBeingDestroyed();
    frameSubscription.cancel();
    capturer.reset();
    platform::CaptureBackend::setCurrent(nullptr);
}

// A camera on the open desk, through the program's own capturer factory, camera capturer and device monitor over
// the stand-in capture devices (frames timed by the virtual clock): pulled out, the picture stops; plugged in
// again, the desk shows its live frames again.
#include "DeskFixture.h"

#include "app/Model/Store/Monitoring/DeviceWindowAndiOSMonitor.h"

#include "MBWVideo2/Capture/Devices/GeneralAvailabilityMonitor.h"
#include "MBWVideo2/Capture/Devices/VideoDeviceCapturer.h"
#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"

#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Permissions/FakePermissionAuthority.h"

#include <gtest/gtest.h>

namespace desk_tests {
namespace {

using platform::FakeCaptureDeviceRegistry;

// The number the stand-in camera writes into a frame's first pixel; 0 for none.
std::uint32_t frameNumber(ViewWithLayerWrapper* wrapper) {
    const auto fed = std::dynamic_pointer_cast<platform::LatestFrameLayer>(wrapper->layer());
    if (!fed || fed->latestFrame().isNull())
        return 0;
    const QRgb first = fed->latestFrame().image().pixel(0, 0);
    return std::uint32_t(qBlue(first)) | std::uint32_t(qGreen(first)) << 8 | std::uint32_t(qRed(first)) << 16;
}

class CameraReplug : public DeskFixture {
protected:
    void SetUp() override {
        DeskFixture::SetUp();
        platform::CaptureDeviceRegistry::setCurrent(registry);
        platform::CaptureBackend::setCurrent(backend);
        auto permissions = std::make_shared<platform::FakePermissionAuthority>();
        permissions->setCaptureStatus(platform::CaptureMediaType::video, platform::CaptureAuthorization::authorized);
        platform::PermissionAuthority::setCurrent(permissions);
        WindowCapturerNotifications::resetSharedForTesting();
        registry->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam-1"), QStringLiteral("Desk Camera")));
    }

    void TearDown() override {
        desk.reset();
        monitor.reset();
        capturers.reset();
        clock.settle();
        DeskFixture::TearDown();
        platform::PermissionAuthority::setCurrent(nullptr);
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        WindowCapturerNotifications::resetSharedForTesting();
    }

    // The store with one selected scene of the camera, the program's factory (frames on a queue the clock
    // drains) and the device monitor.
    void start() {
        camera = std::make_shared<AVFVideoCaptureDeviceStream>(registry->deviceWithUniqueID(QStringLiteral("cam-1")),
                                                               std::nullopt);
        SceneList list;
        list.addScene(Scene(QStringLiteral("Camera"), {camera}), true);
        useStore(WorldState(list));
        auto makers = applicationCapturerMakers<WorldState>();
        makers.videoDevice = [queue = frames](const auto& provider, const auto& stream) {
            return CapturerMakers<WorldState>::Made(VideoDeviceCapturer::make(provider, stream, queue));
        };
        capturers = MBWCapturerFactory<WorldState>::create(*store->streamStateAndActions(), store->lifecycleManager(),
                                                           makers);
        monitor = DeviceWindowAndiOSMonitor::create(
            scenes, capturers, store->actionHandler(),
            {GeneralAvailabilityMonitor::make(registry), WindowCapturerNotifications::shared()});
        monitor->startMonitoring();
        openDesk(QSize(640, 360), capturers);
    }

    bool connected() const { return selectedScene().streams.front()->connected(); }

    std::shared_ptr<platform::ManualQueue> frames = clock.makeQueue("frames");
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<platform::FakeCaptureBackend> backend =
        platform::FakeCaptureBackend::create(registry, clock.scheduler());
    std::shared_ptr<AVFVideoCaptureDeviceStream> camera;
    std::shared_ptr<MBWCapturerFactory<WorldState>> capturers;
    std::shared_ptr<DeviceWindowAndiOSMonitor> monitor;
};

TEST_F(CameraReplug, TheDeskShowsLiveFramesAgainAfterTheCameraComesBack) {
    start();
    clock.advance(500ms);
    const std::uint32_t live = frameNumber(wrapperOf(0));
    ASSERT_GT(live, 0u) << "the camera shows on the desk";
    clock.advance(500ms);
    ASSERT_GT(frameNumber(wrapperOf(0)), live);

    // Pulled out: the stream is marked so, the desk takes its new state, and nothing new arrives.
    registry->remove(QStringLiteral("cam-1"));
    clock.advance(500ms);
    ASSERT_FALSE(connected());
    EXPECT_EQ(desk->kickSwiftUIInTeeth(), 1);
    const std::uint32_t stopped = frameNumber(wrapperOf(0));
    clock.advance(500ms);
    EXPECT_EQ(frameNumber(wrapperOf(0)), stopped);

    // Plugged in again: live frames once more.
    registry->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam-1"), QStringLiteral("Desk Camera")));
    clock.advance(500ms);
    ASSERT_TRUE(connected());
    EXPECT_EQ(desk->kickSwiftUIInTeeth(), 2);
    const std::uint32_t back = frameNumber(wrapperOf(0));
    EXPECT_GT(back, 0u);
    clock.advance(500ms);
    EXPECT_GT(frameNumber(wrapperOf(0)), back);
    EXPECT_EQ(backend->runningStreams(QStringLiteral("cam-1")), 1) << "one session on the camera";
}

} // namespace
} // namespace desk_tests

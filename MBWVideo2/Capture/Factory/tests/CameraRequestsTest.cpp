// A camera asked for on two threads at once, through the program's own camera capturer over the stand-in devices
// (frames on a real timer thread): whichever request wins, the capturer both get is the one that streams.
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"

#include "MBWVideo2/Capture/Devices/VideoDeviceCapturer.h"
#include "MBWVideo2/Capture/Devices/tests/DeviceCaptureTestSupport.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "testing/Rendezvous.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace device_test;
using namespace std::chrono_literals;
using platform::FakeCaptureBackend;
using platform::FakeCaptureDeviceRegistry;

namespace {

class NoNames final : public mbw::MovieCapableActions {
public:
    QString nameForObjectWithID(const QUuid&) const override { return "unnamed"; }
};

class CameraRequests : public ::testing::Test {
protected:
    LogCapture log;
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeCaptureBackend> backend =
        FakeCaptureBackend::create(registry, std::make_shared<platform::RealScheduler>());
    TestStore store{{}};

    void SetUp() override {
        useFakeDevicesWithAFastCamera(registry, backend);
    }
    void TearDown() override {
        platform::DispatchQueue::drainMain();
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
    }

    std::shared_ptr<mbw::AVFVideoCaptureDeviceStream> cameraInput() const {
        auto input = std::make_shared<mbw::AVFVideoCaptureDeviceStream>(registry->deviceWithUniqueID("cam"),
                                                                        std::nullopt);
        input->setWantedFps(500);
        return input;
    }
};

} // namespace

TEST_F(CameraRequests, TwoThreadsAskingAtOnceGetTheCapturerThatStreams) {
    using Factory = mbw::MBWCapturerFactory<TestState>;
    mbw::CapturerMakers<TestState> makers;
    makers.videoDevice = [](const auto& provider, const auto& stream) -> mbw::CapturerMakers<TestState>::Made {
        return mbw::VideoDeviceCapturer::make(provider, stream);
    };
    const auto factory = Factory::create({store.provider(), std::make_shared<NoNames>()},
                                         std::make_shared<mbw::LifecycleNotificationManager>(), makers);
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        testing_support::Rendezvous together;
        auto ask = [&](int party) {
            const auto input = cameraInput(); // each scene has its own input on the same camera
            together.arrive(party);
            return factory->capturerForStream(input);
        };
        auto first = std::async(std::launch::async, ask, 0);
        auto second = std::async(std::launch::async, ask, 1);
        ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
        ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
        const auto kept = std::dynamic_pointer_cast<mbw::VideoDeviceCapturer>(first.get());
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(second.get(), kept);

        Collector<platform::VideoFrame> frames;
        auto subscription = kept->publisherForStream().sink(frames.onValue(), frames.onCompletion());
        // A capturer that does not stream stays dark: the first such round ends the test.
        ASSERT_TRUE(frames.waitFor(2, 30s)) << "the capturer both threads got gives no frames";
        subscription.cancel();
        // Dropped at the end of an empty work cycle: the camera is free for the next round.
        factory->syncCachedCompositors([] {});
        platform::DispatchQueue::drainMain();
        ASSERT_EQ(backend->runningStreams("cam"), 0);
    }
}

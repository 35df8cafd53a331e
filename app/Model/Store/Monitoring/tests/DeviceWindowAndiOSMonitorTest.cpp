#include "app/Model/Store/Monitoring/DeviceWindowAndiOSMonitor.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/Slices.h"

#include "MBWVideo2/Capture/Devices/GeneralAvailabilityMonitor.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "testing/ChannelLogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>
#include <map>
#include <set>

using namespace mbw;
using namespace std::chrono_literals;
using platform::FakeCaptureDeviceRegistry;

namespace {

// A camera capturer that has seen frames of some size and counts the times it was asked to take its device again.
class FakeCameraCapturer final : public AbstractCapturer, public AVFLastSampleBufferSize, public ReconnectableCapturer {
public:
    std::optional<QSizeF> lastSeenSampleBufferSize() const override { return lastSeen; }
    void tryReconnectingSourceDevice() override { ++reconnects; }

    std::optional<QSizeF> lastSeen;
    int reconnects = 0;
};

// One capturer per stream id, made on first request.
class FakeFactory final : public CapturerFactory {
public:
    std::shared_ptr<AbstractCapturer> capturerForStream(const std::shared_ptr<BaseVisibleImpl>& stream) override {
        if (plainCapturers.contains(stream->id()))
            return std::make_shared<AbstractCapturer>();
        auto& capturer = capturers[stream->id()];
        if (!capturer)
            capturer = std::make_shared<FakeCameraCapturer>();
        return capturer;
    }
    void syncCachedCompositors(const std::function<void()>& work) override { work(); }
    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> lifecycleEvents() const override { return events; }

    std::map<QUuid, std::shared_ptr<FakeCameraCapturer>> capturers;
    // Streams whose capturer can neither reconnect nor tell a frame size.
    std::set<QUuid> plainCapturers;
    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> events =
        std::make_shared<platform::PassthroughSubject<LifecycleEvent>>();
};

std::shared_ptr<AVFVideoCaptureDeviceStream> phoneStream(const QString& deviceID, QSizeF size) {
    auto stream = std::make_shared<AVFVideoCaptureDeviceStream>(deviceID, QStringLiteral("Phone"));
    stream->setFlags(StreamFactoryFlags::iOSCamera);
    stream->setSize(size);
    return stream;
}

class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() {
        // Quiet log channels, and settings (the analytics consent) in a file of the test's own.
        Logging::setShared(std::make_shared<Logging>(std::nullopt));
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder_.filePath(QStringLiteral("defaults.conf"))));
        platform::CaptureDeviceRegistry::setCurrent(registry_);
        WindowCapturerNotifications::resetSharedForTesting();
        // A new state names the default-output proxy: scripted audio, no audio server.
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock_.makeQueue());
        clock_.settle();
    }
    ~MonitorTest() override {
        token_.cancel();
        if (store_)
            store_->undoManager()->removeAllActions(); // undo steps hold their store
        monitor_.reset();
        slice_.reset();
        store_.reset();
        clock_.settle();
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        WindowCapturerNotifications::resetSharedForTesting();
        platform::UserDefaults::setStandard(nullptr);
        Logging::setShared(nullptr);
    }

    // The store over these scenes, the first one selected unless `select` is false; the monitor started.
    void start(std::vector<Scene> scenes, bool select = true) {
        SceneList list;
        for (const Scene& scene : scenes)
            list.addScene(scene, false);
        if (!select)
            list.selectedSceneID.reset();
        store_ = OveltaVidmixStore::makeStore(WorldState(list));
        slice_ = sceneListSlice(store_);
        monitor_ = DeviceWindowAndiOSMonitor::create(slice_, factory_, store_->actionHandler(),
                                                     {GeneralAvailabilityMonitor::make(registry_),
                                                      WindowCapturerNotifications::shared()});
        monitor_->startMonitoring();
        clock_.settle();
        published_ = 0;
        token_ = store_->statePublisher().sink([this](const WorldState&) { ++published_; });
        published_ = 0;
    }

    StreamRef current(const StreamRef& stream) const { return store_->state().latestOf(*stream); }
    bool connected(const StreamRef& stream) const { return current(stream)->connected(); }
    QSizeF size(const StreamRef& stream) const {
        return std::dynamic_pointer_cast<BaseVisibleImpl>(current(stream))->size();
    }
    std::shared_ptr<FakeCameraCapturer> capturerOf(const StreamRef& stream) {
        return std::static_pointer_cast<FakeCameraCapturer>(
            factory_->capturerForStream(std::dynamic_pointer_cast<BaseVisibleImpl>(stream)));
    }

    QTemporaryDir folder_;
    platform::VirtualClock clock_;
    std::shared_ptr<FakeCaptureDeviceRegistry> registry_ = std::make_shared<FakeCaptureDeviceRegistry>();
    std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
    std::shared_ptr<OveltaVidmixStore> store_;
    std::shared_ptr<SceneListSlice> slice_;
    std::shared_ptr<DeviceWindowAndiOSMonitor> monitor_;
    platform::AnyCancellable token_;
    int published_ = 0;
};

// ---- Device events.

TEST_F(MonitorTest, APluggedCameraConnectsEveryStreamOfItInTheSelectedSceneOnly) {
    const auto inSelected = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("A"));
    const auto sameCamera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("B"));
    const auto otherCamera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-2"), QStringLiteral("C"));
    const auto elsewhere = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("D"));
    for (const auto& s : {inSelected, sameCamera, otherCamera, elsewhere})
        s->setConnected(false);
    start({Scene(QStringLiteral("Selected"), {inSelected, sameCamera, otherCamera}),
           Scene(QStringLiteral("Other"), {elsewhere})});

    registry_->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam-1"), QStringLiteral("Cam")));
    clock_.settle();
    EXPECT_TRUE(connected(inSelected));
    EXPECT_TRUE(connected(sameCamera));
    EXPECT_FALSE(connected(otherCamera));
    EXPECT_FALSE(connected(elsewhere)) << "a stream outside the selected scene is never told";
    EXPECT_EQ(published_, 2) << "one action per matching stream";
    EXPECT_TRUE(store_->undoManager()->undoActionName().isEmpty());

    registry_->remove(QStringLiteral("cam-1"));
    clock_.settle();
    EXPECT_FALSE(connected(inSelected));
    EXPECT_FALSE(connected(sameCamera));
}

TEST_F(MonitorTest, DeviceEventsFromAnotherThreadReachTheStoreOnTheMainThreadLater) {
    const auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("A"));
    camera->setConnected(false);
    start({Scene(QStringLiteral("Selected"), {camera})});

    std::thread plug([this] {
        registry_->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam-1"), QStringLiteral("Cam")));
    });
    plug.join();
    EXPECT_FALSE(connected(camera)) << "nothing happens off the main thread";
    clock_.settle();
    EXPECT_TRUE(connected(camera));
}

TEST_F(MonitorTest, WithoutASelectedSceneNeitherEventsNorTicksDispatch) {
    const auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("A"));
    camera->setConnected(false);
    const auto phone = phoneStream(QStringLiteral("phone-1"), QSizeF(1280, 720));
    start({Scene(QStringLiteral("Unselected"), {camera, phone})}, /*select*/ false);
    capturerOf(phone)->lastSeen = QSizeF(1920, 1080);

    registry_->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam-1"), QStringLiteral("Cam")));
    clock_.advance(5s);
    EXPECT_EQ(published_, 0);
}

TEST_F(MonitorTest, TheChangeComesAfterTheCallThatNoticedItHasReturned) {
    const auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("A"));
    camera->setConnected(false);
    start({Scene(QStringLiteral("Selected"), {camera})});
    const auto device =
        std::make_shared<platform::CaptureDevice>(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam-1"), "Cam"));

    monitor_->informStreamsOfConnectedDevices({device, StreamEvent::streamOnline});
    EXPECT_FALSE(connected(camera));
    clock_.settle();
    EXPECT_TRUE(connected(camera));
}

// ---- Window visibility.

TEST_F(MonitorTest, AWindowNotificationMarksItsStreamInWhicheverSceneHoldsItAndLogsTheDispatch) {
    testing_support::ChannelLogCapture log({{&AppLogging::deviceMonitoring, &AppLogging::setDeviceMonitoring}});
    const auto window = std::make_shared<WindowStream>(QStringLiteral("Editor"));
    start({Scene(QStringLiteral("Selected"), {}), Scene(QStringLiteral("Behind"), {window})});
    ASSERT_TRUE(connected(window));
    // The action names the scene as it was when the notification came.
    std::vector<std::string> expected;
    const auto expect = [&](bool found) {
        const auto scene = slice_->state().findSceneOwningStream(window->id());
        ASSERT_TRUE(scene);
        const WorldActions action = OveltaVidmixStore::worldAction(*scene, window, StreamActions::SetConnected{found});
        expected.push_back(("Dispatch " + action.description() + " to Editor").toStdString());
    };

    expect(false);
    WindowCapturerNotifications::shared()->visibilityChange().send({window, false});
    EXPECT_TRUE(connected(window)) << "dispatched on a later turn";
    EXPECT_EQ(log.count("Dispatch ", true), 0) << "logged when dispatched";
    clock_.settle();
    EXPECT_FALSE(connected(window));

    expect(true);
    WindowCapturerNotifications::shared()->visibilityChange().send({window, true});
    clock_.settle();
    EXPECT_TRUE(connected(window));
    EXPECT_TRUE(store_->undoManager()->undoActionName().isEmpty());
    EXPECT_EQ(log.startingWith("Dispatch "), expected);
}

TEST_F(MonitorTest, AWindowNotificationForAStreamNoSceneHoldsIsPrintedAndDropped) {
    start({Scene(QStringLiteral("Selected"), {})});
    const auto stray = std::make_shared<WindowStream>(QStringLiteral("Stray"));

    ::testing::internal::CaptureStdout();
    WindowCapturerNotifications::shared()->visibilityChange().send({stray, false});
    clock_.settle();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out.rfind("CANNOT find the scene that owns stream: ", 0), 0u) << out;
    EXPECT_NE(out.find(stray->description().toStdString()), std::string::npos) << out;
    EXPECT_EQ(published_, 0);
}

// ---- The periodic check of phone cameras.

struct SizeCase {
    const char* name;
    QSizeF lastSeen;
    bool resized;
};

class PhoneSize : public MonitorTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PhoneSize, TakesTheFramesSizeWhenItDiffersByMoreThanOne) {
    const auto phone = phoneStream(QStringLiteral("phone-1"), QSizeF(1280, 720));
    start({Scene(QStringLiteral("Selected"), {phone})});
    capturerOf(phone)->lastSeen = GetParam().lastSeen;

    clock_.advance(1999ms);
    EXPECT_EQ(size(phone), QSizeF(1280, 720)) << "the first check comes 2 s after the start";
    clock_.advance(1ms);
    EXPECT_EQ(size(phone), GetParam().resized ? GetParam().lastSeen : QSizeF(1280, 720));
    EXPECT_EQ(published_, GetParam().resized ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhoneSize,
                         ::testing::Values(SizeCase{"WithinTolerance", QSizeF(1280.5, 720), false},
                                           SizeCase{"ExactlyOneOff", QSizeF(1281, 721), false},
                                           SizeCase{"WiderByTwo", QSizeF(1282, 720), true},
                                           SizeCase{"Rotated", QSizeF(720, 1280), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, APhoneStreamIsResizedOnceItsStoredSizeAgrees) {
    const auto phone = phoneStream(QStringLiteral("phone-1"), QSizeF(1280, 720));
    start({Scene(QStringLiteral("Selected"), {phone})});
    capturerOf(phone)->lastSeen = QSizeF(1282, 720);

    // Each tick reads the scene afresh: after the first change the stored copy has the frames' size.
    clock_.advance(6s);
    EXPECT_EQ(size(phone), QSizeF(1282, 720));
    EXPECT_EQ(published_, 1);

    capturerOf(phone)->lastSeen = QSizeF(1920, 1080); // turned to another format
    clock_.advance(2s);
    EXPECT_EQ(size(phone), QSizeF(1920, 1080));
}

TEST_F(MonitorTest, APhoneThatTurnsUpIsTakenByItsCapturerOnceAndLoggedOnce) {
    testing_support::ChannelLogCapture log({{&AppLogging::deviceMonitoring, &AppLogging::setDeviceMonitoring}});
    const auto phone = phoneStream(QStringLiteral("phone-1"), QSizeF(1280, 720));
    const auto elsewhere = phoneStream(QStringLiteral("phone-1"), QSizeF(1280, 720));
    start({Scene(QStringLiteral("Selected"), {phone}), Scene(QStringLiteral("Other"), {elsewhere})});

    clock_.advance(2s);
    EXPECT_EQ(capturerOf(phone)->reconnects, 0) << "no device yet: nothing to reconnect";

    registry_->add(FakeCaptureDeviceRegistry::muxedDevice(QStringLiteral("phone-1"), QStringLiteral("Pocket")));
    clock_.advance(2s);
    clock_.advance(2s);
    EXPECT_EQ(capturerOf(phone)->reconnects, 1);
    EXPECT_EQ(log.count("Cool! Created a device ", /*prefix*/ true), 1);
    EXPECT_EQ(factory_->capturers.count(elsewhere->id()), 0u) << "other scenes cost nothing";
}

TEST_F(MonitorTest, APhoneWhoseCapturerCannotTellASizeIsLeftAlone) {
    const auto phone = phoneStream(QStringLiteral("phone-1"), QSizeF(1280, 720));
    factory_->plainCapturers.insert(phone->id());
    start({Scene(QStringLiteral("Selected"), {phone})});
    registry_->add(FakeCaptureDeviceRegistry::muxedDevice(QStringLiteral("phone-1"), QStringLiteral("Pocket")));
    clock_.settle();
    published_ = 0; // the arrival marked it connected

    clock_.advance(6s);
    EXPECT_EQ(size(phone), QSizeF(1280, 720));
    EXPECT_EQ(published_, 0);
}

TEST_F(MonitorTest, OrdinaryCamerasAreNotPhones) {
    // What Linux discovery gives: no camera is a phone, so the check leaves them alone.
    const auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("A"));
    camera->setSize(QSizeF(640, 480));
    start({Scene(QStringLiteral("Selected"), {camera})});
    capturerOf(camera)->lastSeen = QSizeF(1920, 1080);

    clock_.advance(10s);
    EXPECT_EQ(size(camera), QSizeF(640, 480));
    EXPECT_EQ(published_, 0);
}

TEST_F(MonitorTest, EventsAfterTheMonitorIsGoneDoNothing) {
    const auto camera = std::make_shared<AVFVideoCaptureDeviceStream>(QStringLiteral("cam-1"), QStringLiteral("A"));
    camera->setConnected(false);
    start({Scene(QStringLiteral("Selected"), {camera})});
    monitor_.reset();

    registry_->add(FakeCaptureDeviceRegistry::camera(QStringLiteral("cam-1"), QStringLiteral("Cam")));
    clock_.advance(5s);
    EXPECT_FALSE(connected(camera));
}

} // namespace

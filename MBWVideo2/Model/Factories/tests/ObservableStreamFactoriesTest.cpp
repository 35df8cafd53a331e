// The observable menu: rebuilt when cameras or displays come and go, over stand-in sources and over the
// capture-device discovery of a scripted registry.
#include "MBWVideo2/Model/Factories/ObservableStreamFactories.h"

#include "MBWVideo2/Model/Factories/tests/FactoryStandIns.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

using namespace mbw;
using factory_test::screen;
using factory_test::titles;
using factory_test::StubCameraSource;
using factory_test::StubOpenPanel;
using factory_test::StubScreenSource;
using platform::CaptureDeviceType;
using platform::FakeCaptureDeviceRegistry;

namespace {

// The entry ids as a set, so that two states of the menu can be tested for a shared entry.
QSet<QUuid> ids(const StreamFactoryList& list) {
    QSet<QUuid> out;
    for (const auto& entry : list)
        out.insert(entry->id);
    return out;
}

// The part of the menu that does not depend on devices: the whole list when there are no cameras
// or displays. Its own "Divider" parts the file entry from the three that follow.
const QStringList kObservableStreamFactoriesMiddle{"Picture/movie...", "Divider", "Application window...", "Application & File/Doc...",
                          "URL/Website..."};

// A menu over stub sources that starts with one display, "Main", and no camera. Two sinks record
// what it sends out: every published list and the number of change announcements.
class ObservableMenu : public ::testing::Test {
protected:
    std::shared_ptr<StubCameraSource> cameras = std::make_shared<StubCameraSource>();
    std::shared_ptr<StubScreenSource> screens = std::make_shared<StubScreenSource>();
    std::shared_ptr<ObservableStreamFactories> menu;
    // Already holds the starting list after SetUp, as the publisher gives the current menu on
    // subscription. Tests therefore compare sizes before and after a change.
    std::vector<StreamFactoryList> published;
    int announcements = 0;
    // Declared last and so destroyed first: the sinks are gone before the members they write to.
    platform::CancellableSet subscriptions;

    void SetUp() override {
        // Set before the menu is made, so that "Main" is part of the first build and not the
        // result of a change.
        screens->setScreens({screen(1, "Main")});
        menu = ObservableStreamFactories::make({cameras, screens, std::make_shared<StubOpenPanel>()});
        menu->allFactoriesPublisher().sink([this](const StreamFactoryList& list) { published.push_back(list); })
            .store(subscriptions);
        menu->objectWillChange().sink([this](const platform::Unit&) { ++announcements; }).store(subscriptions);
    }
};

} // namespace

TEST_F(ObservableMenu, FollowsCamerasAndDisplaysAddedAndRemoved) {
    EXPECT_EQ(titles(menu->allFactories()), kObservableStreamFactoriesMiddle + QStringList({"Divider", "Main"}));

    struct Step {
        const char* what;
        std::function<void()> change;
        QStringList expected;
    };
    // The steps build on one another: each starts from the cameras and displays the one before it
    // left, so their order matters. The last one ends with the fixed part alone, without a
    // trailing divider.
    const Step steps[] = {
        {"a camera connected", [&] { cameras->connect("c1", "Cam"); },
         QStringList{"Cam", "Divider"} + kObservableStreamFactoriesMiddle + QStringList{"Divider", "Main"}},
        {"a display added", [&] { screens->add(screen(2, "Projector")); },
         QStringList{"Cam", "Divider"} + kObservableStreamFactoriesMiddle + QStringList{"Divider", "Main", "Projector"}},
        {"the main display removed", [&] { screens->remove(1); },
         QStringList{"Cam", "Divider"} + kObservableStreamFactoriesMiddle + QStringList{"Divider", "Projector"}},
        {"the camera disconnected", [&] { cameras->disconnect("c1"); }, kObservableStreamFactoriesMiddle + QStringList{"Divider", "Projector"}},
        {"the last display removed", [&] { screens->remove(2); }, kObservableStreamFactoriesMiddle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Taken before the change, since afterwards the menu hands out only the new entries.
        const QSet<QUuid> before = ids(menu->allFactories());
        const int announcedBefore = announcements;
        const std::size_t publishedBefore = published.size();
        step.change();
        const StreamFactoryList now = menu->allFactories();
        EXPECT_EQ(titles(now), step.expected);
        EXPECT_FALSE(before.intersects(ids(now))) << "every entry is new after a rebuild";
        // Exactly one more: a missed rebuild would leave the count as it was, and a source
        // subscribed to twice would raise it by two.
        EXPECT_EQ(announcements, announcedBefore + 1);
        // Must hold before back() is read, or an old list would be compared.
        ASSERT_EQ(published.size(), publishedBefore + 1);
        EXPECT_EQ(titles(published.back()), step.expected);
    }
}

TEST_F(ObservableMenu, AStaleDisplayEntryMakesNothingOnceTheListIsRebuilt) {
    screens->add(screen(2, "Projector"));
    // Displays close the menu in the order of their source, so the one just added is the last
    // entry. Holding it keeps the entry alive after the menu has dropped it.
    const auto stale = menu->allFactories().back();
    ASSERT_EQ(stale->name, "Projector");
    // Shows that the entry works while its display is attached, so that the null further down can
    // only come from the removal.
    ASSERT_NE(stale->create(), nullptr);

    screens->remove(2);
    EXPECT_FALSE(titles(menu->allFactories()).contains("Projector"));
    EXPECT_EQ(stale->create(), nullptr) << "kept across the rebuild, the entry no longer makes a stream";
}

// The cameras are connected as external, phone, built-in, an order that differs from the expected
// one: the built-in camera must come first because of its flags and not its place in the list.
TEST_F(ObservableMenu, CameraSelectionsReadTheCurrentList) {
    cameras->connect("ext", "External", StreamFactoryFlags::externalCamera);
    cameras->connect("phone", "Phone", StreamFactoryFlags::iOSCamera);
    cameras->connect("built", "Built-in", StreamFactoryFlags::builtInCamera);
    const auto names = [](const std::vector<std::shared_ptr<AbstractDeviceStreamFactory>>& entries) {
        QStringList out;
        for (const auto& e : entries)
            out << e->name;
        return out;
    };
    EXPECT_EQ(names(menu->cameraFactories()), (QStringList{"Built-in", "External"}));
    EXPECT_EQ(names(menu->iOSFactories()), QStringList{"Phone"});
    // The getter builds its result from the current menu, so the phone is gone without any further
    // call.
    cameras->disconnect("phone");
    EXPECT_TRUE(menu->iOSFactories().empty());
}

TEST_F(ObservableMenu, ChangesAfterTheListIsGoneDoNothing) {
    std::weak_ptr<ObservableStreamFactories> weak = menu;
    // The fixture's own sinks go first, so that only the subscriptions set up in make() could
    // still hold the menu.
    subscriptions.clear();
    menu.reset();
    EXPECT_TRUE(weak.expired()) << "the sources' subscriptions do not keep the list alive";
    // The sources outlive the menu and still announce; the test passes if these two calls run
    // without reaching the destroyed list.
    cameras->connect("c1", "Cam");
    screens->add(screen(2, "Projector"));
}

// ---- Over the capture-device discovery of a scripted registry

namespace {

// Puts a scripted registry in place of the process-wide one. This happens in SetUp, before a test
// makes its RegistryCameraSource, and is undone in TearDown so that the next test does not find
// these devices.
class DiscoveredCameras : public ::testing::Test {
protected:
    std::shared_ptr<FakeCaptureDeviceRegistry> registry = std::make_shared<FakeCaptureDeviceRegistry>();
    void SetUp() override { platform::CaptureDeviceRegistry::setCurrent(registry); }
    void TearDown() override { platform::CaptureDeviceRegistry::setCurrent(nullptr); }
};

} // namespace

// The devices are added as "b", "A", "FaceTime", and expected as "FaceTime", "A", "b": the
// built-in camera leads although it came last, and the others follow by name instead of by the
// order they were added in.
TEST_F(DiscoveredCameras, BuiltInCameraFirstThenByNameWithPhonesFlagged) {
    registry->add(FakeCaptureDeviceRegistry::camera("b-id", "b"));
    registry->add(FakeCaptureDeviceRegistry::muxedDevice("phone-id", "A"));
    registry->add(FakeCaptureDeviceRegistry::camera("builtin-id", "FaceTime", CaptureDeviceType::BuiltInWideAngleCamera));
    registry->add(FakeCaptureDeviceRegistry::microphone("mic-id", "Mic"));

    auto menu = ObservableStreamFactories::make(
        {std::make_shared<RegistryCameraSource>(), std::make_shared<StubScreenSource>(), std::make_shared<StubOpenPanel>()});
    const StreamFactoryList list = menu->allFactories();
    // Guards the indexing below. The full menu here has 9 entries: 3 cameras, a divider and the 5
    // fixed ones, as the stub has no displays.
    ASSERT_GE(list.size(), 3u);
    struct Expected {
        QString id;
        StreamFactoryFlags flags;
    };
    const Expected expected[] = {{"builtin-id", StreamFactoryFlags::externalCamera},
                                 {"phone-id", StreamFactoryFlags::iOSCamera},
                                 {"b-id", StreamFactoryFlags::externalCamera}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto entry = std::dynamic_pointer_cast<AbstractDeviceStreamFactory>(list[i]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->device->uniqueID(), expected[i].id);
        // The entry's flags are optional: an entry without any fails here too.
        EXPECT_EQ(entry->flags, expected[i].flags);
        // Runs the entry's action to show that the stream gets the same device id and flags that
        // the entry displays.
        const auto stream = std::dynamic_pointer_cast<AVFVideoCaptureDeviceStream>(entry->create());
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->deviceID(), expected[i].id);
        EXPECT_EQ(stream->flags(), expected[i].flags);
    }
    // The divider comes straight after the three cameras, which leaves no place for a fourth
    // device.
    EXPECT_EQ(list[3]->name, "Divider");
    EXPECT_FALSE(titles(list).contains("Mic")) << "microphones are no camera entries";
}

TEST_F(DiscoveredCameras, EveryDeviceEventRebuildsTheList) {
    auto menu = ObservableStreamFactories::make(
        {std::make_shared<RegistryCameraSource>(), std::make_shared<StubScreenSource>(), std::make_shared<StubOpenPanel>()});
    EXPECT_EQ(titles(menu->allFactories()), kObservableStreamFactoriesMiddle);

    struct Step {
        const char* what;
        std::function<void()> change;
        QStringList expected;
    };
    // The microphone step expects the same titles as the step before it, so only the id check in
    // the loop can tell that the list was rebuilt.
    const Step steps[] = {
        {"a camera plugged in", [&] { registry->add(FakeCaptureDeviceRegistry::camera("cam", "Webcam")); },
         QStringList{"Webcam", "Divider"} + kObservableStreamFactoriesMiddle},
        {"a microphone plugged in", [&] { registry->add(FakeCaptureDeviceRegistry::microphone("mic", "Mic")); },
         QStringList{"Webcam", "Divider"} + kObservableStreamFactoriesMiddle},
        {"the camera unplugged", [&] { registry->remove("cam"); }, kObservableStreamFactoriesMiddle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const QSet<QUuid> before = ids(menu->allFactories());
        step.change();
        EXPECT_EQ(titles(menu->allFactories()), step.expected);
        EXPECT_FALSE(before.intersects(ids(menu->allFactories()))) << "rebuilt on every device event";
    }
}

// Discovery over the scripted registry: which devices count, their order, the built-in camera, lookups by id.
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"
#include "MBWVideo2/Extensions/AVFDeviceEvent.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using mbw::AVCaptureDeviceExtensions;
using mbw::AVCaptureDevicePtr;
using platform::CaptureDeviceDescription;
using platform::CaptureDeviceType;
using platform::FakeCaptureDeviceRegistry;

namespace {

// Keeps the list order, so one comparison checks both which devices are there and how they are
// ordered.
QStringList namesOf(const std::vector<AVCaptureDevicePtr>& devices) {
    QStringList names;
    for (const AVCaptureDevicePtr& device : devices)
        names << device->localizedName();
    return names;
}
// Ids tell devices apart where names are equal or differ only in case.
QStringList idsOf(const std::vector<AVCaptureDevicePtr>& devices) {
    QStringList ids;
    for (const AVCaptureDevicePtr& device : devices)
        ids << device->uniqueID();
    return ids;
}

// External is the default kind, the one discoverOtherDevices asks for; a built-in camera has to
// name its kind.
CaptureDeviceDescription camera(const QString& id, const QString& name,
                                CaptureDeviceType type = CaptureDeviceType::ExternalUnknown) {
    return FakeCaptureDeviceRegistry::camera(id, name, type);
}
CaptureDeviceDescription builtInCamera(const QString& id, const QString& name) {
    return camera(id, name, CaptureDeviceType::BuiltInWideAngleCamera);
}
CaptureDeviceDescription microphone(const QString& id, const QString& name,
                                    CaptureDeviceType type = CaptureDeviceType::ExternalUnknown) {
    return FakeCaptureDeviceRegistry::microphone(id, name, type);
}
CaptureDeviceDescription phone(const QString& id, const QString& name) {
    return FakeCaptureDeviceRegistry::muxedDevice(id, name);
}

// Installs a scripted registry for one test and puts the system one back afterwards.
class Discovery : public ::testing::Test {
protected:
    // Replaces the whole registry, including the empty one from SetUp. Discovery asks for the
    // current registry at each call, so the new devices count from the next call on.
    void install(std::vector<CaptureDeviceDescription> devices) {
        registry = std::make_shared<FakeCaptureDeviceRegistry>(std::move(devices));
        platform::CaptureDeviceRegistry::setCurrent(registry);
    }
    // Starts with no devices, so those of the machine running the tests cannot show up in the
    // results.
    void SetUp() override { install({}); }
    // The current registry is shared by the whole process; without this reset the scripted one
    // would stay in place for later tests.
    void TearDown() override { platform::CaptureDeviceRegistry::setCurrent(nullptr); }

    // The same object that discovery reads, kept so that a test can add and remove devices after
    // installing it.
    std::shared_ptr<FakeCaptureDeviceRegistry> registry;
};

} // namespace

TEST_F(Discovery, StandardTypesInOrder) {
    EXPECT_EQ(AVCaptureDeviceExtensions::standardTypes(),
              (std::vector<CaptureDeviceType>{CaptureDeviceType::BuiltInMicrophone,
                                              CaptureDeviceType::BuiltInWideAngleCamera,
                                              CaptureDeviceType::ExternalUnknown}));
}

TEST_F(Discovery, NameOrderIgnoresCaseKeepsTiesAndComparesCodePoints) {
    // One row of the table: the names go in as listed and must come out as `expected`.
    struct Case {
        const char* what;
        QStringList names;    // in registry order
        QStringList expected; // as sorted
    };
    const std::vector<Case> cases{
        {"case does not matter", {"CAMERA C", "camera b", "Camera A"}, {"Camera A", "camera b", "CAMERA C"}},
        {"names equal but for case keep registry order", {"cam", "CAM", "Cam"}, {"cam", "CAM", "Cam"}},
        {"composed and decomposed accents are one name",
         {QString::fromUtf8("e\u0301cran 2"), QString::fromUtf8("\u00e9cran 1")},
         {QString::fromUtf8("\u00e9cran 1"), QString::fromUtf8("e\u0301cran 2")}},
        // UTF-16 would put U+1F4F7 (a surrogate pair, 0xD83D...) before U+FF21 (0xFF21); scalar values do not.
        {"outside the basic plane sorts by scalar value",
         {QString::fromUtf8("\U0001F4F7 cam"), QString::fromUtf8("\uFF21 cam")},
         {QString::fromUtf8("\uFF21 cam"), QString::fromUtf8("\U0001F4F7 cam")}},
        {"empty list", {}, {}},
    };
    for (const Case& c : cases) {
        // Adds the row's description to a failure message, since all rows share the one assertion
        // below.
        SCOPED_TRACE(c.what);
        std::vector<AVCaptureDevicePtr> devices;
        // The devices are made directly, with their list position as id, because sortedDevices
        // works on its argument and does not read the registry.
        for (int i = 0; i < c.names.size(); ++i)
            devices.push_back(platform::CaptureDevice::make(camera(QString::number(i), c.names[i])));
        EXPECT_EQ(namesOf(AVCaptureDeviceExtensions::sortedDevices(devices)), c.expected);
    }
}

TEST_F(Discovery, NoBuiltInCameraLeavesTheOthers) {
    // The microphone has the same external kind as the cameras, so only the media type keeps it
    // out of the video lists.
    install({camera("b", "B cam"), camera("a", "A cam"), microphone("m", "Mic")});
    EXPECT_EQ(AVCaptureDeviceExtensions::discoverBuiltInCameraDevice(), nullptr);
    EXPECT_EQ(AVCaptureDeviceExtensions::discoverBuiltInCamera(), nullptr);
    EXPECT_EQ(idsOf(AVCaptureDeviceExtensions::availableVideoDevices()),
              idsOf(AVCaptureDeviceExtensions::discoverOtherDevices()));
    EXPECT_EQ(namesOf(AVCaptureDeviceExtensions::availableVideoDevices()), QStringList({"A cam", "B cam"}));
}

TEST_F(Discovery, TheBuiltInCameraComesFirstOutsideTheNameSort) {
    // By name "Zebra Built-in" would come last, so finding it first shows that it bypasses the
    // sort. "internal-2" appears in neither list: only the first built-in camera is taken, and the
    // others must be external.
    install({camera("ext", "Aardvark Cam"), builtInCamera("internal", "Zebra Built-in"),
             builtInCamera("internal-2", "Second Built-in"), phone("phone", "Anne's Phone")});
    const AVCaptureDevicePtr builtIn = AVCaptureDeviceExtensions::discoverBuiltInCameraDevice();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->uniqueID(), "internal") << "the first one the registry lists";
    // The phone sorts before the external camera among the others, but after the built-in camera overall.
    EXPECT_EQ(namesOf(AVCaptureDeviceExtensions::discoverOtherDevices()),
              QStringList({"Aardvark Cam", "Anne's Phone"}));
    EXPECT_EQ(idsOf(AVCaptureDeviceExtensions::availableVideoDevices()), QStringList({"internal", "ext", "phone"}));
}

TEST_F(Discovery, PhonesAreListedInRegistryOrderAndSortedAmongTheOthers) {
    // Registry order is p2, c, p1. The sort keys begin with "zed", "mid" and "abe", so the merged
    // list comes out as p1, c, p2, while the phones alone stay p2, p1.
    install({phone("p2", "Zed's Phone"), camera("c", "Mid Cam"), phone("p1", "Abe's Phone")});
    EXPECT_EQ(idsOf(AVCaptureDeviceExtensions::discoverConnectediOSDevices()), QStringList({"p2", "p1"}));
    EXPECT_EQ(idsOf(AVCaptureDeviceExtensions::discoverOtherDevices()), QStringList({"p1", "c", "p2"}));
}

TEST_F(Discovery, TwoCamerasWhoseNamesDifferOnlyInCaseBothInRegistryOrder) {
    // Both names give the key "usb camera", so the stable sort leaves them as listed. Equal names
    // are not merged: both devices stay.
    install({camera("upper", "USB CAMERA"), camera("lower", "usb camera")});
    EXPECT_EQ(idsOf(AVCaptureDeviceExtensions::discoverOtherDevices()), QStringList({"upper", "lower"}));
}

TEST_F(Discovery, AudioDevicesAreOnlyThoseThatDeliverAudio) {
    // The camera's kind is among standardTypes(), so it is the audio media type that excludes it.
    // The USB microphone comes in through the external kind, and "built-in mic" sorts before "usb
    // mic".
    install({builtInCamera("cam", "A Camera"), microphone("usb", "USB Mic"),
             microphone("internal", "built-in mic", CaptureDeviceType::BuiltInMicrophone), phone("phone", "Phone")});
    EXPECT_EQ(idsOf(AVCaptureDeviceExtensions::discoverAudioDevices()), QStringList({"internal", "usb"}));
}

TEST_F(Discovery, EveryCallLooksAgain) {
    // Nothing may be cached between calls: the list goes from empty to one device and back, and
    // the id lookup must forget the removed device too.
    EXPECT_TRUE(AVCaptureDeviceExtensions::availableVideoDevices().empty());
    registry->add(camera("new", "New Cam"));
    EXPECT_EQ(idsOf(AVCaptureDeviceExtensions::availableVideoDevices()), QStringList({"new"}));
    registry->remove("new");
    EXPECT_TRUE(AVCaptureDeviceExtensions::availableVideoDevices().empty());
    EXPECT_EQ(AVCaptureDeviceExtensions::deviceWithUniqueID("new"), nullptr);
}

TEST_F(Discovery, TheOptInChangesNothing) {
    install({camera("c", "Cam")});
    AVCaptureDeviceExtensions::optInToSeeingiOSDevicesAsCameras();
    EXPECT_TRUE(AVCaptureDeviceExtensions::discoverConnectediOSDevices().empty());
    // The single lookup belongs to the discovery call just above, so the opt-in itself did not
    // query the registry.
    EXPECT_EQ(registry->lookups(), 1);
}

TEST_F(Discovery, AnAbsentIdentifierNeverMatches) {
    // A device listed without an id must not be taken for a stream that has none.
    install({camera("", "Id-less"), builtInCamera("b", "Built-in")});
    EXPECT_EQ(AVCaptureDeviceExtensions::deviceWithUniqueID(""), nullptr);
    EXPECT_EQ(AVCaptureDeviceExtensions::deviceWithUniqueID("missing"), nullptr);
    // A match on a real id shows that the nulls above come from the ids asked for, not from a
    // registry that finds nothing.
    ASSERT_NE(AVCaptureDeviceExtensions::deviceWithUniqueID("b"), nullptr);
    EXPECT_EQ(AVCaptureDeviceExtensions::deviceWithUniqueID("b")->localizedName(), "Built-in");
}

TEST_F(Discovery, LookupsFromAnyThreadWhileDevicesComeAndGo) {
    install({camera("steady", "Steady")});
    // Declared before `churn` so that it outlives the task: the future from std::async waits for
    // its thread when destroyed. The limit of 300 rounds ends that wait even if a failed assertion
    // returns before `stop` is set.
    std::atomic<bool> stop{false};
    auto churn = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            registry->add(camera("flicker", "Flicker"));
            registry->remove("flicker");
        }
    });
    std::vector<std::future<bool>> readers;
    for (int t = 0; t < 3; ++t) {
        // Each reader reports through its return value, so the expectation is evaluated on the
        // test's own thread. "steady" is never removed, so a null lookup would mean that changes
        // to another device disturbed it.
        readers.push_back(std::async(std::launch::async, [] {
            for (int i = 0; i < 300; ++i) {
                if (!AVCaptureDeviceExtensions::deviceWithUniqueID("steady"))
                    return false;
                // The result is ignored because it depends on timing: "Flicker" may or may not be
                // listed at that moment. The call is there to enumerate while the registry
                // changes.
                AVCaptureDeviceExtensions::availableVideoDevices();
            }
            return true;
        }));
    }
    for (auto& reader : readers) {
        // The time limit turns a deadlock into a reported failure. It relies on
        // std::launch::async, since a deferred task would return `deferred` here instead of
        // `ready`.
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(reader.get());
    }
    // Set only after the readers have finished, so the changes are not cut short while they are
    // still looking.
    stop = true;
    ASSERT_EQ(churn.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(Discovery, RegistryEventsBecomeDeviceEvents) {
    std::vector<mbw::AVFDeviceEvent> events;
    platform::AnyCancellable subscription = registry->events().sink(
        [&](const platform::CaptureDeviceEvent& event) { events.push_back(mbw::AVFDeviceEvent::from(event)); });
    const AVCaptureDevicePtr added = registry->add(camera("c", "Cam"));
    registry->remove("c");
    // The count is read without waiting, so the test relies on add and remove delivering their
    // events before they return. It is fatal because the lines below index the vector.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, mbw::StreamEvent::streamOnline);
    // Compares pointers: the event must carry the very object that add returned, not an equal
    // copy.
    EXPECT_EQ(events[0].device, added);
    EXPECT_EQ(events[1].event, mbw::StreamEvent::streamOffline);
    EXPECT_EQ(events[1].device->uniqueID(), "c") << "the departing device still carries its id";
}

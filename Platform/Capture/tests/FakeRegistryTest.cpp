// The scripted registry: what it lists, the events of add and remove, and the process-wide slot.
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Capture/tests/CaptureTestHelpers.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

namespace {

using testing_support::idsOf;

// Exercises the fake device registry: its list, the events it sends, lookup by id, and the slot
// that holds the registry for the whole process. Tests subscribe to the event stream, change the
// registry and compare what was heard with what is listed. Each record keeps the device object
// next to its id, so a test can check that an event carries the very object from the list and not
// an equal copy. The last test makes the same calls from several threads.
struct Recorded {
    CaptureDeviceEvent::Kind kind;
    QString id;
    CaptureDevicePtr device;
};

} // namespace

TEST(FakeCaptureDeviceRegistry, AddAndRemovePublishOneEventEachWithTheListedObject) {
    FakeCaptureDeviceRegistry registry({FakeCaptureDeviceRegistry::camera("cam-1", "Cam One")});
    std::vector<Recorded> events;
    AnyCancellable subscription = registry.events().sink([&](const CaptureDeviceEvent& event) {
        events.push_back({event.kind, event.device->uniqueID(), event.device});
    });

    const CaptureDevicePtr mic = registry.add(FakeCaptureDeviceRegistry::microphone("mic-1", "Mic"));
    EXPECT_EQ(idsOf(registry.devices()), QStringList({"cam-1", "mic-1"}));
    // Taken before the removal, as afterwards the list no longer holds the object to compare with.
    const CaptureDevicePtr listedCamera = registry.devices().front();
    EXPECT_TRUE(registry.remove("cam-1"));
    EXPECT_FALSE(registry.remove("cam-1")) << "a second removal finds nothing";
    EXPECT_FALSE(registry.remove(""));

    // Only the one add and the one successful removal count. The two failed removals publish
    // nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CaptureDeviceEvent::Kind::Connected);
    EXPECT_EQ(events[0].device, mic);
    EXPECT_EQ(events[1].kind, CaptureDeviceEvent::Kind::Disconnected);
    EXPECT_EQ(events[1].device, listedCamera) << "the departing device is the object that was listed";
    EXPECT_EQ(idsOf(registry.devices()), QStringList({"mic-1"}));
}

TEST(FakeCaptureDeviceRegistry, ReAddingAnIdReplacesTheDeviceInPlace) {
    FakeCaptureDeviceRegistry registry({FakeCaptureDeviceRegistry::camera("a", "A"),
                                        FakeCaptureDeviceRegistry::camera("b", "B")});
    registry.add(FakeCaptureDeviceRegistry::camera("a", "A renamed"));
    const auto devices = registry.devices();
    // The replaced device keeps its place ahead of the other one. Anything that shows the list in
    // registry order does not jump when a device is described anew.
    EXPECT_EQ(idsOf(devices), QStringList({"a", "b"}));
    EXPECT_EQ(devices.front()->localizedName(), "A renamed");
}

TEST(FakeCaptureDeviceRegistry, ALateSubscriberGetsOnlyLaterEvents) {
    FakeCaptureDeviceRegistry registry;
    registry.add(FakeCaptureDeviceRegistry::camera("early", "Early"));
    QStringList seen;
    AnyCancellable subscription =
        registry.events().sink([&](const CaptureDeviceEvent& event) { seen << event.device->uniqueID(); });
    registry.add(FakeCaptureDeviceRegistry::camera("late", "Late"));
    // The earlier device is not replayed. A subscriber that needs the full picture has to read the
    // list as well.
    EXPECT_EQ(seen, QStringList({"late"}));
}

TEST(CaptureDeviceRegistry, AnEmptyIdNeverMatchesEvenADeviceListedWithoutOne) {
    CaptureDeviceDescription nameless = FakeCaptureDeviceRegistry::camera("", "No id");
    FakeCaptureDeviceRegistry registry({nameless, FakeCaptureDeviceRegistry::camera("x", "X")});
    // The nameless device is in the list, yet an empty id finds nothing, so a caller with no id
    // set does not get some device by accident.
    EXPECT_EQ(registry.deviceWithUniqueID(""), nullptr);
    ASSERT_NE(registry.deviceWithUniqueID("x"), nullptr);
    EXPECT_EQ(registry.deviceWithUniqueID("x")->localizedName(), "X");
    EXPECT_EQ(registry.deviceWithUniqueID("X"), nullptr) << "ids compare exactly";
}

TEST(CaptureDeviceRegistry, TheProcessSlotHoldsAStandInUntilReset) {
    auto fake = std::make_shared<FakeCaptureDeviceRegistry>();
    CaptureDeviceRegistry::setCurrent(fake);
    EXPECT_EQ(CaptureDeviceRegistry::current(), fake);
    // Null empties the slot, and the next read fills it with a registry for the system. This also
    // keeps the fake from leaking into tests that run later in the same process.
    CaptureDeviceRegistry::setCurrent(nullptr);
    const auto onSystem = CaptureDeviceRegistry::current();
    EXPECT_NE(onSystem, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<FakeCaptureDeviceRegistry>(onSystem), nullptr);
    EXPECT_EQ(CaptureDeviceRegistry::current(), onSystem) << "made once";
}

TEST(FakeCaptureDeviceRegistry, LookupsAndChangesFromManyThreadsAtOnce) {
    FakeCaptureDeviceRegistry registry({FakeCaptureDeviceRegistry::camera("steady", "Steady")});
    std::atomic<int> events{0};
    AnyCancellable subscription = registry.events().sink([&](const CaptureDeviceEvent&) { ++events; });
    // The threads only set this flag, and the check is made after they have joined.
    std::atomic<bool> steadyAlwaysFound{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread adds and removes an id of its own, so every removal finds its device and
            // the number of events is fixed.
            const QString id = QStringLiteral("moving-%1").arg(t);
            for (int i = 0; i < 200; ++i) {
                registry.add(FakeCaptureDeviceRegistry::camera(id, id));
                if (!registry.deviceWithUniqueID("steady"))
                    steadyAlwaysFound = false;
                registry.remove(id);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(steadyAlwaysFound);
    // Four threads, 200 rounds and two events a round make 1600. The count is read right after the
    // join, so each event must have been delivered by then.
    EXPECT_EQ(events.load(), 4 * 200 * 2);
    EXPECT_EQ(idsOf(registry.devices()), QStringList({"steady"}));
}

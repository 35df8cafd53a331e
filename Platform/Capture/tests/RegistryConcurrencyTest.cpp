// Discovery from many threads while the stand-in changes and the process-wide registry is replaced.
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"

#include "Platform/Reactive/CancellableSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

namespace {

struct Seen {
    CaptureDeviceEvent::Kind kind;
    CaptureDevicePtr device;
};

} // namespace

// Adds and removes of one id race on several threads. Whatever interleaving happens, the events must tell it in
// the order it happened: a departure names the device of the arrival just before it, never one not yet announced.
TEST(CaptureRegistryConcurrency, RacingAddsAndRemovesAreReportedInTheOrderTheyHappened) {
    FakeCaptureDeviceRegistry registry;
    std::mutex seenMutex;
    std::vector<Seen> seen;
    AnyCancellable subscription = registry.events().sink([&](const CaptureDeviceEvent& event) {
        std::lock_guard lock(seenMutex);
        seen.push_back({event.kind, event.device});
    });

    constexpr int kRounds = 5000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int pair = 0; pair < 2; ++pair) {
        threads.emplace_back([&] {
            while (!go) {}
            for (int i = 0; i < kRounds; ++i)
                registry.add(FakeCaptureDeviceRegistry::camera("x", "X"));
        });
        threads.emplace_back([&] {
            while (!go) {}
            for (int i = 0; i < kRounds; ++i)
                registry.remove("x");
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    std::lock_guard lock(seenMutex);
    CaptureDevicePtr present;
    int outOfOrder = 0;
    for (const Seen& event : seen) {
        if (event.kind == CaptureDeviceEvent::Kind::Connected) {
            present = event.device;
        } else {
            if (event.device != present)
                ++outOfOrder;
            present = nullptr;
        }
    }
    EXPECT_EQ(outOfOrder, 0) << "of " << seen.size() << " events";
    const std::vector<CaptureDevicePtr> listed = registry.devices();
    EXPECT_EQ(listed.empty() ? nullptr : listed.front(), present) << "the last event tells the final state";
}

// A subscriber may change the registry from inside its callback; its change is reported after the one it
// answers.
TEST(CaptureRegistryConcurrency, ASubscriberMayChangeTheRegistryFromItsCallback) {
    FakeCaptureDeviceRegistry registry;
    std::vector<CaptureDeviceEvent::Kind> seen;
    AnyCancellable subscription = registry.events().sink([&](const CaptureDeviceEvent& event) {
        seen.push_back(event.kind);
        if (event.kind == CaptureDeviceEvent::Kind::Connected)
            registry.remove(event.device->uniqueID());
    });
    registry.add(FakeCaptureDeviceRegistry::camera("x", "X"));
    EXPECT_EQ(seen, (std::vector{CaptureDeviceEvent::Kind::Connected, CaptureDeviceEvent::Kind::Disconnected}));
    EXPECT_TRUE(registry.devices().empty());
}

// Sessions read the process-wide registry on many threads while it changes and is replaced or dropped; hostile
// ids and names are plain data.
TEST(CaptureRegistryConcurrency, DiscoveryWhileTheRegistryChangesAndIsReplaced) {
    auto first = std::make_shared<FakeCaptureDeviceRegistry>(std::vector{
        FakeCaptureDeviceRegistry::camera("cam", "Cam"), FakeCaptureDeviceRegistry::microphone("mic", "Mic")});
    CaptureDeviceRegistry::setCurrent(first);
    std::atomic<bool> stop{false};
    std::atomic<int> looks{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto registry = CaptureDeviceRegistry::current();
                CaptureDiscoverySession session({CaptureDeviceType::ExternalUnknown}, CaptureDeviceMediaType::Video,
                                                registry);
                for (const CaptureDevicePtr& device : session.devices())
                    EXPECT_TRUE(device->hasMediaType(CaptureDeviceMediaType::Video));
                if (const CaptureDevicePtr found = registry->deviceWithUniqueID("cam")) {
                    EXPECT_EQ(found->uniqueID(), "cam");
                }
                EXPECT_EQ(registry->deviceWithUniqueID(""), nullptr);
                ++looks;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        auto next = std::make_shared<FakeCaptureDeviceRegistry>();
        next->add(FakeCaptureDeviceRegistry::camera("cam", "Cam " + QString::number(i)));
        CaptureDeviceRegistry::setCurrent(next);
        next->remove("cam");
        next->add(FakeCaptureDeviceRegistry::camera(QString(5000, QChar('/')), QString::fromUtf8("\xff\xfe:")));
        first->clear();
    }
    while (looks < 100)
        std::this_thread::yield();
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    CaptureDeviceRegistry::setCurrent(std::make_shared<FakeCaptureDeviceRegistry>());
}

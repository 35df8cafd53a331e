/*
 * Checks who hears a posted notification, on which thread and for how long. Each test builds its
 * own center, registers callbacks that record into locals captured by reference, posts, and
 * compares the record. An observer added with a null queue runs inside post() on the posting
 * thread, while one given the main queue waits until the virtual clock settles. The last two tests
 * cancel tokens, once with a delivery still queued and once while another thread keeps posting.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::DispatchQueue;
using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenterTest, PostingThreadDeliveryInOrderAndOnlyForTheName) {
    NotificationCenter center;
    std::vector<QString> heard;
    auto first = center.addObserver(QStringLiteral("kAudioDevicesChanged"), nullptr, nullptr,
                                    [&](const Notification& n) { heard.push_back(QStringLiteral("1:") + n.name); });
    auto second = center.addObserver(QStringLiteral("kAudioDevicesChanged"), nullptr, nullptr,
                                     [&](const Notification& n) { heard.push_back(QStringLiteral("2:") + n.name); });
    center.post(QStringLiteral("kAudioDevicesChanged"));
    center.post(QStringLiteral("kSomethingElse"));
    // Comparing the whole vector checks order and count together: the first observer's entry comes
    // before the second's, and the post under the other name adds no third entry.
    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("1:kAudioDevicesChanged"),
                                           QStringLiteral("2:kAudioDevicesChanged")}));
}

TEST(NotificationCenterTest, SenderFilterAndUserInfo) {
    NotificationCenter center;
    // Only the addresses of these two serve as senders; their values are never read.
    int deviceA = 0;
    int deviceB = 0;
    std::vector<QVariant> fromA;
    int fromAnyone = 0;
    auto onlyA = center.addObserver(QStringLiteral("kAudioChannelLabelChanged"), &deviceA, nullptr,
                                    [&](const Notification& n) { fromA.push_back(n.userInfo.value(QStringLiteral("channel"))); });
    auto any = center.addObserver(QStringLiteral("kAudioChannelLabelChanged"), nullptr, nullptr,
                                  [&](const Notification&) { ++fromAnyone; });
    center.post(QStringLiteral("kAudioChannelLabelChanged"), &deviceA, {{QStringLiteral("channel"), 2}});
    center.post(QStringLiteral("kAudioChannelLabelChanged"), &deviceB, {{QStringLiteral("channel"), 5}});
    // The post from deviceB carries channel 5 and must be filtered out, so only the 2 from deviceA
    // arrives here, while the observer with a null sender counts both posts.
    EXPECT_EQ(fromA, (std::vector<QVariant>{QVariant(2)}));
    EXPECT_EQ(fromAnyone, 2);
}

TEST(NotificationCenterTest, QueuedToTheMainQueueWhenAsked) {
    platform::VirtualClock clock;
    NotificationCenter center;
    std::vector<bool> onMain;
    auto token = center.addObserver(QStringLiteral("kCoreAudioDRestarted"), nullptr, DispatchQueue::main(),
                                    [&](const Notification&) { onMain.push_back(DispatchQueue::isMainThread()); });
    // Joining before the check means post() has returned, so an empty record proves that the
    // delivery was deferred and not merely late.
    std::thread([&] { center.post(QStringLiteral("kCoreAudioDRestarted")); }).join();
    EXPECT_TRUE(onMain.empty()) << "delivered on the posting thread instead of queued";
    clock.settle();
    EXPECT_EQ(onMain, (std::vector<bool>{true}));
}

TEST(NotificationCenterTest, RemovedObserverHearsNothingAgainEvenIfAlreadyQueued) {
    platform::VirtualClock clock;
    NotificationCenter center;
    int heard = 0;
    auto queued = center.addObserver(QStringLiteral("n"), nullptr, DispatchQueue::main(),
                                     [&](const Notification&) { ++heard; });
    auto direct = center.addObserver(QStringLiteral("n"), nullptr, nullptr, [&](const Notification&) { ++heard; });
    center.post(QStringLiteral("n"));
    // The direct observer has already run inside post(); the queued one is still waiting, so its
    // cancel() below has to stop a delivery that was already accepted.
    EXPECT_EQ(heard, 1);
    queued.cancel();
    direct.cancel();
    center.post(QStringLiteral("n"));
    clock.settle();
    EXPECT_EQ(heard, 1);
}

TEST(NotificationCenterTest, ObserverRemovedOnAnotherThreadWhilePostsGoOn) {
    NotificationCenter center;
    std::atomic<bool> removed{false};
    std::atomic<bool> heardAfterRemoval{false};
    std::atomic<int> heard{0};
    auto token = center.addObserver(QStringLiteral("busy"), nullptr, nullptr, [&](const Notification&) {
        // The flag is raised only after cancel() has returned, so a callback that finds it true
        // was running after the removal was complete.
        if (removed.load())
            heardAfterRemoval = true;
        ++heard;
    });
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop.load())
            center.post(QStringLiteral("busy"));
    });
    // Waiting for 100 deliveries makes sure that cancel() lands while the poster is in full flow,
    // not before its first post.
    while (heard.load() < 100)
        std::this_thread::yield();
    token.cancel();
    removed = true;
    // Keeps the poster going for a while after the removal, so that a late delivery has a chance
    // to show.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    stop = true;
    // The poster must be joined before the locals it and the callback refer to go out of scope.
    poster.join();
    EXPECT_FALSE(heardAfterRemoval.load());
}

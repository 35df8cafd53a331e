// The store runs on the main thread; calls from other threads are queued there. Run under ThreadSanitizer too.

#include "StoreTestSupport.h"

#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace store_tests;

namespace {

class StoreThreadsTest : public StoreFixture {
protected:
    // Runs work(t) on `count` threads while the main queue drains as the event loop does, then settles.
    void onThreadsWhileMainDrains(int count, const std::function<void(int)>& work) {
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < count; ++t)
            threads.emplace_back([&, t] {
                work(t);
                ++finished;
            });
        while (finished.load() < count)
            clock.settle();
        for (auto& thread : threads)
            thread.join();
        clock.settle();
    }
};

// Runs `work` on a new thread and waits for it.
template <typename Work>
void onAnotherThread(Work work) {
    std::thread(std::move(work)).join();
}

} // namespace

TEST_F(StoreThreadsTest, ADispatchFromAnotherThreadIsAppliedOnMainWithItsName) {
    store->setOnlyNamedActions(true);
    std::vector<bool> onMain;
    auto token = store->statePublisher().sink(
        [&](const Doc&) { onMain.push_back(platform::DispatchQueue::isMainThread()); });
    onMain.clear();
    onAnotherThread([&] { store->dispatch(Add{1}, QStringLiteral("Add From Worker")); });
    EXPECT_EQ(current(), items({})) << "queued, not applied on the calling thread";
    // A plain dispatch on main in between must not take the worker's name.
    store->dispatch(Add{2});
    EXPECT_FALSE(manager->canUndo());
    clock.settle();
    EXPECT_EQ(current(), items({2, 1}));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Add From Worker");
    EXPECT_EQ(manager->undoCount(), 1u);
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST_F(StoreThreadsTest, UndoRedoAndNamesFromAnotherThreadAreQueuedInCallOrder) {
    store->dispatch(Add{1}, QStringLiteral("One"));
    store->dispatch(Add{2}, QStringLiteral("Two"));
    onAnotherThread([&] {
        store->undo();
        store->undo();
        store->redo();
        store->setActionName(QStringLiteral("Three"));
        store->dispatch(Add{3});
    });
    EXPECT_EQ(current(), items({1, 2}));
    clock.settle();
    EXPECT_EQ(current(), items({1, 3}));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Three");
    EXPECT_EQ(undoNotesHeard, 3);
    onAnotherThread([&] { store->removeAllActions(); });
    clock.settle();
    EXPECT_FALSE(manager->canUndo());
}

TEST_F(StoreThreadsTest, ASliceNamedDispatchFromAnotherThreadKeepsItsName) {
    store->setOnlyNamedActions(true);
    auto slice = store->asUndoableObservableViewModel(Doc{});
    onAnotherThread([slice] { slice->dispatch(Add{1}, QStringLiteral("Add From Worker")); });
    store->dispatch(Add{2});
    clock.settle();
    EXPECT_EQ(slice->state(), items({2, 1}));
    EXPECT_EQ(manager->undoMenuItemTitle(), "Undo Add From Worker");
    EXPECT_EQ(manager->undoCount(), 1u);
}

TEST_F(StoreThreadsTest, ManyThreadsDispatchWhileMainDrains) {
    store->setOnlyNamedActions(true);
    auto slice = store->asUndoableObservableViewModel(Doc{});
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::atomic<std::size_t> sliceReads{0};
    onThreadsWhileMainDrains(kThreads, [&](int t) {
        for (int i = 0; i < kEach; ++i) {
            const int item = t * 1000 + i;
            if (i % 2 == 0)
                store->dispatch(Add{item}, QStringLiteral("Add %1").arg(item));
            else
                slice->dispatch(Add{item});
            sliceReads += slice->state().items.size(); // readable from any thread
        }
    });

    const Doc doc = current();
    ASSERT_EQ(doc.items.size(), std::size_t{kThreads * kEach});
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int> fromThread;
        std::copy_if(doc.items.begin(), doc.items.end(), std::back_inserter(fromThread),
                     [t](int item) { return item / 1000 == t; });
        EXPECT_TRUE(std::is_sorted(fromThread.begin(), fromThread.end())) << "thread " << t << " kept its order";
    }
    EXPECT_EQ(manager->undoCount(), std::size_t{kThreads * kEach / 2}) << "one step per named dispatch";
    EXPECT_EQ(slice->state(), doc);
}

// Workers name their next change with setActionName, then dispatch it, while the main thread drains its queue the
// way the event loop does. Every change must become one step under its own thread's name, whichever turns the main
// queue takes between the two calls.
TEST_F(StoreThreadsTest, ANameSetOnAThreadNamesThatThreadsNextDispatchWhileMainDrains) {
    store->setOnlyNamedActions(true);
    constexpr int kThreads = 2;
    constexpr int kEach = 200;
    onThreadsWhileMainDrains(kThreads, [&](int t) {
        for (int i = 0; i < kEach; ++i) {
            const int item = t * 1000 + i;
            store->setActionName(QStringLiteral("Add %1").arg(item));
            std::this_thread::yield();
            store->dispatch(Add{item});
        }
    });

    ASSERT_EQ(current().items.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(manager->undoCount(), std::size_t{kThreads * kEach}) << "a step for every named change";
    // Each step adds one item; its name must be the one set for that item.
    int misnamed = 0;
    while (manager->canUndo()) {
        const QString name = manager->undoActionName();
        const int added = current().items.back();
        misnamed += name != QStringLiteral("Add %1").arg(added);
        manager->undo();
        clock.settle();
    }
    EXPECT_EQ(misnamed, 0);
}

TEST_F(StoreThreadsTest, ANameSetOnAThreadNamesNothingElse) {
    store->setOnlyNamedActions(true);
    std::thread worker([&] { store->setActionName(QStringLiteral("Worker's")); });
    worker.join();
    store->dispatch(Add{1}); // on main: not the worker's change
    // A later thread, which may get the ended worker's id, has no name waiting either.
    onAnotherThread([&] { store->dispatch(Add{2}); });
    clock.settle();
    EXPECT_EQ(current(), items({1, 2}));
    EXPECT_FALSE(manager->canUndo());

    // A name set and then dropped by removeAllActions names nothing.
    onAnotherThread([&] {
        store->setActionName(QStringLiteral("Dropped"));
        store->removeAllActions();
        store->dispatch(Add{3});
    });
    clock.settle();
    EXPECT_EQ(current(), items({1, 2, 3}));
    EXPECT_FALSE(manager->canUndo());
}

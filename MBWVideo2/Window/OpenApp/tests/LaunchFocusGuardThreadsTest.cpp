// Guards of launches made on several threads at once, checking on several pool queues, over one desktop: what they
// share is read and written under its lock, and every guard lets go once its time is up (run under ThreadSanitizer).
#include "MBWVideo2/Window/OpenApp/LaunchFocusGuard.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using mbw::LaunchFocusGuard;

namespace {

// Our windows 10 and 11; launched windows 20 and up come up taking the keyboard, from any thread.
class SharedForeground final : public mbw::ForegroundControl {
public:
    std::uint32_t activeWindow() override {
        std::lock_guard lock(mutex_);
        return active_;
    }
    bool isOwnWindow(std::uint32_t window) override { return window == 10 || window == 11; }
    std::vector<std::uint32_t> stacking() override {
        std::lock_guard lock(mutex_);
        return stack_;
    }
    void activate(std::uint32_t window) override {
        std::lock_guard lock(mutex_);
        active_ = window;
        std::erase(stack_, window);
        stack_.push_back(window);
    }
    void restackBelow(std::uint32_t window, std::uint32_t sibling) override {
        std::lock_guard lock(mutex_);
        std::erase(stack_, window);
        stack_.insert(std::find(stack_.begin(), stack_.end(), sibling), window);
    }
    void map(std::uint32_t window) {
        std::lock_guard lock(mutex_);
        stack_.push_back(window);
        active_ = window;
    }

private:
    std::mutex mutex_;
    std::vector<std::uint32_t> stack_{10, 11};
    std::uint32_t active_ = 11;
};

TEST(LaunchFocusGuardThreads, LaunchesOnSeveralThreadsShareTheGuardsAndAllEnd) {
    constexpr int kThreads = 4;
    constexpr int kLaunchesEach = 20;
    const auto scheduler = std::make_shared<platform::VirtualScheduler>();
    std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
    for (int i = 0; i < kThreads; ++i) {
        queues.push_back(platform::DispatchQueue::makeSerial("guard " + std::to_string(i)));
        queues.back()->setScheduler(scheduler);
    }
    // Each check done before the clock moves on, so that the next is on the clock.
    const auto settle = [&] {
        for (const auto& queue : queues)
            queue->sync([] {});
    };
    const auto desktop = std::make_shared<SharedForeground>();
    std::atomic<int> done{0};
    std::vector<std::thread> launchers;
    for (int t = 0; t < kThreads; ++t) {
        launchers.emplace_back([&, t] {
            for (int i = 0; i < kLaunchesEach; ++i) {
                const std::uint32_t first = 20 + static_cast<std::uint32_t>((t * kLaunchesEach + i) * 2);
                // Every other launch has no test of its own: every other program's window counts as launched.
                LaunchFocusGuard::WindowTest test;
                if (i % 2)
                    test = [first](std::uint32_t w) { return w == first || w == first + 1; };
                LaunchFocusGuard::watch(desktop, test, queues[static_cast<std::size_t>(t)]);
                desktop->map(first);
            }
            done.fetch_add(1);
        });
    }
    // The checks run while launches are still being made.
    while (done.load() < kThreads)
        scheduler->advance(LaunchFocusGuard::kCheckPeriod, settle);
    for (auto& launcher : launchers)
        launcher.join();
    scheduler->advance(LaunchFocusGuard::kWatchTime + LaunchFocusGuard::kCheckPeriod * 2, settle);
    settle();
    // No guard looks any more, nor holds the desktop.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    EXPECT_EQ(desktop.use_count(), 1);
}

} // namespace

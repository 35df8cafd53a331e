/*
 * Keeps a table of when each window capturer last delivered an image and runs a repeating timer
 * while that table has recent entries. A report passes from activityPublisher_ into record(),
 * which stamps it and pokes checkingPublisher_; the throttled and debounced checks then prune the
 * table on the main queue and start or stop the timer. Each tick only asks the shared WindowFinder
 * for a refresh. The table is shared between threads under activityLock_, whereas timer_ has no
 * lock and relies on the main queue.
 */
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <mutex>
#include <vector>

namespace mbw {
namespace {

std::mutex sharedMutex;
std::shared_ptr<WindowCapturerNotifications>& sharedSlot() {
    static auto* const slot = new std::shared_ptr<WindowCapturerNotifications>; // outlives static teardown
    return *slot;
}

platform::Instant now() {
    return platform::DispatchQueue::main()->scheduler()->now();
}

} // namespace

std::shared_ptr<WindowCapturerNotifications> WindowCapturerNotifications::shared() {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_shared<WindowCapturerNotifications>(Key{});
        // Subscribing has to wait until make_shared has returned: weak_from_this() is empty inside
        // the constructor, and the sinks would then never reach the hub.
        slot->listen();
    }
    return slot;
}

void WindowCapturerNotifications::resetSharedForTesting() {
    std::shared_ptr<WindowCapturerNotifications> dropped; // released outside the lock
    std::lock_guard lock(sharedMutex);
    dropped = std::exchange(sharedSlot(), nullptr);
}

WindowCapturerNotifications::WindowCapturerNotifications(Key) {}

WindowCapturerNotifications::~WindowCapturerNotifications() {
    subscriptions_.clear();
    stopTimer();
}

void WindowCapturerNotifications::listen() {
    // The hub owns these subscriptions, so a strong capture would form a cycle and its destructor
    // would never run.
    const std::weak_ptr<WindowCapturerNotifications> weak = weak_from_this();
    subscriptions_.insert(activityPublisher_.sink([weak](const std::shared_ptr<AbstractCapturer>& capturer) {
        if (const auto self = weak.lock())
            self->record(capturer);
    }));
    const auto main = platform::DispatchQueue::main();
    const auto check = [weak](const platform::Unit&) {
        if (const auto self = weak.lock())
            self->checkCapturerCount();
    };
    // A check at most once a second while reports keep coming, and one after they pause. The debounce alone would
    // wait for a pause that a capturer delivering at its frame rate never makes, so the slow timer would never
    // start while windows are being captured.
    const platform::Publisher<platform::Unit> throttled = checkingPublisher_.throttle(1.0, main, true);
    subscriptions_.insert(throttled.sink(check));
    subscriptions_.insert(throttled.debounce(1.0, main).sink(check));
}

void WindowCapturerNotifications::record(const std::shared_ptr<AbstractCapturer>& capturer) {
    if (capturer) {
        const platform::Instant when = now();
        // Assignment overwrites the earlier time, so a capturer has one entry however many images
        // it delivers.
        activityLock_.write([&] { activity_[capturer] = when; });
    }
    checkingPublisher_.send(platform::Unit{});
}

void WindowCapturerNotifications::checkCapturerCount() {
    MBW_ASSERT_MAIN_QUEUE();
    const platform::Instant at = now();
    const platform::Duration window = platform::secondsToDuration(kActivityWindow);
    const bool anyLeft = activityLock_.write([&] {
        std::erase_if(activity_, [&](const auto& entry) {
            if (entry.first.expired())
                return true; // freed: not stale, just gone
            // A capturer may stamp its entry after `at` was read but before the lock was taken.
            // With `at` 10.00 and an entry at 10.02, the age is 0.02 s and the entry stays; an age
            // of exactly 1.0 s stays too.
            const platform::Duration age = at >= entry.second ? at - entry.second : entry.second - at;
            return age > window;
        });
        return !activity_.empty();
    });
    updateTimer(anyLeft);
}

void WindowCapturerNotifications::updateTimer(bool run) {
    if (!run) {
        stopTimer();
        return;
    }
    // Repeated checks must leave a running timer alone, since rescheduling would push its next
    // tick back.
    if (timer_)
        return;
    V2Logging::windowCapture()->debug("restarting slow-timer; while waiting for a window to show up");
    timer_ = platform::TimerSource::create(platform::DispatchQueue::main());
    timer_->setEventHandler([] { WindowFinder::shared()->asyncScheduleUpdateOfWindowsList(); });
    const platform::Duration period = platform::secondsToDuration(kSlowTimerPeriod);
    timer_->schedule(platform::saturatingAdd(now(), period), period);
    timer_->resume();
}

void WindowCapturerNotifications::stopTimer() {
    V2Logging::windowCapture()->debug("stopping window capture timer");
    // Emptying timer_ first makes a second stop harmless and lets updateTimer() create a fresh
    // timer later.
    if (const auto timer = std::exchange(timer_, nullptr))
        timer->cancel();
}

std::shared_ptr<WindowFromUserSession> WindowCapturerNotifications::latestForDescriptor(
    const WindowDescriptor& wd) const {
    // Passing false still lets a descriptor with updateContinuously request a throttled refresh.
    return WindowFinder::shared()->findFirstWindowMatchingDescriptor(wd, false);
}

bool WindowCapturerNotifications::slowTimerRunning() const {
    return timer_ != nullptr;
}

std::size_t WindowCapturerNotifications::activityCount() const {
    // Expired entries are skipped, not erased, because this holds only the read lock;
    // checkCapturerCount() removes them.
    return activityLock_.read([&] {
        std::size_t live = 0;
        for (const auto& entry : activity_)
            live += entry.first.expired() ? 0 : 1;
        return live;
    });
}

} // namespace mbw

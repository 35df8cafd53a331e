#pragma once
// The hub through which window capturers tell the rest of the program that a stream's window was found or lost
// (visibilityChange; the application's device and window monitor listens), and that they delivered an image
// (activityPublisher). From the activity it keeps a "slow timer" running while some capturer delivered within
// the last second: three times a second it asks the window finder for a (throttled) refresh.
//
// Threads: visibilityChange delivers on the sender's thread (capturers send on the main thread); activity is
// recorded on the sender's thread (capture queues) under activityLock; checks, the timer and its ticks run on the
// main queue.

#include "MBWShared2/Timing/NormalLock.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Unit.h"

#include <map>
#include <memory>

namespace mbw {

class BaseStreamImpl;

struct WindowVisibilityNotification {
    std::shared_ptr<BaseStreamImpl> stream;
    // True: the stream's descriptor now finds a window it captures; false: its window has gone away.
    bool canMatchSomeWindow = false;
};

class WindowCapturerNotifications : public std::enable_shared_from_this<WindowCapturerNotifications> {
    struct Key {};

public:
    // Period of the slow timer.
    static constexpr double kSlowTimerPeriod = 1.0 / 3.0;
    // A capturer that delivered longer ago than this no longer keeps the timer running.
    static constexpr double kActivityWindow = 1.0;

    // The one hub, made on first use.
    static std::shared_ptr<WindowCapturerNotifications> shared();
    // Tests: the next shared() makes a new hub; the old one stops its timer.
    static void resetSharedForTesting();

    explicit WindowCapturerNotifications(Key);
    ~WindowCapturerNotifications();
    WindowCapturerNotifications(const WindowCapturerNotifications&) = delete;
    WindowCapturerNotifications& operator=(const WindowCapturerNotifications&) = delete;

    // Every notification sent after a subscription starts; none is replayed or suppressed.
    platform::PassthroughSubject<WindowVisibilityNotification>& visibilityChange() { return visibilityChange_; }
    // A capturer sends itself after each image it delivers; null only asks for a check.
    platform::PassthroughSubject<std::shared_ptr<AbstractCapturer>>& activityPublisher() { return activityPublisher_; }

    // The finder's current first match for the descriptor, without forcing a refresh; null when none.
    std::shared_ptr<WindowFromUserSession> latestForDescriptor(const WindowDescriptor& wd) const;

    // For tests and diagnostics: whether the slow timer runs (main thread), and how many live capturers the
    // activity table holds.
    bool slowTimerRunning() const;
    std::size_t activityCount() const;

private:
    void listen();
    void record(const std::shared_ptr<AbstractCapturer>& capturer);
    void checkCapturerCount();
    void updateTimer(bool run);
    void stopTimer();

    platform::PassthroughSubject<WindowVisibilityNotification> visibilityChange_;
    platform::PassthroughSubject<std::shared_ptr<AbstractCapturer>> activityPublisher_;
    platform::PassthroughSubject<platform::Unit> checkingPublisher_;
    platform::CancellableSet subscriptions_;

    // Weak keys: a freed capturer's entry is dropped at the next look and never counted.
    mutable NormalLock activityLock_;
    std::map<std::weak_ptr<AbstractCapturer>, platform::Instant, std::owner_less<>> activity_;

    // Main thread.
    std::shared_ptr<platform::TimerSource> timer_;
};

} // namespace mbw

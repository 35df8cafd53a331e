#include "MBWVideo2/Window/OpenApp/LaunchFocusGuard.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace mbw {
namespace {

// The guards still watching, oldest first.
struct Watching {
    std::mutex mutex;
    std::vector<std::weak_ptr<LaunchFocusGuard>> guards;
};
Watching& watching() {
    // Never destroyed: checks on the pool's threads may still run while the process exits.
    static Watching& instance = *new Watching;
    return instance;
}

} // namespace

std::uint32_t LaunchFocusGuard::keptForByAnotherLaunch(const ForegroundControl& desktop, std::uint32_t active) {
    std::vector<std::pair<std::uint32_t, LaunchFocusGuard*>> keeping;
    // A guard whose watch ends meanwhile is let go here, after the lock.
    std::vector<std::shared_ptr<LaunchFocusGuard>> held;
    {
        Watching& all = watching();
        std::lock_guard lock(all.mutex);
        for (auto it = all.guards.rbegin(); it != all.guards.rend(); ++it) {
            auto guard = it->lock();
            if (!guard)
                continue;
            if (guard->control_.get() == &desktop && guard->ours_ &&
                (!guard->givenBack_.count(active) || guard->handingBack_ == active))
                keeping.emplace_back(guard->ours_, guard.get());
            held.push_back(std::move(guard));
        }
    }
    // The tests ask the window server: not under the lock.
    for (const auto& [ours, guard] : keeping) {
        // A guard whose queue is late with its last look is held still, but keeps nothing once its time is up.
        if (guard->queue_->scheduler()->now() >= guard->until_)
            continue;
        if (!guard->isLaunchedWindow_ || guard->isLaunchedWindow_(active))
            return ours;
    }
    return 0;
}

void LaunchFocusGuard::watch(std::shared_ptr<ForegroundControl> control, WindowTest isLaunchedWindow,
                             std::shared_ptr<platform::DispatchQueue> queue) {
    if (!control || !queue)
        return;
    const auto guard = std::make_shared<LaunchFocusGuard>(Key{}, std::move(control), std::move(isLaunchedWindow),
                                                          std::move(queue));
    const std::vector<std::uint32_t> stacking = guard->control_->stacking();
    if (std::none_of(stacking.begin(), stacking.end(), [&](std::uint32_t w) { return guard->isOwn(w); }))
        return;
    guard->before_.insert(stacking.begin(), stacking.end());
    const std::uint32_t active = guard->control_->activeWindow();
    // A window an earlier launch showed a moment ago may have the keyboard it is about to give back.
    const std::uint32_t ours = guard->isOwn(active) ? active : keptForByAnotherLaunch(*guard->control_, active);
    guard->lastActive_ = active;
    guard->until_ = guard->queue_->scheduler()->now() + kWatchTime;
    {
        Watching& all = watching();
        std::lock_guard lock(all.mutex);
        guard->ours_ = ours;
        std::erase_if(all.guards, [](const std::weak_ptr<LaunchFocusGuard>& g) { return g.expired(); });
        all.guards.push_back(guard);
    }
    guard->scheduleCheck();
}

LaunchFocusGuard::LaunchFocusGuard(Key, std::shared_ptr<ForegroundControl> control, WindowTest isLaunchedWindow,
                                   std::shared_ptr<platform::DispatchQueue> queue)
    : control_(std::move(control)), isLaunchedWindow_(std::move(isLaunchedWindow)), queue_(std::move(queue)) {}

bool LaunchFocusGuard::isOwn(std::uint32_t window) {
    if (window == 0)
        return false;
    if (own_.count(window))
        return true;
    if (foreign_.count(window))
        return false;
    const bool own = control_->isOwnWindow(window);
    (own ? own_ : foreign_).insert(window);
    return own;
}

void LaunchFocusGuard::scheduleCheck() {
    // The guard holds itself through its next check, and lets go once its time is up.
    queue_->asyncAfter(kCheckPeriod, [self = shared_from_this()] { self->check(); });
}

void LaunchFocusGuard::check() {
    const std::vector<std::uint32_t> stacking = control_->stacking();
    const auto lowestOwn = std::find_if(stacking.begin(), stacking.end(), [&](std::uint32_t w) { return isOwn(w); });
    if (lowestOwn == stacking.end())
        return; // this program's windows are gone: nothing to keep in front
    const std::uint32_t below = *lowestOwn;
    const auto launched = [&](std::uint32_t window) {
        return window != 0 && !isOwn(window) && (!isLaunchedWindow_ || isLaunchedWindow_(window));
    };

    const std::uint32_t active = control_->activeWindow();
    if (active != lastActive_) {
        lastActive_ = active;
        // Once a window gave the keyboard back, its taking it again is the user's choice (a click into it).
        if (isOwn(active)) {
            std::lock_guard lock(watching().mutex);
            ours_ = active;
            handingBack_ = 0;
        } else if (ours_ && launched(active) && !givenBack_.count(active)) {
            // The window that had it may be gone (a picker closes at its Select): the topmost of ours takes it.
            std::uint32_t keepFor = ours_;
            if (std::find(stacking.begin(), stacking.end(), keepFor) == stacking.end())
                keepFor = *std::find_if(stacking.rbegin(), stacking.rend(), [&](std::uint32_t w) { return isOwn(w); });
            {
                std::lock_guard lock(watching().mutex);
                ours_ = keepFor;
                givenBack_.insert(active);
                handingBack_ = active;
            }
            control_->restackBelow(active, below);
            lowered_.insert(active);
            control_->activate(ours_);
            V2Logging::appCapturer()->info("Window {} of a launched application took the keyboard: given back",
                                           active);
        } else if (handingBack_) {
            std::lock_guard lock(watching().mutex);
            handingBack_ = 0;
        }
    }
    for (auto it = std::next(lowestOwn); it != stacking.end(); ++it) {
        if (!before_.count(*it) && !lowered_.count(*it) && launched(*it)) {
            control_->restackBelow(*it, below);
            lowered_.insert(*it);
        }
    }
    if (queue_->scheduler()->now() < until_)
        scheduleCheck();
}

} // namespace mbw

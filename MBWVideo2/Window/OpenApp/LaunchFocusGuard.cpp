#include "MBWVideo2/Window/OpenApp/LaunchFocusGuard.h"

#include "MBWVideo2/Logging/V2Logging.h"

#include <algorithm>

namespace mbw {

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
    guard->ours_ = guard->isOwn(active) ? active : 0;
    guard->lastActive_ = active;
    guard->until_ = guard->queue_->scheduler()->now() + kWatchTime;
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
            ours_ = active;
        } else if (ours_ && launched(active) && !givenBack_.count(active)) {
            // The window that had it may be gone (a picker closes at its Select): the topmost of ours takes it.
            if (std::find(stacking.begin(), stacking.end(), ours_) == stacking.end())
                ours_ = *std::find_if(stacking.rbegin(), stacking.rend(), [&](std::uint32_t w) { return isOwn(w); });
            control_->restackBelow(active, below);
            lowered_.insert(active);
            givenBack_.insert(active);
            control_->activate(ours_);
            V2Logging::appCapturer()->info("Window {} of a launched application took the keyboard: given back",
                                           active);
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

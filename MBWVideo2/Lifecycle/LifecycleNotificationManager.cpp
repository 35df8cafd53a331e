/*
 * Sends lifecycle events by two routes: sendOnMainQueue schedules one for later, while
 * RenderedSceneTracker sends a scene change at once. Both fetch the subject at the moment of
 * sending and send with the mutex already released, so a subscriber may call back into the
 * manager.
 */
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <type_traits>
#include <utility>

namespace mbw {

std::shared_ptr<AbstractCapturer> LifecycleEvent::capturer() const {
    return std::visit(
        [](const auto& payload) -> std::shared_ptr<AbstractCapturer> {
            // Has to be `if constexpr`: SceneChanged has no `capturer` member, so the other branch
            // would not compile for it.
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, SceneChanged>)
                return nullptr;
            else
                return payload.capturer;
        },
        payload_);
}

LifecycleNotificationManager::LifecycleNotificationManager() : subject_(std::make_shared<Subject>()) {}

std::shared_ptr<LifecycleNotificationManager::Subject> LifecycleNotificationManager::lifecycleEvents() const {
    std::lock_guard lock(mutex_);
    return subject_;
}

void LifecycleNotificationManager::setLifecycleEvents(std::shared_ptr<Subject> subject) {
    if (!subject)
        return;
    std::shared_ptr<Subject> old; // released outside the lock
    // Locals are destroyed in reverse order, so the lock must stay below `old` for the mutex to be
    // released first.
    std::lock_guard lock(mutex_);
    old = std::exchange(subject_, std::move(subject));
}

void LifecycleNotificationManager::sendOnMainQueue(std::weak_ptr<const void> sender, LifecycleEvent event) {
    // The manager is held weakly as well: the sender owns it, so it exists whenever the sender does.
    platform::DispatchQueue::main()->async(
        [sender = std::move(sender), manager = weak_from_this(), event = std::move(event)] {
            // Locking both pointers keeps sender and manager alive until the send has returned.
            const std::shared_ptr<const void> alive = sender.lock();
            const std::shared_ptr<LifecycleNotificationManager> self = manager.lock();
            if (!alive || !self)
                return;
            self->lifecycleEvents()->send(event);
        });
}

RenderedSceneTracker::RenderedSceneTracker(std::shared_ptr<LifecycleNotificationManager> manager)
    : manager_(std::move(manager)) {}

void RenderedSceneTracker::sceneArrived(const Scene& scene) {
    MBW_ASSERT_MAIN_QUEUE();
    // Must be computed before the exchange overwrites last_. For versions A1, A2 and then B1,
    // events go out at A1 with no previous scene and at B1 with A2 as the previous one.
    const bool changed = !last_ || last_->id() != scene.id();
    std::optional<Scene> previous = std::exchange(last_, scene);
    if (changed && manager_)
        manager_->lifecycleEvents()->send(LifecycleEvent::sceneChanged(std::move(previous), scene));
}

} // namespace mbw

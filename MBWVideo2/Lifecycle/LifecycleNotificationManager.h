#pragma once
// The holder of the lifecycle publisher. The application's store makes one, before the capturer factory, and gives
// it to the factory; everyone else reaches it through the factory.
//
//   manager->lifecycleEvents()->sink([](const LifecycleEvent& event) { ... });
//
// The subject never completes and keeps no history: a subscriber hears only what is sent after it subscribed.
// Every event is sent on the main queue; delivery is synchronous on the sending thread.

#include "MBWVideo2/Lifecycle/LifecycleEvent.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

class LifecycleNotificationManager : public std::enable_shared_from_this<LifecycleNotificationManager> {
public:
    using Subject = platform::PassthroughSubject<LifecycleEvent>;

    // A holder with a new subject. Made with std::make_shared (sendOnMainQueue holds it weakly).
    LifecycleNotificationManager();
    LifecycleNotificationManager(const LifecycleNotificationManager&) = delete;
    LifecycleNotificationManager& operator=(const LifecycleNotificationManager&) = delete;

    // The subject in place now; never null. Any thread.
    std::shared_ptr<Subject> lifecycleEvents() const;
    // Puts another subject in place: subscribers of the old one hear nothing more (it is not completed). Null is
    // ignored. Any thread.
    void setLifecycleEvents(std::shared_ptr<Subject> subject);

    // Sends `event` later, on the main queue, on the subject in place then, but only if `sender` still exists at
    // that moment. This is how the capturer factory reports a cache change: scheduled after the change, outside
    // the cache's lock, and dropped once the factory is gone. Any thread.
    void sendOnMainQueue(std::weak_ptr<const void> sender, LifecycleEvent event);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Subject> subject_; // guarded by mutex_
};

// The rendered scene's side of the lifecycle: the offscreen renderer hands it each selected scene it is about to
// render, and it sends `sceneChanged` when the scene's identifier differs from the last one (or there was none).
// Main queue.
class RenderedSceneTracker {
public:
    explicit RenderedSceneTracker(std::shared_ptr<LifecycleNotificationManager> manager);

    // Sends sceneChanged(last scene or none, scene) at once when the identifier changed; a new version of the same
    // scene sends nothing. Either way `scene` becomes the last scene, so the next change carries the version that
    // was rendered last (with every stream it had), not the one first rendered.
    void sceneArrived(const Scene& scene);

    const std::optional<Scene>& lastScene() const { return last_; }

private:
    std::shared_ptr<LifecycleNotificationManager> manager_;
    std::optional<Scene> last_;
};

} // namespace mbw

#pragma once
// What happened to a capturer in the capturer factory's cache, or to the scene being rendered. An event describes
// a change that has already happened, not the current state: by the time it arrives the cache may have changed
// again.

#include "MBWVideo2/Model/Scene/Scene.h"

#include <memory>
#include <optional>
#include <variant>

namespace mbw {

class AbstractCapturer;

class LifecycleEvent {
public:
    // The factory handed a cached capturer out again for a stream.
    struct CapturerUsed {
        std::shared_ptr<AbstractCapturer> capturer;
    };
    // The factory put a newly made capturer into its cache.
    struct CapturerAdded {
        std::shared_ptr<AbstractCapturer> capturer;
    };
    // The factory took a capturer out of its cache.
    struct CapturerRemoved {
        std::shared_ptr<AbstractCapturer> capturer;
    };
    // The scene being rendered changed; `previous` is absent at the first change. Copies of the scene values.
    struct SceneChanged {
        std::optional<Scene> previous;
        std::optional<Scene> current;
    };
    using Payload = std::variant<CapturerUsed, CapturerAdded, CapturerRemoved, SceneChanged>;

    static LifecycleEvent capturerUsed(std::shared_ptr<AbstractCapturer> capturer) {
        return LifecycleEvent(CapturerUsed{std::move(capturer)});
    }
    static LifecycleEvent capturerAdded(std::shared_ptr<AbstractCapturer> capturer) {
        return LifecycleEvent(CapturerAdded{std::move(capturer)});
    }
    static LifecycleEvent capturerRemoved(std::shared_ptr<AbstractCapturer> capturer) {
        return LifecycleEvent(CapturerRemoved{std::move(capturer)});
    }
    static LifecycleEvent sceneChanged(std::optional<Scene> previous, std::optional<Scene> current) {
        return LifecycleEvent(SceneChanged{std::move(previous), std::move(current)});
    }

    const Payload& payload() const { return payload_; }
    // The payload when it is of case T, else null.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&payload_);
    }
    // The capturer of a capturer case; null for a scene change.
    std::shared_ptr<AbstractCapturer> capturer() const;

private:
    explicit LifecycleEvent(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

} // namespace mbw

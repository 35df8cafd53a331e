#pragma once
// Stand-ins shared by the capturer tests: a window list with solid-colour windows, processes that run until told
// otherwise, a lifecycle subject, and a state that holds scenes.

#include "MBWVideo2/Capture/Apps/ProcessControl.h"
#include "MBWVideo2/Capture/Apps/WindowSource.h"
#include "MBWVideo2/Capture/Core/StreamDebugger.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Lifecycle/LifecycleEvent.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"

#include <QColor>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace apps_test {

// Windows of one colour each; a window without a colour cannot be grabbed.
class FakeWindowSource final : public mbw::WindowSource {
public:
    void add(platform::WindowInfo window, std::optional<QColor> color) {
        std::lock_guard lock(mutex_);
        colors_[window.windowID] = color;
        windows_.push_back(std::move(window));
    }
    void remove(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        std::erase_if(windows_, [&](const platform::WindowInfo& w) { return w.windowID == id; });
    }
    std::optional<platform::WindowInfo> find(const mbw::WindowDescriptor& descriptor) override {
        std::lock_guard lock(mutex_);
        ++finds_;
        if (descriptor.isEmpty())
            return std::nullopt;
        for (const auto& window : windows_) {
            if (mbw::descriptorMatches(descriptor, window))
                return window;
        }
        return std::nullopt;
    }
    std::shared_ptr<const platform::PixelBuffer> grab(const platform::WindowInfo& window) override {
        std::lock_guard lock(mutex_);
        const auto color = colors_[window.windowID];
        if (!color)
            return nullptr;
        auto buffer = platform::PixelBuffer::make(8, 6);
        for (int y = 0; y < buffer->height(); ++y) {
            for (int x = 0; x < buffer->width(); ++x) {
                std::uint8_t* p = buffer->scanLine(y) + x * 4;
                p[0] = std::uint8_t(color->blue());
                p[1] = std::uint8_t(color->green());
                p[2] = std::uint8_t(color->red());
                p[3] = 255;
            }
        }
        return buffer;
    }
    int finds() const {
        std::lock_guard lock(mutex_);
        return finds_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::WindowInfo> windows_;
    std::map<std::uint32_t, std::optional<QColor>> colors_;
    int finds_ = 0;
};

inline platform::WindowInfo window(std::uint32_t id, QString owner, QString title) {
    platform::WindowInfo info;
    info.windowID = id;
    info.ownerName = owner;
    info.className = owner;
    info.classInstance = owner.toLower();
    info.windowName = std::move(title);
    info.bounds = QRectF(0, 0, 8, 6);
    return info;
}

// Processes that run once identified, until they exit or are terminated. A process can also be made to refuse
// the signal, or its id handed to another process (a new start time).
class FakeProcessControl final : public mbw::ProcessControl {
public:
    std::optional<mbw::ProcessIdentity> identify(qint64 pid) override {
        std::lock_guard lock(mutex_);
        if (exited_.count(pid))
            return std::nullopt;
        running_.insert(pid);
        return mbw::ProcessIdentity{pid, startTimes_.count(pid) ? startTimes_[pid] : 1};
    }
    bool isRunning(const mbw::ProcessIdentity& p) override {
        std::lock_guard lock(mutex_);
        return running_.count(p.processIdentifier) && startTimeLocked(p.processIdentifier) == p.startTime;
    }
    bool terminate(const mbw::ProcessIdentity& p) override {
        std::lock_guard lock(mutex_);
        signalled_.push_back(p.processIdentifier);
        if (refusing_ || !running_.count(p.processIdentifier) || startTimeLocked(p.processIdentifier) != p.startTime)
            return false;
        running_.erase(p.processIdentifier);
        return true;
    }

    void exit(qint64 pid) {
        std::lock_guard lock(mutex_);
        running_.erase(pid);
    }
    // The id now belongs to a process that started later.
    void reuse(qint64 pid) {
        std::lock_guard lock(mutex_);
        startTimes_[pid] = 99;
        running_.insert(pid);
    }
    void setRefusing(bool refusing) {
        std::lock_guard lock(mutex_);
        refusing_ = refusing;
    }
    std::vector<qint64> signalled() const {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    bool running(qint64 pid) const {
        std::lock_guard lock(mutex_);
        return running_.count(pid) > 0;
    }

private:
    quint64 startTimeLocked(qint64 pid) const {
        const auto it = startTimes_.find(pid);
        return it == startTimes_.end() ? 1 : it->second;
    }
    mutable std::mutex mutex_;
    std::set<qint64> running_;
    std::set<qint64> exited_;
    std::map<qint64, quint64> startTimes_;
    std::vector<qint64> signalled_;
    bool refusing_ = false;
};

// Keeps every line at once, on the writer's thread.
class RecordingDebugger final : public mbw::StreamDebugger {
public:
    void setDebugLine(const QString& context, const QString& line) override {
        std::lock_guard lock(mutex_);
        lines_[context] = line;
    }
    void takeStateFrom(const mbw::StreamDebugger&) override {}
    std::optional<QString> line(const QString& context) const {
        std::lock_guard lock(mutex_);
        const auto it = lines_.find(context);
        return it == lines_.end() ? std::nullopt : std::optional<QString>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<QString, QString> lines_;
};

class TestLifecycle final : public mbw::StreamLifecycle {
public:
    std::shared_ptr<platform::PassthroughSubject<mbw::LifecycleEvent>> lifecycleEvents() const override {
        return subject_;
    }
    void sceneChanged(std::optional<mbw::Scene> previous, std::optional<mbw::Scene> current) {
        subject_->send(mbw::LifecycleEvent::sceneChanged(std::move(previous), std::move(current)));
    }

private:
    std::shared_ptr<platform::PassthroughSubject<mbw::LifecycleEvent>> subject_ =
        std::make_shared<platform::PassthroughSubject<mbw::LifecycleEvent>>();
};

// A state: streams by id, over its scenes.
struct TestState {
    std::vector<mbw::Scene> scenes;

    std::shared_ptr<mbw::BaseStreamImpl> latestOf(const mbw::BaseStreamImpl& stream) const {
        return latestOf(std::optional<QUuid>(stream.id()));
    }
    std::shared_ptr<mbw::BaseStreamImpl> latestOf(std::optional<QUuid> id) const {
        for (const auto& scene : scenes) {
            for (const auto& stream : scene.streams) {
                if (id && stream->id() == *id)
                    return stream;
            }
        }
        return nullptr;
    }
    std::optional<mbw::Scene> selectedScene() const {
        return scenes.empty() ? std::nullopt : std::optional<mbw::Scene>(scenes.front());
    }
};

} // namespace apps_test

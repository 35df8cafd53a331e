#pragma once
// Stand-ins shared by the capturer tests: processes that run until told otherwise, a debugger that keeps every
// line, a lifecycle subject, and a state that holds scenes.

#include "MBWVideo2/Capture/Apps/ProcessControl.h"
#include "MBWVideo2/Capture/Core/StreamDebugger.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Lifecycle/LifecycleEvent.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace apps_test {

// Desktop entries of this test binary: a viewer for files and a browser for web addresses.
inline const testing_support::XdgSandbox& sandbox() {
    return testing_support::XdgSandbox::instance([](const testing_support::XdgSandbox& s) {
        testing_support::XdgSandbox::write(s.applications() + "/viewer.desktop",
                                           "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\n");
        testing_support::XdgSandbox::write(s.applications() + "/browser.desktop",
                                           "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n");
    });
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
        if (!ignoringTerminate_.count(p.processIdentifier))
            running_.erase(p.processIdentifier);
        return true;
    }
    bool kill(const mbw::ProcessIdentity& p) override {
        std::lock_guard lock(mutex_);
        if (!running_.count(p.processIdentifier) || startTimeLocked(p.processIdentifier) != p.startTime)
            return false;
        killed_.push_back(p.processIdentifier);
        running_.erase(p.processIdentifier);
        return true;
    }

    // The process takes the request to quit and runs on, as some browsers do.
    void ignoreTerminate(qint64 pid) {
        std::lock_guard lock(mutex_);
        ignoringTerminate_.insert(pid);
    }
    std::vector<qint64> killed() const {
        std::lock_guard lock(mutex_);
        return killed_;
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
    std::vector<qint64> killed_;
    std::set<qint64> ignoringTerminate_;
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

#pragma once
// Every permission test runs against the stand-ins: settable platform statuses, an alert presenter that answers
// from a script, and a workspace that records what it was asked to open. The application is called "Editor".

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "testing/QtPrinters.h"
#include "MBWShared2/Permissions/AskPermission.h"
#include "MBWShared2/Permissions/Trust.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Permissions/FakePermissionAuthority.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so each overload sits in the namespace of
// its type: global for QUrl, mbw for the ones below.
inline void PrintTo(const QUrl& url, std::ostream* os) {
    *os << url.toString().toStdString();
}

namespace mbw {
inline void PrintTo(AskAuthorizationStatus status, std::ostream* os) {
    *os << debugName(status);
}
inline void PrintTo(PermissionTarget target, std::ostream* os) {
    *os << debugName(target);
}
inline void PrintTo(const PermissionError& error, std::ostream* os) {
    *os << error.what();
}
} // namespace mbw

namespace mbw::testing {

// What happened, in order, across the workspace and the handlers, so a test can tell what came first.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The log is borrowed and may be null; if given, it must outlive the workspace.
class RecordingWorkspace final : public Workspace {
public:
    explicit RecordingWorkspace(EventLog* log = nullptr) : log_(log) {}

    void open(const QUrl& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        if (log_)
            log_->add("open " + url.toString().toStdString());
    }
    std::vector<QUrl> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    EventLog* log_;
    mutable std::mutex mutex_;
    std::vector<QUrl> opened_;
};

// One call of a request's handler.
struct Outcome {
    AskAuthorizationStatus before;
    AskAuthorizationStatus after;
    std::optional<PermissionError> error;
    bool onMainThread = false;

    // Leaves out onMainThread, so tests that care about the thread check it separately.
    bool operator==(const Outcome& other) const {
        return before == other.before && after == other.after && error == other.error;
    }
    friend void PrintTo(const Outcome& outcome, std::ostream* os) {
        *os << "(" << debugName(outcome.before) << ", " << debugName(outcome.after) << ", "
            << (outcome.error ? outcome.error->what() : "no error") << ")";
    }
};

class PermissionsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::drainMain();
        if (!previousBundle_) // a table test sets up again per case: keep the bundle from before the test
            previousBundle_.emplace(platform::Bundle::main());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Editor"), QStringLiteral("test.editor"),
                                                   QStringLiteral("1"), QString()));
        platform::PermissionAuthority::setCurrent(authority);
        AlertPresenter::setCurrent(presenter);
        Trust::setWorkspace(workspace);
    }
    void TearDown() override {
        platform::DispatchQueue::drainMain();
        Trust::setWorkspace(nullptr);
        AlertPresenter::setCurrent(nullptr);
        platform::PermissionAuthority::setCurrent(nullptr);
        // Relies on an earlier SetUp having stored the bundle. It stays stored, so the pair can be
        // repeated within a test.
        platform::Bundle::setMain(*previousBundle_);
    }

    // A handler that records each call it gets.
    AskPermission::Handler recorder() {
        // The handler holds a pointer to the fixture and must not be called after the test has
        // ended.
        return [this](AskAuthorizationStatus before, AskAuthorizationStatus after,
                      std::optional<PermissionError> error) {
            std::lock_guard lock(outcomesMutex_);
            // The thread is noted at the moment of the call, as it cannot be told later.
            outcomes_.push_back({before, after, error, platform::DispatchQueue::isMainThread()});
            events.add(std::string("handler ") + debugName(before) + " " + debugName(after));
        };
    }
    std::vector<Outcome> outcomes() const {
        std::lock_guard lock(outcomesMutex_);
        return outcomes_;
    }

    // Declared before the workspace, whose initializer takes its address; it is therefore also
    // destroyed after it.
    EventLog events;
    std::shared_ptr<platform::FakePermissionAuthority> authority =
        std::make_shared<platform::FakePermissionAuthority>();
    std::shared_ptr<ScriptedAlertPresenter> presenter = std::make_shared<ScriptedAlertPresenter>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>(&events);

private:
    std::optional<platform::Bundle> previousBundle_;
    mutable std::mutex outcomesMutex_;
    // Only ever grows during a test, even across repeated SetUp calls.
    std::vector<Outcome> outcomes_;
};

} // namespace mbw::testing

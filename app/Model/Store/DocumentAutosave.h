#pragma once
// The store's save of "settings.json" that does not fail quietly: a failed save is written to the store's log
// channel, told once (the folder and the reason) until a save succeeds again, and tried again on the main queue's
// scheduler while it keeps failing, so that a folder made writable again or a disk with room again gets the work.
//
//   auto autosave = DocumentAutosave::create([](const QString& folder, const QString& reason) { alert... });
//   store->listenAndSave([autosave](const WorldState& state) { autosave->save(state); });
//
// Main thread.

#include "app/Model/Store/WorldState.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mbw {

class DocumentAutosave : public std::enable_shared_from_this<DocumentAutosave> {
public:
    // Writes the state; false with `error` set when it failed. WorldDocument::save by default.
    using Write = std::function<bool(const WorldState& state, QString* error)>;
    // Called once per run of failures, with the document's folder and why the save failed.
    using Tell = std::function<void(const QString& folder, const QString& reason)>;

    // The first retry comes this long after a failure; each further one waits twice as long, up to kLongestRetry.
    static constexpr std::chrono::seconds kFirstRetry{10};
    static constexpr std::chrono::seconds kLongestRetry{300};

    static std::shared_ptr<DocumentAutosave> create(Tell tell, Write write = {});
    DocumentAutosave(Tell tell, Write write);
    ~DocumentAutosave();

    // Writes `state` now; a retry waiting for an older state is dropped. True when it was written.
    bool save(const WorldState& state);

    bool failing() const { return failing_; }

private:
    void scheduleRetry(const WorldState& state);

    Tell tell_;
    Write write_;
    bool failing_ = false;
    std::chrono::seconds nextRetry_ = kFirstRetry;
    std::shared_ptr<platform::WorkItem> retry_;
};

} // namespace mbw

#pragma once
// The store's save of "settings.json", off the main thread and not failing quietly. The main thread hands over the
// state (and the screen list, which only it may read); the save queue makes the text and writes it, one save at a
// time and in order, and a state still waiting there is replaced by a newer one. A failed save is written to the
// store's log channel, told once on the main thread (the folder and the reason) until a save succeeds again, and
// tried again on the main queue's scheduler while it keeps failing, so that a folder made writable again or a disk
// with room again gets the work. A document another program put at the path since the start read it (or since the
// last save) is kept beside before it is replaced, and the user is told where, on the main thread.
//
//   auto autosave = DocumentAutosave::create([](const QString& folder, const QString& reason) { alert... });
//   autosave->follow(loaded.onDisk, [](const QString& path, const QString& keptAt, bool atQuit) { alert... });
//   store->listenAndSave([autosave](const WorldState& state) { autosave->save(state); });
//   at quit: autosave->save(last); autosave->flush();
//
// Main thread, but for `Write`, which runs on the save queue.

#include "app/Model/Store/WorldDocument.h"
#include "app/Model/Store/WorldState.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/WindowServer/ScreenList.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

class DocumentAutosave : public std::enable_shared_from_this<DocumentAutosave> {
public:
    // Writes the state, on the save queue, with the screen list read on the main thread as the current one, over
    // the document `onDisk` knows (which it updates). WorldDocument::save by default.
    using Write = std::function<WorldSaveResult(const WorldState& state, WorldDocumentOnDisk& onDisk)>;
    // Called on the main thread once per run of failures, with the document's folder and why the save failed.
    using Tell = std::function<void(const QString& folder, const QString& reason)>;
    // Called on the main thread for each document of another program that a save kept beside before replacing it,
    // with the document's path, where the copy is, and whether the quit's save kept it.
    using TellKept = std::function<void(const QString& path, const QString& keptAt, bool atQuit)>;

    // The first retry comes this long after a failure; each further one waits twice as long, up to kLongestRetry.
    static constexpr std::chrono::seconds kFirstRetry{10};
    static constexpr std::chrono::seconds kLongestRetry{300};
    static constexpr const char* kQueueLabel = "com.mbw.settings.save";

    // `queue` runs the writes: a serial queue of its own by default (tests pass a manual one).
    static std::shared_ptr<DocumentAutosave> create(Tell tell, Write write = {},
                                                    std::shared_ptr<platform::DispatchQueue> queue = {});
    DocumentAutosave(Tell tell, Write write, std::shared_ptr<platform::DispatchQueue> queue);
    ~DocumentAutosave();

    // The document the start found at the path (WorldLoadResult::onDisk), which the saves may replace; any other
    // found there is kept beside first and told through `tellKept`. Before the first save. Without it, the first
    // save replaces what it finds unchecked, and the saves after it check against what they wrote.
    void follow(WorldDocumentOnDisk onDisk, TellKept tellKept);

    // Hands `state` to the save queue; a retry waiting for an older state is dropped, and so is an older state
    // the queue has not begun to write.
    void save(const WorldState& state);
    // For the quit, which must not end before the document is on disk: waits until what was handed over is written
    // (the only place the main thread waits for the queue) and logs how it went; a retry waiting is dropped, and a
    // failure now is neither told nor tried again.
    void flush();

    bool failing() const { return failing_; }

private:
    struct Pending {
        std::uint64_t number = 0;
        WorldState state;
        platform::ScreenLayout screens;
    };
    struct Outcome {
        std::uint64_t number = 0;
        WorldState state;
        std::optional<QString> error;
        std::optional<QString> keptAt;
    };
    // Shared with the queue's work, which may outlive the autosave.
    struct Shared {
        Write write;
        // The save queue's alone once the first save is handed over.
        WorldDocumentOnDisk onDisk;
        std::mutex mutex;
        std::optional<Pending> pending;
        std::deque<Outcome> outcomes;
    };

    static void writePending(const std::shared_ptr<Shared>& shared);
    // Main thread: the outcomes the queue gave back, in order.
    void takeOutcomes(bool quitting);
    void scheduleRetry(const WorldState& state);

    Tell tell_;
    TellKept tellKept_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::uint64_t handedOver_ = 0;
    bool failing_ = false;
    std::chrono::seconds nextRetry_ = kFirstRetry;
    std::shared_ptr<platform::WorkItem> retry_;
};

} // namespace mbw

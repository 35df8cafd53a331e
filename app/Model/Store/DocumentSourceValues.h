#pragma once
// What the streams of a loaded document take from their files (a movie's size, rate and duration, a picture's size,
// a PDF document's page count and page size), read on a background queue: a start opens no media file on the main
// thread, however many scenes name movies. Until the values arrive, every stream, and every copy the store makes of
// it, shows the values the document stored (from the last run, so nearly always the file's own); a file that
// changed meanwhile gives new values, which reach the store's copies as unnamed actions (no undo step).
//
//   auto loaded = WorldDocument::load();
//   DocumentSourceValues::readInBackground(*loaded.state, DocumentSourceValues::toSharedStore());
//
// A missing or damaged file gives what it gave before (a movie without tracks, a picture that keeps its size); the
// capturers report it as they do when they open it. Main thread.

#include "app/Model/Store/WorldState.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QSizeF>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class DocumentSourceValues {
public:
    DocumentSourceValues() = delete;

    // A stream whose values the file changed, as it is now.
    struct Changed {
        StreamRef stream;
        QSizeF size;
        // For a stream with a rate.
        std::optional<double> fps;
    };
    // On the main queue, once all are read, with the streams whose values changed (perhaps none).
    using Done = std::function<void(std::vector<Changed>)>;

    // Takes the pending reads of the streams of `state`, reads their files on `queue` (a serial queue of its own
    // when null) and delivers them on the main queue. The number of reads taken; `done` is not called when none.
    static std::size_t readInBackground(const WorldState& state, Done done,
                                        std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    // Tells the shared store (OveltaVidmixStore::shared(), when there is one then) of each changed stream.
    static Done toSharedStore();
};

} // namespace mbw

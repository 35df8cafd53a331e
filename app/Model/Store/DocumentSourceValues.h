#pragma once
// What the streams of a loaded document take from their files (a movie's size, rate and duration, a picture's size,
// a PDF document's page count and page size), read on a background queue: a start opens no media file on the main
// thread, however many scenes name movies. Until then, and after, the streams (and every copy the store makes of
// them) show the values the document stored, from the last run, so nearly always the file's own; a size or rate the
// file changed since comes as a change to the store (unnamed: no undo step), which tells the views. Durations and
// page counts live in the playback and page states the streams share, and reach their observers there.
//
//   auto loaded = WorldDocument::load();
//   DocumentSourceValues::readInBackground(*loaded.state, DocumentSourceValues::toSharedStore());
//
// A missing or damaged file gives what it gave when read at first use (a movie without tracks: no size and no
// rate; a picture that keeps its size); the capturers report it when they open it. Main thread.

#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"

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

    // A stream whose file gives another size or rate than the document stored: the stream (as loaded) and the
    // file's values.
    struct Changed {
        StreamRef stream;
        QSizeF size;
        // For a stream with a rate.
        std::optional<double> fps;
        // The read that gave them: copies of the stream made meanwhile (a duplicated scene, a copied input) hold
        // it under ids of their own.
        std::shared_ptr<const BaseVisibleImpl::SourceRead> read;
    };
    // On the main queue, once all are read, with the streams whose values changed (perhaps none).
    using Done = std::function<void(std::vector<Changed>)>;

    // Takes the pending reads of the streams of `state`, reads their files on `queue` (a serial queue of its own
    // when null) and delivers them on the main queue. The number of reads taken; `done` is not called when none.
    static std::size_t readInBackground(const WorldState& state, Done done,
                                        std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    // Tells the shared store (OveltaVidmixStore::shared(), when there is one then) of each changed stream: every
    // stream of its state still holding the read takes the file's values (copies under other ids too); one that
    // let go of it, a value having been set on it since, keeps that value and takes only the size. All of them in
    // one change of the store (one new state, one line in the log), however many streams changed.
    static Done toSharedStore();

    // For the quit: the reads begun so far compare and deliver nothing more (the files still being read on their
    // queue are let be). What is left of them would otherwise all run in the main queue's last drain at the end.
    static void stopPending();
};

} // namespace mbw

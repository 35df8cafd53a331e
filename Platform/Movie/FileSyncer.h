#pragma once
// Puts a file's bytes on the disk while it is written: at most once per interval after bytes were handed to it,
// each time by a sync of a descriptor of its own on a queue of its own, so the writer never waits for the disk.
// Until then a power cut loses what the kernel still holds (a desktop's dirty pages wait up to 30 s, often more).
// Internal to the movie library.
//
// The descriptor is the syncer's own (no other code closes it, so no sync reaches a number reused by another file).
// It is closed once, by whichever comes last of the end (finish() or release()) and a sync running then (with the
// failure it tells); no sync starts after the end but the last ones these ask for. The sync function and the
// failure callback go with the descriptor, destroyed outside the mutex: a timed run still queued holds the syncer
// for up to an interval, and must not hold what its owner handed it (nor call it) that long.
//
// Threads: written() from the writer's worker; finish() from the worker; release() from anywhere; the syncs on
// `queue`. The failure callback runs there, once, and never after the end: finish() waits for one being told, so
// the callback may call release() but must never wait for finish(). What it throws goes to the queue.

#include "Platform/Dispatch/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::detail {

class FileSyncer : public std::enable_shared_from_this<FileSyncer> {
public:
    // Puts the bytes of the file open on the descriptor on the disk: 0, or an errno. One that throws failed (EIO).
    using Sync = std::function<int(int fd)>;
    struct Counts {
        std::int64_t syncs = 0;
        double seconds = 0; // the time they took, in all
        double longestSeconds = 0;
    };

    // Takes `fd` (closed here). `queue` is held by the owner, not here: the syncs queued on it hold the syncer, and
    // a queue that held them back (a test's manual queue) would otherwise keep both for ever. `failed` gets the
    // errno of the first sync that fails; none runs after that.
    static std::shared_ptr<FileSyncer> make(int fd, Duration interval, std::shared_ptr<DispatchQueue> queue,
                                            Sync sync, std::function<void(int error)> failed);
    ~FileSyncer();
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    // Bytes were handed to the file: a sync that takes them in starts at once, or an interval after the start of
    // the last one. Never waits.
    void written();

    // The end, on the worker: waits for a sync that runs now (and the failure it tells), then with `syncFirst` puts
    // what was written since the last sync on the disk here, and closes the descriptor. The errno of the first sync
    // that failed (this one's or an earlier one's), or 0.
    int finish(bool syncFirst);

    // The end, from anywhere, without waiting: what was written since the last sync is put on the disk on the
    // queue, then the descriptor is closed (at once when there is nothing to sync and no sync runs).
    void release();

    Counts counts() const;

private:
    FileSyncer(int fd, Duration interval, std::shared_ptr<DispatchQueue> queue, Sync sync,
               std::function<void(int)> failed);

    // With the mutex held: a run is queued for when the interval allows; the caller hands it to the queue
    // (queueRun) once the mutex is let go.
    Duration scheduleLocked();
    void queueRun(Duration delay);
    void run();
    // One sync of the descriptor, the mutex let go while it runs.
    int syncOnce(std::unique_lock<std::mutex>& lock);
    // What the owner handed over, taken out under the mutex and destroyed once it is let go: a capture's destructor
    // may reach this syncer again (an owner let go through it calls release()).
    struct Given {
        Sync sync;
        std::function<void(int)> failed;
    };
    // Closes the descriptor; what was given goes into `dropped`.
    void closeLocked(Given& dropped);
    bool busyLocked() const { return running_ || telling_; }
    Instant now() const;

    const Duration interval_;
    const std::weak_ptr<DispatchQueue> queue_;
    // Set until the close; called with the mutex let go, only while `running_`, which holds off the close.
    Sync sync_;

    mutable std::mutex mutex_;
    std::condition_variable idle_; // a running sync, or the telling of its failure, ended
    int fd_ = -1;
    bool dirty_ = false;     // bytes were written since the last sync started
    bool scheduled_ = false; // a run is queued or timed
    bool running_ = false;   // a sync runs now
    bool telling_ = false;   // the failure of a sync is being told
    bool ended_ = false;     // finish() or release() was called
    bool closing_ = false;   // release(): sync what is left on the queue, then close
    int error_ = 0;
    std::optional<Instant> lastStart_;
    std::function<void(int)> failed_;
    Counts counts_;
};

} // namespace platform::detail

#include "Platform/Movie/FileSyncer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform::detail {

std::shared_ptr<FileSyncer> FileSyncer::make(int fd, Duration interval, std::shared_ptr<DispatchQueue> queue,
                                             Sync sync, std::function<void(int error)> failed) {
    return std::shared_ptr<FileSyncer>(
        new FileSyncer(fd, interval, std::move(queue), std::move(sync), std::move(failed)));
}

FileSyncer::FileSyncer(int fd, Duration interval, std::shared_ptr<DispatchQueue> queue, Sync sync,
                       std::function<void(int)> failed)
    : interval_(interval), queue_(std::move(queue)), sync_(std::move(sync)), fd_(fd), failed_(std::move(failed)) {}

// The last holder is a run that was queued, or whoever ended it: nothing is running then.
FileSyncer::~FileSyncer() {
    if (fd_ >= 0)
        ::close(fd_);
}

void FileSyncer::written() {
    Duration delay{};
    {
        std::lock_guard lock(mutex_);
        if (ended_ || error_ != 0 || fd_ < 0)
            return;
        dirty_ = true;
        // A sync that runs now may have begun before these bytes: its end schedules the next.
        if (scheduled_ || running_)
            return;
        delay = scheduleLocked();
    }
    queueRun(delay);
}

Instant FileSyncer::now() const {
    const auto queue = queue_.lock();
    return (queue ? queue->scheduler() : Scheduler::defaultScheduler())->now();
}

Duration FileSyncer::scheduleLocked() {
    scheduled_ = true;
    if (!lastStart_)
        return Duration::zero();
    // Saturating: an interval of any size, or a clock far off, must not wrap into a sync never or at once.
    return std::max(Duration::zero(), saturatingSub(saturatingAdd(*lastStart_, interval_), now()));
}

// The owner keeps the queue as long as syncs are asked for; one gone with its owner asks for nothing more.
void FileSyncer::queueRun(Duration delay) {
    const auto queue = queue_.lock();
    if (!queue) {
        Given dropped;
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        // No run comes to close it.
        if (closing_ && !busyLocked())
            closeLocked(dropped);
        return;
    }
    auto work = [self = shared_from_this()] { self->run(); };
    if (delay <= Duration::zero())
        queue->async(std::move(work));
    else
        queue->asyncAfter(delay, std::move(work));
}

int FileSyncer::syncOnce(std::unique_lock<std::mutex>& lock) {
    dirty_ = false;
    running_ = true;
    lastStart_ = now();
    const int fd = fd_;
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    int error = 0;
    try {
        error = sync_(fd);
    } catch (...) {
        // A sync that throws failed: left running, it would hold off the close and finish() for ever.
        error = EIO;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    lock.lock();
    running_ = false;
    ++counts_.syncs;
    counts_.seconds += seconds;
    counts_.longestSeconds = std::max(counts_.longestSeconds, seconds);
    if (error != 0 && error_ == 0)
        error_ = error;
    idle_.notify_all();
    return error;
}

void FileSyncer::run() {
    Given dropped;
    std::function<void(int)> tell;
    int failedWith = 0;
    Duration delay{};
    bool again = false;
    {
        std::unique_lock lock(mutex_);
        scheduled_ = false;
        // After the end only release() asks for more; finish() syncs on its own thread.
        while (fd_ >= 0 && error_ == 0 && dirty_ && !busyLocked() && (!ended_ || closing_)) {
            const int error = syncOnce(lock);
            if (error != 0 && !ended_ && failed_) {
                failedWith = error;
                tell = std::exchange(failed_, nullptr);
                // Holds off the end until it is told: the callback is never called after it.
                telling_ = true;
            }
            // The schedule takes bytes written meanwhile, an interval after this start; the end takes them now.
            if (!closing_)
                break;
        }
        if (closing_ && !busyLocked())
            closeLocked(dropped);
        else if (!ended_ && error_ == 0 && dirty_ && !busyLocked() && !scheduled_) {
            delay = scheduleLocked();
            again = true;
        }
    }
    if (again)
        queueRun(delay);
    if (!tell)
        return;
    // Ends the telling however the callback ends: one that throws must not hold off the close and finish() for ever.
    struct Told {
        FileSyncer& syncer;
        std::function<void(int)>& tell;
        Given& dropped;
        ~Told() {
            tell = nullptr;
            std::lock_guard lock(syncer.mutex_);
            syncer.telling_ = false;
            syncer.idle_.notify_all();
            // A release() from within the callback left the close to here.
            if (syncer.closing_ && !syncer.running_)
                syncer.closeLocked(dropped);
        }
    } told{*this, tell, dropped};
    tell(failedWith);
}

int FileSyncer::finish(bool syncFirst) {
    Given dropped;
    std::unique_lock lock(mutex_);
    ended_ = true;
    idle_.wait(lock, [this] { return !busyLocked(); });
    if (syncFirst && fd_ >= 0 && error_ == 0 && dirty_)
        syncOnce(lock);
    closeLocked(dropped);
    return error_;
}

void FileSyncer::release() {
    Given dropped;
    bool queue = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_ && fd_ < 0)
            return;
        ended_ = true;
        closing_ = true;
        // Never called after the end.
        dropped.failed = std::exchange(failed_, nullptr);
        // A sync running now goes on with what is left and closes when done.
        if (busyLocked())
            return;
        if (fd_ >= 0 && error_ == 0 && dirty_)
            queue = true;
        else
            closeLocked(dropped);
    }
    if (queue)
        queueRun(Duration::zero());
}

void FileSyncer::closeLocked(Given& dropped) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Only what is still held: `dropped` may carry a callback taken out earlier, not to be destroyed here.
    if (sync_)
        dropped.sync = std::exchange(sync_, nullptr);
    if (failed_)
        dropped.failed = std::exchange(failed_, nullptr);
}

FileSyncer::Counts FileSyncer::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

} // namespace platform::detail

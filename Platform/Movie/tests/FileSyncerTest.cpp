// The movie's syncer at its end: its descriptor closed once, never under a sync nor before one asked for, no sync
// after it, and nothing its owner handed it (the sync function, the failure callback) held past it, though a timed
// run may keep the syncer itself for another interval. Timed by a virtual clock; the descriptors are memfds, told
// apart by their inodes, so a number reused by another file cannot pass for one still open.
#include "Platform/Movie/FileSyncer.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// Of its own: the movie tests are compiled as one unit.
namespace platform::syncer_tests {
namespace {

using namespace std::chrono_literals;
using detail::FileSyncer;

constexpr Duration kInterval = 1s;
// Long enough for a thread to reach a latch on a loaded machine under a sanitizer; a hang fails instead.
constexpr auto kPatience = 60s;

// A file of its own for one syncer, known by its inode.
struct OwnFile {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;

    OwnFile() {
        fd = ::memfd_create("file syncer test", MFD_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0) {
            device = info.st_dev;
            inode = info.st_ino;
        }
    }

    // How many descriptors of this process are open on it.
    int openDescriptors() const {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode)
                ++count;
        }
        return count;
    }
};

// What the seams see, owned by them: a sync the test gave up on touches nothing of a finished test.
struct Seams {
    std::mutex mutex;
    std::condition_variable changed;
    // The inode of the descriptor of each sync, in order.
    std::vector<ino_t> synced;
    int result = 0;
    // The syncs throw, as a seam that meets something it cannot handle does.
    bool throws = false;
    // The sync of this index waits until `go`.
    std::optional<std::size_t> hold;
    bool holding = false;
    bool go = false;
    std::vector<int> told;
    // Called from within the failure callback.
    std::function<void()> onFailure;

    std::size_t syncs() {
        std::lock_guard lock(mutex);
        return synced.size();
    }
    std::vector<int> failures() {
        std::lock_guard lock(mutex);
        return told;
    }
    bool waitUntilHolding() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [this] { return holding; });
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        changed.notify_all();
    }
};

// A syncer on a manual queue timed by the clock, its seams holding tokens the test watches. The clock keeps the
// queues it makes; one of the test's own (`ownQueue`) goes when the test lets go of it.
struct Fixture {
    VirtualClock clock;
    std::shared_ptr<ManualQueue> queue;
    OwnFile file;
    std::shared_ptr<Seams> seams = std::make_shared<Seams>();
    std::weak_ptr<void> syncToken;
    std::weak_ptr<void> failureToken;
    std::shared_ptr<FileSyncer> syncer;

    explicit Fixture(Duration interval = kInterval, bool ownQueue = false) {
        if (ownQueue) {
            queue = std::make_shared<ManualQueue>("syncs");
            queue->setScheduler(clock.scheduler());
        } else {
            queue = clock.makeQueue("syncs");
        }
        auto token = std::make_shared<int>(0);
        syncToken = token;
        auto sync = [seams = seams, token](int fd) {
            struct stat info {};
            std::unique_lock lock(seams->mutex);
            seams->synced.push_back(::fstat(fd, &info) == 0 ? info.st_ino : 0);
            if (seams->hold == seams->synced.size() - 1) {
                seams->holding = true;
                seams->changed.notify_all();
                seams->changed.wait(lock, [&] { return seams->go; });
            }
            if (seams->throws)
                throw std::runtime_error("the sync seam gave up");
            return seams->result;
        };
        auto failToken = std::make_shared<int>(0);
        failureToken = failToken;
        auto failed = [seams = seams, failToken](int error) {
            std::function<void()> then;
            {
                std::lock_guard lock(seams->mutex);
                seams->told.push_back(error);
                then = std::move(seams->onFailure);
            }
            if (then)
                then();
        };
        syncer = FileSyncer::make(file.fd, interval, queue, std::move(sync), std::move(failed));
    }

    // Drains the queue on a thread of its own, so that a sync can be held while the test goes on.
    std::thread drainElsewhere() {
        return std::thread([queue = queue] { queue->drain(); });
    }

    // Nothing the owner handed over is held any more.
    void expectLetGo() const {
        EXPECT_TRUE(syncToken.expired()) << "the sync function is still held";
        EXPECT_TRUE(failureToken.expired()) << "the failure callback is still held";
    }
};

// Whichever end closes the descriptor, the sync function and the failure callback go with it, though a timed run
// still queued holds the syncer for another interval; when it fires, nothing is synced.
TEST(FileSyncerTest, LetsGoOfWhatItWasGivenAtTheCloseThoughATimedRunIsQueued) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> end;
        std::size_t syncs; // by the close
    };
    const std::vector<Case> cases = {
        {"finished without a sync", [](Fixture& f) { EXPECT_EQ(f.syncer->finish(false), 0); }, 1},
        {"finished with a sync", [](Fixture& f) { EXPECT_EQ(f.syncer->finish(true), 0); }, 2},
        {"released, its last sync on the queue",
         [](Fixture& f) {
             f.syncer->release();
             EXPECT_EQ(f.file.openDescriptors(), 1) << "closed before the last sync";
             f.queue->drain();
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_GE(f.file.fd, 0);
        f.syncer->written();
        f.queue->drain();
        ASSERT_EQ(f.seams->syncs(), 1u);
        // Within the interval: the next sync is timed.
        f.syncer->written();
        ASSERT_EQ(f.clock.scheduler()->pendingCount(), 1u);

        c.end(f);
        EXPECT_EQ(f.seams->syncs(), c.syncs);
        EXPECT_EQ(f.file.openDescriptors(), 0);
        const std::weak_ptr<FileSyncer> syncer = f.syncer;
        f.syncer.reset();
        ASSERT_FALSE(syncer.expired()) << "no timed run holds the syncer";
        EXPECT_EQ(f.clock.scheduler()->pendingCount(), 1u);
        f.expectLetGo();

        f.clock.advance(10 * kInterval);
        EXPECT_EQ(f.seams->syncs(), c.syncs) << "synced after the close";
        EXPECT_TRUE(syncer.expired());
        EXPECT_TRUE(f.seams->failures().empty());
        for (const ino_t inode : f.seams->synced)
            EXPECT_EQ(inode, f.file.inode);
    }
}

// A release while a sync runs (a slow disk): that sync's descriptor stays open until it returns; what was written
// meanwhile is synced next, on the same descriptor; then it is closed at once, what was given goes with it, and no
// sync follows, however far the clock runs.
TEST(FileSyncerTest, ASyncHeldThroughAReleaseKeepsItsDescriptorUntilItReturns) {
    struct Case {
        const char* name;
        bool writtenWhileHeld;
        // The held sync is the release's own last one, with a timed run queued beside it.
        bool releasedFirst;
        std::size_t syncs;
    };
    const std::vector<Case> cases = {
        {"nothing written meanwhile", false, false, 1},
        {"bytes written meanwhile", true, false, 2},
        {"the release's own sync held, a timed run queued", true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_GE(f.file.fd, 0);
        f.syncer->written();
        if (c.releasedFirst) {
            f.queue->drain();
            f.syncer->written();
            ASSERT_EQ(f.clock.scheduler()->pendingCount(), 1u);
            f.seams->hold = 1;
            f.syncer->release();
        } else {
            f.seams->hold = 0;
        }
        std::thread drain = f.drainElsewhere();
        if (!f.seams->waitUntilHolding()) {
            ADD_FAILURE() << "the sync was not held";
            f.seams->letGo();
            drain.join();
            continue;
        }
        if (c.writtenWhileHeld)
            f.syncer->written();
        f.syncer->release();
        EXPECT_EQ(f.file.openDescriptors(), 1) << "closed under the held sync";
        EXPECT_FALSE(f.syncToken.expired()) << "the held sync's function was let go";
        EXPECT_TRUE(f.failureToken.expired()) << "the failure callback is held after the end";

        f.seams->letGo();
        drain.join();
        EXPECT_EQ(f.seams->syncs(), c.syncs);
        EXPECT_EQ(f.file.openDescriptors(), 0) << "not closed once the syncs returned";
        f.expectLetGo();

        f.syncer->written();
        f.clock.advance(10 * kInterval);
        EXPECT_EQ(f.seams->syncs(), c.syncs) << "synced after the close";
        EXPECT_EQ(f.queue->pendingCount(), 0u);
        for (const ino_t inode : f.seams->synced)
            EXPECT_EQ(inode, f.file.inode) << "a sync reached another file";
    }
}

// A refused sync is told once, with the disk's errno, on the queue, and no sync follows it; finish() returns it. One
// refused at the end (the release's last sync, or the finish's) is not told: the end has come.
TEST(FileSyncerTest, ARefusedSyncIsToldOnceAndNothingAfterTheEnd) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> refuseAndEnd;
        std::vector<int> told;
        int error; // what finish() gives, at the end or after it
    };
    const std::vector<Case> cases = {
        {"refused while writing",
         [](Fixture& f) {
             f.seams->result = EIO;
             f.clock.advance(kInterval);
             EXPECT_EQ(f.seams->failures(), std::vector<int>{EIO});
             f.syncer->written();
             f.clock.advance(10 * kInterval);
             EXPECT_EQ(f.syncer->finish(true), EIO);
         },
         {EIO},
         EIO},
        {"refused at the release's last sync",
         [](Fixture& f) {
             f.seams->result = ENOSPC;
             f.syncer->release();
             f.queue->drain();
         },
         {},
         ENOSPC},
        {"refused at the finish's sync",
         [](Fixture& f) {
             f.seams->result = ENOSPC;
             EXPECT_EQ(f.syncer->finish(true), ENOSPC);
         },
         {},
         ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_GE(f.file.fd, 0);
        f.syncer->written();
        f.queue->drain();
        f.syncer->written();
        c.refuseAndEnd(f);
        EXPECT_EQ(f.file.openDescriptors(), 0);
        f.expectLetGo();
        f.syncer->written();
        f.clock.advance(10 * kInterval);
        EXPECT_EQ(f.seams->syncs(), 2u) << "synced after a refused sync";
        EXPECT_EQ(f.seams->failures(), c.told);
        EXPECT_EQ(f.syncer->finish(true), c.error);
    }
}

// The failure callback may let go of the syncer's last owner, which releases it there (a writer let go from within
// its failure handler): the descriptor stays open while the callback runs, and is closed, with what was given,
// once it has returned.
TEST(FileSyncerTest, AFailureCallbackThatLetsGoOfTheSyncerKeepsItsDescriptorUntilItReturns) {
    Fixture f;
    ASSERT_GE(f.file.fd, 0);
    f.seams->result = EIO;
    FileSyncer* const syncer = f.syncer.get();
    const std::weak_ptr<FileSyncer> watched = f.syncer;
    std::optional<int> openWithin;
    f.seams->onFailure = [&f, &openWithin, owner = std::move(f.syncer)]() mutable {
        owner->release();
        owner.reset();
        openWithin = f.file.openDescriptors();
    };
    syncer->written();
    f.queue->drain();
    EXPECT_EQ(f.seams->failures(), std::vector<int>{EIO});
    EXPECT_EQ(openWithin, 1) << "closed under the failure callback";
    EXPECT_EQ(f.file.openDescriptors(), 0);
    f.expectLetGo();
    EXPECT_EQ(f.seams->syncs(), 1u);
    EXPECT_TRUE(watched.expired());
}


// Once the syncer has closed its descriptor, another file opened then may get the same number: nothing the syncer
// does afterwards (a timed run that fires, a late written(), release() or finish(), its own destruction) syncs that
// file or closes it. A sync there would put another file's bytes on the disk; a close would take its descriptor.
TEST(FileSyncerTest, ANumberTakenByAnotherFileAfterTheCloseIsNeverSyncedNorClosed) {
    struct Case {
        const char* name;
        bool ownQueue;
        // Ends the syncer, whose first sync has run and whose next is timed (but for its queue gone).
        std::function<void(Fixture&)> end;
        std::size_t syncs;
    };
    const std::vector<Case> cases = {
        {"finished", false, [](Fixture& f) { EXPECT_EQ(f.syncer->finish(true), 0); }, 2},
        {"released, its last sync on the queue", false,
         [](Fixture& f) {
             f.syncer->release();
             f.queue->drain();
         },
         2},
        {"released from within the failure callback of the timed sync", false,
         [](Fixture& f) {
             f.seams->result = EIO;
             f.seams->onFailure = [syncer = std::weak_ptr<FileSyncer>(f.syncer)] { syncer.lock()->release(); };
             f.clock.advance(kInterval);
             EXPECT_EQ(f.seams->failures(), std::vector<int>{EIO});
         },
         2},
        {"released after its queue went, a run still on it", true,
         [](Fixture& f) {
             f.queue.reset();
             f.syncer->written();
             f.syncer->release();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(kInterval, c.ownQueue);
        ASSERT_GE(f.file.fd, 0);
        const int number = f.file.fd;
        f.syncer->written();
        if (!c.ownQueue) {
            f.queue->drain();
            f.syncer->written();
            ASSERT_EQ(f.clock.scheduler()->pendingCount(), 1u);
        }
        c.end(f);
        ASSERT_EQ(f.file.openDescriptors(), 0);
        f.expectLetGo();

        // The lowest free number is the one let go, unless a number below it went meanwhile.
        OwnFile other;
        ASSERT_GE(other.fd, 0);
        if (other.fd != number) {
            ASSERT_EQ(::dup2(other.fd, number), number);
            ::close(other.fd);
        }
        f.syncer->written();
        f.syncer->release();
        EXPECT_EQ(f.syncer->finish(true), f.seams->failures().empty() ? 0 : EIO);
        f.clock.advance(10 * kInterval);
        const std::weak_ptr<FileSyncer> syncer = f.syncer;
        f.syncer.reset();
        f.clock.advance(10 * kInterval);
        EXPECT_TRUE(syncer.expired());

        struct stat info {};
        EXPECT_EQ(::fstat(number, &info), 0) << "the other file's descriptor was closed";
        EXPECT_EQ(info.st_ino, other.inode) << "the number no longer names the other file";
        EXPECT_EQ(f.seams->syncs(), c.syncs);
        for (const ino_t inode : f.seams->synced)
            EXPECT_EQ(inode, f.file.inode) << "a sync reached the other file";
        ::close(number);
    }
}

// What the owner handed over may throw (a sync seam that gives up, a failure callback that meets an error of its
// own): the queue takes the exception, and the syncer goes on as after a refused sync, told once. Nothing is left
// marked as running or being told, which would hold off the close and finish() for ever.
TEST(FileSyncerTest, ASyncOrFailureCallbackThatThrowsLeavesNothingToHoldOffTheEnd) {
    struct Case {
        const char* name;
        bool syncThrows;
    };
    const std::vector<Case> cases = {
        {"the sync throws", true},
        {"the failure callback throws", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_GE(f.file.fd, 0);
        if (c.syncThrows) {
            f.seams->throws = true;
        } else {
            f.seams->result = EIO;
            f.seams->onFailure = [] { throw std::runtime_error("the failure callback gave up"); };
        }
        f.syncer->written();
        if (c.syncThrows) {
            EXPECT_NO_THROW(f.queue->drain());
        } else {
            EXPECT_THROW(f.queue->drain(), std::runtime_error);
        }
        EXPECT_EQ(f.seams->failures(), std::vector<int>{EIO});
        EXPECT_EQ(f.file.openDescriptors(), 1);

        f.syncer->written();
        f.syncer->release();
        EXPECT_EQ(f.file.openDescriptors(), 0) << "the release was held off";
        f.expectLetGo();
        // Only once closed: before that, finish() would wait for ever.
        if (f.file.openDescriptors() == 0) {
            EXPECT_EQ(f.syncer->finish(true), EIO);
        }
        f.clock.advance(10 * kInterval);
        EXPECT_EQ(f.seams->syncs(), 1u);
    }
}

// A failure being told holds off an end that comes meanwhile from another thread: the descriptor stays open while
// the callback runs, release() returns at once and leaves the close to the callback's end, and finish() returns
// only after it.
TEST(FileSyncerTest, AFailureBeingToldHoldsOffAnEndFromAnotherThread) {
    enum class End { Release, Finish };
    for (const End end : {End::Release, End::Finish}) {
        SCOPED_TRACE(end == End::Release ? "release()" : "finish()");
        Fixture f;
        ASSERT_GE(f.file.fd, 0);
        f.seams->result = EIO;
        std::atomic<bool> finished{false};
        std::optional<int> openAtItsEnd;
        std::optional<bool> finishedAtItsEnd;
        // The seams outlive the queue's work: the fixture and the sync function hold them.
        Seams* const seams = f.seams.get();
        f.seams->onFailure = [seams, &f, &finished, &openAtItsEnd, &finishedAtItsEnd] {
            {
                std::unique_lock lock(seams->mutex);
                seams->holding = true;
                seams->changed.notify_all();
                seams->changed.wait(lock, [seams] { return seams->go; });
            }
            openAtItsEnd = f.file.openDescriptors();
            finishedAtItsEnd = finished.load();
        };
        f.syncer->written();
        std::thread drain = f.drainElsewhere();
        if (!f.seams->waitUntilHolding()) {
            ADD_FAILURE() << "the failure callback was not held";
            f.seams->letGo();
            drain.join();
            continue;
        }
        std::thread ender;
        if (end == End::Release) {
            f.syncer->release();
            EXPECT_EQ(f.file.openDescriptors(), 1) << "closed under the failure callback";
        } else {
            ender = std::thread([&] {
                EXPECT_EQ(f.syncer->finish(true), EIO);
                finished = true;
            });
        }
        f.seams->letGo();
        drain.join();
        if (ender.joinable())
            ender.join();
        EXPECT_EQ(openAtItsEnd, 1) << "closed under the failure callback";
        EXPECT_EQ(finishedAtItsEnd, false) << "finish() returned while the failure was told";
        EXPECT_EQ(f.file.openDescriptors(), 0);
        f.expectLetGo();
        EXPECT_EQ(f.seams->failures(), std::vector<int>{EIO});
        EXPECT_EQ(f.seams->syncs(), 1u);
    }
}

// At most one sync per interval whatever the interval: none or a negative one never holds a sync back, the longest
// holds back all but the first until the end, which still syncs what is left.
TEST(FileSyncerTest, AnIntervalOfAnySizeTimesTheNextSync) {
    struct Case {
        const char* name;
        Duration interval;
        std::size_t syncsWhileWriting;
    };
    const std::vector<Case> cases = {
        {"none", Duration::zero(), 2},
        {"the most negative", Duration::min(), 2},
        {"the longest", Duration::max(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.interval);
        ASSERT_GE(f.file.fd, 0);
        f.syncer->written();
        f.queue->drain();
        f.clock.advance(1ms);
        f.syncer->written();
        f.queue->drain();
        f.clock.advance(Duration::max());
        EXPECT_EQ(f.seams->syncs(), c.syncsWhileWriting);
        f.syncer->release();
        f.queue->drain();
        EXPECT_EQ(f.seams->syncs(), 2u);
        EXPECT_EQ(f.file.openDescriptors(), 0);
        f.expectLetGo();
    }
}
} // namespace
} // namespace platform::syncer_tests

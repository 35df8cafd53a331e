/*
 * Holds paused movie players in one mutex-guarded list between the capturer that drops them and
 * one that asks for the same key. A player enters through park(), which also starts a timer on the
 * main queue, and leaves by take(), by expiry, by being replaced or pushed out, or when the list
 * is emptied. Each entry's ticket ties it to its own timer. Players to be dropped are moved into
 * locals that outlive the lock, so their destructors run without it.
 */
#include "MBWVideo2/Capture/Assets/ParkedMoviePlayers.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>

namespace mbw {

ParkedMoviePlayers& ParkedMoviePlayers::shared() {
    // Never destroyed: players let go at exit would end their threads after the libraries they use.
    static auto* parked = new ParkedMoviePlayers();
    return *parked;
}

std::optional<ParkedMoviePlayers::FileIdentity> ParkedMoviePlayers::identityOf(const QString& path) {
    // The status alone: it never opens the file, so a pipe or a device at the path cannot block.
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // One count of nanoseconds per time: 2 s and 5 ns give 2'000'000'005.
    const auto ns = [](const timespec& time) { return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return FileIdentity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::int64_t(status.st_size),
                        ns(status.st_mtim), ns(status.st_ctim)};
}

ParkedMoviePlayers::Key ParkedMoviePlayers::Key::of(const QString& path, const platform::Scheduler* scheduler,
                                                    std::string audioServer) {
    return Key{path, scheduler, std::move(audioServer), identityOf(path)};
}

bool ParkedMoviePlayers::Key::matches(const Key& other) const {
    // Both identities are tested before they are dereferenced. Comparing the optionals directly
    // would make two missing files equal.
    return file && other.file && *file == *other.file && path == other.path && scheduler == other.scheduler &&
           audioServer == other.audioServer;
}

void ParkedMoviePlayers::park(const Key& key, std::shared_ptr<platform::MoviePlayer> player) {
    // A key without a file could never be matched by take(), so its player would only use up a
    // place until its timer ran.
    if (!player || player->status() == platform::MoviePlayerStatus::Failed || !key.file)
        return;
    // Declared outside the locked block, so the players in it are destroyed after the mutex is
    // released.
    std::vector<std::shared_ptr<platform::MoviePlayer>> released;
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(mutex_);
        if (shutDown_) {
            released.push_back(std::move(player));
            return;
        }
        ticket = nextTicket_++;
        // One per file and clock: the one parked last stands where the input was left.
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->key.matches(key)) {
                released.push_back(std::move(it->player));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        entries_.push_back(Entry{key, std::move(player), ticket});
        // With four waiting, a fifth makes the size 5 and the front entry, the oldest, goes.
        while (entries_.size() > kMostParked) {
            released.push_back(std::move(entries_.front().player));
            entries_.erase(entries_.begin());
        }
    }
    platform::DispatchQueue::main()->asyncAfter(kKeptFor, [this, ticket] { expire(ticket); });
}

std::shared_ptr<platform::MoviePlayer> ParkedMoviePlayers::take(const Key& key) {
    std::shared_ptr<platform::MoviePlayer> player;
    {
        const std::lock_guard lock(mutex_);
        const auto found =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key.matches(key); });
        if (found == entries_.end())
            return nullptr;
        player = std::move(found->player);
        entries_.erase(found);
    }
    // One that failed while parked (a read error, an opening that failed late) is let go: a new one may open.
    if (player->status() == platform::MoviePlayerStatus::Failed)
        return nullptr;
    return player;
}

std::size_t ParkedMoviePlayers::count() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void ParkedMoviePlayers::clear() {
    std::vector<Entry> released;
    // Taken after `released` is declared: locals are destroyed in reverse order, so the mutex is
    // unlocked before the players go.
    const std::lock_guard lock(mutex_);
    released.swap(entries_);
}

void ParkedMoviePlayers::shutDown() {
    std::vector<Entry> released;
    const std::lock_guard lock(mutex_);
    // Set under the same lock as the swap: a concurrent park() either lands before it and is
    // emptied out here, or sees the flag and keeps nothing.
    shutDown_ = true;
    released.swap(entries_);
}

// Timers are not cancelled when a player leaves early. One parked with ticket 1, taken, and parked
// again 3 s later with ticket 2 outlasts the first timer, which finds no ticket 1, and gets its
// full 5 s.
void ParkedMoviePlayers::expire(std::uint64_t ticket) {
    std::shared_ptr<platform::MoviePlayer> released;
    const std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.ticket == ticket; });
    if (found == entries_.end())
        return;
    released = std::move(found->player);
    entries_.erase(found);
}

} // namespace mbw

#include "MBWVideo2/Capture/Assets/ParkedMoviePlayers.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <algorithm>

namespace mbw {

ParkedMoviePlayers& ParkedMoviePlayers::shared() {
    // Never destroyed: players let go at exit would end their threads after the libraries they use.
    static auto* parked = new ParkedMoviePlayers();
    return *parked;
}

void ParkedMoviePlayers::park(const Key& key, std::shared_ptr<platform::MoviePlayer> player) {
    if (!player || player->status() == platform::MoviePlayerStatus::Failed)
        return;
    std::vector<std::shared_ptr<platform::MoviePlayer>> released;
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        // One per file and clock: the one parked last stands where the input was left.
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->key == key) {
                released.push_back(std::move(it->player));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        entries_.push_back(Entry{key, std::move(player), ticket});
        while (entries_.size() > kMostParked) {
            released.push_back(std::move(entries_.front().player));
            entries_.erase(entries_.begin());
        }
    }
    platform::DispatchQueue::main()->asyncAfter(kKeptFor, [this, ticket] { expire(ticket); });
}

std::shared_ptr<platform::MoviePlayer> ParkedMoviePlayers::take(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key == key; });
    if (found == entries_.end())
        return nullptr;
    auto player = std::move(found->player);
    entries_.erase(found);
    return player;
}

std::size_t ParkedMoviePlayers::count() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void ParkedMoviePlayers::clear() {
    std::vector<Entry> released;
    const std::lock_guard lock(mutex_);
    released.swap(entries_);
}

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

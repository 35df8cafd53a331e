#pragma once
// Players of movie inputs whose capturer was dropped, kept paused for a few seconds. A scene switched away from and
// back within that time gets its player back as it stood: the picture it showed and the decoder where it was. A new
// player would open the file again and decode from the key frame before the playhead (in a movie with key frames
// seconds apart, hundreds of pictures) on the cores the output renders on, while the output waits for its picture.
//
//   ParkedMoviePlayers::shared().park(key, player);        // the capturer's end
//   auto player = ParkedMoviePlayers::shared().take(key);  // a new capturer of the same file; null when none waits
//
// A parked player that nobody takes is let go kKeptFor after it was parked (on the main queue's scheduler), and
// the oldest goes first when more than kMostParked wait. Failed players are not kept.
//
// Threads: any; one lock guards the list, and players are let go outside it.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Movie/MoviePlayer.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mbw {

class ParkedMoviePlayers {
public:
    // Longer than the capturer factory's sweep and a round of a few scenes switched every half second.
    static constexpr platform::Duration kKeptFor = std::chrono::seconds(5);
    static constexpr std::size_t kMostParked = 4;

    // What a player was made for: the file and the options that tie it to a clock and an audio server.
    struct Key {
        QString path;
        const platform::Scheduler* scheduler = nullptr; // the options' scheduler; null for the default
        std::string audioServer;
        bool operator==(const Key&) const = default;
    };

    static ParkedMoviePlayers& shared();

    // Keeps `player` (paused by the caller) for kKeptFor. Null and failed players are ignored.
    void park(const Key& key, std::shared_ptr<platform::MoviePlayer> player);
    // The player parked under `key`, taken out of the list; null when none is.
    std::shared_ptr<platform::MoviePlayer> take(const Key& key);
    std::size_t count() const;
    // Lets every parked player go (tests, and a program that ends).
    void clear();

private:
    struct Entry {
        Key key;
        std::shared_ptr<platform::MoviePlayer> player;
        std::uint64_t ticket = 0;
    };
    void expire(std::uint64_t ticket);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_; // oldest first
    std::uint64_t nextTicket_ = 1;
};

} // namespace mbw

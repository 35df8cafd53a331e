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
// the oldest goes first when more than kMostParked wait. Failed players are not kept, nor handed out when they failed
// while parked.
//
// A file is known by what its status tells (device, inode, size, modification and change times), read when the
// capturer is made: a file replaced, rewritten, truncated or deleted at the same path is another file (its player
// would show the old movie's pictures as the new one's). The path must match too: an input's playback state is its
// URL's, so a player moved to another name of the file (a symlink, "./") would serve two states.
//
// Threads: any; one lock guards the list, and players are let go outside it.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Movie/MoviePlayer.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mbw {

class ParkedMoviePlayers {
public:
    // Longer than the capturer factory's sweep and a round of a few scenes switched every half second.
    static constexpr platform::Duration kKeptFor = std::chrono::seconds(5);
    static constexpr std::size_t kMostParked = 4;

    // The file at a path as its status stands; none when it cannot be read (a missing file).
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static std::optional<FileIdentity> identityOf(const QString& path);

    // What a player was made for: the file and the options that tie it to a clock and an audio server. Keys match
    // by path and the file's identity; a key with no identity matches none.
    struct Key {
        QString path;
        const platform::Scheduler* scheduler = nullptr; // the options' scheduler; null for the default
        std::string audioServer;
        std::optional<FileIdentity> file;
        // The key of `path` as the file stands now.
        static Key of(const QString& path, const platform::Scheduler* scheduler, std::string audioServer);
        bool matches(const Key& other) const;
    };

    static ParkedMoviePlayers& shared();

    // Keeps `player` (paused by the caller) for kKeptFor. Null and failed players, keys with no file, and anything
    // after shutDown() are let go at once.
    void park(const Key& key, std::shared_ptr<platform::MoviePlayer> player);
    // The player parked under `key`, taken out of the list; null when none is (or it failed meanwhile).
    std::shared_ptr<platform::MoviePlayer> take(const Key& key);
    std::size_t count() const;
    // Lets every parked player go (tests).
    void clear();
    // Lets every parked player go and keeps none from now on: a program that ends, whose last capturers may still
    // be dropped on the main queue after it.
    void shutDown();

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
    bool shutDown_ = false;
};

} // namespace mbw

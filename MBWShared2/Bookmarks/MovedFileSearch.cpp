/*
 * Takes records of missing files from callers on other threads and passes them in batches to a
 * finder on a queue. A request puts its record in a pending list and starts at most one run; the
 * run empties the list batch by batch, stores the places found under the files' identities, and
 * ends once the list is empty. Later lookups read that store, and one mutex guards the state they
 * share.
 */
#include "MBWShared2/Bookmarks/MovedFileSearch.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWShared2/Logging/Logging.h"

#include <QDir>

namespace mbw::bookmarks {

namespace {
std::mutex sharedMutex;
std::shared_ptr<MovedFileSearch> sharedSearch;
} // namespace

MovedFileSearch::MovedFileSearch(std::shared_ptr<platform::DispatchQueue> queue, QString home, Finder finder,
                                 SearchLimits limits)
    : queue_(std::move(queue)), home_(std::move(home)), finder_(std::move(finder)), limits_(limits) {}

std::shared_ptr<MovedFileSearch> MovedFileSearch::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedSearch)
        sharedSearch = std::make_shared<MovedFileSearch>(
            platform::DispatchQueue::makeSerial("com.mossbrookware.bookmarks.search"), QDir::homePath());
    return sharedSearch;
}

void MovedFileSearch::setShared(std::shared_ptr<MovedFileSearch> search) {
    std::lock_guard lock(sharedMutex);
    sharedSearch = std::move(search);
}

void MovedFileSearch::request(const FileRecord& record) {
    {
        std::lock_guard lock(mutex_);
        // Found before and moved again since: look once more. Otherwise once is enough.
        if (found_.erase(keyOf(record.identity)) == 0 && !requested_.insert(keyOf(record.identity)).second)
            return;
        // The key is in requested_ from here on, even for a file found before, so a second request
        // before the next result erases nothing, fails to insert and returns above.
        pending_.push_back(record);
        // A scheduled run rechecks pending_ under this mutex before it clears the flag, so it is
        // sure to see this record.
        if (scheduled_)
            return;
        scheduled_ = true;
    }
    // The queue holds the search alive until it has run.
    queue_->async([self = shared_from_this()] { self->run(); });
}

std::optional<QString> MovedFileSearch::knownPlace(const FileIdentity& identity) const {
    std::lock_guard lock(mutex_);
    const auto it = found_.find(keyOf(identity));
    // The key leaves out the kind and turns an absent birth time into a number, so the full
    // identity is compared as well.
    if (it == found_.end() || !it->second.first.sameFileAs(identity))
        return std::nullopt;
    return it->second.second;
}

void MovedFileSearch::run() {
    for (;;) {
        std::vector<FileRecord> records;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                scheduled_ = false;
                return;
            }
            records.swap(pending_);
        }
        // Walked without the mutex, so request() and knownPlace() do not wait for the folders.
        const std::vector<std::optional<QString>> places = finder_(records, home_, limits_);
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < records.size() && i < places.size(); ++i) {
                if (places[i])
                    found_[keyOf(records[i].identity)] = {records[i].identity, *places[i]};
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i < places.size() && places[i])
                BookmarkedURL::logger()->info("Found the moved file {} at {}", records[i].path, *places[i]);
            else
                BookmarkedURL::logger()->info("The moved file {} was not found nearby", records[i].path);
        }
    }
}

} // namespace mbw::bookmarks

#pragma once
// Finds files whose bookmarks no longer find them at their recorded paths, away from whoever resolved them, and
// remembers where they are now. Resolving a bookmark never searches (a search lists thousands of folder entries,
// and a document may hold hundreds of bookmarks): it asks for a search here and gives no URL for now; a bookmark
// resolved after the search found the file resolves to its new place, stale.
//
//   auto search = bookmarks::MovedFileSearch::shared();
//   search->request(record);                 // any thread; returns at once
//   search->knownPlace(record.identity);     // where it was found, once the search has run
//
// Requests are gathered and looked for together, in one walk (findMovedFiles), on the search's serial queue. A file
// not found is not looked for again in the life of the search, so that every copy of a document does not walk the
// home folder anew; a file found and then moved again is looked for once more. Thread-safe.

#include "MBWShared2/Bookmarks/BookmarkData.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace mbw::bookmarks {

class MovedFileSearch : public std::enable_shared_from_this<MovedFileSearch> {
public:
    // What walks the folders: findMovedFiles, or a stand-in.
    using Finder = std::function<std::vector<std::optional<QString>>(const std::vector<FileRecord>&,
                                                                     const QString& home, const SearchLimits&)>;

    // Searches run on `queue` and look in `home` as the home folder.
    MovedFileSearch(std::shared_ptr<platform::DispatchQueue> queue, QString home, Finder finder = findMovedFiles,
                    SearchLimits limits = {});

    // The process's search: a serial queue of its own, the user's home folder. Made on first use.
    static std::shared_ptr<MovedFileSearch> shared();
    // Installs another (tests); null makes a new default one at the next shared().
    static void setShared(std::shared_ptr<MovedFileSearch> search);

    // Looks for the file later, unless it is being looked for or was looked for without being found.
    void request(const FileRecord& record);
    // Where a search found the file; it may have moved again since.
    std::optional<QString> knownPlace(const FileIdentity& identity) const;

private:
    // Device, inode and birth time: an inode number is reused once its file is gone.
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t>;
    static Key keyOf(const FileIdentity& identity) {
        return {identity.device, identity.inode, identity.birthTime.value_or(INT64_MIN)};
    }

    void run();

    const std::shared_ptr<platform::DispatchQueue> queue_;
    const QString home_;
    const Finder finder_;
    const SearchLimits limits_;

    mutable std::mutex mutex_;
    std::vector<FileRecord> pending_;
    bool scheduled_ = false;
    std::set<Key> requested_;
    std::map<Key, std::pair<FileIdentity, QString>> found_;
};

} // namespace mbw::bookmarks

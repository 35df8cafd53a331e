#pragma once
// Our own bookmark data: what lets a saved reference find its file again, or give back its web address.
//
// The data is a compact JSON object (UTF-8), version 1:
//
//   {"format": "com.mossbrookware.bookmark", "version": 1, "url": "<the URL, fully encoded>",
//    "file": {"path": "/abs/path", "kind": "file"|"folder",
//             "device": "<st_dev>", "inode": "<st_ino>", "birth": "<birth time, ns since the epoch>"}}
//
// "file" is present exactly for file URLs; the numbers are decimal text so that 64-bit values survive any JSON
// reader; "birth" is left out where the file system does not report one. Data that is not such an object, names
// another format, or carries a newer version is refused, never guessed at.
//
// Resolving a file looks at the recorded path first. When the file is not there, or the path now holds another
// file, the file is looked for by its identity (device, inode, kind and birth time): in the old folder, then in
// the folder above it, then in the user's home folder, each to a bounded depth, all within one bounded number of
// entries. Found elsewhere, the result is stale. Not found, but something else is at the recorded path (a file
// saved by replacing it), that path is the answer, stale. Otherwise resolving fails.
//
// A search lists thousands of folder entries, so resolveWithoutSearch() is what a reader of documents uses: it
// answers from the recorded path, a place a search already found the file, or the file that replaced it, and
// otherwise says which file still needs a search (MovedFileSearch runs those away from the reader, many at once).

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mbw::bookmarks {

inline constexpr const char* kFormat = "com.mossbrookware.bookmark";
inline constexpr int kVersion = 1;
// Larger data is not ours: a bookmark is a few hundred bytes.
inline constexpr qsizetype kMaxDataSize = 64 * 1024;

// Which file an entry of the file system is, beyond its name.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool isDirectory = false;
    // Nanoseconds since the epoch; absent where the file system keeps none. Tells a reused inode number apart.
    std::optional<std::int64_t> birthTime;

    // Same device, inode and kind, and the same birth time where both sides know one.
    bool sameFileAs(const FileIdentity& other) const;
};

// The identity of what is at `path`, following symbolic links; absent when nothing is there. errno tells why.
std::optional<FileIdentity> identityOf(const QString& path);

// How far the search for a moved file goes. Depth 1 is a folder's own entries.
struct SearchLimits {
    int oldFolderDepth = 2;
    int folderAboveDepth = 3;
    int homeDepth = 4;
    // Entries examined in all, across the three places.
    int maxEntries = 20000;
};

// What file data records: where the file was and which file it was.
struct FileRecord {
    QString path;
    FileIdentity identity;
};

struct Created {
    std::optional<QByteArray> data;
    QString error; // why there is no data
};

// Data for a file URL (the file must exist) or for any other absolute URL.
Created create(const QUrl& url);

struct Resolved {
    std::optional<QUrl> url;
    bool stale = false;
    QString error; // why there is no URL
};

// `home` is searched as the user's home folder (normally QDir::homePath()).
Resolved resolve(const QByteArray& data, const QString& home, const SearchLimits& limits = {});

struct ResolvedWithoutSearch {
    Resolved resolved;
    // The file is not at its recorded path, nor where `knownPlace` says, nor replaced: only a search can find it.
    // `resolved` then holds no URL.
    std::optional<FileRecord> needsSearch;
};
// Never lists a folder. `knownPlace` gives where a search found a file earlier (or nothing); that place counts only
// while it still holds the same file.
ResolvedWithoutSearch resolveWithoutSearch(
    const QByteArray& data, const std::function<std::optional<QString>(const FileIdentity&)>& knownPlace = {});

// Looks for every file at once, each nearest first as resolve() does (old folders, then the folders above them,
// then `home`), in one walk that lists each folder at most once and shares one budget of `limits.maxEntries`.
// One answer per record, in order: where it is now, or nothing.
std::vector<std::optional<QString>> findMovedFiles(const std::vector<FileRecord>& records, const QString& home,
                                                   const SearchLimits& limits = {});

} // namespace mbw::bookmarks

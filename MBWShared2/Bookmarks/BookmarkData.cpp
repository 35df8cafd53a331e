/*
 * Turns a URL into a compact JSON bookmark and such data back into a URL, recognising a file by
 * device, inode, kind and birth time when its path no longer leads to it. create() stats the file
 * and writes the record; parse() yields either a finished answer or a file record, which both
 * resolve functions compare with what is on disk. resolve() falls back on findMovedFiles(), while
 * resolveWithoutSearch() hands the record back to its caller. One IdentitySearch keeps its budget,
 * listed folders and answers across the passes over the different places, so the order of passes
 * decides which place wins.
 */
#include "MBWShared2/Bookmarks/BookmarkData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace mbw::bookmarks {
namespace {

// STATX_TYPE fills the file type bits that S_ISDIR reads. The device numbers need no bit of their
// own, as statx fills them regardless.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_INO | STATX_BTIME;

FileIdentity identityFrom(const struct statx& info) {
    FileIdentity identity;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.isDirectory = S_ISDIR(info.stx_mode);
    // A file system may not report a birth time even when asked, so the returned mask decides. The
    // seconds are widened before multiplying: 5 s and 7 ns give 5000000007.
    if (info.stx_mask & STATX_BTIME)
        identity.birthTime = std::int64_t(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return identity;
}

// `name` is taken relative to the open directory `folder`, or to the working directory for
// AT_FDCWD; an absolute name ignores `folder`. On failure errno is left as statx set it, which
// create() relies on for its message.
std::optional<FileIdentity> identityAt(int folder, const char* name, int flags) {
    struct statx info {};
    if (statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, kStatxMask, &info) != 0)
        return std::nullopt;
    return identityFrom(info);
}

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The root folder already ends in a slash, so "/" and "a" give "/a" rather than "//a".
QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Breadth first, nearest entries first, never through a symbolic link nor onto another file system than the
// targets', within one budget of entries shared by every folder searched. Looks for many files in one walk.
class IdentitySearch {
public:
    // Each record becomes a target that remembers its position, so answers come back in the order
    // of the records. With no records missing_ is 0, done() holds from the start and under()
    // touches nothing.
    IdentitySearch(const std::vector<FileRecord>& records, int maxEntries)
        : found_(records.size()), remaining_(maxEntries) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            targets_.emplace(std::make_pair(records[i].identity.device, records[i].identity.inode),
                             Target{records[i].identity, i});
            devices_.insert(records[i].identity.device);
        }
        missing_ = records.size();
    }

    const std::vector<std::optional<QString>>& found() const { return found_; }
    bool done() const { return missing_ == 0 || remaining_ <= 0; }

    // Can be called repeatedly: answers, budget and listed folders carry over, so a file found
    // under an earlier root keeps that place. The root itself may be a symbolic link, since
    // identityOf() follows it, and it is not compared with the targets; only entries below it are.
    void under(const QString& root, int depth) {
        if (depth < 1 || done())
            return;
        const auto rootIdentity = identityOf(root);
        if (!rootIdentity || !rootIdentity->isDirectory || !devices_.contains(rootIdentity->device))
            return;
        std::deque<Pending> pending{{root, depth, *rootIdentity}};
        while (!pending.empty() && !done()) {
            Pending folder = std::move(pending.front());
            pending.pop_front();
            // A folder already listed with at least this much depth left has nothing new to offer.
            const auto key = std::make_pair(folder.identity.device, folder.identity.inode);
            // Example: a folder listed with depth 2 is skipped when reached again with 2 or 1, but
            // listed again with 3, because its third level has not been seen.
            if (const auto seen = listed_.find(key); seen != listed_.end() && seen->second >= folder.depth)
                continue;
            // Noted before opening, so a folder that cannot be opened is not tried again at the
            // same or a smaller depth.
            listed_[key] = folder.depth;

            std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder.path).constData()));
            if (!dir)
                continue;
            // The descriptor belongs to `dir` and is closed with it; it must not be closed
            // separately.
            const int fd = dirfd(dir.get());
            while (const dirent* entry = readdir(dir.get())) {
                // Skipped before the budget is charged. Following ".." would also lead the walk
                // out of the root.
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                // Charged before the entry is examined, so entries that fail to stat count too.
                // With a budget of 2, two entries are examined and the third ends the search,
                // leaving done() true for later roots.
                if (remaining_-- <= 0)
                    return;
                // Without following links, a symbolic link shows its own inode and is no
                // directory, so it neither matches the file it points to nor gets descended into.
                // An entry that vanished since readdir() is passed over.
                const auto identity = identityAt(fd, entry->d_name, AT_SYMLINK_NOFOLLOW);
                if (!identity)
                    continue;
                const QString path = childPath(folder.path, QFile::decodeName(entry->d_name));
                // Several records may name the same device and inode, so every target under the
                // key is checked. sameFileAs() then compares kind and birth time, which the key
                // leaves out.
                const auto [first, last] = targets_.equal_range(std::make_pair(identity->device, identity->inode));
                for (auto it = first; it != last; ++it) {
                    // The first place found stays, even if another hard link turns up later.
                    // Skipping answered targets also keeps missing_ from being lowered twice for
                    // one record, which would wrap the unsigned count.
                    if (!found_[it->second.index] && identity->sameFileAs(it->second.identity)) {
                        found_[it->second.index] = path;
                        --missing_;
                    }
                }
                if (missing_ == 0)
                    return;
                // A folder with depth 2 queues its subfolders with depth 1; those are listed, but
                // queue nothing further. Appending at the back while taking from the front is what
                // makes the walk breadth first.
                if (identity->isDirectory && folder.depth > 1 && devices_.contains(identity->device))
                    pending.push_back({path, folder.depth - 1, *identity});
            }
        }
    }

private:
    struct Target {
        FileIdentity identity;
        // Position of the record in the constructor's vector, and so of its answer in found_.
        std::size_t index;
    };
    struct Pending {
        QString path;
        int depth;
        FileIdentity identity;
    };

    std::multimap<std::pair<std::uint64_t, std::uint64_t>, Target> targets_;
    std::set<std::uint64_t> devices_;
    std::vector<std::optional<QString>> found_;
    // Targets without an answer yet; equals the number of empty slots in found_.
    std::size_t missing_ = 0;
    int remaining_;
    // Device and inode of each folder taken up so far, with the largest depth it had left.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> listed_;
};

// JSON numbers are commonly read as doubles, which are exact only up to 2^53: 9007199254740993
// would come back as 9007199254740992.
QString decimal(std::uint64_t value) { return QString::number(value); }

// Accepts only decimal text: a JSON number or a missing value is refused, because toString() gives
// an empty string for it and the conversion fails.
std::optional<std::uint64_t> unsignedFrom(const QJsonValue& value) {
    bool ok = false;
    const std::uint64_t number = value.toString().toULongLong(&ok);
    if (!value.isString() || !ok)
        return std::nullopt;
    return number;
}

// All or nothing: one missing or malformed field refuses the whole record. An absent "file" entry
// arrives here as an undefined value and fails the first test.
std::optional<FileRecord> fileRecordFrom(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    FileRecord record;
    record.path = object.value(QStringLiteral("path")).toString();
    if (record.path.isEmpty() || !record.path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QString kind = object.value(QStringLiteral("kind")).toString();
    if (kind != QLatin1String("file") && kind != QLatin1String("folder"))
        return std::nullopt;
    record.identity.isDirectory = kind == QLatin1String("folder");
    const auto device = unsignedFrom(object.value(QStringLiteral("device")));
    const auto inode = unsignedFrom(object.value(QStringLiteral("inode")));
    if (!device || !inode)
        return std::nullopt;
    record.identity.device = *device;
    record.identity.inode = *inode;
    const QJsonValue birth = object.value(QStringLiteral("birth"));
    // A missing birth time is legitimate and only makes the later comparison looser. One that is
    // present but unreadable refuses the record, so damaged data does not quietly weaken the
    // match.
    if (!birth.isUndefined()) {
        bool ok = false;
        const qint64 nanoseconds = birth.toString().toLongLong(&ok);
        if (!birth.isString() || !ok)
            return std::nullopt;
        record.identity.birthTime = nanoseconds;
    }
    return record;
}

} // namespace

bool FileIdentity::sameFileAs(const FileIdentity& other) const {
    if (device != other.device || inode != other.inode || isDirectory != other.isDirectory)
        return false;
    // An unknown birth time on either side does not count against a match; only two known,
    // differing times tell the files apart.
    return !birthTime || !other.birthTime || *birthTime == *other.birthTime;
}

std::optional<FileIdentity> identityOf(const QString& path) {
    // No system call is made for an empty path, so errno is set by hand to keep the promise that
    // it explains a failure.
    if (path.isEmpty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    return identityAt(AT_FDCWD, QFile::encodeName(path).constData(), 0);
}

Created create(const QUrl& url) {
    if (url.isEmpty() || !url.isValid())
        return {std::nullopt, QStringLiteral("the URL is empty or not valid")};
    if (url.isRelative())
        return {std::nullopt, QStringLiteral("the URL has no scheme")};

    QJsonObject object{
        {QStringLiteral("format"), QLatin1String(kFormat)},
        {QStringLiteral("version"), kVersion},
    };
    if (!url.isLocalFile()) {
        object.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
        return {QJsonDocument(object).toJson(QJsonDocument::Compact), QString()};
    }

    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return {std::nullopt, QStringLiteral("the file is on another host")};
    const QString given = url.toLocalFile();
    if (!given.startsWith(QLatin1Char('/')))
        return {std::nullopt, QStringLiteral("the file path is not absolute")};
    // Cleaning is purely textual, so "/a/./b//c" becomes "/a/b/c". A symbolic link stays in the
    // recorded path, while the identity below is that of the file it leads to.
    const QString path = QDir::cleanPath(given);
    const auto identity = identityOf(path);
    // errno must be read before any other call can overwrite it.
    if (!identity)
        return {std::nullopt, systemErrorText(errno)};

    QJsonObject file{
        {QStringLiteral("path"), path},
        {QStringLiteral("kind"), identity->isDirectory ? QStringLiteral("folder") : QStringLiteral("file")},
        {QStringLiteral("device"), decimal(identity->device)},
        {QStringLiteral("inode"), decimal(identity->inode)},
    };
    if (identity->birthTime)
        file.insert(QStringLiteral("birth"), QString::number(*identity->birthTime));
    // Rebuilt from the cleaned path, so that "url" and "path" in the data name the same place.
    object.insert(QStringLiteral("url"), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    object.insert(QStringLiteral("file"), file);
    return {QJsonDocument(object).toJson(QJsonDocument::Compact), QString()};
}

namespace {

// The parts of data every resolution needs: a finished answer (web addresses, refusals), or the file record.
struct Parsed {
    // When set, `record` is only a default value and must not be used.
    std::optional<Resolved> answer;
    FileRecord record;
};

// Checks run from cheap to specific: size before any JSON parsing, then format, version, URL and
// file record. The format comes before the version, so only data that claims to be ours gets the
// message about a newer version.
Parsed parse(const QByteArray& data) {
    const Resolved notOurs{std::nullopt, false, QStringLiteral("the data is not a bookmark")};
    if (data.size() > kMaxDataSize)
        return {notOurs, {}};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {notOurs, {}};
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != QLatin1String(kFormat))
        return {notOurs, {}};
    const QJsonValue versionValue = object.value(QStringLiteral("version"));
    const double version = versionValue.toDouble(-1);
    // The fallback of -1 makes a missing version fail here. 0 and 1.5 are refused as no bookmark,
    // while 2 passes on to the next test and is reported as too new.
    if (!versionValue.isDouble() || version < 1 || version != std::floor(version))
        return {notOurs, {}};
    if (version > kVersion)
        return {Resolved{std::nullopt, false,
                         QStringLiteral("the bookmark has format version %1; this program reads version %2")
                             .arg(QString::number(version, 'f', 0), QString::number(kVersion))},
                {}};

    const QUrl url(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (url.isEmpty() || !url.isValid() || url.isRelative())
        return {Resolved{std::nullopt, false, QStringLiteral("the bookmark holds no usable URL")}, {}};
    const QJsonValue fileValue = object.value(QStringLiteral("file"));
    if (!url.isLocalFile()) {
        // create() writes no file record for such URLs, so finding one means the data contradicts
        // itself.
        if (!fileValue.isUndefined())
            return {Resolved{std::nullopt, false, QStringLiteral("the bookmark's file record does not match its URL")},
                    {}};
        return {Resolved{url, false, QString()}, {}};
    }
    auto record = fileRecordFrom(fileValue);
    if (!record)
        return {Resolved{std::nullopt, false, QStringLiteral("the bookmark's file record is incomplete")}, {}};
    // From here on the record's path is what gets looked up; the URL served only to show that this
    // is a file bookmark.
    return {std::nullopt, std::move(*record)};
}

Resolved notFound(const FileRecord& record) {
    return {std::nullopt, false,
            QStringLiteral("the file is no longer at %1 and was not found nearby").arg(record.path)};
}

} // namespace

Resolved resolve(const QByteArray& data, const QString& home, const SearchLimits& limits) {
    const Parsed parsed = parse(data);
    if (parsed.answer)
        return *parsed.answer;
    const FileRecord& record = parsed.record;
    const auto atPath = identityOf(record.path);
    if (atPath && atPath->sameFileAs(record.identity))
        return {QUrl::fromLocalFile(record.path), false, QString()};
    // One record in gives one answer out, so front() always exists. `moved` is a copy and outlives
    // the temporary vector.
    if (const auto moved = findMovedFiles({record}, home, limits).front())
        return {QUrl::fromLocalFile(*moved), true, QString()};
    // Replaced in place (a save that writes a new file and renames it over the old one): the path is the file.
    if (atPath && atPath->isDirectory == record.identity.isDirectory)
        return {QUrl::fromLocalFile(record.path), true, QString()};
    return notFound(record);
}

// Follows the order of resolve(), with `knownPlace` standing in for the search. A replacement of
// the same kind at the recorded path settles the answer, so `needsSearch` stays empty then and the
// original is not looked for.
ResolvedWithoutSearch resolveWithoutSearch(const QByteArray& data,
                                           const std::function<std::optional<QString>(const FileIdentity&)>& knownPlace) {
    const Parsed parsed = parse(data);
    if (parsed.answer)
        return {*parsed.answer, std::nullopt};
    const FileRecord& record = parsed.record;
    const auto atPath = identityOf(record.path);
    if (atPath && atPath->sameFileAs(record.identity))
        return {{QUrl::fromLocalFile(record.path), false, QString()}, std::nullopt};
    // The default argument is an empty function, and calling one would throw.
    if (knownPlace) {
        if (const auto place = knownPlace(record.identity)) {
            // The remembered place is checked on disk again, as the file may have moved on since;
            // a place that no longer matches is ignored.
            const auto there = identityOf(*place);
            if (there && there->sameFileAs(record.identity))
                return {{QUrl::fromLocalFile(*place), true, QString()}, std::nullopt};
        }
    }
    if (atPath && atPath->isDirectory == record.identity.isDirectory)
        return {{QUrl::fromLocalFile(record.path), true, QString()}, std::nullopt};
    return {{std::nullopt, false,
             QStringLiteral("the file is no longer at %1; it is looked for elsewhere").arg(record.path)},
            record};
}

std::vector<std::optional<QString>> findMovedFiles(const std::vector<FileRecord>& records, const QString& home,
                                                   const SearchLimits& limits) {
    // One object serves all passes. With the default limits, an old folder listed at depth 2 is
    // reached from the folder above (depth 3) with 2 left, so it is not listed twice.
    IdentitySearch search(records, limits.maxEntries);
    // The whole file system is not "nearby".
    const auto searchable = [](const QString& place) { return !place.isEmpty() && place != QLatin1String("/"); };
    // Every old folder is searched before any folder above, so one record's wider search cannot
    // use up the budget before another's nearest place is tried. Records sharing a folder cost one
    // listing, as the second call finds it already listed.
    for (const FileRecord& record : records) {
        const QString folder = QFileInfo(record.path).path();
        if (searchable(folder))
            search.under(folder, limits.oldFolderDepth);
    }
    for (const FileRecord& record : records) {
        // The parents are taken from the text of the path: "/a/b/c.txt" gives "/a" here. For
        // "/a/c.txt" it is "/", which is not searched.
        const QString above = QFileInfo(QFileInfo(record.path).path()).path();
        if (searchable(above))
            search.under(above, limits.folderAboveDepth);
    }
    if (searchable(home))
        search.under(home, limits.homeDepth);
    // Slots still empty when the roots or the budget run out mean the file was not found.
    return search.found();
}

} // namespace mbw::bookmarks

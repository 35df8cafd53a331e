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
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace mbw::bookmarks {
namespace {

constexpr unsigned kStatxMask = STATX_TYPE | STATX_INO | STATX_BTIME;

FileIdentity identityFrom(const struct statx& info) {
    FileIdentity identity;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.isDirectory = S_ISDIR(info.stx_mode);
    if (info.stx_mask & STATX_BTIME)
        identity.birthTime = std::int64_t(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return identity;
}

std::optional<FileIdentity> identityAt(int folder, const char* name, int flags) {
    struct statx info {};
    if (statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, kStatxMask, &info) != 0)
        return std::nullopt;
    return identityFrom(info);
}

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Breadth first, nearest entries first, never through a symbolic link nor onto another file system, within one
// budget of entries shared by every folder searched.
class IdentitySearch {
public:
    IdentitySearch(const FileIdentity& target, int maxEntries) : target_(target), remaining_(maxEntries) {}

    std::optional<QString> under(const QString& root, int depth) {
        if (depth < 1 || remaining_ <= 0)
            return std::nullopt;
        const auto rootIdentity = identityOf(root);
        if (!rootIdentity || !rootIdentity->isDirectory || rootIdentity->device != target_.device)
            return std::nullopt;
        std::deque<Pending> pending{{root, depth, *rootIdentity}};
        while (!pending.empty()) {
            Pending folder = std::move(pending.front());
            pending.pop_front();
            // A folder already listed with at least this much depth left has nothing new to offer.
            const auto key = std::make_pair(folder.identity.device, folder.identity.inode);
            if (const auto seen = listed_.find(key); seen != listed_.end() && seen->second >= folder.depth)
                continue;
            listed_[key] = folder.depth;

            std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder.path).constData()));
            if (!dir)
                continue;
            const int fd = dirfd(dir.get());
            while (const dirent* entry = readdir(dir.get())) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                if (remaining_-- <= 0)
                    return std::nullopt;
                const auto identity = identityAt(fd, entry->d_name, AT_SYMLINK_NOFOLLOW);
                if (!identity)
                    continue;
                const QString path = childPath(folder.path, QFile::decodeName(entry->d_name));
                if (identity->sameFileAs(target_))
                    return path;
                if (identity->isDirectory && folder.depth > 1 && identity->device == target_.device)
                    pending.push_back({path, folder.depth - 1, *identity});
            }
        }
        return std::nullopt;
    }

private:
    struct Pending {
        QString path;
        int depth;
        FileIdentity identity;
    };

    FileIdentity target_;
    int remaining_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> listed_;
};

struct FileRecord {
    QString path;
    FileIdentity identity;
};

QString decimal(std::uint64_t value) { return QString::number(value); }

std::optional<std::uint64_t> unsignedFrom(const QJsonValue& value) {
    bool ok = false;
    const std::uint64_t number = value.toString().toULongLong(&ok);
    if (!value.isString() || !ok)
        return std::nullopt;
    return number;
}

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
    if (!birth.isUndefined()) {
        bool ok = false;
        const qint64 nanoseconds = birth.toString().toLongLong(&ok);
        if (!birth.isString() || !ok)
            return std::nullopt;
        record.identity.birthTime = nanoseconds;
    }
    return record;
}

// Where a file that is not at its path may have gone, nearest first.
std::optional<QString> findMoved(const FileRecord& record, const QString& home, const SearchLimits& limits) {
    IdentitySearch search(record.identity, limits.maxEntries);
    const QString folder = QFileInfo(record.path).path();
    const QString above = QFileInfo(folder).path();
    const std::pair<QString, int> places[] = {
        {folder, limits.oldFolderDepth},
        {above, limits.folderAboveDepth},
        {home, limits.homeDepth},
    };
    for (const auto& [place, depth] : places) {
        // The whole file system is not "nearby".
        if (place.isEmpty() || place == QLatin1String("/"))
            continue;
        if (auto found = search.under(place, depth))
            return found;
    }
    return std::nullopt;
}

} // namespace

bool FileIdentity::sameFileAs(const FileIdentity& other) const {
    if (device != other.device || inode != other.inode || isDirectory != other.isDirectory)
        return false;
    return !birthTime || !other.birthTime || *birthTime == *other.birthTime;
}

std::optional<FileIdentity> identityOf(const QString& path) {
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
    const QString path = QDir::cleanPath(given);
    const auto identity = identityOf(path);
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
    object.insert(QStringLiteral("url"), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    object.insert(QStringLiteral("file"), file);
    return {QJsonDocument(object).toJson(QJsonDocument::Compact), QString()};
}

Resolved resolve(const QByteArray& data, const QString& home, const SearchLimits& limits) {
    const Resolved notOurs{std::nullopt, false, QStringLiteral("the data is not a bookmark")};
    if (data.size() > kMaxDataSize)
        return notOurs;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return notOurs;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != QLatin1String(kFormat))
        return notOurs;
    const QJsonValue versionValue = object.value(QStringLiteral("version"));
    const double version = versionValue.toDouble(-1);
    if (!versionValue.isDouble() || version < 1 || version != std::floor(version))
        return notOurs;
    if (version > kVersion)
        return {std::nullopt, false,
                QStringLiteral("the bookmark has format version %1; this program reads version %2")
                    .arg(QString::number(version, 'f', 0), QString::number(kVersion))};

    const QUrl url(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (url.isEmpty() || !url.isValid() || url.isRelative())
        return {std::nullopt, false, QStringLiteral("the bookmark holds no usable URL")};
    const QJsonValue fileValue = object.value(QStringLiteral("file"));
    if (!url.isLocalFile()) {
        if (!fileValue.isUndefined())
            return {std::nullopt, false, QStringLiteral("the bookmark's file record does not match its URL")};
        return {url, false, QString()};
    }

    const auto record = fileRecordFrom(fileValue);
    if (!record)
        return {std::nullopt, false, QStringLiteral("the bookmark's file record is incomplete")};
    const auto atPath = identityOf(record->path);
    if (atPath && atPath->sameFileAs(record->identity))
        return {QUrl::fromLocalFile(record->path), false, QString()};
    if (const auto moved = findMoved(*record, home, limits))
        return {QUrl::fromLocalFile(*moved), true, QString()};
    // Replaced in place (a save that writes a new file and renames it over the old one): the path is the file.
    if (atPath && atPath->isDirectory == record->identity.isDirectory)
        return {QUrl::fromLocalFile(record->path), true, QString()};
    return {std::nullopt, false,
            QStringLiteral("the file is no longer at %1 and was not found nearby").arg(record->path)};
}

} // namespace mbw::bookmarks

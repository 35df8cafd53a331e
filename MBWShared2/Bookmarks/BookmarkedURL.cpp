#include "MBWShared2/Bookmarks/BookmarkedURL.h"

#include "MBWShared2/Bookmarks/BookmarkData.h"
#include "MBWShared2/Bookmarks/MovedFileSearch.h"
#include "MBWShared2/Logging/Logging.h"

#include <QDir>
#include <QHash>

#include <atomic>

namespace mbw {
namespace {

std::atomic<bool> secureCoding{true};

// Files by their path; other URLs as shown to people (without a password).
QString describe(const QUrl& url) {
    if (url.isEmpty())
        return QStringLiteral("(empty URL)");
    return url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
}

// A URL value, or text that parses strictly as an absolute URL; nothing else.
std::optional<QUrl> archivedURL(const QVariant& value) {
    QUrl url;
    if (value.metaType() == QMetaType::fromType<QUrl>())
        url = value.toUrl();
    else if (value.metaType() == QMetaType::fromType<QString>())
        url = QUrl(value.toString(), QUrl::StrictMode);
    if (url.isEmpty() || !url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

} // namespace

BookmarkedURL::BookmarkedURL(const QUrl& url) : url_(url) { data_ = createBookmarkData(url); }

BookmarkedURL::BookmarkedURL(const QByteArray& data) : data_(data) { resolveBookmark(); }

BookmarkedURL::BookmarkedURL(DecodingTag, std::optional<QUrl> url) : url_(std::move(url)) {}

void BookmarkedURL::encode(QVariantMap& coder) const {
    if (url_)
        coder.insert(QLatin1String(kURLKey), url_->toString(QUrl::FullyEncoded));
}

std::shared_ptr<BookmarkedURL> BookmarkedURL::decode(const QVariantMap& coder) {
    std::shared_ptr<BookmarkedURL> decoded(
        new BookmarkedURL(DecodingTag{}, archivedURL(coder.value(QLatin1String(kURLKey)))));
    decoded->resolveBookmark(); // no data: only the warning, the URL stays
    return decoded;
}

std::optional<QString> BookmarkedURL::path() const {
    if (!url_)
        return std::nullopt;
    return url_->isLocalFile() ? url_->toLocalFile() : url_->path();
}

std::size_t BookmarkedURL::hash() const {
    // An absent URL hashes as the absence itself, apart from every URL's hash.
    return url_ ? std::size_t(qHash(*url_)) ^ std::size_t(0x9e3779b97f4a7c15ull) : std::size_t(0);
}

bool BookmarkedURL::supportsSecureCoding() { return secureCoding.load(std::memory_order_relaxed); }

void BookmarkedURL::setSupportsSecureCoding(bool value) { secureCoding.store(value, std::memory_order_relaxed); }

const std::shared_ptr<Logger>& BookmarkedURL::logger() {
    static const std::shared_ptr<Logger> instance = Shared2::bookmarks();
    return instance;
}

bool BookmarkedURL::resolveBookmark() {
    if (!data_) {
        logger()->warning("Cannot resolve bookmark: there is no data");
        return false;
    }
    // Never a search here: documents resolve their bookmarks as they are read. A moved file is looked for on the
    // search's own queue and found by the next resolution of the same data.
    const std::shared_ptr<bookmarks::MovedFileSearch> search = bookmarks::MovedFileSearch::shared();
    const bookmarks::ResolvedWithoutSearch answer = bookmarks::resolveWithoutSearch(
        *data_, [&search](const bookmarks::FileIdentity& identity) { return search->knownPlace(identity); });
    if (answer.needsSearch)
        search->request(*answer.needsSearch);
    const bookmarks::Resolved& resolved = answer.resolved;
    if (!resolved.url) {
        logger()->error("Cannot resolve the bookmark from data: {}", resolved.error);
        return false;
    }
    url_ = resolved.url;
    if (resolved.stale && url_->path() == QLatin1String("/")) {
        url_.reset();
        return true;
    }
    logger()->info("Successfully resolvled data -> {}", describe(*url_));
    return true;
}

std::optional<QByteArray> BookmarkedURL::createBookmarkData(const QUrl& url) {
    bookmarks::Created created = bookmarks::create(url);
    if (!created.data)
        logger()->error("Cannot create a bookmark for: {}. Err: {}", describe(url), created.error);
    return std::move(created.data);
}

} // namespace mbw

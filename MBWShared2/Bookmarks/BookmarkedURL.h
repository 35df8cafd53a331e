#pragma once
// A reference to a file (or a web address) the user chose, held as the URL and our bookmark data for it. The data
// is what gets saved; loading resolves it, so a file that was renamed or moved nearby is still found. Loading never
// searches folders: a file that is not at its recorded path has no URL at first, and is looked for on
// MovedFileSearch's queue; data loaded once that search found it resolves to the new place. See BookmarkData.h for
// the data and how a moved file is looked for.
//
//   auto picked = std::make_shared<BookmarkedURL>(url);        // data made now
//   auto loaded = std::make_shared<BookmarkedURL>(savedData);  // url found again
//
// Shared by std::shared_ptr. Both fields are written only while the object is made; a finished object may be read
// from any thread. Failures are never thrown: they show as an absent field and a line on the bookmarks logger.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstddef>
#include <memory>
#include <optional>

namespace mbw {

class Logger;

class BookmarkedURL {
public:
    // Archive key of the URL.
    static constexpr const char* kURLKey = "url";

    // Nothing to refer to: not supported.
    BookmarkedURL() = delete;
    // A URL; `data` is its bookmark, or absent (with an error line) when none can be made: a file that does not
    // exist, a URL that is not valid or has no scheme.
    explicit BookmarkedURL(const QUrl& url);
    // Saved data; `url` is what it resolves to, absent when it does not resolve (an error line says why).
    explicit BookmarkedURL(const QByteArray& data);
    // A text literal would silently become data: say which one is meant.
    BookmarkedURL(const char*) = delete;

    // The keyed-archive form: the URL only, as text under "url" (nothing when the URL is absent). The data is not
    // archived.
    void encode(QVariantMap& coder) const;
    // Keeps the "url" entry when it is a URL, or text that parses as an absolute URL; anything else gives an absent
    // URL. There is no data to resolve afterwards, which is logged as a warning.
    static std::shared_ptr<BookmarkedURL> decode(const QVariantMap& coder);

    const std::optional<QUrl>& url() const { return url_; }
    const std::optional<QByteArray>& data() const { return data_; }
    // The file-system path of the URL; absent when the URL is.
    std::optional<QString> path() const;

    // Identity is the URL alone (two absent URLs are equal); the data takes no part.
    bool isEqual(const BookmarkedURL* other) const { return other && url_ == other->url_; }
    bool operator==(const BookmarkedURL& other) const { return url_ == other.url_; }
    std::size_t hash() const;

    // Kept for the archive's sake: this class can be decoded safely. Nothing in the program changes it.
    static bool supportsSecureCoding();
    static void setSupportsSecureCoding(bool value);

    // The bookmarks logger (Shared2::bookmarks()), fetched on first use.
    static const std::shared_ptr<Logger>& logger();

private:
    struct DecodingTag {};
    explicit BookmarkedURL(DecodingTag, std::optional<QUrl> url);

    bool resolveBookmark();
    std::optional<QByteArray> createBookmarkData(const QUrl& url);

    std::optional<QUrl> url_;
    std::optional<QByteArray> data_;
};

} // namespace mbw

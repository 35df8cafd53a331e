#pragma once
// The update feed: an RSS 2.0 document whose items are the published versions. Each item carries the plain RSS
// elements title, pubDate (RFC 2822) and link (the page where the version can be had), and two elements of our own
// namespace: the version that is compared (the build version) and the version shown to people.
//
//   <rss version="2.0" xmlns:vm="urn:x-ovelta-vidmixer:update-feed">
//     <channel>
//       <title>Ovelta Vidmixer</title>
//       <item>
//         <title>Version 2.1</title>
//         <pubDate>Mon, 07 Dec 2026 10:00:00 +0000</pubDate>
//         <link>https://vidmixer.example/download</link>
//         <vm:version>2.1.0</vm:version>
//         <vm:displayVersion>2.1</vm:displayVersion>
//       </item>
//     </channel>
//   </rss>
//
// An item without a version cannot be compared or offered: it is kept as an unrecognised entry. A document with a
// document type declaration is refused (no entity of any kind is expanded), as is one that is not RSS with a
// channel.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

namespace mbw {

// Why a check could not be completed.
struct UpdateError {
    enum class Code {
        unusableFeedURL = 1, // the feed address setting is not https (or loopback http)
        transport,           // no connection, refused, reset, TLS failure
        httpStatus,          // the server answered with a status other than 200
        timedOut,            // no complete answer within the time limit
        tooLarge,            // the feed is larger than the updater reads
        refusedRedirect,     // a redirect to an address the updater does not fetch from
        malformedFeed,       // not a feed this updater reads
        noFeed,              // no feed is set (empty, or the placeholder that never resolves)
    };

    Code code;
    QString description;

    bool operator==(const UpdateError&) const = default;
};

struct UpdateItem {
    std::optional<QString> title;
    std::optional<QString> displayVersion;
    QString version; // never empty
    // The pubDate text as published, and its value when it reads as an RFC 2822 date.
    std::optional<QString> dateText;
    QDateTime date;
    std::optional<QString> link;

    // The link when it is an https address (only such a link is shown to the user).
    std::optional<QUrl> downloadPage() const;

    bool operator==(const UpdateItem&) const = default;
};

// An <item> the updater cannot use.
struct UnrecognisedItem {
    QString description;
    bool operator==(const UnrecognisedItem&) const = default;
};

using FeedEntry = std::variant<UpdateItem, UnrecognisedItem>;

struct UpdateFeed {
    // Where it was read from (the request's address).
    QUrl url;
    std::optional<QString> title;
    // Absent when the channel has no <item> at all.
    std::optional<std::vector<FeedEntry>> items;

    // The channel's title, the number of items and the address without its query, for the log.
    QString description() const;

    // The update item with the highest version, when that version is higher than `currentVersion`.
    std::optional<UpdateItem> newerThan(const QString& currentVersion) const;

    // Reads a feed document; an UpdateError with code malformedFeed when it is not one.
    static std::variant<UpdateFeed, UpdateError> parse(const QByteArray& document, const QUrl& url);
};

// Orders version texts: negative, zero or positive as `a` is older than, the same as or newer than `b`.
// Numbers compare as numbers of any length ("1.10" > "1.9", leading zeros do not count), missing trailing
// numbers count as zeros ("1.0" == "1.0.0"), letters mark a pre-release ("1.0b2" < "1.0" < "1.0.1"; letter runs
// compare alphabetically without case: "alpha" < "beta" < "rc"). ".", "-", "_", "+" and spaces only separate.
int compareVersions(const QString& a, const QString& b);

} // namespace mbw

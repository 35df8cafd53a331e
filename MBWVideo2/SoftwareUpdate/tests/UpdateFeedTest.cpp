/*
 * Checks how versions are ordered and how an update feed document is read, using byte arrays built
 * in memory, so no request is sent. The fixture header's feedWith and item build a document,
 * UpdateFeed::parse turns it into either a feed or an UpdateError, and the later tests question
 * the resulting feed about its entries, links and newest version. These are plain TEST cases
 * rather than UpdateFixture ones, so the fixture's bundle, defaults and server setup does not run
 * here.
 */
#include "MBWVideo2/SoftwareUpdate/UpdateFeed.h"

#include "UpdateFixture.h"

#include <gtest/gtest.h>

namespace mbw::testing {
namespace {

TEST(UpdateFeedVersions, VersionsCompareByTheirParts) {
    struct Case {
        const char* a;
        const char* b;
        int expected; // sign of compareVersions(a, b)
    };
    const std::vector<Case> cases = {
        {"2.0.0", "2.0.0", 0},
        {"2.1.0", "2.0.0", 1},
        {"1.10", "1.9", 1},          // numbers, not text
        {"1.0", "1.0.0", 0},         // missing trailing numbers are zeros
        {"1.0.1", "1.0", 1},
        {"01.002", "1.2", 0},        // leading zeros do not count
        {"1.0b2", "1.0", -1},        // a pre-release comes before its release
        {"1.0b2", "1.0b10", -1},
        {"1.0a1", "1.0b1", -1},
        {"1.0rc1", "1.0beta3", 1},
        {"1.0.1", "1.0b1", 1},       // a number beats a pre-release tag in the same place
        {"1.0-RC1", "1.0rc1", 0},    // separators and case do not count
        {"123456789012345678901234567890", "123456789012345678901234567889", 1}, // longer than any integer
        {"", "0", 0},
        {"", "1", -1},
    };
    // Each row is compared in both directions, so an ordering that holds one way only fails. The
    // subtraction reduces a result of any size to its sign: 7 gives 1 - 0 = 1, and -7 gives 0 - 1
    // = -1.
    for (const Case& c : cases) {
        const int forward = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        const int backward = compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((forward > 0) - (forward < 0), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ((backward > 0) - (backward < 0), -c.expected) << c.b << " vs " << c.a << " (symmetric)";
    }
}

// Each row: a document, and either the error's start or a summary of the entries ("v<version>" for an update
// item, "?" for an unrecognised one; "none" when there is no item list).
TEST(UpdateFeedParsing, FeedsAreReadAndMalformedOnesRefused) {
    // A row with an error set expects a refusal, and its entries are not looked at. A row with
    // nullopt expects a feed whose summary equals entries.
    struct Case {
        const char* name;
        QByteArray document;
        std::optional<QString> error;
        QString entries;
    };
    // Nested entities multiply: &c; stands for 8 b's, each of 8 a's, each of 10 letters, so 640
    // characters in all. The row expects refusal because of the declaration itself, whatever the
    // expanded size.
    const QByteArray billionLaughs =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><rss><channel><title>&c;</title></channel></rss>";
    // The entity points at a local file. Since the expected error is about the declaration, the
    // result does not depend on that file existing or being readable.
    const QByteArray external =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<rss><channel><title>&x;</title></channel></rss>";
    // In the row with the unknown element, version 9 sits inside <x> within the same item as
    // version 4, so "v4" shows that a nested version is not picked up. The cut at 120 bytes falls
    // inside the channel's title, before any item begins. That row and the empty one give only the
    // common prefix, which leaves the rest of the message unchecked.
    const std::vector<Case> cases = {
        {"two items", feedWith({item("2.0.0", "2.0"), item("2.1.0", "2.1")}), std::nullopt, "v2.0.0 v2.1.0"},
        {"an item without a version", feedWith({"<title>News</title>", item("3", "3")}), std::nullopt, "? v3"},
        {"a version outside our namespace", feedWith({"<version>5</version>"}), std::nullopt, "?"},
        {"an empty version", feedWith({"<vm:version>  </vm:version>"}), std::nullopt, "?"},
        {"no items", feedWith({}), std::nullopt, "none"},
        {"unknown elements skipped", feedWith({"<x><vm:version>9</vm:version></x>" + item("4", "4")}), std::nullopt,
         "v4"},
        {"not RSS", "<feed><entry/></feed>", QStringLiteral("The update feed is malformed: the document is not RSS"),
         {}},
        {"no channel", "<rss version=\"2.0\"/>", QStringLiteral("The update feed is malformed: it has no channel"), {}},
        {"empty", "", QStringLiteral("The update feed is malformed: "), {}},
        {"cut off", feedWith({item("2", "2")}).left(120), QStringLiteral("The update feed is malformed: "), {}},
        {"entity expansion", billionLaughs,
         QStringLiteral("The update feed is malformed: it carries a document type declaration"), {}},
        {"external entity", external,
         QStringLiteral("The update feed is malformed: it carries a document type declaration"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = UpdateFeed::parse(c.document, QUrl(QStringLiteral("https://u.example/f.xml")));
        if (c.error) {
            // An ASSERT ends the whole test, so later rows do not run, but it keeps the std::get
            // below from throwing on the wrong alternative.
            ASSERT_TRUE(std::holds_alternative<UpdateError>(outcome));
            const UpdateError& error = std::get<UpdateError>(outcome);
            EXPECT_EQ(error.code, UpdateError::Code::malformedFeed);
            EXPECT_TRUE(error.description.startsWith(*c.error)) << error.description.toStdString();
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, which is when the outcome
        // holds an error; otherwise this std::get would throw.
        ASSERT_TRUE(std::holds_alternative<UpdateFeed>(outcome)) << std::get<UpdateError>(outcome).description.toStdString();
        const UpdateFeed& feed = std::get<UpdateFeed>(outcome);
        QStringList summary;
        // An unset list and an empty list differ here: the first gives "none", the second would
        // give an empty summary.
        if (!feed.items)
            summary.append(QStringLiteral("none"));
        else
            for (const FeedEntry& entry : *feed.items)
                summary.append(std::holds_alternative<UpdateItem>(entry)
                                   ? QStringLiteral("v") + std::get<UpdateItem>(entry).version
                                   : QStringLiteral("?"));
        EXPECT_EQ(summary.join(QLatin1Char(' ')), c.entries);
    }
}

// The two items differ on purpose: the first has an http link and no display version, the second
// an https link.
TEST(UpdateFeedParsing, AnItemKeepsItsTextsAndOnlyAnHttpsLinkIsOffered) {
    const auto outcome = UpdateFeed::parse(
        feedWith({"<title>Big &amp; small</title><pubDate>Mon, 07 Dec 2026 10:00:00 +0000</pubDate>"
                  "<link>http://plain.example/get</link><vm:version>2.1.0</vm:version>",
                  "<link>https://vidmixer.example/get</link><vm:version>2.0.5</vm:version>"}),
        QUrl(QStringLiteral("https://u.example/f.xml?checkbeta=1")));
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(outcome));
    const UpdateFeed& feed = std::get<UpdateFeed>(outcome);
    // Both conditions guard the indexing below, since the list is optional and may be shorter than
    // expected.
    ASSERT_TRUE(feed.items && feed.items->size() == 2);
    const auto& first = std::get<UpdateItem>((*feed.items)[0]);
    EXPECT_EQ(first.title, QStringLiteral("Big & small"));
    EXPECT_EQ(first.displayVersion, std::nullopt);
    EXPECT_EQ(first.date, QDateTime(QDate(2026, 12, 7), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(first.downloadPage(), std::nullopt) << "a plain http link is never shown";
    EXPECT_EQ(std::get<UpdateItem>((*feed.items)[1]).downloadPage(), QUrl(QStringLiteral("https://vidmixer.example/get")));
    // The feed was parsed with ?checkbeta=1 in its address, and the description is expected to
    // leave the query out.
    EXPECT_EQ(feed.description(), QStringLiteral("\"Ovelta Vidmixer\" (2 items) at https://u.example/f.xml"));
}

TEST(UpdateFeedParsing, TheNewestItemIsOfferedWhereverItStandsAndOnlyWhenNewer) {
    const auto outcome = UpdateFeed::parse(feedWith({item("2.0.9", "a"), item("2.1.0", "b"), item("2.0.10", "c")}),
                                           QUrl(QStringLiteral("https://u.example/f.xml")));
    const UpdateFeed& feed = std::get<UpdateFeed>(outcome);
    struct Case {
        const char* current;
        std::optional<QString> offered;
    };
    const std::vector<Case> cases = {
        {"2.0.0", QStringLiteral("2.1.0")},
        {"2.1.0b1", QStringLiteral("2.1.0")},
        {"2.1.0", std::nullopt},
        {"2.1", std::nullopt},
        {"3.0", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<UpdateItem> offered = feed.newerThan(QString::fromLatin1(c.current));
        // Both branches must have one type, so the version is wrapped in an optional, and "nothing
        // offered" compares directly with nullopt.
        EXPECT_EQ(offered ? std::optional<QString>(offered->version) : std::nullopt, c.offered) << c.current;
    }
}

} // namespace
} // namespace mbw::testing

// The bookmark data itself: what it records, how a file is told apart from another, and how far the search goes.
#include "MBWShared2/Bookmarks/BookmarkData.h"

#include "BookmarksFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace mbw::testing {
namespace {

class BookmarkDataTest : public BookmarksFixture {};

TEST_F(BookmarkDataTest, FileDataRecordsTheURLThePathAndTheFilesIdentity) {
    const QString file = write(QStringLiteral("tree/a/clip.mov"));
    const auto identity = bookmarks::identityOf(file);
    // What create() writes is compared with this identity below, so the test needs no fixed device
    // or inode numbers.
    ASSERT_TRUE(identity);
    // Given with a detour: the record holds the clean path.
    const bookmarks::Created created =
        bookmarks::create(QUrl::fromLocalFile(path(QStringLiteral("tree/b/../a/./clip.mov"))));
    ASSERT_TRUE(created.data) << created.error.toStdString();

    const QJsonObject object = QJsonDocument::fromJson(*created.data).object();
    EXPECT_EQ(object.value(QStringLiteral("format")).toString(), QStringLiteral("com.mossbrookware.bookmark"));
    EXPECT_EQ(object.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_EQ(object.value(QStringLiteral("url")).toString(), QUrl::fromLocalFile(file).toString());
    const QJsonObject record = object.value(QStringLiteral("file")).toObject();
    EXPECT_EQ(record.value(QStringLiteral("path")).toString(), file);
    EXPECT_EQ(record.value(QStringLiteral("kind")).toString(), QStringLiteral("file"));
    // Device, inode and birth time must be JSON strings: toString() gives an empty string for a
    // JSON number. As text, 64-bit values keep all their digits, where a number held as a double
    // is exact only up to 2 to the power of 53.
    EXPECT_EQ(record.value(QStringLiteral("device")).toString(), QString::number(identity->device));
    EXPECT_EQ(record.value(QStringLiteral("inode")).toString(), QString::number(identity->inode));
    // Not all file systems report a birth time; without one the key is left out rather than
    // written empty.
    if (identity->birthTime) {
        EXPECT_EQ(record.value(QStringLiteral("birth")).toString(), QString::number(*identity->birthTime));
    } else {
        EXPECT_FALSE(record.contains(QStringLiteral("birth")));
    }

    const bookmarks::Created web = bookmarks::create(QUrl(QStringLiteral("https://example.com/a b")));
    ASSERT_TRUE(web.data);
    const QJsonObject webObject = QJsonDocument::fromJson(*web.data).object();
    // The space is stored as %20, and an address that is no file gets no file record.
    EXPECT_EQ(webObject.value(QStringLiteral("url")).toString(), QStringLiteral("https://example.com/a%20b"));
    EXPECT_FALSE(webObject.contains(QStringLiteral("file")));
}

TEST(FileIdentity, SameFileNeedsDeviceInodeKindAndAnyKnownBirthTime) {
    const bookmarks::FileIdentity base{8, 1234, false, 1700000000123456789};
    struct Case {
        const char* what;
        bookmarks::FileIdentity other;
        bool same;
    };
    // Each case after the first changes one field of the base, so a failure points to the field
    // misjudged. An absent birth time is no evidence against a match, whereas two known ones must
    // be equal.
    const std::vector<Case> cases = {
        {"identical", base, true},
        {"another device", {9, 1234, false, base.birthTime}, false},
        {"another inode", {8, 1235, false, base.birthTime}, false},
        {"a folder", {8, 1234, true, base.birthTime}, false},
        {"the inode number reused by a newer file", {8, 1234, false, 1700000000999999999}, false},
        {"no birth time known", {8, 1234, false, std::nullopt}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base.sameFileAs(c.other), c.same);
        // The answer must not depend on which side lacks the birth time, so the comparison is made
        // both ways.
        EXPECT_EQ(c.other.sameFileAs(base), c.same);
    }
}

TEST_F(BookmarkDataTest, TheSearchStaysWithinItsBudgetOfEntries) {
    // These 40 files stay behind in the old folder. With the clip gone, that folder still has 40
    // entries, above the limit of 30 set below, so the budget is spent before the clip in tree/b
    // is found.
    for (int i = 0; i < 40; ++i)
        write(QStringLiteral("tree/a/other %1.mov").arg(i));
    const QString file = write(QStringLiteral("tree/a/clip.mov"));
    const auto created = bookmarks::create(QUrl::fromLocalFile(file));
    ASSERT_TRUE(created.data);
    ASSERT_TRUE(move(QStringLiteral("tree/a/clip.mov"), QStringLiteral("tree/b/clip.mov")));

    bookmarks::SearchLimits tight;
    tight.maxEntries = 30; // the old folder alone holds more
    const auto notFound = bookmarks::resolve(*created.data, home(), tight);
    EXPECT_FALSE(notFound.url);
    EXPECT_TRUE(notFound.error.contains(file)) << notFound.error.toStdString();

    // The same data with the default limits finds the file, so the miss above came from the budget
    // alone.
    const auto found = bookmarks::resolve(*created.data, home());
    EXPECT_EQ(found.url, QUrl::fromLocalFile(path(QStringLiteral("tree/b/clip.mov"))));
    EXPECT_TRUE(found.stale);
}

TEST_F(BookmarkDataTest, TheSearchNeverFollowsSymbolicLinks) {
    const QString file = write(QStringLiteral("tree/a/clip.mov"));
    const auto created = bookmarks::create(QUrl::fromLocalFile(file));
    ASSERT_TRUE(created.data);
    // A loop in the home folder, and the file moved to where only a link leads.
    ASSERT_EQ(::symlink(QFile::encodeName(home()).constData(), QFile::encodeName(home() + "/loop").constData()), 0);
    // The new folder is outside home and away from the old one. The link made next leads straight
    // into it, so a search that followed links would find the clip one level below home.
    ASSERT_TRUE(move(QStringLiteral("tree/a/clip.mov"), QStringLiteral("elsewhere/x/y/z/clip.mov")));
    ASSERT_EQ(::symlink(QFile::encodeName(path(QStringLiteral("elsewhere/x/y/z"))).constData(),
                        QFile::encodeName(home() + "/link").constData()),
              0);

    const auto resolved = bookmarks::resolve(*created.data, home());
    EXPECT_FALSE(resolved.url) << "found through a link: " << resolved.url->toString().toStdString();
}

TEST_F(BookmarkDataTest, ABookmarkMadeThroughALinkFollowsTheFile) {
    const QString file = write(QStringLiteral("tree/a/clip.mov"));
    const QString link = path(QStringLiteral("tree/current.mov"));
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    // The data keeps the link as its URL but follows the identity of the file behind it, which is
    // why the two checks below give different paths.
    const auto created = bookmarks::create(QUrl::fromLocalFile(link));
    ASSERT_TRUE(created.data);

    const auto asMade = bookmarks::resolve(*created.data, home());
    EXPECT_EQ(asMade.url, QUrl::fromLocalFile(link));
    EXPECT_FALSE(asMade.stale);

    // The link breaks when the file is renamed; the file itself is found.
    ASSERT_TRUE(move(QStringLiteral("tree/a/clip.mov"), QStringLiteral("tree/a/clip2.mov")));
    // The recorded path now leads nowhere, so the search goes by identity and returns the file's
    // own new path, not the link's.
    const auto moved = bookmarks::resolve(*created.data, home());
    EXPECT_EQ(moved.url, QUrl::fromLocalFile(path(QStringLiteral("tree/a/clip2.mov"))));
    EXPECT_TRUE(moved.stale);
}

TEST_F(BookmarkDataTest, ANewerVersionIsRefusedWithItsNumber) {
    // A web address keeps files and searching out of this test: the version is the only thing
    // changed.
    QJsonObject object = QJsonDocument::fromJson(*bookmarks::create(QUrl(QStringLiteral("https://a.example/"))).data)
                             .object();
    object.insert(QStringLiteral("version"), 3);
    const auto resolved = bookmarks::resolve(QJsonDocument(object).toJson(), home());
    EXPECT_FALSE(resolved.url);
    // Both numbers have to be in the text: the 3 found in the data and the 1 that can be read.
    EXPECT_EQ(resolved.error, QStringLiteral("the bookmark has format version 3; this program reads version 1"));
}

} // namespace
} // namespace mbw::testing

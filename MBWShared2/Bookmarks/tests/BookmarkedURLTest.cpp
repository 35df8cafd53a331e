// BookmarkedURL over real files: finding a renamed or moved file again, web addresses, the archive, failures and
// their log lines.
#include "BookmarksFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace mbw::testing {
namespace {

using Level = spdlog::level::level_enum;

class BookmarkedURLTest : public BookmarksFixture {};

// What loading saved data gives after something happened to the file.
TEST_F(BookmarkedURLTest, SavedDataFindsTheFileAfterItWasRenamedOrMoved) {
    struct Case {
        const char* what;
        QString file;                                  // bookmarked, relative to the root
        std::function<void(BookmarkedURLTest&)> then;  // what happens to it before loading
        std::optional<QString> expected;               // where it is found, relative; absent: not found
        Level line;                                    // the one log line loading writes
        bool searched;                                 // only a search can find it: loading asks for one
    };
    // A file renamed or moved is recognised by its identity, one replaced in place by its path.
    // The depths show where the search ends: home/Videos/2024/march is three folders below home
    // and is searched, home/1/2/3/4/5 is five below and is not. A new file at the old path is
    // accepted without a search, but a folder there is not, since its kind differs from the
    // record.
    const std::vector<Case> cases = {
        {"untouched", "tree/a/clip one.mov", [](auto&) {}, "tree/a/clip one.mov", Level::info, false},
        {"renamed in its folder", "tree/a/clip.mov",
         [](auto& t) { ASSERT_TRUE(t.move("tree/a/clip.mov", "tree/a/clip (final).mov")); },
         "tree/a/clip (final).mov", Level::info, true},
        {"moved to another folder under the same parent", "tree/a/clip.mov",
         [](auto& t) { ASSERT_TRUE(t.move("tree/a/clip.mov", "tree/b/c/renamed.mov")); }, "tree/b/c/renamed.mov",
         Level::info, true},
        {"its folder renamed", "tree/a/clip.mov",
         [](auto& t) { ASSERT_TRUE(t.move("tree/a", "tree/a2")); }, "tree/a2/clip.mov", Level::info, true},
        {"moved into the home folder", "tree/a/clip.mov",
         [](auto& t) { ASSERT_TRUE(t.move("tree/a/clip.mov", "home/Videos/2024/march/clip.mov")); },
         "home/Videos/2024/march/clip.mov", Level::info, true},
        {"moved deeper than the search goes", "tree/a/clip.mov",
         [](auto& t) { ASSERT_TRUE(t.move("tree/a/clip.mov", "home/1/2/3/4/5/clip.mov")); }, std::nullopt,
         Level::err, true},
        {"deleted", "tree/a/clip.mov", [](auto& t) { ASSERT_TRUE(QFile::remove(t.path("tree/a/clip.mov"))); },
         std::nullopt, Level::err, true},
        {"replaced by a new file of the same name (a save that renames over it)", "tree/a/notes.txt",
         [](auto& t) {
             // Writing under another name and renaming puts a file with a new inode at the path;
             // writing into notes.txt itself could keep the old one, and nothing would have been
             // replaced.
             t.write("tree/a/notes.txt.new", "saved again");
             ASSERT_TRUE(t.move("tree/a/notes.txt.new", "tree/a/notes.txt"));
         },
         "tree/a/notes.txt", Level::info, false},
        {"replaced by a folder", "tree/a/clip.mov",
         [](auto& t) {
             // The file goes first, because mkpath() cannot make a folder where a file stands.
             ASSERT_TRUE(QFile::remove(t.path("tree/a/clip.mov")));
             ASSERT_TRUE(QDir().mkpath(t.path("tree/a/clip.mov")));
         },
         std::nullopt, Level::err, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own search: the walk counts below start from zero, and files
        // requested or found in an earlier case are not remembered.
        installSearch();
        const QUrl original = QUrl::fromLocalFile(write(c.file));
        const BookmarkedURL picked(original);
        ASSERT_TRUE(picked.data().has_value());
        EXPECT_EQ(picked.url(), original);
        c.then(*this);
        // Drops the lines written so far, so that the counts below cover loading alone.
        sink()->clear();

        if (c.searched) {
            // Loading never walks folders itself: it asks the search, and has no URL until that has run.
            const BookmarkedURL first(*picked.data());
            EXPECT_EQ(walks_, 0);
            EXPECT_EQ(searchQueue_->pendingCount(), 1u);
            EXPECT_FALSE(first.url().has_value());
            ASSERT_EQ(logged().size(), 1u);
            // The first load logs an error even in the cases where the second one finds the file,
            // as a search still to come counts as not resolved.
            EXPECT_EQ(logged()[0].level, Level::err);
            searchQueue_->drain();
            EXPECT_EQ(walks_, 1);
            sink()->clear();
        }

        const BookmarkedURL loaded(*picked.data());
        EXPECT_EQ(loaded.data(), picked.data()) << "the data is kept as it was, stale or not";
        // After a hit the place is known and no search is needed; after a miss the key is still in
        // requested_, so request() returns without queueing.
        EXPECT_EQ(searchQueue_->pendingCount(), 0u) << "a file is looked for once";
        const std::vector<LogLine> lines = logged();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.line);
        if (c.expected) {
            EXPECT_EQ(loaded.url(), QUrl::fromLocalFile(path(*c.expected)));
            EXPECT_EQ(loaded.path(), path(*c.expected));
            EXPECT_EQ(lines[0].text, "Successfully resolvled data -> " + path(*c.expected).toStdString());
        } else {
            EXPECT_FALSE(loaded.url().has_value());
            EXPECT_FALSE(loaded.path().has_value());
            // rfind() with position 0 can match only at the start, so this tests for a prefix and
            // leaves the reason after it open.
            EXPECT_EQ(lines[0].text.rfind("Cannot resolve the bookmark from data: ", 0), 0u) << lines[0].text;
        }
        // Clean slate for the next case.
        QDir(path(QStringLiteral("tree"))).removeRecursively();
        // Two cases move their file into home, so it is emptied too, and made again because the
        // next search looks in it.
        QDir(home()).removeRecursively();
        QDir().mkpath(home());
    }
}

TEST_F(BookmarkedURLTest, AFolderIsFoundAgainAfterARename) {
    write(QStringLiteral("media/shots/take 1.mov"));
    const BookmarkedURL picked(QUrl::fromLocalFile(path(QStringLiteral("media/shots"))));
    ASSERT_TRUE(picked.data());
    ASSERT_TRUE(move(QStringLiteral("media/shots"), QStringLiteral("media/selects")));
    // This temporary exists only for its constructor, which asks for the search; having no URL is
    // the expected first answer.
    EXPECT_FALSE(BookmarkedURL(*picked.data()).url());
    searchQueue_->drain();
    EXPECT_EQ(BookmarkedURL(*picked.data()).url(), QUrl::fromLocalFile(path(QStringLiteral("media/selects"))));
}

TEST_F(BookmarkedURLTest, ManyMovedFilesAreLookedForInOneWalkAwayFromTheLoader) {
    // A project folder moved into the home folder: every bookmark into it is stale at once.
    constexpr int kFiles = 120;
    std::vector<QByteArray> data;
    for (int i = 0; i < kFiles; ++i) {
        const BookmarkedURL picked(QUrl::fromLocalFile(write(QStringLiteral("projects/show/clip %1.mov").arg(i))));
        ASSERT_TRUE(picked.data());
        data.push_back(*picked.data());
    }
    // One rename of the parent leaves all 120 recorded paths empty, while the files keep their
    // identities.
    ASSERT_TRUE(move(QStringLiteral("projects/show"), QStringLiteral("home/Archive/show")));

    // Loading each twice, as a document read and then copied would: nothing is walked on this thread.
    for (int round = 0; round < 2; ++round)
        for (const QByteArray& bytes : data)
            EXPECT_FALSE(BookmarkedURL(bytes).url());
    // The 240 loads asked for 120 different keys; the requests of the second round were dropped
    // because their keys were already in requested_.
    EXPECT_EQ(walks_, 0);
    // Only the first request queued a block. scheduled_ stayed true after it, so the other 119
    // files only joined pending_.
    EXPECT_EQ(searchQueue_->pendingCount(), 1u);

    searchQueue_->drain();
    // run() swaps out the whole pending list, so the finder is called once with all 120 records,
    // not once per file.
    EXPECT_EQ(walks_, 1);
    EXPECT_EQ(lookedFor_, std::size_t(kFiles)) << "each file looked for once";
    for (int i = 0; i < kFiles; ++i) {
        const BookmarkedURL loaded(data[std::size_t(i)]);
        EXPECT_EQ(loaded.url(), QUrl::fromLocalFile(path(QStringLiteral("home/Archive/show/clip %1.mov").arg(i))));
    }
    // These loads were answered by knownPlace(), so none of them asked for a search.
    EXPECT_EQ(searchQueue_->pendingCount(), 0u);

    // Moved again after it was found: looked for once more, and found there.
    ASSERT_TRUE(move(QStringLiteral("home/Archive/show/clip 0.mov"), QStringLiteral("home/Archive/clip 0.mov")));
    // The remembered place is now empty, so this load asks again. The request erases the entry in
    // found_, and that alone lets it past the key left in requested_.
    EXPECT_FALSE(BookmarkedURL(data[0]).url());
    searchQueue_->drain();
    EXPECT_EQ(walks_, 2);
    EXPECT_EQ(BookmarkedURL(data[0]).url(), QUrl::fromLocalFile(path(QStringLiteral("home/Archive/clip 0.mov"))));
}

TEST_F(BookmarkedURLTest, AWebAddressRoundTripsThroughTheDataAndTheArchive) {
    // Has a user, a port, a non-ASCII path, escapes in the query and a fragment, so a part lost or
    // decoded on the way shows up as a different URL.
    const QUrl address(QStringLiteral("https://user@example.com:8443/live/página?q=a%20b&x=%7B%7D#part-2"));
    ASSERT_TRUE(address.isValid());

    const BookmarkedURL picked(address);
    ASSERT_TRUE(picked.data().has_value()) << "a web address has bookmark data too";
    EXPECT_TRUE(logged().empty());

    const BookmarkedURL loaded(*picked.data());
    EXPECT_EQ(loaded.url(), address);
    EXPECT_TRUE(loaded.isEqual(&picked));
    EXPECT_EQ(loaded.hash(), picked.hash());
    EXPECT_EQ(loaded.path(), QStringLiteral("/live/página"));

    // Through the archive, written out as JSON text and read back.
    QVariantMap archive;
    loaded.encode(archive);
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(archive)).toJson();
    sink()->clear();
    const auto decoded = BookmarkedURL::decode(QJsonDocument::fromJson(text).object().toVariantMap());
    EXPECT_EQ(decoded->url(), address);
    EXPECT_FALSE(decoded->data().has_value()) << "the archive does not carry the data";
    EXPECT_TRUE(decoded->isEqual(&picked));
    const std::vector<LogLine> lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    // A warning, not an error: having no data is normal for an object from the archive, while data
    // that fails to resolve is logged as an error.
    EXPECT_EQ(lines[0].level, Level::warn);
    EXPECT_EQ(lines[0].text, "Cannot resolve bookmark: there is no data");
}

TEST_F(BookmarkedURLTest, TheArchiveKeepsOnlyAURL) {
    const QString file = write(QStringLiteral("tree/a/clip.mov"));
    struct Case {
        const char* what;
        std::optional<QVariant> entry; // under "url"; absent: no entry
        std::optional<QUrl> expected;
    };
    // An entry counts as a URL only as text or a URL value that is absolute. A list or map is
    // refused even with a good address inside, and a refused entry leaves an object without a URL
    // instead of failing the decoding.
    const std::vector<Case> cases = {
        {"a file URL as text", QVariant(QUrl::fromLocalFile(file).toString()), QUrl::fromLocalFile(file)},
        {"a web address as text", QVariant(QStringLiteral("https://example.com/a?b=c")),
         QUrl(QStringLiteral("https://example.com/a?b=c"))},
        {"a URL value", QVariant(QUrl(QStringLiteral("https://example.com/"))), QUrl(QStringLiteral("https://example.com/"))},
        {"text that is no URL", QVariant(QStringLiteral("not a url")), std::nullopt},
        {"a relative reference", QVariant(QStringLiteral("clips/clip.mov")), std::nullopt},
        {"a relative URL value", QVariant(QUrl(QStringLiteral("clips/clip.mov"))), std::nullopt},
        {"empty text", QVariant(QString()), std::nullopt},
        {"a number", QVariant(42), std::nullopt},
        {"a list", QVariant(QVariantList{QStringLiteral("https://example.com/")}), std::nullopt},
        {"a map", QVariant(QVariantMap{{QStringLiteral("url"), QStringLiteral("https://example.com/")}}),
         std::nullopt},
        {"no entry", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good address under another key is in each archive, so a decoder that took the first
        // usable entry, and not "url", would be caught.
        QVariantMap archive{{QStringLiteral("other"), QStringLiteral("https://example.com/other")}};
        if (c.entry)
            archive.insert(QStringLiteral("url"), *c.entry);
        sink()->clear();
        const auto decoded = BookmarkedURL::decode(archive);
        EXPECT_EQ(decoded->url(), c.expected);
        EXPECT_FALSE(decoded->data().has_value());
        const std::vector<LogLine> lines = logged();
        ASSERT_EQ(lines.size(), 1u) << "the no-data warning, once";
        EXPECT_EQ(lines[0].text, "Cannot resolve bookmark: there is no data");

        QVariantMap again;
        decoded->encode(again);
        if (c.expected) {
            // The whole map is compared, so an extra key would fail as well. A URL that came in as
            // a value goes out as fully encoded text.
            EXPECT_EQ(again, (QVariantMap{{QStringLiteral("url"), c.expected->toString(QUrl::FullyEncoded)}}));
        } else {
            EXPECT_TRUE(again.isEmpty()) << "an absent URL writes nothing";
        }
    }
}

TEST_F(BookmarkedURLTest, AURLWithoutABookmarkKeepsItsURLAndLogsWhy) {
    struct Case {
        const char* what;
        QUrl url;
        QString shown; // how the line names it
    };
    // The braces and %s are plain characters in a file name. A logger that took the message as a
    // format string would alter or drop them, and the line would no longer start as expected.
    const QString missing = path(QStringLiteral("tree/missing {} {0} %s.mov"));
    // None of these leads to an existing local file by an absolute path, so no data is made, yet
    // the object keeps the URL it was given. For file URLs the line shows the path: file:clip.mov
    // appears as clip.mov, and a file on another host as //fileserver/share/clip.mov.
    const std::vector<Case> cases = {
        {"a file that does not exist (outside text with format characters)", QUrl::fromLocalFile(missing), missing},
        {"an empty URL", QUrl(), QStringLiteral("(empty URL)")},
        {"a relative reference", QUrl(QStringLiteral("clips/clip.mov")), QStringLiteral("clips/clip.mov")},
        {"a file URL with a relative path", QUrl(QStringLiteral("file:clip.mov")), QStringLiteral("clip.mov")},
        {"a file on another host", QUrl(QStringLiteral("file://fileserver/share/clip.mov")),
         QStringLiteral("//fileserver/share/clip.mov")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink()->clear();
        const BookmarkedURL made(c.url);
        EXPECT_EQ(made.url(), c.url);
        EXPECT_FALSE(made.data().has_value());
        const std::vector<LogLine> lines = logged();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Level::err);
        const std::string expectedStart = "Cannot create a bookmark for: " + c.shown.toStdString() + ". Err: ";
        EXPECT_EQ(lines[0].text.rfind(expectedStart, 0), 0u) << lines[0].text;
        // Longer than the fixed start means the text after "Err: " is not empty; its wording is
        // left open.
        EXPECT_GT(lines[0].text.size(), expectedStart.size()) << "the reason follows";

        // Built after the line check, because making it logs an error of its own.
        const BookmarkedURL twin(c.url);
        EXPECT_TRUE(made.isEqual(&twin));
        EXPECT_EQ(made.hash(), twin.hash());
    }
}

TEST_F(BookmarkedURLTest, DataThatIsNotOursResolvesToNothing) {
    // Valid data to start from: each edited case changes one thing in it, so a refusal can only
    // come from that change.
    const QByteArray web = BookmarkedURL(QUrl(QStringLiteral("https://example.com/"))).data().value();
    const auto edited = [&](const std::function<void(QJsonObject&)>& change) {
        QJsonObject object = QJsonDocument::fromJson(web).object();
        change(object);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    const QString file = write(QStringLiteral("tree/a/clip.mov"));
    const QByteArray fileData = BookmarkedURL(QUrl::fromLocalFile(file)).data().value();
    // QJsonObject::value() returns a copy, so the changed record has to be inserted again or the
    // edit would be lost.
    const auto editedFile = [&](const std::function<void(QJsonObject&)>& change) {
        QJsonObject object = QJsonDocument::fromJson(fileData).object();
        QJsonObject record = object.value(QStringLiteral("file")).toObject();
        change(record);
        object.insert(QStringLiteral("file"), record);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };

    struct Case {
        const char* what;
        QByteArray data;
    };
    // The first three are not a JSON object at all. The 16-byte one needs its length given, since
    // a plain C string would end at its first zero byte. The version has to be the whole number 1,
    // so 2, "1" and 1.5 fail alike. A file URL and a file record must come together: either
    // without the other is refused. The padded one is well formed apart from its 70000 added
    // characters.
    const std::vector<Case> cases = {
        {"empty", QByteArray()},
        {"a platform bookmark", QByteArray("book\0\0\0\0mark\0\0\0\0", 16)},
        {"JSON that is not an object", "[1, 2, 3]"},
        {"another format", edited([](auto& o) { o.insert(QStringLiteral("format"), QStringLiteral("other")); })},
        {"no format", edited([](auto& o) { o.remove(QStringLiteral("format")); })},
        {"a newer version", edited([](auto& o) { o.insert(QStringLiteral("version"), 2); })},
        {"version as text", edited([](auto& o) { o.insert(QStringLiteral("version"), QStringLiteral("1")); })},
        {"a fractional version", edited([](auto& o) { o.insert(QStringLiteral("version"), 1.5); })},
        {"no URL", edited([](auto& o) { o.remove(QStringLiteral("url")); })},
        {"a relative URL", edited([](auto& o) { o.insert(QStringLiteral("url"), QStringLiteral("a/b")); })},
        {"a web address with a file record",
         edited([](auto& o) { o.insert(QStringLiteral("file"), QJsonObject{{QStringLiteral("path"), "/"}}); })},
        {"a file URL without its record",
         [&] {
             QJsonObject object = QJsonDocument::fromJson(fileData).object();
             object.remove(QStringLiteral("file"));
             return QJsonDocument(object).toJson(QJsonDocument::Compact);
         }()},
        {"an inode that is not a number", editedFile([](auto& r) { r.insert(QStringLiteral("inode"), "12a"); })},
        {"an inode as a JSON number", editedFile([](auto& r) { r.insert(QStringLiteral("inode"), 12); })},
        {"a relative path", editedFile([](auto& r) { r.insert(QStringLiteral("path"), "tree/a/clip.mov"); })},
        {"an unknown kind", editedFile([](auto& r) { r.insert(QStringLiteral("kind"), "pipe"); })},
        {"too large", edited([](auto& o) { o.insert(QStringLiteral("pad"), QString(70000, QLatin1Char('x'))); })},
    };
    std::optional<BookmarkedURL> previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink()->clear();
        const BookmarkedURL loaded(c.data);
        EXPECT_FALSE(loaded.url().has_value());
        EXPECT_EQ(loaded.data(), c.data) << "the data is kept";
        const std::vector<LogLine> lines = logged();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Level::err);
        EXPECT_EQ(lines[0].text.rfind("Cannot resolve the bookmark from data: ", 0), 0u) << lines[0].text;
        if (previous) {
            EXPECT_TRUE(loaded.isEqual(&*previous)) << "two objects without a URL are equal";
        }
        // Builds another object from the same data, which logs a further line; the clear() at the
        // top of the next round removes it.
        previous.emplace(c.data);
    }
    // The original data still resolves: the cases above were refused for what was changed.
    EXPECT_EQ(BookmarkedURL(fileData).url(), QUrl::fromLocalFile(file));
    EXPECT_EQ(BookmarkedURL(web).url(), QUrl(QStringLiteral("https://example.com/")));
}

TEST_F(BookmarkedURLTest, AStaleBookmarkOfTheRootFolderGivesNoURLAndNoLine) {
    // The root folder as recorded elsewhere: a different identity, so "/" now holds "another" folder.
    const QJsonObject record{{QStringLiteral("path"), QStringLiteral("/")},
                             {QStringLiteral("kind"), QStringLiteral("folder")},
                             {QStringLiteral("device"), QStringLiteral("1")},
                             {QStringLiteral("inode"), QStringLiteral("987654321")}};
    const QJsonObject object{{QStringLiteral("format"), QStringLiteral("com.mossbrookware.bookmark")},
                             {QStringLiteral("version"), 1},
                             {QStringLiteral("url"), QStringLiteral("file:///")},
                             {QStringLiteral("file"), record}};
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const BookmarkedURL loaded(data);
    EXPECT_FALSE(loaded.url().has_value());
    EXPECT_EQ(loaded.data(), data);
    // Unlike a failed load, which logs an error, and a good one, which logs its path, this one
    // writes nothing.
    EXPECT_TRUE(logged().empty());

    // The root folder bookmarked here is not stale: it resolves to "/" like any other folder.
    const BookmarkedURL root(QUrl::fromLocalFile(QStringLiteral("/")));
    ASSERT_TRUE(root.data());
    EXPECT_EQ(BookmarkedURL(*root.data()).url(), QUrl::fromLocalFile(QStringLiteral("/")));
}

TEST_F(BookmarkedURLTest, IdentityIsTheURLAlone) {
    const QString file = write(QStringLiteral("tree/a/clip.mov"));
    const BookmarkedURL withData(QUrl::fromLocalFile(file));
    // decode() gives an object with the URL and no data, the counterpart of the one above that has
    // both.
    const auto decoded = BookmarkedURL::decode({{QStringLiteral("url"), QUrl::fromLocalFile(file).toString()}});
    ASSERT_TRUE(withData.data());
    ASSERT_FALSE(decoded->data());
    EXPECT_TRUE(withData.isEqual(decoded.get()));
    // Equal objects must have equal hashes, or a hashed container would treat them as two.
    EXPECT_EQ(withData.hash(), decoded->hash());
    EXPECT_FALSE(withData.isEqual(nullptr));

    const BookmarkedURL other(QUrl::fromLocalFile(write(QStringLiteral("tree/a/other.mov"))));
    EXPECT_FALSE(withData.isEqual(&other));
    const BookmarkedURL nothing(QByteArray("not ours"));
    EXPECT_FALSE(withData.isEqual(&nothing));
    // An object without a URL differs from one with a URL, whichever side asks.
    EXPECT_FALSE(nothing.isEqual(&withData));
    EXPECT_NE(nothing.hash(), withData.hash());
    EXPECT_FALSE(nothing.path().has_value());
}

TEST(BookmarkedURLClass, SupportsSecureCoding) {
    EXPECT_TRUE(BookmarkedURL::supportsSecureCoding());
    BookmarkedURL::setSupportsSecureCoding(false);
    EXPECT_FALSE(BookmarkedURL::supportsSecureCoding());
    // The flag is static and shared by the whole process, so it is set back to true for tests that
    // run later.
    BookmarkedURL::setSupportsSecureCoding(true);
    EXPECT_TRUE(BookmarkedURL::logger());
    EXPECT_EQ(BookmarkedURL::logger()->identifier(), "bookmarks");
}

} // namespace
} // namespace mbw::testing

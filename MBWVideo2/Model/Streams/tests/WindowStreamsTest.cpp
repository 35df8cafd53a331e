// Window, application and web-page streams, and the application descriptions they carry.
#include "KindsTestSupport.h"

#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Workspace/ApplicationLauncher.h"
#include "Platform/Workspace/FakeLauncher.h"

namespace {

using namespace mbw;
using kinds_testing::TemporaryFiles;

// Malformed text throws, so a typo in a literal fails the test instead of passing as missing keys.
Json parse(const char* text) {
    return Json::parse(text);
}

// Creates a stream the way a saved document would, by tag, and casts it to the expected class. The
// check is not fatal: after a wrong class or an unknown tag the caller still receives a null
// pointer.
template <typename T>
std::shared_ptr<T> read(const QString& type, const Json& payload) {
    auto stream = std::dynamic_pointer_cast<T>(StreamSerializationFactory::createStream(type, payload));
    EXPECT_TRUE(stream) << type.toStdString();
    return stream;
}

// ---- Window streams

TEST(WindowStreamTest, ANewStreamHasTheEmptyDescriptorAndHighlights) {
    WindowStream stream(QStringLiteral("Editor"));
    EXPECT_EQ(stream.windowDescriptor(), WindowDescriptor());
    EXPECT_TRUE(stream.windowDescriptor().isEmpty());
    EXPECT_TRUE(stream.highlightWhenCapturing());
    EXPECT_EQ(stream.wantedFps(), 30.0);
    EXPECT_EQ(stream.serializerTypeName(), "WindowStream");
}

TEST(WindowStreamTest, DescriptiveNameAddsTheDescriptorsFriendlyDescription) {
    WindowStream plain(QStringLiteral("Editor"));
    EXPECT_EQ(plain.descriptiveName(), "Editor");
    // With something to match, the name is followed by " - " and the descriptor's own text. The
    // expected value is built from that text, so its wording is pinned only in the descriptor's
    // tests.
    auto picked = WindowStream::fromUserChoice(QStringLiteral("Editor"), QStringLiteral("Text Editor"),
                                               QStringLiteral("notes.txt"));
    const auto friendly = picked->windowDescriptor().friendlyDescription();
    ASSERT_TRUE(friendly);
    EXPECT_EQ(picked->descriptiveName(), QStringLiteral("Editor - ") + *friendly);
}

TEST(WindowStreamTest, EachWindowStreamIsASourceOfItsOwn) {
    // Both streams are made from identical choices, yet their identities differ, because the
    // identity is the stream's own id and not what it captures.
    auto a = WindowStream::fromUserChoice(QStringLiteral("A"), QStringLiteral("App"), QStringLiteral("Title"));
    auto b = WindowStream::fromUserChoice(QStringLiteral("A"), QStringLiteral("App"), QStringLiteral("Title"));
    EXPECT_NE(a->semanticIdentity(), b->semanticIdentity());
    EXPECT_EQ(a->semanticIdentity(), SemanticIdentity(a->id()));
}

TEST(WindowStreamTest, EqualityComparesDescriptorAndHighlightAndClass) {
    // Reading one saved text several times gives streams with the same id and fields. They start
    // out equal, and each inequality below comes from what was changed afterwards.
    const Json saved = parse(R"({"name":"W","id":"6F1C1C4E-2D1B-4B6E-9E55-1A2B3C4D5E6F",
        "descriptor":{"mode":1,"app":"Term","title":"build","updateContinuously":true},
        "highlightWhenCapturing":false})");
    auto a = read<WindowStream>("WindowStream", saved);
    auto b = read<WindowStream>("WindowStream", saved);
    EXPECT_TRUE(*a == *b);
    b->setHighlightWhenCapturing(true);
    EXPECT_FALSE(*a == *b);
    auto c = read<WindowStream>("WindowStream", saved);
    // Both texts stay the same. The new descriptor differs in the mode, partial where the saved 1
    // means exact, and in updateContinuously, which this constructor leaves false.
    c->setWindowDescriptor(WindowDescriptor(QStringLiteral("Term"), QStringLiteral("build"),
                                            WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
    EXPECT_FALSE(*a == *c);
    // Same keys read as an application stream: never equal to a window stream.
    auto app = read<AppStream>("AppStream", saved);
    // Checked in both directions, since the class has to count whichever stream stands on the
    // left.
    EXPECT_FALSE(*a == *app);
    EXPECT_FALSE(*app == *a);
}

TEST(WindowStreamTest, MissingKeysKeepTheDefaultsAndAWrittenStreamReadsBackEqual) {
    // With only a name in the payload, the missing keys must not count as false or empty values:
    // highlighting stays on.
    auto bare = read<WindowStream>("WindowStream", parse(R"({"name":"W"})"));
    EXPECT_EQ(bare->windowDescriptor(), WindowDescriptor());
    EXPECT_TRUE(bare->highlightWhenCapturing());

    auto picked = WindowStream::fromUserChoice(QStringLiteral("W"), QStringLiteral("App"), std::nullopt);
    // Highlighting is switched away from its default so that a key lost in writing would show. The
    // offsets are exact binary fractions and compare equal without rounding.
    picked->setHighlightWhenCapturing(false);
    picked->setOffset(QSizeF(0.25, -0.125));
    const Json written = picked->toJSON();
    EXPECT_EQ(written.at("highlightWhenCapturing"), false);
    EXPECT_TRUE(written.at("descriptor").is_object());
    auto back = read<WindowStream>("WindowStream", written);
    EXPECT_TRUE(*back == *picked);
    auto copy = picked->deepCopy();
    // The copy must be another object with equal content, so that changing one leaves the other
    // alone.
    EXPECT_NE(copy.get(), picked.get());
    EXPECT_TRUE(*copy == *picked);
}

// ---- Application descriptions

class ApplicationDescriptionTest : public ::testing::Test {
protected:
    // With the fake installed as the current launcher, requests to open something are recorded and
    // can be counted. The member is created with the fixture, before this runs, and TearDown
    // removes it again so that later tests don't see it.
    void SetUp() override { platform::ApplicationLauncher::setCurrent(launcher); }
    void TearDown() override { platform::ApplicationLauncher::setCurrent(nullptr); }

    // The file is written before the bookmark is made, because a bookmark for a path that does not
    // exist gets no data, and a description without data cannot be saved and read back.
    ApplicationDescription describe(const QString& file, const QString& app = QStringLiteral("viewer.desktop")) {
        files.write(file);
        return ApplicationDescription(std::make_shared<BookmarkedURL>(files.url(file)), app);
    }

    kinds_testing::CapturedLogs logs;
    TemporaryFiles files;
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
};

TEST_F(ApplicationDescriptionTest, ThePlaceholderNamesTheTildePathAndIsNewEachTime) {
    const ApplicationDescription a = ApplicationDescription::empty();
    const ApplicationDescription b = ApplicationDescription::empty();
    EXPECT_EQ(a.bundleIDOfAppToUse(), "com.apple.finder");
    // Each call makes a new bookmark object, so two placeholders don't share one.
    EXPECT_NE(a.fileToOpen(), b.fileToOpen());
    ASSERT_TRUE(a.fileToOpen()->url());
    // The tilde is kept as a literal path and is not expanded to a home directory.
    EXPECT_EQ(a.fileToOpen()->url()->path(), "~");
}

TEST_F(ApplicationDescriptionTest, ADescriptionIsReadWholeOrNotAtAll) {
    const ApplicationDescription good = describe(QStringLiteral("talk.pdf"));
    ASSERT_TRUE(good.fileToOpen()->data());
    const Json written = good.toJSON();
    // The data is the JSON text of a base64 string: the stored string begins and ends with a quotation mark.
    const std::string data = written.at("bookmark").at("data").get<std::string>();
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data.front(), '"');
    EXPECT_EQ(data.back(), '"');
    const auto back = ApplicationDescription::objectForMapping(written);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == good);

    // The same bytes without the surrounding quotation marks. They are not the JSON text of a
    // string, so the table below expects them to be refused.
    const std::string base64 = good.fileToOpen()->data()->toBase64().toStdString();
    struct Case {
        const char* what;
        Json object;
    };
    // The unbroken parts come from the description that was just read back, so each row fails for
    // its one defect. The bundle must be a plain desktop-entry id: a slash, leading dots or an
    // empty text makes the whole description unreadable, not just the id.
    const Case refused[] = {
        {"no bookmark", Json{{"bundle", "viewer.desktop"}}},
        {"no bundle", Json{{"bookmark", written.at("bookmark")}}},
        {"bundle a number", Json{{"bookmark", written.at("bookmark")}, {"bundle", 7}}},
        {"data null", Json{{"bookmark", Json{{"data", "null"}}}, {"bundle", "viewer.desktop"}}},
        {"data the bare base64", Json{{"bookmark", Json{{"data", base64}}}, {"bundle", "viewer.desktop"}}},
        {"data not base64", Json{{"bookmark", Json{{"data", "\"**not base64**\""}}}, {"bundle", "viewer.desktop"}}},
        {"bookmark not an object", Json{{"bookmark", "x"}, {"bundle", "viewer.desktop"}}},
        {"id with a path", Json{{"bookmark", written.at("bookmark")}, {"bundle", "/usr/bin/evil.desktop"}}},
        {"id climbing up", Json{{"bookmark", written.at("bookmark")}, {"bundle", "..evil.desktop"}}},
        {"empty id", Json{{"bookmark", written.at("bookmark")}, {"bundle", ""}}},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(ApplicationDescription::objectForMapping(c.object)) << c.what;
}

TEST_F(ApplicationDescriptionTest, ThePlaceholdersMissingDataIsWrittenAsNullAndDoesNotReadBack) {
    const ApplicationDescription placeholder = ApplicationDescription::empty();
    ASSERT_FALSE(placeholder.fileToOpen()->data());
    const Json written = placeholder.toJSON();
    // This is the four-letter string null, not a JSON null. Reading refuses it, so a saved
    // placeholder yields no description.
    EXPECT_EQ(written.at("bookmark").at("data"), "null");
    EXPECT_FALSE(ApplicationDescription::objectForMapping(written));
}

TEST_F(ApplicationDescriptionTest, EqualityAndHashFollowTheURLNotTheData) {
    files.write(QStringLiteral("a.txt"));
    const QUrl url = files.url(QStringLiteral("a.txt"));
    const ApplicationDescription one(std::make_shared<BookmarkedURL>(url), QStringLiteral("viewer.desktop"));
    // The second bookmark is built from the first one's data and not from the URL. Both lead to
    // the same file, so the descriptions and their hashes must agree.
    auto sameFile = std::make_shared<BookmarkedURL>(*one.fileToOpen()->data());
    const ApplicationDescription two(sameFile, QStringLiteral("viewer.desktop"));
    EXPECT_TRUE(one == two);
    EXPECT_EQ(one.hash(), two.hash());
    // The same file opened with another application is a different description.
    EXPECT_FALSE(one == ApplicationDescription(sameFile, QStringLiteral("other.desktop")));

    // Neither piece of data resolves to a URL. Two missing URLs count as equal although the bytes
    // differ, provided the application is the same.
    const ApplicationDescription lostA(std::make_shared<BookmarkedURL>(QByteArray("{}")), QStringLiteral("v.desktop"));
    const ApplicationDescription lostB(std::make_shared<BookmarkedURL>(QByteArray("[]")), QStringLiteral("v.desktop"));
    EXPECT_TRUE(lostA == lostB);
}

TEST_F(ApplicationDescriptionTest, OpeningSomethingThatCannotBeOpenedDoesNothing) {
    int completions = 0;
    // Counts every call, whatever its arguments, so an error passed to the completion would be
    // noticed as well.
    const auto count = [&](std::optional<RunningApplication>, std::optional<OpenAppError>) { ++completions; };
    // No URL: the bookmark did not resolve.
    ApplicationDescription(std::make_shared<BookmarkedURL>(QByteArray("{}")), QStringLiteral("viewer.desktop"))
        .open(count);
    // An id that is no desktop-entry id.
    describe(QStringLiteral("b.pdf"), QStringLiteral("../../bin/sh")).open(count);
    // Neither attempt reports back: the completion is not called even with an error, so a caller
    // can't wait for it here. Nothing reaches the launcher either.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(launcher->requests().empty());
}

// ---- Application and web-page streams

class AppStreamTest : public ApplicationDescriptionTest {};

TEST_F(AppStreamTest, ANewStreamHasThePlaceholderAndBothFlags) {
    // The web-page stream is held through its base type so that one loop can check that both
    // classes start with the same defaults.
    for (const auto& stream : {std::shared_ptr<AppStream>(std::make_shared<AppStream>(QStringLiteral("A"))),
                               std::shared_ptr<AppStream>(std::make_shared<URLStream>(QStringLiteral("U")))}) {
        EXPECT_EQ(stream->appDescription().bundleIDOfAppToUse(), "com.apple.finder");
        EXPECT_TRUE(stream->openWhenStartingStream());
        EXPECT_TRUE(stream->closeWhenLeavingStream());
        EXPECT_TRUE(stream->highlightWhenCapturing());
        EXPECT_TRUE(stream->windowDescriptor().isEmpty());
    }
}

TEST_F(AppStreamTest, FlagsAreRealJSONBooleansAndUnreadableKeysKeepDefaults) {
    struct Case {
        const char* payload;
        bool open;
        bool close;
        const char* bundle;
    };
    // The text "false" and the number 0 are not JSON booleans, so both flags stay true. In the row
    // whose app has a bundle but no bookmark, the description is refused as a whole and the
    // placeholder stays, so the given bundle is not taken over by itself.
    const Case cases[] = {
        {R"({"name":"A"})", true, true, "com.apple.finder"},
        {R"({"name":"A","openOnStart":false,"closeOnLeave":false})", false, false, "com.apple.finder"},
        {R"({"name":"A","openOnStart":"false","closeOnLeave":0})", true, true, "com.apple.finder"},
        {R"({"name":"A","app":{"bundle":"viewer.desktop"}})", true, true, "com.apple.finder"},
        {R"({"name":"A","app":"viewer.desktop"})", true, true, "com.apple.finder"},
    };
    for (const Case& c : cases) {
        // Both tags go through every row, because a web-page stream reads the same keys as an
        // application stream.
        for (const char* type : {"AppStream", "URLStream"}) {
            auto stream = read<AppStream>(type, parse(c.payload));
            ASSERT_TRUE(stream);
            EXPECT_EQ(stream->openWhenStartingStream(), c.open) << c.payload;
            EXPECT_EQ(stream->closeWhenLeavingStream(), c.close) << c.payload;
            EXPECT_EQ(stream->appDescription().bundleIDOfAppToUse(), c.bundle) << c.payload;
        }
    }
}

TEST_F(AppStreamTest, WrittenAndReadBackKeepsTheDescriptionWhenItHasData) {
    auto stream = std::make_shared<AppStream>(QStringLiteral("Slides"), describe(QStringLiteral("deck.pdf")),
                                              WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("deck"),
                                                               WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    // Both flags are moved off their defaults, so a copy that lost either of them would not
    // compare equal.
    stream->setCloseWhenLeavingStream(false);
    stream->setHighlightWhenCapturing(false);
    auto copy = stream->deepCopy();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *stream);
    EXPECT_EQ(copy->semanticIdentity(), stream->semanticIdentity());

    // Without bookmark data the description cannot travel: the copy holds the placeholder.
    auto placeholder = std::make_shared<AppStream>(QStringLiteral("P"));
    // The file was never written, so this bookmark has a URL but no data, unlike one made by
    // describe().
    placeholder->setAppDescription(ApplicationDescription(
        std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(files.path("missing.pdf"))), "viewer.desktop"));
    auto placeholderCopy = std::static_pointer_cast<AppStream>(placeholder->deepCopy());
    EXPECT_EQ(placeholderCopy->appDescription().bundleIDOfAppToUse(), "com.apple.finder");
    // A deep copy is therefore not equal to its source in every case: the description has to carry
    // data.
    EXPECT_FALSE(*placeholderCopy == *placeholder);
}

TEST_F(AppStreamTest, IdentityIsTheDescriptionWhateverTheWindow) {
    const ApplicationDescription deck = describe(QStringLiteral("deck.pdf"));
    AppStream a(QStringLiteral("A"), deck, WindowDescriptor(QStringLiteral("X"), std::nullopt,
                                                             WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
    // Name and window differ from the first stream but the description is the same, so the two
    // count as one source. Equality is stricter and still tells them apart.
    AppStream b(QStringLiteral("B"), deck, WindowDescriptor());
    EXPECT_EQ(a.semanticIdentity(), b.semanticIdentity());
    EXPECT_FALSE(a == b);
    AppStream c(QStringLiteral("A"), describe(QStringLiteral("other.pdf")), WindowDescriptor());
    EXPECT_NE(a.semanticIdentity(), c.semanticIdentity());
}

TEST_F(AppStreamTest, StreamsThatDifferOnlyInAFlagAreUnequal) {
    // The description needs a real file behind it. Without bookmark data the copy would hold the
    // placeholder and differ before any flag was touched.
    auto a = std::make_shared<AppStream>(QStringLiteral("A"), describe(QStringLiteral("d.pdf")), WindowDescriptor());
    auto b = std::static_pointer_cast<AppStream>(a->deepCopy());
    // Fatal, because the inequality below proves something about the flag only if the two were
    // equal first.
    ASSERT_TRUE(*a == *b);
    b->setCloseWhenLeavingStream(false);
    EXPECT_FALSE(*a == *b);
}

TEST_F(AppStreamTest, AWebPageStreamStaysOneAndIsNeverEqualToAnApplicationStream) {
    auto page = std::make_shared<URLStream>(QStringLiteral("Browser"),
                                            ApplicationDescription(std::make_shared<BookmarkedURL>(
                                                                       QUrl(QStringLiteral("https://example.com/"))),
                                                                   QStringLiteral("browser.desktop")),
                                            WindowDescriptor());
    EXPECT_EQ(page->serializerTypeName(), "URLStream");
    auto copy = page->deepCopy();
    // The copy must keep its class and not fall back to a plain application stream. The static
    // cast further down relies on this check.
    ASSERT_TRUE(std::dynamic_pointer_cast<URLStream>(copy));
    EXPECT_TRUE(*copy == *page);
    EXPECT_EQ(std::static_pointer_cast<URLStream>(copy)->appDescription().fileToOpen()->url(),
              QUrl(QStringLiteral("https://example.com/")));

    // The page's own JSON is read under the other tag, so id and fields match and only the class
    // is left to make the two unequal.
    auto app = read<AppStream>("AppStream", page->toJSON());
    EXPECT_FALSE(*app == *page);
    EXPECT_FALSE(*page == *app);
}

} // namespace

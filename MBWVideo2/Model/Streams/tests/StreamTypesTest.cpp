/*
 * Checks the small value types that streams are built from, and the registry that turns a type tag
 * plus JSON into a stream object. The value-type cases stand alone and compare results with
 * literal tables, so a changed raw number, JSON key or text shows up here. The registry cases work
 * on one process-wide table: those that need the test kinds register them first, then create
 * streams by tag from one thread, from several at once, and in a child process that exits while a
 * reader is still running.
 */
#include "TestStreams.h"

#include "MBWVideo2/Model/Serialization/tests/ChannelLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <unordered_map>

using namespace mbw;

// ---- Transport

TEST(TransportAction, RawValuesBothWays) {
    // Listed in raw-value order, so the index doubles as the expected number: raw 2 must give
    // beginning, and beginning must give 2 back.
    const TransportAction all[] = {TransportAction::previous, TransportAction::next, TransportAction::beginning,
                                   TransportAction::end,      TransportAction::play, TransportAction::pause};
    for (int raw = 0; raw < 6; ++raw) {
        EXPECT_EQ(transportActionFromRawValue(raw), all[raw]);
        EXPECT_EQ(rawValue(all[raw]), raw);
    }
    // -1 and 6 lie just outside the valid range 0 to 5. An unknown number gives an empty result,
    // not an enumerator cast from it.
    for (const std::int64_t raw : {-1, 6, 100})
        EXPECT_FALSE(transportActionFromRawValue(raw)) << raw;
}

TEST(TransportPart, IdIsFixedAtConstruction) {
    // The id is the label, an underscore and the icon name, joined once by the constructor. Label
    // and icon stay editable afterwards, so the id must be stored and not computed on demand, or
    // it would change under whoever holds it.
    TransportPart part(QStringLiteral("Next"), QStringLiteral("Icon/Transport/Forward"), TransportAction::next);
    EXPECT_EQ(part.id, QStringLiteral("Next_Icon/Transport/Forward"));
    part.label = QStringLiteral("Onwards");
    part.iconName = QStringLiteral("Other");
    EXPECT_EQ(part.id, QStringLiteral("Next_Icon/Transport/Forward"));
    // The action takes no part in the id: two parts with the same label and icon share one even
    // when they do different things. An empty label still leaves the underscore in front.
    const TransportPart a(QStringLiteral("X"), QStringLiteral("I"), TransportAction::play);
    const TransportPart b(QStringLiteral("X"), QStringLiteral("I"), TransportAction::pause);
    EXPECT_EQ(a.id, b.id);
    EXPECT_TRUE(TransportPart(QString(), QStringLiteral("I"), TransportAction::play).id.startsWith(QLatin1Char('_')));
}

// ---- Window descriptor

TEST(WindowDescriptor, MatchModeRawValues) {
    EXPECT_EQ(windowMatchModeFromRawValue(0), WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
    EXPECT_EQ(windowMatchModeFromRawValue(1), WindowMatchMode::byAppNameExactAndWindowTitlePartial);
    EXPECT_FALSE(windowMatchModeFromRawValue(2));
    EXPECT_FALSE(windowMatchModeFromRawValue(-1));
}

// An absent text and an empty one are separate states. isEmpty, equality, the hash and the full
// description tell them apart, while friendlyDescription has nothing to show for either.
TEST(WindowDescriptor, EmptyAndAbsentTextsDiffer) {
    const WindowDescriptor empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.friendlyDescription());
    EXPECT_EQ(empty.description(), QStringLiteral("WindowDescriptor(mode: byAppNamePartialAndWindowTitlePartial, "
                                                  "appMatch: <empty>, titleMatch: <empty>)"));
    // Both optionals hold a value here, though a text of length zero, so the full description
    // prints nothing after the colon where an absent text prints <empty>.
    const WindowDescriptor blank(QString(""), QString(""), WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
    EXPECT_FALSE(blank.isEmpty());
    EXPECT_FALSE(blank.friendlyDescription());
    EXPECT_FALSE(blank == empty);
    EXPECT_NE(blank.hash(), empty.hash());
    EXPECT_EQ(blank.description(),
              QStringLiteral("WindowDescriptor(mode: byAppNamePartialAndWindowTitlePartial, appMatch: , titleMatch: )"));
}

TEST(WindowDescriptor, FriendlyDescriptionTable) {
    using M = WindowMatchMode;
    struct Case {
        std::optional<QString> app;
        std::optional<QString> title;
        M mode;
        std::optional<QString> expected;
    };
    // The mode changes only how the application is worded: "Exactly: " or "App: ". The title reads
    // the same in both modes, and ", and " joins the two only when both have something to show.
    // The row with a blank application reads like one without any.
    const Case cases[] = {
        {QStringLiteral("Firefox"), std::nullopt, M::byAppNameExactAndWindowTitlePartial, QStringLiteral("Exactly: Firefox")},
        {QStringLiteral("Firefox"), std::nullopt, M::byAppNamePartialAndWindowTitlePartial, QStringLiteral("App: Firefox")},
        {std::nullopt, QStringLiteral("Docs"), M::byAppNameExactAndWindowTitlePartial, QStringLiteral("title 'Docs'")},
        {QStringLiteral("Gimp"), QStringLiteral("Untitled"), M::byAppNamePartialAndWindowTitlePartial,
         QStringLiteral("App: Gimp, and title 'Untitled'")},
        {QString(""), QStringLiteral("T"), M::byAppNameExactAndWindowTitlePartial, QStringLiteral("title 'T'")},
        {std::nullopt, std::nullopt, M::byAppNameExactAndWindowTitlePartial, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowDescriptor(c.app, c.title, c.mode).friendlyDescription(), c.expected);
}

TEST(WindowDescriptor, EqualityCoversEveryField) {
    // Each step below copies this descriptor and changes one field, so every inequality can be put
    // down to that field alone.
    WindowDescriptor a(QStringLiteral("App"), QStringLiteral("Title"), WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
    WindowDescriptor b = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    b.updateContinuously = true;
    EXPECT_FALSE(a == b);
    // updateContinuously counts for equality but is left out of the text, so two unequal
    // descriptors can print the same. Don't compare descriptions in place of descriptors.
    EXPECT_EQ(a.description(), b.description());
    WindowDescriptor c = a;
    c.mode = WindowMatchMode::byAppNameExactAndWindowTitlePartial;
    EXPECT_FALSE(a == c);
    WindowDescriptor d = a;
    d.titleMatch.reset();
    EXPECT_FALSE(a == d);
    // A title the user did not choose stays absent and does not become an empty text, which would
    // compare as a different descriptor.
    const auto picked = WindowDescriptor::fromUserChoice(QStringLiteral("Terminal"), std::nullopt);
    EXPECT_EQ(picked.appMatch, QStringLiteral("Terminal"));
    EXPECT_FALSE(picked.titleMatch.has_value());
    EXPECT_FALSE(picked.updateContinuously);
}

// Each key is read independently. A missing key, an unknown number or a value of the wrong JSON
// type leaves that one field at its default and does not spoil the others.
TEST(WindowDescriptor, JSONReadingTable) {
    using M = WindowMatchMode;
    struct Case {
        Json object;
        M mode;
        std::optional<QString> app;
        std::optional<QString> title;
        bool update;
    };
    // No value is converted between JSON types: "1" and true are not mode 1, and "true" is not a
    // boolean. In the row with app 5, the application stays absent while the empty title beside it
    // is still taken as a present, empty text.
    const Case cases[] = {
        {Json{{"mode", 1}, {"app", "a"}, {"title", "t"}, {"updateContinuously", true}},
         M::byAppNameExactAndWindowTitlePartial, QStringLiteral("a"), QStringLiteral("t"), true},
        {Json{{"mode", 2}}, M::byAppNamePartialAndWindowTitlePartial, std::nullopt, std::nullopt, false},
        {Json{{"mode", "1"}}, M::byAppNamePartialAndWindowTitlePartial, std::nullopt, std::nullopt, false},
        {Json{{"mode", true}}, M::byAppNamePartialAndWindowTitlePartial, std::nullopt, std::nullopt, false},
        {Json::object(), M::byAppNamePartialAndWindowTitlePartial, std::nullopt, std::nullopt, false},
        {Json{{"app", 5}, {"title", ""}, {"updateContinuously", "true"}}, M::byAppNamePartialAndWindowTitlePartial,
         std::nullopt, QString(""), false},
        {Json::array(), M::byAppNamePartialAndWindowTitlePartial, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto d = WindowDescriptor::fromJSON(c.object);
        EXPECT_EQ(d.mode, c.mode) << c.object.dump();
        EXPECT_EQ(d.appMatch, c.app) << c.object.dump();
        EXPECT_EQ(d.titleMatch, c.title) << c.object.dump();
        EXPECT_EQ(d.updateContinuously, c.update) << c.object.dump();
    }
    // The default descriptor of a window stream is the one read from an empty object.
    EXPECT_TRUE(WindowDescriptor::fromJSON(Json::object()) == WindowDescriptor());
}

TEST(WindowDescriptor, JSONRoundTrip) {
    // The accented letter exercises the conversion between QString and the UTF-8 text in JSON. The
    // empty title must be written as "" and come back present, because an absent one would make
    // the descriptors unequal.
    WindowDescriptor d(QStringLiteral("Écrire"), QString(""), WindowMatchMode::byAppNameExactAndWindowTitlePartial);
    d.updateContinuously = true;
    const Json object = d.toJSON();
    EXPECT_EQ(object, (Json{{"mode", 1}, {"app", "Écrire"}, {"title", ""}, {"updateContinuously", true}}));
    EXPECT_TRUE(WindowDescriptor::fromJSON(object) == d);
    // The opposite case: texts that are absent must still be absent after writing and reading, not
    // turn into empty ones.
    EXPECT_TRUE(WindowDescriptor::fromJSON(WindowDescriptor().toJSON()) == WindowDescriptor());
}

// ---- Resize parameters

TEST(ResizeParams, Builders) {
    const QSizeF canvas(1920, 1080);
    // The default both scales and positions, at percentage 1.0 with a margin of 30 on each side.
    // The other two builders do one job each: resizing carries the given percentage, and
    // repositioning leaves it at 1.0.
    const auto def = ResizeParams::defaultResizeAndReposition(canvas);
    EXPECT_EQ(def, (ResizeParams{canvas, 1.0, EdgeBoundPositioner::Edges::defaultEdge, QMarginsF(30, 30, 30, 30),
                                 ResizeAction::scaleAndPosition}));
    EXPECT_EQ(ResizeParams::resizeWithPercentage(canvas, 0.4).action, ResizeAction::scaleOnly);
    EXPECT_EQ(ResizeParams::resizeWithPercentage(canvas, 0.4).percentage, 0.4);
    EXPECT_EQ(ResizeParams::repositionWithin(canvas, EdgeBoundPositioner::Edges::left).action,
              ResizeAction::positionOnly);
    EXPECT_EQ(ResizeParams::repositionWithin(canvas, EdgeBoundPositioner::Edges::left).percentage, 1.0);
}

TEST(EdgeBoundPositioner, OriginsAgainstEveryEdge) {
    using E = EdgeBoundPositioner::Edges;
    // Padding left 10, top 20, right 30, bottom 40; box 100 x 50 in a 1000 x 500 canvas, y up.
    const QMarginsF padding(10, 20, 30, 40);
    struct Case {
        E edge;
        QPointF origin;
    };
    // With y up, the top row sits at 500 - 20 - 50 = 430 and the bottom row at the bottom padding,
    // 40. The right column is at 1000 - 30 - 100 = 870 and the left at 10. A centred axis ignores
    // the padding: x is (1000 - 100) / 2 = 450 and y is (500 - 50) / 2 = 225, even though the
    // paddings on opposite sides differ.
    const Case cases[] = {
        {E::defaultEdge, {450, 225}}, {E::center, {450, 225}},     {E::top, {450, 430}},  {E::topRight, {870, 430}},
        {E::right, {870, 225}},       {E::bottomRight, {870, 40}}, {E::bottom, {450, 40}}, {E::bottomLeft, {10, 40}},
        {E::left, {10, 225}},         {E::topLeft, {10, 430}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EdgeBoundPositioner(padding, c.edge).originFor(QSizeF(100, 50), QSizeF(1000, 500)), c.origin)
            << int(c.edge);
}

// ---- Shared small types

TEST(StreamFactoryFlags, RawValues) {
    // The values are consecutive numbers, not bits to combine: 3 is audioDevice, not
    // externalCamera and iOSCamera together.
    EXPECT_EQ(streamFactoryFlagsFromRawValue(0), StreamFactoryFlags::builtInCamera);
    EXPECT_EQ(streamFactoryFlagsFromRawValue(1), StreamFactoryFlags::externalCamera);
    EXPECT_EQ(streamFactoryFlagsFromRawValue(2), StreamFactoryFlags::iOSCamera);
    EXPECT_EQ(streamFactoryFlagsFromRawValue(3), StreamFactoryFlags::audioDevice);
    // 256 would turn into 0 if it were cut to eight bits before the check, and would then pass as
    // builtInCamera. The range has to be tested on the full 64-bit number.
    for (const std::int64_t raw : {-1, 4, 7, 256})
        EXPECT_FALSE(streamFactoryFlagsFromRawValue(raw)) << raw;
    EXPECT_EQ(rawValue(StreamFactoryFlags::iOSCamera), 2);
}

TEST(SemanticIdentity, EqualValuesOfOneTypeOnly) {
    const QUuid uuid = QUuid::createUuid();
    // Two separately built identities match when type and value match, and their hashes must then
    // agree too, or lookups in an unordered map would miss.
    EXPECT_TRUE(SemanticIdentity(uuid) == SemanticIdentity(QUuid(uuid)));
    EXPECT_EQ(SemanticIdentity(uuid).hash(), SemanticIdentity(QUuid(uuid)).hash());
    EXPECT_FALSE(SemanticIdentity(uuid) == SemanticIdentity(QUuid::createUuid()));
    // Values of different types never match, even when they print alike.
    EXPECT_FALSE(SemanticIdentity(QStringLiteral("1")) == SemanticIdentity(std::uint32_t(1)));
    EXPECT_FALSE(SemanticIdentity(std::uint32_t(1)) == SemanticIdentity(std::int64_t(1)));
    EXPECT_TRUE(SemanticIdentity(QUrl(QStringLiteral("file:///a.mov"))) ==
                SemanticIdentity(QUrl(QStringLiteral("file:///a.mov"))));
    const SemanticIdentity device(QStringLiteral("usb-0000:00:14.0-1"));
    // value<T>() gives a pointer to the stored value, or null when another type is stored, so it
    // must be checked before it is dereferenced.
    ASSERT_NE(device.value<QString>(), nullptr);
    EXPECT_EQ(*device.value<QString>(), QStringLiteral("usb-0000:00:14.0-1"));
    EXPECT_EQ(device.value<QUuid>(), nullptr);

    // Three writes leave two entries. The second "cam" key is a new object that finds the first
    // one's entry and raises it from 1 to 2.
    std::unordered_map<SemanticIdentity, int> capturers;
    capturers[SemanticIdentity(QStringLiteral("cam"))] = 1;
    capturers[SemanticIdentity(QStringLiteral("cam"))] += 1;
    capturers[SemanticIdentity(uuid)] = 5;
    EXPECT_EQ(capturers.size(), 2u);
    EXPECT_EQ(capturers[SemanticIdentity(QStringLiteral("cam"))], 2);
}

// ---- The type registry

TEST(StreamTypeMapping, TagsAreTheClassNamesExactly) {
    // The order must follow the enumerators, since the loop checks position, number and tag
    // together. It runs to the size of the mapping list, so a new mapping needs its tag added here
    // at the same position.
    const char* tags[] = {"StaticImageStream",           "WindowStream",
                          "AppStream",                   "URLStream",
                          "AVFScreenStream",             "AVFVideoCaptureDeviceStream",
                          "AVFAudioCaptureDeviceStream", "AVFURLAssetStream"};
    const auto& all = allStreamTypeMappings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(int(all[i]), int(i));
        EXPECT_EQ(rawValue(all[i]), QString::fromLatin1(tags[i]));
        EXPECT_EQ(streamTypeMappingFromRawValue(QString::fromLatin1(tags[i])), all[i]);
    }
    // Matching is exact: another letter case, a trailing blank, a shortened name or a base class
    // name is refused.
    for (const char* other : {"windowstream", "WindowStream ", "", "BaseStreamImpl", "Window"})
        EXPECT_FALSE(streamTypeMappingFromRawValue(QString::fromLatin1(other))) << other;
}

TEST(StreamSerializationFactory, AnUnknownTagMakesNothingWithOneSevereLine) {
    // The capture has to be in place before the factory call, or the line would be missed.
    test_logs::ChannelLog log("capture", V2Logging::setCapture);
    const auto& factory = StreamSerializationFactory::shared();
    EXPECT_EQ(factory.createFromTypeAndJSON(QStringLiteral("Triangle"), Json::object()), nullptr);
    const auto lines = log.lines();
    // Fatal on purpose, because the checks below index the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Do not know how to construct a type: Triangle");
    EXPECT_EQ(lines[0].level, spdlog::level::critical);
}

TEST(StreamSerializationFactory, MakesTheRegisteredClassAndReadsThePayload) {
    // Tests can run alone or in any order, so each one that creates a test kind registers the
    // kinds itself.
    test_streams::registerTestStreamTypes();
    const QUuid id = QUuid::createUuid();
    const Json payload{{"name", "Mic"}, {"id", id.toString(QUuid::WithoutBraces).toStdString()}, {"volume", 0.5}};
    const auto made = StreamSerializationFactory::shared().createFromTypeAndJSON(QStringLiteral("TestAudioStream"),
                                                                                 payload);
    // The factory hands back a base pointer. The cast shows that the maker registered under this
    // tag was used, and it gives access to the volume, which is read from the payload like the
    // name and id.
    const auto audio = std::dynamic_pointer_cast<test_streams::TestAudioStream>(made);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->name(), QStringLiteral("Mic"));
    EXPECT_EQ(audio->id(), id);
    EXPECT_EQ(audio->volume(), 0.5);
    const auto names = StreamSerializationFactory::registeredTypeNames();
    EXPECT_NE(std::find(names.begin(), names.end(), QStringLiteral("TestAudioStream")), names.end());
}

// Readers on several threads (documents read off the main thread, deep copies) while a kind registers.
TEST(StreamSerializationFactory, ConcurrentUseIsSafe) {
    // Done before any thread starts, so the readers find their tag from the first round and every
    // creation is expected to succeed.
    test_streams::registerTestStreamTypes();
    std::atomic<bool> go{false};
    std::atomic<int> made{0};
    auto reader = [&] {
        // Each thread spins here until go is set, so that they all start together and their loops
        // overlap.
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            if (StreamSerializationFactory::createStream(QStringLiteral("TestVideoStream"), Json{{"wantedFps", 24}}))
                made.fetch_add(1);
        }
    };
    auto writer = [&] {
        while (!go.load())
            std::this_thread::yield();
        // Only seven different names occur in 200 rounds, so the first seven calls add a tag and
        // the other 193 register one that is already there. Both paths run against the readers.
        for (int i = 0; i < 200; ++i)
            StreamSerializationFactory::registerType(QStringLiteral("ScratchStream%1").arg(i % 7), [] {
                return std::make_shared<test_streams::TestVisibleStream>(fromJSON);
            });
    };
    // Joining inside a task lets the test wait with a time limit. A future from std::async also
    // waits in its destructor, so the locals captured by reference outlive the threads even if the
    // assertion below returns early.
    auto done = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back(reader);
        threads.emplace_back(writer);
        go = true;
        for (auto& t : threads)
            t.join();
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Three readers with 200 creations each: 600 means that no lookup failed while the writer was
    // changing the table.
    EXPECT_EQ(made.load(), 600);
}

// A document may still be read on a pool worker when the process exits (exit does not wait for pool workers):
// the registry outlives static teardown, and the child below ends cleanly under the sanitizers.
TEST(StreamSerializationFactoryDeathTest, AReaderStillRunningWhileTheProcessExitsFindsTheRegistry) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which suits a body that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The counter is static so that the detached thread can use it without a reference into a
    // stack frame. Waiting for 50 creations makes sure the reader is busy in the registry before
    // std::exit runs the static destructors.
    EXPECT_EXIT(
        {
            test_streams::registerTestStreamTypes();
            static std::atomic<int> made{0};
            std::thread([] {
                const Json payload{{"name", "late"}, {"wantedFps", 24}};
                // Never ends by itself. The thread keeps creating streams and listing names until
                // the process is gone, so it may be in either call during teardown.
                while (true) {
                    if (StreamSerializationFactory::createStream(QStringLiteral("TestVideoStream"), payload))
                        made.fetch_add(1);
                    (void)StreamSerializationFactory::registeredTypeNames();
                }
            }).detach();
            while (made.load() < 50)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

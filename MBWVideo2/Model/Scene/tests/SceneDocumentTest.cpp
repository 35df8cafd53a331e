/*
 * Checks how scene documents are written to and read from JSON: round trips, the stored form of
 * keys and values, the defaults kept for absent or unreadable values, and how little one bad part
 * costs the rest. Most tests build a document as text or as Json, pass it to SceneDocument::read
 * or readSettings, and examine parsed, warnings and sceneList in the result. sampleList feeds the
 * round trips, so a field lost on the way shows up as an unequal list. Two table-driven suites
 * cover bad stream items and bad single fields, while the closing tests cover nesting depth,
 * oversized numbers and whole settings files.
 */
#include "MBWVideo2/Model/Scene/SceneDocument.h"

#include "SceneTestSupport.h"

#include <gmock/gmock.h>

#include <QByteArray>

namespace {

using namespace scene_tests;
using mbw::Json;
using mbw::Scene;
using mbw::SceneDocument;
using mbw::SceneList;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// dump() without arguments gives JSON text on one line, so documents made here carry no layout of
// their own.
QByteArray bytesOf(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// The braces become a JSON object, not an array, because each inner pair starts with a string. A
// payload that is not an object cannot be told apart here, so the rows that need a malformed item
// build it by hand.
Json streamItem(const QString& type, Json payload) {
    return Json{{"type", type.toStdString()}, {"payload", std::move(payload)}};
}

// Gives the least a test needs to recognise a stream afterwards. Items that must be dropped are
// named "x", so one kept by mistake appears in the list of names.
Json namedPayload(const char* name) {
    return Json{{"name", name}};
}

// A list of three scenes with streams of the test kinds, every field away from its default.
SceneList sampleList() {
    // The fractions used here, such as 0.25, -0.125 and 0.625, are exact in binary, so comparing
    // for equality after the trip through text does not hinge on rounding.
    auto fast = std::make_shared<VideoStream>(QStringLiteral("fast"), 60.0);
    fast->setOffset(QSizeF(0.25, -0.125));
    fast->setScale(QSizeF(0.5, 0.75));
    // A stream is connected unless told otherwise, so only false shows that the flag is really
    // stored and read.
    fast->setConnected(false);
    auto sub = std::make_shared<SubVideoStream>(QStringLiteral("sub"));
    auto mic = std::make_shared<AudioStream>(QStringLiteral("mic"));
    mic->setVolume(0.625);

    // The quotes have to be escaped in JSON and the accented letters have to survive as UTF-8, so
    // this name tests both.
    Scene first(QStringLiteral("First \"quoted\" ünïcode"), {fast, sub, mic});
    first.offsetOnDesk = QPointF(12.5, -3);
    first.color = QColor(10, 20, 30, 40);
    // Selects the middle stream, so that a reader which simply took the first or last one would be
    // noticed.
    first.selectedStreamID = sub->id();
    // A scene without streams checks that an empty stream list survives too. It is also the scene
    // selected in the list below.
    Scene second(QStringLiteral("Second"), {});
    second.color = Qt::magenta;
    Scene third(QStringLiteral("Third"), {video(QStringLiteral("only"))});
    // Leaves a scene that has a stream but no selected one. The test of the written keys relies on
    // it to see "selected" left out.
    third.selectedStreamID.reset();

    // The braces copy the scenes into the list, so they must be complete by now; later changes to
    // first, second or third would not reach it.
    SceneList list({first, second, third});
    list.selectedSceneID = second.id();
    list.showSelectedOnDesk = true;
    return list;
}

TEST_F(SceneFixture, DocumentWritesAndReadsBackEqualValues) {
    const SceneList list = sampleList();
    const QByteArray written = SceneDocument::write(list);

    const auto read = SceneDocument::read(written);
    EXPECT_TRUE(read.parsed);
    EXPECT_TRUE(read.warnings.empty());
    // The streams that were read are new objects, so this holds only because lists compare their
    // streams by value and not by address.
    EXPECT_EQ(read.sceneList, list);
    // The packing size is not among the written keys, so a scene that was read has the default
    // desk size.
    EXPECT_EQ(read.sceneList.scenes[0].packingSize, Scene::defaultDeskSize());

    // Writing what was read gives the same bytes.
    EXPECT_EQ(SceneDocument::write(read.sceneList), written);
    // Both sides use the compact layout, so their bytes can be compared directly, as above.
    EXPECT_EQ(SceneDocument::write(read.sceneList, SceneDocument::Layout::compact),
              SceneDocument::write(list, SceneDocument::Layout::compact));
}

TEST_F(SceneFixture, DocumentReadingMakesIndependentStreams) {
    const SceneList list = sampleList();
    SceneList copy = SceneDocument::read(SceneDocument::write(list)).sceneList;
    // Equality is required first, so that the inequality at the end can only come from the rename.
    ASSERT_EQ(copy, list);
    // Compares the shared pointers themselves: equal contents, different objects.
    EXPECT_NE(copy.scenes[0].streams[0], list.scenes[0].streams[0]);
    // Changes the stream through its pointer. If both lists held the same object, the name in the
    // first list would change with it.
    copy.scenes[0].streams[0]->setName(QStringLiteral("changed"));
    EXPECT_EQ(list.scenes[0].streams[0]->name(), "fast");
    EXPECT_NE(copy, list);
}

TEST_F(SceneFixture, DocumentWrittenFormKeepsTheStoredKeysAndValueForms) {
    const SceneList list = sampleList();
    const Json json = Json::parse(SceneDocument::write(list).toStdString());

    // Keys are collected in the order the Json type iterates them, and ElementsAre then fixes
    // their names, their order and the absence of extra ones. A new stored key must be added to
    // these lists.
    std::vector<std::string> listKeys;
    for (const auto& [key, value] : json.items())
        listKeys.push_back(key);
    EXPECT_THAT(listKeys, ElementsAre("scenes", "selectedID", "showSelectedOnDesk"));
    // Identifiers are stored in upper case without braces, while toString gives lower case, hence
    // the conversion.
    EXPECT_EQ(json["selectedID"], list.selectedSceneID->toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(json["showSelectedOnDesk"], true);

    const Json& scene = json["scenes"][0];
    std::vector<std::string> sceneKeys;
    for (const auto& [key, value] : scene.items())
        sceneKeys.push_back(key);
    EXPECT_THAT(sceneKeys, ElementsAre("id", "name", "offsetOnDesk", "color", "selected", "inputs"));
    EXPECT_EQ(scene["id"], list.scenes[0].id().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // The offset is a string that holds JSON text, not a JSON array, and whole numbers have no
    // decimal part: (12.5, -3) becomes "[12.5,-3]".
    EXPECT_EQ(scene["offsetOnDesk"], "[12.5,-3]");
    EXPECT_TRUE(scene["color"].is_string());
    // Strict decoding matters here: by default Qt skips characters outside the Base64 alphabet,
    // and damaged text could still give bytes. The content of the bytes is left to the round trip
    // test.
    EXPECT_FALSE(QByteArray::fromBase64Encoding(QByteArray::fromStdString(scene["color"].get<std::string>()),
                                                QByteArray::AbortOnBase64DecodingErrors)
                     .decoded.isEmpty());
    EXPECT_EQ(scene["selected"], list.scenes[0].selectedStreamID->toString(QUuid::WithoutBraces).toUpper().toStdString());
    ASSERT_EQ(scene["inputs"].size(), 3u);
    // Inputs keep the order of the streams, and "type" holds the tag from which the reader picks
    // the class to construct.
    EXPECT_EQ(scene["inputs"][0]["type"], "SceneTestVideo");
    EXPECT_EQ(scene["inputs"][0]["payload"]["name"], "fast");
    // The flag is stored as the string "false", not as a JSON boolean; the hand-written document
    // below shows that a boolean is not accepted in its place.
    EXPECT_EQ(scene["inputs"][0]["payload"]["connected"], "false");
    EXPECT_EQ(scene["inputs"][2]["type"], "SceneTestAudio");

    // No selection: the key is left out.
    EXPECT_FALSE(json["scenes"][2].contains("selected"));
}

TEST_F(SceneFixture, DocumentMissingKeysKeepDefaults) {
    Scene::setLastAddedSceneColor(4); // the default colour does not come from the cycle
    // The scene is there but has no keys, so what it holds afterwards comes from defaults alone.
    const auto read = SceneDocument::read(R"({"scenes": [{}]})");
    ASSERT_TRUE(read.parsed);
    ASSERT_EQ(read.sceneList.scenes.size(), 1u);
    const Scene& scene = read.sceneList.scenes[0];
    EXPECT_FALSE(scene.id().isNull());
    EXPECT_EQ(scene.name, "not yet set");
    EXPECT_EQ(scene.offsetOnDesk, QPointF(0, 0));
    // The counter was set to 4 above, so a colour taken from the cycle would not be expected to be
    // the front one.
    EXPECT_EQ(scene.color, Scene::colourCircle().front());
    EXPECT_EQ(scene.selectedStreamID, std::nullopt);
    EXPECT_TRUE(scene.streams.empty());
    EXPECT_EQ(scene.packingSize, Scene::defaultDeskSize());
    EXPECT_EQ(read.sceneList.selectedSceneID, std::nullopt);
    EXPECT_FALSE(read.sceneList.showSelectedOnDesk);
    // Reading must not advance the counter either, or loading a document would shift the colour of
    // the next scene added.
    EXPECT_EQ(Scene::lastAddedSceneColor(), 4);

    // A scene without "id" gets a new identifier each time it is read.
    const auto again = SceneDocument::read(R"({"scenes": [{}]})");
    EXPECT_NE(again.sceneList.scenes[0].id(), scene.id());

    // Without "scenes" the document still counts as parsed, unlike text that is no JSON object at
    // all.
    const auto empty = SceneDocument::read("{}");
    EXPECT_TRUE(empty.parsed);
    EXPECT_EQ(empty.sceneList, SceneList::empty());
}

TEST_F(SceneFixture, DocumentHandWrittenSceneReadsAsWritten) {
    // The scene and stream identifiers are in lower case where they are defined and in upper case
    // where they are selected, so the selections match only if identifiers are compared as values
    // and not as text.
    const char* document = R"({
      "scenes": [{
        "id": "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab",
        "name": "Desk",
        "offsetOnDesk": "[310,0]",
        "selected": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
        "inputs": [
          {"type": "SceneTestVideo", "payload": {"name": "cam", "id": "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
                                                 "offset": "[12,34]", "connected": "false", "wantedFps": 25}},
          {"type": "SceneTestAudio", "payload": {"name": "mic", "volume": 0.5, "connected": false}}
        ]
      }],
      "selectedID": "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB",
      "showSelectedOnDesk": true
    })";
    const auto read = SceneDocument::read(document);
    ASSERT_TRUE(read.parsed);
    EXPECT_TRUE(read.warnings.empty());
    ASSERT_EQ(read.sceneList.scenes.size(), 1u);
    const Scene& scene = read.sceneList.scenes[0];
    EXPECT_EQ(scene.id(), QUuid(QStringLiteral("6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB")));
    // selectedScene() returns an optional; comparing it with a scene also fails if it is empty, so
    // no separate check is needed.
    EXPECT_EQ(read.sceneList.selectedScene(), scene);
    EXPECT_TRUE(read.sceneList.showSelectedOnDesk);
    EXPECT_EQ(scene.name, "Desk");
    EXPECT_EQ(scene.offsetOnDesk, QPointF(310, 0));
    ASSERT_EQ(scene.streams.size(), 2u);
    ASSERT_TRUE(scene.selectedStream());
    EXPECT_EQ(scene.selectedStream()->name(), "cam");

    // The cast succeeds only if the tag "SceneTestVideo" led to the right class, so it tests the
    // choice of class as well as giving access to its fields.
    const auto cam = std::dynamic_pointer_cast<VideoStream>(scene.streams[0]);
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->offset(), QSizeF(12, 34));
    EXPECT_FALSE(cam->connected()) << "a string holding false";
    // The document has the integer 25, and a JSON integer is accepted for a floating-point field.
    EXPECT_EQ(cam->wantedFps(), 25.0);
    const auto mic = std::dynamic_pointer_cast<AudioStream>(scene.streams[1]);
    ASSERT_TRUE(mic);
    EXPECT_TRUE(mic->connected()) << "a JSON boolean is not the stored form";
    EXPECT_EQ(mic->volume(), 0.5);
}

TEST_F(SceneFixture, DocumentValuesWithARangeAreReadThroughTheirClampingSetters) {
    // Each stream carries one number outside its range: frame rates of 1000 and -5, volumes of 7.5
    // and -1. They are brought to the nearest bound, 240, 0, 1 and 0, rather than refused, which
    // would have left the default.
    const auto read = SceneDocument::read(bytesOf(Json{
        {"scenes", Json::array({Json{{"inputs", Json::array({
                                                    streamItem("SceneTestVideo", Json{{"wantedFps", 1000}}),
                                                    streamItem("SceneTestVideo", Json{{"wantedFps", -5}}),
                                                    streamItem("SceneTestAudio", Json{{"volume", 7.5}}),
                                                    streamItem("SceneTestAudio", Json{{"volume", -1}}),
                                                })}}})}}));
    // at() throws if the scene was dropped, so the test fails cleanly instead of reading past the
    // end. The reference stays valid because the result is a named local.
    const auto& streams = read.sceneList.scenes.at(0).streams;
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(std::dynamic_pointer_cast<VideoStream>(streams[0])->wantedFps(), 240.0);
    EXPECT_EQ(std::dynamic_pointer_cast<VideoStream>(streams[1])->wantedFps(), 0.0);
    EXPECT_EQ(std::dynamic_pointer_cast<AudioStream>(streams[2])->volume(), 1.0);
    EXPECT_EQ(std::dynamic_pointer_cast<AudioStream>(streams[3])->volume(), 0.0);
}

// One row: the value placed under "inputs", the names of the streams that must remain, in order,
// and the number of warnings expected. The name becomes part of the test name, so it may hold only
// letters and digits.
struct InputsCase {
    const char* name;
    Json inputs;
    std::vector<QString> expectedNames;
    std::size_t warnings;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same one as the struct. Failures then show the row's name and not a dump of its bytes.
void PrintTo(const InputsCase& c, std::ostream* os) {
    *os << c.name;
}

class DocumentInputs : public SceneFixture, public ::testing::WithParamInterface<InputsCase> {};

// One bad element of "inputs" costs that element only, whatever is wrong with it.
TEST_P(DocumentInputs, BadItemsAreLeftOutAndTheRestKept) {
    const InputsCase& c = GetParam();
    // The scene itself is sound, so it must survive whatever its inputs look like; the size check
    // below relies on that.
    const auto read = SceneDocument::read(bytesOf(Json{{"scenes", Json::array({Json{{"name", "s"}, {"inputs", c.inputs}}})}}));
    ASSERT_EQ(read.sceneList.scenes.size(), 1u);
    // Comparing names in order also shows that dropping an item does not reorder its neighbours.
    EXPECT_EQ(namesOf(read.sceneList.scenes[0].streams), c.expectedNames);
    EXPECT_EQ(read.warnings.size(), c.warnings);
}

// Sound neighbours for the bad items, of two different classes. With kGoodB placed after the bad
// item, a reader that stopped at the first problem would lose "b".
const Json kGoodA = streamItem("SceneTestVideo", namedPayload("a"));
const Json kGoodB = streamItem("SceneTestAudio", namedPayload("b"));

// A bad item costs one warning, except that a reader which throws gives two. A value that is no
// array gives one warning as a whole, however long it is. In the last row a number, a string, an
// array and a null are each refused, which makes four.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentInputs,
    ::testing::Values(
        InputsCase{"Empty", Json::array(), {}, 0},
        InputsCase{"NotAnArray", Json("inputs"), {}, 1},
        InputsCase{"ANumberAmongItems", Json::array({kGoodA, 5, kGoodB}), {"a", "b"}, 1},
        InputsCase{"UnknownTag", Json::array({kGoodA, streamItem("NoSuchStream", namedPayload("x")), kGoodB}),
                   {"a", "b"}, 1},
        InputsCase{"TypeNotAString", Json::array({Json{{"type", 3}, {"payload", namedPayload("x")}}, kGoodB}), {"b"}, 1},
        InputsCase{"PayloadNotAnObject", Json::array({kGoodA, Json{{"type", "SceneTestVideo"}, {"payload", 5}}, kGoodB}),
                   {"a", "b"}, 1},
        InputsCase{"NoPayload", Json::array({kGoodA, Json{{"type", "SceneTestVideo"}}}), {"a"}, 1},
        InputsCase{"ReaderThrows", Json::array({kGoodA, streamItem("SceneTestThrowing", namedPayload("x")), kGoodB}),
                   {"a", "b"}, 2},
        InputsCase{"TagIsCaseSensitive", Json::array({streamItem("scenetestvideo", namedPayload("x")), kGoodB}), {"b"}, 1},
        InputsCase{"EveryItemBad", Json::array({1, "two", Json::array(), nullptr}), {}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneFixture, DocumentUnknownTagLogsTheTag) {
    // The payload is a proper object, so the unknown tag is the only thing wrong with this item.
    SceneDocument::read(bytesOf(Json{{"scenes", Json::array({Json{{"inputs", Json::array({streamItem("Hologram", Json::object())})}}})}}));
    EXPECT_THAT(logged(), ::testing::Contains(HasSubstr("Do not know how to construct a type: Hologram")));
}

TEST_F(SceneFixture, DocumentMissingOrNullInputsGiveNoStreamsWithoutWarning) {
    // A null value for "inputs" is treated like an absent key. This differs from a null inside the
    // array, which counts as a bad item, and from a string in its place, which gives a warning.
    for (const char* document : {R"({"scenes": [{"name": "s"}]})", R"({"scenes": [{"name": "s", "inputs": null}]})"}) {
        const auto read = SceneDocument::read(document);
        ASSERT_EQ(read.sceneList.scenes.size(), 1u) << document;
        EXPECT_TRUE(read.sceneList.scenes[0].streams.empty());
        EXPECT_TRUE(read.warnings.empty()) << document;
    }
}

TEST_F(SceneFixture, DocumentBadSceneElementsAreLeftOutAndTheRestKept) {
    const SceneList list = sampleList();
    Json json = Json::parse(SceneDocument::write(list).toStdString());
    // A reference into the document, so the edits below change what is later turned into bytes.
    Json& scenes = json["scenes"];
    // The three edits leave "scene", First, 42, Second, Third, [1,2]: bad elements at the start,
    // in the middle and at the end. begin() is asked for anew each time because an insertion can
    // invalidate earlier iterators.
    scenes.insert(scenes.begin() + 1, Json(42));
    scenes.push_back(Json::array({1, 2}));
    scenes.insert(scenes.begin(), Json("scene"));

    const auto read = SceneDocument::read(bytesOf(json));
    // The identifiers come through unchanged, so the list's selection still finds its scene
    // although the positions in the array moved.
    EXPECT_EQ(read.sceneList, list);
    EXPECT_EQ(read.warnings.size(), 3u);
}

// One row: a whole document with a single unreadable value, and a function that checks the field
// concerned. The check holds its own expectations, since the fields have different types.
struct FieldCase {
    const char* name;
    const char* document;
    std::function<void(const SceneList&)> check;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class DocumentFields : public SceneFixture, public ::testing::WithParamInterface<FieldCase> {};

// An unreadable field leaves the document parsed. The number of warnings is not part of this test.
TEST_P(DocumentFields, UnreadableValuesKeepTheDefault) {
    const FieldCase& c = GetParam();
    const auto read = SceneDocument::read(c.document);
    ASSERT_TRUE(read.parsed);
    c.check(read.sceneList);
}

// The value must have the stored form, not just a sensible meaning: the string "true" does not set
// a boolean, and neither the array [4, 5] nor the text "4,5" is taken as an offset. The rows about
// a scene's own field use at(0), so they also fail if the scene was dropped along with the field.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentFields,
    ::testing::Values(
        FieldCase{"ShowOnDeskAsString", R"({"showSelectedOnDesk": "true"})",
                  [](const SceneList& l) { EXPECT_FALSE(l.showSelectedOnDesk); }},
        FieldCase{"SelectedIDNotAUuid", R"({"selectedID": "scene one"})",
                  [](const SceneList& l) { EXPECT_EQ(l.selectedSceneID, std::nullopt); }},
        FieldCase{"SelectedIDNumber", R"({"selectedID": 7})",
                  [](const SceneList& l) { EXPECT_EQ(l.selectedSceneID, std::nullopt); }},
        FieldCase{"ScenesNotAnArray", R"({"scenes": {"name": "x"}})",
                  [](const SceneList& l) { EXPECT_TRUE(l.scenes.empty()); }},
        FieldCase{"OffsetAsJsonArray", R"({"scenes": [{"offsetOnDesk": [4, 5]}]})",
                  [](const SceneList& l) { EXPECT_EQ(l.scenes.at(0).offsetOnDesk, QPointF(0, 0)); }},
        FieldCase{"OffsetWithoutBrackets", R"({"scenes": [{"offsetOnDesk": "4,5"}]})",
                  [](const SceneList& l) { EXPECT_EQ(l.scenes.at(0).offsetOnDesk, QPointF(0, 0)); }},
        FieldCase{"NameNotAString", R"({"scenes": [{"name": 12}]})",
                  [](const SceneList& l) { EXPECT_EQ(l.scenes.at(0).name, "not yet set"); }},
        FieldCase{"ColourNotBase64", R"({"scenes": [{"color": "not base64 !"}]})",
                  [](const SceneList& l) { EXPECT_EQ(l.scenes.at(0).color, Scene::colourCircle().front()); }},
        FieldCase{"SceneSelectedNotAUuid", R"({"scenes": [{"selected": "first"}]})",
                  [](const SceneList& l) { EXPECT_EQ(l.scenes.at(0).selectedStreamID, std::nullopt); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneFixture, DocumentColourThatIsNoArchiveKeepsTheDefaultWithALogLine) {
    // Unlike the text in the ColourNotBase64 row, this one has the form of Base64, so it gets as
    // far as the unarchiving step and fails there.
    const auto read = SceneDocument::read(R"({"scenes": [{"color": "aGVsbG8gd29ybGQ="}]})");
    EXPECT_EQ(read.sceneList.scenes.at(0).color, Scene::colourCircle().front());
    EXPECT_THAT(logged(), ::testing::Contains(HasSubstr("Failed to unarchive. ")));
}

TEST_F(SceneFixture, DocumentThatIsNoJsonObjectIsReportedAsUnread) {
    // The first three are empty, malformed and cut short; the last three are valid JSON whose top
    // value is not an object. Both groups must end the same way, with an empty list and one
    // warning.
    for (const char* bytes : {"", "not json", "{\"scenes\": [", "[]", "42", "\"scenes\""}) {
        const auto read = SceneDocument::read(bytes);
        EXPECT_FALSE(read.parsed) << bytes;
        EXPECT_EQ(read.sceneList, SceneList::empty()) << bytes;
        EXPECT_EQ(read.warnings.size(), 1u) << bytes;
    }
}

// nested(3) gives "[[[]]]" and nested(0) an empty string. The depth must not be negative, because
// the conversion to size_t would turn it into a huge length.
std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

// A settings file whose unknown key "padding" nests `outerDepth` levels in all (with the top object), and whose one
// scene holds JSON text nested `innerDepth` levels in "offsetOnDesk", followed by a key that must still be read.
// Both deep values are followed by another key: growing the object copied the deep tree, one call per level.
QByteArray deepSettings(int outerDepth, int innerDepth) {
    // The object around "deep" is itself one level, hence the minus one: a depth of 128 is the
    // object plus 127 brackets. The backslashes stay in the text because this is a raw string;
    // they escape the quotes inside the JSON string that will hold it.
    const std::string inner = R"({\"deep\":)" + nested(innerDepth - 1) + R"(,\"next\":1})";
    const std::string scene = R"({"offsetOnDesk": ")" + inner + R"(", "name": "after"})";
    // The path to the scene needs four levels itself: the top object, the "scenes" object, its
    // array and the scene. An outer depth below 4 therefore does not make the document any
    // shallower.
    return QByteArray::fromStdString(R"({"padding": )" + nested(outerDepth - 1) + R"(, "scenes": {"scenes": [)" +
                                     scene + R"(], "showSelectedOnDesk": true}})");
}

TEST_F(SceneFixture, DocumentNestedTooDeepIsRefusedBeforeParsingAndTooDeepInnerTextCostsOnlyItsValue) {
    // Taken from the class, so the cases move with the limit. The warning text checked below
    // spells out 128 and has to be changed by hand.
    constexpr int limit = SceneDocument::kMaximumDepth;
    struct Case {
        const char* what;
        int outerDepth;
        int innerDepth;
        bool parsed;
    };
    // The deepest cases overflowed the stack while the tree was built (far fewer levels under AddressSanitizer).
    const Case cases[] = {
        {"both at the limit", limit, limit, true},
        {"document one over", limit + 1, 1, false},
        {"document far over", 200000, 1, false},
        {"inner text one over", 4, limit + 1, true},
        {"inner text far over", 4, 200000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // readSettings is used because the scenes sit one object further down, beside the padding.
        const auto read = SceneDocument::readSettings(deepSettings(c.outerDepth, c.innerDepth));
        EXPECT_EQ(read.parsed, c.parsed);
        if (!c.parsed) {
            ASSERT_EQ(read.warnings.size(), 1u);
            EXPECT_TRUE(read.warnings[0].contains(QStringLiteral("nested deeper than 128")))
                << read.warnings[0].toStdString();
            continue;
        }
        ASSERT_EQ(read.sceneList.scenes.size(), 1u);
        EXPECT_EQ(read.sceneList.scenes[0].name, "after");
        // The default is expected even at the limit, since the inner text is an object and not a
        // pair of numbers. The scene's name and the flag, which come after the deep values, show
        // that reading went on.
        EXPECT_EQ(read.sceneList.scenes[0].offsetOnDesk, Scene().offsetOnDesk);
        EXPECT_TRUE(read.sceneList.showSelectedOnDesk);
    }

    // Brackets inside strings do not count.
    const std::string named = R"({"scenes": [{"name": ")" + std::string(1000, '[') + R"("}]})";
    const auto fine = SceneDocument::read(QByteArray::fromStdString(named));
    ASSERT_TRUE(fine.parsed);
    EXPECT_EQ(fine.sceneList.scenes.at(0).name.size(), 1000);
}

TEST_F(SceneFixture, DocumentNumberBeyondTheDoubleRangeCostsOnlyItsValue) {
    // Each case puts one such number in a place of a document that otherwise reads in full.
    struct Case {
        const char* what;
        const char* topLevel;  // extra top-level members
        const char* sceneKeys; // extra keys of the scene
        const char* volume;    // the microphone's "volume"
        const char* offset;    // the JSON text of the scene's "offsetOnDesk"
        double expectedVolume;
        QPointF expectedOffset;
    };
    const QPointF offset(12, -3);
    // Taken from a new stream, so the test does not repeat the class's default and keeps working
    // if that changes.
    const double defaultVolume = AudioStream(QStringLiteral("x")).volume();
    // A double ends near 1.8e308, so 1e400 cannot be held. Under unknown keys the number must cost
    // nothing; as the volume or inside the offset text it leaves that one field at its default.
    // The long integer is split into adjacent literals, which the compiler joins.
    const Case cases[] = {
        {"an unknown top-level key", R"("extra": 1e400,)", "", "0.5", "[12,-3]", 0.5, offset},
        {"a negative one under an unknown key of a scene", "", R"("unknown": [-1e400],)", "0.5", "[12,-3]", 0.5,
         offset},
        {"an integer of 400 digits", R"("extra": {"n": 1)" "000000000000000000000000000000000000000000000000000"
                                     "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                     "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                     "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                     "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                     "0000000000000000000000000000000000000000000000000},",
         "", "0.5", "[12,-3]", 0.5, offset},
        {"a known numeric key", "", "", "1E+400", "[12,-3]", defaultVolume, offset},
        {"inside the JSON text of the offset", "", "", "0.5", "[1e400,-3]", 0.5, Scene().offsetOnDesk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // topLevel and sceneKeys bring their own trailing comma, so an empty one leaves valid
        // JSON. The name and the flag come after the places where those extra keys go, and
        // checking them shows that reading continued past the number.
        const std::string text = std::string("{") + c.topLevel + R"("scenes": [{)" + c.sceneKeys +
                                 R"("name": "S", "offsetOnDesk": ")" + c.offset + R"(", "inputs": [)"
                                 R"({"type": "SceneTestAudio", "payload": {"name": "mic", "volume": )" +
                                 c.volume + R"(}}]}], "showSelectedOnDesk": true})";
        const auto read = SceneDocument::read(QByteArray::fromStdString(text));
        ASSERT_TRUE(read.parsed) << text;
        ASSERT_EQ(read.sceneList.scenes.size(), 1u);
        const Scene& scene = read.sceneList.scenes[0];
        EXPECT_EQ(scene.name, "S");
        EXPECT_EQ(scene.offsetOnDesk, c.expectedOffset);
        EXPECT_TRUE(read.sceneList.showSelectedOnDesk);
        ASSERT_EQ(scene.streams.size(), 1u);
        EXPECT_EQ(scene.streams[0]->name(), "mic");
        // A plain pointer is enough, as the scene keeps the stream alive. The check for null must
        // come before the volume is read.
        const auto* microphone = dynamic_cast<const AudioStream*>(scene.streams[0].get());
        ASSERT_NE(microphone, nullptr);
        EXPECT_EQ(microphone->volume(), c.expectedVolume);
    }
}

TEST_F(SceneFixture, DocumentSettingsFileGivesItsScenesObject) {
    const SceneList list = sampleList();
    // The key "scenes" occurs at two levels: here it names the whole scene document, which has its
    // own "scenes" array inside. The neighbouring keys must be passed over without effect.
    const Json settings{{"ui", Json{{"whatever", 1}}},
                        {"scenes", Json::parse(SceneDocument::write(list).toStdString())},
                        {"render", Json::object()}};
    const auto read = SceneDocument::readSettings(bytesOf(settings));
    EXPECT_TRUE(read.parsed);
    EXPECT_EQ(read.sceneList, list);

    // Settings without scenes are a normal case and not a failed read: parsed stays true and the
    // list is empty.
    const auto withoutScenes = SceneDocument::readSettings(R"({"ui": {}})");
    EXPECT_TRUE(withoutScenes.parsed);
    EXPECT_EQ(withoutScenes.sceneList, SceneList::empty());
}

} // namespace

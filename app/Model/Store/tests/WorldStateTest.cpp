// The root state: defaults, equality over the four fields, its text, the capture side's questions, the JSON form
// with missing and wrong-typed keys at their defaults, the "recording" object's three forms, ScenesState, and the
// single-value coding.
#include "StateTestSupport.h"

#include "app/Model/Store/Reducers.h"

#include "MBWVideo2/Model/Scene/SceneDocument.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"

#include "Platform/WindowServer/FakeScreenList.h"

#include <limits>

using namespace mbw;
using state_tests::PlainStream;
using state_tests::sceneNamed;

namespace {

// The preview device ID a default-constructed state holds. A state read from an empty "recording"
// object has no preview device at all, so comparing with this value tells the two apart.
const QString kProxyUID = QStringLiteral("__MBW:defaultSystemOutputAudioDeviceUniqueID");

Json parse(const char* text) { return Json::parse(text); }

// A state moved away from the defaults in all four fields, so that a value lost in coding shows up
// as an inequality. The view size is left alone on purpose: it is never written, and setting it
// here would break the tests that expect a round trip to give back an equal state.
WorldState sampleState() {
    const auto first = std::make_shared<PlainStream>(QStringLiteral("first"));
    const auto second = std::make_shared<PlainStream>(QStringLiteral("second"));
    second->setOffset(QSizeF(0.25, -0.5));
    Scene a = sceneNamed(QStringLiteral("A"), {first, second});
    // The second stream, not the first, so a reader that fell back to the first one would be
    // caught.
    a.selectedStreamID = second->id();
    a.offsetOnDesk = QPointF(12, 34);
    // The list takes a copy of `a`, so every change to `a` has to come before this line. The copy
    // keeps its id, which is why the selection below can still use a.id().
    WorldState state(SceneList({a, sceneNamed(QStringLiteral("B"))}));
    state.scenes.selectedSceneID = a.id();
    state.ui.debugMode = true;
    state.ui.presentationShowing = true;
    state.ui.scenesListShowing = false;
    state.recording.setRecordAppAudio(true);
    state.recording.setSelectedMicrophoneID(QStringLiteral("pulse:mic"));
    state.renderSettings.setTargetFrameRate(29.97);
    state.renderSettings.setTargetFrameSize(QSizeF(1280, 720));
    return state;
}

TEST(WorldState, DefaultsAndText) {
    const WorldState state;
    EXPECT_EQ(state, WorldState());
    EXPECT_TRUE(state.scenes.scenes.empty());
    EXPECT_FALSE(state.scenes.selectedSceneID.has_value());
    EXPECT_EQ(state.recording.selectedPreviewDeviceID(), std::optional<QString>(kProxyUID));
    EXPECT_EQ(state.ui, UIState());
    EXPECT_EQ(state.renderSettings, VideoRecordingState(QSizeF(0, 0), 30, QSizeF(1920, 1080)));
    // The text covers the scenes only, and its label is "scene:", where ScenesState writes
    // "scenes:". Both are compared literally.
    EXPECT_EQ(state.description(), QStringLiteral("WorldState(scene: ") + SceneList().description() + QLatin1Char(')'));

    const SceneList list({sceneNamed(QStringLiteral("A"))});
    EXPECT_EQ(WorldState(list).scenes, list);
    EXPECT_EQ(WorldState(list).ui, UIState());
}

TEST(WorldState, EqualityComparesEveryField) {
    const WorldState base = sampleState();
    // One change that must make a copy of the sample unequal to it. A change has to differ from
    // what sampleState() sets: recordAppAudio goes to false because the sample has true, and the
    // frame rate to 30 because the sample has 29.97.
    struct Row {
        const char* name;
        std::function<void(WorldState&)> change;
    };
    const std::vector<Row> rows = {
        {"scenes", [](WorldState& s) { s.scenes.showSelectedOnDesk = true; }},
        {"recording", [](WorldState& s) { s.recording.setRecordAppAudio(false); }},
        {"ui", [](WorldState& s) { s.ui.propertiesShowing = false; }},
        {"view size, never saved, still counts", [](WorldState& s) { s.renderSettings.setViewSize(QSizeF(1, 0)); }},
        {"frame rate", [](WorldState& s) { s.renderSettings.setTargetFrameRate(30); }},
        {"frame size, exactly", [](WorldState& s) { s.renderSettings.setTargetFrameSize(QSizeF(1280, 720.0000001)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so that one row's change cannot hide a later row that has no
        // effect.
        WorldState changed = base;
        row.change(changed);
        EXPECT_FALSE(changed == base);
    }
    // The live levels are not state.
    WorldState levels = base;
    levels.recording.setUiState(nullptr);
    EXPECT_EQ(levels, base);
}

TEST(WorldState, LatestOfFindsTheCurrentCopy) {
    const auto stream = std::make_shared<PlainStream>(QStringLiteral("cam"));
    const Scene scene = sceneNamed(QStringLiteral("S"), {stream});
    // The stream sits in the second scene, so the lookup has to go past an empty one to find it.
    WorldState state(SceneList({sceneNamed(QStringLiteral("Empty")), scene}));
    EXPECT_EQ(state.latestOf(*stream).get(), stream.get());
    EXPECT_EQ(state.latestOf(stream->id()).get(), stream.get());
    // No id and an id found in no scene both give null, so callers must check the result.
    EXPECT_EQ(state.latestOf(std::optional<QUuid>()), nullptr);
    EXPECT_EQ(state.latestOf(PlainStream(QStringLiteral("elsewhere"))), nullptr);
    EXPECT_FALSE(state.selectedScene().has_value());
    state.scenes.selectedSceneID = scene.id();
    EXPECT_EQ(state.selectedScene(), std::optional<Scene>(scene));

    // The action is nested like the state: the world's scenes, then one scene, then one stream in
    // it, then the change itself. The reducer returns a new state and leaves `state` as the
    // argument it was.
    const WorldState next = worldStateReducer()(
        state, WorldActions::Scenes{SceneListActions::SceneAction{
                   scene, SceneActions::Stream{stream, StreamActions::ChangeName{QStringLiteral("renamed")}}}});
    const auto latest = next.latestOf(*stream);
    ASSERT_NE(latest, nullptr);
    // The old pointer still finds the stream, but the answer is another object carrying the new
    // name. Code that holds a stream across an action must ask latestOf again or it keeps reading
    // the old name.
    EXPECT_NE(latest.get(), stream.get());
    EXPECT_EQ(latest->name(), QStringLiteral("renamed"));
}

// Each screen input writes its screen's description, and each asked the screen list for it: a save of a workspace of
// a thousand screen inputs asked the X server a thousand times on the main thread. One reading serves a whole write.
TEST(WorldState, AWriteReadsTheScreenListOnceForAllItsScreenInputs) {
    auto screens = std::make_shared<platform::FakeScreenList>();
    platform::Screen panel;
    panel.displayID = 3;
    panel.displayName = QStringLiteral("Panel");
    panel.frame = QRectF(0, 0, 1920, 1080);
    screens->setScreens({panel});
    screens->setMainDisplayID(3);
    platform::ScreenList::setCurrent(screens);
    // Takes the fake out again however the test ends, including an early return, because the
    // current screen list is shared by the whole process and later tests would otherwise read this
    // one.
    struct Reset {
        ~Reset() { platform::ScreenList::setCurrent(nullptr); }
    } reset;

    // Twenty scenes with two screen inputs each make 40 inputs, so one reading per input would
    // show up as 40 instead of at most 1.
    SceneList list;
    for (int i = 0; i < 20; ++i)
        list.scenes.push_back(Scene(QStringLiteral("S%1").arg(i),
                                    {std::make_shared<AVFScreenStream>(QStringLiteral("Panel"), panel),
                                     std::make_shared<AVFScreenStream>(QStringLiteral("Panel"), panel)}));
    const WorldState state(list);
    // Counted from here so that readings made while building the streams are left out.
    const int before = screens->layoutReads();
    const Json json = state.toJSON();
    EXPECT_LE(screens->layoutReads() - before, 1);
    EXPECT_EQ(json["scenes"]["scenes"].size(), 20u);
    // ScenesState can be written on its own, so it gets its own count and must keep to one reading
    // without a WorldState write around it.
    const int scenesBefore = screens->layoutReads();
    (void)ScenesState(list).toJSON();
    EXPECT_LE(screens->layoutReads() - scenesBefore, 1);
}

TEST(WorldState, JsonHasTheFourKeysAndRoundTripsWithoutTheViewSize) {
    WorldState state = sampleState();
    state.renderSettings.setViewSize(QSizeF(800, 600));
    const Json json = state.toJSON();
    ASSERT_TRUE(json.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    // This order is not alphabetical, so the test also pins that keys come out in the order they
    // were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"scenes", "ui", "recording", "render"}));
    // The size is a JSON string holding "[1280,720]", not an array of two numbers.
    EXPECT_EQ(json["render"]["targetFrameSize"], Json("[1280,720]"));
    EXPECT_EQ(json["render"]["targetFrameRate"], Json(29.97));
    EXPECT_FALSE(json["render"].contains("viewSize"));

    ReadWarnings warnings;
    const WorldState back = WorldState::fromJSON(json, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(back.renderSettings.viewSize(), QSizeF(0, 0));
    // The view size is the only difference, 800 by 600 against 0 by 0. Once it is cleared in
    // `state` the two are equal.
    EXPECT_FALSE(back == state);
    state.renderSettings.setViewSize(QSizeF(0, 0));
    EXPECT_EQ(back, state);
}

TEST(WorldState, MissingAndWrongTypedKeysKeepTheirDefaults) {
    const WorldState sample = sampleState();
    // Written by toJSON rather than by hand, so the rows below hold scenes in exactly the form the
    // reader expects.
    const Json scenesOnly = WorldState(sample.scenes).toJSON();
    struct Row {
        const char* name;
        Json document;
        bool scenesRead;
        int warnings;
    };
    Json onlyScenes = Json::object();
    onlyScenes["scenes"] = scenesOnly["scenes"];
    Json wrongTypes = parse(R"({"ui": [], "recording": "mic", "render": 30, "extra": {"x": 1}})");
    wrongTypes["scenes"] = scenesOnly["scenes"];
    // A missing key is silent, while a key of the wrong kind gives one warning and its default. In
    // the third row "ui", "recording" and "render" make 3, and the unknown "extra" adds none. Null
    // counts as a wrong kind, so the last row gives 4.
    const std::vector<Row> rows = {
        {"an empty object", Json::object(), false, 0},
        {"only scenes", onlyScenes, true, 0},
        {"the other keys of another kind, and an unknown key", wrongTypes, true, 3},
        {"every key null", parse(R"({"scenes": null, "ui": null, "recording": null, "render": null})"), false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReadWarnings warnings;
        const WorldState state = WorldState::fromJSON(row.document, &warnings);
        EXPECT_EQ(int(warnings.size()), row.warnings);
        EXPECT_EQ(state.scenes, row.scenesRead ? sample.scenes : SceneList())
            << state.scenes.description().toStdString();
        EXPECT_EQ(state.ui, UIState());
        EXPECT_EQ(state.renderSettings, VideoRecordingState());
        // Without a "recording" object the choices are a new state's: previewing on the default output.
        EXPECT_EQ(state.recording, AudioRecordingState::empty());
        EXPECT_EQ(state.recording.selectedPreviewDeviceID(), std::optional<QString>(kProxyUID));
    }
}

TEST(WorldState, AnEmptyRecordingObjectIsTheStateWithNothingSet) {
    ReadWarnings warnings;
    // An object that is present but empty is taken at its word: no preview device. Only a missing
    // or wrong-typed "recording" falls back to the default output.
    const WorldState state = WorldState::fromJSON(parse(R"({"recording": {}})"), &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(state.recording, AudioRecordingState::unmapped());
    EXPECT_FALSE(state.recording.selectedPreviewDeviceID().has_value());
    EXPECT_FALSE(state.recording == AudioRecordingState::empty());

    // The keys that are present are read and the absent preview device stays unset. The warnings
    // argument may be left out.
    const WorldState chosen =
        WorldState::fromJSON(parse(R"({"recording": {"selectedMicID": "pulse:mic", "appAudio": true}})"));
    EXPECT_EQ(chosen.recording.selectedMicrophoneID(), std::optional<QString>(QStringLiteral("pulse:mic")));
    EXPECT_TRUE(chosen.recording.recordAppAudio());
    EXPECT_FALSE(chosen.recording.selectedPreviewDeviceID().has_value());
}

TEST(WorldState, NotAnObjectGivesTheDefaultsWithAWarning) {
    ReadWarnings warnings;
    EXPECT_EQ(WorldState::fromJSON(parse("[1, 2]"), &warnings), WorldState());
    // One warning for the whole document, not one for each key it lacks.
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(WorldState, SingleValueIsCompactJsonText) {
    const WorldState state = sampleState();
    const auto text = state.encodeSingleValue();
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->contains(QLatin1Char('\n')));
    EXPECT_EQ(WorldState::decodeSingleValue(*text), state);
    // Text that does not parse gives the default state instead of an exception.
    EXPECT_EQ(WorldState::decodeSingleValue(QStringLiteral("not json")), WorldState());
    EXPECT_EQ(WorldState::decodeSingleValue(QStringLiteral("{}")), WorldState());

    // No text when a number cannot be written.
    WorldState nan = state;
    // JSON has no way to write NaN. One such number makes the whole encode return nothing, so
    // callers must check before saving.
    nan.renderSettings.setTargetFrameRate(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan.encodeSingleValue().has_value());
}

TEST(ScenesState, EqualityHashTextAndCoding) {
    const ScenesState a(sampleState().scenes);
    const ScenesState b(SceneList({sceneNamed(QStringLiteral("Other"))}));
    EXPECT_FALSE(a == b);
    // Unequal values may share a hash, and these two do, so the hash alone cannot tell one
    // ScenesState from another.
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(ScenesState(), ScenesState(SceneList()));
    EXPECT_EQ(a.description(), QStringLiteral("ScenesState(scenes: ") + a.scenes.description() + QLatin1Char(')'));

    const auto text = a.encodeSingleValue();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(ScenesState::decodeSingleValue(*text), a);
    EXPECT_EQ(ScenesState::fromJSON(parse("{}")), ScenesState());
    EXPECT_EQ(ScenesState::fromJSON(a.toJSON()), a);
}

} // namespace

// The view-model slices of the application store: what each shows, where its actions go, the undo names of the
// convenience operations, and slices whose scene or stream is gone.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/Slices.h"

#include "app/Logging/AppLogging.h"

#include "testing/ChannelLogCapture.h"

#include <functional>
#include <string>
#include <vector>

namespace store_tests {
namespace {

// The tests start from one store with two scenes: one, which is selected and holds the streams a
// and b with a selected, and two. The convenience operations and the nested slices work through
// the scene list slice, and the tests look at the store itself to see what reached the state.
class SlicesTest : public AppStoreFixture {
protected:
    // The base set-up runs before the store is made, and the scene list slice comes last because
    // it is built from the store.
    void SetUp() override {
        AppStoreFixture::SetUp();
        store = makeStore(twoScenes());
        store->setOnlyNamedActions(true); // as the application runs
        scenes = sceneListSlice(store);
    }

    // Tests compare this with a count taken just before the action, so steps made earlier do not
    // matter.
    std::size_t undoSteps() const { return store->undoManager()->undoCount(); }

    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
};

// ---- Store-level slices

TEST_F(SlicesTest, StoreLevelSlicesShowTheirFieldAtOnceAndWrapTheirActions) {
    // The rate of 25 and the debug mode differ from the defaults of 30 and off, so a slice that
    // began with a default state instead of the stored one would be found out.
    WorldState state = store->state();
    state.ui.debugMode = true;
    state.renderSettings.setTargetFrameRate(25);
    state.recording.setRecordAppAudio(true);
    auto stored = makeStore(state);

    // The order of use is showsStored, dispatch, changed. The first compares with the state given
    // to the store at the start, so it has to run before the dispatch that changes that part.
    struct Case {
        const char* what;
        std::function<bool()> showsStored;
        std::function<void()> dispatch;
        std::function<bool(const WorldState&)> changed;
    };
    const auto list = sceneListSlice(stored);
    const auto video = videoSettingsSlice(stored);
    const auto recording = recordingSlice(stored);
    const auto ui = uiStateSlice(stored);
    const std::vector<Case> cases{
        {"scene list", [&] { return list->state() == state.scenes; },
         [&] { list->dispatch(SceneListActions::Select{two.id()}); },
         [&](const WorldState& now) { return now.scenes.selectedSceneID == two.id(); }},
        {"video settings", [&] { return video->state() == state.renderSettings; },
         [&] { video->dispatch(VideoRecordingActions::SetTargetFrameRate{60}); },
         [](const WorldState& now) { return now.renderSettings.targetFrameRate() == 60; }},
        {"recording", [&] { return recording->state() == state.recording; },
         [&] { recording->dispatch(AudioRecordingActions(RecordAppAudio{false})); },
         [](const WorldState& now) { return !now.recording.recordAppAudio(); }},
        {"ui", [&] { return ui->state() == state.ui; },
         [&] { ui->dispatch(UIActions::ToggleDebugMode{}); },
         [](const WorldState& now) { return !now.ui.debugMode; }},
    };
    // The cases share one store, but each action changes just its own part, so the later slices
    // still show what was stored at the start.
    for (const auto& c : cases) {
        EXPECT_TRUE(c.showsStored()) << c.what << ": the stored state, not the initial one";
        c.dispatch();
        EXPECT_TRUE(c.changed(stored->state())) << c.what;
    }
    // Undo goes through one manager, whichever slice an action was sent to; a slice with its own
    // would split the history.
    EXPECT_EQ(list->undoManager(), stored->undoManager());
    EXPECT_EQ(ui->undoManager(), stored->undoManager());
}

TEST_F(SlicesTest, TheRecordingSliceShowsTheLevelsTheStoresStateCarries) {
    // The levels object is left out of the state's equality: a slice that kept an equal state of its own would show
    // levels that nothing writes.
    const auto recording = recordingSlice(store);
    EXPECT_EQ(recording->state().uiState(), store->state().recording.uiState());
}

TEST_F(SlicesTest, ASlicePublishesOnlyWhenItsOwnPartChanges) {
    const auto ofOne = sceneSlice(scenes, one);
    int heard = 0;
    auto watch = ofOne->statePublisher().sink([&](const Scene&) { ++heard; });
    // Subscribing may already have called the sink with the current state, so the count starts
    // from here.
    heard = 0;
    // This and the next action do change the store's state, one in the other scene and one in the
    // interface flags. The slice has to compare its own part and stay silent.
    store->dispatch(OveltaVidmixStore::worldAction(two, SceneActions::ChangeName{QStringLiteral("Two again")}));
    store->dispatch(WorldActions::Ui{UIActions::ToggleDebugMode{}});
    EXPECT_EQ(heard, 0);
    store->dispatch(OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("One again")}));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(ofOne->state().name, QStringLiteral("One again"));
}

// ---- Convenience operations and their undo names

TEST_F(SlicesTest, ConvenienceOperationsAreOneUndoStepEachUnderTheirName) {
    struct Case {
        const char* undoName;
        std::function<void()> operation;
        std::function<bool(const WorldState&)> done;
    };
    const StreamRef added = windowStream(QStringLiteral("added"));
    // Each row relies on the undo at the end of the one before it. The first removes scene one,
    // the second expects 2 + 1 = 3 scenes, and the third needs scene one back and selected to
    // receive the stream.
    const std::vector<Case> cases{
        {"Remove Delete Scene", [&] { removeSelectedScene(scenes); },
         [&](const WorldState& now) { return !now.scenes[one.id()].has_value(); }},
        {"Create New Scene", [&] { addNewScene(scenes); },
         [](const WorldState& now) { return now.scenes.scenes.size() == 3; }},
        {"Add New Stream", [&] { addStreamToSelectedScene(scenes, added, std::nullopt); },
         [&](const WorldState& now) { return now.scenes[one.id()]->selectedStreamID == added->id(); }},
    };
    for (const auto& c : cases) {
        // State and step count are taken for each row, so the comparison after the undo is with
        // the state right before this operation.
        const WorldState before = store->state();
        const std::size_t steps = undoSteps();
        c.operation();
        EXPECT_TRUE(c.done(store->state())) << c.undoName;
        // Exactly one more step: an operation that sent several recorded actions would need
        // several undos to take back.
        EXPECT_EQ(undoSteps(), steps + 1) << c.undoName;
        EXPECT_EQ(store->undoManager()->undoActionName(), QString::fromLatin1(c.undoName));
        // Checks that the undo is complete and also resets the store for the next row.
        store->undoManager()->undo();
        EXPECT_EQ(store->state(), before) << c.undoName << ": undo puts the state back";
    }
}

TEST_F(SlicesTest, AddNewSceneAddsAnEmptySelectedSceneNamedNewScene) {
    addNewScene(scenes);
    // A copy of the list, which keeps the reference taken from it below valid whatever the store
    // does with its state.
    const SceneList list = store->state().scenes;
    ASSERT_EQ(list.scenes.size(), 3u);
    const Scene& added = list.scenes.back();
    EXPECT_EQ(added.name, QStringLiteral("New Scene"));
    EXPECT_TRUE(added.streams.empty());
    EXPECT_EQ(list.selectedSceneID, added.id());
}

// A new scene lands in a free cell of the storyboard's grid, never over another tile.
TEST(FreeDeskOffset, TheFirstCellNoTileCovers) {
    // Builds a list straight from offsets, without a store, since freeDeskOffset needs nothing but
    // the scene list.
    const auto listAt = [](std::vector<QPointF> offsets) {
        SceneList list;
        for (const QPointF& offset : offsets) {
            Scene scene(QStringLiteral("s"), {});
            scene.offsetOnDesk = offset;
            list.addScene(scene, false);
        }
        return list;
    };
    struct Case {
        const char* name;
        std::vector<QPointF> offsets;
        QPointF expected;
    };
    // Cells lie 320 apart across and 205 down, as -102.5 to 102.5 shows. Columns follow the tiles
    // already there: with a full three by two, the next cell is the first column of a new row,
    // 102.5 + 205 = 307.5. A single scene at (40, 60) makes one column, so the next cell is below
    // it at 60 + 205 = 265. The tile dragged to (-150, 200) overlaps the cell at (-160, 205), so
    // the answer is the next one, (160, 205).
    const std::vector<Case> cases = {
        {"no scenes", {}, {0, 0}},
        {"not laid out yet: joins them for the layout", {{0, 0}, {0, 0}}, {0, 0}},
        {"three by two: a new row", {{-320, -102.5}, {0, -102.5}, {320, -102.5}, {-320, 102.5}, {0, 102.5}, {320, 102.5}},
         {-320, 307.5}},
        {"a gap where a scene was removed", {{-320, -102.5}, {0, -102.5}, {320, -102.5}, {-320, 102.5}, {320, 102.5}},
         {0, 102.5}},
        {"one placed scene", {{40, 60}}, {40, 265}},
        {"a tile dragged off the grid covers its cell", {{-160, 0}, {160, 0}, {-150, 200}}, {160, 205}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(freeDeskOffset(listAt(c.offsets)), c.expected);
    }
}

TEST_F(SlicesTest, ANewSceneLandsInAFreeCellOfALaidOutStoryboard) {
    for (std::size_t i = 0; i < store->state().scenes.scenes.size(); ++i) {
        // Taken as a copy and read again in each round, because the dispatch below replaces the
        // state it comes from.
        const Scene scene = store->state().scenes.scenes.at(i);
        store->dispatch(sceneListAction(SceneListActions::SceneAction{
            scene, SceneActions::SetDeskOffset{QPointF(-160.0 + 320.0 * double(i), 0.0)}}));
    }
    // The two scenes now stand at (-160, 0) and (160, 0) and fill their row, so the new one goes
    // to the first column of the next row, at 0 + 205.
    addNewScene(scenes);
    const SceneList list = store->state().scenes;
    ASSERT_EQ(list.scenes.size(), 3u);
    EXPECT_EQ(list.scenes.back().offsetOnDesk, QPointF(-160, 205));
}

TEST_F(SlicesTest, WithoutASelectedSceneNothingIsRemovedOrAddedAndNoUndoStepIsMade) {
    store->dispatch(sceneListAction(SceneListActions::DeselectAll{}));
    const WorldState before = store->state();
    const std::size_t steps = undoSteps();
    const StreamRef stream = windowStream(QStringLiteral("spare"));
    // Distinct values, so that any sizing or placing would show in the checks at the end.
    stream->setScale(QSizeF(0.3, 0.3));
    stream->setOffset(QSizeF(0.2, 0.1));

    removeSelectedScene(scenes);
    // A canvas is given on purpose: with a selected scene it would have the stream sized and
    // placed, so this shows that the selection is checked before the stream is changed.
    addStreamToSelectedScene(scenes, stream, QSizeF(1920, 1080));

    EXPECT_EQ(store->state(), before);
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(stream->scale(), QSizeF(0.3, 0.3)) << "the stream is not touched";
    EXPECT_EQ(stream->offset(), QSizeF(0.2, 0.1));
}

TEST_F(SlicesTest, AStreamIsSizedAndPlacedOnlyWhenACanvasIsGiven) {
    // Makes a new stream for each case, since adding one with a canvas changes the stream object
    // itself.
    const auto fresh = [] {
        auto stream = std::make_shared<WindowStream>(QStringLiteral("w"));
        stream->setSize(QSizeF(640, 480));
        stream->setScale(QSizeF(0.3, 0.3));
        stream->setOffset(QSizeF(0.2, 0.1));
        return stream;
    };
    const auto kept = fresh();
    addStreamToSelectedScene(scenes, kept, std::nullopt);
    EXPECT_EQ(kept->scale(), QSizeF(0.3, 0.3));
    EXPECT_EQ(kept->offset(), QSizeF(0.2, 0.1));

    const auto placed = fresh();
    addStreamToSelectedScene(scenes, placed, QSizeF(1920, 1080));
    // This checks that the scale was set anew, not which value it got.
    EXPECT_NE(placed->scale(), QSizeF(0.3, 0.3));
    const auto scene = *store->state().scenes[one.id()];
    // The scene holds the very stream that was passed in, behind the one added first, and the
    // selection has moved to it.
    EXPECT_EQ(scene.streams.back(), placed);
    EXPECT_EQ(scene.selectedStreamID, placed->id());
}

TEST_F(SlicesTest, AddingAStreamLogsTheSceneNameAsText) {
    // Installed before the scene is renamed and the stream added, so that the message is caught.
    testing_support::ChannelLogCapture log{{{&AppLogging::store, &AppLogging::setStore}}};
    // The name holds a line break and the placeholders of two formatting styles. Used as a format
    // string it could fail or change the text, and written raw it would split the entry in two.
    store->dispatch(OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("Evil\n{} %s")}));
    addStreamToSelectedScene(scenes, windowStream(QStringLiteral("w")), std::nullopt);
    // The line break has to appear as a backslash and an n, with {} and %s left as they are.
    // Comparing the whole list also shows that there is one such entry.
    EXPECT_EQ(log.startingWith("Adding new input to scene: "),
              (std::vector<std::string>{"Adding new input to scene: Evil\\n{} %s"}));
}

// Stands in for a capturer of which nothing but the identity is known. In the constructor's
// initializer, the name inside std::move is the parameter, which hides the member of the same
// name.
struct IdentityOf final : CapturerIdentity {
    explicit IdentityOf(SemanticIdentity identity) : identity(std::move(identity)) {}
    SemanticIdentity semanticIdentity() const override { return identity; }
    SemanticIdentity identity;
};
// Not derived from CapturerIdentity. The virtual destructor makes the type polymorphic, which a
// dynamic_cast to an unrelated interface needs to compile.
struct NoIdentity {
    virtual ~NoIdentity() = default;
};

TEST_F(SlicesTest, InputInSelectedScene) {
    const IdentityOf ofB(b->semanticIdentity());
    // A newly created UUID, so it matches no stream in the store.
    const IdentityOf ofNothing{SemanticIdentity(QUuid::createUuid())};
    EXPECT_TRUE(inputInSelectedScene(scenes, ofB));
    EXPECT_FALSE(inputInSelectedScene(scenes, ofNothing));
    EXPECT_FALSE(inputInSelectedScene(scenes, NoIdentity{})) << "a factory without a semantic identity";
    // The same identity gives another answer after the selection moves, so the selected scene has
    // to be looked up at each call.
    store->dispatch(sceneListAction(SceneListActions::Select{two.id()}));
    EXPECT_FALSE(inputInSelectedScene(scenes, ofB)) << "b is in a scene that is not selected";
    store->dispatch(sceneListAction(SceneListActions::Select{std::nullopt}));
    EXPECT_FALSE(inputInSelectedScene(scenes, ofB)) << "no scene selected";
}

// ---- Scene and stream slices

TEST_F(SlicesTest, ASceneSliceWithoutASceneShowsTheEmptySceneAndDropsEveryAction) {
    // Without a scene the slice shows an empty Scene object, so views can read its state without a
    // null check.
    const auto none = sceneSlice(scenes, std::nullopt);
    EXPECT_TRUE(none->state().isEmptyObject());
    const WorldState before = store->state();
    int published = 0;
    auto watch = store->statePublisher().sink([&](const WorldState&) { ++published; });
    // Drops whatever the subscription itself delivered, so that the count covers just the two
    // dispatches below.
    published = 0;
    none->dispatch(SceneActions::ChangeName{QStringLiteral("x")}, QStringLiteral("Rename"));
    none->dispatch(SceneActions::AddStream{windowStream(QStringLiteral("x")), true});
    // Stricter than comparing states: an action passed on without effect could still publish an
    // equal state to every subscriber.
    EXPECT_EQ(published, 0);
    EXPECT_EQ(store->state(), before);
    // A change elsewhere in the store must not give the slice a scene to show.
    store->dispatch(OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("One again")}));
    EXPECT_TRUE(none->state().isEmptyObject());
}

TEST_F(SlicesTest, ASceneSliceFollowsItsSceneByIdAndShowsTheEmptySceneOnceItIsGone) {
    const auto ofTwo = sceneSlice(scenes, two);
    EXPECT_EQ(ofTwo->state(), two);
    // After this the fixture's own copy, two, is out of date. The slice still finds the scene
    // because the id is unchanged.
    ofTwo->dispatch(SceneActions::ChangeName{QStringLiteral("Renamed")});
    EXPECT_EQ(store->state().scenes[two.id()]->name, QStringLiteral("Renamed"));
    EXPECT_EQ(ofTwo->state().name, QStringLiteral("Renamed"));
    EXPECT_EQ(store->state().scenes[one.id()]->name, QStringLiteral("One"));

    // The action carries the old copy with the name from before the change, and the scene is
    // removed all the same.
    store->dispatch(sceneListAction(SceneListActions::Remove{two}));
    EXPECT_TRUE(ofTwo->state().isEmptyObject());
}

TEST_F(SlicesTest, AStreamSliceShowsItsStreamAndTheEmptyStreamOnceItIsRemoved) {
    const auto ofOne = sceneSlice(scenes, one);
    const auto ofB = streamSlice(ofOne, b);
    EXPECT_EQ(ofB->state(), b);
    ofB->dispatch(StreamActions::ChangeName{QStringLiteral("b2")});
    // A change to a stream puts a changed copy in the state, and b still refers to the one from
    // before it. latestOf looks up the current stream that belongs to it.
    const StreamRef renamed = store->state().latestOf(*b);
    EXPECT_EQ(renamed->name(), QStringLiteral("b2"));
    EXPECT_EQ(ofB->state(), renamed) << "the changed copy";

    ofOne->dispatch(SceneActions::RemoveStream{b->id()});
    // The slice still returns a stream that can be dereferenced, an empty one, so its users need
    // no null check.
    EXPECT_TRUE(ofB->state()->isEmptyObject());
}

TEST_F(SlicesTest, ASelectedStreamSliceShowsTheSelectionNowButSendsToTheStreamSelectedWhenItWasMade) {
    const auto ofOne = sceneSlice(scenes, one);
    // The target of later actions is settled here, while a is selected; what the slice shows is
    // looked up anew each time.
    const auto selected = selectedStreamSlice(ofOne);
    EXPECT_EQ(selected->state(), a);

    ofOne->dispatch(SceneActions::Select{b->id()});
    EXPECT_EQ(selected->state(), b) << "shows what is selected now";

    // Shown and addressed stream now differ: b is displayed but the name goes to a. Code that
    // needs actions to follow the selection has to make a new slice when it changes.
    selected->dispatch(StreamActions::ChangeName{QStringLiteral("renamed")});
    EXPECT_EQ(store->state().latestOf(*a)->name(), QStringLiteral("renamed")) << "sent to a, selected when made";
    EXPECT_EQ(store->state().latestOf(*b)->name(), QStringLiteral("b"));

    ofOne->dispatch(SceneActions::DeselectAll{});
    EXPECT_TRUE(selected->state()->isEmptyObject());
}

TEST_F(SlicesTest, NestedSlicesShareTheStoresUndoManagerAndNameTheirSteps) {
    const auto ofOne = sceneSlice(scenes, one);
    const auto ofA = streamSlice(ofOne, a);
    EXPECT_EQ(ofOne->undoManager(), store->undoManager());
    EXPECT_EQ(ofA->undoManager(), store->undoManager());
    const std::size_t steps = undoSteps();
    // The undo name has to travel with the action through the stream, scene and scene list slices
    // to the store. If one level dropped it, the step would not carry this name.
    ofA->dispatch(StreamActions::AddToOffset{QSizeF(0.1, 0)}, QStringLiteral("Change Position/Scale"));
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Change Position/Scale"));
}

} // namespace
} // namespace store_tests

// The scene-set commands, the edit commands and the panel toggles through the delegate, over a real store: what
// each leaves in the store, the undo step it names (or that it names none), and that Undo takes it back.
#include "app/Delegate/tests/ActionsFixture.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "testing/SolidFrames.h"

namespace actions_tests {
namespace {

using Command = void (AppDelegate::*)();

// Sets one 1920x1080 screen and an empty device registry in place of the machine's own, so the
// scenes a command builds from connected hardware are the same on each run. The tests drive the
// delegate through its commands, let the virtual clock settle, then read the store. The fixture
// starts no store itself: each test chooses its starting state, and the last one relies on having
// none.
class SceneActionsTest : public ActionsFixture {
protected:
    void SetUp() override {
        ActionsFixture::SetUp();
        platform::Screen panel;
        // The id has to equal the one given to setMainDisplayID below, which makes this the main
        // display. The scene made for it is expected as "Main Screen", not under the display name
        // "Panel".
        panel.displayID = 3;
        panel.displayName = QStringLiteral("Panel");
        panel.frame = QRectF(0, 0, 1920, 1080);
        screens->setScreens({panel});
        screens->setMainDisplayID(3);
        platform::ScreenList::setCurrent(screens);
        platform::CaptureDeviceRegistry::setCurrent(devices);
        platform::Bundle::setMain(platform::Bundle::application());
    }
    // The base goes first, so that its teardown still finds the fakes in place. The current list
    // and registry are static, so they would outlast this test if they were not reset.
    void TearDown() override {
        ActionsFixture::TearDown();
        platform::ScreenList::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
    }

    // "One" (streams a, b; a selected), selected, and "Two" (stream c).
    void startWithTwoScenes() {
        Scene one(QStringLiteral("One"), {windowStream("a"), windowStream("b")});
        Scene two(QStringLiteral("Two"), {windowStream("c")});
        SceneList list;
        list.addScene(one, true);
        list.addScene(two, false);
        // The scenes are the store's starting state rather than dispatched actions, so the undo
        // history begins empty and a test can assert that canUndo() is false. Calling this again
        // in a loop gives each case a new store.
        startStore(WorldState(list));
    }

    QStringList sceneNames() const {
        QStringList names;
        const WorldState state = store->state();
        for (const Scene& scene : state.scenes.scenes)
            names << scene.name;
        return names;
    }
    // The name is optional so that "no scene selected" stays distinct from a selected scene with
    // an empty name.
    std::optional<QString> selectedName() const {
        const auto selected = store->state().scenes.selectedScene();
        return selected ? std::optional(selected->name) : std::nullopt;
    }
    // Settles the clock as after a command, so that a test reads the state once the queued work
    // has run.
    void undo() {
        store->undo();
        clock.settle();
    }

    std::shared_ptr<platform::FakeScreenList> screens = std::make_shared<platform::FakeScreenList>();
    std::shared_ptr<platform::FakeCaptureDeviceRegistry> devices =
        std::make_shared<platform::FakeCaptureDeviceRegistry>();
};

// The output's frames go to the selected scene's tile, and follow the selection as it changes (the delegate keeps
// the selected scene as the list changes rather than copying the list for each frame).
TEST_F(SceneActionsTest, TheLiveThumbnailGoesToTheSelectedScenesTileAsTheSelectionChanges) {
    startWithTwoScenes();
    const std::vector<Scene> scenes = store->state().scenes.scenes;
    const LayerContext context = LayerContexts::forWorkspace();
    // These are the shared holder's own entries, not copies: a frame the delegate delivers later
    // shows through the same pointers. The slice and the workspace context together pick the
    // entry, so both have to match what the delegate uses.
    const auto one = TransientStateHolder::shared().deskState(sceneSlice(delegate->sceneListSlice, scenes[0]), context);
    const auto two = TransientStateHolder::shared().deskState(sceneSlice(delegate->sceneListSlice, scenes[1]), context);
    // The holder is shared beyond this test. A destructor empties it even when an ASSERT leaves
    // the function early, where a call at the end would be skipped.
    struct Clear {
        ~Clear() { TransientStateHolder::shared().streamStates.clear(); }
    } clear;

    const platform::VideoFrame green = testing_support::solidFrame(Qt::green, 32, 18);
    delegate->updateSelectedSceneThumbnail(green);
    ASSERT_TRUE(one->lastSeenPreviewImage.has_value());
    // The buffer identifies which frame arrived, so no pixels need comparing.
    EXPECT_EQ(one->lastSeenPreviewImage->buffer(), green.buffer());
    EXPECT_FALSE(two->lastSeenPreviewImage.has_value());

    store->dispatch(WorldActions::Scenes{SceneListActions::Select{scenes[1].id()}});
    clock.settle();
    const platform::VideoFrame blue = testing_support::solidFrame(Qt::blue, 32, 18);
    delegate->updateSelectedSceneThumbnail(blue);
    ASSERT_TRUE(two->lastSeenPreviewImage.has_value());
    EXPECT_EQ(two->lastSeenPreviewImage->buffer(), blue.buffer());
    // The first tile keeping green shows that the blue frame went to the new selection only, not
    // to both.
    EXPECT_EQ(one->lastSeenPreviewImage->buffer(), green.buffer());

    // Nothing selected: no tile takes it.
    store->dispatch(WorldActions::Scenes{SceneListActions::DeselectAll{}});
    clock.settle();
    delegate->updateSelectedSceneThumbnail(testing_support::solidFrame(Qt::red, 32, 18));
    EXPECT_EQ(one->lastSeenPreviewImage->buffer(), green.buffer());
    EXPECT_EQ(two->lastSeenPreviewImage->buffer(), blue.buffer());
}

// One row: the command to run on "One" and "Two", the scene names expected afterwards in list
// order, and the name of its undo step.
struct SceneSetCase {
    const char* name;
    Command command;
    QStringList scenes;
    QString undoName;
};

TEST_F(SceneActionsTest, SceneSetCommandsReplaceOrExtendTheScenesAsOneNamedStep) {
    const QStringList firstRun{"Scene 1 - Intro",         "Scene 2 - Camera",        "Scene 3 - Camera",
                               "Scene 4 - Empty",         "Scene 5 - Placeholder 1", "Scene 6 - Placeholder 2"};
    // The first two rows share an undo name, so only the scene names tell them apart. In the last
    // row the two existing scenes stay and the single fake screen adds a third.
    const SceneSetCase cases[] = {
        {"ClearAll", &AppDelegate::resetToClearAllScenes, {}, "Clear all Scenes"},
        {"FirstRunScenes", &AppDelegate::resetScenesToDefaults, firstRun, "Clear all Scenes"},
        {"ScreensAndCameras", &AppDelegate::resetToZorvansDefaults, {"Main Screen", "The Unicorn"}, "Reset to Defaults"},
        {"ConnectedScreensKeepTheScenes", &AppDelegate::addAllConnectedScreens, {"One", "Two", "Main Screen"},
         "Add connected Screens"},
    };
    for (const SceneSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        startWithTwoScenes();

        (delegate.get()->*c.command)();
        clock.settle();

        EXPECT_EQ(sceneNames(), c.scenes);
        EXPECT_EQ(store->undoManager()->undoActionName(), c.undoName);
        // A single undo has to bring back both scenes and the selection. A command that removed
        // and added scenes in separate steps would fail here.
        undo();
        EXPECT_EQ(sceneNames(), (QStringList{"One", "Two"}));
        EXPECT_EQ(selectedName(), QStringLiteral("One"));
    }
}

TEST_F(SceneActionsTest, TheFirstRunScenesAreLaidOutOnAWideStoryboard) {
    startStore();
    // Set before the command, since the expected three columns belong to a workspace of this
    // shape.
    GeneralUIState::shared()->workspaceSize = QSizeF(1000, 600);

    delegate->resetScenesToDefaults();

    // Six scenes fill the rows from left to right, centred on the origin: columns 320 apart at
    // -320, 0 and 320, rows 205 apart at -102.5 and 102.5.
    const std::vector<QPointF> threeByTwo{{-320, -102.5}, {0, -102.5}, {320, -102.5},
                                          {-320, 102.5},  {0, 102.5},  {320, 102.5}};
    EXPECT_TRUE(waitUntil([&] { return deskOffsets() == threeByTwo; }));
}

TEST_F(SceneActionsTest, DeselectingChangesTheSelectionWithoutAnUndoStep) {
    startWithTwoScenes();
    // Turns the desk view of one scene on, so that deselecting every scene below has something to
    // turn off.
    store->dispatch(WorldActions::Scenes{SceneListActions::ShowSceneOnDesk{store->state().scenes.scenes.at(0)}});
    clock.settle();
    ASSERT_TRUE(store->state().scenes.showSelectedOnDesk);

    // The scene's own selection first: the scene stays selected, its stream does not.
    delegate->deselectAll();
    clock.settle();
    EXPECT_EQ(selectedName(), QStringLiteral("One"));
    EXPECT_FALSE(store->state().scenes.selectedScene()->selectedStreamID.has_value());

    // Then every scene, which also leaves the desk view of one scene.
    delegate->deselectAllScenes();
    clock.settle();
    EXPECT_EQ(selectedName(), std::nullopt);
    EXPECT_FALSE(store->state().scenes.showSelectedOnDesk);
    // Covers all three changes so far: showing the scene on the desk, deselecting its stream and
    // deselecting the scenes.
    EXPECT_FALSE(store->undoManager()->canUndo());

    // With no scene selected there is no scene to deselect in.
    const WorldState before = store->state();
    delegate->deselectAll();
    clock.settle();
    EXPECT_EQ(store->state(), before);
}

TEST_F(SceneActionsTest, DuplicateCopiesTheSelectedSceneAsOneStep) {
    startWithTwoScenes();

    delegate->duplicate();
    clock.settle();

    // The copy goes to the end of the list, after "Two", not beside its source, and takes over the
    // selection.
    EXPECT_EQ(sceneNames(), (QStringList{"One", "Two", "One copy"}));
    EXPECT_EQ(selectedName(), QStringLiteral("One copy"));
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Duplicate"));
    undo();
    EXPECT_EQ(sceneNames(), (QStringList{"One", "Two"}));
}

TEST_F(SceneActionsTest, DuplicateWithoutASelectedSceneDoesNothing) {
    startStore(scenesAt({{0, 0}, {10, 10}}));
    // Deselects explicitly, so the test does not depend on what scenesAt selects.
    store->dispatch(WorldActions::Scenes{SceneListActions::DeselectAll{}});
    clock.settle();
    const WorldState before = store->state();

    delegate->duplicate();
    clock.settle();

    EXPECT_EQ(store->state(), before);
    // Equal states alone would not reveal an undo step that changes nothing.
    EXPECT_FALSE(store->undoManager()->canUndo());
}

TEST_F(SceneActionsTest, DeleteRemovesTheSelectedSceneAsOneStep) {
    startWithTwoScenes();

    // The trailing underscore is needed because delete is a C++ keyword.
    delegate->delete_();
    clock.settle();

    EXPECT_EQ(sceneNames(), (QStringList{"Two"}));
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Remove Delete Scene"));
    undo();
    EXPECT_EQ(sceneNames(), (QStringList{"One", "Two"}));
}

// The pointer to member lets one test body read and write whichever flag the row names.
struct ToggleCase {
    const char* name;
    Command command;
    bool UIState::*flag;
    QString undoName;
};

TEST_F(SceneActionsTest, EachPanelCommandFlipsItsFlagEveryTimeAndUndoFlipsItBack) {
    const ToggleCase cases[] = {
        {"RecordingSettings", &AppDelegate::showHideRecordingSettings, &UIState::recordPropertiesShowing,
         "Show/Hide Recording Settings"},
        {"SceneList", &AppDelegate::showHideScenesList, &UIState::scenesListShowing, "Show/Hide Scene List"},
        {"Properties", &AppDelegate::showHideProperties, &UIState::propertiesShowing, "Show/Hide Properties"},
    };
    for (const ToggleCase& c : cases) {
        SCOPED_TRACE(c.name);
        startStore();
        const UIState start = store->state().ui;
        // The flag has to start as true, because the expected state below is built by setting it
        // to false.
        ASSERT_TRUE(start.*c.flag);

        (delegate.get()->*c.command)();
        clock.settle();
        UIState flipped = start;
        flipped.*c.flag = false;
        // Comparing the whole UIState also shows that the command left the other panels' flags
        // alone.
        EXPECT_EQ(store->state().ui, flipped);
        EXPECT_EQ(store->undoManager()->undoActionName(), c.undoName);

        (delegate.get()->*c.command)();
        clock.settle();
        EXPECT_EQ(store->state().ui, start);

        // The flag has gone true, false, true; one undo takes back only the second flip and leaves
        // false. The first flip's step is then on top, under the same name, which shows that the
        // two flips were not merged into one.
        undo();
        EXPECT_EQ(store->state().ui, flipped);
        EXPECT_EQ(store->undoManager()->undoActionName(), c.undoName);
    }
}

TEST_F(SceneActionsTest, BeforeTheMainStartEveryCommandDoesNothing) {
    // The list is kept by hand: a new command is covered only once it is added here. No store has
    // been started, so a command that used one without checking would fail in this test.
    const Command commands[] = {
        &AppDelegate::startRecording,        &AppDelegate::stopRecording,
        &AppDelegate::deselectAllScenes,     &AppDelegate::deselectAll,
        &AppDelegate::resetScenesToDefaults, &AppDelegate::resetToZorvansDefaults,
        &AppDelegate::addAllConnectedScreens, &AppDelegate::resetToClearAllScenes,
        &AppDelegate::layoutStoryboard,      &AppDelegate::showPresentation,
        &AppDelegate::hidePresentation,      &AppDelegate::showWorkspace,
        &AppDelegate::showStoreDataViewWindow, &AppDelegate::toggleDebugMode,
        &AppDelegate::showCapturerVisualizer, &AppDelegate::delete_,
        &AppDelegate::duplicate,             &AppDelegate::showHideRecordingSettings,
        &AppDelegate::showHideScenesList,    &AppDelegate::showHideProperties,
        &AppDelegate::resetDefaultScaleAndPosition, &AppDelegate::resetPositionToCenter,
        &AppDelegate::moveForwards,
    };
    // With a size set, a missing one cannot be the reason that the layout does nothing.
    GeneralUIState::shared()->workspaceSize = QSizeF(1000, 600);
    for (const Command command : commands)
        (delegate.get()->*command)();
    // Runs whatever the commands may have queued, so that the checks below also cover late
    // effects.
    clock.settle();

    // No command may create a store, a controller or a window on demand, nor report the missing
    // store with an alert.
    EXPECT_EQ(OveltaVidmixStore::shared(), nullptr);
    EXPECT_FALSE(GeneralUIState::shared()->isRecording.get());
    EXPECT_EQ(PresentationWindowController::shared(), nullptr);
    EXPECT_EQ(WorkspaceController::shared(), nullptr);
    EXPECT_TRUE(delegate->storeDataViewWindow.isNull());
    EXPECT_TRUE(delegate->capVisualizerWindow.isNull());
    EXPECT_EQ(alerts->shownCount(), 0u);
}

} // namespace
} // namespace actions_tests

// The storyboard view: the frame of the output's aspect ratio and the workspace size it reports, storyboard or
// desk as the scene list says, the cross-fade between them, the back button, Ctrl+Return, and a click on the empty
// storyboard.
#include "StoryboardFixture.h"

#include "app/Views/ViewBasedRendering/SceneView.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>

namespace storyboard_tests {
namespace {

using Storyboard = StoryboardFixture;

// Reduces a layer's visibility to one number, so a test need not know whether the view hid a layer
// or faded it: null or hidden gives 0, an opacity effect gives its value, and a shown layer
// without an effect gives 1. isHidden reads the widget's own flag, so a layer in a window that is
// not yet shown does not count as hidden.
double opacityOf(const QWidget* layer) {
    if (!layer || layer->isHidden())
        return 0.0;
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(layer->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// One view goes through all the rows, so each row also checks that the frame lets go of the
// previous output size and window size.
TEST_F(Storyboard, TheFrameKeepsTheOutputsAspectRatioAndIsTheWorkspaceSize) {
    struct Case {
        const char* name;
        QSize view;
        QSizeF target;
        QRect frame;
    };
    // The frame is the largest rectangle of the target's ratio that fits the view, centred.
    // WideWindow: 700 high allows 700 * 1920 / 1080 = 1244 wide, leaving (1600 - 1244) / 2 = 178
    // at the left. TallWindow: 1000 wide gives 562 high and (800 - 562) / 2 = 119 above. Among the
    // damaged sizes, 600 / 1e-310 exceeds the largest double, about 1.8e308, yet the square shape
    // must survive.
    const Case cases[] = {
        {"WideWindow", {1600, 700}, {1920, 1080}, {178, 0, 1244, 700}},
        {"TallWindow", {1000, 800}, {1920, 1080}, {0, 119, 1000, 562}},
        {"SquareOutput", {1000, 800}, {1080, 1080}, {100, 0, 800, 800}},
        {"PortraitOutput", {1000, 800}, {1080, 1920}, {275, 0, 450, 800}},
        {"NoOutputSizeTakesTheRoom", {900, 600}, {1920, 0}, {0, 0, 900, 600}},
        // From a damaged document: sides whose ratio to the room is no finite number, or is close to none.
        {"OutputTooSmallForAScale", {900, 600}, {1e-310, 1e-310}, {150, 0, 600, 600}},
        {"TinyWideOutput", {900, 600}, {0x1p-1030, 0x1p-1031}, {0, 75, 900, 450}},
        {"HugeOutput", {900, 600}, {1e308, 1e308}, {150, 0, 600, 600}},
        {"OutputOfNoHeightToSpeakOf", {900, 600}, {1920, 1e-300}, {0, 300, 900, 0}},
    };
    make(threeScenes());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        dispatch(WorldActions::Render{VideoRecordingActions::SetTargetFrameSize{row.target}});
        view->resize(row.view);
        settle();
        EXPECT_EQ(view->frame()->geometry(), row.frame);
        // The storyboard's geometry is relative to the frame, so it starts at 0, 0 even where the
        // frame itself is offset in the view.
        EXPECT_EQ(view->storyboard()->geometry(), QRect(QPoint(0, 0), row.frame.size()));
        // The frame, not the window.
        EXPECT_EQ(GeneralUIState::shared()->workspaceSize, QSizeF(row.frame.size()));
    }
}

// The positions are mapped to the view before they are compared, since the toolbar, the frame and
// the back button need not share a parent.
TEST_F(Storyboard, WithTheToolbarTheToolbarAndADividerStandAboveTheFrame) {
    WorldState state = threeScenes();
    state.scenes.showSelectedOnDesk = true;
    make(std::move(state), QSize(1000, 700), true);
    advance(1s);
    const QWidget* toolbar = view->findChild<QWidget*>(QStringLiteral("storyboardToolbar"));
    ASSERT_NE(toolbar, nullptr) << "the toolbar of the workspace's slot";
    // The first y below the toolbar. The frame may not start above it, and the back button must
    // start strictly below it because the divider takes up room in between.
    const int toolbarBottom = toolbar->mapTo(view.get(), QPoint(0, toolbar->height())).y();
    EXPECT_GE(view->frame()->mapTo(view.get(), QPoint(0, 0)).y(), toolbarBottom);
    // The back button sits in the corner of what lies below the divider.
    ASSERT_NE(view->backButton(), nullptr);
    EXPECT_GT(view->backButton()->mapTo(view.get(), QPoint(0, 0)).y(), toolbarBottom);
    EXPECT_EQ(view->backButton()->mapTo(view.get(), QPoint(0, 0)).x(), 0);
    view.reset();

    // Without it, nothing stands above the frame.
    make(threeScenes());
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("storyboardToolbar")), nullptr);
}

TEST_F(Storyboard, ATileMadeAgainFindsTheStateTheLastOneLeft) {
    make(threeScenes());
    // Holding the pointer keeps this state alive past the view's end, so a newly made state could
    // not land at the same address and pass the comparison below by chance.
    const std::shared_ptr<SceneDeskViewState> state = tile(two)->state();
    EXPECT_NE(tile(one)->state(), state) << "tiles of different scenes never share a state";
    view.reset();
    // The second view gets the same scenes, settings, ui and editorData objects as the fixture
    // holds, and the first is gone by now, so the state cannot come from an old tile.
    view = std::make_unique<StoryboardView>(scenes, settings, ui, false, LayerContexts::forWorkspace(), nullptr,
                                            editorData);
    settle();
    EXPECT_EQ(tile(two)->state(), state);
}

TEST_F(Storyboard, StoryboardOrDeskAsTheSceneListSays) {
    struct Case {
        const char* name;
        bool selected;
        bool flag;
        bool desk;
    };
    // The desk needs both a selected scene and the flag; either one alone leaves the storyboard
    // showing.
    const Case cases[] = {
        {"SelectedAndShown", true, true, true},
        {"SelectedOnly", true, false, false},
        {"FlagWithoutASelection", false, true, false},
        {"Neither", false, false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WorldState state = threeScenes();
        if (!row.selected)
            state.scenes.selectedSceneID.reset();
        state.scenes.showSelectedOnDesk = row.flag;
        make(std::move(state));
        // Lets any fade run out, so that the opacities below are exactly 0 or 1.
        advance(1s);
        EXPECT_EQ(view->showingDesk(), row.desk);
        EXPECT_EQ(view->desk() != nullptr, row.desk);
        EXPECT_EQ(view->backButton() != nullptr, row.desk);
        EXPECT_EQ(opacityOf(view->storyboard()), row.desk ? 0.0 : 1.0);
        if (row.desk) {
            EXPECT_EQ(view->desk()->scene()->state().id(), one.id());
            EXPECT_EQ(opacityOf(view->desk()), 1.0);
        }
        // The tiles stay, whichever layer shows.
        EXPECT_EQ(view->tiles().size(), 3u);
        view.reset();
    }
}

// The virtual clock samples the fade twice: at 150 ms both layers must be partly transparent, and
// at 450 ms the change must be complete. A new fade length has to stay between those two times or
// the samples must move with it.
TEST_F(Storyboard, ChangingLayersCrossFadesAndDropsTheDeskOnceFadedOut) {
    make(threeScenes());
    dispatch(scenesAction(SceneListActions::ShowSceneOnDesk{two}));
    ASSERT_NE(view->desk(), nullptr);
    // A QPointer turns null when the widget is destroyed, which lets the test tell a desk the view
    // no longer reports from one that is really deleted.
    QPointer<SceneView> desk = view->desk();
    EXPECT_EQ(desk->scene()->state().id(), two.id());
    advance(150ms);
    const double storyboardHalfway = opacityOf(view->storyboard());
    const double deskHalfway = opacityOf(desk);
    EXPECT_GT(storyboardHalfway, 0.0);
    EXPECT_LT(storyboardHalfway, 1.0);
    EXPECT_GT(deskHalfway, 0.0);
    EXPECT_LT(deskHalfway, 1.0);
    advance(300ms);
    EXPECT_EQ(opacityOf(view->storyboard()), 0.0);
    EXPECT_EQ(opacityOf(desk), 1.0);
    EXPECT_EQ(desk->graphicsEffect(), nullptr) << "a shown desk paints without an offscreen pass";

    // Another scene on the desk: a desk of that scene.
    dispatch(scenesAction(SceneListActions::ShowSceneOnDesk{three}));
    advance(1s);
    EXPECT_TRUE(desk.isNull());
    ASSERT_NE(view->desk(), nullptr);
    EXPECT_EQ(view->desk()->scene()->state().id(), three.id());

    // Back: the desk leaves at once as far as the view is concerned, and from the tree once faded out.
    desk = view->desk();
    dispatch(scenesAction(SceneListActions::ShowDesk{}));
    // No time has passed since the dispatch, so the view has already let go of the desk while the
    // widget still exists to be faded out.
    EXPECT_EQ(view->desk(), nullptr);
    EXPECT_FALSE(desk.isNull());
    advance(1s);
    EXPECT_TRUE(desk.isNull());
    EXPECT_EQ(opacityOf(view->storyboard()), 1.0);
}

TEST_F(Storyboard, TheBackButtonLeavesTheDeskWithoutAnUndoStepAndKeepsTheSelection) {
    make(threeScenes());
    dispatch(scenesAction(SceneListActions::ShowSceneOnDesk{two}));
    advance(1s);
    QAbstractButton* back = view->backButton();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), QSize(48, 48));
    EXPECT_EQ(back->toolTip(), QStringLiteral("Back (ESC)"));
    EXPECT_EQ(back->pos(), QPoint(0, 0));
    // With the pointer not yet moved near it, the button rests at its faint opacity.
    EXPECT_EQ(opacityOf(back), 0.25);

    // The pointer near it (within 50 points of its centre) makes it opaque; further away, faint again.
    struct Move {
        QPoint at;
        double opacity;
    };
    // The button is 48 by 48 at the origin, so its centre is 24, 24. The point 60, 40 is about 39
    // away and 24, 70 is 46 away: both are outside the button yet within 50. The point 90, 24 is
    // 66 away and so too far. The rows alternate, so each one needs a change of opacity.
    for (const Move& move : {Move{{60, 40}, 1.0}, Move{{90, 24}, 0.25}, Move{{24, 70}, 1.0}, Move{{400, 300}, 0.25}}) {
        SCOPED_TRACE(testing::Message() << move.at.x() << ", " << move.at.y());
        // The move goes to the desk's viewport, which lies under the pointer away from the button,
        // so the point is converted from the view's coordinates first.
        QTest::mouseMove(view->desk()->viewport(), view->desk()->viewport()->mapFrom(view.get(), move.at));
        advance(1s);
        EXPECT_DOUBLE_EQ(opacityOf(back), move.opacity);
    }

    QTest::mouseClick(back, Qt::LeftButton);
    settle();
    EXPECT_FALSE(store->state().scenes.showSelectedOnDesk);
    EXPECT_EQ(store->state().scenes.selectedSceneID, two.id());
    // Leaving the desk only changes what is shown, so undo must have nothing to take back.
    EXPECT_FALSE(store->undoManager()->canUndo());
    EXPECT_FALSE(view->showingDesk());
    EXPECT_EQ(view->backButton(), nullptr);
}

TEST_F(Storyboard, ACtrlReturnOpensTheSelectedSceneOrElseTheFirstTile) {
    struct Case {
        const char* name;
        std::optional<int> selected;
        std::optional<int> opened;
    };
    // The numbers are indexes into the scenes one, two, three. The selected case uses the last
    // scene, because with the first one a shortcut that ignored the selection would pass as well.
    const Case cases[] = {
        {"TheSelectedScene", 2, 2},
        {"TheFirstTileWhenNoneIsSelected", std::nullopt, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WorldState state = threeScenes();
        const Scene all[] = {one, two, three};
        if (row.selected)
            state.scenes.selectedSceneID = all[*row.selected].id();
        else
            state.scenes.selectedSceneID.reset();
        make(std::move(state));
        view->activateWindow();
        // Keyboard focus needs an active window, and the focus checks further down would fail
        // without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        int changes = 0;
        auto count = store->statePublisher().sink([&](const WorldState&) { ++changes; });
        // Drops anything counted while subscribing, so that only changes caused by the key press
        // are left.
        changes = 0;

        QTest::keyClick(viewport(), Qt::Key_Return, Qt::ControlModifier);
        settle();
        // One press, one scene opened.
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(store->state().scenes.showSelectedOnDesk);
        EXPECT_EQ(store->state().scenes.selectedSceneID, all[*row.opened].id());
        EXPECT_FALSE(store->undoManager()->canUndo());
        ASSERT_NE(view->desk(), nullptr);
        EXPECT_EQ(view->desk()->scene()->state().id(), all[*row.opened].id());

        // The desk has the keyboard: Esc goes back to the storyboard.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // Focus may rest on the desk itself or on a widget inside it; either way the Esc sent
        // below reaches the desk's key handling.
        EXPECT_TRUE(view->desk()->isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == view->desk());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(store->state().scenes.showSelectedOnDesk);
        // Esc clears only the flag. In the second row the scene opened by the shortcut therefore
        // stays selected, although none was selected before.
        EXPECT_EQ(store->state().scenes.selectedSceneID, all[*row.opened].id());
        view.reset();
    }

    // Without scenes it does nothing.
    make(WorldState());
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(viewport(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(store->state().scenes.showSelectedOnDesk);
}

TEST_F(Storyboard, AClickOnTheEmptyStoryboardDeselectsAsOneUndoStep) {
    make(threeScenes());
    // Far from every tile.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, onScreen(QPointF(0, -230)));
    settle();
    EXPECT_FALSE(store->state().scenes.selectedSceneID.has_value());
    // Unlike opening or leaving the desk, deselecting is undoable, and one undo must bring back
    // the scene that was selected at the start.
    EXPECT_EQ(store->undoManager()->undoCount(), 1u);
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Deselect All"));
    store->undoManager()->undo();
    settle();
    EXPECT_EQ(store->state().scenes.selectedSceneID, one.id());

    // A press that ends outside the storyboard is no click.
    QTest::mousePress(viewport(), Qt::LeftButton, {}, onScreen(QPointF(0, -230)));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(-10, -10));
    settle();
    EXPECT_EQ(store->state().scenes.selectedSceneID, one.id());
}

} // namespace
} // namespace storyboard_tests

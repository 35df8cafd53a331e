// The tiles of the storyboard: one per scene at its desk offset, the outline that follows the selected scene, a
// click that selects and a drag that moves in one "Move Item" step, renaming in place, thumbnails, and files
// dropped on a tile.
#include "StoryboardFixture.h"

#include "app/Views/Helpers/EditableText.h"
#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"
#include "app/Views/Storyboard/DropTargetOutline.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include "testing/SolidFrames.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QDragEnterEvent>
#include <QGraphicsProxyWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSysInfo>

#include <functional>

namespace storyboard_tests {
namespace {

using Tiles = StoryboardFixture;

TEST_F(Tiles, OneTilePerSceneAtItsDeskOffsetLaterScenesOnTop) {
    make(threeScenes());
    ASSERT_EQ(view->tiles().size(), 3u);
    for (const auto& [scene, index] : {std::pair{one, 0}, std::pair{two, 1}, std::pair{three, 2}}) {
        SCOPED_TRACE(scene.name.toStdString());
        StoryboardItemView* made = view->tiles()[std::size_t(index)];
        EXPECT_EQ(made->sceneSlice()->state().id(), scene.id());
        EXPECT_EQ(made->boundingRect().size(), QSizeF(300, 185));
        // Its centre at its offset from the storyboard's centre.
        EXPECT_EQ(made->sceneBoundingRect().center(), scene.offsetOnDesk);
        EXPECT_EQ(made->zValue(), index);
        EXPECT_EQ(made->nameText()->shownText()->text(), scene.name);
    }

    // A new scene draws above the others; tiles keep their identity across a reordering and a removal.
    StoryboardItemView* first = tile(one);
    const Scene four(QStringLiteral("Four"), {});
    dispatch(scenesAction(SceneListActions::Add{four, false}));
    ASSERT_EQ(view->tiles().size(), 4u);
    EXPECT_EQ(view->tiles().back()->sceneSlice()->state().id(), four.id());
    EXPECT_GT(tile(four)->zValue(), tile(three)->zValue());
    dispatch(scenesAction(SceneListActions::MoveItems{{0}, 4}));
    EXPECT_EQ(tile(one), first);
    EXPECT_GT(tile(one)->zValue(), tile(four)->zValue());
    dispatch(scenesAction(SceneListActions::Remove{two}));
    EXPECT_EQ(tile(two), nullptr);
    EXPECT_EQ(view->tiles().size(), 3u);
    int shown = 0;
    for (QGraphicsItem* item : view->storyboard()->scene()->items())
        shown += dynamic_cast<StoryboardItemView*>(item) ? 1 : 0;
    EXPECT_EQ(shown, 3);
}

// A turn also ends by time: on a machine where each tile takes longer than a turn may (a busy one), a turn makes one
// tile, not a few dozen, and the rest still come, in the list's order.
TEST_F(Tiles, ATurnMakesNoMoreTilesThanItsTimeAllows) {
    constexpr std::size_t kScenes = 6;
    SceneList list;
    for (std::size_t i = 0; i < kScenes; ++i)
        list.addScene(Scene(QStringLiteral("Scene %1").arg(i), {}), i == 0);
    const platform::ScopedDefaultScheduler slow(
        std::make_shared<platform::SteppingScheduler>(std::chrono::milliseconds(100)));
    make(WorldState(list));
    // The view's own turn and the one pass of the loop that settling it takes: one tile each.
    EXPECT_EQ(view->tiles().size(), 2u);
    std::vector<std::size_t> counts{view->tiles().size()};
    for (int turn = 0; turn < 100 && view->tiles().size() < kScenes; ++turn) {
        QCoreApplication::processEvents();
        counts.push_back(view->tiles().size());
    }
    ASSERT_EQ(view->tiles().size(), kScenes);
    for (std::size_t turn = 1; turn < counts.size(); ++turn)
        EXPECT_LE(counts[turn], counts[turn - 1] + 1) << "turn " << turn << " made more than one tile";
    for (std::size_t i = 0; i < kScenes; ++i)
        EXPECT_EQ(view->tiles()[i]->sceneSlice()->state().id(), list.scenes[i].id()) << i;
}

// A workspace of many scenes held the main loop while every tile was made (about 20 s for the most a document may
// hold): nothing answered, not even a quit. The tiles now come over several turns of the loop, and work posted in
// the meantime runs before the last of them; once all are there they stand in the list's order, later ones on top.
TEST_F(Tiles, TheTilesOfManyScenesAreMadeOverTurnsOfTheMainLoop) {
    constexpr std::size_t kScenes = 300;
    SceneList list;
    for (std::size_t i = 0; i < kScenes; ++i)
        list.addScene(Scene(QStringLiteral("Scene %1").arg(i), {}), i == kScenes - 1);
    make(WorldState(list));
    const std::size_t first = view->tiles().size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, kScenes) << "every tile was made before the main loop could turn";

    bool ran = false;
    std::size_t tilesWhenRan = 0;
    // Its queued call goes with it should the test end first.
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver,
        [&] {
            ran = true;
            tilesWhenRan = view->tiles().size();
        },
        Qt::QueuedConnection);
    for (int turn = 0; turn < 1000 && view->tiles().size() < kScenes; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
    EXPECT_LT(tilesWhenRan, kScenes);
    ASSERT_EQ(view->tiles().size(), kScenes);
    for (std::size_t i = 0; i < kScenes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view->tiles()[i]->sceneSlice()->state().id(), list.scenes[i].id());
        EXPECT_EQ(view->tiles()[i]->zValue(), double(i));
    }
    // The selected scene, whose tile came last, is the one outlined.
    EXPECT_TRUE(view->tiles().back()->state()->selected.get());
    EXPECT_FALSE(view->tiles().front()->state()->selected.get());
}

// The list changed between the turns that make the tiles: each turn works from the list as it is then, so that at
// the end the tiles are those of the scenes there, in their order, with none for a gone scene and none twice; a view
// closed with tiles still to come leaves nothing to run.
TEST_F(Tiles, TheListChangedWhileItsTilesAreMadeEndsWithATileForEachSceneThere) {
    constexpr int kScenes = 200;
    SceneList list;
    for (int i = 0; i < kScenes; ++i)
        list.addScene(Scene(QStringLiteral("Scene %1").arg(i), {}), i == 0);
    make(WorldState(list));
    ASSERT_LT(view->tiles().size(), std::size_t(kScenes));
    const auto scenesNow = [&] { return store->state().scenes.scenes; };
    const auto matches = [&] {
        const auto now = scenesNow();
        if (view->tiles().size() != now.size())
            return false;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (view->tiles()[i]->sceneSlice()->state().id() != now[i].id() || view->tiles()[i]->zValue() != double(i))
                return false;
        return true;
    };
    // Removing scenes with and without tiles, moving the last to the front, selecting one still to come, and undoing.
    store->dispatch(scenesAction(SceneListActions::Remove{scenesNow().back()}));
    store->dispatch(scenesAction(SceneListActions::Remove{scenesNow().front()}));
    QCoreApplication::processEvents();
    store->dispatch(scenesAction(SceneListActions::MoveItems{{int(scenesNow().size()) - 1}, 0}));
    store->dispatch(scenesAction(SceneListActions::Select{scenesNow()[150].id()}));
    QCoreApplication::processEvents();
    store->dispatch(scenesAction(SceneListActions::Duplicate{scenesNow()[120]}));
    for (int turn = 0; turn < 100 && !matches(); ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(matches());
    EXPECT_EQ(view->tiles().size(), std::size_t(kScenes - 1));
    const auto selected = store->state().scenes.selectedSceneID;
    ASSERT_TRUE(selected.has_value());
    for (StoryboardItemView* one : view->tiles())
        EXPECT_EQ(bool(one->state()->selected.get()), one->sceneSlice()->state().id() == *selected);

    // Cleared while tiles were still to come, then filled again.
    SceneList again;
    for (int i = 0; i < kScenes; ++i)
        again.addScene(Scene(QStringLiteral("Again %1").arg(i), {}), false);
    for (const Scene& scene : again.scenes)
        store->dispatch(scenesAction(SceneListActions::Add{scene, false}));
    store->dispatch(scenesAction(SceneListActions::ClearAll{}));
    EXPECT_TRUE(view->tiles().empty());
    for (int i = 0; i < 50; ++i)
        store->dispatch(scenesAction(SceneListActions::Add{again.scenes[std::size_t(i)], false}));
    for (int turn = 0; turn < 100 && !matches(); ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(matches());

    // Closed with tiles still to come.
    for (int i = 50; i < kScenes; ++i)
        store->dispatch(scenesAction(SceneListActions::Add{again.scenes[std::size_t(i)], false}));
    view.reset();
    settle();
}

TEST_F(Tiles, TheOutlineFollowsASelectionMadeElsewhere) {
    make(threeScenes());
    struct Case {
        const char* name;
        std::optional<int> select; // index of the scene selected from outside; none: deselect all
        std::vector<bool> selected;
    };
    const Case cases[] = {
        {"AsLoaded", 0, {true, false, false}},
        {"FromTheSceneList", 2, {false, false, true}},
        {"AnotherOne", 1, {false, true, false}},
        {"NoneSelected", std::nullopt, {false, false, false}},
    };
    const Scene all[] = {one, two, three};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.select)
            dispatch(scenesAction(SceneListActions::Select{all[*row.select].id()}));
        else
            dispatch(scenesAction(SceneListActions::DeselectAll{}));
        advance(1s); // the outline's fade
        for (int i = 0; i < 3; ++i) {
            StoryboardItemView* made = tile(all[i]);
            EXPECT_EQ(made->state()->selected.get(), row.selected[std::size_t(i)]) << i;
            EXPECT_EQ(made->selectionBorder()->borderOpacity(), row.selected[std::size_t(i)] ? 1.0 : 0.0) << i;
        }
    }
    // No tile was touched and no step was recorded.
    EXPECT_FALSE(store->undoManager()->canUndo());
}

TEST_F(Tiles, AClickSelectsTheSceneAndLeavesNoUndoStep) {
    make(threeScenes());
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, onPlate(tile(three)));
    settle();
    EXPECT_EQ(store->state().scenes.selectedSceneID, three.id());
    EXPECT_TRUE(tile(three)->state()->selected.get());
    EXPECT_FALSE(tile(one)->state()->selected.get());
    EXPECT_EQ(current(three).offsetOnDesk, three.offsetOnDesk) << "a click moves nothing";
    EXPECT_FALSE(store->undoManager()->canUndo());
    EXPECT_FALSE(store->state().scenes.showSelectedOnDesk) << "a click does not open the scene";
}

TEST_F(Tiles, ADragMovesTheTileAndEndsInOneMoveItemStep) {
    struct Case {
        const char* name;
        std::vector<QPoint> path; // pointer moves after the press, relative to it
        QPointF moved;            // added to the desk offset at the release
        std::size_t undoSteps;    // a move by (0, 0) changes nothing, and the store records only changes
    };
    const Case cases[] = {
        {"Straight", {{10, -5}, {40, -25}}, {40, -25}, 1},
        {"BackWhereItBegan", {{30, 30}, {0, 0}}, {0, 0}, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        make(threeScenes());
        StoryboardItemView* moving = tile(two);
        const QPointF before = moving->scenePos();
        const QPoint start = onPlate(moving);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
        for (const QPoint& step : row.path) {
            QTest::mouseMove(viewport(), start + step);
            settle();
            // The whole tile follows the pointer; the store hears nothing yet.
            EXPECT_EQ(moving->state()->offsetWhileDragging.get(), QSizeF(step.x(), step.y()));
            EXPECT_EQ(moving->scenePos(), before + QPointF(step));
            EXPECT_EQ(current(two).offsetOnDesk, QPointF(0, 0));
        }
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, start + row.path.back());
        settle();
        EXPECT_EQ(current(two).offsetOnDesk, row.moved);
        EXPECT_EQ(moving->state()->offsetWhileDragging.get(), QSizeF(0, 0));
        EXPECT_EQ(moving->scenePos(), before + row.moved) << "the tile stays where it was released";
        EXPECT_EQ(store->undoManager()->undoCount(), row.undoSteps);
        if (row.undoSteps > 0) {
            EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Move Item"));
        }
        EXPECT_EQ(store->state().scenes.selectedSceneID, one.id()) << "a drag does not select";
        store->undoManager()->removeAllActions();
        view.reset();
    }
}

// A tile dragged over a later scene's tile is drawn above it, and goes back to its place in the stack (later
// scenes on top) once released.
TEST_F(Tiles, ADraggedTileIsDrawnAboveTheTilesItCrossesUntilReleased) {
    struct Case {
        const char* name;
        int dragged;   // index of the scene whose tile is dragged
        int crossed;   // index of the later scene whose tile it is dragged over
    };
    const Case cases[] = {
        {"the first over the second", 0, 1},
        {"the second over the third", 1, 2},
    };
    const QColor colours[] = {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::green)};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        make(threeScenes());
        const Scene all[] = {one, two, three};
        for (int i = 0; i < 3; ++i)
            dispatch(OveltaVidmixStore::worldAction(current(all[i]), SceneActions::ChangeColor{colours[i]}));
        advance(200ms);
        StoryboardItemView* dragged = tile(all[row.dragged]);
        StoryboardItemView* crossed = tile(all[row.crossed]);
        const QPoint start = onPlate(dragged);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport(), start + QPoint(100, 0));
        QTest::mouseMove(viewport(), start + QPoint(200, 0));
        settle();
        // Where the two overlap, near their top edge: clear of both captions.
        const QRectF overlap = dragged->sceneBoundingRect() & crossed->sceneBoundingRect();
        ASSERT_GT(overlap.width(), 100.0);
        const QPointF probe(overlap.center().x(), overlap.top() + 14);
        const auto topTile = [&] {
            for (QGraphicsItem* item : view->storyboard()->scene()->items(probe))
                if (auto* found = dynamic_cast<StoryboardItemView*>(item))
                    return found;
            return static_cast<StoryboardItemView*>(nullptr);
        };
        const auto shown = [&] { return view->storyboard()->grab().toImage().pixelColor(onScreen(probe)); };
        EXPECT_EQ(topTile(), dragged);
        EXPECT_EQ(shown(), colours[row.dragged]) << "the dragged tile is drawn above";

        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, start + QPoint(200, 0));
        settle();
        ASSERT_EQ(current(all[row.dragged]).offsetOnDesk, all[row.dragged].offsetOnDesk + QPointF(200, 0));
        EXPECT_EQ(dragged->zValue(), row.dragged) << "back in its place";
        EXPECT_EQ(topTile(), crossed);
        EXPECT_EQ(shown(), colours[row.crossed]);
        store->undoManager()->removeAllActions();
        view.reset();
    }
}

TEST_F(Tiles, ADragThatLosesItsReleaseLeavesTheTileAtRest) {
    // The tile's desk state is kept for the process: a tile gone mid-drag, or one whose mouse was taken, must not
    // leave its move in it for the next tile of the scene.
    enum class Loss { sceneRemovedAndBack, storyboardMadeAgain, mouseTaken, storyboardHidden };
    struct Case {
        const char* name;
        Loss loss;
    };
    const Case cases[] = {
        {"scene removed, then the removal undone", Loss::sceneRemovedAndBack},
        {"storyboard made again", Loss::storyboardMadeAgain},
        {"mouse taken by another item", Loss::mouseTaken},
        // Minimised (Hide), or the desk shown in its place: shown again, no drag goes on.
        {"storyboard hidden, then shown again", Loss::storyboardHidden},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        make(threeScenes());
        const QPointF before = tile(two)->scenePos();
        const QPoint start = onPlate(tile(two));
        QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport(), start + QPoint(40, -25));
        settle();
        ASSERT_EQ(tile(two)->state()->offsetWhileDragging.get(), QSizeF(40, -25));

        switch (row.loss) {
        case Loss::sceneRemovedAndBack:
            store->dispatch(scenesAction(SceneListActions::Remove{current(two)}), QStringLiteral("Remove Scene"));
            settle();
            ASSERT_EQ(tile(two), nullptr);
            store->undoManager()->undo();
            settle();
            break;
        case Loss::storyboardMadeAgain:
            view.reset();
            view = std::make_unique<StoryboardView>(scenes, settings, ui, false, LayerContexts::forWorkspace(),
                                                    nullptr, editorData);
            view->resize(1000, 700);
            view->show();
            settle();
            break;
        case Loss::mouseTaken:
            ASSERT_NE(view->storyboard()->scene()->mouseGrabberItem(), nullptr);
            view->storyboard()->scene()->mouseGrabberItem()->ungrabMouse();
            settle();
            break;
        case Loss::storyboardHidden:
            view->hide();
            settle();
            break;
        }
        // The release lands elsewhere.
        QWidget elsewhere;
        QTest::mouseRelease(&elsewhere, Qt::LeftButton);
        settle();
        if (row.loss == Loss::storyboardHidden) {
            view->show();
            settle();
            EXPECT_EQ(view->storyboard()->scene()->mouseGrabberItem(), nullptr) << "the tile still takes the mouse";
        }

        ASSERT_NE(tile(two), nullptr);
        EXPECT_EQ(tile(two)->state()->offsetWhileDragging.get(), QSizeF(0, 0));
        EXPECT_EQ(tile(two)->scenePos(), before);
        EXPECT_EQ(tile(two)->zValue(), 1) << "back in its place in the stack";
        EXPECT_EQ(current(two).offsetOnDesk, QPointF(0, 0)) << "nothing moved in the store";
        store->undoManager()->removeAllActions();
        view.reset();
    }
}

TEST_F(Tiles, RenamingWritesEveryKeystrokeWithoutUndoAndEscRestores) {
    make(threeScenes());
    EditableText* name = tile(two)->nameText();
    std::vector<QString> names;
    auto watch = scenes->statePublisher().sink([&](const SceneList& list) { names.push_back(list.scenes[1].name); });
    names.clear();

    // Through the storyboard, as the window delivers them: the click on the name, the keys to the focus.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const QPointF nameCentre = tile(two)->caption()->mapToScene(
        QPointF(name->shownText()->mapTo(tile(two)->caption()->widget(), name->shownText()->rect().center())));
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, onScreen(nameCentre));
    ASSERT_TRUE(name->isEditing());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("AB"));
    settle();
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("TwoA"), QStringLiteral("TwoAB")}));
    EXPECT_FALSE(store->undoManager()->canUndo()) << "a rename in place is no undo step";
    EXPECT_EQ(store->state().scenes.selectedSceneID, one.id()) << "clicking the name does not select";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(name->isEditing());
    EXPECT_EQ(current(two).name, QStringLiteral("Two"));
    EXPECT_EQ(name->shownText()->text(), QStringLiteral("Two"));

    // Renamed elsewhere: the tile shows it.
    dispatch(OveltaVidmixStore::worldAction(current(two), SceneActions::ChangeName{QStringLiteral("Interview")}));
    EXPECT_EQ(name->shownText()->text(), QStringLiteral("Interview"));
}

TEST_F(Tiles, TheArrowOpensTheScenesDeskWithoutAnUndoStep) {
    make(threeScenes());
    StoryboardIconButton* arrow = tile(three)->showSceneButton();
    EXPECT_EQ(arrow->size(), QSize(48, 48));
    EXPECT_EQ(arrow->toolTip(), QStringLiteral("Edit"));
    // The accent colour while the pointer is over it, the constants' white otherwise.
    const QColor resting = ObservableConstants().whiteColour.get();
    EXPECT_EQ(arrow->tint(), resting);
    QEnterEvent enter(QPointF(24, 24), QPointF(24, 24), arrow->mapToGlobal(QPointF(24, 24)));
    QCoreApplication::sendEvent(arrow, &enter);
    EXPECT_EQ(arrow->tint(), QApplication::palette().color(QPalette::Highlight));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(arrow, &leave);
    EXPECT_EQ(arrow->tint(), resting);

    QTest::mouseClick(arrow, Qt::LeftButton);
    settle();
    EXPECT_EQ(store->state().scenes.selectedSceneID, three.id());
    EXPECT_TRUE(store->state().scenes.showSelectedOnDesk);
    EXPECT_FALSE(store->undoManager()->canUndo());
    EXPECT_TRUE(view->showingDesk());
}

TEST_F(Tiles, TheThumbnailOnDiskAndThenLiveFramesAreShownInTheTile) {
    WorldState state = threeScenes();
    // Saved by an earlier run: red for "Two"; "Three" has a file that is no picture; "One" has none.
    const QString thumbnails = folder.filePath(QStringLiteral("cache/Ovelta Vidmixer"));
    ASSERT_TRUE(QDir().mkpath(thumbnails));
    QImage red(320, 180, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(thumbnails + QLatin1Char('/') + two.id().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".png")));
    QFile notAPicture(thumbnails + QLatin1Char('/') + three.id().toString(QUuid::WithoutBraces).toUpper() +
                      QStringLiteral(".png"));
    ASSERT_TRUE(notAPicture.open(QIODevice::WriteOnly));
    notAPicture.write("not a picture");
    notAPicture.close();

    make(std::move(state));
    advance(200ms);
    const QImage shown = view->storyboard()->grab().toImage();
    // The plate's corner, clear of the caption: the thumbnail where there is one, else the scene's colour.
    const auto at = [&](const Scene& scene) { return shown.pixelColor(onScreen(tile(scene)->mapToScene(QPointF(30, 30)))); };
    EXPECT_EQ(at(two), QColor(Qt::red));
    EXPECT_EQ(at(one), current(one).color);
    EXPECT_EQ(at(three), current(three).color);

    // A live frame of the selected scene replaces what its tile showed.
    tile(one)->state()->takePreviewFrame(testing_support::solidFrame(Qt::green, 320, 180));
    tile(two)->state()->takePreviewFrame(testing_support::solidFrame(Qt::blue, 320, 180));
    advance(200ms);
    const QImage live = view->storyboard()->grab().toImage();
    EXPECT_EQ(live.pixelColor(onScreen(tile(one)->mapToScene(QPointF(30, 30)))), QColor(Qt::green));
    EXPECT_EQ(live.pixelColor(onScreen(tile(two)->mapToScene(QPointF(30, 30)))), QColor(Qt::blue));
}

TEST_F(Tiles, ATileDrawsItsPreviewAgainForANewFrameOrSizeAndNotWhenNothingChanged) {
    make(threeScenes());
    advance(200ms);
    const auto paint = [&] { return view->storyboard()->grab().toImage(); };
    const auto at = [&](const QImage& shown, const Scene& scene) {
        return shown.pixelColor(onScreen(tile(scene)->mapToScene(QPointF(30, 30))));
    };
    const auto renders = [&] {
        std::vector<std::uint64_t> counts;
        for (const Scene& scene : {one, two, three})
            counts.push_back(tile(scene)->preview()->renders());
        return counts;
    };
    paint();
    const std::vector<std::uint64_t> first = renders();

    // At rest: ticks and repaints draw no preview again.
    advance(1000ms);
    paint();
    EXPECT_EQ(renders(), first);

    // A new frame of one scene: its tile alone draws it.
    const platform::VideoFrame green = testing_support::solidFrame(Qt::green, 320, 180);
    tile(one)->state()->takePreviewFrame(green);
    advance(100ms);
    QImage shown = paint();
    EXPECT_EQ(at(shown, one), QColor(Qt::green));
    EXPECT_EQ(renders(), (std::vector<std::uint64_t>{first[0] + 1, first[1], first[2]}));

    // The same frame again (the output did not change): nothing to draw.
    tile(one)->state()->takePreviewFrame(green);
    advance(100ms);
    paint();
    EXPECT_EQ(renders(), (std::vector<std::uint64_t>{first[0] + 1, first[1], first[2]}));

    // A new colour of a scene shows on its plate; its preview is not drawn again for it.
    tile(two)->sceneSlice()->dispatch(SceneActions::ChangeColor{QColor(Qt::magenta)});
    advance(100ms);
    shown = paint();
    EXPECT_EQ(at(shown, two), QColor(Qt::magenta));
    EXPECT_EQ(renders(), (std::vector<std::uint64_t>{first[0] + 1, first[1], first[2]}));

    // A new size: the preview is drawn for it.
    tile(three)->state()->fitRect.set(QRectF(0, 0, 200, 120));
    advance(100ms);
    paint();
    EXPECT_EQ(renders(), (std::vector<std::uint64_t>{first[0] + 1, first[1], first[2] + 1}));
}

TEST_F(Tiles, TheirIconsAreDrawnOnceHoweverOftenTheyPaint) {
    make(threeScenes());
    advance(200ms);
    view->storyboard()->grab();
    const std::uint64_t drawn = templateImagesDrawn();
    for (int frame = 0; frame < 20; ++frame) {
        // Each new preview frame repaints the whole tile, its caption and arrow with it.
        tile(one)->state()->takePreviewFrame(testing_support::solidFrame(frame % 2 ? Qt::green : Qt::blue, 320, 180));
        advance(40ms);
        view->storyboard()->grab();
        tile(one)->showSceneButton()->grab();
    }
    EXPECT_EQ(templateImagesDrawn(), drawn);
}

TEST_F(Tiles, TheCachedCaptionShowsEachChangeOfTheNameAndTheArrow) {
    make(threeScenes());
    advance(200ms);
    StoryboardItemView* shown = tile(two);
    const auto caption = [&] {
        const QRect area = view->storyboard()->mapFromScene(shown->caption()->sceneBoundingRect()).boundingRect();
        return view->storyboard()->grab().toImage().copy(area);
    };
    const QImage at = caption();
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<void()> back;
    };
    StoryboardIconButton* arrow = shown->showSceneButton();
    const std::vector<Case> cases{
        {"renamed elsewhere to a name of the same length",
         [&] { dispatch(OveltaVidmixStore::worldAction(current(two), SceneActions::ChangeName{QStringLiteral("Tvo")})); },
         [&] { dispatch(OveltaVidmixStore::worldAction(current(two), SceneActions::ChangeName{QStringLiteral("Two")})); }},
        {"the pointer over the arrow",
         [&] {
             QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
             QApplication::sendEvent(arrow, &enter);
             settle();
         },
         [&] {
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(arrow, &leave);
             settle();
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        row.change();
        EXPECT_NE(caption(), at) << "the new look, not the cached one";
        row.back();
        EXPECT_EQ(caption(), at);
    }
}

// ---- Drops

QMimeData* filesData(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

TEST_F(Tiles, FilesDroppedOnATileGoIntoItsSceneAndOnTheStoryboardMakeANewScene) {
    struct Case {
        const char* name;
        bool overTile;
        QList<QUrl> urls;
        bool accepted;
        QList<QUrl> received = {}; // the handler's files when they are not urls
    };
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/movie.mov"));
    const QUrl otherHost(QStringLiteral("file://fileserver/tmp/movie.mov"));
    const QUrl thisHost(QStringLiteral("file://") + QSysInfo::machineHostName() + QStringLiteral("/tmp/movie.mov"));
    const Case cases[] = {
        {"LocalFileOnATile", true, {local}, true},
        {"LocalFileOnTheStoryboard", false, {local}, true},
        {"RemoteAddressOnATile", true, {QUrl(QStringLiteral("https://example.org/a.mov"))}, false},
        {"RemoteAddressOnTheStoryboard", false, {QUrl(QStringLiteral("https://example.org/a.mov"))}, false},
        // Read here, "//fileserver/tmp/movie.mov" would be the local /fileserver/tmp/movie.mov.
        {"FileOfAnotherHostOnATile", true, {otherHost}, false},
        {"FileOfAnotherHostOnTheStoryboard", false, {otherHost}, false},
        {"OnlyTheLocalFileOfAMixedDrag", true, {otherHost, local}, true, {local}},
        {"FileNamingLocalhost", false, {QUrl(QStringLiteral("file://localhost/tmp/movie.mov"))}, true, {local}},
        {"FileNamingThisHost", true, {thisHost}, true, {local}},
        // Opened, the path would end at the NUL: another file.
        {"PathWithANul", true, {QUrl(QStringLiteral("file:///tmp/movie.mov%00.txt"))}, false},
    };
    make(threeScenes());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        DropHandlers::lastDrops().clear();
        StoryboardItemView* target = tile(three);
        const QPoint at = row.overTile ? onPlate(target) : onScreen(QPointF(0, -230));
        std::unique_ptr<QMimeData> data(filesData(row.urls));

        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport(), &move);
        EXPECT_EQ(move.isAccepted(), row.accepted);
        // Only the target the files would go to lights up.
        EXPECT_EQ(target->dropActive(), row.accepted && row.overTile);
        EXPECT_EQ(view->dropActive(), row.accepted && !row.overTile);
        advance(1s);
        EXPECT_EQ(target->dropOutline()->outlineOpacity(), row.accepted && row.overTile ? 1.0 : 0.0);
        EXPECT_EQ(view->dropOutline()->outlineOpacity(), row.accepted && !row.overTile ? 1.0 : 0.0);

        QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport(), &drop);
        settle();
        EXPECT_FALSE(target->dropActive());
        EXPECT_FALSE(view->dropActive());
        if (!row.accepted) {
            EXPECT_TRUE(DropHandlers::lastDrops().empty());
            continue;
        }
        ASSERT_EQ(DropHandlers::lastDrops().size(), 1u);
        EXPECT_EQ(DropHandlers::lastDrops().front().files, row.received.isEmpty() ? row.urls : row.received);
        const auto scene = DropHandlers::lastDrops().front().scene.lock();
        if (row.overTile) {
            // Into the tile's scene, not the selected one.
            ASSERT_NE(scene, nullptr);
            EXPECT_EQ(scene->state().id(), three.id());
        } else {
            EXPECT_EQ(scene, nullptr);
        }
    }
}

} // namespace
} // namespace storyboard_tests

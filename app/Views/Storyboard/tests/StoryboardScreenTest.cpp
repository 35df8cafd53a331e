// The storyboard in the workspace window on the X server, with the application delegate over a real store: the
// window's size reaches the storyboard layout as the fitted frame's size, "Layout Workspace" then packs every tile
// inside the storyboard, and the first-run scenes as the user first sees them. With VIDMIXER_SCREENSHOTS set, the
// window is saved there as "storyboard.png".
#include "app/Delegate/AppDelegate.h"
#include "app/Delegate/MainMenu.h"
#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/EditableText.h"
#include "app/Views/Properties/Properties.h"
#include "app/Views/Scene/ScenesListEditor.h"
#include "app/Views/Scene/SingleSceneEditor.h"
#include "app/Views/Storyboard/StoryboardItemView.h"
#include "app/Views/Storyboard/StoryboardView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"
#include "app/Views/Workspace/WorkspaceView.h"
#include "app/Views/ViewBasedRendering/SceneView.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"

#include "testing/ScopedEnvironment.h"
#include "testing/SolidFrames.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>

#include <cmath>
#include <set>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace mbw;

// How long the window manager may take to map or resize a window.
constexpr int kWindowManagerWait = 30000; // far above the usual; a loaded machine holds the server back

class StoryboardOnScreen : public ::testing::Test {
protected:
    StoryboardOnScreen() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~StoryboardOnScreen() override { Logging::setShared(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        cache.emplace("XDG_CACHE_HOME", folder.filePath(QStringLiteral("cache")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("frames")));
        defaults = std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf")));
        platform::UserDefaults::setStandard(defaults);
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        delegate = std::make_unique<AppDelegate>(AppAudioParts{});
        setSharedApplicationDelegate(delegate.get());
        installStoryboard();
        clock.settle();
    }

    void TearDown() override {
        WorkspaceController::setShared(nullptr);
        WorkspaceSlots::shared() = WorkspaceSlots::defaults();
        setSharedApplicationDelegate(nullptr);
        settle();
        // The tiles' desk states hold slices of this test's store; they must not outlive it (nor the logging).
        TransientStateHolder::shared().streamStates.clear();
        if (store)
            store->undoManager()->removeAllActions();
        delegate.reset();
        store.reset();
        OveltaVidmixStore::setShared(nullptr);
        settle();
        GeneralUIState::shared()->workspaceSize = QSizeF(0, 0);
        platform::UserDefaults::setStandard(nullptr);
    }

    // The store and slices the main start makes; the workspace shown over them. `firstRun`: the first-run scenes
    // are made before the window shows, as at the program's first start.
    void start(WorldState state, bool firstRun = false) {
        store = OveltaVidmixStore::create(std::move(state), delegate->undoManager);
        store->setOnlyNamedActions(true);
        OveltaVidmixStore::setShared(store);
        delegate->store = store;
        delegate->worldSlice = store->worldSlice();
        delegate->sceneListSlice = sceneListSlice(store);
        delegate->videoSettingsSlice = videoSettingsSlice(store);
        delegate->recordingSlice = recordingSlice(store);
        // The program's capturers: the desk shows its pictures live.
        delegate->capturerFactory = MBWCapturerFactory<WorldState>::create(
            *store->streamStateAndActions(), store->lifecycleManager(), applicationCapturerMakers<WorldState>());
        clock.settle();
        if (firstRun)
            delegate->resetScenesToDefaults();
        delegate->showWorkspace();
        ASSERT_NE(WorkspaceController::shared(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), kWindowManagerWait));
        settle();
        ASSERT_NE(storyboard(), nullptr) << "the storyboard is in the middle pane";
    }

    KeyAndMainWindow* window() const { return WorkspaceController::shared()->window(); }
    WorkspaceView* workspace() const { return dynamic_cast<WorkspaceView*>(window()->centralWidget()); }
    StoryboardView* storyboard() const { return window()->findChild<StoryboardView*>(); }

    void settle() {
        clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(20);
        clock.settle();
    }

    void resizeTo(QSize size) {
        window()->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window()->size() == size; }, kWindowManagerWait)) << size.width();
        settle();
    }

    std::vector<QPointF> deskOffsets() const {
        std::vector<QPointF> offsets;
        for (const Scene& scene : store->state().scenes.scenes)
            offsets.push_back(scene.offsetOnDesk);
        return offsets;
    }

    // "Layout Workspace" from the storyboard's context menu; waits for the packing on the background queue.
    void layOutFromTheMenu() {
        const std::vector<QPointF> before = deskOffsets();
        std::unique_ptr<QMenu> menu(workspaceContextMenu(delegate->sceneListSlice));
        QAction* layout = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Layout Workspace"))
                layout = action;
        ASSERT_NE(layout, nullptr);
        layout->trigger();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                clock.settle();
                return deskOffsets() != before;
            },
            kWindowManagerWait));
        settle();
    }

    // The part of the storyboard the user sees, in scene coordinates.
    QRectF visibleArea() const {
        const QGraphicsView* canvas = storyboard()->storyboard();
        return canvas->mapToScene(canvas->viewport()->rect()).boundingRect();
    }

    // Every tile lies wholly inside the visible part of the storyboard's frame.
    void expectEveryTileInside() {
        StoryboardView* view = storyboard();
        const QRectF area = visibleArea();
        ASSERT_FALSE(view->tiles().empty());
        for (StoryboardItemView* tile : view->tiles()) {
            SCOPED_TRACE(tile->sceneSlice()->state().name.toStdString());
            EXPECT_TRUE(area.contains(tile->sceneBoundingRect()))
                << tile->sceneBoundingRect().x() << ", " << tile->sceneBoundingRect().y() << " in " << area.width()
                << " x " << area.height();
        }
    }

    QTemporaryDir folder;
    std::optional<testing_support::ScopedEnvironment> cache;
    platform::VirtualClock clock;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<OveltaVidmixStore> store;
};

// Six scenes far outside any storyboard.
WorldState sixScattered() {
    SceneList list;
    for (int i = 0; i < 6; ++i) {
        Scene scene(QStringLiteral("Scene %1").arg(i + 1), {});
        scene.offsetOnDesk = QPointF(1500 + 40 * i, -900);
        list.addScene(scene, i == 0);
    }
    return WorldState(list);
}

TEST_F(StoryboardOnScreen, TheWindowsSizeReachesTheLayoutAsTheFrameAndLayoutWorkspacePacksEveryTile) {
    start(sixScattered());
    const QSize windows[] = {{1500, 900}, {1760, 820}};
    for (const QSize& size : windows) {
        SCOPED_TRACE(size.width());
        resizeTo(size);
        const QWidget* frame = storyboard()->frame();
        const QSizeF reported = GeneralUIState::shared()->workspaceSize;
        EXPECT_EQ(reported, QSizeF(frame->size()));
        EXPECT_NE(reported, QSizeF(workspace()->storyboardArea()->size())) << "the fitted frame, not the area";
        EXPECT_NEAR(reported.width() / reported.height(), 16.0 / 9.0, 0.01);

        layOutFromTheMenu();
        expectEveryTileInside();
        // Scatter them again for the next size.
        for (const Scene& scene : store->state().scenes.scenes)
            store->dispatch(WorldActions::Scenes{SceneListActions::SceneAction{
                scene, SceneActions::SetDeskOffset{QPointF(1500, -900)}}});
        settle();
    }
}

// A window too narrow for three columns: the layout still lays every tile out, in the two that fit; the tiles
// scroll down with the first row shown whole, and the scroll bar beside them brings no sideways one.
TEST_F(StoryboardOnScreen, ANarrowWindowGetsTheTilesLaidOutInTheColumnsThatFitScrollingDown) {
    start(sixScattered());
    resizeTo(QSize(1250, 850));
    ASSERT_LT(GeneralUIState::shared()->workspaceSize.width(), 3 * 320.0) << "the case needs a narrow storyboard";
    layOutFromTheMenu();
    settle();
    StoryboardView* view = storyboard();
    QGraphicsView* canvas = view->storyboard();
    std::set<double> columns;
    for (StoryboardItemView* tile : view->tiles())
        columns.insert(std::round(tile->sceneBoundingRect().center().x()));
    EXPECT_EQ(columns.size(), 2u);
    for (std::size_t a = 0; a < view->tiles().size(); ++a)
        for (std::size_t b = a + 1; b < view->tiles().size(); ++b)
            EXPECT_FALSE(view->tiles()[a]->sceneBoundingRect().intersects(view->tiles()[b]->sceneBoundingRect()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->verticalScrollBar()->isVisible(); }, kWindowManagerWait));
    EXPECT_FALSE(canvas->horizontalScrollBar()->isVisible()) << "the two columns fit beside the vertical bar";
    const QRectF shown = visibleArea();
    for (StoryboardItemView* tile : view->tiles()) {
        if (tile->sceneSlice()->state().id() == store->state().scenes.scenes.front().id()) {
            EXPECT_TRUE(shown.contains(tile->sceneBoundingRect())) << "the first row shows whole";
        }
        EXPECT_GE(tile->sceneBoundingRect().left(), shown.left());
        EXPECT_LE(tile->sceneBoundingRect().right(), shown.right());
    }
}

TEST_F(StoryboardOnScreen, TheFirstRunScenes) {
    start(WorldState());
    resizeTo(QSize(1600, 900));
    delegate->resetScenesToDefaults();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.settle();
            return store->state().scenes.scenes.size() == 6 && !store->state().scenes.itemsNotLaidOut();
        },
        kWindowManagerWait));
    // The selected scene's outline fades in.
    clock.scheduler()->advance(std::chrono::seconds(1), [this] { clock.settle(); });
    settle();
    StoryboardView* view = storyboard();
    ASSERT_EQ(view->tiles().size(), 6u);
    expectEveryTileInside();
    for (StoryboardItemView* tile : view->tiles()) {
        SCOPED_TRACE(tile->sceneSlice()->state().name.toStdString());
        // The whole name is shown, inside its tile.
        const QLabel* name = tile->nameText()->shownText();
        EXPECT_EQ(name->text(), tile->sceneSlice()->state().name);
        EXPECT_LE(name->sizeHint().width(), name->width());
        EXPECT_LE(tile->caption()->size().width(), tile->boundingRect().width());
        const bool selected = tile->sceneSlice()->state().id() == store->state().scenes.selectedSceneID;
        EXPECT_EQ(tile->selectionBorder()->borderOpacity(), selected ? 1.0 : 0.0);
    }

    // The selected tile's outline is yellow while the workspace is the key window, grey while another one is.
    StoryboardItemView* selected = view->tiles().front();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), kWindowManagerWait));
    settle();
    EXPECT_EQ(selected->selectionBorder()->borderColor(), SelectionBorderItem::keyColor());
    {
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, kWindowManagerWait));
        settle();
        EXPECT_EQ(selected->selectionBorder()->borderColor(), SelectionBorderItem::notKeyColor());
    }
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window(), kWindowManagerWait));
    settle();
    EXPECT_EQ(selected->selectionBorder()->borderColor(), SelectionBorderItem::keyColor());

    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty()) {
        // The selected scene live, as the program output would show it.
        selected->state()->takePreviewFrame(testing_support::redBlueFrame(1920, 1080));
        clock.scheduler()->advance(std::chrono::milliseconds(200), [this] { clock.settle(); });
        QTest::qWait(200);
        const QString folderPath = QString::fromLocal8Bit(screenshots);
        QGuiApplication::primaryScreen()->grabWindow(0).save(folderPath + QStringLiteral("/storyboard-screen.png"));
        window()->grab().save(folderPath + QStringLiteral("/storyboard.png"));
    }

    // Opened on the desk: the desk fills the frame, the back button waits faintly in the corner.
    selected->showScene();
    clock.scheduler()->advance(std::chrono::seconds(1), [this] { clock.settle(); });
    settle();
    ASSERT_NE(view->desk(), nullptr);
    EXPECT_TRUE(view->desk()->isVisible());
    EXPECT_FALSE(view->storyboard()->isVisible());
    ASSERT_NE(view->backButton(), nullptr);
    EXPECT_TRUE(view->backButton()->isVisible());
    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty()) {
        QTest::qWait(200);
        window()->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/storyboard-desk.png"));
    }
}

// At the first start the scenes exist before the window has a size to lay them out in: the first window is large
// enough for them, and they are laid out as soon as it shows, not left on one spot.
TEST_F(StoryboardOnScreen, TheFirstStartsScenesAreLaidOutInTheFirstWindow) {
    start(WorldState(), true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.settle();
            return !store->state().scenes.itemsNotLaidOut();
        },
        kWindowManagerWait));
    settle();
    StoryboardView* view = storyboard();
    ASSERT_EQ(view->tiles().size(), 6u);
    expectEveryTileInside();
    for (std::size_t a = 0; a < view->tiles().size(); ++a)
        for (std::size_t b = a + 1; b < view->tiles().size(); ++b)
            EXPECT_FALSE(view->tiles()[a]->sceneBoundingRect().intersects(view->tiles()[b]->sceneBoundingRect()))
                << a << " and " << b;
}

TEST_F(StoryboardOnScreen, ATileAndTheEmptyStoryboardOpenTheWorkspacesContextMenu) {
    start(sixScattered());
    resizeTo(QSize(1500, 900));
    layOutFromTheMenu();
    StoryboardView* view = storyboard();
    QWidget* viewport = view->storyboard()->viewport();
    const QPointF onTile = view->tiles().front()->mapToScene(QPointF(20, 20));
    for (const QPoint& at : {view->storyboard()->mapFromScene(onTile), QPoint(5, 5)}) {
        SCOPED_TRACE(testing::Message() << at.x() << ", " << at.y());
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QStringList items;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                items << action->text();
        EXPECT_EQ(items, (QStringList{QStringLiteral("Deselect All Scenes"), QStringLiteral("Layout Workspace"),
                                      QStringLiteral("Clear all Scenes")}));
        menu->close();
        settle();
    }
}

// The whole workspace as the program shows it: the scene list and the scene's inputs on the left, the storyboard in
// the middle, the properties of the selected window input on the right. With VIDMIXER_SCREENSHOTS set, the window
// is saved there as "workspace-panes.png".
TEST_F(StoryboardOnScreen, TheWorkspaceShowsItsThreePanesWithAWindowInputSelected) {
    installScenesList();
    installSingleSceneEditor();
    installProperties();
    SceneList list;
    const auto terminal = std::make_shared<WindowStream>(QStringLiteral("Terminal"));
    Scene first(QStringLiteral("Interview"), {terminal});
    first.selectedStreamID = terminal->id();
    list.addScene(first, true);
    list.addScene(Scene(QStringLiteral("Closing credits"), {}), false);
    start(WorldState(list));
    resizeTo(QSize(1600, 900));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.settle();
            return !store->state().scenes.itemsNotLaidOut();
        },
        kWindowManagerWait));
    settle();

    const QStringList panes{QStringLiteral("scenesList")};
    for (const QString& name : panes)
        EXPECT_NE(window()->findChild<QWidget*>(name), nullptr) << name.toStdString();
    bool streamHeader = false;
    for (const QLabel* label : window()->findChildren<QLabel*>())
        streamHeader = streamHeader || (label->isVisible() && label->text() == QStringLiteral("Stream - Terminal"));
    EXPECT_TRUE(streamHeader) << "the selected input's properties are shown";

    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty()) {
        QTest::qWait(200);
        window()->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/workspace-panes.png"));
    }
}


// A renamed scene's caption takes the new name's size: the whole name shown, centred in its tile, on a plate around
// it; while the name is edited, the field and the arrow under it lie inside the caption too.
TEST_F(StoryboardOnScreen, ATileCaptionFollowsItsNameAndItsEditing) {
    start(sixScattered());
    resizeTo(QSize(1500, 900));
    layOutFromTheMenu();
    StoryboardItemView* tile = storyboard()->tiles().front();
    const auto expectCaptionFits = [&](const char* when) {
        SCOPED_TRACE(when);
        const QWidget* widget = tile->caption()->widget();
        const QSizeF caption = tile->caption()->size();
        // The proxy shows the whole widget, which shows the whole name.
        EXPECT_EQ(caption, QSizeF(widget->size()));
        EXPECT_GE(widget->width(), widget->sizeHint().width());
        EXPECT_GE(tile->nameText()->width(), tile->nameText()->sizeHint().width());
        const QRect button = tile->showSceneButton()->geometry();
        EXPECT_TRUE(widget->rect().contains(button)) << button.y() << " + " << button.height() << " in "
                                                     << widget->height();
        // Centred in the tile, the plate around it.
        const QPointF centre = tile->caption()->pos() + QPointF(caption.width() / 2, caption.height() / 2);
        EXPECT_NEAR(centre.x(), tile->boundingRect().center().x(), 1.0);
        EXPECT_NEAR(centre.y(), tile->boundingRect().center().y(), 1.0);
    };
    const QString names[] = {QStringLiteral("Very long scene name for the tile"), QStringLiteral("Q"),
                             QStringLiteral("A middling name")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        store->dispatch(WorldActions::Scenes{
            SceneListActions::SceneAction{tile->sceneSlice()->state(), SceneActions::ChangeName{name}}});
        settle();
        EXPECT_EQ(tile->nameText()->shownText()->text(), name);
        expectCaptionFits("renamed");
    }
    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty())
        window()->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/storyboard-renamed.png"));

    // Editing: a click on the name turns it into a field.
    QLabel* shown = tile->nameText()->shownText();
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->rect().center());
    settle();
    ASSERT_TRUE(tile->nameText()->isEditing());
    expectCaptionFits("editing");
    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty())
        window()->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/storyboard-editing-name.png"));
    QTest::keyClick(tile->nameText()->field(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(tile->nameText()->isEditing());
    expectCaptionFits("edited");
}

// The first window's three columns are full: a duplicate of the third scene goes to the first free cell to its right,
// past the frame's edge. The storyboard grows to reach it and scrolls it into view, selection border and all; undo
// takes the copy away and the storyboard is centred again, without scroll bars.
TEST_F(StoryboardOnScreen, ADuplicateOfTheLastTileInARowIsBroughtIntoView) {
    start(WorldState(), true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.settle();
            return store->state().scenes.scenes.size() == 6 && !store->state().scenes.itemsNotLaidOut();
        },
        kWindowManagerWait));
    settle();
    StoryboardView* view = storyboard();
    QGraphicsView* canvas = view->storyboard();
    const auto tileOf = [&](const QUuid& id) -> StoryboardItemView* {
        for (StoryboardItemView* tile : view->tiles())
            if (tile->sceneSlice()->state().id() == id)
                return tile;
        return nullptr;
    };
    const auto noScrollBars = [&] {
        return !canvas->horizontalScrollBar()->isVisible() && !canvas->verticalScrollBar()->isVisible();
    };
    expectEveryTileInside();
    EXPECT_TRUE(noScrollBars()) << "every tile in the frame: nothing to scroll";

    const Scene third = store->state().scenes.scenes[2];
    StoryboardItemView* original = tileOf(third.id());
    ASSERT_NE(original, nullptr);
    for (StoryboardItemView* tile : view->tiles())
        ASSERT_LE(tile->sceneBoundingRect().right(), original->sceneBoundingRect().right() + 1)
            << "the third scene ends its row";
    store->dispatch(WorldActions::Scenes{SceneListActions::Select{third.id()}});
    settle();
    delegate->duplicate();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return store->state().scenes.scenes.size() == 7 && view->tiles().size() == 7;
        },
        kWindowManagerWait));
    // The selection border fades in.
    clock.scheduler()->advance(std::chrono::seconds(1), [this] { clock.settle(); });
    settle();
    const Scene copy = store->state().scenes.scenes.back();
    ASSERT_EQ(store->state().scenes.selectedSceneID, copy.id());
    StoryboardItemView* copied = tileOf(copy.id());
    ASSERT_NE(copied, nullptr);
    EXPECT_FALSE(copied->sceneBoundingRect().intersects(original->sceneBoundingRect()));
    EXPECT_GT(copied->sceneBoundingRect().left(), original->sceneBoundingRect().left()) << "to its right";
    const QRectF shown = visibleArea();
    EXPECT_TRUE(shown.contains(copied->sceneBoundingRect()))
        << copied->sceneBoundingRect().x() << " + " << copied->sceneBoundingRect().width() << " in " << shown.x()
        << " + " << shown.width();
    EXPECT_TRUE(canvas->sceneRect().contains(copied->sceneBoundingRect()));
    EXPECT_FALSE(noScrollBars()) << "the storyboard is wider than its frame now";
    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty())
        window()->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/storyboard-duplicate.png"));

    store->undoManager()->undo();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return view->tiles().size() == 6;
        },
        kWindowManagerWait));
    settle();
    EXPECT_TRUE(noScrollBars());
    const QRectF centred = visibleArea();
    EXPECT_NEAR(centred.center().x(), 0.0, 1.0);
    EXPECT_NEAR(centred.center().y(), 0.0, 1.0);
    EXPECT_EQ(centred.size(), QSizeF(view->frame()->size()));
    expectEveryTileInside();
}

// On the desk of a scene without inputs a click reaches the frame: every scene is deselected (one "Deselect All"
// step) and the storyboard comes back, as from an empty part of the storyboard.
TEST_F(StoryboardOnScreen, AClickOnTheDeskOfASceneWithoutInputsReturnsToTheStoryboard) {
    start(sixScattered());
    resizeTo(QSize(1500, 900));
    layOutFromTheMenu();
    StoryboardView* view = storyboard();
    view->tiles().front()->showScene();
    clock.scheduler()->advance(std::chrono::seconds(1), [this] { clock.settle(); });
    settle();
    ASSERT_NE(view->desk(), nullptr);
    ASSERT_TRUE(store->state().scenes.showSelectedOnDesk);

    QWidget* desk = view->desk()->viewport();
    QTest::mouseClick(desk, Qt::LeftButton, {}, desk->rect().center() + QPoint(0, desk->height() / 4));
    clock.scheduler()->advance(std::chrono::seconds(1), [this] { clock.settle(); });
    settle();
    EXPECT_FALSE(store->state().scenes.selectedSceneID.has_value());
    EXPECT_FALSE(store->state().scenes.showSelectedOnDesk);
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Deselect All"));
    EXPECT_FALSE(view->showingDesk());
    EXPECT_TRUE(view->storyboard()->isVisible());
    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty())
        window()->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/storyboard-after-desk-click.png"));
}

// Asks the window manager to bring `window` back, as a task bar does (_NET_ACTIVE_WINDOW from a pager).
void activateFromTaskBar(QWidget* window) {
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const char name[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom->atom;
    event.data.data32[0] = 2; // from a pager
    event.data.data32[1] = XCB_CURRENT_TIME;
    std::free(atom);
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Hide (Ctrl+H) sends the workspace to the task bar; shown again, from the Window menu or the task bar, every tile
// still shows its name and its arrow, drawn as before.
TEST_F(StoryboardOnScreen, AfterHideAndShowEveryTileShowsItsNameAndArrow) {
    delegate->setMainMenu(makeMainMenu(*delegate));
    start(sixScattered());
    resizeTo(QSize(1500, 900));
    layOutFromTheMenu();
    StoryboardView* view = storyboard();
    ASSERT_EQ(view->tiles().size(), 6u);
    // The name and the arrow (white, or the accent colour under the pointer) on their dark plate: the bright pixels
    // inside each tile's caption, as the window draws it.
    const auto captionInk = [&] {
        const QImage shown = window()->grab().toImage();
        const QGraphicsView* canvas = view->storyboard();
        std::vector<int> counts;
        for (StoryboardItemView* tile : view->tiles()) {
            const QRect inCanvas = canvas->mapFromScene(tile->caption()->sceneBoundingRect()).boundingRect();
            const QRect area(canvas->viewport()->mapTo(window(), inCanvas.topLeft()), inCanvas.size());
            int bright = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor pixel = shown.pixelColor(x, y);
                    bright += std::max({pixel.red(), pixel.green(), pixel.blue()}) > 160 ? 1 : 0;
                }
            counts.push_back(bright);
        }
        return counts;
    };
    const std::vector<int> before = captionInk();
    for (const int bright : before)
        ASSERT_GT(bright, 100) << "a caption shows its name and arrow";

    QAction* hide = nullptr;
    for (QAction* item : window()->menuWidget()->findChildren<QAction*>())
        if (item->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_H))
            hide = item;
    ASSERT_NE(hide, nullptr) << "the Hide item";
    struct Case {
        const char* name;
        std::function<void()> showAgain;
    };
    const Case cases[] = {
        {"from the Window menu", [&] { delegate->showWorkspace(); }},
        {"from the task bar", [&] { activateFromTaskBar(window()); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        hide->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->windowHandle()->isExposed(); }, kWindowManagerWait))
            << "the window manager hid the workspace";
        settle();

        row.showAgain();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), kWindowManagerWait));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->isMinimized(); }, kWindowManagerWait));
        settle();
        // Each caption as before.
        std::vector<int> after;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                after = captionInk();
                for (std::size_t i = 0; i < after.size(); ++i)
                    if (after[i] < before[i] * 9 / 10)
                        return false;
                return true;
            },
            kWindowManagerWait));
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_GE(after[i], before[i] * 9 / 10) << "tile " << i;
    }
    if (const QByteArray screenshots = qgetenv("VIDMIXER_SCREENSHOTS"); !screenshots.isEmpty())
        window()->grab().save(QString::fromLocal8Bit(screenshots) + QStringLiteral("/storyboard-hidden-and-shown.png"));
}

// Hide (Ctrl+H) while a tile is dragged, and the workspace shown again: the release went nowhere, and the tile is at
// rest where it was, in its place in the stack, not still taking the mouse.
TEST_F(StoryboardOnScreen, HideWhileATileIsDraggedLeavesItAtRest) {
    delegate->setMainMenu(makeMainMenu(*delegate));
    start(sixScattered());
    StoryboardView* view = storyboard();
    QGraphicsView* canvas = view->storyboard();
    StoryboardItemView* tile = view->tiles().front();
    const QPointF before = tile->scenePos();
    const double stacked = tile->zValue();
    const QPoint start = canvas->mapFromScene(tile->sceneBoundingRect().topLeft() + QPointF(20, 10));
    QTest::mousePress(canvas->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(canvas->viewport(), start + QPoint(40, 20));
    settle();
    ASSERT_TRUE(tile->isDragged());
    QAction* hide = nullptr;
    for (QAction* item : window()->menuWidget()->findChildren<QAction*>())
        if (item->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_H))
            hide = item;
    ASSERT_NE(hide, nullptr) << "the Hide item";
    hide->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->windowHandle()->isExposed(); }, kWindowManagerWait))
        << "the window manager hid the workspace";
    settle();
    delegate->showWorkspace();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), kWindowManagerWait));
    settle();
    EXPECT_FALSE(tile->isDragged());
    EXPECT_EQ(canvas->scene()->mouseGrabberItem(), nullptr) << "the tile would take the next press anywhere";
    EXPECT_EQ(tile->scenePos(), before);
    EXPECT_EQ(tile->zValue(), stacked);
}

} // namespace

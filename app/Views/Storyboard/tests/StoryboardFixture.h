#pragma once
// A storyboard over a real store on a virtual clock: only named actions are undoable (as at launch), thumbnails
// are read from a temporary cache folder, drops go to the recording stand-ins. The mouse and the keyboard reach it
// through QTest, on the widgets the user would touch.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "testing/QtPrinters.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/Storyboard/StoryboardItemView.h"
#include "app/Views/Storyboard/StoryboardView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"

#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

inline void PrintTo(const QPointF& point, std::ostream* os) { *os << '(' << point.x() << ", " << point.y() << ')'; }
inline void PrintTo(const QSizeF& size, std::ostream* os) { *os << size.width() << " x " << size.height(); }
inline void PrintTo(const QRect& rect, std::ostream* os) {
    *os << '(' << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height() << ')';
}

namespace storyboard_tests {

using namespace mbw;
using namespace std::chrono_literals;

inline WorldActions scenesAction(SceneListActions action) { return WorldActions::Scenes{std::move(action)}; }

class StoryboardFixture : public ::testing::Test {
protected:
    StoryboardFixture() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~StoryboardFixture() override { Logging::setShared(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        cache.emplace("XDG_CACHE_HOME", folder.filePath(QStringLiteral("cache")).toUtf8());
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        DropHandlers::shared() = DropHandlers::recording();
        DropHandlers::lastDrops().clear();
        clock.settle();
    }

    void TearDown() override {
        view.reset();
        settle();
        // The tiles' desk states hold slices of this test's store; they must not outlive it (nor the logging).
        TransientStateHolder::shared().streamStates.clear();
        if (store)
            store->undoManager()->removeAllActions();
        store = nullptr;
        OveltaVidmixStore::setShared(nullptr);
        settle();
        GeneralUIState::shared()->workspaceSize = QSizeF(0, 0);
    }

    // Three scenes of one window input each, "One" selected.
    WorldState threeScenes() {
        one = Scene(QStringLiteral("One"), {std::make_shared<WindowStream>(QStringLiteral("a"))});
        two = Scene(QStringLiteral("Two"), {std::make_shared<WindowStream>(QStringLiteral("b"))});
        three = Scene(QStringLiteral("Three"), {std::make_shared<WindowStream>(QStringLiteral("c"))});
        one.offsetOnDesk = QPointF(-320, 0);
        three.offsetOnDesk = QPointF(320, 0);
        SceneList list;
        list.addScene(one, true);
        list.addScene(two, false);
        list.addScene(three, false);
        return WorldState(list);
    }

    // The application's store over `state`, and a storyboard of `size` over it, shown.
    void make(WorldState state, QSize size = QSize(1000, 700), bool showToolbar = false) {
        store = OveltaVidmixStore::makeShared(std::move(state), false);
        store->setOnlyNamedActions(true);
        scenes = sceneListSlice(store);
        settings = videoSettingsSlice(store);
        ui = uiStateSlice(store);
        view = std::make_unique<StoryboardView>(scenes, settings, ui, showToolbar, LayerContexts::forWorkspace(),
                                                nullptr, editorData);
        view->resize(size);
        view->show();
        settle();
    }

    void dispatch(const WorldActions& action) {
        store->dispatch(action);
        settle();
    }

    // Queued work, deferred deletions and a finished fade.
    void settle() {
        clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds by) {
        clock.scheduler()->advance(by, [this] { clock.settle(); });
        settle();
    }

    StoryboardItemView* tile(const Scene& scene) const {
        for (StoryboardItemView* tile : view->tiles())
            if (tile->sceneSlice()->state().id() == scene.id())
                return tile;
        return nullptr;
    }
    Scene current(const Scene& scene) const {
        for (const Scene& s : store->state().scenes.scenes)
            if (s.id() == scene.id())
                return s;
        return Scene::empty();
    }
    QWidget* viewport() const { return view->storyboard()->viewport(); }
    // A point of the storyboard's scene as a point of its viewport.
    QPoint onScreen(QPointF scenePoint) const { return view->storyboard()->mapFromScene(scenePoint); }
    // A point on the tile's plate, clear of its caption: near its top-left corner.
    QPoint onPlate(StoryboardItemView* tile) const { return onScreen(tile->mapToScene(QPointF(20, 20))); }

    QTemporaryDir folder;
    std::optional<testing_support::ScopedEnvironment> cache;
    platform::VirtualClock clock;
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<UISlice> ui;
    std::shared_ptr<WindowEventData> editorData = std::make_shared<WindowEventData>();
    std::unique_ptr<StoryboardView> view;
    Scene one, two, three;
};

} // namespace storyboard_tests

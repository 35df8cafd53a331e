#pragma once
// The properties pane over the application's store on a virtual clock, made as the workspace makes it: a scene
// slice of the selected scene and a slice of its selected input, both made afresh whenever the selection changes.
// Only named actions are undoable, as at launch.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "testing/QtPrinters.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Properties/Properties.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>


namespace properties_tests {

using namespace mbw;

inline WorldActions scenesAction(SceneListActions action) { return WorldActions::Scenes{std::move(action)}; }
inline WorldActions uiAction(UIActions action) { return WorldActions::Ui{std::move(action)}; }

class PropertiesFixture : public ::testing::Test {
protected:
    PropertiesFixture() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~PropertiesFixture() override { Logging::setShared(nullptr); }

    void SetUp() override { clock.settle(); }

    void TearDown() override {
        pane.reset();
        settle();
        if (store)
            store->undoManager()->removeAllActions();
        store = nullptr;
        OveltaVidmixStore::setShared(nullptr);
        settle();
    }

    // Scene "One" with inputs a and b, and scene "Two" with input c. Neither is selected, nor any input.
    WorldState twoScenes() {
        a = std::make_shared<WindowStream>(QStringLiteral("a"));
        b = std::make_shared<WindowStream>(QStringLiteral("b"));
        c = std::make_shared<WindowStream>(QStringLiteral("c"));
        one = Scene(QStringLiteral("One"), {a, b});
        one.selectedStreamID.reset();
        two = Scene(QStringLiteral("Two"), {c});
        two.selectedStreamID.reset();
        SceneList list;
        list.addScene(one, false);
        list.addScene(two, false);
        list.selectedSceneID.reset(); // the first scene added is selected
        return WorldState(list);
    }

    void makeStore(WorldState state) {
        store = OveltaVidmixStore::makeShared(std::move(state), false);
        store->setOnlyNamedActions(true);
        scenes = sceneListSlice(store);
        ui = uiStateSlice(store);
        audio = recordingSlice(store);
        video = videoSettingsSlice(store);
        settle();
    }

    // The pane over the current selection, shown in a window of the pane's size.
    void makePane() {
        pane.reset();
        settle();
        scene = sceneSlice(scenes, scenes->state().selectedScene());
        stream = selectedStreamSlice(scene);
        pane = std::make_unique<Properties>(scenes, scene, stream, ui, audio, video);
        pane->resize(320, 900);
        pane->show();
        settle();
    }

    void dispatch(const WorldActions& action) {
        store->dispatch(action);
        settle();
    }
    void dispatch(const WorldActions& action, const QString& undoName) {
        store->actionHandler()->dispatch(action, undoName);
        settle();
    }

    void settle() {
        clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    Scene current(const Scene& wanted) const {
        for (const Scene& s : store->state().scenes.scenes)
            if (s.id() == wanted.id())
                return s;
        return Scene::empty();
    }

    // Shown within the pane (hidden blocks and gone subsections are not).
    bool shows(QWidget* part) const { return part && part->isVisibleTo(pane.get()); }

    platform::VirtualClock clock;
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<UISlice> ui;
    std::shared_ptr<RecordingSlice> audio;
    std::shared_ptr<VideoSettingsSlice> video;
    std::shared_ptr<SceneSlice> scene;
    std::shared_ptr<StreamSlice> stream;
    std::unique_ptr<Properties> pane;
    StreamRef a, b, c;
    Scene one, two;
};

} // namespace properties_tests

#pragma once
// The scene editor over the application's store on a virtual clock: only named actions are undoable (as at
// launch), the add-input list comes from a stand-in capture-device registry and stand-in screens and file panel,
// and the pickers answer as each test scripts them (the process's pickers are put back afterwards).

#include "app/Model/Store/tests/AppStoreFixture.h"
#include "MBWVideo2/Model/Factories/tests/FactoryStandIns.h"

#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/DropDelegates.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Scene/SingleSceneEditor.h"

#include "MBWVideo2/Model/Factories/ObservableStreamFactories.h"

#include "Platform/Capture/FakeCaptureDeviceRegistry.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

namespace scene_editor_tests {

using namespace mbw;

class SceneEditorFixture : public store_tests::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        platform::CaptureDeviceRegistry::setCurrent(registry);
        store = makeStore(threeInputs());
        store->setOnlyNamedActions(true); // as the application runs
        OveltaVidmixStore::setShared(store);
        scenes = sceneListSlice(store);
        settings = videoSettingsSlice(store);
        factories = ObservableStreamFactories::make(
            FactorySources{std::make_shared<RegistryCameraSource>(), screens, panel});
        InputPickers::shared() = InputPickers::cancelling();
        DropHandlers::shared() = DropHandlers::recording();
        DropHandlers::lastDrops().clear();
    }

    void TearDown() override {
        editor.reset();
        closeAlerts();
        InputPickers::shared() = savedPickers;
        DropHandlers::shared() = savedDrops;
        DropHandlers::lastDrops().clear();
        QApplication::processEvents(); // widgets deleted later go now
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        AppStoreFixture::TearDown();
    }

    // "One" (window inputs a, b, c; a selected) selected, and "Two" (window input d).
    WorldState threeInputs() {
        a = store_tests::windowStream(QStringLiteral("a"));
        b = store_tests::windowStream(QStringLiteral("b"));
        c = store_tests::windowStream(QStringLiteral("c"));
        d = store_tests::windowStream(QStringLiteral("d"));
        one = store_tests::sceneOf(QStringLiteral("One"), {a, b, c});
        two = store_tests::sceneOf(QStringLiteral("Two"), {d});
        SceneList list;
        list.addScene(one, true);
        list.addScene(two, false);
        return WorldState(list);
    }

    // The editor of the selected scene, as the workspace makes it, shown.
    SingleSceneEditor& makeEditor() {
        editor = std::make_unique<SingleSceneEditor>(sceneSlice(scenes, scenes->state().selectedScene()), settings,
                                                     nullptr, factories);
        editor->resize(320, 480);
        editor->show();
        QApplication::processEvents();
        return *editor;
    }

    Scene selectedScene() const {
        const auto selected = store->state().scenes.selectedScene();
        return selected ? *selected : Scene::empty();
    }
    std::vector<QString> inputNames() const {
        std::vector<QString> names;
        for (const StreamRef& stream : selectedScene().streams)
            names.push_back(stream->name());
        return names;
    }
    std::vector<QString> inputNamesOf(const QUuid& sceneID) const {
        std::vector<QString> names;
        for (const Scene& scene : store->state().scenes.scenes)
            if (scene.id() == sceneID)
                for (const StreamRef& stream : scene.streams)
                    names.push_back(stream->name());
        return names;
    }
    std::size_t undoSteps() const { return store->undoManager()->undoCount(); }
    QString undoName() const { return store->undoManager()->undoActionName(); }
    void select(const StreamRef& stream) {
        scenes->dispatch(SceneListActions::SceneAction{selectedScene(), SceneActions::Select{stream->id()}});
    }
    void selectNothing() {
        scenes->dispatch(SceneListActions::SceneAction{selectedScene(), SceneActions::Select{std::nullopt}});
    }

    void closeAlerts() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window))
                box->close();
        QApplication::processEvents();
    }

    std::shared_ptr<platform::FakeCaptureDeviceRegistry> registry =
        std::make_shared<platform::FakeCaptureDeviceRegistry>();
    std::shared_ptr<factory_test::StubScreenSource> screens = std::make_shared<factory_test::StubScreenSource>();
    std::shared_ptr<factory_test::StubOpenPanel> panel = std::make_shared<factory_test::StubOpenPanel>();
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<ObservableStreamFactories> factories;
    std::unique_ptr<SingleSceneEditor> editor;
    StreamRef d; // a, b, c, one and two are the store fixture's

private:
    InputPickers savedPickers = InputPickers::shared();
    DropHandlers savedDrops = DropHandlers::shared();
};

} // namespace scene_editor_tests

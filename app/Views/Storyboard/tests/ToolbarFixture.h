/*
 * Builds the toolbar's surroundings for each test and undoes the process-wide changes afterwards.
 * SetUp makes the store first, then the slice and the factories that the toolbar needs, and last
 * replaces the shared pickers. A test then calls makeToolbar itself, so it can still change the
 * store, the cameras or the pickers beforehand.
 */
#pragma once
// The add-input toolbar over a real store on a virtual clock: scripted cameras, scripted pickers and file panel
// (the process's pickers are put back afterwards), and two scenes of window inputs.

#include "app/Model/Store/tests/AppStoreFixture.h"
#include "MBWVideo2/Model/Factories/tests/FactoryStandIns.h"

#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Storyboard/StoryboardToolbarView.h"

#include "MBWVideo2/Model/Factories/ObservableStreamFactories.h"

#include <QApplication>
#include <QPalette>

#include <memory>

namespace toolbar_tests {

using namespace mbw;

class ToolbarFixture : public store_tests::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        store = makeStore(twoScenes());
        store->setOnlyNamedActions(true); // as the application runs
        scenes = sceneListSlice(store);
        factories = ObservableStreamFactories::make(FactorySources{cameras, nullptr, panel});
        // Every picker starts out cancelling, so a test scripts just the ones it uses. The file
        // panel is the same object the factories got, so both follow one script.
        InputPickers::shared() = InputPickers::cancelling();
        InputPickers::shared().filePanel = panel;
    }

    // The toolbar goes first, while the store and the scripted pickers it was used with are still
    // in place; the base fixture is torn down last.
    void TearDown() override {
        toolbar.reset();
        InputPickers::shared() = savedPickers;
        QApplication::setPalette(savedPalette);
        QApplication::processEvents(); // widgets deleted later go now
        AppStoreFixture::TearDown();
    }

    StoryboardToolbarView& makeToolbar() {
        toolbar = std::make_unique<StoryboardToolbarView>(scenes, videoSettingsSlice(store), recordingSlice(store),
                                                          uiStateSlice(store), nullptr, factories);
        return *toolbar;
    }

    // Needs a selected scene, as the result is dereferenced unchecked; the caller gets a copy that
    // later dispatches do not change.
    Scene selectedScene() const { return *store->state().scenes.selectedScene(); }
    void selectScene(const std::optional<QUuid>& id) {
        if (id)
            scenes->dispatch(SceneListActions::Select{id});
        else
            scenes->dispatch(SceneListActions::DeselectAll{});
    }

    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<factory_test::StubCameraSource> cameras = std::make_shared<factory_test::StubCameraSource>();
    std::shared_ptr<factory_test::StubOpenPanel> panel = std::make_shared<factory_test::StubOpenPanel>();
    std::shared_ptr<ObservableStreamFactories> factories;
    std::unique_ptr<StoryboardToolbarView> toolbar;

private:
    // Member initialisers run when the fixture is constructed, before SetUp, so these hold the
    // pickers and palette from before the test.
    InputPickers savedPickers = InputPickers::shared();
    QPalette savedPalette = QApplication::palette();
};

} // namespace toolbar_tests

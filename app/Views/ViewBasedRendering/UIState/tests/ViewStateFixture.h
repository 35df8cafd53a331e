#pragma once
// The application store over two scenes of window streams, set as the process's store (stream states follow its
// interface state), with slices of the first scene and its first stream. The holder is emptied after each test:
// its states hold slices of the test's store.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"

#include <QSizeF>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>

inline void PrintTo(const QSizeF& size, std::ostream* os) { *os << "(" << size.width() << ", " << size.height() << ")"; }

namespace view_state_tests {

using namespace mbw;

inline ::testing::AssertionResult near(QSizeF actual, QSizeF expected, double tolerance = 1e-9) {
    if (std::abs(actual.width() - expected.width()) <= tolerance &&
        std::abs(actual.height() - expected.height()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.width() << ", " << actual.height() << ") is not ("
                                         << expected.width() << ", " << expected.height() << ")";
}

class ViewStateFixture : public store_tests::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        store = makeStore(twoScenes());
        store->setOnlyNamedActions(true); // as the application runs
        OveltaVidmixStore::setShared(store);
        scenes = sceneListSlice(store);
        scene = sceneSlice(scenes, one);
        stream = streamSlice(scene, a);
        settings = videoSettingsSlice(store);
    }

    void TearDown() override {
        TransientStateHolder::shared().streamStates.clear();
        AppStoreFixture::TearDown();
    }

    void setTargetFrame(QSizeF size) {
        settings->dispatch(VideoRecordingActions::SetTargetFrameSize{size});
        clock.settle();
    }

    // The stream a as the store holds it now.
    StreamRef storedA() const {
        for (const auto& scene : store->state().scenes.scenes)
            for (const auto& input : scene.streams)
                if (input->id() == a->id())
                    return input;
        return nullptr;
    }

    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<SceneSlice> scene;
    std::shared_ptr<StreamSlice> stream;
    std::shared_ptr<VideoSettingsSlice> settings;
};

} // namespace view_state_tests

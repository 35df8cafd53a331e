#pragma once
// Design-time preview data: a one-movie scene for a preview store, and the finder of a preview picture.

#include "app/Model/Store/OveltaVidmixStore.h"

#include <QString>

#include <memory>

namespace mbw {

class MockPictureFinder {
public:
    explicit MockPictureFinder(std::shared_ptr<SceneSlice> scene) : scene_(std::move(scene)) {}

    void startSearch() {}
    const std::shared_ptr<SceneSlice>& scene() const { return scene_; }

private:
    std::shared_ptr<SceneSlice> scene_;
};

// A new finder for the scene slice, its search started.
std::shared_ptr<MockPictureFinder> startMockPictureFinder(const std::shared_ptr<SceneSlice>& scene);
// A scene named `name` whose one input is the movie `file` of the test-asset folder.
Scene makeMockScene(const QString& name, const QString& file);

} // namespace mbw

#include "app/Model/Store/PreviewData.h"

namespace mbw {

std::shared_ptr<MockPictureFinder> startMockPictureFinder(const std::shared_ptr<SceneSlice>& scene) {
    auto finder = std::make_shared<MockPictureFinder>(scene);
    finder->startSearch();
    return finder;
}

Scene makeMockScene(const QString& name, const QString& file) {
    (void)file;
    return Scene(name, {});
}

} // namespace mbw

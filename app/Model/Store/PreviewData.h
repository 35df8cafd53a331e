#pragma once
// Design-time preview data: a store filled with a few scenes without loading a document, the one-movie scene it
// uses, and MockPictureFinder, which runs the preview's search for a picture. Nothing in the running application
// calls any of this.
//
//   auto store = mockStore(true);   // the connected screens, "Sunny!" (selected) and "What does it mean"
//
// The movies and pictures of the preview scenes come from the test-asset folder, the user default
// kPreviewTestAssetFolder (default "~/Documents/Vidmix/"). Main thread.

#include "app/Model/Store/OveltaVidmixStore.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace mbw {

// The file search a MockPictureFinder runs. It looks at nothing: what it would gather is never read, so it
// reports its gathering finished, on the main queue, as soon as it is started.
class MetadataQuery : public std::enable_shared_from_this<MetadataQuery> {
public:
    QStringList searchScopes;
    // Which items it would gather, as the platform's predicate text.
    QString predicate;

    // Announces the finished gathering on a later turn of the main queue to the observer set then.
    void start();
    void stop();
    bool isStarted() const { return started_; }
    bool isStopped() const { return stopped_; }

    // Called once the gathering has finished; main queue.
    std::function<void()> didFinishGathering;

private:
    bool started_ = false;
    bool stopped_ = false;
};

class MockPictureFinder : public std::enable_shared_from_this<MockPictureFinder> {
public:
    MockPictureFinder(std::shared_ptr<MetadataQuery> query, std::shared_ptr<SceneSlice> scene);
    virtual ~MockPictureFinder() = default;
    MockPictureFinder(const MockPictureFinder&) = delete;
    MockPictureFinder& operator=(const MockPictureFinder&) = delete;

    // Looks for a file named "MockPreview.png", letter case ignored, on this computer, and stops the query after
    // its first gathering. The scene slice is kept, never changed, until then: the slice holds the store that
    // holds this finder, so keeping it longer would keep a preview store for ever.
    virtual void startSearch();

    const std::shared_ptr<MetadataQuery>& query() const { return query_; }
    // Null once the search has ended.
    const std::shared_ptr<SceneSlice>& scene() const { return scene_; }

private:
    std::shared_ptr<MetadataQuery> query_;
    std::shared_ptr<SceneSlice> scene_;
};

// The user-defaults key of the test-asset folder, and its default: a folder under the home folder.
inline constexpr const char* kPreviewTestAssetFolder = "kPreviewTestAssetFolder";
inline constexpr const char* kDefaultPreviewTestAssetFolder = "~/Documents/Vidmix/";
// The test-asset folder as set, a leading "~/" taken as the home folder; always ends with "/".
QString previewTestAssetFolder();

// A new store over the default state with the connected screens on a 1280 x 720 canvas, then "Sunny!" (selected
// when `select`), a picture finder for it, and "What does it mean". Saves nothing.
std::shared_ptr<OveltaVidmixStore> mockStore(bool select);

// A new finder for the scene slice, its search started.
std::shared_ptr<MockPictureFinder> startMockPictureFinder(const std::shared_ptr<SceneSlice>& scene);
// A scene named `name` whose one input is the movie stream of `file` in the test-asset folder.
Scene makeMockScene(const QString& name, const QString& file);

} // namespace mbw

#pragma once
// The view state of one scene tile on the storyboard: its live preview (a display layer fed through
// previewPublisher) and the last preview frame, which quitting saves as the scene's thumbnail and the next run
// shows until live frames arrive.
//
// Thumbnails: "$XDG_CACHE_HOME/Ovelta Vidmixer/<UPPER-CASE UUID>.png", written only at quit (atomically), read
// once when a desk state is made; never deleted. A missing or unreadable file, or one that is not a regular file
// (a FIFO, a device), gives no preview and no log line.
//
// Main thread only. The display layer takes frames on the thread that sends them.

#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/UIState/GenericMovableState.h"

#include "Platform/Layers/Layer.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QString>

#include <memory>
#include <optional>

namespace mbw {

class SceneDeskViewState final : public GenericMovableState {
public:
    explicit SceneDeskViewState(std::shared_ptr<SceneSlice> scene);
    ~SceneDeskViewState() override;

    const std::shared_ptr<SceneSlice> scene;
    // The last frame shown in the tile: the loaded thumbnail, later the last live frame. A frame is immutable once
    // published, so holding it keeps exactly that picture.
    std::optional<platform::VideoFrame> lastSeenPreviewImage;
    // Every preview frame for the tile is sent here.
    const std::shared_ptr<platform::PassthroughSubject<platform::VideoFrame>> previewPublisher;
    // Shows what previewPublisher sends; frame (0, 0, 300, 185) like fitRect.
    std::shared_ptr<platform::Layer> previewLayer;

    // The thumbnail file of the scene; none (logged) when the caches folder cannot be made.
    std::optional<QString> thumbnailPath() const;
    // Sends the thumbnail on previewPublisher and keeps it as lastSeenPreviewImage; silent without a readable one.
    void loadThumbnail();
    // A live frame of the scene: shown and kept.
    void takePreviewFrame(const platform::VideoFrame& frame);
};

// Writes the last preview of every desk state that has one; a failure is logged ("Cannot output image to disk: ")
// and the others are still written. Called once, at quit.
void saveThumbnail();

} // namespace mbw

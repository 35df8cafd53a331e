#pragma once
// The program output: keeps a layer tree in step with the selected scene and renders it, at the output size and
// rate of the render settings, into frames published on renderingPreview() (the presentation window, the selected
// scene's thumbnail and the recording read them there).
//
//   auto renderer = OffscreenRenderer::create(sceneListSlice(store), factory, videoSettingsSlice(store),
//                                             *store->streamStateAndActions());
//   renderer->renderingPreview()->lastSampleBufferPublisher().sink(...);
//
// What the settings give is VideoRecordingState::forOutput(): a stored rate or size no output can have renders at
// the defaults, with one warning. The renderer is prepared again whenever the output size or the rate changes; a
// change of the window's view size alone does nothing. An edit of the selected scene re-synchronises the tree; a
// move of the selection to another scene also sends `sceneChanged` on the capturer factory's lifecycle subject.
// Stream geometry changes ("streamOffsetWasChanged") and undo only lay the existing layers out again.
//
// Threads: the scene and settings subscriptions and the notification observers run on the main thread, which keeps
// the tree and hands the periodic renderer a snapshot of it when it changed. The frames are drawn on the render
// thread (the periodic renderer's queue) and reach renderingPreview() through the main queue, newest only
// (receiveOnLatest: a busy main thread drops preview frames, counted in previewDrops(), never output frames), and
// only when they show a picture other than the last one: an output at rest wakes nothing on the main thread, and
// renderCount() counts every frame, new or shown again. The
// recording takes them on the render thread itself (OffscreenRendererWriter). Nothing here is timed but by
// Platform/Dispatch.

#include "app/Model/Store/Slices.h"
#include "app/Model/Store/VideoRecordingState.h"
#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Rendering/PeriodicLayerRenderer.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Model/Scene/RenderingPreview.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Scene/SceneList.h"
#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/Publisher.h"

#include <memory>

namespace mbw {

// The layer tree the renderer draws, and what it is told. The program's is the composition of the video library
// over the store (makeRenderingComposition); tests give a stand-in.
class RenderComposition {
public:
    virtual ~RenderComposition() = default;
    // Brings the tree in line with the scene (the rendering context's tree).
    virtual void syncWithScene(const Scene& scene) = 0;
    // New output settings: the tree is laid out for the new canvas.
    virtual void updateSettings(const VideoRenderSettings& settings) = 0;
    // Lays the existing layers out again from their streams' geometry.
    virtual void naiveForcedLayout() = 0;
    // The same root for the composition's life.
    virtual std::shared_ptr<platform::Layer> rootLayer() const = 0;
};

// The video library's composition for the rendering context, over the store's state.
std::shared_ptr<RenderComposition> makeRenderingComposition(const VideoRenderSettings& settings,
                                                            std::shared_ptr<CapturerFactory> factory,
                                                            StreamStateAndActions<WorldState> owner);

class OffscreenRenderer : public std::enable_shared_from_this<OffscreenRenderer> {
protected:
    struct Key {};

public:
    // Where the renderer takes what it renders from.
    struct Sources {
        // The scene list: its current value at once, then every new one (the scene-list slice's states).
        platform::Publisher<SceneList> sceneList;
        // The render settings, the same way (the video-settings slice's states).
        platform::Publisher<VideoRecordingState> renderSettings;
        // Receives sceneChanged (the capturer factory's subject).
        std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> lifecycleEvents;
        // Where the output is drawn; null for a thread of its own (tests give a queue they drain).
        std::shared_ptr<platform::DispatchQueue> renderQueue = {};
    };

    // The program's renderer over the store's slices and the capturer factory. Main thread.
    static std::shared_ptr<OffscreenRenderer> create(const std::shared_ptr<SceneListSlice>& sceneList,
                                                     const std::shared_ptr<CapturerFactory>& factory,
                                                     const std::shared_ptr<VideoSettingsSlice>& renderSlice,
                                                     const StreamStateAndActions<WorldState>& owner);
    // The same over any sources and composition (the composition is made for the current settings' output).
    static std::shared_ptr<OffscreenRenderer> create(Sources sources, std::shared_ptr<RenderComposition> composition);

    OffscreenRenderer(Key, Sources sources, std::shared_ptr<RenderComposition> composition);
    virtual ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // The latest output frame. Main thread.
    const std::shared_ptr<RenderingPreviewObservable>& renderingPreview() const { return renderingPreview_; }
    const std::shared_ptr<RenderComposition>& layerTreeOwner() const { return layerTreeOwner_; }
    const std::shared_ptr<PeriodicLayerRenderer>& treeRenderer() const { return treeRenderer_; }
    // The scene selected when the selection last moved; none before the first.
    const std::optional<Scene>& lastScene() const { return sceneTracker_.lastScene(); }
    // What the output is rendered at now (size and rate after correction).
    const FixedVideoRenderSettings& outputSettings() const { return outputSettings_; }
    // Frames rendered so far.
    std::uint64_t renderCount() const { return treeRenderer_->renderCount(); }
    // Output frames the preview skipped because the main thread was busy (the output itself lost none).
    std::uint64_t previewDrops() const { return previewDrops_->count(); }

protected:
    // Subscriptions; called once, from create(), after the object is owned.
    virtual void start();

private:
    void listenForSceneChanges();
    void listenForChangesToRenderSettings();
    void listenForLayoutNotifications();
    void applySettings(const FixedVideoRenderSettings& settings);

    Sources sources_;
    std::shared_ptr<RenderingPreviewObservable> renderingPreview_;
    std::shared_ptr<RenderComposition> layerTreeOwner_;
    platform::CancellableSet subscriptions_;
    std::shared_ptr<platform::DropCounter> previewDrops_ = std::make_shared<platform::DropCounter>();
    RenderedSceneTracker sceneTracker_;
    std::shared_ptr<PeriodicLayerRenderer> treeRenderer_;
    FixedVideoRenderSettings outputSettings_;
};

} // namespace mbw

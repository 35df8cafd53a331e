#pragma once
// The clock of the program output, on a thread of its own. The main thread hands over a snapshot of the layer tree
// whenever the tree changed (once per main-queue turn after changes, however many came: the root's change mark);
// a timer at the output rate on the render queue (1 / target frame rate, on that queue's scheduler) then, at each
// tick, draws the newest snapshot handed over at the output size into a pooled frame, with the live layers'
// newest pixels taken straight from their sources, and publishes it on the render queue. Nothing the main thread
// does delays a tick.
//
// Each frame is drawn and stamped at its tick's time on the timer's grid (start + k / rate on the host clock),
// however late the render thread runs the tick, and lasts 1 / target frame rate. Ticks missed altogether (the
// thread ran a whole period late) are merged into the next one, which carries the later grid time: the gap stays
// in the frame times, and the missed ticks are counted.
//
// A frame whose snapshot and live pixels are those of the frame before (and in which nothing animates) is not
// drawn again: the last picture is published again, stamped for its own tick. Otherwise only the areas where the
// picture differs from the last one are drawn, over a copy of it (a live picture that changed in a corner costs
// that corner); a frame in which nothing shows differently publishes the last picture again too. When a new snapshot brings live
// layers that have no pixels yet (a scene switch: the next scene's inputs start), the previous snapshot goes on
// being drawn until each of them has a frame, or for kSwitchWait at most, so the output never shows the empty
// picture in between. A snapshot that brings yet another input with no frame (a scene chosen during the wait)
// waits kSwitchWait from then.
//
// A frame that shows a live layer whose source is behind (a playing movie whose next picture is due but not
// decoded) is counted as repeated: the movie stands still in it.
//
// Threads: useLayer, resetRenderTimer, cleanUp, snapshotNow and the tree's change marks run on the main thread (the
// thread that drives the tree), and outputSize() and frameRate() are read there: they are the main thread's
// record of what it asked for. Frames are published on the render queue. The counters (statistics(),
// renderCount(), snapshotCount()), previewFrameTexture(), its publisher and renderQueue() may be read on any
// thread. renderer() belongs to the render queue: read it there (renderQueue()->sync), or, in tests running it
// on a manual queue, between drains.

#include "MBWVideo2/Composition/Layers/Rendering/LayerRenderer.h"
#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/LayerSnapshot.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/Published.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace mbw {

class PeriodicLayerRenderer : public std::enable_shared_from_this<PeriodicLayerRenderer>,
                              public platform::LayerTreeObserver {
public:
    // Makes the tree renderer for an output size; the software renderer by default.
    using RendererFactory = LayerRenderer::TreeRendererFactory;
    // The longest a scene switch keeps showing the previous picture while the next scene's inputs start.
    static constexpr platform::Duration kSwitchWait = std::chrono::seconds(1);
    // The render queue the program uses.
    static constexpr const char* kQueueLabel = "com.mbw.offline.rendering";

    // What the render thread did, counted as it goes.
    struct Statistics {
        std::uint64_t ticks = 0;    // timer firings handled
        std::uint64_t composed = 0; // frames drawn
        std::uint64_t partial = 0;  // of those, frames drawn only where they differ from the one before
        std::uint64_t reused = 0;   // frames that published the previous picture again
        std::uint64_t missed = 0;   // ticks merged into a later one: no frame of their own
        std::uint64_t heldAtSwitch = 0; // frames that showed the previous snapshot while the next one's inputs started
        // Frames in which a playing movie stood still: its picture's time was over and the next one not there.
        std::uint64_t repeated = 0;
    };

    // Idle: nothing renders until useLayer(). `renderQueue` runs the ticks: a dedicated queue of its own
    // (kQueueLabel) when null.
    static std::shared_ptr<PeriodicLayerRenderer> create(RendererFactory factory = {},
                                                         std::shared_ptr<platform::DispatchQueue> renderQueue = {});
    PeriodicLayerRenderer(RendererFactory factory, std::shared_ptr<platform::DispatchQueue> renderQueue);
    ~PeriodicLayerRenderer() override;
    PeriodicLayerRenderer(const PeriodicLayerRenderer&) = delete;
    PeriodicLayerRenderer& operator=(const PeriodicLayerRenderer&) = delete;

    // Renders `layerToRender` (held weakly: its owner keeps it) at the settings' size, and restarts the ticks at
    // their rate: its bounds become the output size, it is watched for changes and a first snapshot is handed
    // over at once. Called again when the settings change. Refused (with a log line) once cleaned up; a size no
    // frame can have leaves ticks that render nothing.
    void useLayer(const std::shared_ptr<platform::Layer>& layerToRender, const VideoRenderSettings& settings);
    // Replaces the ticks by ones at the settings' rate; the first comes one period after the call. A rate that
    // is not a positive number stops the ticks.
    void resetRenderTimer(const VideoRenderSettings& settings);
    // Stops ticking and lets go of the tree renderer and the layer for good; the last frame stays published.
    void cleanUp();

    // Takes a snapshot of the tree now and hands it over (what a change mark queues for the main queue's turn).
    void snapshotNow();

    // The most recent frame; the null frame before the first.
    platform::VideoFrame previewFrameTexture() const;
    // The current frame at once, then every new one (also when nothing changed in the picture), on the render
    // queue.
    platform::Publisher<platform::VideoFrame> previewFrameTexturePublisher() const;
    // Frames published so far (drawn or reused).
    std::uint64_t renderCount() const;
    Statistics statistics() const;
    // Snapshots handed over so far.
    std::uint64_t snapshotCount() const { return snapshots_.load(std::memory_order_relaxed); }
    // What useLayer and resetRenderTimer were last given (main thread).
    std::optional<QSizeF> outputSize() const { return outputSize_; }
    double frameRate() const { return frameRate_; }
    const std::shared_ptr<platform::DispatchQueue>& renderQueue() const;
    // The renderer that draws and stamps the frames. The render queue.
    LayerRenderer& renderer();

    void layerTreeChanged(platform::Layer& root) override;

private:
    struct Core;

    void stopObserving(platform::Layer& root);

    std::shared_ptr<Core> core_;
    std::weak_ptr<platform::Layer> root_;
    bool cleanedUp_ = false;
    bool snapshotQueued_ = false;
    std::atomic<std::uint64_t> snapshots_{0};
    std::optional<QSizeF> outputSize_;
    double frameRate_ = LayerRenderer::kDefaultFrameRate;
};

} // namespace mbw

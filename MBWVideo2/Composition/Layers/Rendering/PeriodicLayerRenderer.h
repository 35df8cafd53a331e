#pragma once
// The clock of the program output: on every tick of a timer on the main queue (1 / target frame rate), has its
// LayerRenderer draw a composition's layer tree at the output size into a pooled frame, and publishes it. Each
// frame is drawn and stamped at its tick's time on the timer's grid (start + k / rate on the host clock), however
// late the main thread runs the tick, and lasts 1 / target frame rate. Ticks the main thread missed altogether
// are merged into the next one, which then carries the later grid time. Main thread only;
// subscribers run inside the tick, in subscription order.

#include "MBWVideo2/Composition/Layers/Rendering/LayerRenderer.h"
#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/Published.h"

#include <functional>
#include <memory>

namespace mbw {

class PeriodicLayerRenderer : public std::enable_shared_from_this<PeriodicLayerRenderer> {
public:
    // Makes the tree renderer for an output size; the software renderer by default.
    using RendererFactory = LayerRenderer::TreeRendererFactory;

    // Idle: nothing renders until useLayer().
    static std::shared_ptr<PeriodicLayerRenderer> create(RendererFactory factory = {});
    explicit PeriodicLayerRenderer(RendererFactory factory);
    ~PeriodicLayerRenderer();
    PeriodicLayerRenderer(const PeriodicLayerRenderer&) = delete;
    PeriodicLayerRenderer& operator=(const PeriodicLayerRenderer&) = delete;

    // Renders `layerToRender` (held weakly: its owner keeps it) at the settings' size, and restarts the ticks at
    // their rate. Called again when the settings change. Refused (with a log line) once cleaned up; a size no
    // frame can have leaves ticks that render nothing.
    void useLayer(const std::shared_ptr<platform::Layer>& layerToRender, const VideoRenderSettings& settings);
    // Replaces the ticks by ones at the settings' rate; the first comes one period after the call. A rate that
    // is not a positive number stops the ticks.
    void resetRenderTimer(const VideoRenderSettings& settings);
    // Stops ticking and lets go of the tree renderer and the layer for good; the last frame stays published.
    void cleanUp();

    // The most recent frame; the null frame before the first.
    platform::VideoFrame previewFrameTexture() const { return previewFrameTexture_.get(); }
    // The current frame at once, then every new one (also when nothing changed in the picture).
    platform::Publisher<platform::VideoFrame> previewFrameTexturePublisher() const {
        return previewFrameTexture_.publisher();
    }
    std::uint64_t renderCount() const { return renderCount_; }
    // The renderer that draws and stamps the frames.
    LayerRenderer& renderer() { return renderer_; }

private:
    void tick();

    LayerRenderer renderer_;
    std::shared_ptr<platform::TimerSource> renderTimer_;
    bool cleanedUp_ = false;
    std::uint64_t renderCount_ = 0;
    platform::Published<platform::VideoFrame> previewFrameTexture_{platform::VideoFrame()};
};

} // namespace mbw

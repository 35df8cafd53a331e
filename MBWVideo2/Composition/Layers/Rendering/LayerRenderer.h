#pragma once
// Turns a composition's layer tree into frames: the one rendering path of the program output.
//
// CALayerToMetalRenderer draws one frame of a tree at a fixed render size into a buffer it is given, through a
// platform tree renderer (the software one by default). LayerRenderer is the face the rest of the program uses:
// it keeps the render size, the root layer (weakly: the composition owns it) and the frame rate, draws each
// frame straight into a buffer of its converter's pool (no copy), and stamps converted frames with a presentation
// time and a duration of 1 / frame rate.
//
// Threads: one thread drives a renderer at a time (the render thread, from the periodic renderer's tick, drawing
// snapshots; a tree is rendered only on the thread that drives it); a render blocks that thread until the frame
// is drawn. The frames made may go to any thread.

#include "MBWVideo2/Metal/MTLTextureToCMSampleBufferConverter.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/LayerSnapshot.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"

#include <QSize>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

namespace mbw {

class CALayerToMetalRenderer {
public:
    // Makes the platform renderer for a frame size; null for the software renderer.
    using TreeRendererFactory = std::function<std::unique_ptr<platform::LayerTreeRenderer>(QSize)>;

    // Frames of `renderSize` truncated to whole pixels (1280.6 x 720.4 gives 1280 x 720). Throws
    // std::invalid_argument when that is no buffer size (empty, not finite, too large).
    explicit CALayerToMetalRenderer(QSizeF renderSize, const TreeRendererFactory& factory = {});

    // Takes `layer` (weakly) as the root and sets its bounds to the origin and the render size, without
    // animating.
    void setupWith(const std::shared_ptr<platform::Layer>& layer);
    // Draws one frame of `layer` as presented at `at` into `target`, a buffer of textureSize() held by nobody
    // else: setupWith(layer) first, so the root's bounds are the render size on every frame. Throws
    // std::invalid_argument for a target of another size.
    void renderLayerToMTLTexture(platform::Layer& layer, platform::Instant at, platform::PixelBuffer& target);

    // Draws `snapshot` at `at` with the live pixels `live` into `target` (as above). Any one thread at a time.
    void renderSnapshotToMTLTexture(const platform::LayerSnapshot& snapshot, const platform::LiveSample& live,
                                    platform::Instant at, platform::PixelBuffer& target);

    QSizeF renderSize() const { return renderSize_; }
    QSize textureSize() const { return textureSize_; }
    // The layer last given to setupWith(), while it lives.
    std::shared_ptr<platform::Layer> rootLayer() const { return rootLayer_.lock(); }

private:
    QSizeF renderSize_;
    QSize textureSize_;
    std::unique_ptr<platform::LayerTreeRenderer> renderer_;
    std::weak_ptr<platform::Layer> rootLayer_;
};

class LayerRenderer {
public:
    using TreeRendererFactory = CALayerToMetalRenderer::TreeRendererFactory;
    static constexpr double kDefaultFrameRate = 30.0;

    // No renderer until initializeRenderer(); a converter of its own.
    explicit LayerRenderer(TreeRendererFactory factory = {});

    // Renders `rootLayer` (held weakly) at `size` from now on: a new tree renderer every call, and a converter
    // again after cleanUp(). Logs the size. Throws std::invalid_argument for a size no frame can have, leaving
    // no renderer.
    void initializeRenderer(QSizeF size, const std::shared_ptr<platform::Layer>& rootLayer);
    // Lets go of the tree renderer, the layer and the converter; the render size stays.
    void cleanUp();

    // The rate frames are stamped for: each lasts 1 / rate. Rates that are not positive numbers are ignored.
    void setFrameRate(double rate);
    double frameRate() const { return frameRate_; }
    // 1 / frame rate: exact for whole rates (1/24, 1/30, 1/60), else in 90 kHz ticks (nanoseconds past 90 kHz).
    platform::MediaTime frameDuration() const;

    // Draws the tree as presented at `at` into a pooled buffer, the caller's alone; null (with a log line) when
    // there is no renderer or the root layer is gone. Throws PixelBufferPoolErrors.
    std::shared_ptr<platform::PixelBuffer> renderLayerTreeToTexture(platform::Instant at);
    // The same at the default scheduler's now.
    std::shared_ptr<platform::PixelBuffer> renderLayerTreeToTexture();
    // Draws a snapshot at `at` with the live pixels `live` into a pooled buffer, the caller's alone; null (with a
    // log line) when there is no renderer. The snapshot's root is the frame. Throws PixelBufferPoolErrors.
    std::shared_ptr<platform::PixelBuffer> renderSnapshotToTexture(const platform::LayerSnapshot& snapshot,
                                                                   const platform::LiveSample& live,
                                                                   platform::Instant at);

    // The rendered picture as an output buffer (see the converter). Throws the converter's errors, and
    // std::logic_error after cleanUp().
    std::shared_ptr<platform::PixelBuffer> convertTextureToPixelBuffer(std::shared_ptr<platform::PixelBuffer> texture);
    // The rendered picture as a frame stamped `presentationTime` (the host clock now when absent), lasting
    // frameDuration(). Throws as convertTextureToPixelBuffer().
    platform::VideoFrame convertTextureToCMSampleBuffer(std::shared_ptr<platform::PixelBuffer> texture,
                                                        std::optional<platform::MediaTime> presentationTime = {});

    std::optional<QSizeF> renderSize() const { return renderSize_; }
    std::shared_ptr<platform::Layer> layerToRender() const { return layerToRender_.lock(); }
    CALayerToMetalRenderer* layerRenderer() { return layerRenderer_.get(); }
    MTLTextureToCMSampleBufferConverter* sampleBufferConverter() { return sampleBufferConverter_.get(); }

private:
    TreeRendererFactory factory_;
    std::unique_ptr<CALayerToMetalRenderer> layerRenderer_;
    std::unique_ptr<MTLTextureToCMSampleBufferConverter> sampleBufferConverter_;
    std::optional<QSizeF> renderSize_;
    std::weak_ptr<platform::Layer> layerToRender_;
    double frameRate_ = kDefaultFrameRate;
};

} // namespace mbw

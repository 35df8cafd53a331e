#pragma once
// Turns a composition's layer tree into frames: the one rendering path of the program output.
//
// CALayerToMetalRenderer draws one frame of a tree's snapshot at a fixed render size into a buffer it is given,
// through a platform tree renderer (the software one by default). LayerRenderer is the face the rest of the program
// uses: it keeps the render size and the frame rate, draws each snapshot straight into a buffer of its converter's
// pool (no copy), and stamps converted frames with a presentation time and a duration of 1 / frame rate. The tree
// itself is never drawn here: its owner takes a snapshot on the thread that drives it and hands that over.
//
// Threads: one thread drives a renderer at a time (the render thread, from the periodic renderer's tick); a render
// blocks that thread until the frame is drawn. The frames made may go to any thread.

#include "MBWVideo2/Metal/MTLTextureToCMSampleBufferConverter.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/LayerSnapshot.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"

#include <QRect>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class CALayerToMetalRenderer {
public:
    // Makes the platform renderer for a frame size; null for the software renderer.
    using TreeRendererFactory = std::function<std::unique_ptr<platform::LayerTreeRenderer>(QSize)>;

    // Frames of `renderSize` truncated to whole pixels (1280.6 x 720.4 gives 1280 x 720). Throws
    // std::invalid_argument when that is no buffer size (empty, not finite, too large).
    explicit CALayerToMetalRenderer(QSizeF renderSize, const TreeRendererFactory& factory = {});

    // Draws `snapshot` at `at` with the live pixels `live` into `target`, a buffer of textureSize() held by nobody
    // else; the snapshot's root is stretched over the frame. Throws std::invalid_argument for a target of another
    // size. Any one thread at a time.
    void renderSnapshotToMTLTexture(const platform::LayerSnapshot& snapshot, const platform::LiveSample& live,
                                    platform::Instant at, platform::PixelBuffer& target);
    // The same, given `previous`, the last frame drawn: only what differs from it is drawn, over a copy of it
    // (platform::LayerTreeRenderer::renderChangesInto, whose answer this is).
    std::optional<std::vector<QRect>> renderSnapshotChangesToMTLTexture(const platform::LayerSnapshot& snapshot,
                                                                        const platform::LiveSample& live,
                                                                        platform::Instant at,
                                                                        const platform::PixelBuffer& previous,
                                                                        platform::PixelBuffer& target);

    QSizeF renderSize() const { return renderSize_; }
    QSize textureSize() const { return textureSize_; }

private:
    QSizeF renderSize_;
    QSize textureSize_;
    std::unique_ptr<platform::LayerTreeRenderer> renderer_;
};

class LayerRenderer {
public:
    using TreeRendererFactory = CALayerToMetalRenderer::TreeRendererFactory;
    static constexpr double kDefaultFrameRate = 30.0;

    // No renderer until initializeRenderer(); a converter of its own.
    explicit LayerRenderer(TreeRendererFactory factory = {});

    // Renders at `size` from now on: a new tree renderer every call, and a converter again after cleanUp(). Logs
    // the size. Throws std::invalid_argument for a size no frame can have, leaving no renderer.
    void initializeRenderer(QSizeF size);
    // Lets go of the tree renderer and the converter; the render size stays.
    void cleanUp();

    // The rate frames are stamped for: each lasts 1 / rate. Rates that are not positive numbers are ignored.
    void setFrameRate(double rate);
    double frameRate() const { return frameRate_; }
    // 1 / frame rate: exact for whole rates (1/24, 1/30, 1/60), else in 90 kHz ticks (nanoseconds past 90 kHz).
    platform::MediaTime frameDuration() const;

    // Draws a snapshot at `at` with the live pixels `live` into a pooled buffer, the caller's alone; null (with a
    // log line) when there is no renderer. The snapshot's root is the frame. Throws PixelBufferPoolErrors.
    std::shared_ptr<platform::PixelBuffer> renderSnapshotToTexture(const platform::LayerSnapshot& snapshot,
                                                                   const platform::LiveSample& live,
                                                                   platform::Instant at);
    // What drawing the snapshot over `previous` (the last frame drawn) made.
    struct Update {
        // The new picture, the caller's alone; null when it is `previous` unchanged (or there is no renderer).
        std::shared_ptr<platform::PixelBuffer> texture;
        // Drawn only where it differs from `previous`, not whole (the texture names those areas as its changes).
        bool partial = false;
    };
    // As renderSnapshotToTexture, drawing only what differs from `previous`.
    Update renderSnapshotChangesToTexture(const platform::LayerSnapshot& snapshot, const platform::LiveSample& live,
                                          platform::Instant at, const platform::PixelBuffer& previous);

    // The rendered picture as an output buffer (see the converter). Throws the converter's errors, and
    // std::logic_error after cleanUp().
    std::shared_ptr<platform::PixelBuffer> convertTextureToPixelBuffer(std::shared_ptr<platform::PixelBuffer> texture);
    // The rendered picture as a frame stamped `presentationTime` (the host clock now when absent), lasting
    // frameDuration(). Throws as convertTextureToPixelBuffer().
    platform::VideoFrame convertTextureToCMSampleBuffer(std::shared_ptr<platform::PixelBuffer> texture,
                                                        std::optional<platform::MediaTime> presentationTime = {});

    std::optional<QSizeF> renderSize() const { return renderSize_; }
    CALayerToMetalRenderer* layerRenderer() { return layerRenderer_.get(); }
    MTLTextureToCMSampleBufferConverter* sampleBufferConverter() { return sampleBufferConverter_.get(); }

private:
    TreeRendererFactory factory_;
    std::unique_ptr<CALayerToMetalRenderer> layerRenderer_;
    std::unique_ptr<MTLTextureToCMSampleBufferConverter> sampleBufferConverter_;
    std::optional<QSizeF> renderSize_;
    double frameRate_ = kDefaultFrameRate;
};

} // namespace mbw

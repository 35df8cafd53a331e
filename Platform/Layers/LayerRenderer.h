#pragma once
// Turns a layer tree into frames. The interface hides how: the software renderer here draws with pixman on the
// calling thread; a GPU path can come later behind the same interface.
//
// What is drawn is a LayerSnapshot: rendering a tree (the Layer& entry points) takes a snapshot of it first
// (its layout and display passes, the transaction flush and the presented marks, see LayerSnapshot::take) and
// draws that, so both go one drawing path. A snapshot is drawn as presented at the given instant, its live
// layers with the pixels their sources give for it (or a sample taken beforehand). The root layer's bounds fill
// the whole frame (stretched when their size differs from the frame's; taken one unit a pixel from the origin
// while they are empty), flipped so that the bounds' maximum y is the frame's top row. Pixels outside every layer
// are transparent black.
//
// Threads: a renderer is used by one thread at a time. Snapshots may be drawn on any thread; a tree only on the
// thread that drives it. The frames it gives back are the caller's to share with any thread.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerSnapshot.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <QRect>
#include <QSize>

#include <memory>
#include <optional>
#include <vector>

namespace platform {

class LayerTreeRenderer {
public:
    virtual ~LayerTreeRenderer() = default;

    // The size of the frames made.
    virtual QSize size() const = 0;

    // Draws `snapshot` at `at` with the live pixels of `live` (its sample for this frame, one per live source)
    // into a buffer of the caller's, which must have size() and be held by nobody else while this runs. Throws
    // std::invalid_argument for a buffer of another size or a sample of another length.
    virtual void renderInto(const LayerSnapshot& snapshot, const LiveSample& live, Instant at,
                            PixelBuffer& target) = 0;
    // A buffer from the renderer's pool, the caller's alone (ready for VideoFrame). Throws std::bad_alloc.
    virtual std::shared_ptr<PixelBuffer> makeTarget() = 0;

    // Draws the same picture as renderInto, given `previous`, the frame this renderer drew last (not written
    // since): only the areas that differ from it are drawn, over a copy of it in `target` (nothing is copied into
    // a target that says it holds that picture already: PixelBufferPool::createCopy). Returns the areas
    // drawn (frame pixels, top-left origin), which `target` then names as its changes against `previous`
    // (PixelBuffer::changedSince): empty when nothing differs (`target` is then left as it was, and `previous` is
    // the picture); absent when the whole frame was drawn (naming no changes) (another frame given, a change too large
    // to be worth the copy, or a renderer that cannot tell). Throws as renderInto.
    virtual std::optional<std::vector<QRect>> renderChangesInto(const LayerSnapshot& snapshot, const LiveSample& live,
                                                                Instant at, const PixelBuffer& previous,
                                                                PixelBuffer& target);

    // The same, sampling the live sources at `at`.
    void renderInto(const LayerSnapshot& snapshot, Instant at, PixelBuffer& target);
    std::shared_ptr<PixelBuffer> render(const LayerSnapshot& snapshot, Instant at);

    // Renders the tree `root` as presented at `at`: a snapshot of it, drawn. The tree's thread.
    std::shared_ptr<PixelBuffer> render(Layer& root, Instant at);
    // The same at the default scheduler's now.
    std::shared_ptr<PixelBuffer> render(Layer& root);
    void renderInto(Layer& root, Instant at, PixelBuffer& target);
};

// The software renderer: fills and copies through pixman, premultiplied OVER (a plain copy for opaque layers at their
// own size), rounded corners cut without antialiasing. Live pictures drawn scaled are sampled bilinearly a row at a
// time; unchanging ones (stills, pages) are drawn from a box-filtered copy made on the scaling thread (see
// setScalingQueue), and sampled directly until it is made. Drawing a snapshot allocates no pixels once its caches
// are warm: frames come from its pool, and the pixman images over buffers it has seen are kept (a few dozen at
// most). Rendering a tree also makes the tree's snapshot, a few small allocations per layer.
class SoftwareLayerRenderer final : public LayerTreeRenderer {
public:
    // Frames of `size` from a pool made with `poolOptions`. Throws std::invalid_argument for a size that is not
    // PixelBuffer::isValidSize.
    explicit SoftwareLayerRenderer(QSize size, PixelBufferPool::Options poolOptions = {});
    ~SoftwareLayerRenderer() override;

    QSize size() const override;
    using LayerTreeRenderer::render;
    using LayerTreeRenderer::renderInto;
    void renderInto(const LayerSnapshot& snapshot, const LiveSample& live, Instant at, PixelBuffer& target) override;
    std::shared_ptr<PixelBuffer> makeTarget() override;
    // What changed is found by comparing what is drawn with what the last frame drew, layer by layer: a layer
    // added, removed, moved or restyled redraws where it was and where it is; a live picture whose maker named
    // the areas it changed since the one drawn (PixelBuffer::changedSince) redraws those areas as they land
    // (scaled, with the sampling's reach); a change of the drawing order redraws everything.
    std::optional<std::vector<QRect>> renderChangesInto(const LayerSnapshot& snapshot, const LiveSample& live,
                                                        Instant at, const PixelBuffer& previous,
                                                        PixelBuffer& target) override;

    PixelBufferPool& pool();

    // Where the scaled copies of unchanging pictures are made, off the rendering thread: unless set (tests set a
    // queue they drain), the process's one scaling thread, which runs at a lower priority than the rest. Until its copy is made, a picture is drawn scaled
    // directly, as on its first frame. The rendering thread.
    void setScalingQueue(std::shared_ptr<DispatchQueue> queue);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform

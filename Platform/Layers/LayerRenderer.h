#pragma once
// Turns a layer tree into frames. The interface hides how: the software renderer here draws with pixman on the
// calling thread; a GPU path can come later behind the same interface.
//
// A render runs the tree's layout and display passes first (layoutIfNeeded, displayIfNeeded), ends the
// transaction birth period (Transaction::flush), marks the tree as presented (Layer::markPresented), then draws
// the tree as presented at the given instant. The
// root layer's bounds fill the whole frame (stretched when their size differs from the frame's; taken one unit a
// pixel from the origin while they are empty), flipped so that the bounds' maximum y is the frame's top row.
// Pixels outside every layer are transparent black.
//
// Threads: call a renderer on the thread that drives its tree. The frames it gives back are the caller's to share
// with any thread.

#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <QSize>

#include <memory>

namespace platform {

class LayerTreeRenderer {
public:
    virtual ~LayerTreeRenderer() = default;

    // The size of the frames made.
    virtual QSize size() const = 0;

    // Renders `root` as presented at `at` into a buffer from the renderer's pool. The caller owns the buffer
    // alone (ready for VideoFrame). Throws std::bad_alloc.
    virtual std::shared_ptr<PixelBuffer> render(Layer& root, Instant at) = 0;
    // The same at the default scheduler's now.
    std::shared_ptr<PixelBuffer> render(Layer& root);

    // Renders into a buffer of the caller's, which must have size() and be held by nobody else while this runs.
    // Throws std::invalid_argument for a buffer of another size.
    virtual void renderInto(Layer& root, Instant at, PixelBuffer& target) = 0;
};

// The pixman renderer: bilinear scaling, premultiplied OVER (a plain copy for opaque layers at their own size),
// rounded corners cut without antialiasing. No allocation per frame once its caches are warm: frames come from
// its pool, and the pixman images over buffers it has seen are kept (a few dozen at most).
class SoftwareLayerRenderer final : public LayerTreeRenderer {
public:
    // Frames of `size` from a pool made with `poolOptions`. Throws std::invalid_argument for a size that is not
    // PixelBuffer::isValidSize.
    explicit SoftwareLayerRenderer(QSize size, PixelBufferPool::Options poolOptions = {});
    ~SoftwareLayerRenderer() override;

    QSize size() const override;
    using LayerTreeRenderer::render;
    std::shared_ptr<PixelBuffer> render(Layer& root, Instant at) override;
    void renderInto(Layer& root, Instant at, PixelBuffer& target) override;

    PixelBufferPool& pool();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform

#pragma once
// Shows the frames of a publisher (a camera, a screen) as they arrive, stretched to its bounds: the published-frames
// layer that keeps its last frame when it stops following (a pooled layer still shows it), and that a reuse points
// at the new capturer's frames.

#include "MBWVideo2/Composition/Layers/Preview/PublishedFramesLayer.h"

#include <memory>

namespace mbw {

class BaseVideoImpl;

class MBWAVSampleBufferDisplayLayer : public PublishedFramesLayer {
public:
    // Subscribes to `publisher`; `stream` (none for the desk's scene previews) only names the layer in its log.
    static std::shared_ptr<MBWAVSampleBufferDisplayLayer> create(platform::Publisher<platform::VideoFrame> publisher,
                                                                 std::shared_ptr<BaseVideoImpl> stream);
    // What create() makes before it subscribes; use create().
    MBWAVSampleBufferDisplayLayer(platform::Publisher<platform::VideoFrame> publisher,
                                  std::shared_ptr<BaseVideoImpl> stream);
    ~MBWAVSampleBufferDisplayLayer() override;

    // With a capturer that publishes frames: follows that capturer's publisher from now on. Any other capturer
    // changes nothing. The stream argument is not used.
    void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                     const std::shared_ptr<BaseStreamImpl>& stream) override;
    void layerPutIntoPool() override;
    // Logs, ends the subscription, drops the publisher and the stream. The last frame stays shown.
    void cleanUp() override;
    // Cleans up, then leaves the tree.
    void removeFromSuperlayer() override;

    const std::shared_ptr<BaseVideoImpl>& stream() const { return stream_; }

private:
    std::shared_ptr<BaseVideoImpl> stream_;
};

} // namespace mbw

#pragma once
// Shows the latest image of a publisher (window, application and web-page capture), fitted into its bounds with
// its aspect kept: the published-frames layer that empties when it stops following (a snapshot taken before still
// shows the last image), and that the layer pool leaves as it is.

#include "MBWVideo2/Composition/Layers/Preview/PublishedFramesLayer.h"

#include <memory>

namespace mbw {

class MBWCGImageDisplayLayer : public PublishedFramesLayer {
public:
    static std::shared_ptr<MBWCGImageDisplayLayer> create(platform::Publisher<platform::VideoFrame> publisher);
    // What create() makes before it subscribes; use create().
    explicit MBWCGImageDisplayLayer(platform::Publisher<platform::VideoFrame> publisher);
    ~MBWCGImageDisplayLayer() override;

    // A pooled image layer keeps its subscription and contents, and a reused one the publisher it was made with.
    void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                     const std::shared_ptr<BaseStreamImpl>& stream) override;
    void layerPutIntoPool() override;
    // Ends the subscription, empties the contents and the frame, drops the publisher. There is no way back. A
    // snapshot taken before still shows the last frame.
    void cleanUp() override;
    // Leaves the tree, then does what cleanUp() does.
    void removeFromSuperlayer() override;
};

} // namespace mbw

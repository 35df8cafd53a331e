#pragma once
// Shows the latest image of a publisher (window, application and web-page capture), fitted into its bounds with
// its aspect kept. Images may be published on any thread; they go into the layer's frame mailbox on the thread
// that delivers them, with no hop (as camera frames do), and the renderer draws the newest. Creation, reuse,
// clean-up and removal run on the main thread with the rest of the tree.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <memory>
#include <optional>

namespace mbw {

class MBWCGImageDisplayLayer : public platform::LatestFrameLayer, public CacheableLayer, public InterSceneAnimatable {
public:
    static std::shared_ptr<MBWCGImageDisplayLayer> create(platform::Publisher<platform::VideoFrame> publisher);
    // What create() makes before it subscribes; use create().
    explicit MBWCGImageDisplayLayer(platform::Publisher<platform::VideoFrame> publisher);
    ~MBWCGImageDisplayLayer() override;

    QVariant contextualSemanticID() const override { return contextualSemanticID_; }
    void setContextualSemanticID(const QVariant& id) override { contextualSemanticID_ = id; }

    // A pooled image layer keeps its subscription and contents, and a reused one the publisher it was made with.
    void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                     const std::shared_ptr<BaseStreamImpl>& stream) override;
    void layerPutIntoPool() override;
    // Ends the subscription, empties the contents and the frame, drops the publisher. There is no way back. A
    // snapshot taken before still shows the last frame.
    void cleanUp() override;
    // Leaves the tree, then does what cleanUp() does.
    void removeFromSuperlayer() override;

    bool isSubscribed() const { return layerReceiveCancellable_.has_value(); }

private:
    void recreateSubscription();

    QVariant contextualSemanticID_ = 0;
    std::optional<platform::Publisher<platform::VideoFrame>> publisher_;
    std::optional<platform::AnyCancellable> layerReceiveCancellable_;
};

} // namespace mbw

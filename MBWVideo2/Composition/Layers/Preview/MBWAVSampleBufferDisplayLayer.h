#pragma once
// Shows the frames of a publisher (a camera, a screen) as they arrive, stretched to its bounds. Frames are handed
// to the layer on the thread that delivers them, with no hop: the layer keeps the latest one under its lock and
// the renderer draws it. Creation, reuse, clean-up and removal run on the main thread with the rest of the tree.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <memory>
#include <optional>

namespace mbw {

class BaseVideoImpl;

class MBWAVSampleBufferDisplayLayer : public platform::LatestFrameLayer, public CacheableLayer, public InterSceneAnimatable {
public:
    // Subscribes to `publisher`; `stream` (none for the desk's scene previews) only names the layer in its log.
    static std::shared_ptr<MBWAVSampleBufferDisplayLayer> create(platform::Publisher<platform::VideoFrame> publisher,
                                                                 std::shared_ptr<BaseVideoImpl> stream);
    // What create() makes before it subscribes; use create().
    MBWAVSampleBufferDisplayLayer(platform::Publisher<platform::VideoFrame> publisher,
                                  std::shared_ptr<BaseVideoImpl> stream);
    ~MBWAVSampleBufferDisplayLayer() override;

    QVariant contextualSemanticID() const override { return contextualSemanticID_; }
    void setContextualSemanticID(const QVariant& id) override { contextualSemanticID_ = id; }

    // With a capturer that publishes frames: follows that capturer's publisher from now on. Any other capturer
    // changes nothing. The stream argument is not used.
    void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                     const std::shared_ptr<BaseStreamImpl>& stream) override;
    void layerPutIntoPool() override;
    // Logs, ends the subscription, drops the publisher and the stream. The last frame stays shown.
    void cleanUp() override;
    // Cleans up, then leaves the tree.
    void removeFromSuperlayer() override;

    bool isSubscribed() const { return sinkCancellable_.has_value(); }
    const std::shared_ptr<BaseVideoImpl>& stream() const { return stream_; }

private:
    void recreateSubscription();

    QVariant contextualSemanticID_ = 0;
    std::optional<platform::Publisher<platform::VideoFrame>> publisher_;
    std::optional<platform::AnyCancellable> sinkCancellable_;
    std::shared_ptr<BaseVideoImpl> stream_;
};

} // namespace mbw

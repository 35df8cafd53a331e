/*
 * Puts a capturer's video frames on screen as an opaque layer stretched to its bounds. create()
 * builds the layer and then subscribes it, a reuse points it at another publisher, and pooling,
 * removal and destruction end the following. The stream is held only for its name in the log.
 */
#include "MBWVideo2/Composition/Layers/Preview/MBWAVSampleBufferDisplayLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"

namespace mbw {

MBWAVSampleBufferDisplayLayer::MBWAVSampleBufferDisplayLayer(platform::Publisher<platform::VideoFrame> publisher,
                                                             std::shared_ptr<BaseVideoImpl> stream)
    : PublishedFramesLayer(std::move(publisher), LastPicture::Kept), stream_(std::move(stream)) {
    setContentsGravity(platform::ContentsGravity::Resize);
    // Camera and screen frames carry no transparency: the renderer copies them instead of blending.
    setOpaque(true);
}

std::shared_ptr<MBWAVSampleBufferDisplayLayer>
MBWAVSampleBufferDisplayLayer::create(platform::Publisher<platform::VideoFrame> publisher,
                                      std::shared_ptr<BaseVideoImpl> stream) {
    // Inside the constructor no shared_ptr owns the layer yet, so whatever needs
    // shared_from_this() has to wait until here.
    auto layer = std::make_shared<MBWAVSampleBufferDisplayLayer>(std::move(publisher), std::move(stream));
    layer->recreateSubscription();
    return layer;
}

MBWAVSampleBufferDisplayLayer::~MBWAVSampleBufferDisplayLayer() {
    stopFollowing();
    stream_.reset();
    V2Logging::layerSync()->verbose("MBWAVSampleBufferDisplayLayer deinit");
}

void MBWAVSampleBufferDisplayLayer::layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                                                const std::shared_ptr<BaseStreamImpl>&) {
    // A null capturer fails the cast as well. The stream passed in is not stored, so a layer that
    // was pooled once logs "<unknown>" at its next cleanUp().
    if (auto frames = std::dynamic_pointer_cast<AVFSampleBufferPublishableCapturer>(capturer))
        follow(frames->publisherForStream());
}

void MBWAVSampleBufferDisplayLayer::layerPutIntoPool() { cleanUp(); }

void MBWAVSampleBufferDisplayLayer::cleanUp() {
    V2Logging::capture()->debug("MBWAVSampleBufferDisplayLayer cleanUp for stream {}",
                                stream_ ? stream_->name() : QStringLiteral("<unknown>"));
    stopFollowing();
    stream_.reset();
}

void MBWAVSampleBufferDisplayLayer::removeFromSuperlayer() {
    // The last frame is kept, so ending the subscription first does not blank a layer still in the
    // tree.
    cleanUp();
    LatestFrameLayer::removeFromSuperlayer();
}

} // namespace mbw

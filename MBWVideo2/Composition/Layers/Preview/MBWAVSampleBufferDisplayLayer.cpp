#include "MBWVideo2/Composition/Layers/Preview/MBWAVSampleBufferDisplayLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"

namespace mbw {

MBWAVSampleBufferDisplayLayer::MBWAVSampleBufferDisplayLayer(platform::Publisher<platform::VideoFrame> publisher,
                                                             std::shared_ptr<BaseVideoImpl> stream)
    : stream_(std::move(stream)) {
    publisher_ = std::move(publisher);
    setContentsGravity(platform::ContentsGravity::Resize);
    // Camera and screen frames carry no transparency: the renderer copies them instead of blending.
    setOpaque(true);
}

std::shared_ptr<MBWAVSampleBufferDisplayLayer>
MBWAVSampleBufferDisplayLayer::create(platform::Publisher<platform::VideoFrame> publisher,
                                      std::shared_ptr<BaseVideoImpl> stream) {
    auto layer = std::make_shared<MBWAVSampleBufferDisplayLayer>(std::move(publisher), std::move(stream));
    layer->recreateSubscription();
    return layer;
}

MBWAVSampleBufferDisplayLayer::~MBWAVSampleBufferDisplayLayer() {
    sinkCancellable_.reset();
    publisher_.reset();
    stream_.reset();
    V2Logging::layerSync()->verbose("MBWAVSampleBufferDisplayLayer deinit");
}

void MBWAVSampleBufferDisplayLayer::recreateSubscription() {
    sinkCancellable_.reset();
    if (!publisher_)
        return;
    std::weak_ptr<MBWAVSampleBufferDisplayLayer> weak =
        std::static_pointer_cast<MBWAVSampleBufferDisplayLayer>(shared_from_this());
    // On the delivering thread: enqueue is thread-safe, and a frame that finds the layer gone is dropped.
    sinkCancellable_ = publisher_->sink([weak](const platform::VideoFrame& frame) {
        if (const auto self = weak.lock())
            self->enqueue(frame);
    });
}

void MBWAVSampleBufferDisplayLayer::layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                                                const std::shared_ptr<BaseStreamImpl>&) {
    if (auto frames = std::dynamic_pointer_cast<AVFSampleBufferPublishableCapturer>(capturer)) {
        publisher_ = frames->publisherForStream();
        recreateSubscription();
    }
}

void MBWAVSampleBufferDisplayLayer::layerPutIntoPool() { cleanUp(); }

void MBWAVSampleBufferDisplayLayer::cleanUp() {
    V2Logging::capture()->debug("MBWAVSampleBufferDisplayLayer cleanUp for stream {}",
                                stream_ ? stream_->name() : QStringLiteral("<unknown>"));
    sinkCancellable_.reset();
    publisher_.reset();
    stream_.reset();
}

void MBWAVSampleBufferDisplayLayer::removeFromSuperlayer() {
    cleanUp();
    LatestFrameLayer::removeFromSuperlayer();
}

} // namespace mbw

#include "MBWVideo2/Composition/Layers/Preview/MBWCGImageDisplayLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"

namespace mbw {

MBWCGImageDisplayLayer::MBWCGImageDisplayLayer(platform::Publisher<platform::VideoFrame> publisher) {
    publisher_ = std::move(publisher);
    setContentsGravity(platform::ContentsGravity::ResizeAspect);
}

std::shared_ptr<MBWCGImageDisplayLayer> MBWCGImageDisplayLayer::create(platform::Publisher<platform::VideoFrame> publisher) {
    auto layer = std::make_shared<MBWCGImageDisplayLayer>(std::move(publisher));
    layer->recreateSubscription();
    return layer;
}

MBWCGImageDisplayLayer::~MBWCGImageDisplayLayer() {
    layerReceiveCancellable_.reset();
    V2Logging::layerSync()->debug("MBWCGImageDisplayLayer deinit");
}

void MBWCGImageDisplayLayer::recreateSubscription() {
    layerReceiveCancellable_.reset();
    if (!publisher_)
        return;
    std::weak_ptr<MBWCGImageDisplayLayer> weak = std::static_pointer_cast<MBWCGImageDisplayLayer>(shared_from_this());
    // No lock of ours is held while this runs; the mailbox takes its own for a moment.
    layerReceiveCancellable_ = publisher_->sink([weak](const platform::VideoFrame& image) {
        if (const auto self = weak.lock())
            self->enqueue(image);
    });
}

void MBWCGImageDisplayLayer::layerReused(const std::shared_ptr<AbstractCapturer>&,
                                         const std::shared_ptr<BaseStreamImpl>&) {}

void MBWCGImageDisplayLayer::layerPutIntoPool() {}

void MBWCGImageDisplayLayer::cleanUp() {
    layerReceiveCancellable_.reset();
    setContents(nullptr);
    replaceMailbox();
    publisher_.reset();
}

void MBWCGImageDisplayLayer::removeFromSuperlayer() {
    Layer::removeFromSuperlayer();
    cleanUp();
}

} // namespace mbw

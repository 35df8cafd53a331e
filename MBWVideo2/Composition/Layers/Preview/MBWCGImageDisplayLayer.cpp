/*
 * Puts published images on screen with their aspect kept. The subscription starts in create(),
 * passes through pooling and reuse untouched, and ends in cleanUp(), which removeFromSuperlayer()
 * runs too.
 */
#include "MBWVideo2/Composition/Layers/Preview/MBWCGImageDisplayLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"

namespace mbw {

MBWCGImageDisplayLayer::MBWCGImageDisplayLayer(platform::Publisher<platform::VideoFrame> publisher)
    : PublishedFramesLayer(std::move(publisher), LastPicture::Emptied) {
    setContentsGravity(platform::ContentsGravity::ResizeAspect);
}

std::shared_ptr<MBWCGImageDisplayLayer> MBWCGImageDisplayLayer::create(platform::Publisher<platform::VideoFrame> publisher) {
    auto layer = std::make_shared<MBWCGImageDisplayLayer>(std::move(publisher));
    layer->recreateSubscription();
    return layer;
}

MBWCGImageDisplayLayer::~MBWCGImageDisplayLayer() { V2Logging::layerSync()->debug("MBWCGImageDisplayLayer deinit"); }

void MBWCGImageDisplayLayer::layerReused(const std::shared_ptr<AbstractCapturer>&,
                                         const std::shared_ptr<BaseStreamImpl>&) {}

void MBWCGImageDisplayLayer::layerPutIntoPool() {}

void MBWCGImageDisplayLayer::cleanUp() { stopFollowing(); }

void MBWCGImageDisplayLayer::removeFromSuperlayer() {
    // Leaving comes first because cleanUp() empties the picture: the other way round, the layer
    // would go blank while still in the tree.
    Layer::removeFromSuperlayer();
    cleanUp();
}

} // namespace mbw

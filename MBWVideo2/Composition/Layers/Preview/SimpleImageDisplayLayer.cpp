/*
 * Keeps one picture in image_ and turns it into the layer's contents only when display() runs.
 * Whatever supplies a picture stores it first and then calls setNeedsDisplay(), in that order. A
 * followed subject's deliveries join this path on the main queue.
 */
#include "MBWVideo2/Composition/Layers/Preview/SimpleImageDisplayLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw {

SimpleImageDisplayLayer::SimpleImageDisplayLayer() {
    V2Logging::layerSync()->verbose("SimpleImageDisplayLayer init");
}

SimpleImageDisplayLayer::SimpleImageDisplayLayer(const QImage& image) : image_(image) {
    V2Logging::layerSync()->verbose("SimpleImageDisplayLayer init");
    setNeedsDisplay();
}

SimpleImageDisplayLayer::~SimpleImageDisplayLayer() {
    V2Logging::layerSync()->verbose("SimpleImageDisplayLayer deinit");
}

std::shared_ptr<SimpleImageDisplayLayer>
SimpleImageDisplayLayer::following(const std::shared_ptr<platform::CurrentValueSubject<QImage>>& pictures) {
    auto layer = std::make_shared<SimpleImageDisplayLayer>(pictures ? pictures->value() : QImage());
    if (!pictures)
        return layer;
    // The layer owns this subscription, so a strong reference in the closure would keep the layer
    // alive for good.
    std::weak_ptr<SimpleImageDisplayLayer> weak = layer;
    layer->subscriptions_.insert(
        pictures->receiveOn(platform::DispatchQueue::main()).sink([weak](const QImage& picture) {
            const auto self = weak.lock();
            // The layer already starts with the subject's current value; a delivery of that same
            // picture (equal cache key) asks for no second display.
            if (!self || picture.cacheKey() == self->image_.cacheKey())
                return;
            self->image_ = picture;
            self->setNeedsDisplay();
        }));
    return layer;
}

void SimpleImageDisplayLayer::display() {
    if (image_.isNull())
        return;
    setContentsImage(image_);
}

} // namespace mbw

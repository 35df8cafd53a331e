#include "MBWVideo2/Composition/Layers/Preview/SimpleImageDisplayLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"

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

void SimpleImageDisplayLayer::display() {
    if (image_.isNull())
        return;
    setContentsImage(image_);
}

} // namespace mbw

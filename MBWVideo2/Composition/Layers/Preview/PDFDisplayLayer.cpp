#include "MBWVideo2/Composition/Layers/Preview/PDFDisplayLayer.h"

#include "MBWShared2/Geometry/GeometryUtils.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QPainter>

#include <cmath>

namespace mbw {

PDFDisplayLayer::PDFDisplayLayer() = default;

std::shared_ptr<PDFDisplayLayer> PDFDisplayLayer::create(const std::shared_ptr<StillImageCapable>& capturer) {
    auto layer = std::make_shared<PDFDisplayLayer>();
    layer->setBackgroundColor(Qt::white);
    layer->setNeedsDisplayOnBoundsChange(true);
    layer->reconnectToCapturer(capturer);
    return layer;
}

void PDFDisplayLayer::reconnectToCapturer(const std::shared_ptr<StillImageCapable>& capturer) {
    // A new set: dropping the old one cancels the earlier subscription.
    subscriptions_ = std::make_unique<platform::CancellableSet>();
    if (!capturer)
        return;
    const auto subject = capturer->pagePublisher();
    if (!subject)
        return;
    std::weak_ptr<PDFDisplayLayer> weak = std::static_pointer_cast<PDFDisplayLayer>(shared_from_this());
    subscriptions_->insert(subject->receiveOn(platform::DispatchQueue::main()).sink(
        [weak](const std::shared_ptr<PDFPage>& page) {
            if (const auto self = weak.lock()) {
                self->currentPage_ = page;
                self->setNeedsDisplay();
            }
        }));
    currentPage_ = capturer->pagePublisher()->value();
    setNeedsDisplay();
}

void PDFDisplayLayer::layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                                  const std::shared_ptr<BaseStreamImpl>&) {
    if (auto still = std::dynamic_pointer_cast<StillImageCapable>(capturer))
        reconnectToCapturer(still);
}

void PDFDisplayLayer::layerPutIntoPool() { subscriptions_ = std::make_unique<platform::CancellableSet>(); }

void PDFDisplayLayer::cleanUp() {}

void PDFDisplayLayer::drawInContext(QPainter& painter) {
    const auto page = currentPage_;
    if (!page) {
        V2Logging::layers()->severe("PDF drawing: ******* No current page, ignoring draw call");
        return;
    }
    painter.save();
    const QSizeF bounds = this->bounds().size();
    const QSizeF pageSize = page->mediaBoxSize();
    const double scale = GeometryUtils::scaleNeededToFitSource(pageSize, bounds);
    const QSizeF scaled = pageSize * scale;
    const QPointF offset = GeometryUtils::offsetToCenter(scaled, bounds);
    // The offset is measured from the bottom-left; the painter's origin is the top-left.
    const QRectF target(offset.x(), bounds.height() - offset.y() - scaled.height(), scaled.width(), scaled.height());
    const QSize pixels(int(std::lround(target.width())), int(std::lround(target.height())));
    const QImage picture = page->render(pixels);
    if (!picture.isNull())
        painter.drawImage(target, picture);
    painter.restore();
}

} // namespace mbw

#include "MBWVideo2/Composition/Layers/Preview/PDFDisplayLayer.h"

#include "MBWShared2/Geometry/GeometryUtils.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Utils/MediaFiles.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QPainter>

#include <cmath>

namespace mbw {

namespace {

// Where the picture of a page of `pageSize` goes in `bounds`: fitted and centred, in the painter's top-left
// coordinates.
QRectF fittedTarget(QSizeF pageSize, QSizeF bounds) {
    const double scale = GeometryUtils::scaleNeededToFitSource(pageSize, bounds);
    const QSizeF scaled = pageSize * scale;
    const QPointF offset = GeometryUtils::offsetToCenter(scaled, bounds);
    // The offset is measured from the bottom-left; the painter's origin is the top-left.
    return {offset.x(), bounds.height() - offset.y() - scaled.height(), scaled.width(), scaled.height()};
}

// Where every layer's pages are drawn: concurrent, so that a page that takes long holds no other page up, and a
// queue of its own, so that it holds up no other work while it waits.
const std::shared_ptr<platform::DispatchQueue>& pageDrawingQueue() {
    // Outlives static teardown: a drawing may still run at the exit.
    static const auto* const queue =
        new std::shared_ptr<platform::DispatchQueue>(platform::DispatchQueue::makeConcurrent("com.mbw.pdf.pages"));
    return *queue;
}

} // namespace

PDFDisplayLayer::PDFDisplayLayer() = default;

PDFDisplayLayer::~PDFDisplayLayer() = default;

std::shared_ptr<PDFDisplayLayer> PDFDisplayLayer::create(const std::shared_ptr<StillImageCapable>& capturer,
                                                         std::shared_ptr<platform::DispatchQueue> renderQueue) {
    auto layer = std::make_shared<PDFDisplayLayer>();
    layer->renderQueue_ = renderQueue ? std::move(renderQueue) : pageDrawingQueue();
    layer->setBackgroundColor(Qt::white);
    layer->setNeedsDisplayOnBoundsChange(true);
    layer->reconnectToCapturer(capturer);
    return layer;
}

void PDFDisplayLayer::reconnectToCapturer(const std::shared_ptr<StillImageCapable>& capturer) {
    // A new set: dropping the old one cancels the earlier subscription.
    subscriptions_ = std::make_unique<platform::CancellableSet>();
    // The last picture stands in for pages of the same input only: a pooled layer given to another shows white.
    if (capturer_.lock() != capturer) {
        picture_ = QImage();
        picturePage_.reset();
    }
    capturer_ = capturer;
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
    const QSizeF bounds = this->bounds().size();
    const QRectF target = fittedTarget(page->mediaBoxSize(), bounds);
    const QSize pixels(int(std::lround(target.width())), int(std::lround(target.height())));
    if (picturePage_ != page || picture_.size() != fittedToLargestPicture(pixels))
        requestPicture(page, pixels);
    if (picture_.isNull())
        return;
    painter.save();
    // The last picture, of another page maybe, fitted as its own page is.
    painter.drawImage(picturePage_ == page ? target : fittedTarget(picturePage_->mediaBoxSize(), bounds), picture_);
    painter.restore();
}

void PDFDisplayLayer::requestPicture(const std::shared_ptr<PDFPage>& page, QSize pixels) {
    if (pixels.isEmpty() || !renderQueue_ || (pendingPage_ == page && pendingPixels_ == pixels))
        return;
    if (PDFPage::overran(page->source()))
        return; // it would only hold another thread for as long
    pendingPage_ = page;
    pendingPixels_ = pixels;
    const std::uint64_t request = ++*latestRequest_;
    std::weak_ptr<PDFDisplayLayer> weak = std::static_pointer_cast<PDFDisplayLayer>(shared_from_this());
    // The drawing holds the page's source only: the page and its document stay the main thread's.
    renderQueue_->async([weak, weakPage = std::weak_ptr<PDFPage>(page), source = page->source(), pixels, request,
                         latest = latestRequest_] {
        // Asked for again meanwhile: only the newest request is drawn.
        if (latest->load() != request)
            return;
        const auto started = std::make_shared<std::atomic<bool>>(false);
        std::optional<QImage> picture = readWithinLimit<QImage>([source, pixels, started] {
            started->store(true);
            return PDFPage::renderAlone(source, pixels);
        });
        if (!picture && !started->load()) {
            // Refused while too many drawings given up still run: asked for again at the next display.
            V2Logging::layers()->error("PDF drawing: page {} not drawn now, showing the last picture",
                                       source.index + 1);
            platform::DispatchQueue::main()->async([weak, weakPage, pixels] {
                const auto self = weak.lock();
                const auto page = weakPage.lock();
                if (self && page)
                    self->pictureDrawn(page, pixels, QImage());
            });
            return;
        }
        if (!picture) {
            V2Logging::layers()->error("PDF drawing: page {} took too long to draw, showing the last picture",
                                       source.index + 1);
            PDFPage::markOverran(source);
            return;
        }
        platform::DispatchQueue::main()->async([weak, weakPage, pixels, picture = std::move(*picture)]() mutable {
            const auto self = weak.lock();
            const auto page = weakPage.lock();
            if (self && page)
                self->pictureDrawn(page, pixels, std::move(picture));
        });
    });
}

void PDFDisplayLayer::pictureDrawn(const std::shared_ptr<PDFPage>& page, QSize pixels, QImage picture) {
    if (pendingPage_ == page && pendingPixels_ == pixels) {
        pendingPage_.reset();
        pendingPixels_ = {};
    }
    if (picture.isNull() || page != currentPage_)
        return;
    picture_ = std::move(picture);
    picturePage_ = page;
    setNeedsDisplay();
}

} // namespace mbw

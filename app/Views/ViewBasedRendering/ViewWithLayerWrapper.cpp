#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

#include "app/Logging/AppLogging.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/Transaction.h"

#include <QPainter>

#include <chrono>
#include <cmath>
#include <vector>

namespace mbw {

namespace {

// What the picture of a layer tree depends on besides its size. Two equal signatures draw the same picture.
struct Signature {
    // Frames taken by the frame-fed layers of the tree.
    std::uint64_t frames = 0;
    // The contents of the other layers, held so that a pooled buffer cannot come back as "the same" one.
    std::vector<std::shared_ptr<const platform::PixelBuffer>> contents;
    // Something in the tree must be laid out, displayed or is moving: draw again.
    bool unsettled = false;

    bool operator==(const Signature&) const = default;
};

void collect(const platform::Layer& layer, platform::Instant now, Signature& into) {
    if (const auto* fed = dynamic_cast<const platform::LatestFrameLayer*>(&layer))
        into.frames += fed->enqueuedCount();
    else
        into.contents.push_back(layer.currentContents());
    if (layer.needsDisplay() || layer.needsLayout() || layer.isAnimating(now))
        into.unsettled = true;
    for (const auto& sublayer : layer.sublayers())
        collect(*sublayer, now, into);
}

Signature signatureOf(const platform::Layer& layer) {
    Signature signature;
    collect(layer, platform::Scheduler::defaultScheduler()->now(), signature);
    return signature;
}

} // namespace

struct ViewWithLayerWrapper::Refresh {
    std::shared_ptr<platform::TimerSource> timer;
    double framesPerSecond = kDefaultFramesPerSecond;
    // The last picture drawn, at `pictureSize` device pixels, and what it showed.
    std::unique_ptr<platform::SoftwareLayerRenderer> renderer;
    QImage picture;
    std::optional<Signature> shown;
    bool stale = true;
};

ViewWithLayerWrapper::ViewWithLayerWrapper(std::shared_ptr<platform::Layer> layer, QGraphicsItem* parent)
    : QGraphicsObject(parent), layer_(std::move(layer)), refresh_(std::make_unique<Refresh>()) {
    startRefresh();
}

ViewWithLayerWrapper::~ViewWithLayerWrapper() {
    if (refresh_->timer)
        refresh_->timer->cancel();
    AppLogging::deinit()->debug("BYE OurLayerView");
}

void ViewWithLayerWrapper::setLayer(std::shared_ptr<platform::Layer> layer) {
    if (layer == layer_)
        return;
    layer_ = std::move(layer);
    refresh_->shown.reset();
    refresh_->picture = QImage();
    refresh_->stale = true;
    update();
}

void ViewWithLayerWrapper::setRect(const QRectF& rect) {
    if (rect == rect_)
        return;
    prepareGeometryChange();
    rect_ = rect;
    refresh_->stale = true;
    update();
}

void ViewWithLayerWrapper::setFramesPerSecond(double framesPerSecond) {
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0)
        framesPerSecond = kDefaultFramesPerSecond;
    if (framesPerSecond == refresh_->framesPerSecond)
        return;
    refresh_->framesPerSecond = framesPerSecond;
    startRefresh();
}

double ViewWithLayerWrapper::framesPerSecond() const {
    return refresh_->framesPerSecond;
}

void ViewWithLayerWrapper::startRefresh() {
    if (refresh_->timer)
        refresh_->timer->cancel();
    const auto period = std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(1.0 / refresh_->framesPerSecond));
    refresh_->timer = platform::TimerSource::create(platform::DispatchQueue::main());
    // The timer is cancelled before the item goes, and its handler runs on the main thread with the item.
    refresh_->timer->setEventHandler([this] { tick(); });
    // Every wrapper of one rate ticks on the same grid, so the pictures of a desk change in one paint per frame.
    const platform::Duration now = platform::Scheduler::defaultScheduler()->now().time_since_epoch();
    refresh_->timer->schedule(platform::Instant((now / period + 1) * period), period);
    refresh_->timer->resume();
}

void ViewWithLayerWrapper::tick() {
    if (!layer_ || !isVisible() || rect_.isEmpty() || !scene())
        return;
    if (refresh_->stale || refresh_->shown != signatureOf(*layer_)) {
        refresh_->stale = true;
        update();
    }
}

QRectF ViewWithLayerWrapper::boundingRect() const {
    return rect_;
}

QImage ViewWithLayerWrapper::picture(QSize pixels) {
    if (!layer_ || pixels.isEmpty() || !platform::PixelBuffer::isValidSize(pixels.width(), pixels.height()))
        return {};
    if (!refresh_->stale && refresh_->picture.size() == pixels)
        return refresh_->picture;
    if (!refresh_->renderer || refresh_->renderer->size() != pixels)
        refresh_->renderer = std::make_unique<platform::SoftwareLayerRenderer>(pixels);
    // The layer takes the item's size, at once; its origin stays where its owner put it.
    platform::Transaction::begin();
    platform::Transaction::setAnimationDuration(0.0);
    layer_->setFrame(QRectF(layer_->frame().topLeft(), QSizeF(pixels)));
    platform::Transaction::commit();
    // The image keeps the rendered buffer out of the pool until the next picture replaces it.
    refresh_->picture = platform::PixelBuffer::readOnlyImage(refresh_->renderer->render(*layer_));
    refresh_->shown = signatureOf(*layer_);
    refresh_->stale = false;
    return refresh_->picture;
}

void ViewWithLayerWrapper::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!layer_ || rect_.isEmpty())
        return;
    const QRectF device = painter->deviceTransform().mapRect(rect_);
    const QSize pixels(std::max(1, int(std::lround(device.width()))), std::max(1, int(std::lround(device.height()))));
    const QImage image = picture(pixels);
    if (!image.isNull())
        painter->drawImage(rect_, image);
}

} // namespace mbw

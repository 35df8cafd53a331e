#include "MBWVideo2/Metal/SimpleMetalRenderer.h"

#include "MBWShared2/Geometry/GeometryUtils.h"
#include "MBWVideo2/Logging/V2Logging.h"

#include <QPainter>

namespace mbw {

SimpleMetalRenderer::SimpleMetalRenderer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SimpleMetalRenderer::acceptSample(const platform::VideoFrame& sample) {
    if (sample.isNull())
        return;
    V2Logging::rendering()->debug("Accepting sample with format: {}", std::uint32_t(sample.buffer()->format()));
    V2Logging::rendering()->debug("Accepting sample with colorspace: {}", "nil");
    V2Logging::rendering()->debug("Accepting sample with plane count: {}", 1);
    const std::shared_ptr<const platform::PixelBuffer> shown = sample_.isNull() ? nullptr : sample_.buffer();
    const std::shared_ptr<const platform::PixelBuffer>& next = sample.buffer();
    sample_ = sample;
    // The picture shown again (an output at rest): nothing to draw.
    if (next == shown)
        return;
    if (const auto delegate = delegate_.lock())
        delegate->renderDidMakeTexture(sample_, sample_);
    const std::optional<std::vector<QRect>> changed =
        shown && shown->size() == next->size() ? next->changedSince(shown->serial()) : std::nullopt;
    if (!changed) {
        update();
        return;
    }
    // Only where the picture changed, as it lands in the view, widened for the smooth scaling's reach: a
    // picture pixel blends into its neighbours' places, which are many view pixels wide in an enlarged picture.
    const QRectF fitted = fittedRect(QSizeF(next->size()), QSizeF(size()));
    const double sx = fitted.width() / next->width(), sy = fitted.height() / next->height();
    for (const QRect& named : *changed) {
        // Cut to the picture first: a maker may name areas past its edges, whose place in the view overflows.
        const QRect area = named.intersected(QRect(QPoint(0, 0), next->size()));
        if (area.isEmpty())
            continue;
        const QRectF landed(fitted.x() + (area.x() - 1) * sx, fitted.y() + (area.y() - 1) * sy,
                            (area.width() + 2) * sx, (area.height() + 2) * sy);
        update(landed.toAlignedRect().adjusted(-2, -2, 2, 2));
    }
}

void SimpleMetalRenderer::flushAndRemoveImage() {
    sample_ = platform::VideoFrame();
    update();
}

QRectF SimpleMetalRenderer::fittedRect(QSizeF source, QSizeF view) {
    const double scale = GeometryUtils::scaleNeededToFitSource(source, view);
    const QSizeF scaled = source * scale;
    const QPointF offset = GeometryUtils::offsetToCenter(scaled, view);
    return {offset, scaled};
}

void SimpleMetalRenderer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (sample_.isNull())
        return;
    const QImage picture = sample_.image();
    // Both axes are centred symmetrically, so the bottom-left offset serves the top-left painter as it is.
    const QRectF target = fittedRect(QSizeF(picture.size()), QSizeF(size()));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture, QRectF(picture.rect()));
    painter.end();
    if (const auto delegate = delegate_.lock())
        delegate->renderDidDrawFrame(size() * devicePixelRatio(), sample_);
}

} // namespace mbw

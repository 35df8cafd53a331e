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
    sample_ = sample;
    if (const auto delegate = delegate_.lock())
        delegate->renderDidMakeTexture(sample_, sample_);
    update();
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

/*
 * Turns placed outlines into ring-shaped paths and fills them one after another. The image
 * overload prepares a clear canvas and hands it to the painter overload, which gets each shape
 * from outlineBand; nothing is kept between calls.
 */
#include "MBWVideo2/UI/Highlighter/HighlightDrawing.h"

#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace mbw {

bool isEmptyRect(const QRectF& rect) {
    // NaN != 0 is true, so a NaN side passes the first test and needs its own check.
    return !(rect.width() != 0 && rect.height() != 0) || std::isnan(rect.width()) || std::isnan(rect.height());
}

OutlineLook OutlineLook::of(const HighlighterArea& area) {
    return OutlineLook{area.color.get(), area.radius.get(), area.inset.get(), area.thickness.get(),
                       area.opacity.get()};
}

QPainterPath outlineBand(const QRectF& rect, const OutlineLook& look) {
    const double width = std::abs(look.thickness);
    const QRectF outer =
        rect.normalized().adjusted(-look.inset, -look.inset, look.inset, look.inset);
    // Written as negated comparisons so that NaN sizes also give an empty path.
    if (!(width > 0) || !std::isfinite(width) || !(outer.width() > 0 && outer.height() > 0))
        return {};
    const double outerRadius = std::max(0.0, look.radius + look.inset);
    QPainterPath band;
    // Points inside the inner rectangle lie within both shapes, an even count, so they stay
    // unfilled.
    band.setFillRule(Qt::OddEvenFill);
    band.addRoundedRect(outer, outerRadius, outerRadius);
    // The inner edge runs |thickness| inside the outer one; its corners stay concentric until they turn square.
    const QRectF inner = outer.adjusted(width, width, -width, -width);
    // Without an inner area the band is solid: an outer width of 10 with thickness 6 leaves -2.
    if (inner.width() > 0 && inner.height() > 0) {
        // With radius 4, inset 5 and thickness 6, the outer radius is 9 and the inner 3.
        const double innerRadius = std::max(0.0, outerRadius - width);
        band.addRoundedRect(inner, innerRadius, innerRadius);
    }
    return band;
}

void drawOutlines(QPainter& painter, const std::vector<PlacedOutline>& outlines, OpacityRule opacity) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (const PlacedOutline& outline : outlines) {
        if (!(outline.look.opacity > 0))
            continue;
        const QPainterPath band = outlineBand(outline.rect, outline.look);
        if (band.isEmpty())
            continue;
        painter.setOpacity(opacity == OpacityRule::Apply ? std::min(1.0, outline.look.opacity) : 1.0);
        painter.fillPath(band, outline.look.color);
    }
    painter.restore();
}

QImage drawOutlines(const QSize& size, const std::vector<PlacedOutline>& outlines, OpacityRule opacity) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before blending onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawOutlines(painter, outlines, opacity);
    return image;
}

} // namespace mbw

#include "MBWVideo2/Buffers/ImageFilters.h"

#include "MBWShared2/Geometry/GeometryUtils.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace mbw {
namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Lanczos rings past the edges of sharp steps; in premultiplied pixels that can leave a colour above its alpha,
// which is no valid pixel. Pull such colours back to the alpha.
void clampToAlpha(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            std::uint8_t* pixel = row + 4 * x; // B G R A in memory
            const std::uint8_t alpha = pixel[3];
            pixel[0] = std::min(pixel[0], alpha);
            pixel[1] = std::min(pixel[1], alpha);
            pixel[2] = std::min(pixel[2], alpha);
        }
    }
}

} // namespace

double ImageFilters::scaleNeededToFitSource(const QSizeF& sourceSize, const QSizeF& intoDestSize) {
    return GeometryUtils::scaleNeededToFitSource(sourceSize, intoDestSize);
}

QTransform ImageFilters::flipTransform(const QSizeF& size) {
    QTransform transform;
    transform.scale(1, -1);
    transform.translate(0, -size.height());
    return transform;
}

FilterResult ImageFilters::flipVertically(const QImage& image, const QSizeF& size) {
    // A height that is no number maps no row anywhere (and would index outside the picture).
    if (image.isNull() || std::isnan(size.height()))
        return FilterFailures::noAffineTransformFilter;
    const QImage source = image.convertToFormat(kFormat);
    QImage flipped(source.size(), kFormat);
    const int rows = source.height();
    const qsizetype rowBytes = qsizetype(source.width()) * 4;
    for (int r = 0; r < rows; ++r) {
        // Row centres in bottom-left coordinates: output row r sits at y = rows - r - 0.5, which the flip takes
        // from y' = height - y, the source row rows - y' - 0.5 counted from the top.
        const double sourceRow = 2.0 * rows - size.height() - r - 1.0;
        const int clamped = int(std::clamp(std::floor(sourceRow + 0.5), 0.0, double(rows - 1)));
        std::memcpy(flipped.scanLine(r), source.constScanLine(clamped), size_t(rowBytes));
    }
    return flipped;
}

std::pair<FilterResult, QPointF> ImageFilters::createFilterToResize(const QImage& image, const QSizeF& sourceSize,
                                                                    const QSizeF& intoDestinationSize) {
    const double scale = scaleNeededToFitSource(sourceSize, intoDestinationSize);
    if (image.isNull() || !std::isfinite(scale) || scale <= 0)
        return {FilterFailures::noScaleFilter, QPointF()};
    const double width = std::round(image.width() * scale);
    const double height = std::round(image.height() * scale);
    if (!(width <= platform::PixelBuffer::kMaxSide && height <= platform::PixelBuffer::kMaxSide))
        return {FilterFailures::noScaleFilter, QPointF()};
    const int outWidth = std::max(1, int(width));
    const int outHeight = std::max(1, int(height));

    const QImage source = image.convertToFormat(kFormat);
    const std::unique_ptr<SwsContext, SwsDeleter> context(
        sws_getContext(source.width(), source.height(), AV_PIX_FMT_BGRA, outWidth, outHeight, AV_PIX_FMT_BGRA,
                       SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    QImage scaled(outWidth, outHeight, kFormat);
    if (!context || scaled.isNull())
        return {FilterFailures::noScaleFilter, QPointF()};
    const std::uint8_t* const sourcePlanes[4] = {source.constBits(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {int(source.bytesPerLine()), 0, 0, 0};
    std::uint8_t* const destPlanes[4] = {scaled.bits(), nullptr, nullptr, nullptr};
    const int destStrides[4] = {int(scaled.bytesPerLine()), 0, 0, 0};
    if (sws_scale(context.get(), sourcePlanes, sourceStrides, 0, source.height(), destPlanes, destStrides) !=
        outHeight)
        return {FilterFailures::noScaleFilter, QPointF()};
    clampToAlpha(scaled);

    const QSizeF scaledSize(sourceSize.width() * scale, sourceSize.height() * scale);
    return {std::move(scaled), GeometryUtils::offsetToCenter(scaledSize, intoDestinationSize)};
}

std::optional<QImage> ImageFilters::imageOf(const platform::VideoFrame& frame) {
    if (frame.isNull())
        return std::nullopt;
    // An own copy: the frame's buffer may go back to its pool once the caller lets the frame go.
    return frame.image().copy();
}

} // namespace mbw

#pragma once
// Picture operations the renderers and previews need: fit-resizing with a Lanczos filter, a vertical flip, and the
// picture of a video frame. Plain code on premultiplied BGRA images (QImage::Format_ARGB32_Premultiplied); other
// formats are converted first. No state; any thread (each image stays on the thread that made it).

#include "Platform/Media/VideoFrame.h"

#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QTransform>

#include <optional>
#include <utility>
#include <variant>

namespace mbw {

// Why a filter could not be made. No texts: callers log the case.
enum class FilterFailures : std::uint8_t {
    noScaleFilter = 1,
    noAffineTransformFilter = 2,
};

// The image, or why there is none.
using FilterResult = std::variant<QImage, FilterFailures>;

class ImageFilters {
public:
    ImageFilters() = delete;

    // The factor that fits the source into the destination keeping its aspect (GeometryUtils).
    static double scaleNeededToFitSource(const QSizeF& sourceSize, const QSizeF& intoDestSize);

    // The flip as a transform in bottom-left coordinates: a point (x, y) goes to (x, height - y).
    static QTransform flipTransform(const QSizeF& size);
    // The image turned upside down about a picture `size` high: each output row shows the source row the flip
    // maps onto it, rows beyond the source repeating its edge row; the output has the source's size. When `size`
    // has the image's height this is a plain mirror. noAffineTransformFilter for a null image or a height that is
    // no number.
    static FilterResult flipVertically(const QImage& image, const QSizeF& size);

    // The image scaled by scaleNeededToFitSource(sourceSize, destination) in both directions with a Lanczos
    // filter (libswscale), and the point at which it sits centred in the destination (GeometryUtils::
    // offsetToCenter of the scaled size). The scaled image is the source's pixel size times the factor, rounded,
    // at least 1 x 1. noScaleFilter and the zero point when the image is null or the scaled size is unusable.
    static std::pair<FilterResult, QPointF> createFilterToResize(const QImage& image, const QSizeF& sourceSize,
                                                                 const QSizeF& intoDestinationSize);

    // A frame's picture, an own copy; absent for a frame without pixels (an audio-only sample).
    static std::optional<QImage> imageOf(const platform::VideoFrame& frame);
};

} // namespace mbw

#pragma once
// Converts stream geometry between uniform units (the render canvas is 1 x 1; a stream's offset is kept so) and
// canvas units (pixels of the rendered frame). A value: copies are independent.

#include <QSizeF>

#include <functional>

namespace mbw {

// A read-only binding to the render settings' target frame size, read at every use, so a conversion always sees
// the current render size.
using TargetFrameSizeBinding = std::function<QSizeF()>;

struct GenericLayout {
    // viewSize (0, 0).
    explicit GenericLayout(TargetFrameSizeBinding settings) : settings(std::move(settings)) {}
    GenericLayout(TargetFrameSizeBinding settings, const QSizeF& viewSize)
        : settings(std::move(settings)), viewSize(viewSize) {}

    // Uniform to canvas units, component-wise; no rounding, no sign change.
    QSizeF offsetForCanvas(const QSizeF& value) const;
    // Canvas to uniform units, component-wise. A zero render side gives an infinite or NaN component.
    QSizeF uniformOffsetForCanvas(const QSizeF& value) const;

    TargetFrameSizeBinding settings;
    // The size of the view the layout serves; the conversions do not read it.
    QSizeF viewSize{0, 0};
};

} // namespace mbw

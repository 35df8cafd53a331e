/*
 * Scales by the render size, read once per call: at 1920 x 1080, (0.5, 0.5) becomes (960, 540),
 * and uniformOffsetForCanvas() turns it back.
 */
#include "MBWVideo2/Composition/GenericLayout.h"

namespace mbw {

QSizeF GenericLayout::offsetForCanvas(const QSizeF& value) const {
    const QSizeF target = settings();
    return QSizeF(value.width() * target.width(), value.height() * target.height());
}

QSizeF GenericLayout::uniformOffsetForCanvas(const QSizeF& value) const {
    const QSizeF target = settings();
    return QSizeF(value.width() / target.width(), value.height() / target.height());
}

} // namespace mbw

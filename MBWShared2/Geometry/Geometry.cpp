/*
 * Does plain arithmetic on Qt points, sizes and rectangles, plus hashing, text forms and moves
 * between the y-up and y-down screen planes. equalTo() and the named-size lookup share within()
 * and so its treatment of NaN; the "WxH" texts share formatNumber(), whose locale is the one piece
 * of state kept here. Rectangle operations use either absolute sides, through standardWidth() and
 * standardHeight(), or the stored signed ones, and the choice changes results. Screen conversions
 * come in pairs: one overload computes against a given frame, the other fetches that frame from
 * Screens first.
 */
#include "MBWShared2/Geometry/Geometry.h"

#include "MBWShared2/Screens/Screens.h"

#include <QLocale>

#include <cmath>
#include <functional>

namespace mbw {

namespace {

// Written as a negated greater-than because a comparison with NaN is false: with <= a NaN
// difference would fall outside the tolerance, here it falls inside. A difference equal to the
// tolerance passes too, so 1921 is within 1 of 1920.
bool within(double a, double b, double tolerance) {
    return !(std::abs(a - b) > tolerance);
}

// The shared number formatter: whole numbers through a 32-bit float, half to even, no group separators, in the
// locale current at first use. Made once; formatting with it is safe from any thread.
QString formatNumber(double value) {
    static const QLocale locale = [] {
        QLocale current;
        current.setNumberOptions(current.numberOptions() | QLocale::OmitGroupSeparator);
        return current;
    }();
    // Narrowing comes before rounding, so 2.5000000001 first becomes 2.5 and then 2, where
    // rounding the double itself would give 3. nearbyint() follows the current rounding mode,
    // which by default sends halves to the even neighbour.
    return locale.toString(double(std::nearbyint(static_cast<float>(value))), 'f', 0);
}

double standardWidth(const QRectF& rect) {
    return std::abs(rect.width());
}

double standardHeight(const QRectF& rect) {
    return std::abs(rect.height());
}

double withoutNegativeZero(double value) {
    return value == 0 ? 0.0 : value;
}

} // namespace

// ---- Points

bool hasNaN(const QPointF& point) {
    return std::isnan(point.x()) || std::isnan(point.y());
}

bool equalTo(const QPointF& point, const std::optional<QPointF>& other, double tolerance) {
    if (!other)
        return false;
    return within(point.x(), other->x(), tolerance) && within(point.y(), other->y(), tolerance);
}

QPointF multiply(const QPointF& point, double factor) {
    return QPointF(point.x() * factor, point.y() * factor);
}

QPointF multiply(const QPointF& point, const QPointF& factors) {
    return QPointF(point.x() * factors.x(), point.y() * factors.y());
}

QPointF add(const QPointF& point, const QPointF& other) {
    return QPointF(point.x() + other.x(), point.y() + other.y());
}

QPointF add(const QPointF& point, const QSizeF& size) {
    return QPointF(point.x() + size.width(), point.y() + size.height());
}

QPointF add(const QPointF& point, double x, double y) {
    return QPointF(point.x() + x, point.y() + y);
}

QPointF subtract(const QPointF& point, const QPointF& other) {
    return QPointF(point.x() - other.x(), point.y() - other.y());
}

QPointF subtract(const QPointF& point, const QSizeF& size) {
    return QPointF(point.x() - size.width(), point.y() - size.height());
}

QSizeF asSize(const QPointF& point) {
    return QSizeF(point.x(), point.y());
}

QPointF toQuad4(const QPointF& point, double height) {
    return QPointF(point.x(), height - point.y());
}

QTransform transformToQuadrant4(double height) {
    // x' = x, y' = −y + height
    return QTransform(1, 0, 0, -1, 0, height);
}

QTransform transformFromQuadrant4(double height) {
    // The matrix has determinant −1 whatever the height, so an inverse exists.
    return transformToQuadrant4(height).inverted();
}

// ---- Sizes

bool hasNaN(const QSizeF& size) {
    return std::isnan(size.width()) || std::isnan(size.height());
}

bool isEmpty(const QSizeF& size) {
    return size.width() == 0 && size.height() == 0;
}

double midX(const QSizeF& size) {
    return size.width() * 0.5;
}

double midWidth(const QSizeF& size) {
    return midX(size);
}

double midY(const QSizeF& size) {
    return size.height() * 0.5;
}

double midHeight(const QSizeF& size) {
    return midY(size);
}

QPointF midPoint(const QSizeF& size) {
    return QPointF(midX(size), midY(size));
}

double aspectRatio(const QSizeF& size) {
    return size.width() / size.height();
}

double area(const QSizeF& size) {
    return size.width() * size.height();
}

QSizeF max(const QSizeF& size, const QSizeF& other) {
    return QSizeF(std::fmax(size.width(), other.width()), std::fmax(size.height(), other.height()));
}

QSizeF multiply(const QSizeF& size, double factor) {
    return QSizeF(size.width() * factor, size.height() * factor);
}

QSizeF multiply(const QSizeF& size, const QSizeF& factors) {
    return QSizeF(size.width() * factors.width(), size.height() * factors.height());
}

QSizeF multiply(const QSizeF& size, const QPointF& factors) {
    return QSizeF(size.width() * factors.x(), size.height() * factors.y());
}

QSizeF add(const QSizeF& size, const QSizeF& other) {
    return QSizeF(size.width() + other.width(), size.height() + other.height());
}

QSizeF add(const QSizeF& size, const QPointF& other) {
    return QSizeF(size.width() + other.x(), size.height() + other.y());
}

QSizeF subtract(const QSizeF& size, const QSizeF& other) {
    return QSizeF(size.width() - other.width(), size.height() - other.height());
}

QSizeF divide(const QSizeF& size, const QSizeF& divisor) {
    return QSizeF(size.width() / divisor.width(), size.height() / divisor.height());
}

QRectF asRect(const QSizeF& size) {
    return QRectF(0, 0, size.width(), size.height());
}

QPointF asPoint(const QSizeF& size) {
    return QPointF(size.width(), size.height());
}

bool equalTo(const QSizeF& size, const std::optional<QSizeF>& other, double tolerance) {
    if (!other)
        return false;
    return within(size.width(), other->width(), tolerance) && within(size.height(), other->height(), tolerance);
}

QRectF insetWidthHeightBy(const QSizeF& size, const QMarginsF& insets) {
    return QRectF(insets.left(), insets.bottom(), size.width() - insets.right(), size.height() - insets.top());
}

QString asString(const QSizeF& size) {
    return formatNumber(size.width()) + QLatin1Char('x') + formatNumber(size.height());
}

std::optional<DescribedFrameSize> closestDescribedFrameSize(const QSizeF& size) {
    // The range-for keeps the temporary list alive for the loop and nothing else refers to it, so
    // the matching row can be moved out. Table widths lie at least 128 apart, so row order matters
    // only for a NaN width: NaN × 1080 gives Full HD, not 2K Video.
    for (DescribedFrameSize& row : humanReadableFrameSizes()) {
        if (within(size.width(), row.size.width(), 1.0) && within(size.height(), row.size.height(), 1.0))
            return std::move(row);
    }
    return std::nullopt;
}

QString humanReadableString(const QSizeF& size) {
    if (const auto described = closestDescribedFrameSize(size))
        return described->name + QLatin1String(" - ") + asString(size);
    return asString(size);
}

std::int64_t hashValue(const QSizeF& size) {
    const double value = size.width() * 37 + size.height();
    // Not finite or beyond 64 bits: 0, so the value stays defined (equal sizes still hash equal).
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // The bounds are uneven because −2^63 fits in a signed 64-bit integer and 2^63 does not.
    // Casting an out-of-range double is undefined behaviour, so this test must stay ahead of the
    // cast.
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit)
        return 0;
    return static_cast<std::int64_t>(value);
}

// Sizes that SizeEqual calls equal must hash alike, so both terms lose the sign of zero, the width
// after its multiplication because −0 × 37 is still −0.
std::size_t SizeHash::operator()(const QSizeF& size) const noexcept {
    const std::hash<double> hash;
    std::size_t seed = hash(withoutNegativeZero(size.width() * 37));
    seed ^= hash(withoutNegativeZero(size.height())) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

// Exact comparison keeps equality transitive, which unordered containers need and a tolerance
// cannot give. A NaN side equals nothing, not even itself, so a size with one is never found
// again.
bool SizeEqual::operator()(const QSizeF& a, const QSizeF& b) const noexcept {
    return a.width() == b.width() && a.height() == b.height();
}

// ---- Rectangles

bool hasNaN(const QRectF& rect) {
    return std::isnan(rect.x()) || std::isnan(rect.y()) || std::isnan(rect.width()) || std::isnan(rect.height());
}

QRectF makeRect(double x, double y, const QSizeF& size) {
    return QRectF(x, y, size.width(), size.height());
}

double area(const QRectF& rect) {
    return standardWidth(rect) * standardHeight(rect);
}

QPointF midPoint(const QRectF& rect) {
    return QPointF(rect.x() + rect.width() * 0.5, rect.y() + rect.height() * 0.5);
}

// The origin stays put while the sides turn positive: (10, 20, −30, 40) plus 1 × 2 becomes (10,
// 20, 31, 42), which extends right of x = 10 instead of left. The multiply functions below take
// absolute sides in the same way; divide() keeps the sign.
QRectF addSize(const QRectF& rect, const QSizeF& size) {
    return QRectF(rect.x(), rect.y(), standardWidth(rect) + size.width(), standardHeight(rect) + size.height());
}

QRectF divide(const QRectF& rect, const QSizeF& size) {
    return QRectF(rect.x(), rect.y(), rect.width() / size.width(), rect.height() / size.height());
}

QRectF multiplyWidthHeight(const QRectF& rect, double factor) {
    return QRectF(rect.x(), rect.y(), standardWidth(rect) * factor, standardHeight(rect) * factor);
}

QRectF multiplyBy(const QRectF& rect, const QSizeF& size) {
    return QRectF(rect.x(), rect.y(), standardWidth(rect) * size.width(), standardHeight(rect) * size.height());
}

QRectF multiplyWidthBy(const QRectF& rect, double factor) {
    return QRectF(rect.x(), rect.y(), standardWidth(rect) * factor, standardHeight(rect));
}

// Sides are compared without their sign but origins as stored, so widths −30 and 30 at the same x
// count as equal although they cover different areas.
bool equalTo(const QRectF& rect, const QRectF& other, double tolerance) {
    return within(standardWidth(rect), standardWidth(other), tolerance) &&
           within(standardHeight(rect), standardHeight(other), tolerance) &&
           within(rect.x(), other.x(), tolerance) && within(rect.y(), other.y(), tolerance);
}

QString asString(const QRectF& rect) {
    return QLatin1Char('[') + formatNumber(rect.x()) + QLatin1Char('x') + formatNumber(rect.y()) +
           QLatin1String(" - ") + formatNumber(standardWidth(rect)) + QLatin1Char('x') +
           formatNumber(standardHeight(rect)) + QLatin1Char(']');
}

// Whole numbers take the fixed format because the shortest form would print 12 without its ".0".
// Fractions and magnitudes from 1e15 up use the shortest text that reads back as the same double.
QString doubleDescription(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString rectDescription(const QRectF& rect) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(doubleDescription(rect.x()), doubleDescription(rect.y()), doubleDescription(rect.width()),
             doubleDescription(rect.height()));
}

// The height is subtracted because the origin corner moves from the rectangle's top edge to its
// bottom edge: (100, 0, 200, 50) in a 900-high frame at y = 0 gets y = 900 − 0 − 50 = 850.
QRectF toQuad1(const QRectF& rect, const QRectF& referenceFrame) {
    return QRectF(rect.x(), referenceFrame.height() - (rect.y() - referenceFrame.y()) - rect.height(), rect.width(),
                  rect.height());
}

QRectF toQuad1Relative(const QRectF& rect, const QRectF& frame) {
    return QRectF(rect.x() - frame.x(), rect.y() - frame.y(), rect.width(), rect.height());
}

// Unlike toQuad1(), this also shifts x, so applying it twice does not restore the rectangle unless
// the screen starts at x = 0.
QRectF toQuad4RelativeFromQuad1Absolute(const QRectF& rect, const QRectF& owningScreenRect) {
    const QRectF& s = owningScreenRect;
    return QRectF(rect.x() - s.x(), s.height() - (rect.y() - s.y()) - rect.height(), rect.width(), rect.height());
}

std::optional<QRectF> toQuad1(const QRectF& rect) {
    // No reference screen (no display attached, or none is main): no flip.
    const auto reference = Screens::reference();
    if (!reference)
        return std::nullopt;
    return toQuad1(rect, reference->frame);
}

// The owner is looked up on each call, so a rectangle can become relative to a different screen
// after it moves.
std::optional<QRectF> toQuad1Relative(const QRectF& rect) {
    const auto owner = Screens::screenThatOwnsMostOf(rect);
    if (!owner)
        return std::nullopt;
    return toQuad1Relative(rect, owner->frame);
}

std::optional<QRectF> toQuad4RelativeFromQuad1Absolute(const QRectF& rect) {
    const auto owner = Screens::screenThatOwnsMostOf(rect);
    if (!owner)
        return std::nullopt;
    return toQuad4RelativeFromQuad1Absolute(rect, owner->frame);
}

} // namespace mbw

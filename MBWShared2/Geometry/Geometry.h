#pragma once
// Small operations on points, sizes and rectangles, and the flips between the two screen coordinate systems:
//   quadrant 1: global screen coordinates, origin at the bottom left of the main display, y up;
//   quadrant 4: the same plane, origin at the top left of the main display, y down.
//
// For a rectangle, x, y, width() and height() are the stored values (width and height may be negative); "W" and "H"
// below are their absolute values. "Within t" means |a − b| > t is false, so a NaN difference is within any t.
// All functions are pure and may be called from any thread, except the three that read the current screens.

#include "MBWShared2/Geometry/DescribedFrameSize.h"

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mbw {

// ---- Points

bool hasNaN(const QPointF& point);
// False when `other` is absent.
bool equalTo(const QPointF& point, const std::optional<QPointF>& other, double tolerance);
QPointF multiply(const QPointF& point, double factor);
QPointF multiply(const QPointF& point, const QPointF& factors);
QPointF add(const QPointF& point, const QPointF& other);
QPointF add(const QPointF& point, const QSizeF& size);
QPointF add(const QPointF& point, double x, double y);
QPointF subtract(const QPointF& point, const QPointF& other);
QPointF subtract(const QPointF& point, const QSizeF& size);
QSizeF asSize(const QPointF& point);
// (x, height − y)
QPointF toQuad4(const QPointF& point, double height);
// Maps (x, y) to (x, height − y): a scale by (1, −1) applied first, then a translation by (0, height).
QTransform transformToQuadrant4(double height);
QTransform transformFromQuadrant4(double height);

// ---- Sizes

inline constexpr QSizeF kSizeOne{1.0, 1.0};

bool hasNaN(const QSizeF& size);
// Both sides 0; a size with one zero side is not empty (unlike QSizeF::isEmpty).
bool isEmpty(const QSizeF& size);
double midX(const QSizeF& size);
double midWidth(const QSizeF& size);
double midY(const QSizeF& size);
double midHeight(const QSizeF& size);
QPointF midPoint(const QSizeF& size);
double aspectRatio(const QSizeF& size);
double area(const QSizeF& size);
// The larger width and the larger height; a NaN loses to a number.
QSizeF max(const QSizeF& size, const QSizeF& other);
QSizeF multiply(const QSizeF& size, double factor);
QSizeF multiply(const QSizeF& size, const QSizeF& factors);
QSizeF multiply(const QSizeF& size, const QPointF& factors);
QSizeF add(const QSizeF& size, const QSizeF& other);
QSizeF add(const QSizeF& size, const QPointF& other);
QSizeF subtract(const QSizeF& size, const QSizeF& other);
QSizeF divide(const QSizeF& size, const QSizeF& divisor);
QRectF asRect(const QSizeF& size);
QPointF asPoint(const QSizeF& size);
// False when `other` is absent.
bool equalTo(const QSizeF& size, const std::optional<QSizeF>& other, double tolerance);
// (left, bottom, w − right, h − top): left and bottom move the origin but are not taken off the size.
QRectF insetWidthHeightBy(const QSizeF& size, const QMarginsF& insets);
// "1920x1080". Numbers are rounded to whole numbers through a 32-bit float, half to even, without grouping.
QString asString(const QSizeF& size);
// The first named frame size whose width and height are each within 1.0 of this size's.
std::optional<DescribedFrameSize> closestDescribedFrameSize(const QSizeF& size);
// "Full HD - 1920x1080" with this size's own numbers, or asString() when no named size matches.
QString humanReadableString(const QSizeF& size);

// The integer hash value: w × 37 + h truncated toward zero.
std::int64_t hashValue(const QSizeF& size);
// Hashing and exact equality for unordered containers of sizes (QSizeF's own == is fuzzy). −0 equals and hashes as 0.
struct SizeHash {
    std::size_t operator()(const QSizeF& size) const noexcept;
};
struct SizeEqual {
    bool operator()(const QSizeF& a, const QSizeF& b) const noexcept;
};

// ---- Rectangles

bool hasNaN(const QRectF& rect);
QRectF makeRect(double x, double y, const QSizeF& size);
// W × H
double area(const QRectF& rect);
// (x + width × 0.5, y + height × 0.5), with the stored width and height.
QPointF midPoint(const QRectF& rect);
// (x, y, W + size.width, H + size.height)
QRectF addSize(const QRectF& rect, const QSizeF& size);
// (x, y, width / size.width, height / size.height)
QRectF divide(const QRectF& rect, const QSizeF& size);
// (x, y, W·factor, H·factor)
QRectF multiplyWidthHeight(const QRectF& rect, double factor);
// (x, y, W·size.width, H·size.height)
QRectF multiplyBy(const QRectF& rect, const QSizeF& size);
// (x, y, W·factor, H)
QRectF multiplyWidthBy(const QRectF& rect, double factor);
// W, H, x and y each within the tolerance.
bool equalTo(const QRectF& rect, const QRectF& other, double tolerance);
// "[0x0 - 1920x1080]": x, y, W, H rounded as for sizes.
QString asString(const QRectF& rect);
// A number as the platform's text form of a double shows it: 12.0, 0.5, 33.333333333333336.
QString doubleDescription(double value);
// "(x, y, width, height)", each number as doubleDescription() writes it.
QString rectDescription(const QRectF& rect);

// Flips between quadrant 4 and quadrant 1 against the frame R: (x, R.height − (y − R.y) − height, width, height).
// Its own inverse.
QRectF toQuad1(const QRectF& rect, const QRectF& referenceFrame);
// (x − R.x, y − R.y, width, height)
QRectF toQuad1Relative(const QRectF& rect, const QRectF& frame);
// Global quadrant 1 to quadrant 4 relative to the top left of S: (x − S.x, S.height − (y − S.y) − height, width,
// height).
QRectF toQuad4RelativeFromQuad1Absolute(const QRectF& rect, const QRectF& owningScreenRect);

// These read the current screens (Screens): toQuad1 against the reference screen, the other two against the screen
// that owns most of the rectangle. Absent when there is no such screen.
std::optional<QRectF> toQuad1(const QRectF& rect);
std::optional<QRectF> toQuad1Relative(const QRectF& rect);
std::optional<QRectF> toQuad4RelativeFromQuad1Absolute(const QRectF& rect);

} // namespace mbw

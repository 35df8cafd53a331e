#pragma once
// How one outline looks on its overlay: a band around a rectangle given in the overlay's own space (origin at the
// top left of the screen, y down, in points). For a rectangle R, the band's outer edge is R grown by `inset` on
// every side with circular corners of radius `radius` + `inset` (concentric with corners of `radius` on R), and the
// band is |thickness| wide inside that edge. So thickness 5 and inset 5 fill exactly the 5 points around R, and
// thickness 6 with inset 5 overlaps R by one point.
//
// Pure drawing: any thread, on images owned by the caller.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <cstdint>
#include <vector>

class QPainter;

namespace mbw {

class HighlighterArea;

// Whether a rectangle is empty as the desktop counts it: no width or no height (a NaN side counts as none). A
// negative side is a rectangle drawn the other way, not an empty one. An empty rectangle is outlined nowhere.
bool isEmptyRect(const QRectF& rect);

struct OutlineLook {
    QColor color;
    double radius = 0;
    double inset = 0;
    double thickness = 0; // its absolute value is drawn
    double opacity = 1;   // of the whole outline; 0 or less draws nothing

    static OutlineLook of(const HighlighterArea& area);
    bool operator==(const OutlineLook&) const = default;
};

// The band as a closed area, empty when the line has no width or the rectangle no area.
QPainterPath outlineBand(const QRectF& rect, const OutlineLook& look);

// One outline placed in an overlay: its rectangle there, its look, and the window it goes around (0: none).
struct PlacedOutline {
    QRectF rect;
    OutlineLook look;
    std::uint32_t windowID = 0;
    bool operator==(const PlacedOutline&) const = default;
};

enum class OpacityRule {
    Apply = 1,       // an outline's opacity scales its alpha
    OnlyHideAtZero,  // drawn fully opaque unless its opacity is 0 or less (for a display that cannot blend)
};

// Paints the bands antialiased, in order, over what the painter holds.
void drawOutlines(QPainter& painter, const std::vector<PlacedOutline>& outlines,
                  OpacityRule opacity = OpacityRule::Apply);
// A transparent premultiplied ARGB image of `size` with the outlines drawn on it.
QImage drawOutlines(const QSize& size, const std::vector<PlacedOutline>& outlines,
                    OpacityRule opacity = OpacityRule::Apply);

} // namespace mbw

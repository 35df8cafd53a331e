#pragma once
// One outline on the desktop: a rectangle in quadrant-1 desktop coordinates, the look of the line drawn around it,
// and its opacity (0 hides it). Made by the Highlighter; the screen overlay that holds it (HighlightableSublist)
// draws it. Users move it with setQuad1Rect() and hide it with its opacity, then ask inSublist() to
// checkVisibility().
//
// Threads: main thread, except the published fields, which may be read from any thread.

#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QColor>
#include <QRectF>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <mutex>

namespace mbw {

class HighlightableSublist;

class HighlighterArea : public platform::ObservableObject, public std::enable_shared_from_this<HighlighterArea> {
public:
    // The look of outlines made without one: the accent colour, a 5-point line, 5 points outside the rectangle.
    static QColor accentColor();

    // Accent colour, thickness 5, inset 5, the corner radius of highlight outlines, opacity 1.
    static std::shared_ptr<HighlighterArea> create();
    static std::shared_ptr<HighlighterArea> create(double inset);
    static std::shared_ptr<HighlighterArea> create(double thickness, double inset);
    static std::shared_ptr<HighlighterArea> create(const QColor& color, double thickness, double inset, double radius,
                                                   double opacity);

    const QUuid& id() const { return id_; }
    // The overlay that took the area last; never cleared once set. Null once that overlay is gone (its registry
    // was released): the area names it without keeping it alive, since the overlay holds the area.
    std::shared_ptr<HighlightableSublist> inSublist() const;
    void setInSublist(std::shared_ptr<HighlightableSublist> sublist);

    // Corner radius, line colour, line width (its absolute value is drawn), how far the line's outer edge lies
    // outside the rectangle, and the opacity of the whole outline (visible while above 0).
    platform::Published<double> radius;
    platform::Published<QColor> color;
    platform::Published<double> thickness;
    platform::Published<double> inset;
    platform::Published<double> opacity;

    QRectF quad1Rect() const;
    // Moves the outline. A non-empty rectangle brings a hidden area back at opacity 1 and re-checks its overlay.
    void setQuad1Rect(const QRectF& rect);
    // The window server's id of the window the outline goes around; 0 (the default) for none. An outline around a
    // window is drawn only where that window can be seen: the windows above it in the stacking order cut it, and
    // none is drawn while the window is off view.
    std::uint32_t windowID() const;
    void setWindowID(std::uint32_t windowID);
    // Hides the area and takes it out of its overlay; inSublist() keeps naming that overlay.
    void removeFromSublist();

protected:
    HighlighterArea(const QColor& color, double thickness, double inset, double radius, double opacity);

private:
    const QUuid id_;
    // Guards the two below; held for no call out.
    mutable std::mutex mutex_;
    std::weak_ptr<HighlightableSublist> inSublist_;
    QRectF quad1Rect_;
    std::uint32_t windowID_ = 0;
};

} // namespace mbw

/*
 * Holds one outline's rectangle, look and window id, and announces moves, window changes and
 * removal to whoever follows the area. Every create() overload ends in the one that calls
 * make_shared, and shared_from_this() in the setters relies on that ownership. The rectangle,
 * window id and overlay link share one mutex, which is released before an announcement or a call
 * to the overlay. The overlay may already be gone, so the link is tested before use.
 */
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"

#include "MBWShared2/Serial/OSConstants.h"
#include "MBWShared2/Timing/PostChangedOnMain.h"
#include "MBWVideo2/UI/Highlighter/HighlightDrawing.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"

namespace mbw {

namespace {

constexpr double kDefaultThickness = 5.0;
constexpr double kDefaultInset = 5.0;


// The make_shared path to the protected constructor.
struct ConstructibleArea final : HighlighterArea {
    ConstructibleArea(const QColor& color, double thickness, double inset, double radius, double opacity)
        : HighlighterArea(color, thickness, inset, radius, opacity) {}
};

} // namespace

QColor HighlighterArea::accentColor() {
    // A clear blue that stands out on light and dark windows alike.
    return QColor(0x1e, 0x88, 0xe5);
}

HighlighterArea::HighlighterArea(const QColor& color, double thickness, double inset, double radius, double opacity)
    : radius(*this, radius), color(*this, color), thickness(*this, thickness), inset(*this, inset),
      opacity(*this, opacity), id_(QUuid::createUuid()) {}

std::shared_ptr<HighlighterArea> HighlighterArea::create() {
    return create(kDefaultThickness, kDefaultInset);
}

std::shared_ptr<HighlighterArea> HighlighterArea::create(double inset) {
    return create(kDefaultThickness, inset);
}

std::shared_ptr<HighlighterArea> HighlighterArea::create(double thickness, double inset) {
    return create(accentColor(), thickness, inset, OSConstants::Highlighting::windowRadius(), 1.0);
}

std::shared_ptr<HighlighterArea> HighlighterArea::create(const QColor& color, double thickness, double inset,
                                                         double radius, double opacity) {
    return std::make_shared<ConstructibleArea>(color, thickness, inset, radius, opacity);
}

// The weak link is locked under the mutex; the returned pointer keeps the overlay alive while the
// caller holds it.
std::shared_ptr<HighlightableSublist> HighlighterArea::inSublist() const {
    std::lock_guard lock(mutex_);
    return inSublist_.lock();
}

void HighlighterArea::setInSublist(std::shared_ptr<HighlightableSublist> sublist) {
    std::lock_guard lock(mutex_);
    inSublist_ = sublist;
}

QRectF HighlighterArea::quad1Rect() const {
    std::lock_guard lock(mutex_);
    return quad1Rect_;
}

void HighlighterArea::setQuad1Rect(const QRectF& rect) {
    {
        std::lock_guard lock(mutex_);
        quad1Rect_ = rect;
    }
    // The mutex must be free by now: inSublist() locks it again, and it is not recursive.
    if (!isEmptyRect(rect)) {
        // A hidden outline that is given a place again is shown again; a dimmed one stays dimmed.
        if (!(opacity.get() > 0.0))
            opacity.set(1.0);
        if (const auto sublist = inSublist())
            sublist->checkVisibility();
    }
    // An empty rectangle is announced too, with the opacity left as it was. Setting the same
    // rectangle twice announces twice.
    postChangedOnMain(shared_from_this());
}

std::uint32_t HighlighterArea::windowID() const {
    std::lock_guard lock(mutex_);
    return windowID_;
}

void HighlighterArea::setWindowID(std::uint32_t windowID) {
    {
        std::lock_guard lock(mutex_);
        // An unchanged id ends here without an announcement, unlike a repeated rectangle.
        if (windowID_ == windowID)
            return;
        windowID_ = windowID;
    }
    postChangedOnMain(shared_from_this());
}

void HighlighterArea::removeFromSublist() {
    // Opacity drops first, so the overlay's visibility check below runs with this outline already
    // at 0.
    opacity.set(0.0);
    const auto sublist = inSublist();
    if (sublist) {
        sublist->checkVisibility();
        sublist->removeArea(*this);
        postChangedOnMain(sublist);
    }
    postChangedOnMain(shared_from_this());
}

} // namespace mbw

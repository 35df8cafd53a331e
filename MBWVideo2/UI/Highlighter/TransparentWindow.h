#pragma once
// The desktop overlay of one screen: a frameless top-level that the window manager never sees (override-redirect,
// so it is in no client list), stays above ordinary windows, takes no focus and lets every click through (an empty
// input shape). It shows only the outlines: its bounding shape is cut to their bands, since a display without a
// compositor cannot show a see-through window, and the frames of the windows kept clear (OutlineClearance) are cut
// out of it. An outline around a window is drawn only where that window can be seen: the windows stacked above it
// (WindowStacking, looked at again five times a second while shown) cut it, and it goes while the window is off view.
// Nothing shows while the program is hidden (OutlineClearance::programIsHidden). The outlines come from a
// HighlighterRootView.
//
// Threads: main thread only, creation and destruction included.

#include "MBWVideo2/UI/Highlighter/HighlighterRootView.h"
#include "MBWVideo2/UI/Highlighter/OutlineClearance.h"
#include "MBWVideo2/UI/Highlighter/OverlayWindow.h"
#include "Platform/Dispatch/TimerSource.h"

#include <QImage>
#include <QRasterWindow>
#include <QRegion>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace mbw {

class TransparentWindow final : public QRasterWindow {
public:
    TransparentWindow();

    // What it shows: an opaque picture of `size` (the window's), of which its mask (window coordinates) is seen.
    // `part` replaces the picture's pixels at `at`, and only that part is drawn again; a new size starts from black.
    void setContent(const QSize& size, const QImage& part, const QPoint& at);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class DesktopOverlayWindow final : public OverlayWindow {
public:
    explicit DesktopOverlayWindow(std::weak_ptr<HighlightableSublist> sublist);
    ~DesktopOverlayWindow() override;

    bool isVisible() const override { return shown_; }
    void show(const QRectF& quad1Frame) override;
    void setFrame(const QRectF& quad1Frame) override;
    void hide() override;

    // Quadrant-1 desktop coordinates to the window system's (origin at the top left of the virtual desktop, y
    // down), against the main display's geometry there.
    static QRect toDesktopGeometry(const QRectF& quad1Rect, const QRect& mainGeometry);
    // The pixels of `picture` opaque enough to show (alpha of one half or more) as a region.
    static QRegion visibleRegion(const QImage& picture, const QRect& within);

    // For tests: the platform window, and whether it is mapped now (it is not while nothing is to be drawn).
    const TransparentWindow& window() const { return *window_; }

private:
    void place();
    void redraw();
    // The windows kept clear, in this window's coordinates.
    QRegion clearance() const;
    // What covers each outlined window, looked up again; whether it changed since the last look.
    bool lookAtCovers(const std::vector<PlacedOutline>& outlines);
    // Maps the window with this shape, or unmaps it when the shape is empty.
    void showShape(const QRegion& shape);

    std::unique_ptr<TransparentWindow> window_;
    QRectF frame_;
    bool shown_ = false;
    // The outlines as last drawn, on a transparent canvas the size of the window, and where they lie on it.
    std::vector<PlacedOutline> drawn_;
    QImage canvas_;
    QRect drawnBounds_;
    // What the outlines cover, and what of it is shown once the windows kept clear are cut out.
    QRegion shape_;
    QRegion shownShape_;
    std::function<void()> stopObservingClearance_;
    // What the windows above each outlined window cover, in desktop coordinates, as last looked up and as drawn.
    std::map<std::uint32_t, QRegion> covers_;
    std::map<std::uint32_t, QRegion> drawnCovers_;
    std::set<std::uint32_t> lookedAt_;
    std::shared_ptr<platform::TimerSource> coverPoll_;
    // Declared last: destroyed first, so its callbacks never reach a half-destroyed window.
    std::unique_ptr<HighlighterRootView> root_;
};

} // namespace mbw

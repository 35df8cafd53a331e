#pragma once
// The window a screen's overlay (HighlightableSublist) draws its outlines in, behind a small interface so the
// outline model runs without a display. The platform's window is made by the installed factory; tests install
// their own.
//
// Threads: every call, creation and destruction included, on the main thread.

#include <QRectF>

#include <functional>
#include <memory>

namespace mbw {

class HighlightableSublist;

class OverlayWindow {
public:
    virtual ~OverlayWindow() = default;

    virtual bool isVisible() const = 0;
    // Covers `quad1Frame` (a screen's frame in quadrant-1 desktop coordinates), redraws, raises and shows.
    virtual void show(const QRectF& quad1Frame) = 0;
    // Moves and resizes the window, shown or not, to cover `quad1Frame`.
    virtual void setFrame(const QRectF& quad1Frame) = 0;
    virtual void hide() = 0;

    // Makes the window of a new sublist, not yet shown. It may keep the sublist only weakly: the sublist owns it.
    using Factory = std::function<std::unique_ptr<OverlayWindow>(const std::shared_ptr<HighlightableSublist>&)>;
    static std::unique_ptr<OverlayWindow> make(const std::shared_ptr<HighlightableSublist>& sublist);
    // Installs a factory (tests); an empty one goes back to the platform's: the desktop overlay while a Qt
    // GUI application runs, else a window that only keeps its state.
    static void setFactory(Factory factory);
};

// A window that keeps its frame and visibility and shows nothing: where no desktop can be drawn on.
class DetachedOverlayWindow final : public OverlayWindow {
public:
    bool isVisible() const override { return visible_; }
    void show(const QRectF& quad1Frame) override;
    void setFrame(const QRectF& quad1Frame) override { frame_ = quad1Frame; }
    void hide() override { visible_ = false; }
    QRectF frame() const { return frame_; }

private:
    QRectF frame_;
    bool visible_ = false;
};

} // namespace mbw

#pragma once
// The overlay of one screen: the outlines whose rectangles lie mostly on that screen, and the click-through window
// covering the screen that draws them. The window is shown exactly while the sublist holds an area with opacity
// above 0.
//
// Threads: made on the main thread. Membership changes from any thread under the sublist's lock, taken after the
// registry's when both are held. The window is shown, moved and hidden on the main thread only.

#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/UI/Highlighter/OverlayWindow.h"

#include <memory>
#include <vector>

namespace mbw {

class HighlightableSublist : public platform::ObservableObject,
                             public std::enable_shared_from_this<HighlightableSublist> {
public:
    // A sublist and its overlay window, not yet shown. Main thread.
    static std::shared_ptr<HighlightableSublist> create(const HighlighterOwner& owner);
    ~HighlightableSublist() override;

    HighlighterOwner owner() const;
    // The screen's frame changed: the owner takes it, and a shown window moves to cover it. Main thread.
    void setOwnerFrame(const QRectF& quad1Rect);
    // The overlay window, made with the sublist and kept for its life. Main thread.
    OverlayWindow& associatedWindow() const;
    // The areas held, in order of arrival.
    std::vector<std::shared_ptr<HighlighterArea>> copyOfAreas() const;
    // The held areas with opacity above 0.
    std::vector<std::shared_ptr<HighlighterArea>> visibleAreas() const;
    // Shows the window (at the owner's frame, raised) when an area is visible, hides it when none is. Any thread:
    // elsewhere than on the main thread it checks again there, on a later turn.
    void checkVisibility();
    // Makes this sublist the holder of `area`, taking it from the one that held it.
    void updateAreaAndTakeOwnership(const std::shared_ptr<HighlighterArea>& area);
    void removeArea(const HighlighterArea& area);

private:
    explicit HighlightableSublist(const HighlighterOwner& owner);
    bool isInList(const HighlighterArea& area) const;
    // The caller holds the lock.
    void removeFromSublist(const HighlighterArea& areaToRemove);
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace mbw

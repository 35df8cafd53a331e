#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"

#include "MBWShared2/Timing/NormalLock.h"
#include "MBWShared2/Timing/PostChangedOnMain.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <algorithm>

namespace mbw {

struct HighlightableSublist::State {
    explicit State(const HighlighterOwner& owner) : owner(owner) {}

    // Guards owner and areas. Recursive: the checks below run inside the membership changes that hold it.
    mutable NormalLock lock;
    HighlighterOwner owner;
    std::vector<std::shared_ptr<HighlighterArea>> areas; // in order of arrival
    // Made right after the sublist, on the main thread; used and destroyed there only.
    std::unique_ptr<OverlayWindow> window;
};

HighlightableSublist::HighlightableSublist(const HighlighterOwner& owner) : state_(std::make_unique<State>(owner)) {}

std::shared_ptr<HighlightableSublist> HighlightableSublist::create(const HighlighterOwner& owner) {
    MBW_ASSERT_MAIN_QUEUE();
    std::shared_ptr<HighlightableSublist> sublist(new HighlightableSublist(owner));
    sublist->state_->window = OverlayWindow::make(sublist);
    return sublist;
}

HighlightableSublist::~HighlightableSublist() {
    // The last owner may let go on any thread; the window is the main thread's.
    if (state_->window && !platform::DispatchQueue::isMainThread()) {
        platform::DispatchQueue::main()->async(
            [window = std::shared_ptr<OverlayWindow>(std::move(state_->window))] {});
    }
}

HighlighterOwner HighlightableSublist::owner() const {
    return state_->lock.read([&] { return state_->owner; });
}

void HighlightableSublist::setOwnerFrame(const QRectF& quad1Rect) {
    MBW_ASSERT_MAIN_QUEUE();
    state_->lock.write([&] {
        state_->owner.quad1Rect = quad1Rect;
        if (state_->window->isVisible())
            state_->window->setFrame(quad1Rect);
    });
    postChangedOnMain(shared_from_this());
}

OverlayWindow& HighlightableSublist::associatedWindow() const {
    MBW_ASSERT_MAIN_QUEUE();
    return *state_->window;
}

std::vector<std::shared_ptr<HighlighterArea>> HighlightableSublist::copyOfAreas() const {
    return state_->lock.read([&] { return state_->areas; });
}

std::vector<std::shared_ptr<HighlighterArea>> HighlightableSublist::visibleAreas() const {
    std::vector<std::shared_ptr<HighlighterArea>> visible;
    state_->lock.read([&] {
        for (const auto& area : state_->areas) {
            if (area->opacity.get() > 0.0)
                visible.push_back(area);
        }
    });
    return visible;
}

void HighlightableSublist::checkVisibility() {
    if (!platform::DispatchQueue::isMainThread()) {
        // Judged again on the main thread: by then the areas may have changed once more.
        platform::DispatchQueue::main()->async(
            [weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->checkVisibility();
            });
        return;
    }
    state_->lock.read([&] {
        const bool anyVisible = !visibleAreas().empty();
        OverlayWindow& window = *state_->window;
        if (anyVisible && !window.isVisible())
            window.show(state_->owner.quad1Rect);
        else if (!anyVisible && window.isVisible())
            window.hide();
    });
}

bool HighlightableSublist::isInList(const HighlighterArea& area) const {
    return state_->lock.read([&] {
        return std::any_of(state_->areas.begin(), state_->areas.end(),
                           [&](const auto& held) { return held->id() == area.id(); });
    });
}

void HighlightableSublist::updateAreaAndTakeOwnership(const std::shared_ptr<HighlighterArea>& area) {
    if (!isInList(*area)) {
        const auto previous = area->inSublist();
        if (previous && previous.get() != this) {
            // Out of the old overlay first; its lock is let go before this one's is taken.
            previous->state_->lock.write([&] { previous->removeFromSublist(*area); });
            postChangedOnMain(previous);
        }
        state_->lock.write([&] {
            state_->areas.push_back(area);
            area->setInSublist(shared_from_this());
            checkVisibility();
        });
    }
    postChangedOnMain(shared_from_this());
}

void HighlightableSublist::removeFromSublist(const HighlighterArea& areaToRemove) {
    std::erase_if(state_->areas, [&](const auto& held) { return held->id() == areaToRemove.id(); });
    checkVisibility();
}

void HighlightableSublist::removeArea(const HighlighterArea& area) {
    state_->lock.write([&] { removeFromSublist(area); });
}

} // namespace mbw

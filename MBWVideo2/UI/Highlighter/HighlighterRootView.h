#pragma once
// What one screen's overlay shows: every outline its sublist holds, placed relative to the screen that holds most
// of the outline, each gliding on its own spring when its rectangle moves or changes size. Opacity changes show at
// once. It follows the sublist's and the outlines' change announcements and says when it must be drawn again.
//
// Threads: main thread only; made and destroyed there.

#include "MBWVideo2/UI/Highlighter/HighlightDrawing.h"
#include "MBWVideo2/UI/Highlighter/OutlineSpring.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace mbw {

class HighlightableSublist;

class HighlighterRootView {
public:
    // How often a moving outline is redrawn.
    static constexpr double kFramesPerSecond = 60;

    // `changed` runs on the main thread whenever what is shown changes (a spring step included).
    HighlighterRootView(std::weak_ptr<HighlightableSublist> sublist, std::function<void()> changed);
    ~HighlighterRootView();
    HighlighterRootView(const HighlighterRootView&) = delete;
    HighlighterRootView& operator=(const HighlighterRootView&) = delete;

    // Reads the sublist's outlines again and sets their springs' targets. Runs on its own after each announcement;
    // callable at any time.
    void refresh();

    // The outlines as they stand now, in the sublist's order: those with an empty rectangle, or on no screen, left
    // out.
    std::vector<PlacedOutline> outlines() const;
    bool isAnimating() const;

private:
    void step();
    void startTicking();

    const std::weak_ptr<HighlightableSublist> sublist_;
    const std::function<void()> changed_;
    platform::AnyCancellable sublistAnnouncements_;
    // Every held outline is followed; those drawn have a spring.
    std::map<QUuid, platform::AnyCancellable> areaAnnouncements_;
    std::map<QUuid, OutlineSpring> springs_;
    // Declared last: destroyed (cancelled) first, before what its handler touches.
    std::shared_ptr<platform::TimerSource> ticker_;
    bool ticking_ = false;
};

} // namespace mbw

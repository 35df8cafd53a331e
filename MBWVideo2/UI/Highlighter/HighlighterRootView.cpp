/*
 * Turns the outlines of one sublist into rectangles to draw, gliding between positions. An
 * announcement leads to refresh(), which matches subscriptions and springs to the areas held now
 * and starts the ticker if a spring is moving. Each tick calls changed_, after which outlines()
 * gives the positions for the current time. Springs are functions of time, so the ticker only
 * paces redrawing and stores no positions.
 */
#include "MBWVideo2/UI/Highlighter/HighlighterRootView.h"

#include "MBWShared2/Geometry/Geometry.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <algorithm>

namespace mbw {

namespace {

platform::Instant now() {
    return platform::DispatchQueue::main()->scheduler()->now();
}


// Where the outline of `area` goes in its screen's space, if it is drawn at all.
std::optional<QRectF> placeOf(const HighlighterArea& area) {
    const QRectF rect = area.quad1Rect();
    if (isEmptyRect(rect))
        return std::nullopt;
    return toQuad4RelativeFromQuad1Absolute(rect);
}

} // namespace

HighlighterRootView::HighlighterRootView(std::weak_ptr<HighlightableSublist> sublist, std::function<void()> changed)
    : sublist_(std::move(sublist)), changed_(std::move(changed)) {
    MBW_ASSERT_MAIN_QUEUE();
    if (const auto list = sublist_.lock()) {
        sublistAnnouncements_ = list->objectWillChange()
                                    .receiveOn(platform::DispatchQueue::main())
                                    .sink([this](const platform::Unit&) { refresh(); });
    }
    // Only created here; startTicking() schedules and resumes it once a spring has to move.
    ticker_ = platform::TimerSource::create(platform::DispatchQueue::main());
    ticker_->setEventHandler([this] { step(); });
}

HighlighterRootView::~HighlighterRootView() {
    ticker_->cancel();
}

void HighlighterRootView::refresh() {
    MBW_ASSERT_MAIN_QUEUE();
    const auto list = sublist_.lock();
    // A sublist that is gone counts as empty, so the swaps below drop every subscription and
    // spring.
    const auto areas = list ? list->copyOfAreas() : std::vector<std::shared_ptr<HighlighterArea>>{};
    const platform::Instant at = now();

    std::map<QUuid, platform::AnyCancellable> announcements;
    std::map<QUuid, OutlineSpring> springs;
    bool moving = false;
    for (const auto& area : areas) {
        const QUuid id = area->id();
        if (const auto held = areaAnnouncements_.find(id); held != areaAnnouncements_.end()) {
            // Moving the token keeps the existing subscription running, so an area is subscribed
            // to once however often this runs.
            announcements.emplace(id, std::move(held->second));
        } else {
            announcements.emplace(id, area->objectWillChange()
                                          .receiveOn(platform::DispatchQueue::main())
                                          .sink([this](const platform::Unit&) { refresh(); }));
        }
        const auto place = placeOf(*area);
        if (!place)
            continue; // nothing drawn: when it shows again it appears in place, without gliding there
        if (const auto spring = springs_.find(id); spring != springs_.end()) {
            // The spring is carried over with its motion. setTarget() ignores an unchanged
            // rectangle, so a mere colour change does not disturb a glide.
            spring->second.setTarget(*place, at);
            moving = moving || !spring->second.isAtRest(at);
            springs.emplace(id, spring->second);
        } else {
            springs.emplace(id, OutlineSpring(*place)); // a new outline appears where it is
        }
    }
    // Outlines no longer held stop being followed (their tokens cancel here).
    areaAnnouncements_.swap(announcements);
    springs_.swap(springs);
    if (moving)
        startTicking();
    // Called even when nothing glides, since a change of colour, opacity or membership also needs
    // drawing.
    if (changed_)
        changed_();
}

void HighlighterRootView::startTicking() {
    if (ticking_)
        return;
    // The flag pairs each resume() with one suspend() in step(), however many refreshes arrive
    // during a glide.
    ticking_ = true;
    const auto period = platform::secondsToDuration(1.0 / kFramesPerSecond);
    // The first tick comes one period from now, about 16.7 ms at 60 per second.
    ticker_->schedule(platform::saturatingAdd(now(), period), period);
    ticker_->resume();
}

void HighlighterRootView::step() {
    if (!isAnimating()) {
        ticker_->suspend();
        ticking_ = false;
    }
    // Also reached on the tick that stops the timer, so the final resting position is reported.
    if (changed_)
        changed_();
}

std::vector<PlacedOutline> HighlighterRootView::outlines() const {
    const auto list = sublist_.lock();
    if (!list)
        return {};
    const platform::Instant at = now();
    std::vector<PlacedOutline> placed;
    for (const auto& area : list->copyOfAreas()) {
        const auto found = springs_.find(area->id());
        // No spring means the area had no place at the last refresh(), or joined the sublist after
        // it.
        if (found == springs_.end())
            continue;
        // The position comes from the spring, but look and window id are read from the area itself
        // and so do not glide.
        placed.push_back({found->second.value(at), OutlineLook::of(*area), area->windowID()});
    }
    return placed;
}

bool HighlighterRootView::isAnimating() const {
    const platform::Instant at = now();
    return std::any_of(springs_.begin(), springs_.end(),
                       [&](const auto& entry) { return !entry.second.isAtRest(at); });
}

} // namespace mbw

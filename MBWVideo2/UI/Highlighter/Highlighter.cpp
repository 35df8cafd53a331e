#include "MBWVideo2/UI/Highlighter/Highlighter.h"

#include "MBWShared2/Screens/Screens.h"
#include "MBWShared2/Serial/OSConstants.h"
#include "MBWShared2/Timing/NormalLock.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <algorithm>
#include <map>
#include <vector>

namespace mbw {

struct Highlighter::State {
    // The registry's lock: taken before a sublist's, never after. Guards areas and subscriptions, and the placing
    // of an area, so that an area unregistered meanwhile is never placed again.
    NormalLock lock;
    std::vector<std::shared_ptr<HighlighterArea>> areas; // in order of registration
    std::map<QUuid, platform::AnyCancellable> subscriptions;
    // One per screen id, made on demand and kept. Main thread.
    std::vector<std::shared_ptr<HighlightableSublist>> sublists;
    platform::PassthroughSubject<std::shared_ptr<HighlighterArea>> updates;
    // Receiver of the platform's screen signals, from the first overlay on. Main thread.
    std::unique_ptr<QObject> screenWatch;

    bool isRegistered(const HighlighterArea& area) const {
        return std::any_of(areas.begin(), areas.end(), [&](const auto& held) { return held->id() == area.id(); });
    }
};

namespace {

HighlighterOwner ownerOfScreen(const platform::Screen& screen) {
    return HighlighterOwner{uniqueID(screen), screen.frame};
}

} // namespace

Highlighter& Highlighter::singleton() {
    // Never released: outlines may be handed back during static teardown.
    static Highlighter* const registry = new Highlighter();
    return *registry;
}

Highlighter::Highlighter() : state_(std::make_unique<State>()) {}

Highlighter::~Highlighter() {
    std::map<QUuid, platform::AnyCancellable> subscriptions;
    state_->lock.write([&] { subscriptions.swap(state_->subscriptions); });
    // Cancelled outside the lock: a cancel waits for a placement running elsewhere, which takes the lock.
    subscriptions.clear();
}

std::shared_ptr<HighlighterArea> Highlighter::registerArea(const QColor& color, double thickness, double inset) {
    auto area = HighlighterArea::create(color, thickness, inset, OSConstants::Highlighting::windowRadius(), 1.0);
    // Placement waits for the main run loop: an announcement may come from any thread, mid-change.
    platform::AnyCancellable subscription =
        area->objectWillChange()
            .receiveOn(platform::DispatchQueue::main())
            .sink([this](const platform::Unit&) { updateAreaHighlighting(); });
    state_->lock.write([&] {
        state_->areas.push_back(area);
        state_->subscriptions[area->id()] = std::move(subscription);
    });
    return area;
}

std::shared_ptr<HighlighterArea> Highlighter::registerArea(double thickness, double inset) {
    return registerArea(HighlighterArea::accentColor(), thickness, inset);
}

void Highlighter::unregisterArea(const std::shared_ptr<HighlighterArea>& area) {
    if (!area)
        return;
    platform::AnyCancellable subscription;
    state_->lock.write([&] {
        if (const auto it = state_->subscriptions.find(area->id()); it != state_->subscriptions.end()) {
            subscription = std::move(it->second);
            state_->subscriptions.erase(it);
        }
        area->removeFromSublist();
        std::erase_if(state_->areas, [&](const auto& held) { return held->id() == area->id(); });
    });
    // Outside the lock: cancelling waits for a placement running on the main thread, which takes the lock.
    subscription.cancel();
}

std::optional<HighlighterOwner> Highlighter::ownerOf(const HighlighterArea& area) const {
    const auto screen = Screens::screenThatOwnsMostOf(area.quad1Rect());
    if (!screen)
        return std::nullopt;
    return ownerOfScreen(*screen);
}

platform::Publisher<std::shared_ptr<HighlighterArea>> Highlighter::updates() const {
    return state_->updates;
}

std::shared_ptr<HighlightableSublist> Highlighter::sublistFor(const HighlighterOwner& owner) {
    for (const auto& sublist : state_->sublists) {
        if (sublist->owner() == owner) {
            // The screen moved or changed size since its overlay was made: the overlay follows it.
            if (sublist->owner().quad1Rect != owner.quad1Rect)
                sublist->setOwnerFrame(owner.quad1Rect);
            return sublist;
        }
    }
    auto sublist = HighlightableSublist::create(owner);
    state_->sublists.push_back(sublist);
    watchScreens();
    return sublist;
}

void Highlighter::updateAreaHighlighting() {
    MBW_ASSERT_MAIN_QUEUE();
    const auto areas = state_->lock.read([&] { return state_->areas; });
    if (areas.empty())
        return;
    // One reading of the screens for the whole pass.
    ScreenListSnapshot snapshot;
    for (const auto& area : areas) {
        const auto screen = Screens::screenThatOwnsMostOf(area->quad1Rect());
        if (!screen)
            continue; // on no screen: it stays where it was
        const bool placed = state_->lock.write([&] {
            if (!state_->isRegistered(*area))
                return false;
            sublistFor(ownerOfScreen(*screen))->updateAreaAndTakeOwnership(area);
            return true;
        });
        if (placed)
            state_->updates.send(area);
    }
}

void Highlighter::screensChanged() {
    MBW_ASSERT_MAIN_QUEUE();
    {
        ScreenListSnapshot snapshot;
        const std::vector<platform::Screen> screens = ScreenListSnapshot::layout().screens;
        for (const auto& sublist : state_->sublists) {
            const HighlighterOwner owner = sublist->owner();
            for (const platform::Screen& screen : screens) {
                if (uniqueID(screen) == owner.id && screen.frame != owner.quad1Rect)
                    sublist->setOwnerFrame(screen.frame);
            }
        }
    }
    updateAreaHighlighting();
}

void Highlighter::watchScreens() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (state_->screenWatch || !app)
        return;
    state_->screenWatch = std::make_unique<QObject>();
    QObject* watch = state_->screenWatch.get();
    const auto watchScreen = [this, watch](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, watch, [this] { screensChanged(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    QObject::connect(app, &QGuiApplication::screenAdded, watch, [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        screensChanged();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, watch, [this] { screensChanged(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, watch, [this] { screensChanged(); });
}

} // namespace mbw

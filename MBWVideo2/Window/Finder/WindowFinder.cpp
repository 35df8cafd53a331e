#include "MBWVideo2/Window/Finder/WindowFinder.h"

#include "MBWShared2/Screens/Screens.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/WindowCapture/WindowGrabber.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace mbw {
namespace {

// How long one search of the user's pattern over the whole list may take: a keystroke's worth.
constexpr std::chrono::milliseconds kSearchTime(200);

std::mutex sharedFinderMutex;
std::shared_ptr<WindowFinder>& sharedFinderSlot() {
    static std::shared_ptr<WindowFinder>* const slot = new std::shared_ptr<WindowFinder>; // outlives static teardown
    return *slot;
}

bool inOrdinaryLayers(const std::optional<std::int32_t>& layer) {
    return !layer || (*layer >= 0 && *layer <= 3);
}

// The window server's space (origin at the top left of its whole desktop, y down) against the quadrant-1 desktop
// (origin at the bottom left of the main display, y up), from one reading of the screens. The main display need
// not lie at the server's origin: with a monitor to its left or above it, it does not.
class WindowServerSpace {
public:
    explicit WindowServerSpace(const platform::ScreenLayout& layout) {
        if (!layout.mainDisplayID)
            return;
        for (const platform::Screen& screen : layout.screens) {
            if (screen.displayID == *layout.mainDisplayID) {
                main_ = layout.mainServerFrame.value_or(QRectF(QPointF(0, 0), screen.frame.size()));
                return;
            }
        }
    }

    // Without a main display there is nothing to flip against: the server's rectangle stands.
    QRectF toQuad1(const QRectF& rect) const {
        if (!main_)
            return rect;
        return QRectF(rect.x() - main_->x(), main_->y() + main_->height() - (rect.y() + rect.height()), rect.width(),
                      rect.height());
    }

private:
    std::optional<QRectF> main_;
};

WindowFinder::Record recordOf(const platform::WindowInfo& info, const WindowServerSpace& space) {
    const QRectF bounds = info.bounds ? space.toQuad1(*info.bounds) : QRectF(0, 0, 0, 0);
    return std::make_shared<WindowFromUserSession>(info.ownerName, info.windowName, info.onScreen, info.layer,
                                                   info.windowID, bounds, info.processID);
}

platform::Instant schedulerNow() {
    return platform::DispatchQueue::main()->scheduler()->now();
}

// Stable merge of the runs [first, middle) and [middle, last) of `from` into `to`: a record of the right run goes
// first only when the rule says it comes before the left one, so each record is moved exactly once.
void mergeRuns(const WindowFinder::Records& from, WindowFinder::Records& to, std::size_t first, std::size_t middle,
               std::size_t last) {
    std::size_t left = first;
    std::size_t right = middle;
    for (std::size_t out = first; out < last; ++out) {
        if (left < middle && (right >= last || !WindowFinder::comesBefore(*from[right], *from[left])))
            to[out] = from[left++];
        else
            to[out] = from[right++];
    }
}

QString listDescription(const WindowFinder::Records& records) {
    QStringList parts;
    for (const auto& record : records)
        parts << record->description();
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

// ---- FilterParams

WindowFinder::FilterParams::FilterParams(const WindowDescriptor& descriptor) {
    if (descriptor.appMatch && !descriptor.appMatch->isEmpty()) {
        const QString escaped = RegularExpression::escapedPattern(*descriptor.appMatch);
        appNameRegex.emplace(escaped);
        if (descriptor.mode == WindowMatchMode::byAppNameExactAndWindowTitlePartial)
            appNameRegex.emplace(QStringLiteral("^") + escaped + QStringLiteral("$"));
    }
    if (descriptor.titleMatch && !descriptor.titleMatch->isEmpty())
        typeNameRegex.emplace(RegularExpression::escapedPattern(*descriptor.titleMatch));
}

// ---- the list

std::shared_ptr<WindowFinder> WindowFinder::shared() {
    std::lock_guard lock(sharedFinderMutex);
    std::shared_ptr<WindowFinder>& slot = sharedFinderSlot();
    if (!slot) {
        slot = std::make_shared<WindowFinder>(Key{}, std::nullopt);
        slot->updateWindowsList();
        slot->listenForRefreshRequests();
    }
    return slot;
}

void WindowFinder::resetSharedForTesting() {
    std::shared_ptr<WindowFinder> dropped; // released outside the lock
    std::lock_guard lock(sharedFinderMutex);
    dropped = std::exchange(sharedFinderSlot(), nullptr);
}

std::shared_ptr<WindowFinder> WindowFinder::create(Records records) {
    auto finder = std::make_shared<WindowFinder>(Key{}, std::move(records));
    finder->listenForRefreshRequests();
    return finder;
}

WindowFinder::WindowFinder(Key, std::optional<Records> records) : descriptions_(std::move(records)) {}

void WindowFinder::listenForRefreshRequests() {
    const std::weak_ptr<WindowFinder> weak = weak_from_this();
    refreshes_ = updateScheduler_.throttle(1.0, platform::DispatchQueue::main(), false)
                     .sink([weak](const platform::Unit&) {
                         const auto self = weak.lock();
                         if (!self)
                             return;
                         V2Logging::windowDiscovery()->debug("Refreshing windows list");
                         self->updateWindowsList();
                     });
}

WindowFinder::Records WindowFinder::descriptions() const {
    return listLock_.read([&] { return descriptions_.value_or(Records{}); });
}

void WindowFinder::setDescriptions(Records records) {
    listLock_.write([&] { descriptions_ = std::move(records); });
}

void WindowFinder::updateWindowsList() {
    const platform::Instant started = schedulerNow();
    // Read the server outside the lock: searches on other threads go on with the old list meanwhile.
    const std::vector<platform::WindowInfo> windows = platform::WindowGrabber::current()->windows();
    // One reading of the screens for the whole list: reading them costs as much as a few windows do.
    const WindowServerSpace space(ScreenListSnapshot::layout());
    Records records;
    records.reserve(windows.size());
    for (const platform::WindowInfo& info : windows) {
        if (inOrdinaryLayers(info.layer))
            records.push_back(recordOf(info, space));
    }
    listLock_.write([&] {
        descriptions_ = std::move(records);
        sortRecords(*descriptions_);
        if (!lastRefresh_ || *lastRefresh_ < started)
            lastRefresh_ = started;
    });
}

bool WindowFinder::updateWindowsListIfOlderThan(double seconds) {
    const platform::Instant now = schedulerNow();
    const bool stale = listLock_.read([&] {
        return !lastRefresh_ || now - *lastRefresh_ >= platform::secondsToDuration(std::max(0.0, seconds));
    });
    if (stale)
        updateWindowsList();
    return stale;
}

void WindowFinder::asyncScheduleUpdateOfWindowsList() {
    updateScheduler_.send(platform::Unit{});
}

void WindowFinder::cacheAllImages(double delayBetweenItems) {
    const std::weak_ptr<WindowFinder> weak = weak_from_this();
    platform::DispatchQueue::global()->async([weak, delayBetweenItems] {
        const auto self = weak.lock();
        if (!self)
            return;
        const Records records = self->descriptions();
        // Spaced on the main queue's clock rather than by sleeping on a pool worker.
        const platform::Duration step = platform::secondsToDuration(std::max(0.0, delayBetweenItems));
        platform::Duration delay{0};
        for (const Record& record : records) {
            platform::DispatchQueue::main()->asyncAfter(delay, [record] { record->updateCurrentImage(); });
            delay = platform::saturatingAdd(delay, step);
        }
    });
}

WindowFinder::Record WindowFinder::windowUnderMouse() const {
    const std::optional<QPointF> pointer = platform::WindowGrabber::current()->pointerPosition();
    if (!pointer)
        return nullptr;
    const QPointF point =
        WindowServerSpace(ScreenListSnapshot::layout()).toQuad1(QRectF(*pointer, QSizeF(0, 0))).topLeft();
    return listLock_.read([&]() -> Record {
        Record found;
        for (const Record& record : descriptions_.value_or(Records{})) {
            const std::optional<QRectF>& bounds = record->quad1Bounds();
            if (!bounds)
                continue;
            const QRectF r = bounds->normalized();
            const bool inside = point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() &&
                                point.y() < r.bottom();
            if (!inside)
                continue;
            if (!found || record->windowLayer().value_or(0) < found->windowLayer().value_or(0))
                found = record;
        }
        return found;
    });
}

bool WindowFinder::comesBefore(const WindowFromUserSession& a, const WindowFromUserSession& b) {
    if (a.windowLayer() != b.windowLayer())
        return a.windowLayer().value_or(0) < b.windowLayer().value_or(0);
    const std::optional<QString>& ownerA = a.ownerName();
    const std::optional<QString>& ownerB = b.ownerName();
    const bool ownerLengthsDiffer =
        ownerA.has_value() != ownerB.has_value() || (ownerA && ownerA->size() != ownerB->size());
    if (ownerLengthsDiffer)
        return ownerA.value_or(QString()) > ownerB.value_or(QString());
    return a.windowName().value_or(QString()).size() > b.windowName().value_or(QString()).size();
}

void WindowFinder::sortRecords(Records& records) {
    const std::size_t count = records.size();
    Records scratch(count);
    Records* from = &records;
    Records* to = &scratch;
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t first = 0; first < count; first += 2 * width) {
            const std::size_t middle = std::min(first + width, count);
            const std::size_t last = std::min(first + 2 * width, count);
            mergeRuns(*from, *to, first, middle, last);
        }
        std::swap(from, to);
    }
    if (from != &records)
        records = std::move(*from);
}

// ---- matching

WindowFinder::MatchPredicate WindowFinder::partialMatch(const FilterParams& regexs) const {
    return [regexs](const WindowFromUserSession& record) {
        if (regexs.appNameRegex && record.isMatchOn(&WindowFromUserSession::ownerName, *regexs.appNameRegex))
            return true;
        return regexs.typeNameRegex && record.isMatchOn(&WindowFromUserSession::windowName, *regexs.typeNameRegex);
    };
}

WindowFinder::MatchPredicate WindowFinder::fullTitlePartialWindowMatch(const FilterParams& regexs) const {
    return [regexs](const WindowFromUserSession& record) {
        if (!regexs.appNameRegex || !record.isMatchOn(&WindowFromUserSession::ownerName, *regexs.appNameRegex))
            return false;
        return !regexs.typeNameRegex ||
               record.isMatchOn(&WindowFromUserSession::windowName, *regexs.typeNameRegex);
    };
}

WindowFinder::MatchPredicate WindowFinder::pickedWindowMatch(const FilterParams& regexs) const {
    return [regexs](const WindowFromUserSession& record) {
        if (!regexs.appNameRegex && !regexs.typeNameRegex)
            return false;
        if (regexs.appNameRegex && !record.isMatchOn(&WindowFromUserSession::ownerName, *regexs.appNameRegex))
            return false;
        return !regexs.typeNameRegex ||
               record.isMatchOn(&WindowFromUserSession::windowName, *regexs.typeNameRegex);
    };
}

WindowFinder::MatchPredicate WindowFinder::filterForMode(WindowMatchMode mode, const FilterParams& regexs) const {
    return mode == WindowMatchMode::byAppNameExactAndWindowTitlePartial ? fullTitlePartialWindowMatch(regexs)
                                                                        : partialMatch(regexs);
}

WindowFinder::Records WindowFinder::matchingDescriptor(const WindowDescriptor& descriptor) const {
    const FilterParams regexs(descriptor);
    const auto& log = V2Logging::windowDiscovery();
    if (!regexs.appNameRegex && !regexs.typeNameRegex) {
        log->info("Neither appName nor title specified; returning all");
        return descriptions();
    }
    const auto describe = [](const std::optional<RegularExpression>& regex) {
        return regex ? QStringLiteral("Optional(%1)").arg(regex->description()) : QStringLiteral("nil");
    };
    log->debug("App regex: {}", describe(regexs.appNameRegex));
    log->debug("Title regex: {}", describe(regexs.typeNameRegex));
    const MatchPredicate matches = filterForMode(descriptor.mode, regexs);
    Records result = listLock_.read([&] {
        Records kept;
        for (const Record& record : descriptions_.value_or(Records{})) {
            if (matches(*record))
                kept.push_back(record);
        }
        return kept;
    });
    // The partial mode takes a window matching either text; one matching both is the window the user picked (two
    // windows of one application: the title tells them apart), so those lead, each group in list order.
    if (descriptor.mode == WindowMatchMode::byAppNamePartialAndWindowTitlePartial && regexs.appNameRegex &&
        regexs.typeNameRegex) {
        std::stable_partition(result.begin(), result.end(), [&](const Record& record) {
            return record->isMatchOn(&WindowFromUserSession::ownerName, *regexs.appNameRegex) &&
                   record->isMatchOn(&WindowFromUserSession::windowName, *regexs.typeNameRegex);
        });
    }
    // Capturers search at their frame rate, and titles can be long: describe the result only when it is written.
    if (log->wouldWrite(LogLevel::debug))
        log->debug("Result: {}", listDescription(result));
    return result;
}

WindowFinder::Records WindowFinder::search(const WindowDescriptor& descriptor, bool immediateSearch) {
    if (immediateSearch)
        updateWindowsList();
    else if (descriptor.updateContinuously)
        asyncScheduleUpdateOfWindowsList();
    try {
        return matchingDescriptor(descriptor);
    } catch (const RegularExpressionError& error) {
        V2Logging::windowDiscovery()->severe("Failed to match on expression. {}", error.message());
        return {};
    }
}

WindowFinder::Record WindowFinder::findFirstWindowMatchingDescriptor(const WindowDescriptor& descriptor,
                                                                     bool immediateSearch) {
    const Records found = search(descriptor, immediateSearch);
    return found.empty() ? nullptr : found.front();
}

WindowFinder::Records WindowFinder::findWindowsMatchingDescriptor(const WindowDescriptor& descriptor,
                                                                  bool immediateSearch) {
    return search(descriptor, immediateSearch);
}

WindowFinder::Record WindowFinder::findPickedWindow(const WindowDescriptor& descriptor,
                                                    const Record& following) const {
    std::optional<FilterParams> regexs;
    try {
        regexs.emplace(descriptor);
    } catch (const RegularExpressionError& error) {
        V2Logging::windowDiscovery()->severe("Failed to match on expression. {}", error.message());
        return nullptr;
    }
    if (!regexs->appNameRegex && !regexs->typeNameRegex)
        return nullptr; // every window would match: none of them is known to be the one picked
    // The mode's match, narrowed to windows that match every text.
    const MatchPredicate modeMatches = filterForMode(descriptor.mode, *regexs);
    const MatchPredicate allMatch = pickedWindowMatch(*regexs);
    const auto matches = [&](const WindowFromUserSession& record) { return modeMatches(record) && allMatch(record); };
    // Without a process on both sides the number alone could be another program's window that was given it.
    const auto isFollowed = [&](const WindowFromUserSession& record) {
        return following && record.windowID() == following->windowID() && record.processID() &&
               record.processID() == following->processID() &&
               (!regexs->appNameRegex || record.isMatchOn(&WindowFromUserSession::ownerName, *regexs->appNameRegex));
    };
    // The picked window's own texts are the descriptor's: a window whose title only holds them ("Marker - ssh")
    // sorts ahead of the picked one ("Marker") and must not be taken while that one is listed.
    const auto equals = [](const std::optional<QString>& field, const std::optional<QString>& text) {
        return !text || text->isEmpty() || (field && field->compare(*text, Qt::CaseInsensitive) == 0);
    };
    const auto isAsPicked = [&](const WindowFromUserSession& record) {
        return equals(record.ownerName(), descriptor.appMatch) && equals(record.windowName(), descriptor.titleMatch);
    };
    return listLock_.read([&]() -> Record {
        Record first;
        Record asPicked;
        for (const Record& record : descriptions_.value_or(Records{})) {
            if (isFollowed(*record))
                return record;
            if (!asPicked && matches(*record)) {
                if (isAsPicked(*record))
                    asPicked = record;
                else if (!first)
                    first = record;
            }
        }
        return asPicked ? asPicked : first;
    });
}

WindowFinder::Records WindowFinder::matchingAny(const QString& searchString) const {
    if (searchString.isEmpty())
        return descriptions();
    std::optional<RegularExpression> regex;
    try {
        regex.emplace(searchString, true);
    } catch (const RegularExpressionError& error) {
        V2Logging::windowDiscovery()->severe("Invalid regular expression: {}, {}", searchString, error.message());
        return descriptions();
    }
    bool gaveUp = false;
    // The whole list within one bound: the picker searches on the main thread at every keystroke.
    const RegularExpression::Deadline deadline = std::chrono::steady_clock::now() + kSearchTime;
    Records result = listLock_.read([&] {
        const Records all = descriptions_.value_or(Records{});
        Records kept;
        for (const Record& record : all) {
            bool matched = false;
            for (const WindowFromUserSession::TextField field : {&WindowFromUserSession::ownerName, &WindowFromUserSession::windowName}) {
                const std::optional<QString>& text = (record.get()->*field)();
                if (!text)
                    continue;
                const RegularExpression::Found found = regex->search(*text, deadline);
                if (found == RegularExpression::Found::gaveUp) {
                    gaveUp = true;
                    return all;
                }
                if (found == RegularExpression::Found::match) {
                    matched = true;
                    break;
                }
            }
            if (matched)
                kept.push_back(record);
        }
        return kept;
    });
    if (gaveUp)
        V2Logging::windowDiscovery()->severe("Regular expression needs too much work: {}; showing every window",
                                             searchString);
    return result;
}

} // namespace mbw

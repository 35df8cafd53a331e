#pragma once
// The process's list of other applications' windows (WindowFinder::shared()), read from the window grabber and
// kept in a fixed order, and the searches over it: by a window descriptor (application and title texts, taken
// literally), by a descriptor as the user picked a window (what a live picture may show), and by a free pattern
// the user types.
//
// The list holds the ordinary layers 0...3 (a window without a layer stays), bounds in quadrant-1 desktop
// coordinates (converted from the window server's space with one reading of the screens per refresh), sorted: lower layer first; within a layer, of two owner names of different lengths the greater
// string first, else the longer title first; otherwise the window server's front-to-back order. That rule is not
// a consistent ordering for every set of windows, so the sort is a merge sort that only ever compares two of the
// records it was given and keeps each exactly once, whatever the rule answers.
//
// Refreshes: updateWindowsList() at once on the caller's thread; updateWindowsListIfOlderThan() the same, unless
// the list is recent enough; asyncScheduleUpdateOfWindowsList() through a throttle of one second on the main queue
// that delivers the first request of each second. Ages are measured on the main queue's clock.
//
// Threads: every member may be called from any thread; the list is read and replaced under listLock.

#include "MBWShared2/Timing/NormalLock.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"
#include "MBWVideo2/Window/Finder/RegularExpression.h"
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Unit.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class WindowFinder : public std::enable_shared_from_this<WindowFinder> {
    struct Key {};

public:
    using Record = std::shared_ptr<WindowFromUserSession>;
    using Records = std::vector<Record>;
    using MatchPredicate = std::function<bool(const WindowFromUserSession&)>;

    // The expressions of one descriptor: escaped texts, case-insensitive; absent for an absent or empty text.
    // In exact mode the application expression is anchored at both ends.
    struct FilterParams {
        std::optional<RegularExpression> appNameRegex;
        std::optional<RegularExpression> typeNameRegex;

        // Throws RegularExpressionError.
        explicit FilterParams(const WindowDescriptor& descriptor);
    };

    // The one list, filled from the window grabber on first use (on the calling thread).
    static std::shared_ptr<WindowFinder> shared();
    // Tests: forgets the shared list, so the next shared() reads the current grabber afresh.
    static void resetSharedForTesting();

    // A finder over the given records, as they are: no refresh now, refreshes on request.
    static std::shared_ptr<WindowFinder> create(Records records);

    WindowFinder(Key, std::optional<Records> records);
    WindowFinder(const WindowFinder&) = delete;
    WindowFinder& operator=(const WindowFinder&) = delete;

    // The list in its sorted order.
    Records descriptions() const;
    void setDescriptions(Records records);
    NormalLock& listLock() const { return listLock_; }

    // Reads the grabber's windows and replaces the list with new records, on the calling thread.
    void updateWindowsList();
    // updateWindowsList() when the last refresh began `seconds` ago or longer (or none ran yet); true when it
    // refreshed. For searches that need a recent list without each reading the server.
    bool updateWindowsListIfOlderThan(double seconds);
    // Asks for a refresh through the one-second throttle; returns at once.
    void asyncScheduleUpdateOfWindowsList();
    // Stores a fresh snapshot into every listed record, one record per `delayBetweenItems` seconds, from the main
    // queue. Returns at once.
    void cacheAllImages(double delayBetweenItems);
    // The record under the pointer: of those whose bounds contain it (left and bottom edges in, right and top
    // out), the first in the lowest layer. Null when none does or the pointer's place is unknown.
    Record windowUnderMouse() const;

    // --- matching

    // The records the descriptor matches, in list order; every record when the descriptor has neither text.
    // Throws RegularExpressionError.
    Records matchingDescriptor(const WindowDescriptor& descriptor) const;
    // Refreshes first when `immediateSearch`; otherwise a descriptor that updates continuously asks for a
    // throttled refresh and is matched against the list as it is. A descriptor that does not compile is logged
    // and finds nothing.
    Record findFirstWindowMatchingDescriptor(const WindowDescriptor& descriptor, bool immediateSearch);
    Records findWindowsMatchingDescriptor(const WindowDescriptor& descriptor, bool immediateSearch);

    // The window a live picture made from the descriptor may show, from the current list (no refresh): never one
    // the user did not pick. That is `following`, the window shown before, while it is listed as that same window
    // (the same number, made by the same process, which both must name; its owner still matching), whatever its
    // title became meanwhile. Else the first window in list order that its mode matches and that matches every
    // text the descriptor gives: the application and the title both, when it gives both; one whose texts are those
    // texts (any case) before one whose texts only hold them. A descriptor with no text to match (both absent or
    // empty) names no window. A descriptor that does not compile is logged and names none.
    Record findPickedWindow(const WindowDescriptor& descriptor, const Record& following) const;

    MatchPredicate filterForMode(WindowMatchMode mode, const FilterParams& regexs) const;
    // The application expression matches the owner, or else the title expression matches the title.
    MatchPredicate partialMatch(const FilterParams& regexs) const;
    // The application expression matches the owner and, when there is one, the title expression the title.
    MatchPredicate fullTitlePartialWindowMatch(const FilterParams& regexs) const;
    // Each expression there is matches its field (the application one the owner, the title one the title); with
    // neither expression nothing matches.
    MatchPredicate pickedWindowMatch(const FilterParams& regexs) const;

    // The user's pattern, as typed (its syntax counts), over owners and titles. An empty pattern, one that does
    // not compile, and one that needs more work than a search may do (over one window, or over the whole list in
    // 0.2 s) all give every record.
    Records matchingAny(const QString& searchString) const;

    // The sort order of the list, exposed for tests: a stable merge sort under that pairwise rule.
    static void sortRecords(Records& records);
    // Whether `a` comes before `b` by the list's rule.
    static bool comesBefore(const WindowFromUserSession& a, const WindowFromUserSession& b);

private:
    void listenForRefreshRequests();
    // Records matchingDescriptor() after the refresh step; empty (logged) when the descriptor does not compile.
    Records search(const WindowDescriptor& descriptor, bool immediateSearch);

    mutable NormalLock listLock_;
    std::optional<Records> descriptions_; // guarded by listLock_
    std::optional<platform::Instant> lastRefresh_; // guarded by listLock_
    platform::PassthroughSubject<platform::Unit> updateScheduler_;
    platform::AnyCancellable refreshes_;
};

} // namespace mbw

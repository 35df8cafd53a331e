// The window list: which windows it keeps, where it puts them, in which order, and how often it reads the server.
#include "WindowListFixture.h"

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

using finder_test::idsOf;
using finder_test::window;
using mbw::WindowFinder;
using mbw::WindowFromUserSession;
using namespace std::chrono_literals;

namespace {

class WindowList : public finder_test::WindowListFixture {};

// Pins both ends of the kept range: layers 0 to 3 stay, while -1 and 4, the nearest values outside
// it, are dropped. A window that reports no layer stays too.
TEST_F(WindowList, KeepsTheOrdinaryLayersAndWindowsWithoutOne) {
    struct Case {
        std::optional<std::int32_t> layer;
        bool kept;
    };
    const std::vector<Case> cases = {{-1, false}, {0, true},   {1, true},  {2, true},
                                     {3, true},   {4, false},  {25, false}, {std::nullopt, true}};
    // The window number is the case index plus one, so a listed number leads back to its case
    // whatever order the list comes in.
    for (std::size_t i = 0; i < cases.size(); ++i)
        grabber->add(window(std::uint32_t(i + 1), QStringLiteral("App"), QStringLiteral("w"), cases[i].layer));
    const auto listed = idsOf(finder()->descriptions());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].layer ? std::to_string(*cases[i].layer) : std::string("no layer"));
        // Counting, rather than just looking the number up, also catches a window that is listed
        // twice.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), std::uint32_t(i + 1)), cases[i].kept ? 1 : 0);
    }
}

// The flip is screen height minus server y minus window height. On the 900-high screen the top
// window gives 900 - 0 - 100 = 800 and the bottom one 900 - 800 - 100 = 0.
TEST_F(WindowList, BoundsAreFlippedIntoQuadrantOneAgainstTheReferenceScreen) {
    struct Case {
        const char* name;
        std::optional<QRectF> serverBounds;
        QRectF quad1;
    };
    const std::vector<Case> cases = {
        {"top edge", QRectF(10, 0, 300, 100), QRectF(10, 800, 300, 100)},
        {"bottom edge", QRectF(0, 800, 50, 100), QRectF(0, 0, 50, 100)},
        {"no bounds", std::nullopt, QRectF(0, 0, 0, 0)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        grabber->add(window(std::uint32_t(i + 1), QStringLiteral("A"), std::nullopt, 0, cases[i].serverBounds));
    finder()->updateWindowsList();
    const auto records = finder()->descriptions();
    // A window without server bounds must give a present zero rectangle: an empty optional would
    // not compare equal to QRectF(0, 0, 0, 0).
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const auto& r) { return r->windowID() == std::uint32_t(i + 1); });
        // Stops the test before the iterator is dereferenced below, should the window be missing
        // from the list.
        ASSERT_NE(it, records.end());
        EXPECT_EQ((*it)->quad1Bounds(), cases[i].quad1);
    }
}

// Two monitors side by side, the main one on the right: the server's space starts at the left monitor, the
// quadrant-1 desktop at the main one.
TEST_F(WindowList, BoundsAndThePointerComeFromTheServersSpaceWhereverTheMainDisplayLies) {
    // Screen frames are in quadrant-1 coordinates with the main display at the origin, so the
    // monitor to its left has a negative x.
    platform::Screen left;
    left.displayID = 2;
    left.frame = QRectF(-1920, 0, 1920, 1080);
    platform::Screen main;
    main.displayID = 1;
    main.frame = QRectF(0, 0, 1920, 1080);
    // The last rectangle is the main display in the server's space, where it starts at x = 1920.
    // That offset is what separates the two coordinate systems here.
    screens->setLayout({{left, main}, 1, QRectF(1920, 0, 1920, 1080)});
    grabber->add(window(1, QStringLiteral("OnMain"), std::nullopt, 0, QRectF(2020, 100, 300, 200)));
    grabber->add(window(2, QStringLiteral("OnLeft"), std::nullopt, 0, QRectF(100, 100, 300, 200)));
    finder()->updateWindowsList();
    struct Case {
        std::uint32_t id;
        QRectF quad1;
    };
    // Worked through: x loses the main display's 1920, so 2020 becomes 100 and 100 becomes -1820.
    // Both windows get y = 1080 - 100 - 200 = 780.
    for (const Case& c : {Case{1, QRectF(100, 780, 300, 200)}, Case{2, QRectF(-1820, 780, 300, 200)}}) {
        SCOPED_TRACE(c.id);
        const auto records = finder()->descriptions();
        const auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r->windowID() == c.id; });
        ASSERT_NE(it, records.end());
        EXPECT_EQ((*it)->quad1Bounds(), c.quad1);
    }
    // Here the rectangle only carries a pointer position in server coordinates. (2100, 150) lies
    // inside the first window's server rectangle, x 2020 to 2320 and y 100 to 300; (150, 150) lies
    // inside the second's.
    for (const Case& c : {Case{1, QRectF(2100, 150, 0, 0)}, Case{2, QRectF(150, 150, 0, 0)}}) {
        grabber->setPointer(c.quad1.topLeft());
        const auto found = finder()->windowUnderMouse();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->windowID(), c.id);
    }
}

// Guards against asking for the screen layout once per window, which would cost 40 reads here
// instead of one.
TEST_F(WindowList, ARefreshReadsTheScreensOnceHoweverManyWindowsThereAre) {
    for (std::uint32_t id = 1; id <= 40; ++id)
        grabber->add(window(id, QStringLiteral("App"), QStringLiteral("w%1").arg(id)));
    const auto listFinder = finder();
    // Taken after the finder's first use, so that layout reads made by that first refresh are not
    // counted against the one measured.
    const int before = screens->layoutReads();
    listFinder->updateWindowsList();
    EXPECT_EQ(listFinder->descriptions().size(), 40u);
    EXPECT_EQ(screens->layoutReads() - before, 1);
}

// The age limit is inclusive: at 400 ms the list still counts as fresh, at exactly 500 ms it is
// refreshed. The return value tells whether a refresh took place.
TEST_F(WindowList, ARefreshIfOlderThanReadsTheServerOnlyForAnOldList) {
    const auto listFinder = finder(); // the first use reads once
    ASSERT_EQ(grabber->listReads(), 1);
    EXPECT_FALSE(listFinder->updateWindowsListIfOlderThan(0.5));
    advance(400ms);
    EXPECT_FALSE(listFinder->updateWindowsListIfOlderThan(0.5));
    advance(100ms);
    EXPECT_TRUE(listFinder->updateWindowsListIfOlderThan(0.5));
    EXPECT_FALSE(listFinder->updateWindowsListIfOlderThan(0.5)) << "the refresh just made counts";
    // One read from the first use and one from the only call that returned true; the refused calls
    // must not have touched the server.
    EXPECT_EQ(grabber->listReads(), 2);
    // A throttled refresh on the main queue counts too.
    advance(2s);
    // This request is asynchronous, so the short advance after it lets the main queue run it. The
    // list is then 10 ms old at most, well under the half second asked about below.
    listFinder->asyncScheduleUpdateOfWindowsList();
    advance(10ms);
    EXPECT_EQ(grabber->listReads(), 3);
    EXPECT_FALSE(listFinder->updateWindowsListIfOlderThan(0.5));
}

// No single field is required for a window to be listed. The number is not optional in a record,
// so a missing one becomes 0, while the missing texts stay absent and print as nil.
TEST_F(WindowList, AWindowWithMissingFieldsIsStillListed) {
    platform::WindowInfo bare; // no id, owner, title, layer or bounds
    grabber->add(bare);
    const auto records = finder()->descriptions();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->windowID(), 0u);
    EXPECT_FALSE(records[0]->ownerName());
    EXPECT_FALSE(records[0]->windowName());
    EXPECT_EQ(records[0]->description(), QStringLiteral("WindowFromUserSession(ownerName: nil, windowName: nil)"));
}

// Each case lists its windows front to back and expects the exact order of their numbers, so the
// handling of ties is checked as well.
TEST_F(WindowList, SortsByLayerThenOwnerNameThenTitleLength) {
    struct Case {
        const char* name;
        std::vector<platform::WindowInfo> frontToBack;
        std::vector<std::uint32_t> sorted;
    };
    // In the first case Zed precedes the two five-letter owners because its name is greater. Alpha
    // then precedes Omega because its title has one character against none, and Aaa comes last for
    // its layer 3, although its title is the longest.
    const std::vector<Case> cases = {
        {"owners of other lengths descend, equal lengths by the longer title, a higher layer after all",
         {window(1, "Omega", ""), window(2, "Zed", "z"), window(3, "Alpha", "x"), window(4, "Aaa", "top", 3)},
         {2, 3, 1, 4}},
        {"lower layer first whatever the front-to-back order",
         {window(1, "App", "a", 3), window(2, "App", "a", 1), window(3, "App", "a", 0)},
         {3, 2, 1}},
        {"ties keep the front-to-back order", {window(5, "Same", "t"), window(6, "Same", "t"), window(7, "Same", "t")},
         {5, 6, 7}},
        {"an absent owner sorts as the empty name", {window(1, std::nullopt, "t"), window(2, "B", "")}, {2, 1}},
        {"an absent layer counts as 0 but differs from it",
         {window(1, "App", "a", 1), window(2, "App", "a", std::nullopt), window(3, "App", "a", 0)},
         {2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the same window numbers, so windows left over from the case before would
        // be mixed into the next list.
        grabber->removeAll();
        for (const auto& w : c.frontToBack)
            grabber->add(w);
        finder()->updateWindowsList();
        EXPECT_EQ(idsOf(finder()->descriptions()), c.sorted);
    }
}

// b precedes ab (names of other lengths: the greater first), ab precedes cd (equal lengths: the longer title
// first) and cd precedes b: no order satisfies the rule. Whatever order comes out, nothing is lost or doubled.
TEST_F(WindowList, ACyclicRuleStillSortsSafelyKeepingEachWindowOnce) {
    // Indexes 0, 1 and 2 hold the owners b, ab and cd; window numbers are one higher.
    const std::vector<platform::WindowInfo> trio = {window(1, "b", "t"), window(2, "ab", "a long title"),
                                                    window(3, "cd", "")};
    // Builds fresh records in the requested order, so each permutation starts from an unsorted
    // list of its own.
    const auto records = [&](const std::vector<int>& order) {
        WindowFinder::Records list;
        for (const int i : order) {
            const auto& w = trio[std::size_t(i)];
            list.push_back(std::make_shared<WindowFromUserSession>(w.ownerName, w.windowName, true, w.layer,
                                                                   w.windowID, w.bounds));
        }
        return list;
    };
    // Proves that the cycle exists before relying on it: 0 before 1, 1 before 2, 2 before 0. If
    // the rule changed so that one of these failed, the permutations below would no longer
    // exercise a cycle.
    ASSERT_TRUE(WindowFinder::comesBefore(*records({0})[0], *records({1})[0]));
    ASSERT_TRUE(WindowFinder::comesBefore(*records({1})[0], *records({2})[0]));
    ASSERT_TRUE(WindowFinder::comesBefore(*records({2})[0], *records({0})[0]));
    // Must start ascending: next_permutation returns false on reaching the last order, so only
    // from here does the loop cover all six.
    std::vector<int> order = {0, 1, 2};
    do {
        auto list = records(order);
        // std::sort has undefined behaviour with a comparison that is not a strict weak ordering,
        // and this rule is not one. Sorting must therefore not rest on handing comesBefore()
        // straight to it.
        WindowFinder::sortRecords(list);
        auto ids = idsOf(list);
        // The rule settles no order for the trio, so the numbers are put in order first and only
        // their presence is compared.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
    } while (std::next_permutation(order.begin(), order.end()));

    // Many records made of such names and titles in every mix: the sort never loses, doubles or overruns.
    QRandomGenerator random(17);
    // One-letter and two-letter names together make cycles like the one above likely. The
    // generator's fixed seed makes a failing round repeatable.
    const QStringList owners = {"b", "ab", "cd", "", "Zed", "Alpha"};
    const QStringList titles = {"", "t", "a long title", "xy"};
    for (int round = 0; round < 50; ++round) {
        WindowFinder::Records list;
        // The upper bound is exclusive: a round has 1 to 39 records.
        const int count = random.bounded(1, 40);
        for (int i = 0; i < count; ++i) {
            // One value more than there are names; that extra value, 6, stands for an absent
            // owner.
            const int owner = random.bounded(owners.size() + 1);
            list.push_back(std::make_shared<WindowFromUserSession>(
                owner == owners.size() ? std::nullopt : std::optional<QString>(owners[owner]),
                titles[random.bounded(titles.size())], true, random.bounded(3) == 0 ? std::nullopt
                                                                                     : std::optional<int>(random.bounded(4)),
                std::uint32_t(i + 1), std::nullopt));
        }
        WindowFinder::sortRecords(list);
        std::set<std::uint32_t> seen;
        for (const auto& record : list)
            seen.insert(record->windowID());
        // Both checks are needed: the set shows that all the numbers survived, the list's size
        // that none of them appears twice.
        EXPECT_EQ(seen.size(), std::size_t(count));
        EXPECT_EQ(list.size(), std::size_t(count));
        // Layers, which the rule does order consistently, come out ascending.
        for (std::size_t i = 1; i < list.size(); ++i)
            EXPECT_LE(list[i - 1]->windowLayer().value_or(0), list[i]->windowLayer().value_or(0));
    }
}

TEST_F(WindowList, ARefreshMakesNewRecordsAndLeavesOldOnesAsTheyWere) {
    grabber->add(window(1, "Viewer", "Notes"));
    // at() throws on an empty list, so a finder that lists nothing fails the test instead of
    // reading past the end.
    const auto before = finder()->descriptions().at(0);
    // Gives the old record a snapshot, so that the last two checks can tell a kept image from one
    // carried over to the new record.
    before->updateCurrentImage();
    grabber->retitle(1, QStringLiteral("Renamed"));
    finder()->updateWindowsList();
    const auto after = finder()->descriptions().at(0);
    EXPECT_NE(before.get(), after.get());
    // Compares window numbers only, which is why the records are equal although their titles
    // differ.
    EXPECT_EQ(*before, *after) << "the same window number is the same window";
    EXPECT_EQ(before->windowName(), QStringLiteral("Notes"));
    EXPECT_EQ(after->windowName(), QStringLiteral("Renamed"));
    EXPECT_NE(before->image.get(), nullptr);
    EXPECT_EQ(after->image.get(), nullptr) << "a snapshot is not carried over";
}

TEST_F(WindowList, RefreshRequestsWithinOneSecondReadTheServerAtMostOnce) {
    grabber->add(window(1, "Viewer", "Notes"));
    const auto listFinder = finder(); // the first use reads once
    ASSERT_EQ(grabber->listReads(), 1);
    // Ten requests 50 ms apart span half a second, all within one throttle period.
    for (int i = 0; i < 10; ++i) {
        listFinder->asyncScheduleUpdateOfWindowsList();
        advance(50ms);
    }
    // The first request refreshed at once, the rest of that second were dropped but one.
    EXPECT_EQ(grabber->listReads(), 2);
    // Leaves time for the one request that was held back; it may add a single read, hence at most
    // three in total.
    advance(1000ms);
    EXPECT_LE(grabber->listReads(), 3);
    // Over a few seconds of steady requests: one refresh a second.
    grabber->resetCounters();
    // Forty requests 100 ms apart last four seconds. The range of 3 to 5 reads allows for where
    // the throttle period stands when the counters are reset.
    for (int i = 0; i < 40; ++i) {
        listFinder->asyncScheduleUpdateOfWindowsList();
        advance(100ms);
    }
    EXPECT_GE(grabber->listReads(), 3);
    EXPECT_LE(grabber->listReads(), 5);
}

// Pointer positions are given in server coordinates and flipped like the windows: (50, 850)
// becomes (50, 50), and (50, 900) becomes (50, 0).
TEST_F(WindowList, WindowUnderTheMouse) {
    // Quadrant-1 rectangles (server rectangles flipped on the 900-high screen): a at (0, 0)-(100, 100) layer 3,
    // b the same place layer 0, c at (200, 0)-(300, 100) layer 0 and d the same place layer 0, behind c.
    grabber->add(window(1, "a", "", 3, QRectF(0, 800, 100, 100)));
    grabber->add(window(2, "b", "", 0, QRectF(0, 800, 100, 100)));
    grabber->add(window(3, "cc", "", 0, QRectF(200, 800, 100, 100)));
    grabber->add(window(4, "d", "", 0, QRectF(200, 800, 100, 100)));
    finder()->updateWindowsList();
    struct Case {
        const char* name;
        std::optional<QPointF> serverPoint;
        std::optional<std::uint32_t> found;
    };
    // The edge cases make rectangles half-open: x = 0 is inside and x = 100 outside, so two
    // windows that share a side never both claim a point on it.
    const std::vector<Case> cases = {
        {"outside every window", QPointF(500, 500), std::nullopt},
        {"the layer-0 window wins over the layer-3 one", QPointF(50, 850), 2u},
        {"same layer: the earlier in the list (\"d\" sorts before \"cc\"), not the one in front", QPointF(250, 850), 4u},
        {"the left edge belongs to the window", QPointF(0, 850), 2u},
        {"the right edge does not", QPointF(100, 850), std::nullopt},
        {"the bottom edge (quadrant 1 y = 0) belongs", QPointF(50, 900), 2u},
        {"pointer unknown", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grabber->setPointer(c.serverPoint);
        const auto found = finder()->windowUnderMouse();
        // A null result is turned into an empty optional, so hits and misses go through the same
        // comparison.
        EXPECT_EQ(found ? std::optional<std::uint32_t>(found->windowID()) : std::nullopt, c.found);
    }
}

TEST_F(WindowList, CachingStoresOneSnapshotPerRecordSpacedByTheDelay) {
    grabber->add(window(1, "A", "1"));
    grabber->add(window(2, "B", "2"));
    grabber->add(window(3, "C", "3"));
    // Holding these records matters: the pass stores its snapshots in them, and a later refresh
    // would list new ones without images.
    const auto records = finder()->descriptions();
    finder()->cacheAllImages(0.5);
    // The pass runs on the global queue: wait for it to have timed its three snapshots on the virtual clock.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The pass runs on a real thread while the virtual clock stands still, so the time limit uses
    // the real clock. Without it, a pass that never queued its work would hang the test.
    while (clock.scheduler()->pendingCount() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(clock.scheduler()->pendingCount(), 3u);
    const auto stored = [&] {
        return std::count_if(records.begin(), records.end(), [](const auto& r) { return r->image.get() != nullptr; });
    };
    // Moves no time but runs what is already due, which is the first snapshot. The others are due
    // at 500 and 1000 ms.
    advance(0ms);
    EXPECT_EQ(stored(), 1);
    advance(500ms);
    EXPECT_EQ(stored(), 2);
    advance(500ms);
    EXPECT_EQ(stored(), 3);
    // One grab per record: a second grab of the same window would leave the stored count at three
    // but show here.
    EXPECT_EQ(grabber->totalGrabs(), 3);
}

// Delays that are not a number, negative, infinite or beyond any clock: the first snapshot comes at once, the rest
// no earlier than the delay allows, and nothing wraps into the past.
TEST_F(WindowList, CachingWithOddDelaysTakesTheFirstSnapshotAtOnceAndNoneEarly) {
    struct Case {
        const char* name;
        double delay;
        int storedAfterASecond;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A delay that is not a number or is negative counts as zero, so all three snapshots arrive.
    // The large ones must not overflow when turned into clock time, since a wrapped value could
    // make the later snapshots due at once.
    const std::vector<Case> cases = {
        {"not a number: no spacing", std::nan(""), 3},  {"negative: no spacing", -5, 3},
        {"infinite: only the first", inf, 1},          {"beyond the clock's range: only the first", 1e300, 1},
        {"a year: only the first", 365 * 86400.0, 1},
    };
    grabber->add(window(1, "A", "1"));
    grabber->add(window(2, "B", "2"));
    grabber->add(window(3, "C", "3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New records start without an image, so snapshots from the case before cannot be counted
        // in this one.
        finder()->updateWindowsList();
        const auto records = finder()->descriptions();
        const auto stored = [&] {
            return std::count_if(records.begin(), records.end(), [](const auto& r) { return r->image.get() != nullptr; });
        };
        finder()->cacheAllImages(c.delay);
        // The pass runs on the global queue: wait for its first snapshot, which is not spaced.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Each round lets the pass go on and then runs whatever it has queued for the present
        // moment.
        while (stored() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            advance(0ms);
        }
        advance(1s);
        // Unspaced snapshots queued by the pass after the first ran arrive without the clock moving.
        while (stored() < c.storedAfterASecond && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            advance(0ms);
        }
        // An exact count: with a huge delay a second snapshot is as much a failure as a missing
        // one is with no delay.
        EXPECT_EQ(stored(), c.storedAfterASecond);
    }
}

// One thread refreshes the list while the window server changes, others match, search by pattern, look under the
// pointer and read the records they got: nothing may race (run under ThreadSanitizer), and every list handed out
// is whole and sorted.
TEST_F(WindowList, RefreshingWhileOtherThreadsMatchAndReadRecords) {
    // Owners run from "Owner 0" to "Owner 6", all of one length. Among these records the rule
    // comes down to layer, then title length, which has no cycles, so comparing neighbours below
    // is a valid test of order.
    for (std::uint32_t id = 1; id <= 50; ++id)
        grabber->add(window(id, QStringLiteral("Owner %1").arg(id % 7), QStringLiteral("Title %1").arg(id)));
    finder()->updateWindowsList();
    std::atomic<bool> stop{false};
    std::atomic<int> badLists{0};
    std::thread refresher([&] {
        for (int i = 0; i < 300; ++i) {
            grabber->retitle(std::uint32_t(1 + i % 50), QStringLiteral("Renamed %1").arg(i));
            // Stepping by 7 through 50 windows reaches every one of them, mostly a different one
            // from the window just retitled: at i = 1, window 2 gets a new title and window 8 gets
            // layer 1. Layers stay within 0 to 3, so no window drops out of the list.
            grabber->setLayer(std::uint32_t(1 + (i * 7) % 50), i % 4);
            finder()->updateWindowsList();
        }
        // Set only after the last refresh, so the readers keep working for as long as the list
        // changes.
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads already
        // started are running.
        readers.emplace_back([&, t] {
            const mbw::WindowDescriptor descriptor(QStringLiteral("Owner 3"), std::nullopt,
                                                   mbw::WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
            while (!stop) {
                // Each reader takes a different way into the finder: pattern, descriptor or the
                // plain list. The list it gets is its own to walk while newer ones replace it.
                const auto list = t == 0   ? finder()->matchingAny(QStringLiteral("renamed|title 1"))
                                  : t == 1 ? finder()->findWindowsMatchingDescriptor(descriptor, false)
                                           : finder()->descriptions();
                for (std::size_t i = 0; i < list.size(); ++i) {
                    (void)list[i]->description();
                    (void)list[i]->quad1Bounds();
                    // Neighbours count as wrong only when the later one must come first; ties are
                    // allowed in either order.
                    if (i > 0 && WindowFinder::comesBefore(*list[i], *list[i - 1]) &&
                        !WindowFinder::comesBefore(*list[i - 1], *list[i]))
                        ++badLists;
                }
                (void)finder()->windowUnderMouse();
            }
        });
    }
    // The refresher is joined first because it ends the readers' loops; the counter is read once
    // all of them have finished.
    refresher.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(badLists, 0);
    // All 50 windows must still be listed after 300 rounds of changes.
    EXPECT_EQ(finder()->descriptions().size(), 50u);
}

} // namespace

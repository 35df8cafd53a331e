// The outline registry, the outlines and the per-screen overlays, over a fake screen list and overlay windows
// that record what is done to them. Placement runs from the main queue, drained by hand.

#include "MBWShared2/Screens/tests/FakeScreensFixture.h"
#include "MBWShared2/Serial/OSConstants.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/UI/Highlighter/tests/FakeOverlayWindow.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace mbw {
namespace {

using platform::DispatchQueue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::hidden;
using testing::moved;
using testing::shown;

// Two screens side by side: "1" carries the origin, "2" lies to its right and is shorter.
const QRectF kLeftFrame(0, 0, 1920, 1080);
// Both frames start at y 0 and y grows upwards, so the right screen covers x 1920 to 3200 and y 0
// to 1024. The band from y 1024 to 1080 exists on the left screen only, which one of the placement
// cases relies on.
const QRectF kRightFrame(1920, 0, 1280, 1024);

// Runs a real registry over the two fake screens. A test changes an area, drains the main queue to
// let the placement pass run, then compares the recorded window events and the number of areas
// sent through updates().
class HighlighterTest : public testing::FakeScreensFixture {
protected:
    void SetUp() override {
        FakeScreensFixture::SetUp();
        // The drain runs whatever attaching the screens has queued, so the subscription below
        // starts counting from a settled state.
        attach({testing::makeScreen(1, kLeftFrame), testing::makeScreen(2, kRightFrame)}, 1);
        DispatchQueue::drainMain();
        updates_ = registry_->updates().sink([this](const std::shared_ptr<HighlighterArea>&) { ++updateCount_; });
    }
    // The subscription goes first because its callback writes to this fixture. The drain after the
    // reset runs the main-queue work left by the registry while the fake screens are still in
    // place. Resetting is harmless for the test that has already moved the registry out.
    void TearDown() override {
        updates_.cancel();
        registry_.reset();
        DispatchQueue::drainMain();
        FakeScreensFixture::TearDown();
    }

    // Setting the rect only queues the placement; the drain carries it out, so on return the area
    // is in a sublist if some screen holds part of the rect, and in none otherwise. The pass also
    // leaves window events and update counts behind, which is why many tests call take() or zero
    // updateCount_ afterwards.
    std::shared_ptr<HighlighterArea> placed(const QRectF& rect) {
        auto area = registry_->registerArea(QColor(Qt::green), 6.0, 5.0);
        area->setQuad1Rect(rect);
        DispatchQueue::drainMain();
        return area;
    }

    // Gives an empty string for an area in no sublist, which matches the "" of a PlacementCase.
    static QString screenOf(const std::shared_ptr<HighlighterArea>& area) {
        const auto sublist = area->inSublist();
        return sublist ? sublist->owner().id : QString();
    }
    // Looks at the sublist's own list, by identity. This is a separate fact from
    // area->inSublist(), the area's link back: after a removal the link can still name a sublist
    // that no longer holds the area.
    static bool holds(const std::shared_ptr<HighlightableSublist>& sublist,
                      const std::shared_ptr<HighlighterArea>& area) {
        for (const auto& held : sublist->copyOfAreas()) {
            if (held == area)
                return true;
        }
        return false;
    }

    // Declared before the registry so that the fakes exist when the registry is built and are
    // destroyed after it.
    testing::ScopedFakeOverlays overlays_;
    std::unique_ptr<Highlighter> registry_ = std::make_unique<Highlighter>();
    platform::AnyCancellable updates_;
    // Counts areas sent, not passes: one pass with two placed areas adds 2.
    int updateCount_ = 0;
};

// GoogleTest finds PrintTo through the friend declaration and prints the case name in a failure
// instead of the bytes of the struct.
struct PlacementCase {
    const char* name;
    friend void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }
    QRectF rect;
    const char* screen; // "" for none
};

class PlacementTest : public HighlighterTest, public ::testing::WithParamInterface<PlacementCase> {};

// The area's link and the registry's ownerOf must name the same screen, and exactly one window may
// be touched. For example x 1820 to 2220 has 100 points on the left screen and 300 on the right,
// so it goes to "2".
TEST_P(PlacementTest, GoesToTheScreenHoldingMostOfItAndShowsThatScreensOverlay) {
    const PlacementCase& c = GetParam();
    const auto area = placed(c.rect);

    EXPECT_EQ(screenOf(area), QString::fromUtf8(c.screen));
    const auto owner = registry_->ownerOf(*area);
    EXPECT_EQ(owner ? owner->id : QString(), QString::fromUtf8(c.screen));
    // Tests the first character, so the empty string takes the branch for an area that no screen
    // holds.
    if (*c.screen) {
        const QRectF frame = QString::fromUtf8(c.screen) == "1" ? kLeftFrame : kRightFrame;
        EXPECT_EQ(area->inSublist()->owner().quad1Rect, frame);
        EXPECT_THAT(overlays_.take(), ElementsAre(shown(c.screen, frame)));
        EXPECT_EQ(updateCount_, 1);
    } else {
        EXPECT_THAT(overlays_.take(), IsEmpty());
        EXPECT_EQ(updateCount_, 0);
    }
}

// In the even case each screen holds 100 x 300 points, a tie. The rect at y 1030 to 1070 has 380
// of its 400 points of width beyond the left screen, but lies above the right screen's top at
// 1024, so its overlap there is zero against 20 x 40 on the left. The rect ending at x 0 shares an
// edge with the left screen but no surface, which counts as no overlap.
INSTANTIATE_TEST_SUITE_P(
    Rects, PlacementTest,
    ::testing::Values(PlacementCase{"WhollyOnTheFirst", QRectF(100, 100, 400, 300), "1"},
                      PlacementCase{"WhollyOnTheSecond", QRectF(2000, 100, 400, 300), "2"},
                      PlacementCase{"MostlyOnTheSecond", QRectF(1820, 100, 400, 300), "2"},
                      PlacementCase{"MostlyOnTheFirst", QRectF(1620, 100, 400, 300), "1"},
                      // 100 points on each side, the same height on both: the first screen in order wins.
                      PlacementCase{"EvenlyAcrossBothGoesToTheFirst", QRectF(1820, 100, 200, 300), "1"},
                      // Below the second screen's top only the first screen holds it.
                      PlacementCase{"WiderOnTheSecondButOnlyTheFirstIsThatHigh", QRectF(1900, 1030, 400, 40),
                                    "1"},
                      PlacementCase{"OffEveryScreen", QRectF(-900, -900, 400, 300), ""},
                      PlacementCase{"TouchingAnEdgeOnly", QRectF(-400, 100, 400, 300), ""},
                      PlacementCase{"Empty", QRectF(100, 100, 0, 300), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Registration alone gives the area its look and full opacity. Without a rect the pass finds no
// screen for it, so no overlay window is shown.
TEST_F(HighlighterTest, AFreshAreaJoinsNoOverlayUntilItHasARectOnAScreen) {
    const auto area = registry_->registerArea(4.0, 3.0);
    DispatchQueue::drainMain();
    EXPECT_EQ(area->inSublist(), nullptr);
    EXPECT_EQ(area->opacity.get(), 1.0);
    EXPECT_TRUE(area->quad1Rect().isNull());
    EXPECT_EQ(area->color.get(), HighlighterArea::accentColor());
    EXPECT_EQ(area->thickness.get(), 4.0);
    EXPECT_EQ(area->inset.get(), 3.0);
    EXPECT_THAT(overlays_.take(), IsEmpty());
}

// Finding no screen is handled differently for an area that already has an overlay: it stays held
// there and the window stays open, where an area never placed would simply have none. The pass
// does not send it through updates() while it is off every screen.
TEST_F(HighlighterTest, AnAreaMovedOffEveryScreenKeepsItsOverlay) {
    const auto area = placed(QRectF(100, 100, 400, 300));
    const auto sublist = area->inSublist();
    overlays_.take();

    area->setQuad1Rect(QRectF(-5000, -5000, 400, 300));
    DispatchQueue::drainMain();

    EXPECT_EQ(area->inSublist(), sublist);
    EXPECT_TRUE(holds(sublist, area));
    EXPECT_TRUE(sublist->associatedWindow().isVisible());
    EXPECT_THAT(overlays_.take(), IsEmpty());
    EXPECT_EQ(updateCount_, 1); // the first placement only
}

struct MoveCase {
    const char* name;
    friend void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }
    // An opacity of 0 puts a second area on the first screen that is held but does not count as
    // visible, so it cannot keep the window open.
    double otherOpacityOnTheFirst; // < 0: no other area there
    bool firstStaysShown;
};

class MoveBetweenScreensTest : public HighlighterTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveBetweenScreensTest, LeavesTheFirstOverlayInTheSamePassItJoinsTheSecond) {
    const MoveCase& c = GetParam();
    std::shared_ptr<HighlighterArea> other;
    if (c.otherOpacityOnTheFirst >= 0) {
        other = placed(QRectF(10, 10, 100, 100));
        other->opacity.set(c.otherOpacityOnTheFirst);
        // Settles the window for the new opacity before the area under test arrives. With opacity
        // 0 this closes it, and placing the next area opens it again; take() below discards both
        // events.
        other->inSublist()->checkVisibility();
    }
    const auto area = placed(QRectF(100, 100, 400, 300));
    const auto first = area->inSublist();
    overlays_.take();
    updateCount_ = 0;

    area->setQuad1Rect(QRectF(2000, 100, 400, 300));
    DispatchQueue::drainMain();

    const auto second = area->inSublist();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->owner().id, "2");
    EXPECT_FALSE(holds(first, area));
    EXPECT_TRUE(holds(second, area));
    if (c.firstStaysShown) {
        EXPECT_THAT(overlays_.take(), ElementsAre(shown("2", kRightFrame)));
    } else {
        // The order matters: the area leaves its old overlay, which closes for want of a visible
        // area, before the new one is shown.
        EXPECT_THAT(overlays_.take(), ElementsAre(hidden("1"), shown("2", kRightFrame)));
    }
    EXPECT_EQ(first->associatedWindow().isVisible(), c.firstStaysShown);
    // One pass per announcement; each pass sends every placed area once.
    EXPECT_EQ(updateCount_, other ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveBetweenScreensTest,
                         ::testing::Values(MoveCase{"AloneClosesTheFirst", -1, false},
                                           MoveCase{"BesideAHiddenOneClosesTheFirst", 0.0, false},
                                           MoveCase{"BesideAVisibleOneKeepsTheFirst", 0.3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a changes, yet b is sent as well, because a pass reports the areas on a screen and not just
// the changed ones. The area off every screen and the one without a rect are left out, and the
// order is that of registration.
TEST_F(HighlighterTest, UpdatesSendsEveryAreaOnAScreenOncePerPass) {
    const auto a = placed(QRectF(100, 100, 400, 300));
    const auto b = placed(QRectF(2000, 100, 400, 300));
    const auto offScreen = placed(QRectF(-5000, 0, 10, 10));
    const auto neverPlaced = registry_->registerArea(5.0, 5.0);
    std::vector<std::shared_ptr<HighlighterArea>> sent;
    // Subscribed after the placements above, so their passes are not recorded. The vector is
    // declared before the token because the callback writes into it for as long as the
    // subscription lives.
    auto token = registry_->updates().sink([&](const std::shared_ptr<HighlighterArea>& area) { sent.push_back(area); });

    a->setQuad1Rect(QRectF(110, 100, 400, 300));
    DispatchQueue::drainMain();

    EXPECT_THAT(sent, ElementsAre(a, b));
}

TEST_F(HighlighterTest, UnregisteringHidesTakesOutAndStopsWatchingAndTwiceChangesNothing) {
    // Sits on the other screen to show that unregistering closes only the overlay the area was in.
    const auto kept = placed(QRectF(2000, 100, 400, 300));
    const auto area = placed(QRectF(100, 100, 400, 300));
    const auto sublist = area->inSublist();
    overlays_.take();
    updateCount_ = 0;

    registry_->unregisterArea(area);
    DispatchQueue::drainMain();
    EXPECT_EQ(area->opacity.get(), 0.0);
    EXPECT_FALSE(holds(sublist, area));
    EXPECT_EQ(area->inSublist(), sublist); // still names it
    EXPECT_THAT(overlays_.take(), ElementsAre(hidden("1")));

    // The area is no longer held or registered, so the second call finds nothing to take out and
    // no window to close.
    registry_->unregisterArea(area);
    DispatchQueue::drainMain();
    EXPECT_THAT(overlays_.take(), IsEmpty());
    EXPECT_TRUE(holds(kept->inSublist(), kept));

    // No longer watched: a new rect shows it again (opacity 1) but places it nowhere.
    updateCount_ = 0;
    area->setQuad1Rect(QRectF(120, 100, 400, 300));
    DispatchQueue::drainMain();
    // Raising the opacity is the area's own doing and needs no registry. The window stays closed
    // all the same, since the sublist no longer holds this area and so has nothing visible.
    EXPECT_EQ(area->opacity.get(), 1.0);
    EXPECT_FALSE(holds(sublist, area));
    EXPECT_FALSE(sublist->associatedWindow().isVisible());
    EXPECT_THAT(overlays_.take(), IsEmpty());
    EXPECT_EQ(updateCount_, 0);
}


// ---- One outline: its rectangle and opacity

// Counts the area's change announcements.
struct Announcements {
    // The callback captures this, so an instance has to stay where it was built and must not be
    // copied or moved.
    explicit Announcements(platform::ObservableObject& object)
        : token(object.objectWillChange().sink([this](const platform::Unit&) { ++count; })) {}
    // Declared before the token, so it is already zero when the token's initializer subscribes,
    // and it outlives the token on destruction.
    int count = 0;
    platform::AnyCancellable token;
};

// A height of 0 is enough to make the rect empty. It is stored as given, but unlike a non-empty
// rect it does not bring a hidden area back, so the opacity stays 0 and the window closed. The
// count is 0 right after the call and 1 after the drain, which shows the announcement is deferred.
TEST_F(HighlighterTest, AnEmptyRectIsStoredLeavesTheOpacityAndIsStillAnnouncedOnALaterTurn) {
    const auto area = placed(QRectF(100, 100, 400, 300));
    area->opacity.set(0.0);
    area->inSublist()->checkVisibility();
    overlays_.take();
    Announcements announced(*area);

    area->setQuad1Rect(QRectF(100, 100, 400, 0));
    EXPECT_EQ(announced.count, 0);
    DispatchQueue::drainMain();

    EXPECT_EQ(announced.count, 1);
    EXPECT_EQ(area->quad1Rect(), QRectF(100, 100, 400, 0));
    EXPECT_EQ(area->opacity.get(), 0.0);
    EXPECT_THAT(overlays_.take(), IsEmpty());
}

struct RectOpacityCase {
    const char* name;
    friend void PrintTo(const RectOpacityCase& c, std::ostream* out) { *out << c.name; }
    double opacityBefore;
    double opacityAfter;
    bool windowShownAgain;
};

class RectBringsBackTest : public HighlighterTest, public ::testing::WithParamInterface<RectOpacityCase> {};

TEST_P(RectBringsBackTest, ANonEmptyRectShowsAHiddenAreaAtFullOpacityAndLeavesADimmedOne) {
    const RectOpacityCase& c = GetParam();
    const auto area = placed(QRectF(100, 100, 400, 300));
    area->opacity.set(c.opacityBefore);
    // Closes the window in the cases with opacity 0 or below, so that a later shown event can only
    // come from the new rect.
    area->inSublist()->checkVisibility();
    overlays_.take();

    area->setQuad1Rect(QRectF(200, 100, 400, 300));
    // The window is re-checked at once, before the placement pass.
    EXPECT_EQ(area->opacity.get(), c.opacityAfter);
    if (c.windowShownAgain) {
        EXPECT_THAT(overlays_.take(), ElementsAre(shown("1", kLeftFrame)));
    } else {
        EXPECT_THAT(overlays_.take(), IsEmpty());
    }
    DispatchQueue::drainMain();
    EXPECT_TRUE(area->inSublist()->associatedWindow().isVisible());
}

INSTANTIATE_TEST_SUITE_P(Opacities, RectBringsBackTest,
                         ::testing::Values(RectOpacityCase{"Hidden", 0.0, 1.0, true},
                                           RectOpacityCase{"Negative", -0.5, 1.0, true},
                                           RectOpacityCase{"Dimmed", 0.4, 0.4, false},
                                           RectOpacityCase{"Full", 1.0, 1.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The removal takes effect within the call: opacity 0, out of the list, window closed. Only the
// announcements about the list and the link wait for the main queue, while the opacity announces
// itself immediately.
TEST_F(HighlighterTest, RemovingTheOnlyVisibleAreaClosesItsOverlayAndAnnouncesBothLater) {
    const auto area = placed(QRectF(100, 100, 400, 300));
    const auto sublist = area->inSublist();
    overlays_.take();
    Announcements areaChanges(*area);
    Announcements sublistChanges(*sublist);

    area->removeFromSublist();
    EXPECT_THAT(overlays_.take(), ElementsAre(hidden("1")));
    EXPECT_TRUE(sublist->copyOfAreas().empty());
    EXPECT_EQ(area->inSublist(), sublist);
    EXPECT_EQ(areaChanges.count, 1); // the opacity, at once
    EXPECT_EQ(sublistChanges.count, 0);

    DispatchQueue::drainMain();
    // A lower bound, because the pass in the same drain hands the area back to the sublist, and
    // taking over an area announces a change of its own.
    EXPECT_GE(sublistChanges.count, 1);
    EXPECT_GE(areaChanges.count, 2);
    // Still registered and on the screen, the pass takes it back, hidden: the window stays closed.
    EXPECT_THAT(sublist->visibleAreas(), IsEmpty());
    EXPECT_THAT(overlays_.take(), IsEmpty());
}

TEST_F(HighlighterTest, AnAreaWithoutOverlayOnlyLosesItsOpacityWhenRemoved) {
    const auto area = HighlighterArea::create();
    area->removeFromSublist();
    DispatchQueue::drainMain();
    EXPECT_EQ(area->opacity.get(), 0.0);
    EXPECT_EQ(area->inSublist(), nullptr);
}

// Needs no fixture: an area can be created and read without a registry, screens or the main queue.
// A single number is the inset, with the thickness left at 5; two numbers are thickness and then
// inset. The negative thickness is kept as given, not clamped.
TEST(HighlighterAreaLook, ConstructorsFillInTheDefaultLook) {
    struct Case {
        std::shared_ptr<HighlighterArea> area;
        QColor color;
        double thickness, inset, radius, opacity;
    };
    const double radius = OSConstants::Highlighting::windowRadius();
    const Case cases[] = {
        {HighlighterArea::create(), HighlighterArea::accentColor(), 5, 5, radius, 1},
        {HighlighterArea::create(8.0), HighlighterArea::accentColor(), 5, 8, radius, 1},
        {HighlighterArea::create(2.0, 3.0), HighlighterArea::accentColor(), 2, 3, radius, 1},
        {HighlighterArea::create(QColor(Qt::red), -4, 1, 12, 0.5), QColor(Qt::red), -4, 1, 12, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thickness);
        EXPECT_EQ(c.area->color.get(), c.color);
        EXPECT_EQ(c.area->thickness.get(), c.thickness);
        EXPECT_EQ(c.area->inset.get(), c.inset);
        EXPECT_EQ(c.area->radius.get(), c.radius);
        EXPECT_EQ(c.area->opacity.get(), c.opacity);
        EXPECT_EQ(c.area->quad1Rect(), QRectF());
        EXPECT_EQ(c.area->inSublist(), nullptr);
    }
    EXPECT_NE(cases[0].area->id(), cases[1].area->id());
}

// ---- The overlay of one screen

TEST_F(HighlighterTest, ANewOverlayStaysHiddenUntilAVisibleAreaArrives) {
    const auto area = registry_->registerArea(5.0, 5.0);
    // The rect has to be set before the opacity. A non-empty rect lifts an opacity of 0 to 1, so
    // in the other order the area would arrive visible and open the window.
    area->setQuad1Rect(QRectF(100, 100, 400, 300));
    area->opacity.set(0.0); // before the pass places it
    DispatchQueue::drainMain();
    const auto sublist = area->inSublist();
    ASSERT_NE(sublist, nullptr);
    EXPECT_TRUE(holds(sublist, area));
    EXPECT_FALSE(sublist->associatedWindow().isVisible());
    EXPECT_THAT(overlays_.take(), IsEmpty());

    const auto visible = placed(QRectF(300, 100, 400, 300));
    EXPECT_EQ(visible->inSublist(), sublist);
    EXPECT_THAT(overlays_.take(), ElementsAre(shown("1", kLeftFrame)));
}

TEST_F(HighlighterTest, AllAreasAtOpacityZeroCloseTheWindowAndOneBackReopensTheSameWindow) {
    const auto a = placed(QRectF(100, 100, 400, 300));
    const auto b = placed(QRectF(600, 100, 400, 300));
    const auto sublist = a->inSublist();
    // Remembered to prove by address that closing only hides the window and that reopening does
    // not build another.
    OverlayWindow* const window = &sublist->associatedWindow();
    overlays_.take();

    a->opacity.set(0.0);
    sublist->checkVisibility();
    EXPECT_THAT(overlays_.take(), IsEmpty());
    b->opacity.set(0.0);
    sublist->checkVisibility();
    EXPECT_THAT(overlays_.take(), ElementsAre(hidden("1")));
    EXPECT_THAT(sublist->visibleAreas(), IsEmpty());
    // Hidden areas stay held; visibleAreas() filters them out, but they still belong to the
    // sublist and can come back.
    EXPECT_EQ(sublist->copyOfAreas().size(), 2u);

    b->opacity.set(0.2);
    sublist->checkVisibility();
    EXPECT_THAT(overlays_.take(), ElementsAre(shown("1", kLeftFrame)));
    EXPECT_EQ(&sublist->associatedWindow(), window);
    EXPECT_THAT(sublist->visibleAreas(), ElementsAre(b));
}

TEST_F(HighlighterTest, TakingOverAnAreaAlreadyHeldOnlyAnnouncesAChange) {
    const auto area = placed(QRectF(100, 100, 400, 300));
    const auto sublist = area->inSublist();
    overlays_.take();
    Announcements changes(*sublist);

    // The area is in the list already, so the takeover must not add it twice or touch the window.
    // The exact count of 1 holds because placed() has drained everything queued before the
    // subscription.
    sublist->updateAreaAndTakeOwnership(area);
    DispatchQueue::drainMain();

    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(sublist->copyOfAreas().size(), 1u);
    EXPECT_THAT(overlays_.take(), IsEmpty());
}

TEST_F(HighlighterTest, ACheckFromAnotherThreadShowsTheWindowOnTheMainThreadOnALaterTurn) {
    const auto area = placed(QRectF(100, 100, 400, 300));
    const auto sublist = area->inSublist();
    area->opacity.set(0.0);
    sublist->checkVisibility();
    overlays_.take();

    // The thread is joined before the window is looked at, so a window still hidden at that point
    // shows that the check was queued for the main thread and not merely slow.
    std::thread([&] {
        area->opacity.set(1.0);
        sublist->checkVisibility();
    }).join();
    EXPECT_FALSE(sublist->associatedWindow().isVisible());
    DispatchQueue::drainMain();

    const auto events = overlays_.take();
    ASSERT_THAT(events, ElementsAre(shown("1", kLeftFrame)));
    EXPECT_TRUE(events[0].onMainThread);
}

// ---- Screens that change

TEST_F(HighlighterTest, AfterAScreenChangesItsOverlayCoversTheNewFrame) {
    const auto area = placed(QRectF(100, 100, 400, 300));
    const auto hiddenArea = placed(QRectF(3000, 500, 100, 100)); // on the right screen before and after
    const auto left = area->inSublist();
    const auto right = hiddenArea->inSublist();
    hiddenArea->opacity.set(0.0);
    right->checkVisibility();
    overlays_.take();

    // The left screen grows; the right one moves along.
    const QRectF newLeft(0, 0, 2560, 1440);
    const QRectF newRight(2560, 200, 1280, 1024);
    // Replacing the fake list does not by itself stand for the notification; screensChanged() is
    // the call that has the registry read the new frames.
    attach({testing::makeScreen(1, newLeft), testing::makeScreen(2, newRight)}, 1);
    registry_->screensChanged();
    DispatchQueue::drainMain();

    EXPECT_EQ(left->owner().quad1Rect, newLeft);
    EXPECT_EQ(right->owner().quad1Rect, newRight);
    EXPECT_THAT(overlays_.take(), ElementsAre(moved("1", newLeft))); // the hidden one is only re-framed

    // Shown again, it covers the screen as it is now.
    hiddenArea->opacity.set(1.0);
    right->checkVisibility();
    EXPECT_THAT(overlays_.take(), ElementsAre(shown("2", newRight)));
}

// The area spans x 1700 to 2100: at first 220 points lie on the left screen and 180 on the right.
// Once the left one ends at 1600, all 400 lie on the right one.
TEST_F(HighlighterTest, AfterTheScreensChangeAreasGoToTheScreenThatNowHoldsThem) {
    const auto area = placed(QRectF(1700, 100, 400, 300)); // mostly on the left
    EXPECT_EQ(screenOf(area), "1");
    overlays_.take();

    // The left screen narrows to 1600 points: now the right one, moved up to it, holds more.
    attach({testing::makeScreen(1, QRectF(0, 0, 1600, 1080)), testing::makeScreen(2, QRectF(1600, 0, 1280, 1024))},
           1);
    registry_->screensChanged();
    DispatchQueue::drainMain();

    EXPECT_EQ(screenOf(area), "2");
    // The frames are refreshed before the areas are placed, so the left window is moved while
    // still open and closed afterwards. The right one is shown with its new frame straight away
    // and needs no move.
    EXPECT_THAT(overlays_.take(), ElementsAre(moved("1", QRectF(0, 0, 1600, 1080)), hidden("1"),
                                              shown("2", QRectF(1600, 0, 1280, 1024))));
}

// ---- Threads

TEST_F(HighlighterTest, RegisteringAndUnregisteringOnOtherThreadsWhileTheMainThreadPlaces) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::mutex mutex;
    std::vector<std::shared_ptr<HighlighterArea>> kept, dropped;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const auto area = registry_->registerArea(5.0, 5.0);
                area->setQuad1Rect(QRectF(100 + 2000 * (t % 2), 100 + i, 400, 300));
                const bool keep = i % 3 == 0;
                if (!keep)
                    registry_->unregisterArea(area);
                // Guards the two result vectors only; the registry is called outside the lock so
                // that its own locking is what gets exercised.
                std::lock_guard lock(mutex);
                (keep ? kept : dropped).push_back(area);
            }
            --running;
        });
    }
    // The main thread keeps running placement passes while the workers register, which is the
    // overlap under test. Work queued after the last round of this loop is picked up by the drain
    // that follows the joins.
    while (running > 0)
        DispatchQueue::drainMain();
    for (auto& thread : threads)
        thread.join();
    DispatchQueue::drainMain();

    for (const auto& event : overlays_.take())
        EXPECT_TRUE(event.onMainThread);
    for (const auto& area : kept) {
        ASSERT_NE(area->inSublist(), nullptr);
        EXPECT_TRUE(holds(area->inSublist(), area));
        EXPECT_TRUE(area->inSublist()->associatedWindow().isVisible());
    }
    for (const auto& area : dropped) {
        EXPECT_EQ(area->opacity.get(), 0.0);
        // Both outcomes are valid: a pass may have placed the area before it was unregistered,
        // leaving the link behind, or it may never have been placed.
        if (const auto sublist = area->inSublist()) {
            EXPECT_FALSE(holds(sublist, area));
        }
    }
}

// Areas moved between the screens, dimmed, shown again and handed back on several threads while the main thread
// places them: no deadlock (registry before sublist), no race, and once all is settled every area still registered
// is held by the overlay of the screen it lies on and by no other, and each overlay shows exactly while it holds a
// visible area.
TEST_F(HighlighterTest, MovingDimmingAndUnregisteringOnOtherThreadsEndsConsistent) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::vector<std::shared_ptr<HighlighterArea>> areas;
    for (int i = 0; i < kThreads * 2; ++i)
        areas.push_back(placed(QRectF(100 + 50 * i, 100, 300, 200)));
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The threads start at areas 0, 2, 4 and 6 and step through all eight, so they
                // work on the same areas and not on a share of their own.
                const auto& area = areas[(t * 2 + i) % areas.size()];
                area->setQuad1Rect(QRectF(i % 2 ? 2100 : 100, 100 + i, 300, 200));
                area->opacity.set(i % 3 == 0 ? 0.0 : 1.0);
                if (const auto sublist = area->inSublist())
                    sublist->checkVisibility();
                // Only threads 0 and 2 do this, in their last round, which hands back areas 0 and
                // 4. Other threads may still be changing those two afterwards.
                if (i == kRounds - 1 && t % 2 == 0)
                    registry_->unregisterArea(areas[t * 2]);
            }
            --running;
        });
    }
    while (running > 0)
        DispatchQueue::drainMain();
    for (auto& thread : threads)
        thread.join();
    // One more placement pass from a change made on the main thread, after every thread is done.
    for (const auto& area : areas) {
        // Areas at opacity 0 are skipped because setting their rect again would make them visible.
        // Setting an unchanged rect is enough to queue a pass.
        if (area->opacity.get() > 0.0)
            area->setQuad1Rect(area->quad1Rect());
    }
    DispatchQueue::drainMain();

    for (const auto& event : overlays_.take())
        EXPECT_TRUE(event.onMainThread);
    std::set<std::shared_ptr<HighlightableSublist>> sublists;
    for (const auto& area : areas) {
        if (const auto sublist = area->inSublist())
            sublists.insert(sublist);
    }
    for (int t = 0; t < kThreads * 2; ++t) {
        SCOPED_TRACE(t);
        const auto& area = areas[t];
        // The loop variable is an area index here, and the remainder picks areas 0 and 4, the two
        // handed back above.
        const bool unregistered = t % 4 == 0;
        int holders = 0;
        for (const auto& sublist : sublists)
            holders += holds(sublist, area) ? 1 : 0;
        if (unregistered) {
            EXPECT_EQ(holders, 0);
            continue;
        }
        EXPECT_EQ(holders, 1);
        // The threads use only x 100 and x 2100, so comparing with the left screen's width of 1920
        // tells which screen the last rect lies on.
        EXPECT_EQ(screenOf(area), area->quad1Rect().x() > 1920 ? QStringLiteral("2") : QStringLiteral("1"));
    }
    for (const auto& sublist : sublists)
        EXPECT_EQ(sublist->associatedWindow().isVisible(), !sublist->visibleAreas().empty()) << sublist->owner().id.toStdString();
}

// The last owner of a registry, and so of its overlays, lets go on another thread: the overlay windows are closed
// on the main thread, and outlines that outlive it no longer name an overlay.
TEST_F(HighlighterTest, ARegistryReleasedOffTheMainThreadClosesItsOverlaysOnTheMainThread) {
    const auto left = placed(QRectF(100, 100, 300, 200));
    const auto right = placed(QRectF(2100, 100, 300, 200));
    ASSERT_TRUE(left->inSublist());
    ASSERT_TRUE(right->inSublist());
    overlays_.take();
    // The subscription's callback writes to this fixture, so it is ended on the main thread before
    // the registry is given away.
    updates_.cancel();
    // The closure becomes the sole owner, and mutable lets it reset its captured pointer on the
    // other thread. The fixture's registry_ is null from here on.
    std::thread releaser([registry = std::move(registry_)]() mutable { registry.reset(); });
    releaser.join();
    DispatchQueue::drainMain();
    for (const auto& event : overlays_.take())
        EXPECT_TRUE(event.onMainThread);
    EXPECT_FALSE(left->inSublist());
    EXPECT_FALSE(right->inSublist());
    // Changing an outline after its registry is gone must neither reach the old registry nor fail;
    // running to the end is the check.
    left->setQuad1Rect(QRectF(200, 200, 300, 200));
    right->opacity.set(0.0);
    DispatchQueue::drainMain();
}

} // namespace
} // namespace mbw

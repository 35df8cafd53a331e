// The outline band drawn offscreen, pixel by pixel; the spring on a virtual clock; and what one screen's overlay
// shows for the outlines its sublist holds.

#include "MBWShared2/Screens/tests/FakeScreensFixture.h"
#include "MBWVideo2/UI/Highlighter/HighlightDrawing.h"
#include "MBWVideo2/UI/Highlighter/HighlightableSublist.h"
#include "MBWVideo2/UI/Highlighter/Highlighter.h"
#include "MBWVideo2/UI/Highlighter/HighlighterArea.h"
#include "MBWVideo2/UI/Highlighter/HighlighterRootView.h"
#include "MBWVideo2/UI/Highlighter/OutlineSpring.h"
#include "MBWVideo2/UI/Highlighter/TransparentWindow.h"
#include "MBWVideo2/UI/Highlighter/tests/FakeOverlayWindow.h"
#include "Platform/Dispatch/VirtualClock.h"

#include <QGuiApplication>
#include <QScreen>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QColor kColor(0x20, 0xc0, 0x40);
// The outlined rectangle, in the overlay's own space.
const QRectF kRect(100, 80, 200, 120);

OutlineLook look(double thickness, double inset, double radius = 5.0, double opacity = 1.0) {
    return OutlineLook{kColor, radius, inset, thickness, opacity};
}

QImage drawn(const OutlineLook& l, const QRectF& rect = kRect) {
    return drawOutlines(QSize(400, 300), {{rect, l}});
}

// ---- The band

struct BandCase {
    const char* name;
    OutlineLook look;
    // Pixels (by their top-left corner) that must be the line's colour, and pixels that must stay clear: pixels
    // whose centres lie at least half a point inside or outside an edge.
    std::vector<QPoint> line;
    std::vector<QPoint> clear;
    friend void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }
};

class BandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandTest, FillsTheBandAroundTheRectAndNothingElse) {
    const BandCase& c = GetParam();
    const QImage image = drawn(c.look);
    for (const QPoint& p : c.line) {
        SCOPED_TRACE(::testing::Message() << "line at " << p.x() << "," << p.y());
        EXPECT_EQ(image.pixelColor(p), kColor);
    }
    for (const QPoint& p : c.clear) {
        SCOPED_TRACE(::testing::Message() << "clear at " << p.x() << "," << p.y());
        // At most a trace of antialiasing where a curve passes near the pixel.
        EXPECT_LT(qAlpha(image.pixel(p)), 8);
    }
}

// kRect spans x 100..300 and y 80..200; the middle of its left side is at y 140, of its top at x 200.
INSTANTIATE_TEST_SUITE_P(
    Looks, BandTest,
    ::testing::Values(
        // The default: the five points around the rect, the rect itself left clear.
        BandCase{"Thickness5Inset5",
                 look(5, 5),
                 {{95, 140}, {99, 140}, {300, 140}, {304, 140}, {200, 75}, {200, 79}, {200, 200}, {200, 204}},
                 {{94, 140}, {100, 140}, {299, 140}, {305, 140}, {200, 74}, {200, 80}, {200, 199}, {200, 205},
                  {200, 140}}},
        // The picker's: one point over the rect.
        BandCase{"Thickness6Inset5",
                 look(6, 5),
                 {{95, 140}, {100, 140}, {299, 140}, {304, 140}, {200, 80}, {200, 199}},
                 {{94, 140}, {101, 140}, {298, 140}, {305, 140}, {200, 81}, {200, 198}}},
        BandCase{"ThinnerThanTheInsetLeavesAGap",
                 look(2, 5),
                 {{95, 140}, {96, 140}},
                 {{94, 140}, {97, 140}, {99, 140}, {100, 140}}},
        BandCase{"NoInsetLiesInsideTheRect", look(5, 0), {{100, 140}, {104, 140}}, {{99, 140}, {105, 140}}},
        // Corners: the outer edge is rounded with radius + inset (10) about (105, 85); a corner of the radius alone
        // would cover (97, 77). The inner edge stays concentric (radius 5 about the same centre), so the band
        // covers (100, 80), which a square inner corner would leave clear.
        BandCase{"CornersOfRadiusPlusInset",
                 look(5, 5),
                 {{99, 79}, {100, 80}, {95, 85}, {105, 75}},
                 {{96, 76}, {97, 77}, {102, 82}}},
        // With the newer releases' radius 10 the outer corner has radius 15 about (110, 90).
        BandCase{"CornersOfTheLargerRadius", look(5, 5, 10), {{99, 82}, {95, 90}}, {{97, 77}, {98, 78}, {96, 79}}},
        BandCase{"ZeroThicknessDrawsNothing", look(0, 5), {}, {{95, 140}, {99, 140}, {100, 140}}},
        BandCase{"ZeroOpacityDrawsNothing", look(5, 5, 5, 0.0), {}, {{95, 140}, {99, 140}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutlineDrawing, ANegativeThicknessDrawsTheSameLineAsItsAbsoluteValue) {
    for (const double thickness : {5.0, 6.0, 1.5, 30.0}) {
        SCOPED_TRACE(thickness);
        EXPECT_EQ(drawn(look(-thickness, 5)), drawn(look(thickness, 5)));
        EXPECT_NE(drawn(look(thickness, 5)), drawOutlines(QSize(400, 300), {}));
    }
}

TEST(OutlineDrawing, EmptyMeansNoWidthOrNoHeight) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QRectF rect;
        bool empty;
    };
    const Case cases[] = {
        {QRectF(), true},           {QRectF(5, 5, 0, 10), true},   {QRectF(5, 5, 10, 0), true},
        {QRectF(5, 5, nan, 10), true}, {QRectF(5, 5, 10, nan), true}, {QRectF(5, 5, 10, 10), false},
        {QRectF(5, 5, -10, 10), false}, {QRectF(-5, -5, 0.5, 0.5), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isEmptyRect(c.rect), c.empty) << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x"
                                                << c.rect.height();
}

TEST(OutlineDrawing, AnEmptyRectDrawsNothing) {
    const QImage blank = drawOutlines(QSize(400, 300), {});
    for (const QRectF& rect : {QRectF(), QRectF(100, 80, 0, 120), QRectF(100, 80, 200, 0)}) {
        // With no inset there is no band at all; an inset around nothing would only draw a blob.
        EXPECT_EQ(drawn(look(5, 0), rect), blank);
    }
}

TEST(OutlineDrawing, OpacityScalesTheWholeLineUnlessTheDisplayCannotBlend) {
    const QPoint inBand(97, 140);
    const QImage half = drawn(look(5, 5, 5, 0.5));
    EXPECT_NEAR(qAlpha(half.pixel(inBand)), 128, 1);
    const QImage full = drawOutlines(QSize(400, 300), {{kRect, look(5, 5, 5, 0.5)}}, OpacityRule::OnlyHideAtZero);
    EXPECT_EQ(full.pixelColor(inBand), kColor);
    const QImage none = drawOutlines(QSize(400, 300), {{kRect, look(5, 5, 5, 0.0)}}, OpacityRule::OnlyHideAtZero);
    EXPECT_EQ(qAlpha(none.pixel(inBand)), 0);
}

TEST(OutlineDrawing, LaterOutlinesAreDrawnOverEarlierOnes) {
    OutlineLook red = look(5, 5);
    red.color = Qt::red;
    const QImage image = drawOutlines(QSize(400, 300), {{kRect, look(5, 5)}, {kRect.translated(2, 0), red}});
    EXPECT_EQ(image.pixelColor(98, 140), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(96, 140), kColor);
}

// ---- The window's shape

TEST(OverlayShape, TheVisibleRegionIsTheBandCutWhereItsEdgeIsHalfCovered) {
    const QImage image = drawn(look(5, 5));
    const QRegion region = DesktopOverlayWindow::visibleRegion(image, image.rect());
    EXPECT_TRUE(region.contains(QPoint(97, 140)));
    EXPECT_TRUE(region.contains(QPoint(95, 140)));
    EXPECT_FALSE(region.contains(QPoint(94, 140)));
    EXPECT_FALSE(region.contains(QPoint(100, 140)));
    EXPECT_FALSE(region.contains(QPoint(200, 140)));
    EXPECT_FALSE(region.contains(QPoint(96, 76))); // outside the rounded corner
    EXPECT_EQ(region.boundingRect(), QRect(95, 75, 210, 130));
    EXPECT_TRUE(DesktopOverlayWindow::visibleRegion(drawOutlines(QSize(400, 300), {}), image.rect()).isEmpty());
}

TEST(OverlayShape, QuadrantOneFramesBecomeDesktopGeometryAgainstTheMainDisplay) {
    struct Case {
        QRectF quad1;
        QRect main;
        QRect expected;
    };
    const Case cases[] = {
        {QRectF(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)},
        // A screen above the main one lies at negative y on the desktop.
        {QRectF(0, 1080, 1280, 1024), QRect(0, 0, 1920, 1080), QRect(0, -1024, 1280, 1024)},
        // A screen to the right, its bottom 100 points above the main display's.
        {QRectF(1920, 100, 1280, 800), QRect(0, 0, 1920, 1080), QRect(1920, 180, 1280, 800)},
        // The main display need not sit at the desktop's origin.
        {QRectF(0, 0, 1920, 1080), QRect(1280, 200, 1920, 1080), QRect(1280, 200, 1920, 1080)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopOverlayWindow::toDesktopGeometry(c.quad1, c.main), c.expected);
}

// ---- The spring

QRectF between(const QRectF& a, const QRectF& b, double f) {
    return QRectF(a.x() + (b.x() - a.x()) * f, a.y() + (b.y() - a.y()) * f, a.width() + (b.width() - a.width()) * f,
                  a.height() + (b.height() - a.height()) * f);
}

TEST(OutlineSpringTest, GlidesTowardsItsTargetWithLittleOvershootAndRestsOnIt) {
    const platform::Instant t0{};
    const QRectF from(100, 100, 200, 100);
    const QRectF to(500, 300, 300, 200);
    OutlineSpring spring(from);
    spring.setTarget(to, t0);

    double lastX = from.x();
    bool passedHalf = false;
    // Until about 0.14 s, when it first reaches the target.
    for (int ms = 16; ms <= 128; ms += 16) {
        const QRectF now = spring.value(t0 + std::chrono::milliseconds(ms));
        EXPECT_GT(now.x(), lastX - 1e-9) << ms; // on its way, never back (before any overshoot)
        lastX = now.x();
        passedHalf = passedHalf || now.x() > between(from, to, 0.5).x();
    }
    EXPECT_TRUE(passedHalf);
    // Damping 0.86 overshoots by under 1 % of the way.
    double furthest = 0;
    for (int ms = 0; ms <= 600; ms += 2)
        furthest = std::max(furthest, spring.value(t0 + std::chrono::milliseconds(ms)).x());
    EXPECT_GT(furthest, to.x());
    EXPECT_LT(furthest - to.x(), 0.01 * (to.x() - from.x()));
    EXPECT_FALSE(spring.isAtRest(t0 + 100ms));
    EXPECT_TRUE(spring.isAtRest(t0 + 600ms));
    EXPECT_EQ(spring.value(t0 + 600ms), to);
}

TEST(OutlineSpringTest, ANewTargetMidWayKeepsThePlaceAndTheSpeed) {
    const platform::Instant t0{};
    OutlineSpring spring(QRectF(0, 0, 100, 100));
    spring.setTarget(QRectF(1000, 0, 100, 100), t0);
    const platform::Instant mid = t0 + 40ms;
    const QRectF before = spring.value(mid);
    const double speedBefore = (spring.value(mid).x() - spring.value(mid - 1ms).x()) / 0.001;

    OutlineSpring retargeted = spring;
    retargeted.setTarget(QRectF(1000, 500, 100, 100), mid);
    EXPECT_EQ(retargeted.value(mid), before);
    const double speedAfter = (retargeted.value(mid + 1ms).x() - retargeted.value(mid).x()) / 0.001;
    EXPECT_NEAR(speedAfter, speedBefore, 0.03 * std::abs(speedBefore));
}

// ---- One screen's overlay

const QRectF kMain(0, 0, 1920, 1080);
const QRectF kAbove(0, 1080, 1280, 1024);

class RootViewTest : public testing::FakeScreensFixture {
protected:
    void SetUp() override {
        FakeScreensFixture::SetUp();
        attach({testing::makeScreen(1, kMain), testing::makeScreen(2, kAbove)}, 1);
        sublist_ = HighlightableSublist::create(HighlighterOwner{"1", kMain});
        view_ = std::make_unique<HighlighterRootView>(sublist_, [this] { ++redraws_; });
    }
    void TearDown() override {
        view_.reset();
        sublist_.reset();
        clock_.settle();
        FakeScreensFixture::TearDown();
    }

    std::shared_ptr<HighlighterArea> held(const QRectF& quad1, double opacity = 1.0) {
        auto area = HighlighterArea::create(kColor, 5, 5, 5, opacity);
        area->setQuad1Rect(quad1);
        sublist_->updateAreaAndTakeOwnership(area);
        clock_.settle();
        return area;
    }
    std::vector<QRectF> rects() const {
        std::vector<QRectF> out;
        for (const auto& outline : view_->outlines())
            out.push_back(outline.rect);
        return out;
    }

    platform::VirtualClock clock_;
    testing::ScopedFakeOverlays overlays_;
    std::shared_ptr<HighlightableSublist> sublist_;
    std::unique_ptr<HighlighterRootView> view_;
    int redraws_ = 0;
};

TEST_F(RootViewTest, PlacesEachOutlineRelativeToTheScreenHoldingMostOfIt) {
    held(QRectF(100, 880, 200, 100));         // near the top left of the main screen
    held(QRectF(100, 1080 + 24, 200, 100));   // near the bottom of the screen above
    held(QRectF(500, 1000, 200, 100));        // 80 points on the main screen, 20 above: the main one's
    held(QRectF(500, 1060, 200, 100));        // 20 on the main screen, 80 above: the upper one's
    held(QRectF(-3000, 0, 200, 100));         // on no screen: not drawn
    held(QRectF(100, 100, 0, 100));           // empty: not drawn
    EXPECT_THAT(rects(), ElementsAre(QRectF(100, 100, 200, 100), QRectF(100, 900, 200, 100),
                                     QRectF(500, -20, 200, 100), QRectF(500, 944, 200, 100)));
    EXPECT_EQ(sublist_->copyOfAreas().size(), 6u);
}

TEST_F(RootViewTest, AMoveGlidesOnTheVirtualClockAndSettlesOnTheTarget) {
    const auto area = held(QRectF(100, 880, 200, 100));
    const QRectF from(100, 100, 200, 100);
    const QRectF to(700, 400, 300, 150); // quad1 (700, 530, 300, 150)
    redraws_ = 0;

    area->setQuad1Rect(QRectF(700, 530, 300, 150));
    clock_.settle();
    EXPECT_THAT(rects(), ElementsAre(from));
    EXPECT_TRUE(view_->isAnimating());

    clock_.advance(50ms);
    const QRectF mid = rects().at(0);
    EXPECT_GT(mid.x(), from.x() + 10);
    EXPECT_LT(mid.x(), to.x() - 10);
    EXPECT_GT(mid.width(), from.width());
    EXPECT_LT(mid.width(), to.width());
    EXPECT_GE(redraws_, 3); // about one a frame

    clock_.advance(1s);
    EXPECT_THAT(rects(), ElementsAre(to));
    EXPECT_FALSE(view_->isAnimating());
    // At rest the ticker holds no timer.
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
    const int settled = redraws_;
    clock_.advance(1s);
    EXPECT_EQ(redraws_, settled);
}

TEST_F(RootViewTest, AnOpacityChangeShowsAtOnceWithoutAnimating) {
    const auto area = held(QRectF(100, 880, 200, 100));
    redraws_ = 0;

    area->opacity.set(0.3);
    clock_.settle();

    ASSERT_EQ(view_->outlines().size(), 1u);
    EXPECT_EQ(view_->outlines()[0].look.opacity, 0.3);
    EXPECT_EQ(view_->outlines()[0].rect, QRectF(100, 100, 200, 100));
    EXPECT_FALSE(view_->isAnimating());
    EXPECT_GE(redraws_, 1);
    EXPECT_EQ(clock_.scheduler()->pendingCount(), 0u);
}

TEST_F(RootViewTest, AnOutlineThatReappearsShowsWhereItIsWithoutGliding) {
    const auto area = held(QRectF(100, 880, 200, 100));
    area->setQuad1Rect(QRectF());
    clock_.settle();
    EXPECT_THAT(rects(), IsEmpty());

    area->setQuad1Rect(QRectF(700, 530, 300, 150));
    clock_.settle();
    EXPECT_THAT(rects(), ElementsAre(QRectF(700, 400, 300, 150)));
    EXPECT_FALSE(view_->isAnimating());
}

TEST_F(RootViewTest, AnOutlineTakenByAnotherScreenLeavesThisView) {
    const auto area = held(QRectF(100, 880, 200, 100));
    const auto other = HighlightableSublist::create(HighlighterOwner{"2", kAbove});
    other->updateAreaAndTakeOwnership(area);
    clock_.settle();
    EXPECT_THAT(rects(), IsEmpty());
    // It is no longer followed here: its later moves leave this view alone.
    redraws_ = 0;
    area->setQuad1Rect(QRectF(100, 1200, 200, 100));
    clock_.settle();
    EXPECT_EQ(redraws_, 0);
}

// ---- The platform's screen signals

class ScreenSignalsTest : public testing::FakeScreensFixture {
protected:
    platform::VirtualClock clock_;
    testing::ScopedFakeOverlays overlays_;
};

TEST_F(ScreenSignalsTest, AGeometryChangeTheGuiAnnouncesReachesTheOverlays) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    attach({testing::makeScreen(1, kMain)}, 1);
    Highlighter registry;
    const auto area = registry.registerArea(5.0, 5.0);
    area->setQuad1Rect(QRectF(100, 100, 200, 100));
    clock_.settle();
    const auto sublist = area->inSublist();
    ASSERT_NE(sublist, nullptr);
    overlays_.take();

    const QRectF larger(0, 0, 2560, 1440);
    attach({testing::makeScreen(1, larger)}, 1);
    Q_EMIT screen->geometryChanged(QRect(0, 0, 2560, 1440));
    clock_.settle();

    EXPECT_EQ(sublist->owner().quad1Rect, larger);
    EXPECT_THAT(overlays_.take(), ElementsAre(testing::moved("1", larger)));
}

// ---- Lifetimes across threads

class OverlayLifetimeTest : public testing::FakeScreensFixture {
protected:
    platform::VirtualClock clock_;
};

// An outline shown on a real overlay window; the registry goes on the main thread while another thread still holds
// the overlay's sublist, and lets it go last. The window is then closed on the main thread, and what the outline
// still announces reaches nothing.
TEST_F(OverlayLifetimeTest, AnOverlayWhoseLastOwnerIsAnotherThreadClosesOnTheMainThread) {
    attach({testing::makeScreen(1, kMain)}, 1);
    auto registry = std::make_unique<Highlighter>();
    const auto area = registry->registerArea(5.0, 5.0);
    area->setQuad1Rect(QRectF(100, 100, 200, 100));
    clock_.settle();
    std::shared_ptr<HighlightableSublist> sublist = area->inSublist();
    ASSERT_NE(sublist, nullptr);
    ASSERT_TRUE(sublist->associatedWindow().isVisible());
    registry.reset();
    clock_.settle();
    std::thread last([held = std::move(sublist)]() mutable {
        held->checkVisibility();
        held.reset();
    });
    last.join();
    clock_.settle();
    EXPECT_EQ(area->inSublist(), nullptr);
    area->setQuad1Rect(QRectF(300, 300, 200, 100));
    area->opacity.set(0.5);
    clock_.settle();
}

} // namespace
} // namespace mbw

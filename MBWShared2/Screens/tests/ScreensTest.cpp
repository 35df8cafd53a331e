/*
 * Exercises finding screens in a fake arrangement: by overlap with an area, by the main display
 * id, and from a recorded description. Each test attaches its displays first, since the lookups
 * read whatever list is current at the call. The record tests share five displays chosen so that
 * frames and serials collide, which shows which field decides a match. The last test counts
 * readings of the list to show that nested snapshots share one.
 */
#include "MBWShared2/Screens/Screens.h"
#include "MBWShared2/Screens/tests/FakeScreensFixture.h"

#include <gtest/gtest.h>

using mbw::Screens;
using mbw::ScreenInfo;
using mbw::testing::makeScreen;
using platform::Screen;

namespace {

// The two frames meet at x = 1440 and both start at y = 0, with y growing upwards, so the right
// display reaches 180 higher than the left one.
const QRectF kLeftFrame(0, 0, 1440, 900);
const QRectF kRightFrame(1440, 0, 1920, 1080);

// An absent screen stays absent, so a case can expect std::nullopt and compare it directly with a
// lookup that found nothing.
std::optional<std::uint32_t> idOf(const std::optional<Screen>& screen) {
    if (!screen)
        return std::nullopt;
    return screen->displayID;
}

} // namespace

class ScreensTest : public mbw::testing::FakeScreensFixture {};

TEST_F(ScreensTest, ScreenThatOwnsMostOfTakesTheLargestOverlapAndTheFirstOnATie) {
    attach({makeScreen(1, kLeftFrame), makeScreen(2, kRightFrame)}, 1);
    struct Case {
        const char* what;
        QRectF area;
        std::optional<std::uint32_t> expected;
    };
    // The first area spans x 1400 to 1600, leaving 40 left of the border at 1440 and 160 right of
    // it. The second spans 1340 to 1540, 100 on each side, so list order decides. The third starts
    // at 1600 with width -200 and covers the same ground as the first. The area at y 950 lies
    // above the left display's top at 900, so only its part right of 1440, 60 wide, overlaps
    // anything.
    const Case cases[] = {
        {"160 × 200 on the right against 40 × 200 on the left", {1400, 100, 200, 200}, 2},
        {"100 × 200 on each: the first wins", {1340, 100, 200, 200}, 1},
        {"negative width, standardised before intersecting", {1600, 100, -200, 200}, 2},
        {"inside the left one only", {10, 10, 20, 20}, 1},
        {"above the left one, where only the taller right one reaches", {1400, 950, 100, 100}, 2},
        {"outside every display", {5000, 5000, 100, 100}, std::nullopt},
        {"touching the left edge only", {-100, 0, 100, 100}, std::nullopt},
        {"touching the top edge only", {0, 900, 100, 100}, std::nullopt},
        {"no area", {100, 100, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(idOf(Screens::screenThatOwnsMostOf(c.area)), c.expected);
    }
}

TEST_F(ScreensTest, NoScreenAttachedGivesNoScreenAnywhere) {
    attach({}, std::nullopt);
    EXPECT_EQ(Screens::screenThatOwnsMostOf(QRectF(0, 0, 100, 100)), std::nullopt);
    EXPECT_EQ(Screens::reference(), std::nullopt);
    // Both ways of matching are tried on an empty list: this record has serial 0 and would go by
    // number, name and frame, the next has serial 9 and would go by its hardware numbers.
    EXPECT_EQ(Screens::findScreenMatchingInfo(ScreenInfo(QString(), kLeftFrame, 1, 0, 0, 0)), std::nullopt);
    EXPECT_EQ(Screens::findScreenMatchingInfo(ScreenInfo(QString(), kLeftFrame, 1, 7, 9, 3)), std::nullopt);
}

TEST_F(ScreensTest, ReferenceIsTheScreenCarryingTheMainDisplayIdNotTheFirst) {
    // The main display is listed second here, so taking the first screen in the list would give 1
    // and fail.
    attach({makeScreen(1, QRectF(-1440, 0, 1440, 900)), makeScreen(2, kLeftFrame)}, 2);
    EXPECT_EQ(idOf(Screens::reference()), 2u);

    attach({makeScreen(1, kLeftFrame)}, std::nullopt);
    EXPECT_EQ(Screens::reference(), std::nullopt) << "no main display";
    attach({makeScreen(1, kLeftFrame)}, 9);
    EXPECT_EQ(Screens::reference(), std::nullopt) << "the main display is not among the screens";
}

TEST_F(ScreensTest, PerScreenValues) {
    // The largest 32-bit id would print as -1 if it passed through a signed type.
    Screen first = makeScreen(4294967295u, kLeftFrame, 0x10ac, 0xa02e, 0x4230334c);
    // A negative origin and a fractional height show that the description keeps the sign and the
    // .5 and does not round.
    Screen second = makeScreen(69, QRectF(1440, -180, 1920, 1080.5));
    second.colorSpaceName = QStringLiteral("sRGB IEC61966-2.1");
    Screen third = makeScreen(70, kRightFrame);
    third.colorSpaceName = QString(); // named, but with an empty name
    attach({first, second, third}, 69);

    EXPECT_EQ(mbw::uniqueID(first), QStringLiteral("4294967295")) << "an unsigned display id";
    EXPECT_EQ(mbw::displayName(first), QStringLiteral("Display 4294967295"));
    EXPECT_EQ(mbw::vendorNumber(first), 0x10acu);
    EXPECT_EQ(mbw::modelNumber(first), 0xa02eu);
    EXPECT_EQ(mbw::serialNumber(first), 0x4230334cu);

    EXPECT_EQ(mbw::humanReadableDescription(first),
              QStringLiteral("screen 0, <unknown colorspace>, {{0, 0}, {1440, 900}}"));
    EXPECT_EQ(mbw::humanReadableDescription(second),
              QStringLiteral("screen 1, sRGB IEC61966-2.1, {{1440, -180}, {1920, 1080.5}}"));
    EXPECT_EQ(mbw::humanReadableDescription(third),
              QStringLiteral("screen 2, <unknown colorspace>, {{1440, 0}, {1920, 1080}}"));
    // Never attached, so it has no position of its own; its text begins with "screen 0" just like
    // that of the display really listed first.
    const Screen gone = makeScreen(500, QRectF(0, 0, 800, 600));
    EXPECT_EQ(mbw::humanReadableDescription(gone),
              QStringLiteral("screen 0, <unknown colorspace>, {{0, 0}, {800, 600}}"))
        << "a screen no longer listed counts as position 0";

    const ScreenInfo info = mbw::screenInfo(second);
    EXPECT_EQ(info, ScreenInfo(mbw::humanReadableDescription(second), second.frame, 69, 0, 0, 0))
        << "the record's name is the description, not the display name";
}

// Displays: two without serials side by side, a mirror of the first (same frame), and two panels that report the
// same serial but come from different vendors.
class FindScreenMatchingInfoTest : public ScreensTest {
protected:
    // The base SetUp makes the fake list current; without that call the lookups would not see the
    // displays attached here.
    void SetUp() override {
        ScreensTest::SetUp();
        attach({left_, right_, mirror_, panelA_, panelB_}, 11);
    }

    // List order matters: left_ comes before mirror_, so a match by their common frame gives 11
    // and never 55. The first three have serial 0 and can be found only by screen number, name or
    // frame.
    const Screen left_ = makeScreen(11, kLeftFrame);
    const Screen right_ = makeScreen(22, kRightFrame);
    const Screen mirror_ = makeScreen(55, kLeftFrame);
    // The panels share model 0xa02e and serial 5555 and differ in vendor, so serial and model
    // alone cannot tell them apart.
    const Screen panelA_ = makeScreen(33, QRectF(3360, 0, 1920, 1080), 0x10ac, 0xa02e, 5555);
    const Screen panelB_ = makeScreen(44, QRectF(5280, 0, 1920, 1080), 0x4c2d, 0xa02e, 5555);
};

// The descriptions are made while the five displays are attached, so they hold the positions a
// lookup will compute again: "screen 1" for the right display and "screen 0" for the left.
TEST_F(FindScreenMatchingInfoTest, MatchesARecordAsTheMendedRulesSay) {
    const QString rightDescription = mbw::humanReadableDescription(right_);
    const QString leftDescription = mbw::humanReadableDescription(left_);
    struct Case {
        const char* what;
        ScreenInfo info;
        std::optional<std::uint32_t> expected;
    };
    // Several records carry fields that point at different displays, so the expected id shows
    // which field won. With serial 0, number 22 beats the left display's name and frame; with the
    // unlisted number 99, the right display's name beats the left frame. With serial 7777 there is
    // no falling back: number, name and frame all fit display 22, yet the answer is none, because
    // the record names a particular display that is not attached.
    const Case cases[] = {
        // A non-zero serial: vendor, model and serial together.
        {"same serial, second vendor", {QString(), QRectF(), 0, 0xa02e, 5555, 0x4c2d}, 44},
        {"same serial, first vendor", {QString(), QRectF(), 0, 0xa02e, 5555, 0x10ac}, 33},
        {"serial and vendor of one panel, model of none", {QString(), QRectF(), 33, 0xffff, 5555, 0x10ac},
         std::nullopt},
        {"the identified display is gone, though number, name and frame fit another",
         {rightDescription, kRightFrame, 22, 0xa02e, 7777, 0x10ac}, std::nullopt},
        // Serial 0: no identity, so screen number, then name, then frame.
        {"serial 0 matches no arbitrary display that reports serial 0",
         {QStringLiteral("screen 9, <unknown colorspace>, {{9000, 0}, {800, 600}}"), QRectF(9000, 0, 800, 600), 99,
          0, 0, 0},
         std::nullopt},
        {"an empty serial-0 record matches nothing", ScreenInfo(), std::nullopt},
        {"by screen number", {QString(), QRectF(), 22, 0, 0, 0}, 22},
        {"screen number before name and frame", {leftDescription, kLeftFrame, 22, 0, 0, 0}, 22},
        {"screen number of a panel with a serial", {QString(), QRectF(), 44, 0, 0, 0}, 44},
        {"number gone: by name", {rightDescription, QRectF(), 99, 0, 0, 0}, 22},
        {"name before frame", {rightDescription, kLeftFrame, 99, 0, 0, 0}, 22},
        {"number and name gone: by frame", {QStringLiteral("screen 7"), kRightFrame, 99, 0, 0, 0}, 22},
        {"frame shared by mirrored displays: the first", {QString(), kLeftFrame, 0, 0, 0, 0}, 11},
        {"a frame that no display has", {QString(), QRectF(0, 0, 1440, 901), 99, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(idOf(Screens::findScreenMatchingInfo(c.info)), c.expected);
    }
}

// The panels are found by vendor, model and serial in both forms. The other three are found by
// screen number from the record, and by name from the dictionary. The left display and its mirror
// have the same frame, so their names differ only in position, "screen 0" against "screen 2"; this
// works as long as the list order is unchanged.
TEST_F(FindScreenMatchingInfoTest, EveryDisplayIsFoundAgainFromItsRecordAndItsDictionary) {
    for (const Screen& screen : screens_->screens()) {
        SCOPED_TRACE(screen.displayID);
        EXPECT_EQ(Screens::findScreenMatchingInfo(mbw::screenInfo(screen)), screen);
        // The dictionary form carries no usable frame or screen number; the name still tells the mirror apart.
        EXPECT_EQ(Screens::findScreenMatchingInfo(mbw::screenInfoDictionary(screen)), screen);
    }
}

TEST_F(FindScreenMatchingInfoTest, ARecordFollowsItsDisplayWhenTheArrangementChanges) {
    // Both records must be taken before the new arrangement is attached, because the name in a
    // record holds the position in the list current at that moment.
    const ScreenInfo panelB = mbw::screenInfo(panelB_);
    const ScreenInfo right = mbw::screenInfo(right_);

    // Panel B moved to the front with a new id and frame; the right display moved but kept its id.
    Screen movedPanelB = panelB_;
    movedPanelB.displayID = 88;
    movedPanelB.frame = QRectF(-1920, 0, 1920, 1080);
    Screen movedRight = right_;
    movedRight.frame = QRectF(0, 900, 1920, 1080);
    // Every positional clue is now stale. Panel B went from position 4 to 0 and has a new id and
    // frame, so only its vendor, model and serial still fit. The right display went from position
    // 1 to 2 with a new frame, which spoils its old name too, and is found by its id 22.
    attach({movedPanelB, left_, movedRight}, 11);

    EXPECT_EQ(Screens::findScreenMatchingInfo(panelB), movedPanelB);
    EXPECT_EQ(Screens::findScreenMatchingInfo(right), movedRight);
}

// A save made off the main thread describes screens from a reading the main thread took: a snapshot holding that
// reading asks the list nothing, and the snapshots made inside it (one per document written) take its reading.
TEST_F(ScreensTest, ASnapshotInsideAnotherTakesTheOuterReading) {
    // The reading is taken with two displays, then the list is changed to a single different one,
    // so a result shows at once which of the two it came from.
    attach({makeScreen(1, kLeftFrame), makeScreen(2, kRightFrame)}, 1);
    const platform::ScreenLayout taken = screens_->layout();
    attach({makeScreen(3, kRightFrame)}, 3);
    // Counted after the direct layout() call above, so only readings made from here on can change
    // the difference.
    const int readsBefore = screens_->layoutReads();
    {
        // The order of declaration makes the nesting: the snapshot built first is the outer one,
        // and it is also destroyed last, after the inner one that relies on it.
        const mbw::ScreenListSnapshot given(taken);
        const mbw::ScreenListSnapshot inner;
        EXPECT_EQ(mbw::ScreenListSnapshot::layout(), taken);
        // Position 1 exists only in the held reading. The current list no longer has display 2,
        // and a fresh reading would give "screen 0".
        EXPECT_EQ(mbw::humanReadableDescription(makeScreen(2, kRightFrame)),
                  QStringLiteral("screen 1, <unknown colorspace>, {{1440, 0}, {1920, 1080}}"));
    }
    EXPECT_EQ(screens_->layoutReads(), readsBefore);

    // Without a reading given, the outer snapshot reads the list once for both.
    {
        const mbw::ScreenListSnapshot outer;
        const mbw::ScreenListSnapshot inner;
        EXPECT_EQ(mbw::ScreenListSnapshot::layout().screens.size(), 1u);
        // Made after the outer snapshot already holds its reading, and still takes that one
        // instead of asking the list again.
        const mbw::ScreenListSnapshot innermost;
        (void)mbw::ScreenListSnapshot::layout();
    }
    EXPECT_EQ(screens_->layoutReads(), readsBefore + 1);
    // The scope above has closed, so no snapshot is left to answer and this call costs a reading
    // of its own, the second since readsBefore.
    EXPECT_EQ(mbw::ScreenListSnapshot::layout().screens.size(), 1u);
    EXPECT_EQ(screens_->layoutReads(), readsBefore + 2) << "with no snapshot alive every call reads afresh";
}

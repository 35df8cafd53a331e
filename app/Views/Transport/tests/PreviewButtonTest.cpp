// The presentation toggle: clicks flip the presenting flag, and icon and tooltip follow the flag by any route.

#include "ButtonsFixture.h"

#include "app/Views/Transport/PreviewButton.h"

#include <QLayout>
#include <QToolButton>

#include <vector>

namespace transport_tests {
namespace {

using namespace mbw;

// Drives a PreviewButton through a GeneralUIState that test and button share: a click or a direct
// set changes isPresenting, then tooltip and icon colour are read back from the button. The
// expected colour is the palette's Highlight while presenting, otherwise a grey that depends on
// the appearance. No test here advances the clock, so the button has to update within the click or
// set itself.
class PreviewButtonTest : public ButtonsFixture {
protected:
    const std::shared_ptr<GeneralUIState> flags = std::make_shared<GeneralUIState>();
};

TEST_F(PreviewButtonTest, TwoClicksPresentThenDesignAgain) {
    QApplication::setPalette(kDark);
    PreviewButton button(/*forToolbar*/ true, flags);
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Present"));
    EXPECT_EQ(button.iconColor(), QColor(160, 160, 160));

    button.button()->click();
    EXPECT_TRUE(flags->isPresenting.get());
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Design"));
    EXPECT_EQ(button.iconColor(), kDark.color(QPalette::Highlight));

    button.button()->click();
    EXPECT_FALSE(flags->isPresenting.get());
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Present"));
    EXPECT_EQ(button.iconColor(), QColor(160, 160, 160));
}

TEST_F(PreviewButtonTest, FollowsTheFlagWhateverChangesIt) {
    QApplication::setPalette(kLight);
    flags->isPresenting.set(true);
    PreviewButton button(true, flags);
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Design")) << "made while presenting";
    EXPECT_EQ(button.iconColor(), kLight.color(QPalette::Highlight));
    // Shares the flag with the first button but is made for use outside a toolbar, so one set must
    // reach both kinds.
    PreviewButton other(false, flags);

    flags->isPresenting.set(false); // the presentation window went away
    for (PreviewButton* each : {&button, &other}) {
        EXPECT_EQ(each->button()->toolTip(), QStringLiteral("Present"));
        EXPECT_EQ(each->iconColor(), QColor(120, 120, 120));
    }
}

TEST_F(PreviewButtonTest, GreyByAppearanceAndAccentWhilePresenting) {
    struct Case {
        bool presenting;
        const QPalette* appearance;
        QColor colour;
    };
    const std::vector<Case> cases{
        {false, &kDark, QColor(160, 160, 160)},
        {false, &kLight, QColor(120, 120, 120)},
        {true, &kDark, kDark.color(QPalette::Highlight)},
        {true, &kLight, kLight.color(QPalette::Highlight)},
    };
    for (const auto& c : cases) {
        PreviewButton button(true, flags);
        // Palette and flag change after construction, so each case checks that a live button
        // repaints, not just its initial colour.
        button.setPalette(*c.appearance);
        flags->isPresenting.set(c.presenting);
        EXPECT_EQ(button.iconColor(), c.colour);
        // The flag outlives this pass's button; without the reset the last case would start out
        // presenting and its set(true) would change nothing.
        flags->isPresenting.set(false);
    }
}

TEST_F(PreviewButtonTest, OutsideAToolbarItPadsItselfByEightAboveAndBelowOnly) {
    for (const bool forToolbar : {true, false}) {
        PreviewButton button(forToolbar, flags);
        // Outside a toolbar the margins are (0, 8, 0, 8), so the size hint grows by 16 in height
        // and by nothing in width.
        const int pad = forToolbar ? 0 : 8;
        EXPECT_EQ(button.layout()->contentsMargins(), QMargins(0, pad, 0, pad));
        EXPECT_EQ(button.sizeHint(), button.button()->sizeHint() + QSize(0, 2 * pad));
    }
}

} // namespace
} // namespace transport_tests

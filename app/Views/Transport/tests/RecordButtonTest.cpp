// The record button: the elapsed time throttled on the virtual clock, icon and tooltip by recording state and
// appearance, its padding, and clicks that reach no application delegate.

#include "ButtonsFixture.h"

#include "app/Views/Transport/RecordButton.h"

#include <QLabel>
#include <QLayout>
#include <QToolButton>

#include <chrono>
#include <vector>

namespace transport_tests {
namespace {

using namespace mbw;
using namespace std::chrono_literals;

class RecordButtonTest : public ButtonsFixture {
protected:
    void sendElapsed(std::int64_t milliseconds) {
        flags->recordingDurationState->send(platform::MediaTime::make(milliseconds, 1000));
    }

    const std::shared_ptr<GeneralUIState> flags = std::make_shared<GeneralUIState>();
};

TEST_F(RecordButtonTest, ElapsedTimeReads5959Then010000OnTheVirtualClock) {
    RecordButton button(/*forToolbar*/ true, flags);
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:00"));

    // One value per rendered frame, as a recording sends them, from 59:58 on for three seconds.
    std::vector<QString> shown{button.recordingDuration()};
    while (clock.elapsed() < 3100ms) {
        sendElapsed(3'598'000 + clock.elapsed().count());
        clock.settle();
        if (button.recordingDuration() != shown.back())
            shown.push_back(button.recordingDuration());
        clock.advance(33ms);
    }
    EXPECT_EQ(shown, (std::vector<QString>{"00:00", "59:58", "59:59", "01:00:00"}));
}

TEST_F(RecordButtonTest, ABurstWithinOneSecondShowsOnlyItsLatestValue) {
    RecordButton button(true, flags);
    sendElapsed(10'000);
    clock.settle();
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:10")) << "the first value of a quiet time goes at once";

    for (const std::int64_t ms : {11'000, 12'000, 13'000})
        sendElapsed(ms);
    clock.settle();
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:10")) << "held until the second is over";

    clock.advance(1s);
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:13")) << "the latest of the burst, not the first";
    clock.advance(3s);
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:13"));
}

TEST_F(RecordButtonTest, AfterStoppingTheIconTurnsBackButTheTextKeepsTheLastTime) {
    QApplication::setPalette(kLight);
    RecordButton button(true, flags);
    flags->isRecording.set(true);
    sendElapsed(42'500);
    clock.settle();
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Stop"));
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:42"));

    flags->isRecording.set(false);
    clock.advance(5s);
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Record"));
    EXPECT_EQ(button.iconColor(), QColor(120, 120, 120));
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:42"));

    // The next recording's first value replaces it at once.
    flags->isRecording.set(true);
    sendElapsed(0);
    clock.settle();
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:00"));
}

TEST_F(RecordButtonTest, IconColourAndTooltipFollowRecordingAndAppearance) {
    struct Case {
        bool recording;
        bool dark;
        QColor colour;
        const char* tooltip;
    };
    const QColor red = [] {
        auto flags = std::make_shared<GeneralUIState>();
        flags->isRecording.set(true);
        return RecordButton(true, flags).iconColor();
    }();
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    const std::vector<Case> cases{
        {false, true, QColor(160, 160, 160), "Record"},
        {false, false, QColor(120, 120, 120), "Record"},
        {true, true, red, "Stop"},
        {true, false, red, "Stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "recording " << c.recording << ", dark " << c.dark);
        RecordButton button(true, flags);
        button.setPalette(c.dark ? kDark : kLight);
        flags->isRecording.set(c.recording);
        EXPECT_EQ(button.iconColor(), c.colour);
        EXPECT_EQ(solidColour(button.button()->icon(), 24), c.colour) << "the icon is drawn in it";
        EXPECT_EQ(button.button()->toolTip(), QString::fromLatin1(c.tooltip));
        flags->isRecording.set(false);
    }
}

TEST_F(RecordButtonTest, OutsideAToolbarItPadsItselfByEightOnEverySide) {
    for (const bool forToolbar : {true, false}) {
        RecordButton button(forToolbar, flags);
        button.resize(button.sizeHint());
        button.show();
        const int pad = forToolbar ? 0 : 8;
        EXPECT_EQ(button.layout()->contentsMargins(), QMargins(pad, pad, pad, pad));
        EXPECT_EQ(button.button()->x(), pad);
        EXPECT_EQ(button.width() - (button.durationLabel()->x() + button.durationLabel()->width()), pad);
    }
}

TEST_F(RecordButtonTest, TheElapsedTextIsAtLeastAsWideAsFiveCharactersAt15Points) {
    RecordButton button(true, flags);
    QFont big = QApplication::font();
    big.setPointSizeF(15);
    EXPECT_GE(button.durationLabel()->minimumSizeHint().width(), QFontMetrics(big).horizontalAdvance("00:00"));
}

TEST_F(RecordButtonTest, ClicksWithAnotherKindOfDelegateDoNothing) {
    QObject notADelegate;
    setSharedApplicationDelegate(&notADelegate);
    ASSERT_EQ(AppDelegate::current(), nullptr);
    RecordButton button(true, flags);
    for (const bool recording : {false, true}) {
        flags->isRecording.set(recording);
        button.button()->click();
        clock.settle();
        EXPECT_EQ(flags->isRecording.get(), recording);
    }
    setSharedApplicationDelegate(nullptr);
    button.button()->click(); // and none at all
    EXPECT_TRUE(flags->isRecording.get());
}

} // namespace
} // namespace transport_tests

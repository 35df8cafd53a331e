// The record button: the elapsed time throttled on the virtual clock, icon and tooltip by recording state and
// appearance, its padding, and clicks that reach no application delegate.

#include "ButtonsFixture.h"

#include "app/Views/Transport/RecordButton.h"

#include <QLabel>
#include <QLayout>
#include <QToolBar>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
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

// Whether any pixel of the widget's picture is drawn near `colour` (text is anti-aliased: its core is).
bool drawsIn(QWidget& widget, const QColor& colour) {
    const QImage picture = widget.grab().toImage();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 24 && std::abs(pixel.green() - colour.green()) < 24 &&
                std::abs(pixel.blue() - colour.blue()) < 24)
                return true;
        }
    return false;
}

// The recording's notice before the button, in a toolbar as the workspace has it: a loss in orange for as long
// as it lasts, in either appearance; a return in the ordinary text colour, fading out after its time; nothing, and
// no room taken, without one.
TEST_F(RecordButtonTest, TheRecordingsNoticeComesBeforeTheButtonALossInOrangeAReturnFading) {
    const auto notices = std::make_shared<RecordingNotices>();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? kDark : kLight);
        QToolBar toolbar;
        auto* button = new RecordButton(true, flags, nullptr, notices);
        toolbar.addWidget(button);
        toolbar.show();
        RecordingNoticeLabel* label = button->noticeLabel();
        EXPECT_TRUE(label->isHidden());
        const int idleWidth = button->sizeHint().width();
        // The toolbar keeps its items to the right: the button's place is its distance from the view's right end.
        const auto fromRightEnd = [button] {
            button->resize(button->sizeHint());
            button->layout()->activate();
            return button->width() - button->button()->x();
        };
        const int idleFromRightEnd = fromRightEnd();

        notices->show({QStringLiteral("No sound from the microphone “Mic”: the recording goes on without it."), {},
                       RecordingNotices::Kind::lasting});
        clock.settle();
        EXPECT_FALSE(label->isHidden());
        EXPECT_EQ(fromRightEnd(), idleFromRightEnd) << "the button stays where the pointer is";
        EXPECT_LT(label->x() + label->width(), button->button()->x()) << "before the button";
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << "the whole text";
        EXPECT_GT(button->sizeHint().width(), idleWidth + 200);
        const QColor orange = dark ? QColor(255, 159, 10) : QColor(200, 95, 0);
        EXPECT_EQ(label->palette().color(label->foregroundRole()), orange);
        EXPECT_TRUE(drawsIn(*label, orange)) << "the text is drawn in it";
        clock.advance(RecordingNotices::kPassingShown * 2);
        EXPECT_FALSE(label->isHidden()) << "a loss stays";

        notices->show({QStringLiteral("The microphone “Mic” is heard again."), {}, RecordingNotices::Kind::passing});
        clock.settle();
        EXPECT_EQ(label->text(), QStringLiteral("The microphone “Mic” is heard again."));
        EXPECT_EQ(label->palette().color(label->foregroundRole()),
                  button->durationLabel()->palette().color(button->durationLabel()->foregroundRole()))
            << "the elapsed time's colour";
        clock.advance(RecordingNotices::kPassingShown + RecordingNotices::kFade / 2);
        EXPECT_TRUE(notices->current.get().text.isEmpty());
        EXPECT_FALSE(label->isHidden()) << "fading";
        EXPECT_GT(label->opacity(), 0.0);
        EXPECT_LT(label->opacity(), 1.0);
        clock.advance(RecordingNotices::kFade);
        EXPECT_TRUE(label->isHidden());

        // A loss cleared (the recording stopped) goes at once.
        notices->show({QStringLiteral("The audio server stopped: the recording goes on without sound."), {},
                       RecordingNotices::Kind::lasting});
        clock.settle();
        EXPECT_FALSE(label->isHidden());
        notices->clear();
        EXPECT_TRUE(label->isHidden());
    }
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

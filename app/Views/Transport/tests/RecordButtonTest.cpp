// The record button: the elapsed time throttled on the virtual clock, icon, tooltip and what it offers by the
// recording controller's phase and the appearance, its padding, and clicks that reach no application delegate.

#include "ButtonsFixture.h"

#include "app/Model/Store/Recording/testing/HeldMovies.h"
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
    // The recording the buttons show: a controller whose movies complete when the test says.
    const std::shared_ptr<HeldMovies> movies = std::make_shared<HeldMovies>();
    const std::shared_ptr<RecordingController> recording = heldRecording(movies);
};

// The most opaque pixel of the icon as drawn in `mode`.
QColor mostOpaque(const QIcon& icon, QIcon::Mode mode) {
    const QImage image = icon.pixmap(QSize(24, 24), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

TEST_F(RecordButtonTest, ElapsedTimeReads5959Then010000OnTheVirtualClock) {
    RecordButton button(/*forToolbar*/ true, recording, flags);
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
    RecordButton button(true, recording, flags);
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
    RecordButton button(true, recording, flags);
    recording->start();
    sendElapsed(42'500);
    clock.settle();
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Stop"));
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:42"));

    recording->stop();
    ASSERT_TRUE(movies->complete());
    clock.advance(5s);
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Record"));
    EXPECT_EQ(button.iconColor(), QColor(120, 120, 120));
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:42"));

    // The next recording's first value replaces it at once.
    recording->start();
    sendElapsed(0);
    clock.settle();
    EXPECT_EQ(button.recordingDuration(), QStringLiteral("00:00"));
}

// The button shows and offers what the controller says, phase by phase: the stop icon until the movie is complete,
// enabled only while a click does something (a stop, or a start from idle), its icon then faded in its own colour.
TEST_F(RecordButtonTest, EachPhaseShowsAndOffersWhatTheControllerSays) {
    QApplication::setPalette(kLight);
    using Phase = RecordingController::Phase;
    struct Case {
        const char* name;
        Phase phase;
        bool quit;         // a quit asked there
        bool nothingToUse; // nothing to record with
        bool stopIcon;
        bool enabled;
        const char* tooltip;
    };
    const Case cases[] = {
        {"Idle", Phase::idle, false, false, false, true, "Record"},
        {"Running", Phase::running, false, false, true, true, "Stop"},
        {"AStartWaitsForTheMovieBefore", Phase::starting, false, false, true, true, "Stop"},
        {"Finishing", Phase::finishing, false, false, true, false, "Finishing the recording"},
        {"AQuitWaitsForTheMovie", Phase::running, true, false, true, false, "Finishing the recording"},
        {"NothingToRecordWith", Phase::idle, false, true, false, false, "Record"},
    };
    const QColor grey(120, 120, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto held = std::make_shared<HeldMovies>();
        const auto controller = heldRecording(held);
        RecordButton button(true, controller, flags);
        held->openable = !c.nothingToUse;
        // A change to what the controller can record with is no phase: the button asks again when it is shown.
        button.show();
        bringTo(*controller, c.phase);
        if (c.quit)
            controller->quit();
        EXPECT_EQ(button.iconColor().red() > 200 && button.iconColor().green() < 100, c.stopIcon);
        if (!c.stopIcon) {
            EXPECT_EQ(button.iconColor(), grey);
        }
        EXPECT_EQ(button.button()->isEnabled(), c.enabled);
        EXPECT_EQ(button.button()->toolTip(), QString::fromLatin1(c.tooltip));
        if (!c.enabled) {
            // Faded, not Qt's grey: a stop that waits for its movie is still red.
            const QColor drawn = mostOpaque(button.button()->icon(), QIcon::Disabled);
            EXPECT_LT(drawn.alpha(), 160);
            EXPECT_GT(drawn.alpha(), 60);
            // Its colour, but for rounding where the fading was premultiplied.
            EXPECT_NEAR(drawn.red(), button.iconColor().red(), 3);
            EXPECT_NEAR(drawn.green(), button.iconColor().green(), 3);
            EXPECT_NEAR(drawn.blue(), button.iconColor().blue(), 3);
        }
    }
}

// A start asked while the movie completes makes Stop available again with the flag on throughout: the button hears
// the phase, not the flag alone.
TEST_F(RecordButtonTest, AStartAskedWhileTheMovieCompletesMakesTheButtonAStopAgain) {
    RecordButton button(true, recording, flags);
    bringTo(*recording, RecordingController::Phase::finishing);
    EXPECT_FALSE(button.button()->isEnabled());
    recording->start();
    EXPECT_TRUE(button.button()->isEnabled());
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Stop"));
    recording->stop(); // the start called off
    EXPECT_FALSE(button.button()->isEnabled());
    ASSERT_TRUE(movies->complete());
    EXPECT_TRUE(button.button()->isEnabled());
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Record"));
    EXPECT_EQ(movies->opened.size(), 1u);
}

TEST_F(RecordButtonTest, WithoutAControllerItShowsIdleAndOffersNothing) {
    RecordButton button(true, nullptr, flags);
    EXPECT_FALSE(button.button()->isEnabled());
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Record"));
    button.click();
}

TEST_F(RecordButtonTest, IconColourAndTooltipFollowRecordingAndAppearance) {
    struct Case {
        bool recording;
        bool dark;
        QColor colour;
        const char* tooltip;
    };
    const QColor red = [this] {
        const auto held = std::make_shared<HeldMovies>();
        const auto controller = heldRecording(held);
        controller->start();
        return RecordButton(true, controller, flags).iconColor();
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
        RecordButton button(true, recording, flags);
        button.setPalette(c.dark ? kDark : kLight);
        if (c.recording)
            recording->start();
        EXPECT_EQ(button.iconColor(), c.colour);
        EXPECT_EQ(solidColour(button.button()->icon(), 24), c.colour) << "the icon is drawn in it";
        EXPECT_EQ(button.button()->toolTip(), QString::fromLatin1(c.tooltip));
        if (c.recording) {
            recording->stop();
            ASSERT_TRUE(movies->complete());
        }
    }
}

TEST_F(RecordButtonTest, OutsideAToolbarItPadsItselfByEightOnEverySide) {
    for (const bool forToolbar : {true, false}) {
        RecordButton button(forToolbar, recording, flags);
        button.resize(button.sizeHint());
        button.show();
        const int pad = forToolbar ? 0 : 8;
        EXPECT_EQ(button.layout()->contentsMargins(), QMargins(pad, pad, pad, pad));
        EXPECT_EQ(button.button()->x(), pad);
        EXPECT_EQ(button.width() - (button.durationLabel()->x() + button.durationLabel()->width()), pad);
    }
}

TEST_F(RecordButtonTest, TheElapsedTextIsAtLeastAsWideAsFiveCharactersAt15Points) {
    RecordButton button(true, recording, flags);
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
        auto* button = new RecordButton(true, recording, flags, nullptr, notices);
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
    RecordButton button(true, recording, flags);
    for (const bool running : {false, true}) {
        if (running)
            recording->start();
        button.button()->click();
        clock.settle();
        EXPECT_EQ(recording->isRecording(), running);
    }
    setSharedApplicationDelegate(nullptr);
    button.button()->click(); // and none at all
    EXPECT_TRUE(recording->isRecording());
    EXPECT_EQ(movies->opened.size(), 1u);
}

} // namespace
} // namespace transport_tests

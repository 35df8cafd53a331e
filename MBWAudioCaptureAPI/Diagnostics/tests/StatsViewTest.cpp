// The diagnostics view over a poller with scripted reads on a virtual clock: its rows and their texts, the two
// versions, and the error box that appears over the last good rows and goes with the next good read.
#include "MBWAudioCaptureAPI/Diagnostics/StatsView.h"
#include "MBWAudioCaptureAPI/Diagnostics/tests/ScriptedStateReader.h"

#include "Platform/Dispatch/VirtualClock.h"

#include "testing/WidgetShots.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using test::entries;
using test::ScriptedStateReader;

// Members are built in the order declared and each uses earlier ones: the poller needs the clock's
// queue and the script, the view needs the poller. They are destroyed in reverse, so the view goes
// before the poller it subscribes to.
class StatsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view_.resize(360, view_.sizeHint().height());
        view_.show();
    }

    platform::VirtualClock clock_;
    ScriptedStateReader script_;
    std::shared_ptr<MBWStatePoller> poller_ = MBWStatePoller::create(script_.reader(), clock_.makeQueue("reads"));
    double versionOnDisk_ = 3.0;
    // The lambda reads the member at each refresh, so a test can change the version after the view
    // is built and see it with the next publication.
    StatsView view_{[this] { return versionOnDisk_; }, poller_};
};

TEST_F(StatsViewTest, TheRowsShowTheVersionsAndTheDriversState) {
    script_.answerWith(entries({{QString("knownClient"), true},
                                {QString("recentPing"), true},
                                {QString("playingMsg"), QString("Playing to Built-in Speakers")},
                                {QString("sampleRate"), 48000.0}}));
    clock_.advance(200ms);
    EXPECT_EQ(view_.valueOf("Version On Disk"), "3.0");
    // The library's own version number, not scripted here, so this text has to change along with
    // it.
    EXPECT_EQ(view_.valueOf("Version In Mem"), "12.0");
    EXPECT_EQ(view_.valueOf("Known Client"), "Yes");
    EXPECT_EQ(view_.valueOf("Have Ping"), "Yes");
    EXPECT_EQ(view_.valueOf("Playing Msg"), "Playing to Built-in Speakers");
    EXPECT_EQ(view_.valueOf("Sample Rate"), "48000.0");
    EXPECT_EQ(view_.errorBox(), nullptr);
    // The labels, in order, each with its colon.
    QStringList labels;
    // A trailing colon tells the captions from the values, so no scripted value here may end in
    // one. The hidden error box is left out too, as its bare prefix "Err: " ends in a space.
    for (QLabel* label : view_.findChildren<QLabel*>())
        if (label->text().endsWith(':'))
            labels << label->text();
    EXPECT_EQ(labels, QStringList({"Version On Disk:", "Version In Mem:", "Known Client:", "Have Ping:",
                                   "Playing Msg:", "Sample Rate:"}));
    testing_support::shoot(&view_, "stats-good");
}

TEST_F(StatsViewTest, UnknownValuesShowQuestionMarksAndAnUnreadableVersionShowsNan) {
    versionOnDisk_ = std::numeric_limits<double>::quiet_NaN();
    script_.answerWith(entries({{QString("knownClient"), false}, {QString("sampleRate"), QVariantList{}}}));
    clock_.advance(200ms);
    EXPECT_EQ(view_.valueOf("Version On Disk"), "nan");
    EXPECT_EQ(view_.valueOf("Known Client"), "No");
    EXPECT_EQ(view_.valueOf("Have Ping"), "???");
    EXPECT_EQ(view_.valueOf("Sample Rate"), "???");
    testing_support::shoot(&view_, "stats-unknown");
}

TEST_F(StatsViewTest, AFailedReadShowsTheErrorBoxOverTheLastGoodRowsUntilTheNextGoodRead) {
    const auto good = entries({{QString("knownClient"), true}, {QString("sampleRate"), 44100.0}});
    script_.answerWith(good);
    clock_.advance(200ms);
    script_.answerWith(QString("Could not get the device state dict from device. Status: 2003332927"));
    clock_.advance(200ms);
    // An assertion that stops the test, because the lines below dereference the box.
    ASSERT_NE(view_.errorBox(), nullptr);
    EXPECT_EQ(view_.errorBox()->text(),
              "Err: Error getting state from HAL: Could not get the device state dict from device. Status: "
              "2003332927");
    EXPECT_TRUE(view_.errorBox()->wordWrap());
    // The failed read published only an error, so the row still shows the rate from the read
    // before it.
    EXPECT_EQ(view_.valueOf("Sample Rate"), "44100.0");
    // The box has just taken up room, so the view is sized anew before its picture is taken.
    view_.adjustSize();
    testing_support::shoot(&view_, "stats-error");

    script_.answerWith(good);
    clock_.advance(200ms);
    EXPECT_EQ(view_.errorBox(), nullptr);
    EXPECT_EQ(view_.valueOf("Known Client"), "Yes");
}

TEST_F(StatsViewTest, ALongErrorWrapsWithinTheWidthAndStopsAtSixLines) {
    // 28 characters repeated 40 times make 1120, far more than six lines hold at a width of 360.
    script_.answerWith(QString("The audio server went away. ").repeated(40));
    clock_.advance(200ms);
    // A height of 600 leaves plenty of room, so it is the box's own limit that is tested and not a
    // lack of space.
    view_.resize(360, 600);
    QLabel* box = view_.errorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_LE(box->width(), view_.width());
    EXPECT_LE(box->height(), StatsView::kErrorMaxLines * box->fontMetrics().lineSpacing() + 16);
    testing_support::shoot(&view_, "stats-long-error");
}

} // namespace
} // namespace mbw

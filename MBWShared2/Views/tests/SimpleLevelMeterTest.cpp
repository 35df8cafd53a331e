/*
 * Checks the level meter by its numbers and by its pixels. Most tests draw the meter into an image
 * and count, along the middle row, the pixels that match colours computed by the same blending the
 * meter should show. The last two bind a meter to a subject and send levels from another thread;
 * delivery passes through the main dispatch queue, so they drain it or run the event loop before
 * they go on.
 */
#include "MBWShared2/Views/SimpleLevelMeter.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QImage>
#include <QPalette>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>

using mbw::SimpleLevelMeter;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// White window, blue accent; the disabled accent differs, to show that only the bar's opacity follows the
// enabled state.
QPalette meterPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    // Must follow the call above, which sets the accent for all groups and would overwrite this
    // green.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0, 255, 0));
    return palette;
}

// Plain source-over blending, per channel. Blue at 0.15 over white keeps 0.85 of red and green,
// which gives about (217, 217, 255), the track's colour.
QColor over(const QColor& below, const QColor& above, double opacity) {
    return QColor::fromRgbF(float(below.redF() * (1 - opacity) + above.redF() * opacity),
                            float(below.greenF() * (1 - opacity) + above.greenF() * opacity),
                            float(below.blueF() * (1 - opacity) + above.blueF() * opacity));
}

// The tolerance absorbs rounding in painting. The track and the disabled bar are about 33 apart in
// red and green (217 against 184), so 3 cannot confuse them.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

const QColor kBackground = Qt::white;
const QColor kAccent(0, 0, 255);
const QColor kTrack = over(kBackground, kAccent, 0.15);
// The bar is painted on top of the track, so its base is kTrack and not the background. These
// constants build on each other and must stay in this order.
const QColor kDisabledBar = over(kTrack, kAccent, 0.15);

// A meter drawn on its own: a track of `trackWidth` (or the widget's width when infinite) by 20, radius 4,
// centred in a widget of `widgetWidth` by 30.
struct DrawnMeter {
    // A 200 wide track centred in 220 covers x from 10 to 209, and 20 high in 30 covers y from 5
    // to 24; the pixel positions in the tests rely on this.
    DrawnMeter(qreal trackWidth, int widgetWidth) : meter(trackWidth, 4.0, 20.0) {
        meter.setPalette(meterPalette());
        meter.resize(widgetWidth, 30);
    }
    QImage draw() { return meter.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    SimpleLevelMeter meter;
};

// How many pixels of the row through the middle of the track have `colour`.
int pixelsOfColour(const QImage& image, const QColor& colour) {
    // The middle row lies clear of the rounded corners, so the count equals the bar's or the
    // track's full width, provided one widget unit is one pixel.
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        count += near(image.pixelColor(x, image.height() / 2), colour) ? 1 : 0;
    return count;
}

struct LevelCase {
    const char* name;
    float level;
    float shown; // normalisedClampedLevel
};

void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << c.level;
}

class LevelTable : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelTable, BarIsTrackWidthTimesTheClampedLevel) {
    const LevelCase c = GetParam();
    // Exact comparison works for the NaN row too, because the expected result there is 0 and not
    // NaN.
    EXPECT_EQ(SimpleLevelMeter::normalisedClampedLevel(c.level), c.shown);

    DrawnMeter drawn(200.0, 220);
    drawn.meter.setLevel(c.level);
    const QImage image = drawn.draw();
    // For level 0.25 the row holds about 50 accent pixels, and the remaining 150 of the track show
    // its own colour.
    const int bar = pixelsOfColour(image, kAccent);
    EXPECT_NEAR(bar, 200.0 * c.shown, 1.0) << "level " << c.level;
    // The track shows wherever the bar does not, and only inside its 200 points.
    EXPECT_NEAR(pixelsOfColour(image, kTrack), 200.0 * (1.0 - c.shown), 2.0);
    EXPECT_TRUE(near(image.pixelColor(5, 15), kBackground));
    EXPECT_TRUE(near(image.pixelColor(214, 15), kBackground));
    // Level 0 draws no bar to look at. The lowest other level, 0.25, reaches x = 59, well past the
    // pixel tested here.
    if (c.shown > 0.1f) { // the bar starts at the leading edge of the track
        EXPECT_TRUE(near(image.pixelColor(12, 15), kAccent));
    }
}

// Finite levels are clamped to the nearer end, so 1.7 shows as 1; values that are not finite show
// as 0, positive infinity included.
INSTANTIATE_TEST_SUITE_P(Levels, LevelTable,
                         ::testing::Values(LevelCase{"Zero", 0.0f, 0.0f}, LevelCase{"Half", 0.5f, 0.5f},
                                           LevelCase{"One", 1.0f, 1.0f}, LevelCase{"Quarter", 0.25f, 0.25f},
                                           LevelCase{"AboveOne", 1.7f, 1.0f}, LevelCase{"Negative", -0.2f, 0.0f},
                                           LevelCase{"NotANumber", kNaN, 0.0f},
                                           LevelCase{"Infinity", kInfinity, 0.0f},
                                           LevelCase{"MinusInfinity", -kInfinity, 0.0f}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(SimpleLevelMeterTest, DefaultMeterIsSixtyBySevenAndHalfALevelFillsThirty) {
    SimpleLevelMeter meter;
    meter.setPalette(meterPalette());
    EXPECT_EQ(meter.sizeHint(), QSize(60, 7));
    EXPECT_EQ(meter.radius(), 4.0);
    // The widget is exactly as large as the track, so both rectangles start at 0, 0 with no
    // centring offset, and the bar is 0.5 * 60 = 30 wide.
    meter.resize(meter.sizeHint());
    meter.setLevel(0.5f);
    EXPECT_EQ(meter.backgroundRect(), QRectF(0, 0, 60, 7));
    EXPECT_EQ(meter.volumeRect(), QRectF(0, 0, 30, 7));

    const QImage image = meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(near(image.pixelColor(15, 3), kAccent));
    EXPECT_TRUE(near(image.pixelColor(45, 3), kTrack));
}

TEST(SimpleLevelMeterTest, UnlimitedWidthTakesTheWholeWidgetAndTheBarScalesWithIt) {
    DrawnMeter drawn(kInfinity, 300);
    drawn.meter.setLevel(0.5f);
    const QImage image = drawn.draw();
    EXPECT_NEAR(pixelsOfColour(image, kAccent), 150, 1);
    EXPECT_NEAR(pixelsOfColour(image, kTrack), 150, 2);

    // No level is set again: the bar must go from 150 to 200 through the resize alone.
    drawn.meter.resize(400, 30);
    EXPECT_NEAR(pixelsOfColour(drawn.draw(), kAccent), 200, 1);
}

TEST(SimpleLevelMeterTest, DisabledBarIsDrawnAtTrackOpacityInTheSameAccent) {
    DrawnMeter drawn(200.0, 220);
    drawn.meter.setLevel(0.5f);
    drawn.meter.setEnabled(false);
    const QImage disabled = drawn.draw();
    // No pixel may keep the full accent. The bar still spans 100 pixels, x from 10 to 109, so 60
    // falls inside it and 160 on the bare track.
    EXPECT_EQ(pixelsOfColour(disabled, kAccent), 0);
    EXPECT_NEAR(pixelsOfColour(disabled, kDisabledBar), 100, 1);
    EXPECT_TRUE(near(disabled.pixelColor(60, 15), kDisabledBar));
    EXPECT_TRUE(near(disabled.pixelColor(160, 15), kTrack));

    drawn.meter.setEnabled(true);
    EXPECT_NEAR(pixelsOfColour(drawn.draw(), kAccent), 100, 1);
}

TEST(SimpleLevelMeterTest, BoundMeterShowsEachLevelSentOnAnyThread) {
    platform::PassthroughSubject<float> levels;
    SimpleLevelMeter meter;
    meter.bind(levels);
    levels.send(0.25f);
    // Runs what is queued for the main thread, so the check does not require the level to arrive
    // within send().
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(meter.level(), 0.25f);

    std::thread sender([&] {
        levels.send(0.5f);
        levels.send(0.75f);
    });
    // Both sends are done by now, so the wait below is only for delivery on the main thread. It
    // looks for the last level, as 0.5 may pass unseen.
    sender.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return meter.level() == 0.75f; }, 60000)) << "the last level never showed";

    // A new binding replaces the old one.
    platform::PassthroughSubject<float> other;
    meter.bind(other);
    levels.send(0.1f);
    other.send(0.9f);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(meter.level(), 0.9f);
}

TEST(SimpleLevelMeterTest, MeterCanGoWhileAnotherThreadKeepsSending) {
    platform::PassthroughSubject<float> levels;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        // The level climbs in steps of 0.01 to just above 1 and then starts again at 0, until the
        // main thread sets stop.
        for (float level = 0.0f; !stop.load(); level = level > 1.0f ? 0.0f : level + 0.01f) {
            levels.send(level);
            sent.fetch_add(1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto meter = std::make_unique<SimpleLevelMeter>();
        meter->bind(levels);
        const int before = sent.load();
        // Waiting for more than ten further sends makes sure that the meter is destroyed while
        // levels are streaming. A failure here must not leave the test early: destroying a thread
        // that was not joined ends the process.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent.load() > before + 10; }, 60000)) << "the sender stalled";
        meter.reset();
        // Levels queued for the meter before it went must find nothing.
        platform::DispatchQueue::drainMain();
    }
    // The sender uses levels, stop and sent by reference, so it has to be joined before they go
    // out of scope.
    stop.store(true);
    sender.join();
}

} // namespace

// Whole displays of the test services' X server (one 1920 x 1080 output) through the screen input, on a virtual
// clock: size, rate, the pointer drawn into the frames.
#include "Platform/WindowCapture/ScreenCaptureInput.h"
#include "Platform/WindowCapture/X11ScreenSource.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/tests/X11TestWindows.h"
#include "Platform/WindowServer/QtScreenList.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using platform::CaptureError;
using platform::CaptureSample;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::ScreenCaptureInput;
using platform::VideoFrame;
using platform::X11ScreenSource;
using x11_test::TestWindows;
using x11_test::WindowSpec;

namespace {

std::uint32_t pixelAt(const PixelBuffer& buffer, QPoint at) {
    return reinterpret_cast<const std::uint32_t*>(buffer.scanLine(at.y()))[at.x()];
}

// Pixels of `area` that differ from `colour`.
int pixelsOtherThan(const PixelBuffer& buffer, const QRect& area, std::uint32_t colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += pixelAt(buffer, QPoint(x, y)) != colour;
    }
    return count;
}

class X11Screen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(source->isConnected());
        const auto layout = platform::QtScreenList::create()->layout();
        ASSERT_TRUE(layout.mainDisplayID);
        displayID = *layout.mainDisplayID;
    }

    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> queue = clock.makeQueue("screen");
    std::shared_ptr<X11ScreenSource> source = std::make_shared<X11ScreenSource>();
    std::uint32_t displayID = 0;
    TestWindows client;
};

TEST_F(X11Screen, TheDisplayIsItsOutputsCrtcRectangle) {
    EXPECT_EQ(source->displayBounds(displayID), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(source->displayBounds(displayID + 1000), std::nullopt) << "no such output";
    EXPECT_EQ(source->displayBounds(0), std::nullopt);
    EXPECT_EQ(ScreenCaptureInput::make(displayID + 1000, queue, source), nullptr);
}

TEST_F(X11Screen, FramesOfTheWholeDisplayComeAtTheWantedRate) {
    const auto input = ScreenCaptureInput::make(displayID, queue, source);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 30), nullptr));
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    platform::CaptureStreamSink sink;
    sink.sample = [&](CaptureSample sample) {
        std::lock_guard lock(mutex);
        frames.push_back(std::get<VideoFrame>(sample));
    };
    sink.failed = [](CaptureError error) { ADD_FAILURE() << error.message.toStdString(); };
    CaptureError error;
    auto stream = input->startStream(sink, &error);
    ASSERT_NE(stream, nullptr) << error.message.toStdString();
    clock.advance(1s);
    stream->stop();

    ASSERT_EQ(frames.size(), 30u);
    for (const VideoFrame& frame : frames)
        EXPECT_EQ(QSize(frame.width(), frame.height()), QSize(1920, 1080));
    const double spacing = (frames.back().presentationTime() - frames.front().presentationTime()).seconds() / 29;
    EXPECT_NEAR(spacing, 1.0 / 30, 0.002);
}

TEST_F(X11Screen, ThePointerIsDrawnWhereItIs) {
    // A plain field under the pointer, outside the window manager so that nothing decorates it.
    WindowSpec field;
    field.rect = QRect(600, 400, 200, 200);
    field.background = 0x0030c030;
    field.overrideRedirect = true;
    client.create(field);
    client.warpPointer(700, 500);
    client.sync();
    const QRect around(700 - 40, 500 - 40, 80, 80);

    const std::shared_ptr<PixelBuffer> plain = source->grab(displayID, false);
    const std::shared_ptr<PixelBuffer> withPointer = source->grab(displayID, true);
    ASSERT_TRUE(plain && withPointer);
    EXPECT_EQ(pixelsOtherThan(*plain, around, 0xff30c030), 0) << "the server's picture holds no pointer";
    EXPECT_GT(pixelsOtherThan(*withPointer, around, 0xff30c030), 20);
    EXPECT_EQ(pixelsOtherThan(*withPointer, QRect(field.rect.topLeft(), QSize(40, 40)), 0xff30c030), 0)
        << "drawn only near the pointer";

    // The input draws it unless told not to.
    const auto input = ScreenCaptureInput::make(displayID, queue, source);
    ASSERT_TRUE(input && input->capturesCursor());
}

TEST(X11ScreenWithoutServer, KnowsNoDisplay) {
    X11ScreenSource source(":987654");
    EXPECT_FALSE(source.isConnected());
    EXPECT_EQ(source.displayBounds(1), std::nullopt);
    EXPECT_EQ(source.grab(1, true), nullptr);
}

} // namespace

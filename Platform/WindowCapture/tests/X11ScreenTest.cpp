// Whole displays of the test services' X server (one 1920 x 1080 output) through the screen input, on a virtual
// clock: size, rate, the pointer drawn into the frames.
#include "Platform/WindowCapture/ScreenCaptureInput.h"
#include "Platform/WindowCapture/X11ScreenSource.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/XcbImages.h"
#include "Platform/WindowCapture/tests/X11TestWindows.h"
#include "Platform/WindowServer/QtScreenList.h"

#include <gtest/gtest.h>

#include <xcb/randr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <functional>
#include <map>
#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using platform::CaptureError;
using platform::CaptureSample;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::ScreenCaptureInput;
using platform::VideoFrame;
using platform::X11ScreenSource;
using x11_test::BareServer;
using x11_test::TestWindows;
using x11_test::WindowSpec;

namespace {

// Tests X11ScreenSource, which turns a display of an X server into pixel buffers, and
// ScreenCaptureInput, which delivers those pictures as timed frames. Most tests change the screen
// through a TestWindows client, sync that client, then grab and compare pixels, buffer identity or
// the areas a buffer names as changed. Time for the capture streams comes from a virtual clock, so
// no frame is due until a test advances it. The tests of drawCursor and samePixels need no server
// and work on buffers filled by hand. Pixels are read as 32-bit words, with 0xff in the top byte
// of the colours expected from a grab.
std::uint32_t pixelAt(const PixelBuffer& buffer, QPoint at) {
    return reinterpret_cast<const std::uint32_t*>(buffer.scanLine(at.y()))[at.x()];
}

// Pixels of `area` that differ from `colour`.
int pixelsOtherThan(const PixelBuffer& buffer, const QRect& area, std::uint32_t colour) {
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <=
    // in both loops; an empty rectangle runs neither and counts 0. Nothing is clipped here, so the
    // area must lie within the buffer.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += pixelAt(buffer, QPoint(x, y)) != colour;
    }
    return count;
}

// Fixture on the default display. The source and the client are separate objects, so a change made
// through the client has to be synced before the source is asked for a picture.
class X11Screen : public ::testing::Test {
protected:
    // The id comes from the Qt screen list but is handed to the X source, so these tests also rely
    // on both naming a display by the same number. A fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(source->isConnected());
        const auto layout = platform::QtScreenList::create()->layout();
        ASSERT_TRUE(layout.mainDisplayID);
        displayID = *layout.mainDisplayID;
    }

    // Declared before the queue because the queue is made from it; members are destroyed in
    // reverse, so the fixture's hold on the queue goes first too.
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
    // An unknown display is refused when the input is made, with null, and not later when a stream
    // starts.
    EXPECT_EQ(ScreenCaptureInput::make(displayID + 1000, queue, source), nullptr);
}

TEST_F(X11Screen, FramesOfTheWholeDisplayComeAtTheWantedRate) {
    const auto input = ScreenCaptureInput::make(displayID, queue, source);
    ASSERT_NE(input, nullptr);
    // A thirtieth of a second at least between frames, so the one second advanced below must give
    // 30 frames.
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 30), nullptr));
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    platform::CaptureStreamSink sink;
    // The sink appends under the mutex; the test looks at the frames after stop().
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
    // Thirty frames have 29 gaps between them, so first to last divided by 29 is the mean spacing,
    // which must be within 2 ms of 33.3 ms.
    const double spacing = (frames.back().presentationTime() - frames.front().presentationTime()).seconds() / 29;
    EXPECT_NEAR(spacing, 1.0 / 30, 0.002);
}

TEST_F(X11Screen, ThePointerIsDrawnWhereItIs) {
    // A plain field under the pointer, outside the window manager so that nothing decorates it.
    WindowSpec field;
    field.rect = QRect(600, 400, 200, 200);
    // Window colours are given with a zero top byte, while the grabbed pixels carry 0xff there, so
    // this field is expected as 0xff30c030 below.
    field.background = 0x0030c030;
    field.overrideRedirect = true;
    client.create(field);
    client.warpPointer(700, 500);
    client.sync();
    // Covers x 660 to 739 and y 460 to 539, which lies inside the field (600 to 799 by 400 to
    // 599), so without a pointer each of its pixels has the field's colour.
    const QRect around(700 - 40, 500 - 40, 80, 80);

    const std::shared_ptr<PixelBuffer> plain = source->grab(displayID, false);
    const std::shared_ptr<PixelBuffer> withPointer = source->grab(displayID, true);
    ASSERT_TRUE(plain && withPointer);
    EXPECT_EQ(pixelsOtherThan(*plain, around, 0xff30c030), 0) << "the server's picture holds no pointer";
    // The cursor's shape depends on the server, so the test asks for more than 20 changed pixels
    // and not for an exact picture.
    EXPECT_GT(pixelsOtherThan(*withPointer, around, 0xff30c030), 20);
    // The field's top-left corner ends at (639, 439), about 60 pixels from the pointer on each
    // axis; a change there would mean the cursor was drawn in the wrong place.
    EXPECT_EQ(pixelsOtherThan(*withPointer, QRect(field.rect.topLeft(), QSize(40, 40)), 0xff30c030), 0)
        << "drawn only near the pointer";

    // The input draws it unless told not to.
    const auto input = ScreenCaptureInput::make(displayID, queue, source);
    ASSERT_TRUE(input && input->capturesCursor());
}

TEST(X11ScreenWithoutServer, KnowsNoDisplay) {
    // A failed connection still leaves an object that can be asked: it has to answer with no
    // bounds and a null picture.
    X11ScreenSource source(":987654");
    EXPECT_FALSE(source.isConnected());
    EXPECT_EQ(source.displayBounds(1), std::nullopt);
    EXPECT_EQ(source.grab(1, true), nullptr);
}

// A cursor image drawn where it lies partly or wholly outside the frame: only the part inside is drawn, at its
// place.
TEST(X11ScreenCursor, IsClippedAtEveryEdgeOfTheFrame) {
    constexpr std::uint32_t kBackground = 0xff000000;
    constexpr std::uint32_t kCursor = 0xffffffff;
    // Fifteen opaque white pixels, five to a row, matching the QSize(5, 3) passed to drawCursor.
    const std::vector<std::uint32_t> cursor(5 * 3, kCursor);
    struct Case {
        QPoint at;
        QRect drawn; // in the frame; empty for none
    };
    // The frame is 10 x 8. At (-3, -1) the image covers x -3 to 1 and y -1 to 1, which leaves 2 x
    // 2 at the origin; at (8, 6) it is cut on the right and below to 2 x 2. An image at x 10 or y
    // 8 starts just past the edge, and one at x -5 or y -3 ends just before it. The halved INT
    // limits are extreme places that still leave room to add the image's size without overflow.
    const std::vector<Case> cases = {
        {QPoint(2, 2), QRect(2, 2, 5, 3)},         {QPoint(-3, -1), QRect(0, 0, 2, 2)},
        {QPoint(8, 6), QRect(8, 6, 2, 2)},          {QPoint(-4, 7), QRect(0, 7, 1, 1)},
        {QPoint(10, 0), QRect()},                   {QPoint(-5, 0), QRect()},
        {QPoint(0, -3), QRect()},                   {QPoint(0, 8), QRect()},
        {QPoint(-100000, 100000), QRect()},         {QPoint(INT_MIN / 2, INT_MAX / 2), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        const auto frame = PixelBuffer::make(10, 8);
        for (int y = 0; y < 8; ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(frame->scanLine(y)), 10, kBackground);
        X11ScreenSource::drawCursor(*frame, cursor.data(), QSize(5, 3), c.at);
        const int inside = c.drawn.isEmpty() ? 0 : c.drawn.width() * c.drawn.height();
        // The two checks work together: the count over the whole frame equals the clipped area,
        // and the expected rectangle holds nothing but cursor colour, so no pixel outside it can
        // have changed. For (-4, 7) that is exactly one pixel, at (0, 7).
        EXPECT_EQ(pixelsOtherThan(*frame, QRect(0, 0, 10, 8), kBackground), inside);
        if (!c.drawn.isEmpty()) {
            EXPECT_EQ(pixelsOtherThan(*frame, c.drawn, kCursor), 0);
        }
    }
}

// A server of the test's own whose single output the test reconfigures through RandR while it is captured.
class X11ScreenOnItsOwnServer : public ::testing::Test {
protected:
    // The server and the client are members, so they already exist when this runs; an empty
    // display name is how a server that did not start shows itself.
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "starts a process, which ThreadSanitizer does not follow";
#endif
        ASSERT_FALSE(server.display().isEmpty()) << "could not start Xvfb";
        c = client.connection();
        // RandR expects a client to state the version it speaks before using the extension. The
        // content of the reply is not needed; xcb replies are released with free, which also
        // accepts the null of a failed query.
        std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        resources.reset(xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, client.root()), nullptr));
        ASSERT_TRUE(resources);
        ASSERT_GE(resources->num_outputs, 1);
        // The ids are copied out of the reply. The first output and the first CRTC are the pair
        // that place() reconfigures.
        output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
        crtc = xcb_randr_get_screen_resources_current_crtcs(resources.get())[0];
    }

    // Shows the output at `rect` in a mode of that size, made for the purpose; switches it off for an empty one.
    void place(const QRect& rect) {
        // Stays XCB_NONE for an empty rectangle: QRect() gives the key "0x0", which is never
        // stored since modes are created for non-empty sizes only, so both branches below are
        // passed over.
        xcb_randr_mode_t mode = XCB_NONE;
        const QByteArray key = QByteArray::number(rect.width()) + 'x' + QByteArray::number(rect.height());
        if (const auto known = modes.find(key); known != modes.end()) {
            mode = known->second;
        } else if (!rect.isEmpty()) {
            const QByteArray name = QByteArray::number(rect.width()) + 'x' + QByteArray::number(rect.height());
            xcb_randr_mode_info_t info{};
            info.width = std::uint16_t(rect.width());
            info.height = std::uint16_t(rect.height());
            // The totals equal the visible size, so the mode has no blanking. The clock then sets
            // the nominal refresh: for 320 x 240 it is 1000000 / 76800, about 13 Hz. Captured
            // frames are timed by the virtual clock instead.
            info.dot_clock = 1000000;
            info.htotal = info.width;
            info.vtotal = info.height;
            info.name_len = std::uint16_t(name.size());
            platform::xcb::ReplyPtr<xcb_randr_create_mode_reply_t> made(xcb_randr_create_mode_reply(
                c, xcb_randr_create_mode(c, client.root(), info, std::uint32_t(name.size()), name.constData()),
                nullptr));
            ASSERT_TRUE(made);
            mode = made->mode;
            // Remembered so that a size asked for again, as in the test that goes back and forth
            // between two places for 30 rounds, uses the mode it already has.
            modes[key] = mode;
            // The output must list the mode before a CRTC can show it there. This request has no
            // reply, but requests on one connection are handled in order, so it takes effect
            // before the configuration below.
            xcb_randr_add_output_mode(c, output, mode);
        }
        // Without a mode the output count is 0 as well, which is how RandR switches a CRTC off;
        // otherwise the one output is attached. Waiting for the reply means the server has made
        // the change by the time place() returns, though a source may learn of it later.
        platform::xcb::ReplyPtr<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, XCB_CURRENT_TIME, std::int16_t(rect.x()),
                                      std::int16_t(rect.y()), mode, XCB_RANDR_ROTATION_ROTATE_0,
                                      mode == XCB_NONE ? 0 : 1, &output),
            nullptr));
        ASSERT_TRUE(set);
        // A reply alone does not mean success: RandR reports a refused configuration in the status
        // of an otherwise valid reply.
        ASSERT_EQ(set->status, XCB_RANDR_SET_CONFIG_SUCCESS);
    }

    // Must come before the client, which connects to this server's display as it is built, and so
    // is also destroyed after it.
    BareServer server;
    TestWindows client{server.display()};
    // Borrowed from the client and not closed here; raw xcb requests in the tests go through it.
    xcb_connection_t* c = nullptr;
    platform::xcb::ReplyPtr<xcb_randr_get_screen_resources_current_reply_t> resources;
    xcb_randr_output_t output = XCB_NONE;
    xcb_randr_crtc_t crtc = XCB_NONE;
    std::map<QByteArray, xcb_randr_mode_t> modes; // made so far, by size
};

TEST_F(X11ScreenOnItsOwnServer, FollowsItsOutputMovedResizedSwitchedOffAndOnAgainWhileCapturing) {
    const auto source = std::make_shared<X11ScreenSource>(server.display());
    ASSERT_TRUE(source->isConnected());
    ASSERT_EQ(source->displayBounds(output), QRect(0, 0, 640, 480));

    platform::VirtualClock clock;
    const auto queue = clock.makeQueue("screen");
    const auto input = ScreenCaptureInput::make(output, queue, source);
    ASSERT_NE(input, nullptr);
    // Ten frames a second at most, so each advance of 100 ms below is worth one tick.
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 10), nullptr));
    std::vector<QSize> sizes;
    std::vector<CaptureError> failures;
    std::vector<bool> interruptions;
    platform::CaptureStreamSink sink;
    sink.sample = [&](CaptureSample sample) {
        const VideoFrame& frame = std::get<VideoFrame>(sample);
        sizes.emplace_back(frame.width(), frame.height());
    };
    sink.failed = [&](CaptureError error) { failures.push_back(error); };
    sink.interrupted = [&](bool interrupted) { interruptions.push_back(interrupted); };
    auto stream = input->startStream(sink, nullptr);
    ASSERT_NE(stream, nullptr);
    clock.advance(100ms);
    ASSERT_EQ(sizes, std::vector<QSize>{QSize(640, 480)});

    // The pointer in the output's new top-left corner, its image partly outside the picture.
    client.warpPointer(100, 50);
    place(QRect(100, 50, 320, 240));
    client.sync();
    // The source hears of the change in its own time, so the test waits for the new rectangle
    // before it moves the clock. Otherwise the next tick could still picture the old one.
    EXPECT_TRUE(x11_test::eventually([&] { return source->displayBounds(output) == QRect(100, 50, 320, 240); }));
    clock.advance(100ms);
    EXPECT_EQ(sizes.back(), QSize(320, 240));
    // The last pixel inside the output: 100 + 320 - 1 = 419 and 50 + 240 - 1 = 289. The cursor
    // image reaches past the picture on that side, and the grab must still succeed.
    client.warpPointer(419, 289);
    client.sync();
    EXPECT_NE(source->grab(output, true), nullptr) << "the pointer in the bottom-right corner";

    place(QRect());
    client.sync();
    EXPECT_TRUE(x11_test::eventually([&] { return !source->displayBounds(output); }));
    clock.advance(100ms);
    // An output switched off counts as an interruption and not as a failure, so the stream stays
    // alive and the list of failures is checked to be empty at the end.
    EXPECT_EQ(interruptions, std::vector<bool>{true});
    // Counted with the output already off and the tick for it run, so growth beyond this number
    // can only come from frames delivered after it is on again.
    const std::size_t framesBeforeOff = sizes.size();

    // Switched on again: the same stream gives frames again, with no new session.
    place(QRect(0, 0, 480, 360));
    client.sync();
    EXPECT_TRUE(x11_test::eventually([&] { return source->displayBounds(output) == QRect(0, 0, 480, 360); }));
    clock.advance(1s);
    // Exactly one start and one end: the interruption is reported when it changes and not once for
    // each tick.
    EXPECT_EQ(interruptions, (std::vector<bool>{true, false}));
    ASSERT_GT(sizes.size(), framesBeforeOff);
    EXPECT_EQ(sizes.back(), QSize(480, 360));
    EXPECT_TRUE(failures.empty());
    stream->stop();
}

// Threads that ask for the output's rectangle while it changes quickly, twice in a row: after each change settles
// they all see the new rectangle, none keeps one it read just before the change.
TEST_F(X11ScreenOnItsOwnServer, RectanglesReadDuringAChangeAreNotKeptAfterIt) {
    const auto source = std::make_shared<X11ScreenSource>(server.display());
    ASSERT_TRUE(source->isConnected());
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // The readers share the source and the flag by reference, and ask without pause so that
        // some of their calls fall in the middle of a change.
        readers.emplace_back([&] {
            while (!done)
                source->displayBounds(output);
        });
    }
    const std::vector<QRect> places{QRect(0, 0, 320, 240), QRect(10, 20, 300, 200)};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Two changes with no wait between them: a reader may fetch the first rectangle while the
        // second is already being set. If that late answer were kept, displayBounds would go on
        // giving places[0] and the wait below would run out.
        place(places[0]);
        place(places[1]);
        client.sync();
        ASSERT_TRUE(x11_test::eventually([&] { return source->displayBounds(output) == places[1]; }))
            << "the output's last place never showed";
    }
    // The flag must be set before joining, as it is what ends the readers' loops, and both come
    // before the source goes out of scope.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
}

// A display at rest on a server of the test's own, where nothing else draws: a grab gives the last buffer again
// until something is drawn on it or the pointer moves, and a change shows in the new buffer.
TEST_F(X11ScreenOnItsOwnServer, AStillDisplayGivesTheSameBufferUntilSomethingChanges) {
    const auto source = std::make_shared<X11ScreenSource>(server.display());
    ASSERT_TRUE(source->isConnected());
    // Parks the pointer well away from the field drawn later at (100, 100), so that it cannot add
    // pixels to the checks of that area.
    client.warpPointer(600, 440);
    client.sync();
    const std::shared_ptr<PixelBuffer> first = source->grab(output, true);
    ASSERT_NE(first, nullptr);
    // Compares the pointers, not the pixels: the very same buffer has to come back.
    EXPECT_EQ(source->grab(output, true), first);
    EXPECT_EQ(source->grab(output, true), first);

    // A window drawn: a new buffer that shows it, then that one while nothing else happens.
    WindowSpec field;
    field.rect = QRect(100, 100, 60, 40);
    field.background = 0x00c03030;
    field.overrideRedirect = true;
    const xcb_window_t window = client.create(field);
    client.sync();
    const std::shared_ptr<PixelBuffer> drawn = source->grab(output, true);
    ASSERT_NE(drawn, nullptr);
    // The earlier buffer is still held here, so a new one cannot have been given its address and
    // unequal pointers do mean another buffer.
    EXPECT_NE(drawn, first);
    EXPECT_EQ(pixelsOtherThan(*drawn, field.rect, 0xffc03030), 0);
    EXPECT_EQ(source->grab(output, true), drawn);

    // Another colour in part of the display: only the damaged area differs, and it is seen.
    client.setBackground(window, 0x003030c0);
    client.sync();
    const std::shared_ptr<PixelBuffer> recoloured = source->grab(output, true);
    ASSERT_NE(recoloured, nullptr);
    EXPECT_NE(recoloured, drawn);
    EXPECT_EQ(pixelsOtherThan(*recoloured, field.rect, 0xff3030c0), 0);

    // The pointer moved over the field: drawn where it now is.
    client.warpPointer(130, 120);
    client.sync();
    const std::shared_ptr<PixelBuffer> pointed = source->grab(output, true);
    ASSERT_NE(pointed, nullptr);
    EXPECT_NE(pointed, recoloured);
    EXPECT_GT(pixelsOtherThan(*pointed, field.rect, 0xff3030c0), 0);
    EXPECT_EQ(source->grab(output, true), pointed);

    // Moved away again: the field is plain once more.
    client.warpPointer(600, 440);
    client.sync();
    const std::shared_ptr<PixelBuffer> away = source->grab(output, true);
    ASSERT_NE(away, nullptr);
    // The picture has the same content as the one before the pointer came over the field, but it
    // is compared with the last one given, which showed the pointer, so it must be another buffer.
    EXPECT_NE(away, pointed);
    EXPECT_EQ(pixelsOtherThan(*away, field.rect, 0xff3030c0), 0);
}

// Drawing that leaves the same pixels (a window cleared to its own background, a pointer moved within a picture
// that does not show it) gives the buffer shown before: consumers that compare buffers see no change.
TEST_F(X11ScreenOnItsOwnServer, ARedrawOfTheSamePixelsGivesTheSameBuffer) {
    const auto source = std::make_shared<X11ScreenSource>(server.display());
    ASSERT_TRUE(source->isConnected());
    WindowSpec field;
    field.rect = QRect(200, 150, 80, 80);
    field.background = 0x0030c030;
    field.overrideRedirect = true;
    const xcb_window_t window = client.create(field);
    // The middle of the field (200 + 40, 150 + 40), so in the first case the cursor has to be
    // drawn again over the cleared window and still give equal pixels.
    client.warpPointer(240, 190);
    client.sync();
    struct Case {
        const char* what;
        bool drawsCursor;
        std::function<void()> change;
    };
    // The cases build on each other: the pointer stays over the field until the third one moves it
    // to (10, 10), where it still is for the last.
    const std::vector<Case> cases = {
        {"cleared to its own colour", true, [&] { client.setBackground(window, field.background); }},
        {"cleared with the pointer over it, not drawn", false,
         [&] { client.setBackground(window, field.background); }},
        {"the pointer moved, not drawn", false, [&] { client.warpPointer(10, 10); }},
        {"unmapped and mapped again", true,
         [&] {
             // Both requests are sent before the sync and the grab, so the moment without the
             // window is never pictured, although the server has drawn that area twice.
             client.unmap(window);
             client.map(window);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Grabbed afresh with the case's own cursor setting, so that going from a picture with the
        // pointer to one without is not taken for part of the change.
        const std::shared_ptr<PixelBuffer> before = source->grab(output, c.drawsCursor);
        ASSERT_NE(before, nullptr);
        c.change();
        client.sync();
        EXPECT_EQ(source->grab(output, c.drawsCursor), before);
    }
}

// After a drawing or a pointer move only those areas are read, into a copy of the last picture: it must show what a
// whole read shows, pixel for pixel, and name no more than it changed.
TEST_F(X11ScreenOnItsOwnServer, AChangeReadInPartShowsWhatAWholeReadShowsAndNamesItsAreas) {
    const auto source = std::make_shared<X11ScreenSource>(server.display());
    ASSERT_TRUE(source->isConnected());
    WindowSpec backdrop;
    backdrop.rect = QRect(50, 40, 500, 300);
    backdrop.background = 0x00406080;
    backdrop.overrideRedirect = true;
    client.create(backdrop);
    // A small window on top of the backdrop, covering 300 to 306 by 200 to 206; its twin below
    // sits outside the backdrop at (600, 440).
    WindowSpec meter;
    meter.rect = QRect(300, 200, 7, 7);
    meter.background = 0x0000ff00;
    meter.overrideRedirect = true;
    const xcb_window_t dot = client.create(meter);
    WindowSpec farMeter = meter;
    farMeter.rect = QRect(600, 440, 7, 7);
    const xcb_window_t farDot = client.create(farMeter);
    client.warpPointer(120, 90);
    client.sync();
    struct Case {
        const char* what;
        bool drawsCursor;
        std::function<void()> change;
        QRect changed;      // must be among the areas named
        int mostPixels;     // the areas named, at most
    };
    // The limits say how much may be named beyond the true change. With the pointer drawn, the
    // first case allows 49 + 2048 = 2097 pixels; with no pointer, the last allows exactly the 49
    // of the window. The pointer's move may name up to 8192 pixels, and the area at its new place
    // must be among them.
    const std::vector<Case> cases = {
        {"a 7 x 7 window recoloured", true, [&] { client.setBackground(dot, 0x00ff0000); }, meter.rect, 7 * 7 + 2 * 32 * 32},
        // Two small drawings far apart read as two small areas, not the screen between them.
        {"two 7 x 7 windows far apart recoloured", true,
         [&] {
             // One rectangle around both windows would span 300 to 606 by 200 to 446, which is 307
             // x 247 = 75829 pixels against the 2146 allowed here, so merging the two areas fails
             // the case.
             client.setBackground(dot, 0x00ffff00);
             client.setBackground(farDot, 0x00ffff00);
         },
         farMeter.rect, 2 * 7 * 7 + 2 * 32 * 32},
        {"the pointer moved", true, [&] { client.warpPointer(400, 250); }, QRect(400, 250, 1, 1), 2 * 64 * 64},
        {"recoloured again, with no pointer drawn", false, [&] { client.setBackground(dot, 0x000000ff); }, meter.rect,
         7 * 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<PixelBuffer> before = source->grab(output, c.drawsCursor);
        ASSERT_NE(before, nullptr);
        c.change();
        client.sync();
        const std::shared_ptr<PixelBuffer> after = source->grab(output, c.drawsCursor);
        ASSERT_NE(after, nullptr);
        ASSERT_NE(after, before);
        // The serial identifies the picture to compare with. An empty answer means that the
        // changes since then cannot be named, which must not happen between two grabs in a row
        // here.
        const auto areas = after->changedSince(before->serial());
        ASSERT_TRUE(areas) << "names no change against the last picture";
        int pixels = 0;
        bool named = false;
        for (const QRect& area : *areas) {
            // Areas that overlap are counted twice, so the sum is never less than the pixels
            // really covered.
            pixels += area.width() * area.height();
            // One single area has to hold the whole expected rectangle; pieces spread over several
            // would not count.
            named = named || area.contains(c.changed);
        }
        EXPECT_TRUE(named);
        EXPECT_LE(pixels, c.mostPixels);
        // A source made for this one grab has no earlier picture to build on, so it has to read
        // the whole output.
        const std::shared_ptr<PixelBuffer> whole = X11ScreenSource(server.display()).grab(output, c.drawsCursor);
        ASSERT_NE(whole, nullptr);
        EXPECT_TRUE(X11ScreenSource::samePixels(*after, *whole, QRect(QPoint(0, 0), whole->size())));
    }
}

// At rest the input still delivers a frame per tick at its rate, each one with its own time, all of one buffer.
TEST_F(X11ScreenOnItsOwnServer, AtRestTheInputKeepsItsRateWithOneBuffer) {
    const auto source = std::make_shared<X11ScreenSource>(server.display());
    ASSERT_TRUE(source->isConnected());
    platform::VirtualClock clock;
    const auto queue = clock.makeQueue("screen");
    const auto input = ScreenCaptureInput::make(output, queue, source);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->setActiveMinFrameDuration(MediaTime::make(1, 30), nullptr));
    std::vector<VideoFrame> frames;
    platform::CaptureStreamSink sink;
    sink.sample = [&](CaptureSample sample) { frames.push_back(std::get<VideoFrame>(sample)); };
    sink.failed = [](CaptureError error) { ADD_FAILURE() << error.message.toStdString(); };
    auto stream = input->startStream(sink, nullptr);
    ASSERT_NE(stream, nullptr);
    clock.advance(1s);
    stream->stop();
    ASSERT_EQ(frames.size(), 30u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Frames differ in their times but share the first frame's buffer, so a display at rest
        // costs no new picture per tick.
        EXPECT_EQ(frames[i].buffer(), frames[0].buffer()) << i;
        EXPECT_GT(frames[i].presentationTime(), frames[i - 1].presentationTime()) << i;
    }
}

// The comparison of the damaged area: only pixels inside it count, at their place in the row.
TEST(X11ScreenComparison, ComparesOnlyTheArea) {
    const auto a = PixelBuffer::make(16, 8);
    const auto b = PixelBuffer::make(16, 8);
    for (int y = 0; y < 8; ++y) {
        std::fill_n(reinterpret_cast<std::uint32_t*>(a->scanLine(y)), 16, 0xff102030u);
        std::fill_n(reinterpret_cast<std::uint32_t*>(b->scanLine(y)), 16, 0xff102030u);
    }
    // One pixel, at column 12 of row 5, differs by a single step in its lowest byte; the
    // comparison must not overlook even that.
    reinterpret_cast<std::uint32_t*>(b->scanLine(5))[12] = 0xff102031u;
    struct Case {
        QRect area;
        bool same;
    };
    // The areas close in on (12, 5) from each side: columns 0 to 11, columns 13 to 15, rows 0 to 4
    // and rows 6 to 7 leave it out, while 10 to 13 by 3 to 6 takes it in. An area larger than the
    // buffers is cut to them and still finds the pixel; an empty one, or one wholly outside, has
    // nothing to compare and counts as the same.
    const std::vector<Case> cases = {
        {QRect(0, 0, 16, 8), false},  {QRect(12, 5, 1, 1), false}, {QRect(10, 3, 4, 4), false},
        {QRect(0, 0, 12, 8), true},   {QRect(13, 0, 3, 8), true},  {QRect(0, 0, 16, 5), true},
        {QRect(0, 6, 16, 2), true},   {QRect(), true},             {QRect(-5, -5, 100, 100), false},
        {QRect(20, 20, 4, 4), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area.x() << "," << c.area.y() << " " << c.area.width() << "x"
                                        << c.area.height());
        EXPECT_EQ(X11ScreenSource::samePixels(*a, *b, c.area), c.same);
    }
    // Size is compared before the area: an empty area is equal in the table above, yet buffers of
    // 8 and 9 rows are not.
    EXPECT_FALSE(X11ScreenSource::samePixels(*a, *PixelBuffer::make(16, 9), QRect())) << "another size";
}

} // namespace

// Many random drawings, window moves, pointer moves and shapes and output changes, each followed by a grab: every
// picture read in part must be what a whole read of a source of its own shows, and the changes each names against
// the pictures before it must bring those up to it.
TEST_F(X11ScreenOnItsOwnServer, RandomChangesReadInPartShowWhatAWholeReadShows) {
    const auto source = std::make_shared<X11ScreenSource>(server.display());
    ASSERT_TRUE(source->isConnected());
    // A fixed seed, so a failing step comes again on the next run. The generator's numbers are set
    // by the standard but the distribution's are not, so another standard library may play another
    // sequence.
    std::mt19937 random(11);
    // Both ends are included, so indexes are picked up to size - 1.
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    std::vector<xcb_window_t> windows;
    // Where the output should be now; it must follow each place() below, since the size of every
    // grab is checked against it.
    QRect display(0, 0, 640, 480);
    // Cursors of a few shapes and sizes, the hot spot anywhere in them, set on the root (and so on every window).
    auto makeCursor = [&](int w, int h) {
        // X cursors are built from pixmaps of depth 1. Both are filled with ones, so the cursor is
        // a solid w x h block in the foreground colour, a random red, and the background colour
        // never shows.
        const xcb_pixmap_t shape = xcb_generate_id(c), mask = xcb_generate_id(c);
        xcb_create_pixmap(c, 1, shape, client.root(), std::uint16_t(w), std::uint16_t(h));
        xcb_create_pixmap(c, 1, mask, client.root(), std::uint16_t(w), std::uint16_t(h));
        const xcb_gcontext_t gc = xcb_generate_id(c);
        std::uint32_t on = 1;
        // Made for the shape but also used on the mask, which is allowed because both have the
        // same depth and root.
        xcb_create_gc(c, gc, shape, XCB_GC_FOREGROUND, &on);
        const xcb_rectangle_t all{0, 0, std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(c, shape, gc, 1, &all);
        xcb_poly_fill_rectangle(c, mask, gc, 1, &all);
        const xcb_cursor_t cursor = xcb_generate_id(c);
        // The hot spot stays within 0 to w - 1 and 0 to h - 1, as X refuses a cursor whose hot
        // spot lies outside its image.
        xcb_create_cursor(c, cursor, shape, mask, std::uint16_t(pick(0, 65535)), 0, 0, 0, 0, 0,
                          std::uint16_t(pick(0, w - 1)), std::uint16_t(pick(0, h - 1)));
        // The pixmaps can go once the cursor has been made from them. The cursor itself belongs to
        // the caller, which has to free it.
        xcb_free_gc(c, gc);
        xcb_free_pixmap(c, shape);
        xcb_free_pixmap(c, mask);
        return cursor;
    };
    // The last few different pictures, oldest first, kept to check the areas that a new picture
    // names against each of them.
    std::vector<std::shared_ptr<PixelBuffer>> earlier;
    int partial = 0;
    for (int step = 0; step < 160; ++step) {
        // Lists the changes of this step, for the message when a comparison fails.
        std::string done;
        // One to three changes before each grab, so that several changed areas can pile up and
        // overlap in a single picture.
        for (int n = pick(1, 3); n-- > 0;) {
            const int what = pick(0, 9);
            const xcb_window_t any = windows.empty() ? xcb_window_t(XCB_WINDOW_NONE)
                                                     : windows[std::size_t(pick(0, int(windows.size()) - 1))];
            // With no window left there is nothing to recolour, move, resize or destroy, so
            // whatever was picked turns into a creation.
            if (what <= 1 || any == XCB_WINDOW_NONE) {
                WindowSpec spec;
                // Places reach from -40 to past 640 and 480, so windows also lie partly or wholly
                // outside the output.
                spec.rect = QRect(pick(-40, 660), pick(-40, 500), pick(1, 120), pick(1, 90));
                spec.background = std::uint32_t(random()) & 0xffffffu;
                spec.overrideRedirect = true;
                windows.push_back(client.create(spec));
                done += "create; ";
            } else if (what == 2) {
                client.setBackground(any, std::uint32_t(random()) & 0xffffffu);
                done += "recolour; ";
            } else if (what == 3) {
                // The values follow the order of the mask bits, x before y. Negative places are
                // passed as their two's complement, which the server reads back as signed.
                const std::uint32_t at[] = {std::uint32_t(pick(-60, 700)), std::uint32_t(pick(-60, 540))};
                xcb_configure_window(c, any, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
                done += "move; ";
            } else if (what == 4) {
                client.resize(any, pick(1, 200), pick(1, 150));
                done += "resize; ";
            } else if (what == 5) {
                client.destroy(any);
                // Forgotten at once, so that no later change is sent to a window that is gone.
                windows.erase(std::find(windows.begin(), windows.end(), any));
                done += "destroy; ";
            } else if (what == 6 || what == 7) {
                client.warpPointer(pick(-5, 700), pick(-5, 520));
                done += "pointer moved; ";
            } else if (what == 8) {
                const xcb_cursor_t cursor = makeCursor(pick(1, 40), pick(1, 40));
                xcb_change_window_attributes(c, client.root(), XCB_CW_CURSOR, &cursor);
                // The server keeps a cursor for as long as a window uses it, so the id can be
                // freed right after it is set on the root.
                xcb_free_cursor(c, cursor);
                done += "pointer shape; ";
            } else if (pick(0, 3) == 0) {
                // Reached by one pick in ten and then one in four, so the output changes seldom
                // and most pictures can build on the one before. Four sizes can come up, 640 or
                // 500 by 480 or 400, and place() reuses the mode of each.
                const QRect next(pick(0, 1) * pick(0, 100), 0, pick(0, 1) ? 640 : 500, pick(0, 1) ? 480 : 400);
                place(next);
                display = next;
                done += "output changed; ";
            }
        }
        client.sync();
        // About one grab in five leaves the pointer out, so the source also has to get from a
        // picture with the cursor to one without it, and back.
        const bool drawsCursor = pick(0, 4) != 0;
        const std::shared_ptr<PixelBuffer> frame = source->grab(output, drawsCursor);
        ASSERT_NE(frame, nullptr) << step;
        // Taken with no change in between, so both sources picture the same screen, and any
        // difference comes from how the first one updated its last picture.
        const std::shared_ptr<PixelBuffer> whole = X11ScreenSource(server.display()).grab(output, drawsCursor);
        ASSERT_NE(whole, nullptr) << step;
        ASSERT_EQ(frame->size(), display.size()) << step;
        ASSERT_TRUE(X11ScreenSource::samePixels(*frame, *whole, QRect(QPoint(0, 0), whole->size())))
            << "step " << step << ": " << done;
        for (const auto& before : earlier) {
            const auto areas = frame->changedSince(before->serial());
            // Without named areas, or across a change of size, the old picture cannot be brought
            // up to date piece by piece, so that pair is passed over.
            if (!areas || before->size() != frame->size())
                continue;
            // A copy, because the earlier picture is needed unchanged in later steps. The sizes
            // were found equal just above, so its bytes can be copied in one block.
            auto rebuilt = PixelBuffer::make(before->width(), before->height());
            std::memcpy(rebuilt->data(), before->data(), before->sizeInBytes());
            for (const QRect& area : *areas) {
                // Cut to the picture so that the row copies stay inside both buffers; an area
                // wholly outside becomes empty and copies no row. A pixel takes 4 bytes, hence the
                // factor on offset and length.
                const QRect cut = area.intersected(QRect(QPoint(0, 0), frame->size()));
                for (int y = cut.top(); y <= cut.bottom(); ++y)
                    std::memcpy(rebuilt->scanLine(y) + cut.left() * 4, frame->scanLine(y) + cut.left() * 4,
                                std::size_t(cut.width()) * 4);
            }
            // Catches areas that are too small: a pixel that changed but was not named keeps its
            // old value in the rebuilt picture.
            ASSERT_TRUE(X11ScreenSource::samePixels(*rebuilt, *frame, QRect(QPoint(0, 0), frame->size())))
                << "step " << step << ": the areas named against a picture before leave it short";
        }
        // Counts new buffers that can name their changes against the picture just before, taken
        // here as the sign of a partial read. It has to run before the frame is added to the list,
        // or it would be compared with itself.
        if (!earlier.empty() && earlier.back() != frame && frame->changedSince(earlier.back()->serial()))
            ++partial;
        // A buffer given again is not added twice, so the six places hold successive pictures that
        // differ.
        if (earlier.empty() || earlier.back() != frame)
            earlier.push_back(frame);
        if (earlier.size() > 6)
            earlier.erase(earlier.begin());
    }
    // More than 40 of the 160 steps. If each grab read the whole output, the comparisons above
    // would pass without testing partial reads at all.
    EXPECT_GT(partial, 40) << "hardly any picture was read in part";
}

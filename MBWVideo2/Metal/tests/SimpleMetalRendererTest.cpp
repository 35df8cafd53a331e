#include "MBWVideo2/Metal/SimpleMetalRenderer.h"
#include "testing/SolidFrames.h"

#include <QCoreApplication>
#include <QPaintEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

using namespace mbw;
using platform::VideoFrame;

namespace {

// Left half red, right half blue.
VideoFrame redBlue(int width, int height) {
    return testing_support::redBlueFrame(width, height);
}

struct CountingDelegate : SimpleRenderDelegate {
    void renderDidMakeTexture(const VideoFrame&, const VideoFrame&) override { ++made; }
    void renderDidDrawFrame(QSize, const VideoFrame&) override { ++drawn; }
    int made = 0;
    int drawn = 0;
};

QImage shown(SimpleMetalRenderer& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

} // namespace

TEST(SimpleMetalRenderer, FittedRectScalesAndCentres) {
    EXPECT_EQ(SimpleMetalRenderer::fittedRect({1920, 1080}, {960, 720}), QRectF(0, 90, 960, 540));
    EXPECT_EQ(SimpleMetalRenderer::fittedRect({1920, 1080}, {960, 270}), QRectF(240, 0, 480, 270));
    EXPECT_EQ(SimpleMetalRenderer::fittedRect({40, 20}, {400, 400}), QRectF(0, 100, 400, 200));
}

// A view larger than the frame shows the whole picture scaled up, not a corner of it.
TEST(SimpleMetalRenderer, ShowsTheWholeFittedPictureCentredOnBlack) {
    SimpleMetalRenderer view;
    view.resize(200, 200);
    view.acceptSample(redBlue(40, 20));
    const QImage image = shown(view);
    EXPECT_EQ(image.pixelColor(10, 100), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(190, 100), QColor(Qt::blue)); // the frame's right edge, at the view's right edge
    EXPECT_EQ(image.pixelColor(100, 20), QColor(Qt::black)); // band above
    EXPECT_EQ(image.pixelColor(100, 180), QColor(Qt::black)); // band below

    view.resize(100, 25); // a new size needs no call
    const QImage wide = shown(view);
    EXPECT_EQ(wide.pixelColor(5, 12), QColor(Qt::black));
    EXPECT_EQ(wide.pixelColor(30, 12), QColor(Qt::red));
    EXPECT_EQ(wide.pixelColor(70, 12), QColor(Qt::blue));
}

TEST(SimpleMetalRenderer, NothingBeforeASampleAndNullSamplesChangeNothing) {
    auto delegate = std::make_shared<CountingDelegate>();
    SimpleMetalRenderer view;
    view.setDelegate(delegate);
    view.resize(50, 50);
    EXPECT_EQ(shown(view).pixelColor(25, 25), QColor(Qt::black));
    EXPECT_EQ(delegate->drawn, 0);
    view.acceptSample(VideoFrame());
    EXPECT_TRUE(view.sample().isNull());
    EXPECT_EQ(delegate->made, 0);

    view.acceptSample(redBlue(10, 10));
    EXPECT_EQ(delegate->made, 1);
    shown(view);
    EXPECT_EQ(delegate->drawn, 1);
}

namespace {

// Runs the event loop until `done` holds, or a minute passed; whether it holds.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// The regions of the paint events a widget got.
struct PaintWatch : QObject {
    std::vector<QRegion> painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

VideoFrame copyOf(const VideoFrame& frame, std::vector<platform::PixelBuffer::Change> changes) {
    const auto& from = *frame.buffer();
    auto buffer = platform::PixelBuffer::make(from.width(), from.height());
    std::memcpy(buffer->data(), from.data(), from.sizeInBytes());
    buffer->setChanges(std::move(changes));
    return VideoFrame(buffer, frame.presentationTime(), frame.duration());
}

} // namespace

// An output at rest hands the same picture over at every tick: it is not drawn again. A picture that names what
// it changed repaints where that lands in the view; one that does not, the whole view.
TEST(SimpleMetalRenderer, RepaintsOnlyWhatANewPictureChanged) {
    SimpleMetalRenderer view;
    PaintWatch watch;
    view.installEventFilter(&watch);
    view.resize(200, 100);
    const VideoFrame first = redBlue(400, 200);
    view.acceptSample(first);
    view.show();
    ASSERT_TRUE(eventually([&] { return !watch.painted.empty(); })) << "no first paint";
    QCoreApplication::processEvents();
    watch.painted.clear();

    struct Case {
        const char* what;
        std::function<VideoFrame(const VideoFrame& shown)> next;
        // What the repaint must cover, and what it may: none for no repaint at all.
        std::optional<QRect> covers, within;
    };
    const Case cases[] = {
        {"the same picture at a later time",
         [](const VideoFrame& shown) {
             return VideoFrame(shown.buffer(), shown.presentationTime() + platform::MediaTime::make(1, 30),
                               shown.duration());
         },
         std::nullopt, std::nullopt},
        // Half the size in the view: 8 x 8 pixels at (100, 50) land on 4 x 4 at (50, 25).
        {"a picture naming a small change",
         [](const VideoFrame& shown) { return copyOf(shown, {{shown.buffer()->serial(), {QRect(100, 50, 8, 8)}}}); },
         QRect(50, 25, 4, 4), QRect(46, 21, 12, 12)},
        {"a picture naming a change against another one",
         [](const VideoFrame& shown) {
             return copyOf(shown, {{shown.buffer()->serial() + 1000, {QRect(1, 1, 2, 2)}}});
         },
         QRect(0, 0, 200, 100), QRect(0, 0, 200, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.acceptSample(c.next(view.sample()));
        if (!c.covers) {
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_TRUE(watch.painted.empty());
            continue;
        }
        ASSERT_TRUE(eventually([&] { return !watch.painted.empty(); })) << "no paint";
        const QRect painted = watch.painted.front().boundingRect();
        EXPECT_TRUE(painted.contains(*c.covers) && c.within->contains(painted))
            << painted.x() << "," << painted.y() << " " << painted.width() << "x" << painted.height();
        watch.painted.clear();
    }
}

// Every pixel of the view that a new picture changes must lie in the region repainted for it, also where the view
// enlarges the picture many times over and the smooth scaling carries a picture pixel far into its neighbours: a
// pixel outside it stays stale on the screen.
TEST(SimpleMetalRenderer, RepaintsEveryPixelAChangeReaches) {
    struct Case {
        const char* what;
        QSize picture, view;
        QRect change;
        // What the picture says it changed, when not just that: its maker may name areas past its edges.
        std::optional<QRect> named = std::nullopt;
    };
    const Case cases[] = {
        {"enlarged ten times", {40, 20}, {400, 200}, {17, 9, 1, 1}},
        {"enlarged three and a half times, by its corner", {30, 20}, {105, 70}, {29, 19, 1, 1}},
        {"enlarged five times, a row", {16, 8}, {80, 40}, {0, 4, 16, 1}},
        {"made smaller", {400, 200}, {190, 95}, {201, 99, 3, 3}},
        {"at its own size", {64, 48}, {64, 48}, {10, 10, 2, 2}},
        {"naming an area far past its edge", {40, 20}, {400, 200}, {17, 9, 1, 1}, QRect(17, 9, 1000000000, 1)},
        {"naming an area far before its edge", {40, 20}, {400, 200}, {0, 9, 1, 1}, QRect(-999999990, 9, 1000000000, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto noise = [](QSize size, std::uint32_t seed) {
            auto buffer = platform::PixelBuffer::make(size.width(), size.height());
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    reinterpret_cast<std::uint32_t*>(buffer->scanLine(y))[x] = 0xff000000u | (seed >> 8);
                }
            }
            return buffer;
        };
        auto first = noise(c.picture, 7);
        SimpleMetalRenderer view;
        view.resize(c.view);
        view.acceptSample(VideoFrame(first, platform::MediaTime(), platform::MediaTime()));
        view.show();
        QCoreApplication::processEvents();
        const QImage before = shown(view);

        auto next = platform::PixelBuffer::make(c.picture.width(), c.picture.height());
        std::memcpy(next->data(), first->data(), first->sizeInBytes());
        for (int y = c.change.top(); y <= c.change.bottom(); ++y) {
            for (int x = c.change.left(); x <= c.change.right(); ++x)
                reinterpret_cast<std::uint32_t*>(next->scanLine(y))[x] ^= 0x00ffffffu;
        }
        next->setChanges({{first->serial(), {c.named.value_or(c.change)}}});
        PaintWatch watch;
        view.installEventFilter(&watch);
        view.acceptSample(VideoFrame(next, platform::MediaTime(), platform::MediaTime()));
        ASSERT_TRUE(eventually([&] { return !watch.painted.empty(); })) << "no paint";
        view.removeEventFilter(&watch);
        QRegion region;
        for (const QRegion& painted : watch.painted)
            region += painted;

        const QImage after = shown(view);
        int stale = 0, changed = 0;
        QPoint at;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                if (before.pixel(x, y) == after.pixel(x, y))
                    continue;
                ++changed;
                if (!region.contains(QPoint(x, y)) && stale++ == 0)
                    at = QPoint(x, y);
            }
        }
        EXPECT_GT(changed, 0);
        EXPECT_EQ(stale, 0) << "first stale pixel at " << at.x() << "," << at.y();
    }
}

// One 1080p frame of a four-layer scene through the real layer tree and the software renderer, on the calling
// thread. The screen and camera layers take a new frame every render, rotating through four frames each, so every
// render reads pixels that are not in cache, as frames from capture threads would be. Figures mean something only
// from an optimised build; pin the process to one core (taskset -c 2 ...) for the one-core figure.
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/VideoFrame.h"

#include <QLinearGradient>
#include <QPainter>

#include "bench/BenchPictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

using namespace platform;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

VideoFrame paintedFrame(int width, int height, int seed) {
    auto writable = PixelBuffer::writableImage(PixelBuffer::make(width, height));
    QImage& image = writable.image();
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 200, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 70 + 150) % 360, 180, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    for (int x = 0; x < width; x += 37)
        painter.drawLine(x, 0, width - x, height);
    painter.end();
    return VideoFrame(writable.finish(), MediaTime(), MediaTime());
}

// A US Letter page at 144 dpi: white, with bars standing for lines of text, drawn once by the layer's delegate.
struct PageDrawing : LayerDelegate {
    void drawLayer(Layer& layer, QPainter& painter) override {
        const QRectF page(QPointF(0, 0), layer.bounds().size());
        painter.fillRect(page, Qt::white);
        for (int line = 0; line < 40; ++line)
            painter.fillRect(QRectF(120, 150 + line * 34, 700 + (line * 53) % 280, 16), Qt::black);
    }
};

// Places a layer of `size` with its centre at `centre` (canvas units, bottom-left origin) at `scale`, as the
// composition's layout does: default position and anchor, transform = scale then translate.
void place(Layer& layer, QSizeF size, QPointF centre, double scale) {
    layer.setBounds(QRectF(QPointF(0, 0), size));
    layer.setTransform(LayerTransform::scale(scale, scale).concat(LayerTransform::translation(centre.x(), centre.y())));
    layer.setCornerRadius(5.0);
}

void FourLayerScene1080p(benchmark::State& state) {
    auto root = Layer::make(QStringLiteral("base2"));
    root->setBackgroundColor(Qt::black);
    root->setFrame(QRectF(0, 0, kWidth, kHeight));

    auto screen = std::make_shared<LatestFrameLayer>();
    place(*screen, QSizeF(1920, 1080), QPointF(960, 540), 1.0);
    screen->setOpaque(true);
    screen->setZPosition(0);

    auto camera = std::make_shared<LatestFrameLayer>();
    place(*camera, QSizeF(1280, 720), QPointF(1600, 200), 0.3);
    camera->setOpaque(true);
    camera->setZPosition(1);

    auto still = Layer::make();
    place(*still, QSizeF(800, 600), QPointF(300, 850), 0.5);
    still->setContentsImage(stillWithAlpha());
    still->setZPosition(2);

    auto pageDrawing = std::make_shared<PageDrawing>();
    auto page = Layer::make();
    place(*page, QSizeF(612 * 2, 792 * 2), QPointF(1000, 600), 0.4);
    page->setBackgroundColor(Qt::white);
    page->setDelegate(pageDrawing);
    page->setNeedsDisplay();
    page->setZPosition(3);

    for (const auto& layer : {std::static_pointer_cast<Layer>(screen), std::static_pointer_cast<Layer>(camera), still, page})
        root->addSublayer(layer);

    std::array<VideoFrame, 4> screenFrames;
    std::array<VideoFrame, 4> cameraFrames;
    for (int i = 0; i < 4; ++i) {
        screenFrames[std::size_t(i)] = paintedFrame(1920, 1080, i);
        cameraFrames[std::size_t(i)] = paintedFrame(1280, 720, i + 4);
    }

    SoftwareLayerRenderer renderer(QSize(kWidth, kHeight));
    const Instant at = Scheduler::defaultScheduler()->now();
    renderer.render(*root, at); // lays out and draws the page once
    std::size_t next = 0;
    for (auto _ : state) {
        screen->enqueue(screenFrames[next]);
        camera->enqueue(cameraFrames[next]);
        next = (next + 1) % 4;
        auto frame = renderer.render(*root, at);
        benchmark::DoNotOptimize(frame->data());
    }
    state.counters["allocations"] = double(renderer.pool().statistics().allocations);
}
// The warm-up lets the scaled copies of the still and the page be made (on the renderer's scaling thread, at a lower
// priority: on one core that takes a while): the figure is the steady frame's.
BENCHMARK(FourLayerScene1080p)->MinWarmUpTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same screen and two windows at rest but for a 7 x 7 level meter on the screen, which changes every frame:
// each frame is drawn over the last one where the meter lands, from a pool buffer that held an earlier frame.
// Beside it, the whole redraw of the same scene (ScaledRoundedWindows1080p draws everything new every frame).
void SmallChangeOnAScreen1080p(benchmark::State& state) {
    auto root = Layer::make(QStringLiteral("base2"));
    root->setBackgroundColor(Qt::black);
    root->setFrame(QRectF(0, 0, kWidth, kHeight));
    auto screen = std::make_shared<LatestFrameLayer>();
    place(*screen, QSizeF(1920, 1080), QPointF(960, 540), 1.0);
    screen->setOpaque(true);
    root->addSublayer(screen);
    for (const auto& [size, centre] : {std::pair{QSizeF(700, 480), QPointF(560, 480)},
                                       std::pair{QSizeF(640, 420), QPointF(1380, 620)}}) {
        auto window = std::make_shared<LatestFrameLayer>();
        place(*window, size, centre, 1.5);
        window->setMasksToBounds(true);
        window->enqueue(paintedFrame(int(size.width()), int(size.height()), 3));
        root->addSublayer(window);
    }
    PixelBufferPool screens(1920, 1080);
    std::shared_ptr<const PixelBuffer> shown = paintedFrame(1920, 1080, 1).buffer();
    screen->enqueue(VideoFrame(shown, {}, {}));

    SoftwareLayerRenderer renderer(QSize(kWidth, kHeight));
    const Instant at = Scheduler::defaultScheduler()->now();
    std::shared_ptr<PixelBuffer> last = renderer.render(*root, at);
    std::uint32_t level = 0;
    std::int64_t whole = 0;
    for (auto _ : state) {
        // The screen's next picture, as the screen source makes it: the meter read into a copy of the last one.
        auto next = screens.createCopy(*shown);
        level = (level + 40) & 0xff;
        const QRect meter(1800, 1040, 7, 7);
        for (int y = meter.top(); y <= meter.bottom(); ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(next->scanLine(y)) + meter.left(), meter.width(),
                        0xff000000u | level << 8);
        next->setChanges({{shown->serial(), {meter}}});
        shown = next;
        screen->enqueue(VideoFrame(shown, {}, {}));

        const auto snapshot = LayerSnapshot::take(*root);
        auto target = renderer.pool().createCopy(*last);
        const auto drawn = renderer.renderChangesInto(*snapshot, snapshot->sample(at), at, *last, *target);
        // Drawn whole: the windows' scaled copies coming in (the warm-up lets them).
        whole += !drawn;
        last = std::move(target);
        benchmark::DoNotOptimize(last->data());
    }
    state.counters["whole"] = double(whole);
}
// The warm-up lets the windows' scaled copies be made: the figure is the steady frame's.
BENCHMARK(SmallChangeOnAScreen1080p)->MinWarmUpTime(1.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A screen and two windows enlarged 1.5x, as the composition styles its inputs: rounded corners that cut what is
// drawn, pictures fitted with their aspect kept, windows not marked opaque (their images carry alpha). Every input
// takes a new frame every render, as live captures do.
void ScaledRoundedWindows1080p(benchmark::State& state) {
    auto root = Layer::make(QStringLiteral("base2"));
    root->setBackgroundColor(Qt::black);
    root->setFrame(QRectF(0, 0, kWidth, kHeight));

    auto styled = [&](QSizeF size, QPointF centre, double scale, double z) {
        auto layer = std::make_shared<LatestFrameLayer>();
        place(*layer, size, centre, scale);
        layer->setMasksToBounds(true);
        layer->setContentsGravity(ContentsGravity::ResizeAspect);
        layer->setZPosition(z);
        root->addSublayer(layer);
        return layer;
    };
    auto screen = styled(QSizeF(1920, 1080), QPointF(960, 540), 1.0, 0);
    screen->setOpaque(true);
    auto left = styled(QSizeF(700, 480), QPointF(560, 480), 1.5, 1);
    auto right = styled(QSizeF(640, 420), QPointF(1380, 620), 1.5, 2);

    std::array<VideoFrame, 4> screenFrames, leftFrames, rightFrames;
    for (int i = 0; i < 4; ++i) {
        screenFrames[std::size_t(i)] = paintedFrame(1920, 1080, i);
        leftFrames[std::size_t(i)] = paintedFrame(700, 480, i + 4);
        rightFrames[std::size_t(i)] = paintedFrame(640, 420, i + 8);
    }

    SoftwareLayerRenderer renderer(QSize(kWidth, kHeight));
    const Instant at = Scheduler::defaultScheduler()->now();
    std::size_t next = 0;
    for (auto _ : state) {
        screen->enqueue(screenFrames[next]);
        left->enqueue(leftFrames[next]);
        right->enqueue(rightFrames[next]);
        next = (next + 1) % 4;
        auto frame = renderer.render(*root, at);
        benchmark::DoNotOptimize(frame->data());
    }
}
BENCHMARK(ScaledRoundedWindows1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

// Scene switches between two scenes of large stills (photos of 3000 x 2000 shown at a third, as the composition
// places them): each iteration switches and renders the first 8 frames of the new scene, as the output does after
// a switch. longest_frame_ms is the longest single render on this thread: a render past a frame's period (33 ms
// at 30 fps) is a frame the output misses.
void SceneSwitchWithLargeStills1080p(benchmark::State& state) {
    auto scene = [](int seed) {
        auto root = Layer::make(QStringLiteral("base2"));
        root->setBackgroundColor(Qt::black);
        root->setFrame(QRectF(0, 0, kWidth, kHeight));
        for (int i = 0; i < 2; ++i) {
            auto still = Layer::make();
            place(*still, QSizeF(3000, 2000), QPointF(500 + 900 * i, 540), 1.0 / 3);
            still->setContents(paintedFrame(3000, 2000, seed + i).buffer());
            still->setOpaque(true);
            still->setZPosition(i);
            root->addSublayer(still);
        }
        return root;
    };
    const std::array<std::shared_ptr<Layer>, 2> scenes{scene(1), scene(3)};
    SoftwareLayerRenderer renderer(QSize(kWidth, kHeight));
    const Instant at = Scheduler::defaultScheduler()->now();
    double longest = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        Layer& root = *scenes[next];
        next = 1 - next;
        for (int frame = 0; frame < 8; ++frame) {
            const auto start = std::chrono::steady_clock::now();
            auto drawn = renderer.render(root, at);
            benchmark::DoNotOptimize(drawn->data());
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["longest_frame_ms"] = longest;
}
BENCHMARK(SceneSwitchWithLargeStills1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

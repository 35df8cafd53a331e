// Drawing only what changed must give the very pixels a whole redraw gives: each case draws a scene, changes it,
// draws again over the first frame, and compares that with the same scene drawn whole by a renderer of its own.
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/Transaction.h"
#include "PartialRedrawSupport.h"
#include "Platform/Media/VideoFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {

using partial_redraw::firstDifference;
using partial_redraw::withoutAnimation;

constexpr QSize kFrame(320, 180);
constexpr QSize kPicture(640, 360);

// A picture whose every pixel differs from its neighbours, so that any pixel sampled from the wrong place shows.
std::shared_ptr<PixelBuffer> noise(QSize size, std::uint32_t seed) {
    auto buffer = PixelBuffer::make(size.width(), size.height());
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(buffer->scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = 0xff000000u | (state >> 8);
        }
    }
    return buffer;
}

// `from` with `area` painted another colour, saying so against `from`.
std::shared_ptr<PixelBuffer> changed(const PixelBuffer& from, const QRect& area, std::uint32_t argb, bool say = true) {
    auto buffer = PixelBuffer::make(from.width(), from.height());
    std::memcpy(buffer->data(), from.data(), from.sizeInBytes());
    const QRect cut = area.intersected(QRect(QPoint(0, 0), from.size()));
    for (int y = cut.top(); y <= cut.bottom(); ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(buffer->scanLine(y)) + cut.left(), cut.width(), argb);
    if (say)
        buffer->setChanges({{from.serial(), {area}}});
    return buffer;
}

// A scene of a live picture (scaled by an uneven factor to an uneven place, its corners rounded), partly under
// a half-transparent strip and an opaque box, over a still and a background.
struct Scene {
    std::shared_ptr<Layer> root = Layer::make("base2");
    std::shared_ptr<LatestFrameLayer> screen = std::make_shared<LatestFrameLayer>();
    std::shared_ptr<Layer> strip = Layer::make();
    std::shared_ptr<Layer> box = Layer::make();
    std::shared_ptr<Layer> still = Layer::make();
    std::shared_ptr<PixelBuffer> picture = noise(kPicture, 1);

    Scene() {
        withoutAnimation([&] {
            root->setFrame(QRectF(QPointF(0, 0), QSizeF(kFrame)));
            root->setBackgroundColor(QColor(20, 40, 60));
            still->setFrame({10.5, 100.25, 90.3, 61.7});
            still->setContents(noise({200, 150}, 2));
            still->setOpaque(true);
            screen->setFrame({30.4, 12.7, 171.3, 96.9});
            screen->setCornerRadius(9.5);
            screen->setMasksToBounds(true);
            screen->setOpaque(true);
            strip->setFrame({0, 60.5, 320, 20.25});
            strip->setBackgroundColor(QColor(255, 255, 255, 128));
            box->setFrame({150.6, 50.2, 40, 30});
            box->setBackgroundColor(QColor(200, 10, 10));
            root->addSublayer(still);
            root->addSublayer(screen);
            root->addSublayer(strip);
            root->addSublayer(box);
        });
        show(picture);
    }

    void show(std::shared_ptr<PixelBuffer> next) {
        picture = std::move(next);
        screen->enqueue(VideoFrame(picture, MediaTime(), MediaTime()));
    }
};

class PartialRedraw : public ::testing::Test {
protected:
    VirtualClock clock;
    // Never drained: no scaled copy of the still is made, in either renderer.
    std::shared_ptr<ManualQueue> scaling = std::make_shared<ManualQueue>("scaling");
    SoftwareLayerRenderer renderer{kFrame};
    Scene scene;

    void SetUp() override { renderer.setScalingQueue(scaling); }

    std::shared_ptr<PixelBuffer> whole() {
        SoftwareLayerRenderer fresh(kFrame);
        fresh.setScalingQueue(scaling);
        return fresh.render(*LayerSnapshot::take(*scene.root), clock.now());
    }

    // Draws the scene again over `previous`: the areas drawn, and the picture (`previous` when none was drawn).
    struct Redrawn {
        std::optional<std::vector<QRect>> areas;
        std::shared_ptr<const PixelBuffer> frame;
    };
    // `copied`: into a buffer the pool brought up to date from an earlier frame (PixelBufferPool::createCopy).
    Redrawn redraw(const std::shared_ptr<PixelBuffer>& previous, bool copied = false) {
        const auto snapshot = LayerSnapshot::take(*scene.root);
        auto target = copied ? renderer.pool().createCopy(*previous) : renderer.makeTarget();
        Redrawn result;
        result.areas = renderer.renderChangesInto(*snapshot, snapshot->sample(clock.now()), clock.now(), *previous,
                                                  *target);
        result.frame = result.areas && result.areas->empty() ? previous : target;
        return result;
    }

    static std::int64_t pixels(const std::vector<QRect>& areas) {
        std::int64_t sum = 0;
        for (const QRect& area : areas)
            sum += std::int64_t(area.width()) * area.height();
        return sum;
    }
};

} // namespace

TEST_F(PartialRedraw, EachChangeRedrawsOnlyItsAreaAndComesOutAsAWholeRedraw) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        // The most frame pixels the redraw may touch.
        std::int64_t mostPixels;
    };
    const std::uint32_t green = 0xff00ff00u;
    const Case cases[] = {
        // About 1/3.7 of the picture's scale: 7 x 7 picture pixels land on two frame pixels, plus the sampling's
        // reach.
        {"a small change in the middle", [&](Scene& s) { s.show(changed(*s.picture, {300, 170, 7, 7}, green)); },
         10 * 10},
        {"a change under the half-transparent strip",
         [&](Scene& s) { s.show(changed(*s.picture, {100, 130, 9, 9}, green)); }, 10 * 10},
        {"a change at the picture's rounded corner",
         [&](Scene& s) { s.show(changed(*s.picture, {0, 0, 12, 12}, green)); }, 12 * 12},
        {"a change at the far edge", [&](Scene& s) { s.show(changed(*s.picture, {633, 353, 7, 7}, green)); },
         10 * 10},
        {"a change under the opaque box",
         [&](Scene& s) { s.show(changed(*s.picture, {470, 195, 100, 18}, green)); }, 33 * 12},
        {"two changes far apart",
         [&](Scene& s) {
             auto first = changed(*s.picture, {20, 300, 5, 5}, green, false);
             auto both = changed(*first, {600, 30, 5, 5}, green, false);
             both->setChanges({{s.picture->serial(), {{20, 300, 5, 5}, {600, 30, 5, 5}}}});
             s.show(std::move(both));
         },
         2 * 8 * 8},
        {"a picture that says nothing of what changed",
         [&](Scene& s) { s.show(changed(*s.picture, {300, 170, 7, 7}, green, false)); }, 173 * 99},
        {"a box moved while the picture changes",
         [&](Scene& s) {
             withoutAnimation([&] { s.box->setPosition(s.box->position() + QPointF(-30.3, 12.1)); });
             s.show(changed(*s.picture, {300, 170, 7, 7}, green));
         },
         10 * 10 + 72 * 43},
        {"a box removed while the picture changes",
         [&](Scene& s) {
             withoutAnimation([&] { s.box->removeFromSuperlayer(); });
             s.show(changed(*s.picture, {300, 170, 7, 7}, green));
         },
         10 * 10 + 42 * 32},
        {"a layer added over the picture",
         [&](Scene& s) {
             withoutAnimation([&] {
                 auto dot = Layer::make();
                 dot->setFrame({150.5, 90.5, 6, 6});
                 dot->setBackgroundColor(QColor(0, 0, 255, 200));
                 s.root->addSublayer(dot);
             });
         },
         8 * 8},
        {"the picture made half transparent",
         [&](Scene& s) { withoutAnimation([&] { s.screen->setOpacity(0.5); }); }, 173 * 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene fresh;
        std::swap(scene, fresh);
        const auto first = renderer.render(*LayerSnapshot::take(*scene.root), clock.now());
        c.change(scene);
        const Redrawn again = redraw(first);
        ASSERT_TRUE(again.areas) << "drawn whole";
        EXPECT_LE(pixels(*again.areas), c.mostPixels);
        EXPECT_EQ(firstDifference(*again.frame, *whole()), "");
    }
}

// Frame after frame, each drawn over the last: into a plain pool buffer (the last frame copied in), or into one
// the pool brought up to date from the frame it held before (only the areas named since copied in), which works
// only when each frame names what it changed.
TEST_F(PartialRedraw, EachChangeBuildsOnTheLastPartialFrame) {
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "over an earlier frame" : "over a copy of the last frame");
        Scene fresh;
        std::swap(scene, fresh);
        auto frame = renderer.render(*LayerSnapshot::take(*scene.root), clock.now());
        std::vector<std::shared_ptr<const PixelBuffer>> kept; // the last two, as a preview and a writer hold them
        for (int i = 0; i < 8; ++i) {
            scene.show(changed(*scene.picture, {40 + 70 * i, 30 + 40 * i, 7, 7}, 0xff000000u | (0x331100u * i)));
            const Redrawn again = redraw(frame, copied);
            ASSERT_TRUE(again.areas && !again.areas->empty()) << i;
            ASSERT_EQ(firstDifference(*again.frame, *whole()), "") << i;
            const auto named = again.frame->changedSince(frame->serial());
            ASSERT_TRUE(named) << i;
            EXPECT_EQ(*named, *again.areas) << i;
            kept.push_back(frame);
            if (kept.size() > 2)
                kept.erase(kept.begin());
            frame = std::const_pointer_cast<PixelBuffer>(again.frame);
        }
        if (copied) {
            EXPECT_LE(renderer.pool().statistics().allocations, 5) << "earlier frames were not drawn over";
        }
    }
}

// A picture whose change names an earlier picture than the one drawn last says nothing of the pictures between.
TEST_F(PartialRedraw, AChangeAgainstAPictureNotDrawnRedrawsThePictureWhole) {
    const auto first = renderer.render(*LayerSnapshot::take(*scene.root), clock.now());
    const auto shown = scene.picture;
    auto skipped = changed(*shown, {10, 10, 50, 50}, 0xff0000ffu);
    auto next = changed(*skipped, {300, 170, 7, 7}, 0xff00ff00u);
    scene.show(next);
    const Redrawn again = redraw(first);
    ASSERT_TRUE(again.areas);
    EXPECT_GT(pixels(*again.areas), 160 * 90);
    EXPECT_EQ(firstDifference(*again.frame, *whole()), "");
}

TEST_F(PartialRedraw, NothingChangedDrawsNothing) {
    const auto first = renderer.render(*LayerSnapshot::take(*scene.root), clock.now());
    // A new snapshot of the same tree, and a new picture that says it is the same.
    auto same = changed(*scene.picture, {}, 0);
    same->setChanges({{scene.picture->serial(), {}}});
    scene.show(same);
    const Redrawn again = redraw(first);
    ASSERT_TRUE(again.areas);
    EXPECT_TRUE(again.areas->empty());
    EXPECT_EQ(again.frame, first);
    // The frame drawn last is still `first`: the next change builds on it.
    scene.show(changed(*scene.picture, {300, 170, 7, 7}, 0xff00ff00u));
    const Redrawn next = redraw(first);
    ASSERT_TRUE(next.areas && !next.areas->empty());
    EXPECT_EQ(firstDifference(*next.frame, *whole()), "");
}

TEST_F(PartialRedraw, AFrameNotDrawnLastIsRedrawnWhole) {
    const auto older = renderer.render(*LayerSnapshot::take(*scene.root), clock.now());
    const auto last = renderer.render(*LayerSnapshot::take(*scene.root), clock.now());
    scene.show(changed(*scene.picture, {300, 170, 7, 7}, 0xff00ff00u));
    EXPECT_FALSE(redraw(older).areas);
    EXPECT_EQ(firstDifference(*redraw(last).frame, *whole()), "");
}

// Once a scaled copy is made it shows instead of the direct samples: that is a change of what it shows.
TEST_F(PartialRedraw, AScaledCopyComingInRedrawsTheStill) {
    auto frame = renderer.render(*LayerSnapshot::take(*scene.root), clock.now());
    for (int i = 0; i < 2; ++i) {
        const Redrawn again = redraw(frame);
        ASSERT_TRUE(again.areas);
        frame = std::const_pointer_cast<PixelBuffer>(again.frame);
    }
    // The still's copy, and the screen's: its picture stayed the same too.
    ASSERT_EQ(scaling->drain(), 2u);
    const Redrawn withCopy = redraw(frame);
    ASSERT_TRUE(withCopy.areas);
    EXPECT_GE(pixels(*withCopy.areas), 90 * 62);
    // The reference is this renderer's whole redraw, with the copy: a fresh renderer has none yet.
    auto reference = renderer.makeTarget();
    const auto snapshot = LayerSnapshot::take(*scene.root);
    renderer.renderInto(*snapshot, clock.now(), *reference);
    EXPECT_EQ(firstDifference(*withCopy.frame, *reference), "");
}

// Many frames of random changes to a layer tree, each drawn only where it changed over the frame before, must each
// come out pixel for pixel as a whole redraw by a renderer that never drew anything before. Seeded: a failure names
// its seed and frame, and comes back the same.
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/Transaction.h"
#include "PartialRedrawSupport.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/VideoFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace platform;

// Named: the folder's tests compile together.
namespace random_redraw {

using partial_redraw::firstDifference;
using partial_redraw::withoutAnimation;

// A live feed whose pictures come from a pool small enough to hand each buffer out again soon, each made as a copy
// of the last (PixelBufferPool::createCopy) with a change painted over it. `truth` is what the picture must hold,
// kept apart from the pool, so that a copy the pool left stale in some area shows.
struct Feed {
    std::mt19937& random;
    QSize size;
    std::unique_ptr<PixelBufferPool> pool;
    std::shared_ptr<PixelBuffer> picture;
    std::vector<std::uint32_t> truth;
    std::vector<std::shared_ptr<PixelBuffer>> kept; // as a consumer holds a few, so buffers skip generations

    Feed(std::mt19937& r, QSize s) : random(r) { restart(s); }

    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); }

    void restart(QSize s) {
        size = s;
        kept.clear();
        picture.reset();
        pool = std::make_unique<PixelBufferPool>(s.width(), s.height());
        truth.assign(std::size_t(s.width()) * std::size_t(s.height()), 0);
        for (std::uint32_t& pixel : truth)
            pixel = 0xff000000u | (std::uint32_t(random()) & 0xffffffu);
        picture = pool->create();
        for (int y = 0; y < s.height(); ++y)
            std::memcpy(picture->scanLine(y), truth.data() + std::size_t(y) * std::size_t(s.width()),
                        std::size_t(s.width()) * 4);
    }

    // The next picture: a few areas painted (some off the picture's edges), named as its changes or not.
    void next(bool name) {
        auto buffer = pool->createCopy(*picture);
        std::vector<QRect> areas;
        for (int n = pick(0, 3); n-- > 0;) {
            const QRect area(pick(-4, size.width()), pick(-4, size.height()), pick(0, size.width() / 3 + 2),
                             pick(0, size.height() / 3 + 2));
            const std::uint32_t colour = std::uint32_t(random()) | 0xff000000u;
            const QRect cut = area.intersected(QRect(QPoint(0, 0), size));
            for (int y = cut.top(); y <= cut.bottom(); ++y) {
                for (int x = cut.left(); x <= cut.right(); ++x) {
                    truth[std::size_t(y) * std::size_t(size.width()) + std::size_t(x)] = colour;
                    reinterpret_cast<std::uint32_t*>(buffer->scanLine(y))[x] = colour;
                }
            }
            areas.push_back(area);
        }
        if (name)
            buffer->setChanges(PixelBuffer::changesFrom(*picture, areas));
        else
            buffer->setChanges({});
        kept.push_back(picture);
        if (kept.size() > std::size_t(pick(0, 6)))
            kept.erase(kept.begin());
        picture = std::move(buffer);
    }

    // Where the picture differs from what it must hold, as text; empty when it holds it.
    std::string stale() const {
        for (int y = 0; y < size.height(); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(picture->scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                if (row[x] != truth[std::size_t(y) * std::size_t(size.width()) + std::size_t(x)])
                    return "picture pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
        return {};
    }
};

struct Tree {
    std::mt19937 random;
    QSize frame;
    std::shared_ptr<Layer> root = Layer::make();
    std::shared_ptr<LatestFrameLayer> screen = std::make_shared<LatestFrameLayer>();
    Feed feed;
    std::vector<std::shared_ptr<Layer>> layers; // every layer but the root and the screen, in or out of the tree

    Tree(std::uint32_t seed, QSize f) : random(seed), frame(f), feed(random, {int(random() % 90) + 7, int(random() % 70) + 5}) {
        withoutAnimation([&] {
            root->setFrame(QRectF(QPointF(0, 0), QSizeF(frame)));
            root->setBackgroundColor(QColor(20, 40, 60));
            screen->setFrame(place());
            root->addSublayer(screen);
        });
        show();
    }

    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); }
    double real(double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    QRectF place() {
        return {real(-20, frame.width()), real(-20, frame.height()), real(0.5, frame.width() * 0.8),
                real(0.5, frame.height() * 0.8)};
    }
    QColor colour() { return QColor(pick(0, 255), pick(0, 255), pick(0, 255), chance(50) ? 255 : pick(0, 255)); }
    std::shared_ptr<Layer> any() { return layers.empty() ? nullptr : layers[std::size_t(pick(0, int(layers.size()) - 1))]; }
    std::shared_ptr<Layer> container() {
        std::vector<std::shared_ptr<Layer>> in{root};
        for (const auto& layer : layers) {
            if (layer->superlayer())
                in.push_back(layer);
        }
        return in[std::size_t(pick(0, int(in.size()) - 1))];
    }

    void show() { screen->enqueue(VideoFrame(feed.picture, MediaTime(), MediaTime())); }

    std::shared_ptr<PixelBuffer> still() {
        const int w = pick(1, 40), h = pick(1, 30);
        auto buffer = PixelBuffer::make(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                reinterpret_cast<std::uint32_t*>(buffer->scanLine(y))[x] =
                    chance(80) ? (0xff000000u | std::uint32_t(random())) : 0x40102030u;
        }
        return buffer;
    }

    // One random change; its name, for the failure message.
    std::string change() {
        const int what = pick(0, 15);
        std::string name;
        withoutAnimation([&] {
            auto layer = any();
            switch (what) {
            case 0: {
                auto added = Layer::make();
                added->setFrame(place());
                if (chance(70))
                    added->setBackgroundColor(colour());
                if (chance(40))
                    added->setContents(still());
                if (chance(30))
                    added->setCornerRadius(real(0, 20));
                added->setMasksToBounds(chance(40));
                added->setOpaque(chance(30));
                if (chance(10))
                    added->setFrame(QRectF(QPointF(0, 0), QSizeF(frame))); // covers the frame
                container()->addSublayer(added);
                layers.push_back(added);
                name = "add";
                break;
            }
            case 1:
                if (layer)
                    layer->removeFromSuperlayer();
                name = "remove";
                break;
            case 2:
                if (layer)
                    layer->setPosition(layer->position() + QPointF(real(-15, 15), real(-15, 15)));
                name = "move";
                break;
            case 3:
                if (layer)
                    layer->setBounds(QRectF(0, 0, real(0, frame.width()), real(0, frame.height())));
                name = "resize";
                break;
            case 4:
                if (layer)
                    layer->setBackgroundColor(colour());
                name = "restyle";
                break;
            case 5:
                if (layer)
                    layer->setOpacity(chance(20) ? 0.0 : real(0, 1));
                name = "opacity";
                break;
            case 6:
                if (layer)
                    layer->setCornerRadius(real(0, 25));
                name = "corners";
                break;
            case 7:
                if (layer)
                    layer->setMasksToBounds(!layer->masksToBounds());
                name = "mask";
                break;
            case 8: {
                // Reordered: taken out and put back elsewhere among its siblings, or moved to another superlayer.
                auto target = layer ? layer : std::static_pointer_cast<Layer>(screen);
                auto into = container();
                bool inside = false;
                for (auto up = into; up; up = up->superlayer())
                    inside = inside || up == target;
                if (inside)
                    into = root;
                target->removeFromSuperlayer();
                into->insertSublayer(target, std::size_t(pick(0, int(into->sublayers().size()))));
                name = "reorder";
                break;
            }
            case 9: {
                auto target = layer && chance(50) ? layer : std::static_pointer_cast<Layer>(screen);
                target->setTransform(chance(30) ? LayerTransform::identity()
                                                : LayerTransform::scale(real(0.3, 2.5) * (chance(20) ? -1 : 1),
                                                                        real(0.3, 2.5) * (chance(20) ? -1 : 1)));
                name = "scale";
                break;
            }
            case 10:
                if (layer)
                    layer->setHidden(!layer->isHidden());
                name = "hide";
                break;
            case 11:
                if (layer)
                    layer->setContents(chance(30) ? nullptr : still());
                name = "contents";
                break;
            case 12:
                screen->setFrame(place());
                name = "move the screen";
                break;
            default:
                break;
            }
        });
        if (!name.empty())
            return name;
        // The live picture: most often a small change it names; else one it does not name, a picture that says it
        // is the same, or a feed restarted at another size.
        const int how = pick(0, 9);
        if (how < 6) {
            feed.next(true);
            name = "live, named";
        } else if (how < 8) {
            feed.next(false);
            name = "live, not named";
        } else {
            feed.restart({pick(1, 120), pick(1, 90)});
            name = "live, restarted at another size";
        }
        show();
        return name;
    }
};

} // namespace random_redraw

TEST(PartialRedrawRandom, EveryFrameDrawnInPartIsTheWholeRedraw) {
    struct Case {
        std::uint32_t seed;
        QSize frame;
        int frames;
    };
    const Case cases[] = {
        {1, {97, 61}, 250}, {2, {160, 90}, 250}, {3, {1, 1}, 60}, {4, {33, 200}, 200}, {5, {128, 72}, 250},
        {6, {201, 3}, 120}, {7, {64, 64}, 250},  {8, {97, 61}, 250},
        // The widest and the tallest frames there are.
        {9, {16384, 2}, 40}, {10, {3, 16384}, 30},
    };
    std::vector<Case> many(std::begin(cases), std::end(cases));
    // And frames of many sizes, odd ones most.
    for (std::uint32_t seed = 100; seed < 140; ++seed)
        many.push_back({seed, {int(seed * 37 % 150) + 1, int(seed * 7 % 100) + 1}, 150});
    VirtualClock clock;
    // Without scaled copies the reference is a renderer that never drew before; with them (made between frames) it
    // is a twin that drew every frame whole, so that both show the same copies.
    for (const bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "with scaled copies" : "without scaled copies");
        for (const Case& c : many) {
            auto scaling = std::make_shared<ManualQueue>("scaling");
            auto twinScaling = std::make_shared<ManualQueue>("twin scaling");
            random_redraw::Tree tree(c.seed, c.frame);
            SoftwareLayerRenderer renderer(c.frame);
            renderer.setScalingQueue(scaling);
            SoftwareLayerRenderer twin(c.frame);
            twin.setScalingQueue(twinScaling);
            auto frame = renderer.render(*LayerSnapshot::take(*tree.root), clock.now());
            twin.render(*LayerSnapshot::take(*tree.root), clock.now());
            int partial = 0;
            std::vector<std::shared_ptr<const PixelBuffer>> held; // a writer and a preview still holding frames
            std::string history;
            for (int i = 0; i < c.frames; ++i) {
                for (int n = tree.pick(1, 3); n-- > 0;)
                    history += tree.change() + "; ";
                ASSERT_EQ(tree.feed.stale(), "") << "seed " << c.seed << ", frame " << i << ": " << history;
                const auto snapshot = LayerSnapshot::take(*tree.root);
                const auto sample = snapshot->sample(clock.now());
                // Into a plain buffer, one the pool brought up to date from an earlier frame, or the last frame.
                const int into = tree.pick(0, 2);
                std::shared_ptr<PixelBuffer> target = into == 0   ? renderer.makeTarget()
                                                      : into == 1 ? renderer.pool().createCopy(*frame)
                                                                  : frame;
                const auto areas = renderer.renderChangesInto(*snapshot, sample, clock.now(), *frame, *target);
                if (areas)
                    ++partial;
                if (!(areas && areas->empty()))
                    frame = target;

                auto whole = twin.makeTarget();
                if (copies) {
                    twin.renderInto(*snapshot, sample, clock.now(), *whole);
                } else {
                    SoftwareLayerRenderer fresh(c.frame);
                    fresh.setScalingQueue(twinScaling);
                    fresh.renderInto(*snapshot, sample, clock.now(), *whole);
                }
                ASSERT_EQ(random_redraw::firstDifference(*frame, *whole), "")
                    << "seed " << c.seed << ", frame " << i << ": " << history;
                history.clear();
                if (copies) {
                    ASSERT_EQ(scaling->drain(), twinScaling->drain()) << "seed " << c.seed << ", frame " << i;
                } else {
                    scaling->discard();
                    twinScaling->discard();
                }
                held.push_back(frame);
                if (held.size() > 2)
                    held.erase(held.begin());
            }
            EXPECT_GT(partial, c.frames / 4) << "seed " << c.seed << ": hardly any frame was drawn in part";
        }
    }
}

// The layout and the renderer together: a composed scene of solid-colour streams drawn small. Offsets are
// fractions of the canvas from its centre, x right and y down; the renderer flips the bottom-left layout once.

#include "MBWVideo2/Composition/Layers/ResponsiveLayerLayout2.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using platform::Layer;

struct SceneStream {
    QUuid id;
    StreamPlacement placement;
    QColor colour;
};

struct SceneState {
    std::vector<SceneStream> streams;
};

std::optional<StreamPlacement> visibleStreamPlacement(const SceneState& state, const QUuid& id) {
    for (const SceneStream& stream : state.streams)
        if (stream.id == id)
            return stream.placement;
    return std::nullopt;
}

struct Settings {
    QSizeF targetFrameSize;
};

constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

std::uint32_t pixel(const platform::PixelBuffer& frame, int x, int y) {
    std::uint32_t value;
    std::memcpy(&value, frame.scanLine(y) + x * 4, 4);
    return value;
}

// A composition in miniature: root "base2" on black, one layer per stream with z = its list position, the
// layers added in reverse so that only z can put later streams on top.
class ComposedScene : public ::testing::Test {
protected:
    void SetUp() override {
        root_->setBackgroundColor(Qt::black);
        root_->setLayoutManager(layout_);
        for (int position = int(streams_.size()); position >= 1; --position) {
            const SceneStream& stream = streams_[position - 1];
            auto layer = Layer::make(stream.id.toString(QUuid::WithoutBraces).toUpper());
            layer->setBackgroundColor(stream.colour);
            layer->setZPosition(position);
            root_->addSublayer(layer);
        }
        layOut();
    }
    void layOut() {
        layout_->layoutSublayers(*root_);
        for (const auto& layer : root_->sublayers())
            layout_->layoutSublayers(*layer);
    }
    std::shared_ptr<platform::PixelBuffer> render() { return renderer_.render(*root_, clock_.now()); }

    platform::VirtualClock clock_;
    // 1920 x 1080 streams: a full-canvas red one; a green 1280 x 720 one at half size, right of and below the
    // centre; a blue 800 x 600 one at half size on the same centre.
    std::vector<SceneStream> streams_{
        {QUuid::createUuid(), {{1920, 1080}, {0, 0}, {1, 1}}, Qt::red},
        {QUuid::createUuid(), {{1280, 720}, {0.25, 0.25}, {0.5, 0.5}}, Qt::green},
        {QUuid::createUuid(), {{800, 600}, {0.25, 0.25}, {0.5, 0.5}}, Qt::blue},
    };
    platform::CurrentValueSubject<SceneState> state_{SceneState{streams_}};
    std::shared_ptr<ResponsiveLayerLayout2<SceneState, Settings>> layout_ =
        ResponsiveLayerLayout2<SceneState, Settings>::make(Settings{{1920, 1080}}, state_);
    std::shared_ptr<Layer> root_ = Layer::make(QStringLiteral("base2"));
    platform::SoftwareLayerRenderer renderer_{QSize(192, 108)};
};

// In the picture (top-left origin, a tenth of the canvas): green covers (112..176, 63..99), centred on
// (144, 81) in the lower right; blue covers (124..164, 66..96) on the same centre.
TEST_F(ComposedScene, EachColourWhereTheLayoutPutsItLaterStreamsOnTop) {
    const auto frame = render();
    struct Probe {
        int x, y;
        std::uint32_t colour;
    };
    const Probe probes[] = {
        {20, 20, kRed},    // only the full-canvas stream
        {144, 81, kBlue},  // the centre of both small streams: the later one
        {114, 65, kGreen}, // the green stream outside the blue one
        {170, 97, kGreen},
        {144, 55, kRed},   // above them: a positive offset height is lower in the picture
        {100, 81, kRed},   // left of them
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(pixel(*frame, probe.x, probe.y), probe.colour) << probe.x << "," << probe.y;
}

TEST_F(ComposedScene, TheSameSceneOnASmallerCanvasKeepsItsPlaces) {
    layout_->updateSettings(Settings{{1280, 720}});
    layOut();
    platform::SoftwareLayerRenderer smaller(QSize(128, 72));
    const auto frame = smaller.render(*root_, clock_.now());
    // The picture is 1280 x 720 at a tenth: green is 64 x 36 around (96, 54), blue 40 x 30 on the same centre.
    EXPECT_EQ(pixel(*frame, 96, 54), kBlue);
    EXPECT_EQ(pixel(*frame, 66, 37), kGreen);
    EXPECT_EQ(pixel(*frame, 20, 20), kRed);
    // The red stream is 1920 x 1080: larger than this canvas, it covers it all.
    EXPECT_EQ(pixel(*frame, 1, 1), kRed);
    EXPECT_EQ(pixel(*frame, 60, 60), kRed);
}

TEST_F(ComposedScene, AMoveIsDrawnHalfWayAtHalfTime) {
    render(); // drawn once: from now on changes animate
    streams_[1].placement.offset = QSizeF(-0.25, 0.25);
    state_.send(SceneState{streams_});
    layOut();

    // Row 98 crosses the green stream below the blue one, which stays where it is.
    auto frame = render();
    EXPECT_EQ(pixel(*frame, 170, 98), kGreen); // still where it was
    clock_.advance(500ms);
    frame = render();
    EXPECT_EQ(pixel(*frame, 170, 98), kRed);
    EXPECT_EQ(pixel(*frame, 96 + 30, 98), kGreen); // half-way: centred on x 96
    EXPECT_EQ(pixel(*frame, 96 - 30, 98), kGreen);
    EXPECT_EQ(pixel(*frame, 144, 81), kBlue);
    clock_.advance(500ms);
    frame = render();
    EXPECT_EQ(pixel(*frame, 48 - 30, 98), kGreen); // arrived: centred on x 48
    EXPECT_EQ(pixel(*frame, 96 + 30, 98), kRed);
}

TEST_F(ComposedScene, NothingButBlackBeforeTheStreamsAreKnown) {
    platform::CurrentValueSubject<SceneState> empty{SceneState{}};
    auto layout = ResponsiveLayerLayout2<SceneState, Settings>::make(Settings{{1920, 1080}}, empty);
    auto root = Layer::make(QStringLiteral("base2"));
    root->setBackgroundColor(Qt::black);
    root->setLayoutManager(layout);
    auto layer = Layer::make(streams_[0].id.toString(QUuid::WithoutBraces).toUpper());
    layer->setBackgroundColor(Qt::red);
    root->addSublayer(layer);
    layout->layoutSublayers(*layer);
    const auto frame = renderer_.render(*root, clock_.now());
    EXPECT_EQ(pixel(*frame, 96, 54), kBlack);
}

} // namespace
} // namespace mbw

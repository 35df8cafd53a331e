// The model, the layout and the picture agree: a stream sized and placed against an edge by a resize request
// is laid out with its frame exactly where the edge-bound positioner put it.

#include "MBWVideo2/Composition/Layers/ResponsiveLayerLayout2.h"
#include "MBWVideo2/Composition/Layers/VisibleStreamPlacement.h"
#include "MBWVideo2/Model/Streams/BaseAudioImpl.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "MBWVideo2/Model/Streams/ResizeParams.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace mbw {
namespace {

// Inherits the constructors and the identity of the base class; only the type name is added, as
// the layout needs nothing more of a stream.
class PictureStream final : public BaseVisibleImpl {
public:
    using BaseVisibleImpl::BaseVisibleImpl;
    QString serializerTypeName() const override { return QStringLiteral("LayoutPictureStream"); }
};

class SoundStream final : public BaseAudioImpl {
public:
    using BaseAudioImpl::BaseAudioImpl;
    QString serializerTypeName() const override { return QStringLiteral("LayoutSoundStream"); }
};

// The store's state as the layout sees it: the latest instance of each stream.
struct ModelState {
    // Holds shared pointers to the live streams, so copies of the state still refer to the same
    // stream objects.
    std::vector<std::shared_ptr<const BaseStreamImpl>> streams;

    // Null for an unknown id, which visiblePlacementOf turns into no placement.
    std::shared_ptr<const BaseStreamImpl> latestOf(const QUuid& id) const {
        for (const auto& stream : streams)
            if (stream->id() == id)
                return stream;
        return nullptr;
    }
};

// The layout template finds this function by argument-dependent lookup, so it has to stay in the
// namespace of ModelState. The temporary shared pointer lives until the call returns, and the
// placement is returned by value, so nothing dangles.
std::optional<StreamPlacement> visibleStreamPlacement(const ModelState& state, const QUuid& id) {
    return visiblePlacementOf(state.latestOf(id).get());
}

// Here the frame size is a plain data member, where other settings types offer it as a function;
// the layout accepts either form.
struct ModelStreamLayoutSettings {
    QSizeF targetFrameSize;
};

using Edges = EdgeBoundPositioner::Edges;

struct EdgeCase {
    const char* what;
    QSizeF canvas;
    Edges edge;
};

// googletest picks this up to print the parameter by name instead of dumping its bytes.
void PrintTo(const EdgeCase& row, std::ostream* out) { *out << row.what; }

class ModelToFrame : public ::testing::TestWithParam<EdgeCase> {};

// The expected origin comes from asking the positioner directly, while the actual one has gone
// through the stream's stored offset and scale and back through the layout. A mismatch in either
// conversion, such as a flipped y axis, shows up as a moved frame.
TEST_P(ModelToFrame, FrameIsWhereThePositionerPutIt) {
    const EdgeCase& row = GetParam();
    platform::VirtualClock clock;
    auto stream = std::make_shared<PictureStream>(QStringLiteral("camera"));
    stream->setSize(QSizeF(1280, 720));
    stream->resetScaleAndPositionUsing(ResizeParams::resizeAndReposition(
        row.canvas, 0.3, row.edge, ResizeParams::defaultPadding(), ResizeAction::scaleAndPosition));

    // A current-value subject hands its state to the layout on subscription, so no send is needed
    // before laying out.
    platform::CurrentValueSubject<ModelState> state{ModelState{{stream}}};
    auto layout = ResponsiveLayerLayout2<ModelState, ModelStreamLayoutSettings>::make(ModelStreamLayoutSettings{row.canvas}, state);
    auto root = platform::Layer::make(QStringLiteral("base2"));
    // The layout finds the stream through the layer's name, so the name must be the stream's id
    // without braces.
    auto layer = platform::Layer::make(stream->id().toString(QUuid::WithoutBraces).toUpper());
    root->addSublayer(layer);
    layout->layoutSublayers(*root);
    layout->layoutSublayers(*layer);

    // Takes the scale the request really left on the stream, so the test does not fix how the 0.3
    // is applied. A scale of 0.3 both ways, for instance, would draw 384 x 216.
    const QSizeF drawn(1280 * stream->scale().width(), 720 * stream->scale().height());
    const QPointF origin =
        EdgeBoundPositioner(ResizeParams::defaultPadding(), row.edge).originFor(drawn, row.canvas);
    const QRectF frame = layer->frame();
    // The origin is stored as an offset and computed back, so it may differ in the last bits; an
    // exact comparison would be too strict.
    EXPECT_NEAR(frame.x(), origin.x(), 1e-9);
    EXPECT_NEAR(frame.y(), origin.y(), 1e-9);
    EXPECT_NEAR(frame.width(), drawn.width(), 1e-9);
    EXPECT_NEAR(frame.height(), drawn.height(), 1e-9);
}

// Each of the nine edges appears once, spread over three 16:9 canvases; the number in a name is
// the canvas height. The names become test names, so they must be unique and contain no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(ResponsiveLayerLayout2, ModelToFrame,
                         ::testing::Values(EdgeCase{"TopRight1080", {1920, 1080}, Edges::topRight},
                                           EdgeCase{"TopLeft1080", {1920, 1080}, Edges::topLeft},
                                           EdgeCase{"Top1080", {1920, 1080}, Edges::top},
                                           EdgeCase{"BottomLeft1080", {1920, 1080}, Edges::bottomLeft},
                                           EdgeCase{"BottomRight720", {1280, 720}, Edges::bottomRight},
                                           EdgeCase{"Bottom720", {1280, 720}, Edges::bottom},
                                           EdgeCase{"Left720", {1280, 720}, Edges::left},
                                           EdgeCase{"Right2160", {3840, 2160}, Edges::right},
                                           EdgeCase{"Center2160", {3840, 2160}, Edges::center}),
                         [](const auto& info) { return info.param.what; });

TEST(VisiblePlacement, OnlyStreamsWithAPicture) {
    auto picture = std::make_shared<PictureStream>(QStringLiteral("still"));
    picture->setSize(QSizeF(800, 600));
    // All values differ between width and height and between offset and scale, so a swapped field
    // cannot pass unnoticed.
    picture->setOffset(QSizeF(0.1, -0.2));
    picture->setScale(QSizeF(0.5, 0.25));
    const auto placement = visiblePlacementOf(picture.get());
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->size, QSizeF(800, 600));
    EXPECT_EQ(placement->offset, QSizeF(0.1, -0.2));
    EXPECT_EQ(placement->scale, QSizeF(0.5, 0.25));

    const auto sound = std::make_shared<SoundStream>(QStringLiteral("microphone"));
    EXPECT_FALSE(visiblePlacementOf(sound.get()).has_value());
    EXPECT_FALSE(visiblePlacementOf(nullptr).has_value());
}

} // namespace
} // namespace mbw

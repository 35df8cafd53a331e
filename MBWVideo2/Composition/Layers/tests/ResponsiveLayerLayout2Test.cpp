/*
 * Tests the layout manager that gives the root layer the canvas size and puts each stream layer
 * where its placement says. States are pushed through a passthrough subject and sizes through
 * updateSettings; neither moves a layer by itself, so a test publishes, then calls for a layout
 * pass, then checks the frame. Layers are matched to streams by name, the stream's id without
 * braces. Frames have a bottom-left origin, and positive stream offsets go right and down, as
 * fractions of the canvas. Animations are read at times of a virtual clock that only the test
 * advances.
 */
#include "MBWVideo2/Composition/Layers/ResponsiveLayerLayout2.h"

#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "testing/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using platform::Layer;
using platform::LayerTransform;

// The store's state as far as the layout reads it: streams by identifier, some without a picture.
struct FakeStream {
    QUuid id;
    // False stands for an audio-only stream: it is in the state but has no placement.
    bool visible = true;
    StreamPlacement placement;
};

struct FakeState {
    std::vector<FakeStream> streams;
};

// Overload for the fake state, found by the layout through argument-dependent lookup. The first
// stream with the id decides; a stream without a picture and an unknown id both give none, so the
// layout cannot tell them apart.
std::optional<StreamPlacement> visibleStreamPlacement(const FakeState& state, const QUuid& id) {
    for (const FakeStream& stream : state.streams)
        if (stream.id == id)
            return stream.visible ? std::optional(stream.placement) : std::nullopt;
    return std::nullopt;
}

// Render settings as a plain value: a size and a rate.
struct FakeSettings {
    QSizeF size;
    QSizeF targetFrameSize() const { return size; }
    // Part of the settings' shape; no check in these tests depends on it.
    double targetFrameRate() const { return 30.0; }
};

using Layout = ResponsiveLayerLayout2<FakeState, FakeSettings>;

QString layerName(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Collects the system log lines of the layout (qInfo) while alive.
class SystemLogCapture {
public:
    SystemLogCapture() {
        // The list outlives each capture, so lines left by an earlier one are dropped before the
        // handler goes in.
        lines().clear();
        // Qt takes a plain function pointer, so the lambda can capture nothing and has to write to
        // the static list.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines().push_back(text);
        });
    }
    // Puts back the handler that was active before. Captures must therefore end in the reverse
    // order of their start.
    ~SystemLogCapture() { qInstallMessageHandler(previous_); }
    // Shared by all captures, so a second one started while the first is alive would empty the
    // first one's lines.
    static std::vector<QString>& lines() {
        static std::vector<QString> captured;
        return captured;
    }

private:
    QtMessageHandler previous_;
};

// A composition-like tree on a virtual clock: a root layer with the layout as its manager and stream layers
// added by the test.
class LayoutFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::setShared(std::make_shared<Logging>(std::nullopt));
        Logging::setEnabled(true);
        Logging::shared()->loggingEnabled("layers", true);
        layout_detail::layersLog()->addDestination(sink());
        layout_detail::layersLog()->setOutputLevel(LogLevel::verbose);
        // The sink is one object for the whole test run; without this, lines of an earlier test
        // would show up in emergencies().
        sink()->clear();
        // From here on the root asks the layout for its preferred size and hands it its own layout
        // pass.
        root_->setLayoutManager(layout_);
    }
    void TearDown() override {
        // Undoes SetUp, so that the channel and the shared logging object do not carry over into
        // the next test.
        Logging::shared()->loggingEnabled("layers", false);
        Logging::setShared(nullptr);
    }

    static const std::shared_ptr<testing_support::CapturingLogSink>& sink() {
        static const auto instance = std::make_shared<testing_support::CapturingLogSink>();
        return instance;
    }
    // Returns the texts of lines at either of two levels, critical and off, in the order they were
    // logged.
    std::vector<std::string> emergencies() {
        std::vector<std::string> texts;
        for (const auto& line : sink()->lines())
            if (line.level == spdlog::level::critical || line.level == spdlog::level::off)
                texts.push_back(line.text);
        return texts;
    }

    // The layer's name is its only link to the stream. Nothing is laid out here; the layer keeps
    // empty bounds until the test runs a pass.
    std::shared_ptr<Layer> addStreamLayer(const QUuid& id, double z = 0) {
        auto layer = Layer::make(layerName(id));
        layer->setZPosition(z);
        root_->addSublayer(layer);
        return layer;
    }
    // Replaces the whole state: a stream left out of the list is unknown to the layout from then
    // on.
    void publish(std::vector<FakeStream> streams) { states_.send(FakeState{std::move(streams)}); }
    // The composition's order after a settings change: the root, then every stream layer.
    void layOutAll() {
        layout_->layoutSublayers(*root_);
        for (const auto& layer : root_->sublayers())
            layout_->layoutSublayers(*layer);
    }
    // What is on screen at the clock's present time, as opposed to layer.frame(), which holds the
    // final values as soon as a change is made.
    QRectF shown(const Layer& layer) { return layer.presentation(clock_.now()).frame(); }

    platform::VirtualClock clock_;
    // Declared before `layout_`, whose initialiser subscribes to it; members are initialised in
    // declaration order. As a passthrough subject it holds no value, so the layout has no state
    // until the first publish().
    platform::PassthroughSubject<FakeState> states_;
    std::shared_ptr<Layout> layout_ = Layout::make(FakeSettings{{1920, 1080}}, states_);
    std::shared_ptr<Layer> root_ = Layer::make(QStringLiteral("base2"));
};

// Without a state the layout touches neither root nor stream layer. Each of the two calls logs one
// deferral line, and no record is made for the stream.
TEST_F(LayoutFixture, NothingBeforeTheFirstState) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    SystemLogCapture log;
    layout_->layoutSublayers(*root_);
    layout_->layoutSublayers(*layer);
    EXPECT_EQ(root_->frame(), QRectF());
    EXPECT_EQ(layer->bounds(), QRectF());
    EXPECT_TRUE(layer->transform().isIdentity());
    EXPECT_EQ(log.lines(), (std::vector<QString>{"DEFER _ TRY AGAIN. NO PROVIDER", "DEFER _ TRY AGAIN. NO PROVIDER"}));
    EXPECT_EQ(layout_->viewStateCount(), 0u);
}

TEST_F(LayoutFixture, PreferredSizeIsTheRenderSize) {
    EXPECT_EQ(root_->preferredFrameSize(), QSizeF(1920, 1080));
    layout_->updateSettings(FakeSettings{{1280, 720}});
    // A layer without a name gets the same answer: the preferred size depends on the settings, not
    // on the layer.
    EXPECT_EQ(layout_->preferredSize(*Layer::make()), QSizeF(1280, 720));
    EXPECT_EQ(layout_->renderSettingsBinding()(), QSizeF(1280, 720));
}

// Runs the same test for both names under which the layout treats a layer as the canvas rather
// than as a stream.
class BaseLayerNames : public LayoutFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(BaseLayerNames, CanvasFrameAndSublayersMarkedOnlyOnAChange) {
    root_->setName(QString::fromLatin1(GetParam()));
    auto first = addStreamLayer(QUuid::createUuid());
    auto second = addStreamLayer(QUuid::createUuid());
    // An empty state is enough for the root. The two sublayers have ids that the state does not
    // know; the test only follows their layout marks.
    publish({});

    // The layer tree's own pass: the root gets the canvas, then the marked sublayers are laid out.
    root_->layoutIfNeeded();
    EXPECT_EQ(root_->frame(), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(layout_->lastSeenFrameRect(), QRectF(0, 0, 1920, 1080));
    EXPECT_FALSE(first->needsLayout());

    // Same size: nothing happens, nobody is marked.
    layout_->layoutSublayers(*root_);
    EXPECT_FALSE(first->needsLayout());
    EXPECT_FALSE(second->needsLayout());

    // Updating the settings alone lays nothing out.
    layout_->updateSettings(FakeSettings{{1280, 720}});
    EXPECT_EQ(root_->frame(), QRectF(0, 0, 1920, 1080));
    // A direct call to the layout only marks the sublayers. Unlike layoutIfNeeded() above, it does
    // not go on to lay them out, so the marks are still there to be checked.
    layout_->layoutSublayers(*root_);
    EXPECT_EQ(root_->frame(), QRectF(0, 0, 1280, 720));
    EXPECT_EQ(root_->bounds(), QRectF(0, 0, 1280, 720));
    EXPECT_TRUE(first->needsLayout());
    EXPECT_TRUE(second->needsLayout());
}

INSTANTIATE_TEST_SUITE_P(ResponsiveLayerLayout2, BaseLayerNames, ::testing::Values("base", "base2"));

// The layout compares the canvas with the one it saw last, not with the layer's frame. A frame set
// by someone else therefore stays until the canvas size changes.
TEST_F(LayoutFixture, BaseLayerFrameMovedElsewhereIsLeftWhenTheCanvasIsUnchanged) {
    publish({});
    layout_->layoutSublayers(*root_);
    root_->setFrame(QRectF(0, 0, 10, 10));
    layout_->layoutSublayers(*root_);
    EXPECT_EQ(root_->frame(), QRectF(0, 0, 10, 10));
}

// Offset and scale to the layer's frame at several canvas sizes. The frame is in the bottom-left canvas; a
// stream's bounds are its own size at every canvas size.
struct CanvasCase {
    const char* what;
    QSizeF canvas;
    StreamPlacement stream;
    // Canvas width times (0.5 + offset x), canvas height times (0.5 - offset y). Offset (0.25,
    // 0.1) on 1920 x 1080 gives 1920 * 0.75 = 1440 and 1080 * 0.4 = 432.
    QPointF centre;
    // The scaled size around the centre: 1280 x 720 at 0.3 is 384 x 216, so a centre of (1440,
    // 432) gives the origin (1248, 324). It may reach outside the canvas, as the corner rows show.
    QRectF frame;
};

void PrintTo(const CanvasCase& row, std::ostream* out) { *out << row.what; }

class CanvasTable : public LayoutFixture, public ::testing::WithParamInterface<CanvasCase> {};

// Checks the parts as well as the resulting frame, because the same frame could come from other
// bounds with another scale.
TEST_P(CanvasTable, BoundsTransformAndFrame) {
    const CanvasCase& row = GetParam();
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    layout_->updateSettings(FakeSettings{row.canvas});
    publish({FakeStream{id, true, row.stream}});

    layOutAll();

    EXPECT_EQ(layer->bounds(), QRectF(QPointF(0, 0), row.stream.size));
    // The scale comes first and the translation second. The other way round the centre would be
    // scaled too: at 0.3, 1440 would become 432.
    EXPECT_EQ(layer->transform(), LayerTransform::scale(row.stream.scale.width(), row.stream.scale.height())
                                      .concat(LayerTransform::translation(row.centre.x(), row.centre.y())));
    EXPECT_EQ(layer->frame(), row.frame);
    // A layer that has not been drawn yet shows its first place at once, without flying in.
    EXPECT_EQ(shown(*layer), row.frame);
    // Position and anchor stay as made: the transform alone places the centre.
    EXPECT_EQ(layer->position(), QPointF(0, 0));
    EXPECT_EQ(layer->anchorPoint(), QPointF(0.5, 0.5));
}

INSTANTIATE_TEST_SUITE_P(
    ResponsiveLayerLayout2, CanvasTable,
    ::testing::Values(
        CanvasCase{"CentredFullSize1080", {1920, 1080}, {{1920, 1080}, {0, 0}, {1, 1}}, {960, 540},
                   {0, 0, 1920, 1080}},
        CanvasCase{"OffsetQuarterTenth1080", {1920, 1080}, {{1280, 720}, {0.25, 0.1}, {0.3, 0.3}}, {1440, 432},
                   {1248, 324, 384, 216}},
        CanvasCase{"OffsetQuarterTenth720", {1280, 720}, {{1280, 720}, {0.25, 0.1}, {0.3, 0.3}}, {960, 288},
                   {768, 180, 384, 216}},
        CanvasCase{"TopLeftCorner2160", {3840, 2160}, {{800, 600}, {-0.5, -0.5}, {0.5, 0.5}}, {0, 2160},
                   {-200, 2010, 400, 300}},
        CanvasCase{"BottomRightSmall", {640, 360}, {{100, 50}, {0.5, 0.5}, {2, 2}}, {640, 0},
                   {540, -50, 200, 100}},
        CanvasCase{"UnevenScalePortrait", {1080, 1920}, {{1080, 1920}, {0, -0.25}, {0.5, 0.25}}, {540, 1440},
                   {270, 1200, 540, 480}}),
    [](const auto& info) { return info.param.what; });

// On the smaller canvas only the centre moves, to 1280 * 0.75 = 960 and 720 * 0.4 = 288. The drawn
// size stays 384 x 216, because the scale applies to the stream's own size and not to the canvas.
TEST_F(LayoutFixture, RecordsFollowTheRenderSize) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    publish({FakeStream{id, true, {{1280, 720}, {0.25, 0.1}, {0.3, 0.3}}}});
    layOutAll();
    EXPECT_EQ(layer->frame(), QRectF(1248, 324, 384, 216));

    // The record made at 1920 x 1080 serves the new canvas: the stream keeps its own size.
    layout_->updateSettings(FakeSettings{{1280, 720}});
    layOutAll();
    EXPECT_EQ(layout_->viewStateCount(), 1u);
    EXPECT_EQ(layer->bounds().size(), QSizeF(1280, 720));
    EXPECT_EQ(layer->frame(), QRectF(768, 180, 384, 216));
}

// The animation of a move on the virtual clock: at 0, half and full time of its 1.0 s.
TEST_F(LayoutFixture, MovesAnimateOverOneSecond) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    const StreamPlacement before{{1920, 1080}, {0, 0}, {1, 1}};
    const StreamPlacement after{{1280, 720}, {0.25, 0.1}, {0.5, 0.5}};
    publish({FakeStream{id, true, before}});
    layOutAll();
    // Without the flush the layer would count as not yet drawn, and the next change would show at
    // once instead of animating.
    platform::Transaction::flush(); // the layer has been drawn: from now on changes animate

    publish({FakeStream{id, true, after}});
    layout_->layoutSublayers(*layer);
    const QSizeF canvas(1920, 1080);
    const StreamLayerGeometry from = streamLayerGeometry(before, canvas, canvas, canvas);
    const StreamLayerGeometry to = streamLayerGeometry(after, canvas, canvas, canvas);

    // The model values are final at once.
    EXPECT_EQ(layer->frame(), QRectF(1120, 252, 640, 360));
    EXPECT_EQ(shown(*layer), QRectF(0, 0, 1920, 1080));
    EXPECT_TRUE(layer->isAnimating(clock_.now()));
    clock_.advance(500ms);
    // Halfway, bounds and scale are each interpolated on their own: the width is 1600 and the
    // scale 0.75, which draws 1200 wide. Interpolating the drawn widths 1920 and 640 would give
    // 1280 instead.
    EXPECT_EQ(shown(*layer), frameInCanvas(geometryDuringAnimation(from, to, 0.5, 1.0)));
    // The centre is halfway between (960, 540) and (1440, 432), that is (1200, 486). Taking off
    // half of 1200 x 675 gives the origin (600, 148.5).
    EXPECT_EQ(shown(*layer), QRectF(600, 148.5, 1200, 675));
    clock_.advance(500ms);
    EXPECT_EQ(shown(*layer), QRectF(1120, 252, 640, 360));
    EXPECT_FALSE(layer->isAnimating(clock_.now()));
}

// A move that interrupts another takes the shown place as its start, not the model value. Starting
// from the model's 1440 would make the layer jump at the moment of the change.
TEST_F(LayoutFixture, ALaterMoveStartsFromWhereTheLayerIsShown) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    publish({FakeStream{id, true, {{100, 100}, {0, 0}, {1, 1}}}});
    layOutAll();
    platform::Transaction::flush();

    publish({FakeStream{id, true, {{100, 100}, {0.25, 0}, {1, 1}}}}); // centre x 960 -> 1440
    layout_->layoutSublayers(*layer);
    clock_.advance(500ms);                                              // shown at 1200
    publish({FakeStream{id, true, {{100, 100}, {0, 0}, {1, 1}}}});      // back to 960
    layout_->layoutSublayers(*layer);
    EXPECT_EQ(shown(*layer).center(), QPointF(1200, 540));
    // The new move has a full second of its own: after half of it the centre is midway between
    // 1200 and 960, at 1080.
    clock_.advance(500ms);
    EXPECT_EQ(shown(*layer).center(), QPointF(1080, 540));
    clock_.advance(500ms);
    EXPECT_EQ(shown(*layer).center(), QPointF(960, 540));
}

struct ToleranceCase {
    const char* what;
    QRectF boundsBefore;
    QRectF boundsAfter;
};

void PrintTo(const ToleranceCase& row, std::ostream* out) { *out << row.what; }

class ToleranceTable : public LayoutFixture, public ::testing::WithParamInterface<ToleranceCase> {};

// The layout leaves bounds alone while width and height are each within one pixel of the stream's
// size. When it does replace them, it changes the size and keeps the origin.
TEST_P(ToleranceTable, BoundsReplacedOnlyBeyondOnePixel) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    layer->setBounds(GetParam().boundsBefore);
    publish({FakeStream{id, true, {{400, 300}, {0, 0}, {1, 1}}}});
    layOutAll();
    EXPECT_EQ(layer->bounds(), GetParam().boundsAfter);
}

// The stream is 400 x 300. A size of 401 x 299 is off by exactly one both ways and stays; 401.5 is
// off by 1.5 in width alone, and that is enough to replace the size. The origin (3, 4) survives in
// both rows.
INSTANTIATE_TEST_SUITE_P(
    ResponsiveLayerLayout2, ToleranceTable,
    ::testing::Values(ToleranceCase{"Equal", {0, 0, 400, 300}, {0, 0, 400, 300}},
                      ToleranceCase{"OneOffBothWays", {3, 4, 401, 299}, {3, 4, 401, 299}},
                      ToleranceCase{"OneAndAHalfWideOriginKept", {3, 4, 401.5, 300}, {3, 4, 400, 300}},
                      ToleranceCase{"EmptyBefore", {0, 0, 0, 0}, {0, 0, 400, 300}}),
    [](const auto& info) { return info.param.what; });

// Bounds of 0.5 x 0.5 are within a pixel of zero, so the tolerance alone would keep them. A stream
// of zero size is exempt from it and gets exactly empty bounds.
TEST_F(LayoutFixture, ZeroSizedStreamAlwaysSetsItsBounds) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    layer->setBounds(QRectF(0, 0, 0.5, 0.5));
    publish({FakeStream{id, true, {{0, 0}, {0, 0}, {1, 1}}}});
    layOutAll();
    EXPECT_EQ(layer->bounds(), QRectF(0, 0, 0, 0));
}

// Layers the layout cannot place keep what they had; the log says why.
struct RefusalCase {
    const char* what;
    QString name;       // a UUID's is filled in by the test when empty and `useStream` is set
    // Decides alone: when set, `name` is ignored, and when clear, `name` is used even if empty.
    bool useStream;     // name the layer after the stream below
    bool visible;
    // When false, the published state is empty, so `visible` has no effect.
    bool inState;
    // Compared as the complete list of emergencies, so one further line would fail the test as
    // well.
    std::string logged; // emergency line; "" for none
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.what; }

class RefusalTable : public LayoutFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Fixed rather than random, because the expected log lines below spell it out.
const QUuid kStreamId = QUuid::fromString(QStringLiteral("5B1A0F52-87F4-4C4B-9E2D-0AFE1CF0B2D7"));

TEST_P(RefusalTable, LayerUnchanged) {
    const RefusalCase& row = GetParam();
    auto layer = Layer::make(row.useStream ? layerName(kStreamId) : row.name);
    root_->addSublayer(layer);
    // Bounds and transform get values that no successful layout of the 640 x 360 stream would
    // produce, so any write by the layout is noticed.
    layer->setBounds(QRectF(0, 0, 7, 7));
    layer->setTransform(LayerTransform::translation(3, 3));
    std::vector<FakeStream> streams;
    if (row.inState)
        streams.push_back(FakeStream{kStreamId, row.visible, {{640, 360}, {0, 0}, {1, 1}}});
    publish(streams);

    SystemLogCapture log;
    layOutAll();
    EXPECT_EQ(layer->bounds(), QRectF(0, 0, 7, 7));
    EXPECT_EQ(layer->transform(), LayerTransform::translation(3, 3));
    if (row.logged.empty())
        EXPECT_TRUE(emergencies().empty());
    else
        EXPECT_EQ(emergencies(), std::vector<std::string>{row.logged});
    // A layer without a name is reported to the system log instead of the layers channel. The root
    // is laid out in the same pass and logs nothing there, so the single line belongs to the
    // nameless layer.
    if (row.name.isEmpty() && !row.useStream) {
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// The braced form is a UUID that Qt itself would read, yet the layout refuses it. An audio-only
// stream and a missing one end in the same message, since both give no placement.
INSTANTIATE_TEST_SUITE_P(
    ResponsiveLayerLayout2, RefusalTable,
    ::testing::Values(
        RefusalCase{"NoName", {}, false, true, true, ""},
        RefusalCase{"NotAUuid", "picture", false, true, true,
                    "CANNOT layout Optional(\"picture\"), it doesn't parse as a UUID"},
        RefusalCase{"BracedUuid", "{5B1A0F52-87F4-4C4B-9E2D-0AFE1CF0B2D7}", false, true, true,
                    "CANNOT layout Optional(\"{5B1A0F52-87F4-4C4B-9E2D-0AFE1CF0B2D7}\"), it doesn't parse as a UUID"},
        RefusalCase{"AudioOnlyStream", {}, true, false, true,
                    "CANNOT layout 5B1A0F52-87F4-4C4B-9E2D-0AFE1CF0B2D7 - cannot find the stream for it"},
        RefusalCase{"UnknownStream", {}, true, true, false,
                    "CANNOT layout 5B1A0F52-87F4-4C4B-9E2D-0AFE1CF0B2D7 - cannot find the stream for it"}),
    [](const auto& info) { return info.param.what; });

// The stream is centred on the canvas: (960, 540) less half of 640 x 360 gives the origin (640,
// 360).
TEST_F(LayoutFixture, LowerCaseNamesAreRead) {
    auto layer = Layer::make(kStreamId.toString(QUuid::WithoutBraces).toLower());
    root_->addSublayer(layer);
    publish({FakeStream{kStreamId, true, {{640, 360}, {0, 0}, {1, 1}}}});
    layOutAll();
    EXPECT_EQ(layer->frame(), QRectF(640, 360, 640, 360));
}

// Z order is the list position the composition gave; layout leaves it, hidden layers included.
TEST_F(LayoutFixture, ZOrderAndVisibilityAreLeftAlone) {
    std::vector<FakeStream> streams;
    std::vector<std::shared_ptr<Layer>> layers;
    for (int position = 1; position <= 3; ++position) {
        // Widths of 100, 200 and 300 make the layers distinguishable, so the check at the end also
        // shows that each got the bounds of its own stream.
        streams.push_back(FakeStream{QUuid::createUuid(), true, {{100.0 * position, 100}, {0, 0}, {1, 1}}});
        layers.push_back(addStreamLayer(streams.back().id, position));
    }
    layers[1]->setHidden(true);
    publish(streams);
    layOutAll();
    layout_->updateSettings(FakeSettings{{1280, 720}});
    layOutAll();
    for (int position = 1; position <= 3; ++position) {
        EXPECT_EQ(layers[position - 1]->zPosition(), position);
        EXPECT_EQ(layers[position - 1]->bounds().size(), QSizeF(100.0 * position, 100));
    }
    EXPECT_TRUE(layers[1]->isHidden());
}

// A new state is only stored; the layer moves at the next layout call. Offset 0.5 then puts the
// centre at x 1920, so the frame starts at 1920 - 320 = 1600.
TEST_F(LayoutFixture, StateEmissionsDoNotLayOut) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    publish({FakeStream{id, true, {{640, 360}, {0, 0}, {1, 1}}}});
    layOutAll();
    publish({FakeStream{id, true, {{640, 360}, {0.5, 0}, {1, 1}}}});
    EXPECT_EQ(layer->frame(), QRectF(640, 360, 640, 360));
    layout_->layoutSublayers(*layer);
    EXPECT_EQ(layer->frame(), QRectF(1600, 360, 640, 360));
}

// The application's settings: shared objects behind the render-settings interface.
TEST(ResponsiveLayerLayout2Settings, SharedRenderSettings) {
    using SharedSettings = std::shared_ptr<const VideoRenderSettings>;
    platform::VirtualClock clock;
    platform::PassthroughSubject<FakeState> states;
    auto layout = ResponsiveLayerLayout2<FakeState, SharedSettings>::make(
        std::make_shared<FixedVideoRenderSettings>(QSizeF(1280, 720), 30.0), states);
    auto root = Layer::make(QStringLiteral("base"));
    const QUuid id = QUuid::createUuid();
    auto layer = Layer::make(layerName(id));
    root->addSublayer(layer);
    states.send(FakeState{{FakeStream{id, true, {{640, 360}, {0.25, 0.25}, {0.5, 0.5}}}}});
    layout->layoutSublayers(*root);
    layout->layoutSublayers(*layer);
    EXPECT_EQ(root->frame(), QRectF(0, 0, 1280, 720));
    // The centre is (1280 * 0.75, 720 * 0.25) = (960, 180). The stream draws at 320 x 180, so the
    // origin is (800, 90).
    EXPECT_EQ(layer->frame(), QRectF(800, 90, 320, 180));

    layout->updateSettings(std::make_shared<FixedVideoRenderSettings>(QSizeF(1920, 1080), 60.0));
    // The new size is readable through the binding straight away, without a layout pass.
    EXPECT_EQ(layout->renderSettingsBinding()(), QSizeF(1920, 1080));
}

TEST_F(LayoutFixture, EmissionsAfterTheLayoutIsGoneAreIgnored) {
    std::weak_ptr<Layout> weak = layout_;
    // The root's manager and the fixture's pointer are both cleared. That the weak pointer then
    // expires shows that the subscription to the states does not keep the layout alive.
    root_->setLayoutManager(nullptr);
    layout_.reset();
    EXPECT_TRUE(weak.expired());
    // There is nothing to compare here: the test passes when the send reaches no destroyed layout.
    publish({FakeStream{QUuid::createUuid(), true, {{1, 1}, {0, 0}, {1, 1}}}});
}

// The store may publish on another thread while the tree is laid out here.
TEST_F(LayoutFixture, StatesFromAnotherThreadWhileLayingOut) {
    const QUuid id = QUuid::createUuid();
    auto layer = addStreamLayer(id);
    publish({FakeStream{id, true, {{640, 360}, {0, 0}, {1, 1}}}});
    layOutAll();
    // The 300 states differ only in offset x, from 0 to 0.299, so whichever one a concurrent pass
    // reads is a valid placement.
    auto sender = std::async(std::launch::async, [this, id] {
        for (int i = 0; i < 300; ++i)
            publish({FakeStream{id, true, {{640, 360}, {0.001 * i, 0}, {1, 1}}}});
    });
    // Frames are not checked inside the loop, because which state each pass sees depends on thread
    // timing.
    for (int i = 0; i < 300; ++i)
        layout_->layoutSublayers(*layer);
    ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
    // The sender has finished, so this pass is certain to see the last state it published.
    layout_->layoutSublayers(*layer);
    // The last offset is 0.299, which puts the centre at 960 + 574.08 = 1534.08. The model
    // transform holds the final value at once, so the clock need not advance.
    EXPECT_DOUBLE_EQ(layer->transform().tx, 960 + 0.299 * 1920);
}

} // namespace
} // namespace mbw

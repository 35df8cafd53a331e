// The composition: one layer per visible stream of the synced scene, stacked by the scene's order and placed by
// the layout; layers that stay are kept, others torn down, and a frame layer of a source already shown takes
// over the old layer's place before it moves to its own.

#include "MBWVideo2/Composition/Layers/Tree/LayerBasedComposition2.h"

#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWAVSampleBufferDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWCGImageDisplayLayer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include "TreeTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using namespace tree_test;
using platform::Layer;
using Composition = LayerBasedComposition2<TestState>;

// Pixels as the rendered frames give them, 0xAARRGGBB, all fully opaque.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

// Compares edge by edge with a small tolerance, because the frames come out of floating-point
// arithmetic on centres, offsets and scales. `what` tells the several calls within one test apart
// when one fails.
void expectRect(const QRectF& actual, const QRectF& expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6) << what;
}

// On a 1920 x 1080 canvas with the origin at the bottom left: a 1280 x 720 picture at half size is 640 x 360,
// centred on (960 + 1920 x, 540 - 1080 y) for an offset (x, y).
const QRectF kTopLeft(480 - 320, 810 - 180, 640, 360);     // offset (-0.25, -0.25)
// The centre is 960 + 1920 * 0.25 = 1440 across and 540 - 1080 * 0.25 = 270 up; less half the
// size, the rectangle starts at (1120, 90).
const QRectF kBottomRight(1440 - 320, 270 - 180, 640, 360); // offset (0.25, 0.25)
// The middle of the two centres above: (480 + 1440) / 2 = 960 and (810 + 270) / 2 = 540. It is
// also where a half-size picture without an offset sits.
const QRectF kHalfWay(960 - 320, 540 - 180, 640, 360);

// A composition on a virtual clock with a factory the tests control. The order of the members
// matters: the clock comes first, and the factory, state and names come before the composition
// that is built from them, so they also outlive it. Adding a stream only makes it known; layers
// appear when a test calls sync.
class CompositionTest : public ::testing::Test {
protected:
    template <typename Stream>
    std::shared_ptr<Stream> add(std::shared_ptr<Stream> stream, QSizeF offset = {0, 0}, QSizeF scale = {1, 1},
                                QSizeF size = {1280, 720}) {
        // A sound stream has no size, offset or scale to set, so the geometry is compiled in for
        // visible streams only.
        if constexpr (std::is_base_of_v<BaseVisibleImpl, Stream>) {
            stream->setSize(size);
            stream->setOffset(offset);
            stream->setScale(scale);
        }
        streams_.push_back(stream);
        // The names are filled before the state is sent, so that whatever reacts to the new state
        // can already look the new stream up. Both get the whole list so far, which grows over the
        // cases of a looping test.
        names_->streams = streams_;
        state_.send(TestState{streams_});
        return stream;
    }
    std::shared_ptr<VideoStream> camera(const char* name, const char* source, QSizeF offset = {0, 0},
                                        QSizeF scale = {1, 1}) {
        return add(std::make_shared<VideoStream>(QString::fromLatin1(name), QString::fromLatin1(source)), offset,
                   scale);
    }
    static Scene sceneOf(std::vector<StreamRef> streams, const char* name = "Scene") {
        return Scene(QString::fromLatin1(name), std::move(streams));
    }
    // The same context as the composition was made for, so identities computed at different syncs
    // can be compared.
    void sync(const Scene& scene) { composition_->syncWithScene(scene, LayerContexts::forRendering()); }
    // Looks the layer up by its name, not by the stream object: two streams that share an id find
    // the same layer, and a stream without a layer gives null.
    std::shared_ptr<Layer> layerOf(const BaseStreamImpl& stream) const {
        return composition_->rootLayer()->layerWithName(layerName(stream));
    }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return composition_->rootLayer()->sublayers(); }
    // Draws the tree once, as the output does at every frame: its layers have been on screen from now on.
    void show() { platform::SoftwareLayerRenderer(QSize(192, 108)).render(*composition_->rootLayer(), clock_.now()); }

    platform::VirtualClock clock_;
    LogCapture log_{{{V2Logging::layerSync, V2Logging::setLayerSync}, {V2Logging::layers, V2Logging::setLayers}}};
    std::function<std::shared_ptr<AbstractCapturer>(const std::shared_ptr<BaseVisibleImpl>&)> capturers_ =
        [](const auto&) { return std::make_shared<FrameCapturer>(); };
    // The lambda goes through capturers_ at each request, so a test can put another maker there
    // after the composition exists and the next sync uses it.
    std::shared_ptr<FakeFactory> factory_ =
        std::make_shared<FakeFactory>([this](const auto& stream) { return capturers_(stream); });
    std::vector<StreamRef> streams_;
    platform::CurrentValueSubject<TestState> state_{TestState{}};
    std::shared_ptr<Names> names_ = std::make_shared<Names>();
    std::shared_ptr<Composition> composition_ =
        Composition::create(FixedVideoRenderSettings({1920, 1080}, 30), factory_,
                            StreamStateAndActions<TestState>{state_, names_}, LayerContexts::forRendering());
};

TEST_F(CompositionTest, TheRootIsABlackBaseWithTheLayout) {
    const auto& root = *composition_->rootLayer();
    EXPECT_EQ(root.name(), QStringLiteral("base2"));
    EXPECT_EQ(root.backgroundColor(), QColor(Qt::black));
    EXPECT_TRUE(root.masksToBounds());
    EXPECT_EQ(root.layoutManager(), composition_->layoutManager());
    EXPECT_TRUE(root.sublayers().empty());
    // Before the first sync a forced layout has nothing to place, and places nothing.
    composition_->naiveForcedLayout();
    EXPECT_TRUE(root.sublayers().empty());
    EXPECT_EQ(composition_->layoutManager()->viewStateCount(), 0u);
}

// Positions count from 1 over the visible streams only. B is third in the scene but gets 2,
// because the microphone before it leaves no gap.
TEST_F(CompositionTest, StreamsAreStackedInSceneOrderAndSoundTakesNoPlace) {
    const auto a = camera("A", "camera-a");
    const auto microphone = add(std::make_shared<SoundStream>(QStringLiteral("Microphone")));
    const auto b = camera("B", "camera-b");
    const auto c = camera("C", "camera-c");
    sync(sceneOf({a, microphone, b, c}));

    ASSERT_EQ(sublayers().size(), 3u);
    EXPECT_EQ(layerOf(*a)->zPosition(), 1.0);
    EXPECT_EQ(layerOf(*b)->zPosition(), 2.0);
    EXPECT_EQ(layerOf(*c)->zPosition(), 3.0);
    for (const auto& layer : sublayers()) {
        EXPECT_EQ(layer->cornerRadius(), 5.0);
        EXPECT_TRUE(layer->masksToBounds());
    }
    // Made from the last stream to the first.
    EXPECT_EQ(sublayers().front(), layerOf(*c));
    const auto added = log_.startingWith("Adding layer ");
    ASSERT_EQ(added.size(), 3u);
    // A is first in the scene and layers are made from the back, so its line is the last one. The
    // whole line is compared, with its double space after the layer's type.
    EXPECT_EQ(added.back(), "Adding layer MBWAVSampleBufferDisplayLayer  for stream: A, zOrder: 1, with lm: nil. ID: " +
                                layerName(*a).toStdString());
    // layersToBeRemoved compares the tree with a scene; here the scene names the stream of each
    // layer present, so nothing is left over.
    EXPECT_TRUE(composition_->layersToBeRemoved(sceneOf({a, microphone, b, c})).empty());
}

// A visible stream that gets no layer still takes its place in the stacking, unlike sound: A is at
// 1, B at 3, and 2 stays free for the one the factory refused. Should a capturer turn up later,
// its layer fits in without moving the others.
TEST_F(CompositionTest, SyncingTheSameSceneAgainKeepsEveryLayerAndRetriesTheMissingOne) {
    const auto a = camera("A", "camera-a");
    const auto b = camera("B", "camera-b");
    const auto missing = camera("Gone", "camera-gone");
    capturers_ = [missing](const std::shared_ptr<BaseVisibleImpl>& stream) -> std::shared_ptr<AbstractCapturer> {
        if (stream == missing)
            return nullptr;
        return std::make_shared<FrameCapturer>();
    };
    const Scene scene = sceneOf({a, missing, b});
    sync(scene);
    ASSERT_EQ(sublayers().size(), 2u);
    const auto layerA = layerOf(*a);
    const auto layerB = layerOf(*b);
    // One request for each visible stream, the refused one included.
    EXPECT_EQ(factory_->requests, 3);
    // Disturbed on purpose, to show that the next sync writes the position of a kept layer again
    // and does not merely leave it alone.
    layerA->setZPosition(42);
    log_.clear();

    sync(scene);
    EXPECT_EQ(sublayers().size(), 2u);
    EXPECT_EQ(layerOf(*a), layerA);
    EXPECT_EQ(layerOf(*b), layerB);
    EXPECT_EQ(layerA->zPosition(), 1.0);
    EXPECT_EQ(layerB->zPosition(), 3.0);
    EXPECT_EQ(factory_->requests, 4); // only the stream without a layer is asked for again
    EXPECT_TRUE(log_.startingWith("Adding layer ").empty());
    EXPECT_TRUE(log_.startingWith("Removing ").empty());
    // Two lines although only A's position was changed: B was still at 3, so the line is written
    // for a kept layer whether or not its value differs.
    EXPECT_EQ(log_.startingWith("Updated zOrder to ").size(), 2u);
    // One, because the line from the first sync went with log_.clear().
    EXPECT_EQ(log_.startingWith("ERROR: cannot create a capturer for scene: Scene, input: Gone").size(), 1u);
}

TEST_F(CompositionTest, AnEmptySceneLeavesAnEmptyRootAndStopsTheOldLayers) {
    const auto a = camera("Desk camera", "camera-a");
    const auto b = camera("B", "camera-b");
    sync(sceneOf({a, b}));
    // Held by the test, so the layer can still be examined once it has left the tree. It has to be
    // subscribed now for the later check to prove that the sync ended the subscription.
    const auto layerA = std::dynamic_pointer_cast<MBWAVSampleBufferDisplayLayer>(layerOf(*a));
    ASSERT_TRUE(layerA && layerA->isSubscribed());

    sync(sceneOf({}));
    EXPECT_TRUE(sublayers().empty());
    EXPECT_FALSE(layerA->isSubscribed());
    EXPECT_EQ(log_.startingWith("Removing layer for stream: Desk camera, layer: " + layerName(*a).toStdString()).size(),
              1u);
}

// Three sublayers that belong to no stream, each with its own wording in the log: a name that is
// no UUID, no name at all, and a well-formed UUID that no known stream has.
TEST_F(CompositionTest, ForeignSublayersGoAtTheNextSync) {
    const auto a = camera("A", "camera-a");
    const auto& root = composition_->rootLayer();
    root->addSublayer(Layer::make(QStringLiteral("1234")));
    root->addSublayer(Layer::make());
    // Upper case without braces, the form in which stream layers are named, so this name reads as
    // a stream id and only the search for the stream's name fails.
    const QString unknownID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    root->addSublayer(Layer::make(unknownID));
    // The question changes nothing: the three are still there for the sync to remove. A has no
    // layer yet and so does not count.
    EXPECT_EQ(composition_->layersToBeRemoved(sceneOf({a})).size(), 3u);

    sync(sceneOf({a}));
    EXPECT_EQ(sublayers(), std::vector<std::shared_ptr<Layer>>{layerOf(*a)});
    EXPECT_EQ(log_.startingWith("Removing 1234").size(), 1u);
    EXPECT_EQ(log_.startingWith("Removing unknown").size(), 1u);
    EXPECT_EQ(log_.startingWith("Removing layer for stream: <unknown>, layer: " + unknownID.toStdString()).size(), 1u);
}

TEST_F(CompositionTest, AStreamGivenAnotherSourceGetsANewLayer) {
    // Image capturers lead the builder to MBWCGImageDisplayLayer, the type the casts below rely
    // on.
    capturers_ = [](const auto&) { return std::make_shared<ImageCapturer>(); };
    const auto page = camera("Web page", "https://a.example/");
    const auto other = camera("Other", "camera-b");
    const Scene scene = sceneOf({page, other});
    sync(scene);
    const auto before = std::dynamic_pointer_cast<MBWCGImageDisplayLayer>(layerOf(*page));
    const auto otherLayer = layerOf(*other);
    ASSERT_TRUE(before && before->isSubscribed());

    // Changed in place, after the scene was made and without sending a new state. The scene shares
    // the stream object, so the sync has to notice by itself that the layer under this unchanged
    // id shows another source.
    page->source = QStringLiteral("https://b.example/"); // the same stream, another target
    sync(scene);
    const auto after = std::dynamic_pointer_cast<MBWCGImageDisplayLayer>(layerOf(*page));
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->zPosition(), 1.0);
    // Both are checked on the layer the test still holds: the old one must leave the tree and also
    // stop listening to its capturer.
    EXPECT_EQ(before->superlayer(), nullptr);
    EXPECT_FALSE(before->isSubscribed());
    EXPECT_EQ(layerOf(*other), otherLayer); // its neighbour is left alone
    EXPECT_EQ(sublayers().size(), 2u);
    EXPECT_EQ(log_.startingWith("Rebuilding layer for stream: Web page").size(), 1u);

    // The new layer shows the new target's pictures.
    factory_->capturerFor<ImageCapturer>(*page)->images.send(frameOf(Qt::green, 4, 4));
    ASSERT_NE(after->currentContents(), nullptr);
    EXPECT_EQ(pixel(*after->currentContents(), 1, 1), kGreen);

    // And keeps it while the source stays.
    sync(scene);
    // One sync after the change the layer and the source agree again, so the rebuild does not
    // repeat.
    EXPECT_EQ(layerOf(*page), after);
}

// A scene that names one stream id twice (a pasted copy, a stale duplicate) shows one layer, for the topmost of
// the two, and keeps it from sync to sync, even when the two name other sources.
TEST_F(CompositionTest, AStreamIdNamedTwiceGetsOneSteadyLayer) {
    struct Case {
        const char* what;
        const char* lowerSource;
        const char* upperSource;
    };
    for (const Case& c : {Case{"same source", "camera-a", "camera-a"}, Case{"other sources", "camera-a", "camera-b"}}) {
        SCOPED_TRACE(c.what);
        // Both cases run on one composition, so each starts by emptying it and the log.
        composition_->cleanUp();
        log_.clear();
        const auto lower = camera("Lower", c.lowerSource);
        const auto upper = camera("Upper", c.upperSource);
        // Set after both were added: the lists hold the stream objects themselves, so they see the
        // shared id too.
        upper->setId(lower->id());
        const auto other = camera("Other", "camera-c");
        const Scene scene = sceneOf({lower, upper, other});

        sync(scene);
        ASSERT_EQ(sublayers().size(), 2u);
        const auto shown = layerOf(*lower);
        ASSERT_NE(shown, nullptr);
        // The scene counts lower 1, upper 2, other 3. The 2 shows that the one layer stands for
        // the upper of the two streams.
        EXPECT_EQ(shown->zPosition(), 2.0);
        // The factory's count runs on through both cases, so the test compares it with the value
        // reached here, not with a fixed number.
        const int requests = factory_->requests;

        // Twice, because a layer that went back and forth between the two sources would be rebuilt
        // at each sync; either the request count or the log would show it.
        sync(scene);
        sync(scene);
        EXPECT_EQ(sublayers().size(), 2u);
        EXPECT_EQ(layerOf(*lower), shown);
        EXPECT_EQ(shown->zPosition(), 2.0);
        EXPECT_EQ(factory_->requests, requests);
        EXPECT_TRUE(log_.startingWith("Rebuilding layer").empty());
        EXPECT_TRUE(log_.startingWith("Removing ").empty());
    }
}

// Two streams with their own ids but one source, so the second gets a new layer whose contextual
// identity equals the old one's. The new layer begins at the old frame, waits 100 ms for its
// layout, then moves for 1 s: 100 ms after the sync it starts, at 600 ms it is half-way, at 1100
// ms it has arrived.
TEST_F(CompositionTest, ANewFrameLayerOfAShownSourceStartsInItsPlaceThenMovesToItsOwn) {
    const auto topLeft = camera("Camera", "camera-x", {-0.25, -0.25}, {0.5, 0.5});
    const auto bottomRight = camera("Camera", "camera-x", {0.25, 0.25}, {0.5, 0.5});
    const auto other = camera("Other", "camera-y", {0, 0}, {0.5, 0.5});
    sync(sceneOf({topLeft}));
    // Needed for the take-over: the place of a layer that was never drawn is not passed on.
    show();
    const auto old = layerOf(*topLeft);
    expectRect(old->frame(), kTopLeft, "old");

    sync(sceneOf({other, bottomRight}));
    const auto moved = layerOf(*bottomRight);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(old->superlayer(), nullptr); // removed in the same sync
    EXPECT_EQ(sublayers().size(), 2u);
    expectRect(moved->frame(), kTopLeft, "taken over");
    // Its source was not shown before, so there is no place to take over and the same sync puts it
    // where it belongs.
    expectRect(layerOf(*other)->frame(), QRectF(960 - 320, 540 - 180, 640, 360), "laid out at once");

    // One millisecond short of the delay, then exactly on it, to pin both sides of the limit.
    clock_.advance(99ms);
    expectRect(moved->frame(), kTopLeft, "still waiting");
    clock_.advance(1ms);
    expectRect(moved->frame(), kBottomRight, "laid out");
    // The layer's own frame is already the target, while the presentation, which is what gets
    // drawn, still begins at the old place. From here on only the presentation tells how far the
    // move has come.
    expectRect(moved->presentation(clock_.now()).frame(), kTopLeft, "starting to move");
    clock_.advance(500ms);
    expectRect(moved->presentation(clock_.now()).frame(), kHalfWay, "half-way");
    clock_.advance(500ms);
    expectRect(moved->presentation(clock_.now()).frame(), kBottomRight, "arrived");
}

// Only a layer that has been drawn was seen anywhere: one that was never drawn, even one past the turn that made
// it, leaves the new layer of its source to be laid out at once.
TEST_F(CompositionTest, ANewFrameLayerTakesOverOnlyThePlaceOfALayerThatWasOnScreen) {
    struct Case {
        const char* what;
        bool drawn;
        QRectF startsAt;
    };
    for (const Case& c : {Case{"on screen", true, kTopLeft}, Case{"never drawn", false, kBottomRight}}) {
        SCOPED_TRACE(c.what);
        composition_->cleanUp();
        log_.clear();
        const auto topLeft = camera("Camera", "camera-x", {-0.25, -0.25}, {0.5, 0.5});
        const auto bottomRight = camera("Camera", "camera-x", {0.25, 0.25}, {0.5, 0.5});
        sync(sceneOf({topLeft}));
        // Done in both cases, so that the drawing is the only difference between them.
        clock_.settle(); // the turn that made it ends
        if (c.drawn)
            show();
        const auto old = layerOf(*topLeft);

        sync(sceneOf({bottomRight}));
        const auto layer = layerOf(*bottomRight);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(old->superlayer(), nullptr);
        expectRect(layer->frame(), c.startsAt, "at the sync");
        expectRect(layer->presentation(clock_.now()).frame(), c.startsAt, "shown at the sync");
        // Covers the 100 ms of waiting and the 1 s of moving in the drawn case; in the other the
        // layer is already there and must stay.
        clock_.advance(1100ms);
        expectRect(layer->presentation(clock_.now()).frame(), kBottomRight, "in the end");
    }
}

TEST_F(CompositionTest, TheDelayedLayoutRunsEvenAfterTheCompositionIsReleased) {
    const auto topLeft = camera("Camera", "camera-x", {-0.25, -0.25}, {0.5, 0.5});
    const auto bottomRight = camera("Camera", "camera-x", {0.25, 0.25}, {0.5, 0.5});
    sync(sceneOf({topLeft}));
    show();
    sync(sceneOf({bottomRight}));
    const auto moved = layerOf(*bottomRight);
    // The test keeps only the layer. The pending layout must therefore hold what it needs by
    // itself and must not reach back into the composition.
    composition_.reset();
    clock_.advance(100ms);
    expectRect(moved->frame(), kBottomRight, "laid out");
}

// One reason why a new layer does not take over a place. Three rows keep the source and vary the
// kind of layer; the fourth uses a frame layer, which could take over, but changes the source.
struct NoTakeOverCase {
    const char* what;
    std::function<std::shared_ptr<AbstractCapturer>()> capturer;
    bool sameSource;
};

// Found by GoogleTest through the argument's namespace, so a failing row is shown by its name and
// not as a dump of its bytes.
void PrintTo(const NoTakeOverCase& row, std::ostream* out) { *out << row.what; }

class NoTakeOver : public CompositionTest, public ::testing::WithParamInterface<NoTakeOverCase> {};

TEST_P(NoTakeOver, TheNewLayerIsLaidOutAtOnce) {
    const NoTakeOverCase& row = GetParam();
    capturers_ = [&row](const auto&) { return row.capturer(); };
    const auto first = add(std::make_shared<VideoStream>(QStringLiteral("First"), QStringLiteral("source-1")),
                           {-0.25, -0.25}, {0.5, 0.5});
    const auto second = add(std::make_shared<VideoStream>(QStringLiteral("Second"),
                                                          row.sameSource ? QStringLiteral("source-1")
                                                                         : QStringLiteral("source-2")),
                            {0.25, 0.25}, {0.5, 0.5});
    sync(sceneOf({first}));
    // The old layer has been on screen, so when nothing is taken over the reason lies in the row
    // and not in an unseen layer.
    show();
    const auto old = layerOf(*first);
    ASSERT_NE(old, nullptr);

    sync(sceneOf({second}));
    const auto layer = layerOf(*second);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(old->superlayer(), nullptr);
    expectRect(layer->frame(), kBottomRight, "at once");
    // The presentation is checked beside the frame, since a frame that is right at once could
    // still be shown sliding in.
    expectRect(layer->presentation(clock_.now()).frame(), kBottomRight, "shown there at once");
    // Well past the 100 ms of a held-back layout, so a late move would show.
    clock_.advance(1s);
    expectRect(layer->frame(), kBottomRight, "stays");
}

// The last argument turns `what` into part of the test's name, so it has to consist of letters and
// digits, without spaces, and be different in each row.
INSTANTIATE_TEST_SUITE_P(
    LayerBasedComposition2, NoTakeOver,
    ::testing::Values(
        NoTakeOverCase{"Movie", [] { return std::make_shared<MovieCapturer>(idlePlayer()); }, true},
        NoTakeOverCase{"Document", [] { return std::make_shared<StillCapturer>(true, QImage()); }, true},
        NoTakeOverCase{"Picture",
                       [] {
                           // A real picture, because the builder makes no layer from a null image.
                           // The document row can pass a null one: pages are chosen before the
                           // image is looked at.
                           QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
                           image.fill(Qt::white);
                           return std::make_shared<StillCapturer>(false, image);
                       },
                       true},
        NoTakeOverCase{"FramesOfAnotherSource", [] { return std::make_shared<FrameCapturer>(); }, false}),
    [](const auto& info) { return std::string(info.param.what); });

// Stream layers and the root show or hide a picture at once, never faded, and show new contents at once; their
// frames still move smoothly. An ordinary layer fades. Each property is changed inside a 1 s transaction and
// looked at half-way through.
TEST_F(CompositionTest, OpacityNeverAnimatesOnStreamLayersAndTheRootFramesDo) {
    enum class Kind { stream, root, ordinary };
    enum class Key { opacity, contents, frame };
    struct Case {
        Kind kind;
        Key key;
        bool atOnce;
    };
    const Case cases[] = {
        {Kind::stream, Key::opacity, true},     {Kind::root, Key::opacity, true},
        {Kind::ordinary, Key::opacity, false},  {Kind::stream, Key::contents, true},
        {Kind::root, Key::contents, true},      {Kind::ordinary, Key::contents, true},
        {Kind::stream, Key::frame, false},      {Kind::root, Key::frame, false},
        {Kind::ordinary, Key::frame, false},
    };
    // Both arrays are indexed by the enum values, so they must stay in the order of Kind and Key.
    const char* kinds[] = {"stream layer", "root", "ordinary layer"};
    const char* keys[] = {"opacity", "contents", "frame"};
    const auto& root = composition_->rootLayer();
    int source = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kinds[int(c.kind)]) + " " + keys[int(c.key)]);
        // A source of its own each time, so that no layer takes over the place of the one before.
        const auto a = camera("A", ("camera-" + std::to_string(++source)).c_str());
        sync(sceneOf({a}));
        const auto frames = factory_->capturerFor<FrameCapturer>(*a);
        frames->frames.send(frameOf(Qt::red));
        // Never put into the tree: it stands for a layer without the special treatment and is
        // examined on its own. The root, in contrast, is the same object in all cases, so its
        // opacity and contents are set back here each time.
        auto ordinary = Layer::make();
        ordinary->setFrame({0, 0, 100, 100});
        ordinary->setContents(frameOf(Qt::red).buffer());
        root->setOpacity(1.0);
        root->setContents(frameOf(Qt::red).buffer());
        show();

        const std::shared_ptr<Layer> layer =
            c.kind == Kind::stream ? layerOf(*a) : c.kind == Kind::root ? root : ordinary;
        ASSERT_NE(layer, nullptr);
        const QRectF from = layer->frame();
        const QRectF to = from.translated(200, 100);
        {
            // The block closes the transaction before the clock moves, so 500 ms later a change
            // that animates is exactly half done.
            platform::ScopedTransaction transaction(1.0);
            switch (c.key) {
            case Key::opacity: layer->setOpacity(0.0); break;
            case Key::contents:
                // A stream layer gets its picture through its capturer, as in use; the other two
                // are given theirs directly.
                if (c.kind == Kind::stream)
                    frames->frames.send(frameOf(Qt::green));
                else
                    layer->setContents(frameOf(Qt::green).buffer());
                break;
            case Key::frame: layer->setFrame(to); break;
            }
        }
        clock_.advance(500ms);
        const platform::LayerPresentation shown = layer->presentation(clock_.now());
        switch (c.key) {
        // From 1.0 to 0.0 over 1 s: 0.5 at the half if it fades, 0.0 if the change took effect at
        // once.
        case Key::opacity: EXPECT_DOUBLE_EQ(shown.opacity, c.atOnce ? 0.0 : 0.5); break;
        case Key::contents: {
            // The layer drawn alone; a corner of the root, which its stream layer does not cover.
            const auto frame = platform::SoftwareLayerRenderer(QSize(20, 20)).render(*layer, clock_.now());
            // The root is drawn onto 20 x 20, so one pixel stands for 96 x 54 of the canvas and
            // pixel (1, 1) for 96 to 192 across and 54 to 108 down. The centred 1280 x 720 stream
            // layer leaves margins of 320 and 180, so that pixel shows the root itself.
            const QPoint probe = c.kind == Kind::root ? QPoint(1, 1) : QPoint(10, 10);
            EXPECT_EQ(pixel(*frame, probe.x(), probe.y()), c.atOnce ? kGreen : kRed);
            break;
        }
        case Key::frame:
            // Half of the shift by (200, 100) is (100, 50).
            expectRect(shown.frame(), c.atOnce ? to : from.translated(100, 50), "half-way");
            break;
        }
        // Lets the rest of the second pass and then puts the root back in place, because the next
        // case works on the same root and measures from its frame.
        clock_.advance(500ms);
        layer->removeAllAnimations();
        root->setFrame({0, 0, 1920, 1080});
    }
}

// Solid-colour cameras drawn small through the software renderer: a full-canvas red one, a green 1280 x 720 at
// half size right of and below the centre, a blue 800 x 600 at half size on the same centre.
class ComposedPicture : public CompositionTest {
protected:
    // Only makes the streams known; each test syncs the scene it needs. The sizes differ so that
    // each colour stays visible when stacked in this order: green ends up 640 x 360 and blue 400 x
    // 300, which leaves a green rim around the blue.
    void SetUp() override {
        red_ = add(std::make_shared<VideoStream>(QStringLiteral("Red"), QStringLiteral("red")), {0, 0}, {1, 1},
                   {1920, 1080});
        green_ = add(std::make_shared<VideoStream>(QStringLiteral("Green"), QStringLiteral("green")), {0.25, 0.25},
                     {0.5, 0.5}, {1280, 720});
        blue_ = add(std::make_shared<VideoStream>(QStringLiteral("Blue"), QStringLiteral("blue")), {0.25, 0.25},
                    {0.5, 0.5}, {800, 600});
    }
    // To be called after a sync, when the capturers have been asked for; the colours then reach
    // the layers that are listening.
    void sendColours() {
        factory_->capturerFor<FrameCapturer>(*red_)->frames.send(frameOf(Qt::red));
        factory_->capturerFor<FrameCapturer>(*green_)->frames.send(frameOf(Qt::green));
        factory_->capturerFor<FrameCapturer>(*blue_)->frames.send(frameOf(Qt::blue));
    }
    std::shared_ptr<VideoStream> red_, green_, blue_;
};

TEST_F(ComposedPicture, EachColourWhereTheLayoutPutsItLaterStreamsOnTop) {
    sync(sceneOf({red_, green_, blue_}));
    sendColours();
    platform::SoftwareLayerRenderer renderer(QSize(192, 108));
    auto frame = renderer.render(*composition_->rootLayer(), clock_.now());
    // A tenth of the canvas, top-left origin: green covers (112..176, 63..99) around (144, 81); blue (124..164,
    // 66..96) on the same centre.
    struct Probe {
        int x, y;
        std::uint32_t colour;
    };
    // Both small ones are centred at three quarters of the picture: 192 * 0.75 = 144 and 108 *
    // 0.75 = 81. (144, 81) lies in blue above green, (114, 65) and (170, 97) in opposite corners
    // of the green rim, and the others outside both, just above green, to its left and near the
    // picture's corners.
    const Probe probes[] = {
        {20, 20, kRed},    {144, 81, kBlue}, {114, 65, kGreen}, {170, 97, kGreen},
        {144, 55, kRed},   {100, 81, kRed},  {190, 106, kRed},
    };
    for (const Probe& probe : probes)
        EXPECT_EQ(pixel(*frame, probe.x, probe.y), probe.colour) << probe.x << "," << probe.y;

    // The same streams in the opposite order: the full-canvas red one is now on top of everything.
    sync(sceneOf({blue_, green_, red_}));
    // No colour is sent again. The layers are kept with their contents, and only their stacking
    // has changed.
    frame = renderer.render(*composition_->rootLayer(), clock_.now());
    for (const Probe& probe : probes)
        EXPECT_EQ(pixel(*frame, probe.x, probe.y), kRed) << probe.x << "," << probe.y;
}

TEST_F(ComposedPicture, ANewOutputSizePlacesEveryLayerAgain) {
    sync(sceneOf({red_, green_, blue_}));
    sendColours();
    // No sync follows, so the new size alone has to bring the layers to their new places.
    composition_->updateSettings(FixedVideoRenderSettings({1280, 720}, 30));
    EXPECT_EQ(composition_->renderSettings().targetFrameSize(), QSizeF(1280, 720));
    EXPECT_EQ(composition_->rootLayer()->frame(), QRectF(0, 0, 1280, 720));
    // A tenth of the new canvas, so that one pixel again stands for 10 x 10 units.
    platform::SoftwareLayerRenderer renderer(QSize(128, 72));
    const auto frame = renderer.render(*composition_->rootLayer(), clock_.now());
    // Green is 64 x 36 around (96, 54), blue 40 x 30 on the same centre; red is larger than the canvas.
    EXPECT_EQ(pixel(*frame, 96, 54), kBlue);
    // The streams keep their size and only the centre moves, to (1280 * 0.75, 720 * 0.75) = (960,
    // 540). In tenths green covers 64..128 by 36..72 and blue 76..116 by 39..69, so (66, 37) is in
    // the green rim.
    EXPECT_EQ(pixel(*frame, 66, 37), kGreen);
    EXPECT_EQ(pixel(*frame, 20, 20), kRed);
}

} // namespace
} // namespace mbw

// The layer tree builder: which display layer each kind of capturer gets, how layers are named and tagged, when
// the workspace hears of a capturer, what is logged when nothing fits, and how a layer tree is torn down.

#include "MBWVideo2/Composition/Layers/Tree/LayerTreeBuilder.h"

#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWAVSampleBufferDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/MBWCGImageDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/PDFDisplayLayer.h"
#include "MBWVideo2/Composition/Layers/Preview/SimpleImageDisplayLayer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"

#include "TreeTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <ostream>
#include <typeindex>

namespace mbw {
namespace {

using namespace tree_test;
using platform::Layer;

// What a test capturer can offer the builder. The table below pairs these kinds with a stream
// type, since the same capturer can give a layer for one stream and none for another.
enum class Kind { frames, images, movie, pages, picture, none };

// Makes a new capturer on every call, so no two rows or tests share capturer state. pages and
// picture use the same StillCapturer class and differ in its flag and in whether an image is
// given.
std::shared_ptr<AbstractCapturer> capturerOf(Kind kind) {
    switch (kind) {
    case Kind::frames: return std::make_shared<FrameCapturer>();
    case Kind::images: return std::make_shared<ImageCapturer>();
    case Kind::movie: return std::make_shared<MovieCapturer>(idlePlayer());
    case Kind::pages: return std::make_shared<StillCapturer>(true, QImage());
    // The braces give image a scope of its own; without them the jump to the next case label would
    // cross its initialisation and not compile. The fill is needed because a QImage built from a
    // size starts with undefined pixels.
    case Kind::picture: {
        QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::green);
        return std::make_shared<StillCapturer>(false, image);
    }
    case Kind::none: return std::make_shared<BareCapturer>();
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return nullptr;
}

// One row of the table: the input (capturer and stream type) and what the builder must do with it.
// Rows are filled by position, so a new field in the middle shifts the values of every row.
struct BuildCase {
    const char* what;
    // A function rather than a ready capturer: the table is built before main runs, while the
    // capturer is made inside the test body, once the fixture with its clock and log exists.
    std::function<std::shared_ptr<AbstractCapturer>()> capturer;
    // True builds the row's stream as a VideoStream, false as a PictureStream.
    bool videoStream;
    // The layer's class; none when no layer is to be made.
    std::optional<std::type_index> layer;
    // The still-image kinds fill their bounds, aspect kept, and draw before they are shown.
    bool aspectFill;
    // Whether the workspace callback is called (the kinds a layer pool can take).
    bool workspaceCallback;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BuildCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const BuildCase& row, std::ostream* out) { *out << row.what; }

// Frames and images need a video stream, a movie gives its layer for either stream type. Rows
// without a layer must also have workspaceCallback false, since the test expects no callback when
// nothing was built. Picture is the one row that gets a layer but no workspace callback.
const BuildCase kBuildCases[] = {
    {"CameraFrames", [] { return capturerOf(Kind::frames); }, true, typeid(MBWAVSampleBufferDisplayLayer), false,
     true},
    {"FramesForAStill", [] { return capturerOf(Kind::frames); }, false, std::nullopt, false, false},
    {"WindowImages", [] { return capturerOf(Kind::images); }, true, typeid(MBWCGImageDisplayLayer), false, true},
    {"ImagesForAStill", [] { return capturerOf(Kind::images); }, false, std::nullopt, false, false},
    {"Movie", [] { return capturerOf(Kind::movie); }, true, typeid(CacheableAVPlayerLayer), false, true},
    {"MovieOfAPictureStream", [] { return capturerOf(Kind::movie); }, false, typeid(CacheableAVPlayerLayer), false,
     true},
    {"Document", [] { return capturerOf(Kind::pages); }, false, typeid(PDFDisplayLayer), true, true},
    {"Picture", [] { return capturerOf(Kind::picture); }, false, typeid(SimpleImageDisplayLayer), true, false},
    {"StillWithoutPicture", [] { return std::make_shared<StillCapturer>(false, QImage()); }, false, std::nullopt,
     false, false},
    {"NothingToShow", [] { return capturerOf(Kind::none); }, true, std::nullopt, false, false},
    // Only the first capability counts: frames before a movie.
    {"FramesBeforeMovie", [] { return std::make_shared<FramesAndMovieCapturer>(); }, true,
     typeid(MBWAVSampleBufferDisplayLayer), false, true},
    {"FramesBeforeMovieForAStill", [] { return std::make_shared<FramesAndMovieCapturer>(); }, false, std::nullopt,
     false, false},
};

// Members are constructed in the order they are declared and destroyed in reverse, so the clock
// and the log capture are in place before the builder exists and outlast it.
class BuilderTable : public ::testing::TestWithParam<BuildCase> {
protected:
    platform::VirtualClock clock;
    LogCapture log{{{V2Logging::layers, V2Logging::setLayers}}};
    LayerTreeBuilder builder;
};

TEST_P(BuilderTable, EachCapabilityGivesItsLayer) {
    const BuildCase& row = GetParam();
    const std::shared_ptr<AbstractCapturer> capturer = row.capturer();
    // Hands out the same capturer for each request, which lets the callback's argument be compared
    // with it by pointer further down.
    FakeFactory factory([&](const auto&) { return capturer; });
    std::shared_ptr<BaseVisibleImpl> stream;
    if (row.videoStream)
        stream = std::make_shared<VideoStream>(QStringLiteral("Input 1"));
    else
        stream = std::make_shared<PictureStream>(QStringLiteral("Input 1"));

    std::vector<std::pair<std::shared_ptr<AbstractCapturer>, QUuid>> heard;
    const auto callback = [&](const std::shared_ptr<AbstractCapturer>& c, const QUuid& id) {
        heard.emplace_back(c, id);
    };
    const auto layer = builder.layerForStream(factory, QStringLiteral("Scene A"), stream,
                                              LayerContexts::forWorkspace(), callback);
    // Checked before the two extra builds at the end of the test, which ask the factory again.
    EXPECT_EQ(factory.requests, 1);

    // A capturer that fits no layer must give a null result, no callback and exactly one log line.
    // The return is needed because everything after this block dereferences the layer.
    if (!row.layer) {
        EXPECT_EQ(layer, nullptr);
        EXPECT_TRUE(heard.empty());
        const auto lines = log.startingWith("ERROR: created a capturer for ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "ERROR: created a capturer for " + stream->description().toStdString() +
                                ", but I don't know how to stick it into the layer graph. Scene: Scene A, input: "
                                "Input 1");
        // Looks at the first line of the whole capture, not of the filtered list, so the error
        // must also be the first thing logged.
        EXPECT_EQ(log.lines()[0].level, spdlog::level::critical);
        return;
    }
    ASSERT_NE(layer, nullptr);
    // typeid on the dereferenced pointer gives the dynamic class, so the match is exact: a
    // subclass of the expected layer would fail. It also needs the null check above, as typeid of
    // a dereferenced null pointer throws.
    EXPECT_EQ(std::type_index(typeid(*layer)), *row.layer);
    EXPECT_TRUE(log.texts().empty());

    // Named by the stream's identifier, upper-case, no braces.
    EXPECT_EQ(layer->name(), stream->id().toString(QUuid::WithoutBraces).toUpper());
    // Pins the shape independently of how the line above formats the identifier: groups of 8, 4,
    // 4, 4 and 12 digits, with lower-case letters rejected.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(layer->name())
                    .hasMatch())
        << layer->name().toStdString();

    if (row.aspectFill) {
        EXPECT_EQ(layer->contentsGravity(), platform::ContentsGravity::ResizeAspectFill);
        EXPECT_TRUE(layer->needsDisplay());
    }
    // Layers that don't implement InterSceneAnimatable skip this check. For the others the
    // identity must be built from the stream's semantic identity and the very context passed to
    // layerForStream, here the workspace one.
    if (auto* animatable = dynamic_cast<InterSceneAnimatable*>(layer.get())) {
        EXPECT_EQ(animatable->contextualSemanticID(),
                  QVariant::fromValue(LayerTreeBuilder::contextBasedSemanticID(stream->semanticIdentity(),
                                                                               LayerContexts::forWorkspace())));
    }
    // The layer must play the capturer's own player. MovieCapable is reached by a cast from the
    // base pointer, which holds because only movie rows expect this layer class.
    if (auto* player = dynamic_cast<CacheableAVPlayerLayer*>(layer.get())) {
        EXPECT_EQ(player->player(), std::dynamic_pointer_cast<MovieCapable>(capturer)->player());
    }

    if (row.workspaceCallback) {
        // An assertion rather than an expectation, because the next lines index into heard.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].first, capturer);
        EXPECT_EQ(heard[0].second, LayerContexts::forWorkspace().id);
    } else {
        EXPECT_TRUE(heard.empty());
    }

    // In any other context the callback is never called, even when given.
    heard.clear();
    EXPECT_NE(builder.layerForStream(factory, QStringLiteral("Scene A"), stream, LayerContexts::forRendering(),
                                     callback),
              nullptr);
    // This context shares the workspace's name but has an identifier of its own, so a builder that
    // recognised the workspace by name alone would call back here and fail.
    EXPECT_NE(builder.layerForStream(factory, QStringLiteral("Scene A"), stream,
                                     LayerContext(QStringLiteral("workspace")), callback),
              nullptr);
    EXPECT_TRUE(heard.empty());
    // The builder keeps nothing: the cache stays empty.
    EXPECT_TRUE(builder.layerCache()->cache().empty());
}

// The row's text becomes the end of the test name, as in EachCapabilityGivesItsLayer/CameraFrames.
// It must therefore be unique in the table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LayerTreeBuilder, BuilderTable, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Fixture for the tests outside the table. Its factory function makes a new FrameCapturer each
// time it runs, so video streams get a sample-buffer layer by default; tests that need something
// else bring their own factory.
class Builder : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    LayerTreeBuilder builder;
    FakeFactory factory{[](const auto&) { return std::make_shared<FrameCapturer>(); }};
};

// Casts to a reference, so a layer without InterSceneAnimatable throws std::bad_cast and fails the
// test instead of passing unnoticed. The layer must not be null.
QVariant contextualIDOf(const std::shared_ptr<Layer>& layer) {
    return dynamic_cast<InterSceneAnimatable&>(*layer).contextualSemanticID();
}

// Two identities are told apart here. The layer's name follows the stream, so camera and
// sameCamera differ; the contextual identity follows the source, so both streams of camera-1 agree
// while camera-2 differs.
TEST_F(Builder, ContextualIdentityFollowsTheSourceWithinAContext) {
    const auto camera = std::make_shared<VideoStream>(QStringLiteral("Camera"), QStringLiteral("camera-1"));
    // Another stream (another scene's) of the same camera, and a stream of another camera.
    const auto sameCamera = std::make_shared<VideoStream>(QStringLiteral("Camera again"), QStringLiteral("camera-1"));
    const auto otherCamera = std::make_shared<VideoStream>(QStringLiteral("Other"), QStringLiteral("camera-2"));
    const LayerContext& rendering = LayerContexts::forRendering();

    const auto first = builder.layerForStream(factory, QStringLiteral("S"), camera, rendering);
    const auto second = builder.layerForStream(factory, QStringLiteral("S"), camera, rendering);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second); // a new layer on every call
    EXPECT_EQ(first->name(), second->name());
    EXPECT_EQ(contextualIDOf(first), contextualIDOf(second));

    const auto ofSameCamera = builder.layerForStream(factory, QStringLiteral("T"), sameCamera, rendering);
    EXPECT_NE(ofSameCamera->name(), first->name());
    EXPECT_EQ(contextualIDOf(ofSameCamera), contextualIDOf(first));

    EXPECT_NE(contextualIDOf(builder.layerForStream(factory, QStringLiteral("S"), otherCamera, rendering)),
              contextualIDOf(first));
    const auto onWorkspace =
        builder.layerForStream(factory, QStringLiteral("S"), camera, LayerContexts::forWorkspace());
    EXPECT_NE(contextualIDOf(onWorkspace), contextualIDOf(first));
    // A context is its identifier and its name together.
    LayerContext renamed = rendering;
    // Changes a copy, so the process-wide rendering context stays as it is for other tests. The
    // identifier is still equal, which shows that the name alone is enough to make another key.
    renamed.name = QStringLiteral("workspace");
    EXPECT_NE(LayerTreeBuilder::contextBasedSemanticID(camera->semanticIdentity(), renamed),
              LayerTreeBuilder::contextBasedSemanticID(camera->semanticIdentity(), rendering));
    // The identity survives as a QVariant: equal values compare equal, and unlike the layers' default.
    EXPECT_NE(contextualIDOf(first), QVariant(0));
}

TEST(LayerContexts, TwoProcessWideContextsNamedForTheirTrees) {
    EXPECT_EQ(LayerContexts::forRendering().description(), QStringLiteral("rendering"));
    EXPECT_EQ(LayerContexts::forWorkspace().description(), QStringLiteral("workspace"));
    // Compares addresses: repeated calls must return one and the same object, because a newly made
    // context would get another identifier and match no earlier key.
    EXPECT_EQ(&LayerContexts::forRendering(), &LayerContexts::forRendering());
    EXPECT_NE(LayerContexts::forRendering().id, LayerContexts::forWorkspace().id);
    EXPECT_FALSE(LayerContexts::forRendering().id.isNull());
    const LayerContext fresh(QStringLiteral("rendering"));
    EXPECT_NE(fresh, LayerContexts::forRendering()); // same name, another identifier
    EXPECT_EQ(LayerContexts::forWorkspace(), LayerContexts::forWorkspace());
}

// Differs from the table's failing rows in that the factory gives no capturer at all. The message
// is another one, and it names the scene and the input so that the failing source can be found
// from the log.
TEST_F(Builder, NoCapturerMeansNoLayerAndOneEmergencyLine) {
    LogCapture log({{V2Logging::layers, V2Logging::setLayers}});
    FakeFactory none([](const auto&) { return nullptr; });
    const auto stream = std::make_shared<VideoStream>(QStringLiteral("Webcam"));
    int heard = 0;
    EXPECT_EQ(builder.layerForStream(none, QStringLiteral("Interview"), stream, LayerContexts::forWorkspace(),
                                     [&](const auto&, const auto&) { ++heard; }),
              nullptr);
    EXPECT_EQ(heard, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "ERROR: cannot create a capturer for scene: Interview, input: Webcam");
    EXPECT_EQ(log.lines()[0].level, spdlog::level::critical);
}

TEST_F(Builder, NothingIsCachedSoNothingIsInUse) {
    const auto camera = std::make_shared<VideoStream>(QStringLiteral("Camera"), QStringLiteral("camera-1"));
    const auto layer = builder.layerForStream(factory, QStringLiteral("S"), camera, LayerContexts::forRendering());
    EXPECT_FALSE(builder.alreadyInUse(camera->semanticIdentity(), LayerContexts::forRendering()));
    // The key is built from the same identity and context that alreadyInUse is given, so storing
    // under it by hand must turn the answer to true. The workspace question stays false because
    // the context is part of the key.
    const auto key = LayerTreeBuilder::contextBasedSemanticID(camera->semanticIdentity(), LayerContexts::forRendering());
    EXPECT_EQ(builder.layerCache()->layerForID(key), nullptr);

    // What the cache holds is in use in its own context only.
    builder.layerCache()->storeOrMarkUsedForID(key, layer);
    EXPECT_TRUE(builder.alreadyInUse(camera->semanticIdentity(), LayerContexts::forRendering()));
    EXPECT_FALSE(builder.alreadyInUse(camera->semanticIdentity(), LayerContexts::forWorkspace()));
}

// A layout manager that counts the layers it is asked to lay out.
struct CountingLayout final : platform::LayoutManager {
    // Records addresses only, in call order, and does not keep the layers alive. The test compares
    // them while it still holds the root.
    void layoutSublayers(Layer& layer) override { laidOut.push_back(&layer); }
    std::vector<Layer*> laidOut;
};

TEST_F(Builder, APassCountsLaysOutTheRootAndAsksForASweep) {
    LogCapture log({{V2Logging::layerCache, V2Logging::setLayerCache}});
    // The pass count is shared by all builders in the process and other tests may have raised it,
    // so the test checks the difference and not an absolute number.
    const auto before = LayerTreeBuilder::pass();
    builder.beginPass();
    builder.beginPass();
    EXPECT_EQ(LayerTreeBuilder::pass(), before + 2);

    auto root = Layer::make(QStringLiteral("base"));
    builder.endPass(*root); // no layout manager: nothing
    auto layout = std::make_shared<CountingLayout>();
    root->setLayoutManager(layout);
    builder.endPass(*root);
    // One entry after two endPass calls: the first ran before the layout manager was set and
    // recorded nothing.
    EXPECT_EQ(layout->laidOut, std::vector<Layer*>{root.get()});

    builder.doImportantThingsAfterBuildPass();
    // The clock is not run in between, so the request must be logged during the call itself.
    // Comparing the whole list also shows that beginPass and endPass asked for no sweep.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Considering eviction..."});
    EXPECT_EQ(LayerTreeBuilder::rawValue(LayerTreeBuilder::Names::base), QStringLiteral("base"));
}

// A pooled-layer kind that notes the order of its clean-ups.
class RecordingLayer final : public Layer, public CacheableLayer {
public:
    // Keeps a reference to the caller's vector, which must outlive the layer. The test below
    // declares order before any layer for that reason.
    RecordingLayer(QString name, std::vector<QString>& order) : order_(order) { setName(std::move(name)); }
    void layerReused(const std::shared_ptr<AbstractCapturer>&, const std::shared_ptr<BaseStreamImpl>&) override {}
    void layerPutIntoPool() override {}
    void cleanUp() override { order_.push_back(name()); }

private:
    std::vector<QString>& order_;
};

// The tree is root with a, plain and b, where a holds a1 and a2 and plain holds below-plain. plain
// is no CacheableLayer and leaves no entry, yet the walk must still go through it to reach
// below-plain before moving on to b.
TEST_F(Builder, RemovingATreeCleansItUpDepthFirstParentsFirst) {
    std::vector<QString> order;
    auto make = [&](const char* name) { return std::make_shared<RecordingLayer>(QString::fromLatin1(name), order); };
    auto root = make("root");
    auto a = make("a");
    auto a1 = make("a1");
    auto a2 = make("a2");
    auto b = make("b");
    auto plain = Layer::make(QStringLiteral("plain"));
    auto below = make("below-plain");
    root->addSublayer(a);
    a->addSublayer(a1);
    a->addSublayer(a2);
    root->addSublayer(plain);
    plain->addSublayer(below);
    root->addSublayer(b);

    builder.removeLayer(root, LayerContexts::forRendering());
    EXPECT_EQ(order, (std::vector<QString>{"root", "a", "a1", "a2", "below-plain", "b"}));
    // Only sample-buffer layers leave their tree; the caller takes the root out itself.
    EXPECT_EQ(root->sublayers().size(), 3u);
    EXPECT_EQ(a->sublayers().size(), 2u);

    builder.removeLayer(nullptr, LayerContexts::forRendering()); // ignored
}

TEST_F(Builder, RemovingATreeTakesSampleBufferLayersOutAndStopsThem) {
    const auto camera = std::make_shared<VideoStream>(QStringLiteral("Camera"), QStringLiteral("camera-1"));
    const auto screen = std::make_shared<VideoStream>(QStringLiteral("Screen"), QStringLiteral("screen-1"));
    FakeFactory images([](const auto&) { return std::make_shared<ImageCapturer>(); });
    auto root = Layer::make();
    auto frames = std::dynamic_pointer_cast<MBWAVSampleBufferDisplayLayer>(
        builder.layerForStream(factory, QStringLiteral("S"), camera, LayerContexts::forRendering()));
    auto secondFrames = std::dynamic_pointer_cast<MBWAVSampleBufferDisplayLayer>(
        builder.layerForStream(factory, QStringLiteral("S"), screen, LayerContexts::forRendering()));
    auto window = std::dynamic_pointer_cast<MBWCGImageDisplayLayer>(
        builder.layerForStream(images, QStringLiteral("S"), camera, LayerContexts::forRendering()));
    // A failed cast gives a null pointer, so all three are checked before they are used.
    ASSERT_TRUE(frames && secondFrames && window);
    auto plain = Layer::make(QStringLiteral("plain"));
    // Two sample-buffer layers side by side: removing the first must not skip the second.
    root->addSublayer(frames);
    // In a walk by index, taking out frames at 0 would move secondFrames from 1 to 0, and the step
    // on to 1 would land on plain and miss it.
    root->addSublayer(secondFrames);
    root->addSublayer(plain);
    frames->addSublayer(window);
    // Makes sure building subscribed the layers, so that the unsubscribed state checked later is
    // the work of removeLayer.
    ASSERT_TRUE(frames->isSubscribed() && secondFrames->isSubscribed() && window->isSubscribed());

    builder.removeLayer(root, LayerContexts::forRendering());
    EXPECT_EQ(root->sublayers(), std::vector<std::shared_ptr<Layer>>{plain});
    EXPECT_EQ(frames->superlayer(), nullptr);
    EXPECT_EQ(secondFrames->superlayer(), nullptr);
    EXPECT_FALSE(frames->isSubscribed());
    EXPECT_FALSE(secondFrames->isSubscribed());
    // Below a removed layer: an image layer is cleaned up but stays where it is.
    EXPECT_FALSE(window->isSubscribed());
    EXPECT_EQ(window->superlayer(), frames);

    // A frame sent now reaches nobody.
    factory.capturerFor<FrameCapturer>(*camera)->frames.send(frameOf(Qt::red));
    // No frame was sent earlier in this test, so a buffer here could only come from the red one.
    EXPECT_EQ(frames->latestFrame().buffer(), nullptr);
}

} // namespace
} // namespace mbw

/*
 * Drives visible, video and audio stream bases through small test subclasses and checks placement,
 * clamping, equality, JSON and transport. Much of the work is table driven: a row sets up a fresh
 * stream, one call is made, and the result is compared with the row's expected values. JSON input
 * goes through the stream factory by type name, so the test types have to be registered before a
 * read. Log checks capture the video channel, which shows whether a corrected value was reported
 * or changed silently.
 */
#include "TestStreams.h"

#include "MBWVideo2/Model/Serialization/tests/ChannelLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mbw;
using test_streams::OtherVideoStream;
using test_streams::TestAudioStream;
using test_streams::TestVideoStream;
using test_streams::TestVisibleStream;
using Edges = EdgeBoundPositioner::Edges;

namespace {

class StreamBasesTest : public ::testing::Test {
protected:
    // Runs before each test, so registration is repeated when several tests share a process and
    // has to tolerate that. Without it the factory would not know the names that read() passes to
    // it.
    void SetUp() override { test_streams::registerTestStreamTypes(); }

    template <typename T>
    static std::shared_ptr<T> read(const Json& object) {
        // The probe exists only to supply the type name under which the factory looks up T. The
        // stream under test is built by the factory from the object, so the read follows the
        // by-name path and not T's constructor directly.
        T probe(fromJSON);
        // The cast gives null when the factory returns nothing or a stream of another type, which
        // is why the table tests assert the pointer before using it.
        return std::dynamic_pointer_cast<T>(StreamSerializationFactory::createStream(probe.serializerTypeName(), object));
    }
};

// Returns the keys in iteration order. The expected lists are not alphabetical, so these tests pin
// the order in which the fields are written as well as their names.
std::vector<std::string> streamBasesKeysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Camera-like: its own default edge.
class CornerStream final : public BaseVisibleImpl {
public:
    using BaseVisibleImpl::BaseVisibleImpl;
    QString serializerTypeName() const override { return QStringLiteral("CornerStream"); }
    // Used when a request leaves the edge as defaultEdge. A plain stream resolves the same request
    // to the centre, so a top right result shows that the stream itself was asked.
    Edges defaultPosition() const override { return Edges::topRight; }
};

constexpr double kStreamBasesNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// ---- Visible base

TEST_F(StreamBasesTest, ResizeAndRepositionTable) {
    // One placement request with the scale and offset it must leave behind. Offsets are fractions
    // of the canvas measured from its centre, with negative height towards the top. The label is
    // printed on failure and also selects the starting scale for one row.
    struct Case {
        const char* what;
        QSizeF size;
        ResizeParams params;
        QSizeF scale;
        QSizeF offset;
    };
    const QSizeF canvas(1920, 1080);
    const QMarginsF pad = ResizeParams::defaultPadding();
    // For 30% top right, the width is 0.3 * 1920 = 576, so the scale is 576 / 1280 = 0.45. With 30
    // of padding the centre lies 30 + 288 = 318 from the right edge, giving 0.5 - 318 / 1920 =
    // 0.334375. Vertically it is -0.5 + (30 + 162) / 1080 = -0.3222. The portrait row takes the
    // smaller of 1920 / 720 and 1080 / 1280, which is 0.84375, so the picture fits and keeps its
    // proportions.
    const std::vector<Case> cases{
        {"default request fills the canvas", {1280, 720}, ResizeParams::defaultResizeAndReposition(canvas),
         {1.5, 1.5}, {0, 0}},
        {"30% top right", {1280, 720},
         ResizeParams::resizeAndReposition(canvas, 0.3, Edges::topRight, pad, ResizeAction::scaleAndPosition),
         {0.45, 0.45}, {0.334375, -0.32222222222222222}},
        {"50% bottom left", {1280, 720},
         ResizeParams::resizeAndReposition(canvas, 0.5, Edges::bottomLeft, pad, ResizeAction::scaleAndPosition),
         {0.75, 0.75}, {-0.234375, 0.22222222222222222}},
        {"zero size scales by one", {0, 0}, ResizeParams::resizeWithPercentage(canvas, 0.5), {1, 1}, {0.1, 0.2}},
        {"portrait source is limited by height", {720, 1280}, ResizeParams::resizeWithPercentage(canvas, 1.0),
         {0.84375, 0.84375}, {0.1, 0.2}},
        {"none changes nothing", {1280, 720},
         ResizeParams::resizeAndReposition(canvas, 0.3, Edges::top, pad, ResizeAction::none), {2, 2}, {0.1, 0.2}},
        {"position only keeps the scale", {1280, 720}, ResizeParams::repositionWithin(canvas, Edges::left),
         {2, 2}, {-0.5 + (30 + 1280.0) / 1920, 0}},
        {"scale only keeps the offset", {1280, 720}, ResizeParams::resizeWithPercentage(canvas, 0.25),
         {0.375, 0.375}, {0.1, 0.2}},
        {"default position of a plain stream is the centre", {1280, 720},
         ResizeParams::repositionWithin(canvas, Edges::defaultEdge), {2, 2}, {0, 0}},
        {"top edge", {1280, 720}, ResizeParams::repositionWithin(canvas, Edges::top), {0.5, 0.5},
         {0, -0.5 + (30 + 180.0) / 1080}},
    };
    for (const auto& c : cases) {
        TestVisibleStream stream(QStringLiteral("s"));
        stream.setSize(c.size);
        // The starting scale of 2 and offset of (0.1, 0.2) are unlike what a computed placement
        // gives in this table, so a row that expects them back proves the value was left alone.
        // They must be set before the reset, because a position-only request works from the
        // current scaled size.
        stream.setScale(QSizeF(2, 2));
        // Matches on the label text, so renaming that row changes its starting scale. At 0.5 the
        // picture is 360 high, and its half height of 180 is the figure in the expected offset. At
        // 2 it would be taller than the canvas.
        if (std::string(c.what) == "top edge")
            stream.setScale(QSizeF(0.5, 0.5));
        stream.setOffset(QSizeF(0.1, 0.2));
        stream.resetScaleAndPositionUsing(c.params);
        EXPECT_DOUBLE_EQ(stream.scale().width(), c.scale.width()) << c.what;
        EXPECT_DOUBLE_EQ(stream.scale().height(), c.scale.height()) << c.what;
        // Offsets such as -0.3222 have no exact binary form and come from several operations, so
        // they get an absolute tolerance instead of the closer comparison used for scales.
        EXPECT_NEAR(stream.offset().width(), c.offset.width(), 1e-12) << c.what;
        EXPECT_NEAR(stream.offset().height(), c.offset.height(), 1e-12) << c.what;
    }
}

// Two steps combine here: the camera variant of the request lowers the percentage to 0.3, then the
// reset resolves the default edge through defaultPosition(). The stream keeps its initial size of
// 1280 by 720, so the numbers equal those of the 30% top right row above.
TEST_F(StreamBasesTest, TheDefaultPositionIsAskedOfTheStream) {
    CornerStream corner(QStringLiteral("cam"));
    corner.resetScaleAndPositionUsing(
        corner.paramsForScaleAndPositionAssumingCamera(ResizeParams::defaultResizeAndReposition(QSizeF(1920, 1080))));
    EXPECT_DOUBLE_EQ(corner.scale().width(), 0.45);
    EXPECT_NEAR(corner.offset().width(), 0.334375, 1e-12);
    EXPECT_NEAR(corner.offset().height(), -0.32222222222222222, 1e-12);
}

TEST_F(StreamBasesTest, CameraParamsReplaceOnlyThePercentage) {
    const TestVisibleStream stream(QStringLiteral("s"));
    // The canvas, edge, margins and action are all unusual values, so a field that was rebuilt
    // from defaults instead of copied would make the comparison fail.
    const auto request = ResizeParams::resizeAndReposition(QSizeF(640, 480), 0.9, Edges::bottom,
                                                           QMarginsF(1, 2, 3, 4), ResizeAction::positionOnly);
    auto expected = request;
    expected.percentage = 0.3;
    EXPECT_EQ(stream.paramsForScaleAndPositionAssumingCamera(request), expected);
}

TEST_F(StreamBasesTest, VisibleFieldsTakePartInEqualityButNotInTheHash) {
    auto a = std::make_shared<TestVisibleStream>(QStringLiteral("s"));
    // Changes are made on deep copies so that the streams differ in a single field. Two separately
    // built streams could also differ in identity and hide which field decided the result.
    auto b = deepCopyOf(*a);
    EXPECT_TRUE(*a == *b);
    b->setBackingScale(2);
    EXPECT_FALSE(*a == *b);
    // Unequal streams may share a hash, but equal ones must not differ in it. Leaving the visible
    // fields out keeps that rule and leaves the hash stable while a stream is resized.
    EXPECT_EQ(a->hashValue(), b->hashValue());
    auto c = deepCopyOf(*a);
    c->setSize(QSizeF(1280, 721));
    EXPECT_FALSE(*a == *c);
    auto d = deepCopyOf(*a);
    d->setSize(QSizeF(kStreamBasesNaN, 720));
    // NaN is unequal to itself, so a stream with a NaN size does not even equal its own copy. Code
    // that skips equal states would therefore treat it as changed.
    EXPECT_FALSE(*d == *deepCopyOf(*d));
    EXPECT_EQ(a->packingSize(), a->size());
}

TEST_F(StreamBasesTest, VisibleJSONKeys) {
    TestVisibleStream stream(QStringLiteral("s"));
    stream.setSize(QSizeF(800, 600));
    stream.setBackingScale(2);
    const Json object = stream.toJSON();
    EXPECT_EQ(streamBasesKeysOf(object),
              (std::vector<std::string>{"name", "id", "offset", "scale", "connected", "size", "backingScale"}));
    // The size is written as a string holding a list, not as a JSON array, and the table below
    // shows that a real array is not accepted on reading.
    EXPECT_EQ(object["size"], "[800,600]");
    EXPECT_EQ(object["backingScale"], 2.0);

    struct Case {
        Json size;
        Json backingScale;
        QSizeF expectedSize;
        double expectedBacking;
    };
    // A value of the wrong type or shape falls back to the initial one, 1280 by 720 or a backing
    // scale of 1, without failing the read. Zero is a valid size and is kept, so it must not be
    // mistaken for a missing value.
    const Case cases[] = {
        {"[800,600]", 2, {800, 600}, 2},
        {Json::array({800, 600}), "2", {1280, 720}, 1},
        {"[800]", true, {1280, 720}, 1},
        {Json(), Json(), {1280, 720}, 1},
        {"[0,0]", 0.5, {0, 0}, 0.5},
    };
    for (const auto& c : cases) {
        Json in = Json::object();
        // Null in a row means that the key is left out, so that row tests an absent key and not an
        // explicit null.
        if (!c.size.is_null())
            in["size"] = c.size;
        if (!c.backingScale.is_null())
            in["backingScale"] = c.backingScale;
        const auto back = read<TestVisibleStream>(in);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), c.expectedSize) << in.dump();
        EXPECT_EQ(back->backingScale(), c.expectedBacking) << in.dump();
    }
}

// ---- Video base

TEST_F(StreamBasesTest, SetWantedFpsTable) {
    test_logs::ChannelLog log("video", V2Logging::setVideo);
    struct Case {
        double in;
        double out;
        std::optional<spdlog::level::level_enum> line;
    };
    // The accepted range is 0 to 240 with both ends included, and values inside it log nothing.
    // NaN needs its own branch because it fails every ordered comparison, and it is reported as
    // critical where clamping is only info. The infinities clamp like other numbers out of range.
    const Case cases[] = {
        {kStreamBasesNaN, 30, spdlog::level::critical},
        {240, 240, std::nullopt},
        {240.5, 240, spdlog::level::info},
        {-1, 0, spdlog::level::info},
        {0, 0, std::nullopt},
        {59.94, 59.94, std::nullopt},
        {kInf, 240, spdlog::level::info},
        {-kInf, 0, spdlog::level::info},
    };
    for (const auto& c : cases) {
        log.clear();
        TestVideoStream stream(QStringLiteral("v"));
        // Moves the rate away from its initial 30, so the NaN row proves that 30 was assigned and
        // not merely left in place.
        stream.setWantedFps(12);
        stream.setWantedFps(c.in);
        EXPECT_EQ(stream.wantedFps(), c.out) << c.in;
        const auto lines = log.lines();
        if (!c.line) {
            EXPECT_TRUE(lines.empty()) << c.in;
            continue;
        }
        // Exactly one line is required, and the assertion stops the test before lines[0] is read
        // from an empty list.
        ASSERT_EQ(lines.size(), 1u) << c.in;
        EXPECT_EQ(lines[0].level, *c.line) << c.in;
        EXPECT_EQ(lines[0].text, std::isnan(c.in) ? "Setting newFPS to 30 rather than NaN"
                                                  : "Clamping new FPS to a sensible value");
    }
}

// The constructor applies the same limit as the setter, so 500 becomes 240. Frame duration is the
// inverse of the rate, 1 / 25 = 0.04, and a rate of 0 gives 0 instead of an infinite duration.
TEST_F(StreamBasesTest, VideoConstructorsCheckTheRate) {
    EXPECT_EQ(TestVideoStream(QStringLiteral("v")).wantedFps(), 30);
    EXPECT_EQ(TestVideoStream(QStringLiteral("v"), 500).wantedFps(), 240);
    EXPECT_EQ(TestVideoStream(QStringLiteral("v"), 24).wantedFps(), 24);
    EXPECT_FALSE(TestVideoStream(QStringLiteral("v")).autoPlay());
    EXPECT_DOUBLE_EQ(TestVideoStream(QStringLiteral("v"), 25).frameDuration(), 0.04);
    EXPECT_EQ(TestVideoStream(QStringLiteral("v"), 0).frameDuration(), 0);
}

// A document is outside data: a read rate passes through the clamping setter, never straight into the field.
TEST_F(StreamBasesTest, ReadRatesAreClampedLikeSetOnes) {
    struct Case {
        Json value;
        double expected;
    };
    // Numbers are clamped, while a string, a boolean or an absent key leaves the initial 30.
    const Case cases[] = {
        {500, 240}, {240, 240}, {-5, 0}, {1e308, 240}, {29.97, 29.97}, {0, 0}, {"60", 30}, {true, 30}, {Json(), 30},
    };
    for (const auto& c : cases) {
        Json object = Json::object();
        if (!c.value.is_null())
            object["wantedFps"] = c.value;
        const auto stream = read<TestVideoStream>(object);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->wantedFps(), c.expected) << object.dump();
    }
}

TEST_F(StreamBasesTest, VideoJSONKeysAndAutoPlay) {
    TestVideoStream stream(QStringLiteral("v"));
    stream.setAutoPlay(true);
    stream.setWantedFps(59.94);
    const Json object = stream.toJSON();
    EXPECT_EQ(streamBasesKeysOf(object), (std::vector<std::string>{"name", "id", "offset", "scale", "connected", "size",
                                                        "backingScale", "wantedFps", "autoPlay"}));
    EXPECT_EQ(object["wantedFps"], 59.94);
    EXPECT_EQ(object["autoPlay"], true);
    EXPECT_TRUE(read<TestVideoStream>(object)->autoPlay());
    // A real JSON boolean, unlike "connected".
    EXPECT_FALSE(read<TestVideoStream>(Json{{"autoPlay", "true"}})->autoPlay());
    EXPECT_FALSE(read<TestVideoStream>(Json{{"autoPlay", 1}})->autoPlay());
}

TEST_F(StreamBasesTest, VideoEqualityAddsRateAndAutoPlayExactly) {
    auto a = std::make_shared<TestVideoStream>(QStringLiteral("v"));
    auto rate = deepCopyOf(*a);
    // A difference this small would pass many tolerant comparisons, so the check fails if the rate
    // is ever compared approximately.
    rate->setWantedFps(30.000001);
    EXPECT_FALSE(*a == *rate);
    auto autoPlay = deepCopyOf(*a);
    autoPlay->setAutoPlay(true);
    EXPECT_FALSE(*a == *autoPlay);
    EXPECT_EQ(a->hashValue(), autoPlay->hashValue());
}

TEST_F(StreamBasesTest, VideoTransport) {
    TestVideoStream stream(QStringLiteral("v"));
    EXPECT_EQ(stream.transportParts(), (std::vector<TransportAction>{TransportAction::beginning, TransportAction::end}));
    EXPECT_TRUE(stream.positionLabel().isEmpty());
    // The serialized form serves as a snapshot, so the four navigation actions are shown to change
    // no written field. The counters checked next cover the play and pause hooks, which the
    // snapshot would not reveal.
    const Json before = stream.toJSON();
    for (const auto action : {TransportAction::beginning, TransportAction::end, TransportAction::previous,
                              TransportAction::next})
        stream.handleAction(action);
    EXPECT_EQ(stream.toJSON(), before);
    EXPECT_EQ(stream.plays + stream.pauses, 0);
    stream.handleAction(TransportAction::play);
    stream.handleAction(TransportAction::pause);
    // The repeated pause must reach the hook again: the base forwards each request and does not
    // filter by playing state.
    stream.handleAction(TransportAction::pause);
    EXPECT_EQ(stream.plays, 1);
    EXPECT_EQ(stream.pauses, 2);
    // Reached through the capability, as the transport bar reaches it.
    Transportable* transport = dynamic_cast<Transportable*>(static_cast<BaseStreamImpl*>(&stream));
    ASSERT_NE(transport, nullptr);
    transport->handleAction(TransportAction::play);
    EXPECT_EQ(stream.plays, 2);
}

// ---- Audio base

TEST_F(StreamBasesTest, SetVolumeClampsSilently) {
    test_logs::ChannelLog log("video", V2Logging::setVideo);
    struct Case {
        double in;
        double out;
    };
    // Volume is held between 0 and 1. NaN becomes 0, unlike the frame rate, where it becomes 30.
    const Case cases[] = {{1.7, 1}, {-0.2, 0}, {0.5, 0.5}, {1, 1}, {0, 0}, {kStreamBasesNaN, 0}, {kInf, 1}, {-kInf, 0}};
    for (const auto& c : cases) {
        TestAudioStream stream(QStringLiteral("mic"));
        stream.setVolume(c.in);
        EXPECT_EQ(stream.volume(), c.out) << c.in;
    }
    // The log spans the whole loop, so a single check at the end covers every row.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StreamBasesTest, ReadVolumesAreClamped) {
    struct Case {
        Json value;
        double expected;
    };
    // Values that are not numbers give 0, so a malformed volume reads as silence, not as full
    // level. The array row shows that a number inside a container is not unwrapped.
    const Case cases[] = {{0.25, 0.25}, {3, 1}, {-1, 0}, {"0.5", 0}, {false, 0}, {Json::array({0.5}), 0}};
    for (const auto& c : cases) {
        const auto stream = read<TestAudioStream>(Json{{"volume", c.value}});
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->volume(), c.expected) << c.value.dump();
    }
}

// The store drops a new state equal to the last one: a tolerance would drop a real volume change.
TEST_F(StreamBasesTest, VolumesCompareExactly) {
    auto a = std::make_shared<TestAudioStream>(QStringLiteral("mic"));
    a->setVolume(0.30);
    // The values lie on both sides of 0.30 at near and far distances, so a tolerance of any useful
    // width would make at least one of them compare equal.
    for (const double other : {0.35, 0.3000001, 0.45, 0.2}) {
        auto b = deepCopyOf(*a);
        b->setVolume(other);
        EXPECT_FALSE(*a == *b) << other;
        EXPECT_EQ(a->hashValue(), b->hashValue());
    }
    EXPECT_TRUE(*a == *deepCopyOf(*a));
}

TEST_F(StreamBasesTest, AudioJSONTransportAndIcon) {
    TestAudioStream stream(QStringLiteral("mic"));
    stream.setVolume(0.75);
    stream.setPositionLabel(QStringLiteral("00:01"));
    const Json object = stream.toJSON();
    EXPECT_EQ(streamBasesKeysOf(object), (std::vector<std::string>{"name", "id", "offset", "scale", "connected", "volume"}));
    EXPECT_EQ(object["volume"], 0.75);
    const auto back = read<TestAudioStream>(object);
    EXPECT_EQ(back->volume(), 0.75);
    // The label has no key.
    EXPECT_TRUE(back->positionLabel().isEmpty());
    EXPECT_EQ(stream.transportParts(), (std::vector<TransportAction>{TransportAction::play, TransportAction::pause}));
    stream.handleAction(TransportAction::pause);
    // Pausing must leave the label as it was, since the base does not reset the shown position.
    EXPECT_EQ(stream.positionLabel(), QStringLiteral("00:01"));
    // Volume has to stay the last printed field, because the check looks only at the end of the
    // list.
    EXPECT_EQ(stream.fieldsToPrint().back(), (std::pair{QStringLiteral("volume"), QStringLiteral("0.75")}));
}

// The capabilities are separate base classes, so a cast from the stream base crosses the hierarchy
// at run time and gives null where the capability is absent. The null results matter as much as
// the others: a still must not offer transport, nor audio a size.
TEST_F(StreamBasesTest, CapabilitiesAreFoundByDynamicCast) {
    std::shared_ptr<BaseStreamImpl> video = std::make_shared<TestVideoStream>(QStringLiteral("v"));
    std::shared_ptr<BaseStreamImpl> audio = std::make_shared<TestAudioStream>(QStringLiteral("a"));
    std::shared_ptr<BaseStreamImpl> still = std::make_shared<TestVisibleStream>(QStringLiteral("s"));
    EXPECT_NE(dynamic_cast<PlayableVideo*>(video.get()), nullptr);
    EXPECT_NE(dynamic_cast<StreamVisible*>(video.get()), nullptr);
    EXPECT_EQ(dynamic_cast<StreamVisible*>(video.get())->size(), QSizeF(1280, 720));
    EXPECT_NE(dynamic_cast<StreamVisible*>(still.get()), nullptr);
    EXPECT_EQ(dynamic_cast<PlayableVideo*>(still.get()), nullptr);
    EXPECT_EQ(dynamic_cast<Transportable*>(still.get()), nullptr);
    EXPECT_NE(dynamic_cast<PlayableAudio*>(audio.get()), nullptr);
    EXPECT_EQ(dynamic_cast<StreamVisible*>(audio.get()), nullptr);
    EXPECT_NE(dynamic_cast<StreamNameable*>(audio.get()), nullptr);
    EXPECT_NE(dynamic_cast<StreamPositionable*>(audio.get()), nullptr);
    // From a capability back to the stream.
    auto* visible = dynamic_cast<StreamVisible*>(video.get());
    // The capability pointer may hold a different address within the object, so getting back to
    // the stream takes a dynamic cast, not a reinterpretation of the pointer.
    EXPECT_EQ(dynamic_cast<BaseStreamImpl*>(visible), video.get());
}

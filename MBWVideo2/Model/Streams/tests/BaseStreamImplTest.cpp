/*
 * Pins down the behaviour that streams share through their base: default values, the JSON form,
 * equality and hashing, copying, identity, description and the empty marker. Streams are made
 * either directly from a name or through the factory, which picks a maker by type name and reads
 * the JSON object into the result. Deep copies take that second path too, so a field missing from
 * the JSON form is also missing from a copy. The factory therefore has to know the test classes
 * before a test reads or copies, and the fixture sees to that.
 */
#include "TestStreams.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Serialization/tests/ChannelLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using namespace mbw;
using test_streams::OtherVideoStream;
using test_streams::TestAudioStream;
using test_streams::TestVideoStream;
using test_streams::TestVisibleStream;

namespace {

// Registers the test classes ahead of each test body, so registration has to bear being repeated
// within one process.
class BaseStreamImplTest : public ::testing::Test {
protected:
    // Without this the factory has no maker for names such as "TestAudioStream": reads give
    // nothing and deep copies throw.
    void SetUp() override { test_streams::registerTestStreamTypes(); }

    // A stream read from `object` through the factory, as documents are read.
    static std::shared_ptr<BaseStreamImpl> read(const char* type, const Json& object) {
        // The result has the base type and may be null, so tests assert it before use or cast it
        // when they need the subclass.
        return StreamSerializationFactory::createStream(QString::fromLatin1(type), object);
    }
};

// Gives the keys in the order the object holds them, so comparing the result with a list checks
// the order of writing as well as the set of keys.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// NaN compares unequal even to itself, which the equality test below relies on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST_F(BaseStreamImplTest, ConstructionDefaults) {
    const TestAudioStream named(QStringLiteral("Mic"));
    EXPECT_EQ(named.name(), QStringLiteral("Mic"));
    EXPECT_FALSE(named.id().isNull());
    EXPECT_TRUE(named.connected());
    EXPECT_EQ(named.offset(), QSizeF(0, 0));
    EXPECT_EQ(named.scale(), QSizeF(1, 1));
    // The tag constructor is the one the factory's makers use: the stream starts with a
    // placeholder name and an id of its own, and reading then replaces what the JSON gives.
    const TestAudioStream forReading(fromJSON);
    EXPECT_EQ(forReading.name(), QStringLiteral("Name not set"));
    EXPECT_NE(forReading.id(), named.id());
}

TEST_F(BaseStreamImplTest, AnEmptyObjectReadsAsDefaultsWithAFreshIdEachTime) {
    // Both reads get the same empty object, so a differing id can only come from a new one being
    // drawn for each stream.
    const auto first = read("TestAudioStream", Json::object());
    const auto second = read("TestAudioStream", Json::object());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name(), QStringLiteral("Name not set"));
    EXPECT_TRUE(first->connected());
    EXPECT_EQ(first->offset(), QSizeF(0, 0));
    EXPECT_EQ(first->scale(), QSizeF(1, 1));
    EXPECT_FALSE(first->id().isNull());
    EXPECT_NE(first->id(), second->id());
}

TEST_F(BaseStreamImplTest, MalformedBaseKeysKeepTheirDefaults) {
    // Each value here differs from its default (connected is "false" because the default is true),
    // so a key that falls back shows up in the checks. The id is in upper case and must still
    // equal the lower-case one below.
    const Json valid = {{"name", "Cam"},
                        {"id", "6F1C2C8E-1B0A-4C8B-9A57-2B9F1C3D4E5F"},
                        {"offset", "[0.25,-0.5]"},
                        {"scale", "[0.5,0.75]"},
                        {"connected", "false"}};
    const auto good = read("TestAudioStream", valid);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->name(), QStringLiteral("Cam"));
    EXPECT_EQ(good->id(), QUuid(QStringLiteral("6f1c2c8e-1b0a-4c8b-9a57-2b9f1c3d4e5f")));
    EXPECT_EQ(good->offset(), QSizeF(0.25, -0.5));
    EXPECT_EQ(good->scale(), QSizeF(0.5, 0.75));
    EXPECT_FALSE(good->connected());

    struct Case {
        const char* key;
        Json value;
    };
    // Each row breaks one key. Sizes and flags are expected as text inside a JSON string, so a
    // real array or boolean is refused, as are "0" and "False". The braced id is a form QUuid
    // itself can parse, so the reader has to be stricter than QUuid.
    const Case cases[] = {
        {"name", 12},
        {"name", Json()},
        {"id", 12345},
        {"id", "not-a-uuid"},
        {"id", "{6F1C2C8E-1B0A-4C8B-9A57-2B9F1C3D4E5F}"},
        {"offset", Json::array({12, 34})},
        {"offset", "12,34"},
        {"offset", "[12]"},
        {"scale", Json::array({2, 2})},
        {"scale", "[\"2\",2]"},
        {"connected", false},
        {"connected", true},
        {"connected", "0"},
        {"connected", "False"},
    };
    for (const auto& c : cases) {
        // Starting again from the valid object keeps the rows independent: exactly one key is
        // broken in each.
        Json object = valid;
        object[c.key] = c.value;
        const auto stream = read("TestAudioStream", object);
        ASSERT_TRUE(stream) << c.key;
        const std::string key = c.key;
        // The broken key takes its default; the others are read.
        EXPECT_EQ(stream->name(), key == "name" ? QStringLiteral("Name not set") : QStringLiteral("Cam")) << key;
        // A refused id is replaced by a new one that can't be predicted, so the check can only be
        // that it differs from the valid one.
        if (key == "id")
            EXPECT_NE(stream->id(), good->id()) << c.value.dump();
        else
            EXPECT_EQ(stream->id(), good->id()) << key;
        EXPECT_EQ(stream->offset(), key == "offset" ? QSizeF(0, 0) : QSizeF(0.25, -0.5)) << c.value.dump();
        EXPECT_EQ(stream->scale(), key == "scale" ? QSizeF(1, 1) : QSizeF(0.5, 0.75)) << c.value.dump();
        // The comparison is itself the expected value: a broken "connected" falls back to true,
        // while in the other rows the valid "false" is read.
        EXPECT_EQ(stream->connected(), key == "connected") << c.value.dump();
    }
}

TEST_F(BaseStreamImplTest, WritesTheFiveKeysWithTextInsideStrings) {
    // The quotes in the name must come back unchanged from the JSON value; escaping belongs to the
    // dumped text, not to the stored string.
    TestAudioStream stream(QStringLiteral("Mic \"1\""));
    stream.setOffset(QSizeF(12, 34));
    stream.setScale(QSizeF(0.5, 0.5));
    stream.setConnected(false);
    const Json object = stream.toJSON();
    // The order counts here: the base writes its five keys first, then the subclass adds "volume".
    // Alphabetical order would put "connected" first, so the JSON type has to keep insertion
    // order.
    EXPECT_EQ(keysOf(object), (std::vector<std::string>{"name", "id", "offset", "scale", "connected", "volume"}));
    EXPECT_EQ(object["name"], "Mic \"1\"");
    EXPECT_EQ(object["id"], uuidString(stream.id()).toStdString());
    // Whole numbers are written without a decimal part, so (12, 34) becomes "[12,34]".
    EXPECT_EQ(object["offset"], "[12,34]");
    EXPECT_EQ(object["scale"], "[0.5,0.5]");
    EXPECT_EQ(object["connected"], "false");
}

TEST_F(BaseStreamImplTest, ANonFiniteOffsetIsLeftOutAndReadsBackAsZero) {
    TestAudioStream stream(QStringLiteral("Mic"));
    // JSON has no form for NaN or infinity. One bad side drops the whole pair: (NaN, 1) is not
    // written at all and reads back as (0, 0), not as (0, 1).
    stream.setOffset(QSizeF(kNaN, 1));
    stream.setScale(QSizeF(std::numeric_limits<double>::infinity(), 1));
    const Json object = stream.toJSON();
    EXPECT_FALSE(object.contains("offset"));
    EXPECT_FALSE(object.contains("scale"));
    const auto back = read("TestAudioStream", object);
    EXPECT_EQ(back->offset(), QSizeF(0, 0));
    EXPECT_EQ(back->scale(), QSizeF(1, 1));
    EXPECT_EQ(back->id(), stream.id());
}

TEST_F(BaseStreamImplTest, EqualityRules) {
    auto a = std::make_shared<TestVideoStream>(QStringLiteral("A"));
    // Copies the stream, applies one change and compares. The copy keeps the id, so the change is
    // the only possible difference; the first call changes nothing and proves that starting point.
    const auto sameAs = [&](auto change) {
        auto b = deepCopyOf(*a);
        change(*b);
        return *a == *b;
    };
    EXPECT_TRUE(sameAs([](TestVideoStream&) {}));
    EXPECT_FALSE(sameAs([](TestVideoStream& s) { s.setId(QUuid::createUuid()); }));
    EXPECT_FALSE(sameAs([](TestVideoStream& s) { s.setName(QStringLiteral("B")); }));
    EXPECT_FALSE(sameAs([](TestVideoStream& s) { s.setOffset(QSizeF(0.1, 0)); }));
    EXPECT_FALSE(sameAs([](TestVideoStream& s) { s.setOffset(QSizeF(0, 0.1)); }));
    // A difference of one ten-millionth is enough to make streams unequal.
    EXPECT_FALSE(sameAs([](TestVideoStream& s) { s.setScale(QSizeF(1, 1.0000001)); }));
    EXPECT_FALSE(sameAs([](TestVideoStream& s) { s.setConnected(false); }));

    // Differing only in connected: unequal, and hashing alike.
    auto disconnected = deepCopyOf(*a);
    disconnected->setConnected(false);
    // Leaving connected out of the hash is allowed, since equal streams still hash alike; unequal
    // ones may share a hash.
    EXPECT_EQ(a->hashValue(), disconnected->hashValue());

    // Another class with the same id and fields is never equal.
    auto other = std::make_shared<OtherVideoStream>(QStringLiteral("A"));
    // Taking over the id leaves the class as the only difference. Both directions are compared
    // because each side's class could decide the answer differently.
    other->setId(a->id());
    EXPECT_FALSE(*a == *other);
    EXPECT_FALSE(*other == *a);
}

TEST_F(BaseStreamImplTest, ANaNIsEqualOnlyToItsOwnObject) {
    auto a = std::make_shared<TestVideoStream>(QStringLiteral("A"));
    a->setOffset(QSizeF(kNaN, 0));
    // This holds only if the same object is recognised before its fields are compared, as NaN ==
    // NaN is false.
    EXPECT_TRUE(*a == *a);
    auto b = std::make_shared<TestVideoStream>(QStringLiteral("A"));
    // With name, id and the other fields alike, the NaN offsets alone make these two unequal.
    b->setId(a->id());
    b->setOffset(QSizeF(kNaN, 0));
    EXPECT_FALSE(*a == *b);
}

TEST_F(BaseStreamImplTest, DeepCopyIsEqualIndependentAndOfTheSameClass) {
    auto stream = std::make_shared<TestVideoStream>(QStringLiteral("Window"));
    // The values set here differ from the defaults, so a field lost on the way through JSON would
    // make the copy unequal.
    stream->setOffset(QSizeF(0.125, -0.25));
    stream->setScale(QSizeF(0.5, 0.5));
    stream->setConnected(false);
    stream->setSize(QSizeF(800, 600));
    stream->setBackingScale(2);
    stream->setWantedFps(25);
    stream->setAutoPlay(true);
    const std::shared_ptr<BaseStreamImpl> copy = stream->deepCopy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), stream.get());
    // The pointer has the base type; typeid on the object it points to gives the class actually
    // made.
    EXPECT_EQ(typeid(*copy), typeid(TestVideoStream));
    EXPECT_EQ(copy->id(), stream->id());
    EXPECT_TRUE(*copy == *stream);
    EXPECT_EQ(copy->toJSON(), stream->toJSON());
    // Changing the copy must leave the original's offset alone, so the two share no stored fields.
    copy->setOffset(QSizeF(0, 0));
    EXPECT_EQ(stream->offset(), QSizeF(0.125, -0.25));
    // State the JSON form does not carry starts afresh in the copy.
    stream->plays = 3;
    EXPECT_EQ(deepCopyOf(*stream)->plays, 0);
}

namespace {
// Names a tag whose maker makes another class.
class Impostor final : public BaseVideoImpl {
public:
    using BaseVideoImpl::BaseVideoImpl;
    // The factory looks up a copy's maker by this name, and the test registers a maker of
    // OtherVideoStream under it.
    QString serializerTypeName() const override { return QStringLiteral("ImpostorStream"); }
};
// No maker is registered under this class's name, so the factory has nothing to build a copy with.
class Unregistered final : public BaseVideoImpl {
public:
    using BaseVideoImpl::BaseVideoImpl;
    QString serializerTypeName() const override { return QStringLiteral("NobodyRegisteredThis"); }
};
} // namespace

TEST_F(BaseStreamImplTest, DeepCopyFailsWhenTheFactoryGivesNothingOrAnotherClass) {
    // The factory's table is shared by the process and nothing here takes the entry out again, so
    // the name must not clash with one used by another test.
    StreamSerializationFactory::registerType(QStringLiteral("ImpostorStream"),
                                             [] { return std::make_shared<OtherVideoStream>(fromJSON); });
    const Impostor impostor(QStringLiteral("x"));
    // The factory does return a stream here, but of another class. The copy has to throw rather
    // than hand back something that is not an Impostor.
    EXPECT_THROW(impostor.deepCopy(), DeepCopySerializationFailure);

    // Capturing starts only after the impostor's failure, so the single line expected below
    // belongs to the unregistered type.
    test_logs::ChannelLog log("capture", V2Logging::setCapture);
    const Unregistered unregistered(QStringLiteral("y"));
    EXPECT_THROW(unregistered.deepCopy(), DeepCopySerializationFailure);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Do not know how to construct a type: NobodyRegisteredThis");
    EXPECT_EQ(lines[0].level, spdlog::level::critical);
}

TEST_F(BaseStreamImplTest, SemanticIdentityOfTheBaseIsTheId) {
    auto a = std::make_shared<TestVideoStream>(QStringLiteral("A"));
    auto copy = deepCopyOf(*a);
    auto b = std::make_shared<TestVideoStream>(QStringLiteral("A"));
    EXPECT_TRUE(a->semanticIdentity() == SemanticIdentity(a->id()));
    EXPECT_TRUE(a->semanticallyEqual(*copy));
    EXPECT_FALSE(a->semanticallyEqual(*b));
    // The copy's identity falls together with the original's, leaving two entries out of three.
    // This needs the hash to agree with equality, not just equality alone.
    std::unordered_set<SemanticIdentity> identities{a->semanticIdentity(), copy->semanticIdentity(),
                                                    b->semanticIdentity()};
    EXPECT_EQ(identities.size(), 2u);
}

TEST_F(BaseStreamImplTest, DescriptionListsTheFieldsWithoutTheId) {
    const BaseStreamImpl plain(QStringLiteral("Plain"));
    // The raw strings use x as delimiter because the text itself contains a bracket followed by a
    // quote, which would end a plain raw string early. Numbers show a decimal part here, unlike in
    // the JSON form.
    EXPECT_EQ(plain.description(),
              QString::fromUtf8(R"x(BaseStreamImpl: (["name=Plain", "offset=(0.0, 0.0)", "scale=(1.0, 1.0)", )x"
                                R"x("connected=true"]))x"));
    EXPECT_FALSE(plain.description().contains(uuidString(plain.id())));

    TestVideoStream video(QStringLiteral("V"));
    video.setWantedFps(59.94);
    // The class name leads, then the base's fields, then those of the video bases; a subclass
    // extends the list rather than replacing it.
    EXPECT_EQ(video.description(),
              QString::fromUtf8(R"x(TestVideoStream: (["name=V", "offset=(0.0, 0.0)", "scale=(1.0, 1.0)", )x"
                                R"x("connected=true", "bs=1.0", "size=(1280.0, 720.0)", "fps=59.94", )x"
                                R"x("autoPlay=false"]))x"));
}

TEST_F(BaseStreamImplTest, TheEmptySentinel) {
    const auto first = BaseStreamImpl::empty();
    const auto second = BaseStreamImpl::empty();
    // Each call makes a new object with its own id, so emptiness can't be tested by comparing
    // pointers or ids; isEmptyObject is the test to use.
    EXPECT_NE(first, second);
    EXPECT_NE(first->id(), second->id());
    EXPECT_TRUE(first->isEmptyObject());
    EXPECT_EQ(emptyTokenAsString().size(), 39);
    TestVideoStream stream(QStringLiteral("x"));
    EXPECT_FALSE(stream.isEmptyObject());
    // The name alone decides: an ordinary video stream counts as empty once it carries the token.
    stream.setName(emptyTokenAsString());
    EXPECT_TRUE(stream.isEmptyObject());
}

TEST_F(BaseStreamImplTest, TheBaseResetSetsThePercentageAndCentres) {
    TestAudioStream stream(QStringLiteral("Mic"));
    stream.setOffset(QSizeF(0.3, 0.3));
    // The base takes only the percentage from the parameters. Whatever the action, and although
    // the top left edge is asked for, 0.5 becomes the scale on both axes and the offset becomes
    // (0, 0), the centre.
    for (const auto action : {ResizeAction::none, ResizeAction::positionOnly, ResizeAction::scaleAndPosition}) {
        stream.resetScaleAndPositionUsing(ResizeParams::resizeAndReposition(
            QSizeF(1920, 1080), 0.5, EdgeBoundPositioner::Edges::topLeft, ResizeParams::defaultPadding(), action));
        EXPECT_EQ(stream.scale(), QSizeF(0.5, 0.5));
        EXPECT_EQ(stream.offset(), QSizeF(0, 0));
    }
}

TEST_F(BaseStreamImplTest, IconsFallBackToTheComputerPicture) {
    EXPECT_EQ(BaseStreamImpl(QStringLiteral("x")).defaultImageName(), QStringLiteral("computer"));
    EXPECT_FALSE(BaseStreamImpl(QStringLiteral("x")).imageForStream().isNull());
    EXPECT_EQ(TestAudioStream(QStringLiteral("x")).defaultImageName(), QStringLiteral("Stream/Microphone"));
    EXPECT_FALSE(TestAudioStream(QStringLiteral("x")).imageForStream().isNull());
}

TEST_F(BaseStreamImplTest, StreamListsCompareElementByElement) {
    auto a = std::make_shared<TestVideoStream>(QStringLiteral("A"));
    auto b = std::make_shared<TestAudioStream>(QStringLiteral("B"));
    std::vector<std::shared_ptr<BaseStreamImpl>> list{a, b};
    // Copies are different objects with equal contents, so the lists can only match if the streams
    // are compared by value, not by pointer.
    std::vector<std::shared_ptr<BaseStreamImpl>> copies{a->deepCopy(), b->deepCopy()};
    EXPECT_TRUE(streamListsEqual(list, copies));
    // The static cast is valid because a deep copy has the class of its original.
    std::static_pointer_cast<TestAudioStream>(copies[1])->setVolume(0.5);
    EXPECT_FALSE(streamListsEqual(list, copies));
    // A shorter list and a reordered one are both unequal, so length and position count.
    EXPECT_FALSE(streamListsEqual(list, {a}));
    EXPECT_FALSE(streamListsEqual(list, {b, a}));
    // Null is accepted on either side: two nulls are equal, a stream and a null are not.
    EXPECT_TRUE(streamsEqual(nullptr, nullptr));
    EXPECT_FALSE(streamsEqual(a, nullptr));
}

// Screen streams over a stand-in screen list: construction from a display, the add-input entries, and finding
// the saved display again when the document is read or the stream deep-copied.
#include "MBWVideo2/Model/Streams/tests/KindsTestSupport.h"

#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"

#include "Platform/WindowServer/FakeScreenList.h"

namespace {

using namespace mbw;
using platform::Screen;

Screen display(std::uint32_t id, QString name, QRectF frame, std::uint32_t serial, double scale = 1.0) {
    Screen screen;
    screen.displayID = id;
    screen.displayName = std::move(name);
    screen.frame = frame;
    screen.vendorNumber = 0x10ac;
    screen.modelNumber = 0xa0c4;
    screen.serialNumber = serial;
    screen.backingScaleFactor = scale;
    return screen;
}

class AVFScreenStreamTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ScreenList::setCurrent(screens); }
    void TearDown() override { platform::ScreenList::setCurrent(nullptr); }

    void attach(std::vector<Screen> list, std::optional<std::uint32_t> main) {
        screens->setLayout(platform::ScreenLayout{std::move(list), main});
    }
    std::shared_ptr<AVFScreenStream> copyOf(const AVFScreenStream& stream) {
        return std::dynamic_pointer_cast<AVFScreenStream>(stream.deepCopy());
    }

    kinds_testing::CapturedLogs logs;
    std::shared_ptr<platform::FakeScreenList> screens = std::make_shared<platform::FakeScreenList>();
    const Screen desk = display(1, "Desk", QRectF(0, 0, 1440, 900), 1111, 2.0);
    const Screen wall = display(2, "Wall", QRectF(1440, 0, 1920, 1080), 2222);
};

TEST_F(AVFScreenStreamTest, ConstructionTakesNameSizeAndScaleFromTheScreen) {
    const AVFScreenStream none(std::nullopt, std::nullopt);
    EXPECT_EQ(none.name(), "unknown");
    EXPECT_EQ(none.size(), QSizeF(1280, 720));
    EXPECT_EQ(none.backingScale(), 1.0);
    EXPECT_EQ(none.wantedFps(), 25.0);

    const AVFScreenStream named(QStringLiteral("Desk"), desk);
    EXPECT_EQ(named.name(), "Desk");
    EXPECT_EQ(named.size(), QSizeF(1440, 900));
    EXPECT_EQ(named.backingScale(), 2.0);
    EXPECT_EQ(named.wantedFps(), 25.0);
    EXPECT_EQ(AVFScreenStream(std::nullopt, wall).name(), "Wall");

    EXPECT_EQ(AVFScreenStream(QStringLiteral("plain")).wantedFps(), 30.0);
}

TEST_F(AVFScreenStreamTest, TheMainScreenStreamAndNoMainScreen) {
    attach({wall, desk}, 1);
    const auto main = AVFScreenStream::ofMainScreen();
    ASSERT_TRUE(main->screen());
    EXPECT_EQ(main->screen()->displayID, 1u);
    EXPECT_EQ(main->name(), "Desk");

    attach({}, std::nullopt);
    const auto nothing = AVFScreenStream::ofMainScreen();
    EXPECT_EQ(nothing->name(), "Unknown");
    EXPECT_FALSE(nothing->screen());
}

TEST_F(AVFScreenStreamTest, OneEntryPerDisplayAndEachRunMakesANewStream) {
    attach({desk, wall}, 1);
    const auto factories = AVFScreenStream::creatorFactories();
    ASSERT_EQ(factories.size(), 2u);
    EXPECT_EQ(factories[0].name, "Desk");
    EXPECT_EQ(factories[1].name, "Wall");
    const auto first = std::dynamic_pointer_cast<AVFScreenStream>(factories[1].create());
    const auto second = std::dynamic_pointer_cast<AVFScreenStream>(factories[1].create());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(first->semanticIdentity(), second->semanticIdentity());
    EXPECT_FALSE(*first == *second);
    EXPECT_EQ(first->screen()->displayID, 2u);

    attach({}, std::nullopt);
    EXPECT_TRUE(AVFScreenStream::creatorFactories().empty());
}

TEST_F(AVFScreenStreamTest, WithoutAScreenNoKeyIsWrittenAndIdentityIsTheStream) {
    const AVFScreenStream stream(QStringLiteral("S"));
    const Json written = stream.toJSON();
    EXPECT_FALSE(written.contains("screen"));
    const auto back = StreamSerializationFactory::createStream(QStringLiteral("AVFScreenStream"), written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->semanticIdentity(), SemanticIdentity(back->id()));
    EXPECT_TRUE(*back == stream);
}

// A copy must stay on its display when another display carries the same serial number, and a display that is
// not connected must keep its saved identity through copies and saves.
TEST_F(AVFScreenStreamTest, DeepCopiesStayOnTheirDisplay) {
    struct Case {
        const char* what;
        std::vector<Screen> attached;
        Screen shown;
    };
    const Screen twinA = display(5, "Twin", QRectF(0, 0, 1920, 1080), 4242);
    const Screen twinB = display(6, "Twin", QRectF(1920, 0, 1920, 1080), 4242);
    const Screen zeroA = display(7, "Zero A", QRectF(0, 0, 1280, 800), 0);
    const Screen zeroB = display(8, "Zero B", QRectF(1280, 0, 1280, 800), 0);
    const Case cases[] = {
        {"unique serial", {desk, wall}, wall},
        {"two displays with one serial, the second", {twinA, twinB}, twinB},
        {"two displays with one serial, the first", {twinA, twinB}, twinA},
        {"displays without serials, the second", {zeroA, zeroB}, zeroB},
    };
    for (const Case& c : cases) {
        attach(c.attached, c.attached.front().displayID);
        const AVFScreenStream stream(QStringLiteral("S"), c.shown);
        const auto copy = copyOf(stream);
        ASSERT_TRUE(copy) << c.what;
        ASSERT_TRUE(copy->screen()) << c.what;
        EXPECT_EQ(copy->screen()->displayID, c.shown.displayID) << c.what;
        EXPECT_TRUE(*copy == stream) << c.what;
        EXPECT_EQ(copy->semanticIdentity(), stream.semanticIdentity()) << c.what;
    }
}

TEST_F(AVFScreenStreamTest, AnAbsentDisplayKeepsItsIdentityAndIsFoundWhenItReturns) {
    attach({desk, wall}, 1);
    const AVFScreenStream stream(QStringLiteral("Wall"), wall);
    const Json saved = stream.toJSON();

    attach({desk}, 1); // the wall display is unplugged
    const auto read = std::dynamic_pointer_cast<AVFScreenStream>(
        StreamSerializationFactory::createStream(QStringLiteral("AVFScreenStream"), saved));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->screen());
    EXPECT_EQ(read->size(), QSizeF(1920, 1080)); // as saved
    EXPECT_EQ(read->semanticIdentity(), SemanticIdentity(read->id()));
    const auto copy = copyOf(*read);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *read);
    EXPECT_EQ(copy->toJSON().at("screen"), saved.at("screen"));

    attach({desk, wall}, 1); // plugged in again
    const auto again = copyOf(*copy);
    ASSERT_TRUE(again->screen());
    EXPECT_EQ(again->screen()->displayID, wall.displayID);
}

} // namespace

/*
 * Checks how a saved display is described in JSON and found again among the connected ones. A fake
 * screen list takes the place of the real displays, and each test sets its layout before reading
 * or matching. Reading builds the saved info, looks for a matching display, and returns either
 * that display or the saved info as unmatched. Writing takes the identity from whichever of the
 * two is present, so a display that is unplugged is not forgotten.
 */
#include "MBWVideo2/Model/Serialization/ScreenTransform.h"

#include "ChannelLog.h"

#include "MBWShared2/Screens/Screens.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include <gtest/gtest.h>

using namespace mbw;
using platform::Screen;

namespace {

Screen display(std::uint32_t id, QRectF frame, std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) {
    Screen screen;
    screen.displayID = id;
    screen.frame = frame;
    screen.displayName = QStringLiteral("Display %1").arg(id);
    screen.colorSpaceName = QStringLiteral("sRGB");
    screen.vendorNumber = vendor;
    screen.modelNumber = model;
    screen.serialNumber = serial;
    return screen;
}

// Installs a fake screen list for one test.
class ScreenTransformTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ScreenList::setCurrent(screens); }
    void TearDown() override { platform::ScreenList::setCurrent(nullptr); }

    // The first screen in the list becomes the main one; an empty list has no main display. The
    // main identifier has to be taken before the list is moved into the layout on the next line.
    void setScreens(std::vector<Screen> list) {
        const auto main = list.empty() ? std::optional<std::uint32_t>() : list.front().displayID;
        screens->setLayout({std::move(list), main});
    }

    // GoogleTest creates a new fixture object for each test, so each one starts with its own fake
    // list.
    std::shared_ptr<platform::FakeScreenList> screens = std::make_shared<platform::FakeScreenList>();
};

// The two displays share a vendor but differ in model and serial, so either can be recognised by
// its serial alone.
const Screen kLeft = display(11, QRectF(0, 0, 1920, 1080), 0x10ac, 0xa0c3, 4242);
const Screen kRight = display(12, QRectF(1920, 0, 2560, 1440), 0x10ac, 0xa0c4, 5151);

} // namespace

TEST_F(ScreenTransformTest, ScreenInfoObjectRoundTripsWithFrameAsText) {
    const ScreenInfo info(QStringLiteral("screen 0, sRGB, {{0, 0}, {1920, 1080}}"), QRectF(0, -1080, 1920, 1080), 11,
                          0xa0c3, 4242, 0x10ac);
    const Json object = screenInfoToJSON(info);
    EXPECT_TRUE(object["frame"].is_string());
    // The frame is stored as JSON text inside a string, origin first and then size. A negative y
    // has to survive, as it does here with -1080.
    EXPECT_EQ(object["frame"].get<std::string>(), "[[0,-1080],[1920,1080]]");
    EXPECT_EQ(object["serialNumber"], 4242);
    EXPECT_EQ(screenInfoFromJSON(object), info);
}

// Starts from a complete object and spoils one key at a time, so each refusal can be traced to
// that key.
TEST_F(ScreenTransformTest, AnIncompleteObjectReadsAsNothingWithOneLine) {
    test_logs::ChannelLog log("mapping", V2Logging::setMapping);
    const Json complete = screenInfoToJSON(ScreenInfo(kLeft));
    struct Case {
        const char* key;
        Json replacement; // null: removed
    };
    // The rows cover missing keys, a number given as text, a negative number and 4294967296, which
    // is 2^32 and does not fit 32 bits. A frame given as real nested arrays is refused as well,
    // since only the text form counts.
    const Case cases[] = {
        {"vendorNumber", Json()},       {"frame", Json()},      {"name", Json()},
        {"serialNumber", Json("4242")}, {"screenNumber", -1},   {"modelNumber", 4294967296.0},
        {"frame", Json::array({Json::array({0, 0}), Json::array({1, 1})})}, {"name", 12},
    };
    for (const auto& c : cases) {
        log.clear();
        // Works on a copy, so the damage from one row does not reach the next.
        Json object = complete;
        if (c.replacement.is_null())
            object.erase(c.key);
        else
            object[c.key] = c.replacement;
        EXPECT_FALSE(ScreenTransform::fromJSON(&object).has_value()) << c.key;
        const auto texts = log.texts();
        ASSERT_EQ(texts.size(), 1u) << c.key;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message free.
        EXPECT_EQ(texts[0].rfind("Could not construct screen info for ScreenInfo, ", 0), 0u) << texts[0];
    }
    const Json notAnObject = Json::array();
    log.clear();
    // A value that is no object and an absent key both read as nothing without a log line; only an
    // object with bad contents is reported.
    EXPECT_FALSE(ScreenTransform::fromJSON(&notAnObject).has_value());
    EXPECT_FALSE(ScreenTransform::fromJSON(nullptr).has_value());
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(ScreenTransformTest, AUniqueSerialFindsTheDisplayWhereverItIsNow) {
    setScreens({kLeft, kRight});
    const Json saved = screenInfoToJSON(ScreenInfo(kRight));
    // The displays swap places and get new identifiers; the serial still names the right one.
    Screen movedRight = kRight;
    // Identifier and frame both differ from the saved ones: 12 has become 99 and x has gone from
    // 1920 to 0. Only a match that puts the serial first can still find this display.
    movedRight.displayID = 99;
    movedRight.frame = QRectF(0, 0, 2560, 1440);
    Screen movedLeft = kLeft;
    movedLeft.frame = QRectF(2560, 0, 1920, 1080);
    setScreens({movedRight, movedLeft});
    const auto reference = ScreenTransform::fromJSON(&saved);
    ASSERT_TRUE(reference);
    ASSERT_TRUE(reference->screen);
    EXPECT_EQ(reference->screen->displayID, 99u);
    EXPECT_FALSE(reference->unmatchedInfo);
}

TEST_F(ScreenTransformTest, MatchingRulesTable) {
    struct Case {
        const char* what;
        std::vector<Screen> connected;
        ScreenInfo saved;
        std::optional<std::uint32_t> expected; // display id, or no match
    };
    // The twins agree in vendor, model and serial, and the pair below has serial 0. In both pairs
    // the serial cannot decide, so the remaining properties must.
    Screen twinA = display(21, QRectF(0, 0, 1920, 1080), 7, 8, 1000);
    Screen twinB = display(22, QRectF(1920, 0, 1920, 1080), 7, 8, 1000);
    Screen noSerialA = display(31, QRectF(0, 0, 1920, 1080), 7, 8, 0);
    Screen noSerialB = display(32, QRectF(1920, 0, 1920, 1080), 7, 8, 0);
    // Makes the given list current before building the info, so that the info is taken with the
    // screen in its place in that layout. This replaces the fixture's own list and does not put it
    // back.
    const auto infoAt = [](const Screen& screen, const std::vector<Screen>& list) {
        platform::ScreenList::setCurrent(std::make_shared<platform::FakeScreenList>(
            platform::ScreenLayout{list, list.empty() ? std::optional<std::uint32_t>() : list.front().displayID}));
        ScreenInfo info(screen);
        return info;
    };
    ScreenInfo foreignSerial = ScreenInfo(kLeft);
    foreignSerial.vendorNumber = 0x4c2d; // same serial, another maker
    ScreenInfo twinBInfo = infoAt(twinB, {twinA, twinB});
    ScreenInfo noSerialBInfo = infoAt(noSerialB, {noSerialA, noSerialB});
    // Differs from the info that does match only in its name, so the row shows that without a
    // usable serial the name must agree too.
    ScreenInfo renamed = noSerialBInfo;
    renamed.name = QStringLiteral("screen 5, sRGB, {{0, 0}, {1, 1}}");
    ScreenInfo gone = ScreenInfo(kRight);
    const std::vector<Case> cases{
        {"unique serial", {kLeft, kRight}, ScreenInfo(kLeft), 11},
        {"serial of another vendor", {kLeft, kRight}, foreignSerial, std::nullopt},
        // Two displays with one serial: the serial names neither; screen number, model, vendor and name decide.
        {"shared serial, second display", {twinA, twinB}, twinBInfo, 22},
        {"no serial, second display", {noSerialA, noSerialB}, noSerialBInfo, 32},
        {"no serial, name no longer matches", {noSerialA, noSerialB}, renamed, std::nullopt},
        {"monitor unplugged", {kLeft}, gone, std::nullopt},
        {"nothing connected", {}, ScreenInfo(kLeft), std::nullopt},
    };
    for (const auto& c : cases) {
        // Puts the fixture's list back first, because infoAt installed others; without this,
        // setScreens would change a list that is no longer current.
        platform::ScreenList::setCurrent(screens);
        setScreens(c.connected);
        const auto found = findScreenMatching(c.saved);
        if (c.expected) {
            ASSERT_TRUE(found) << c.what;
            EXPECT_EQ(found->displayID, *c.expected) << c.what;
        } else {
            EXPECT_FALSE(found) << c.what;
        }
    }
}

TEST_F(ScreenTransformTest, AnAbsentDisplayKeepsItsSavedIdentityThroughReadAndWrite) {
    setScreens({kLeft});
    // Model, serial and vendor are those of kRight, which is not connected yet; that is why the
    // last part of the test can find it.
    const ScreenInfo absent(QStringLiteral("screen 1, sRGB, {{1920, 0}, {2560, 1440}}"), QRectF(1920, 0, 2560, 1440),
                            12, 0xa0c4, 5151, 0x10ac);
    const Json saved = screenInfoToJSON(absent);
    const auto reference = ScreenTransform::fromJSON(&saved);
    ASSERT_TRUE(reference);
    EXPECT_FALSE(reference->screen);
    // With no match the saved info travels in the reference itself, so writing can reproduce the
    // object key for key.
    ASSERT_TRUE(reference->unmatchedInfo);
    const auto written = ScreenTransform::toJSON(*reference);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, saved);
    // And when it comes back, the identity finds it.
    setScreens({kLeft, kRight});
    const auto again = ScreenTransform::fromJSON(&*written);
    ASSERT_TRUE(again && again->screen);
    EXPECT_EQ(again->screen->displayID, kRight.displayID);
}

// With a connected display, the object is built from the display as it is now, including a newly
// made name.
TEST_F(ScreenTransformTest, AMatchedDisplayIsWrittenWithItsCurrentIdentity) {
    setScreens({kLeft, kRight});
    const auto written = ScreenTransform::toJSON(ScreenReference{kRight, std::nullopt});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, screenInfoToJSON(ScreenInfo(kRight)));
    EXPECT_EQ((*written)["name"].get<std::string>(), humanReadableDescription(kRight).toStdString());
    // A reference with neither a display nor saved info has nothing to write, so there is no value
    // and the key is left out.
    EXPECT_FALSE(ScreenTransform::toJSON(ScreenReference{}).has_value());
}

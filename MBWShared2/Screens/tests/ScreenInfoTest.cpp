/*
 * Checks how a screen record is named by its keys and read from a dictionary. The key texts are
 * tested in both directions, then the reader is given values of right and wrong types, and last a
 * dictionary written from an attached screen is read back. The last test needs the fake screen
 * list, because the written name contains the screen's position in the current list.
 */
#include "MBWShared2/Screens/ScreenInfo.h"
#include "MBWShared2/Screens/Screens.h"
#include "MBWShared2/Screens/tests/FakeScreensFixture.h"

#include <gtest/gtest.h>

#include <limits>

using mbw::ScreenInfo;
using mbw::ScreenInfoKeys;

TEST(ScreenInfoKeys, RawValuesRoundTripAndOtherTextsAreNoKey) {
    const std::pair<ScreenInfoKeys, const char*> keys[] = {
        {ScreenInfoKeys::name, "name"},
        {ScreenInfoKeys::frame, "frame"},
        {ScreenInfoKeys::screenNumber, "screenNumber"},
        {ScreenInfoKeys::modelNumber, "modelNumber"},
        {ScreenInfoKeys::serialNumber, "serialNumber"},
        {ScreenInfoKeys::vendorNumber, "vendorNumber"},
    };
    for (const auto& [key, text] : keys) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mbw::rawValue(key), QString::fromLatin1(text));
        EXPECT_EQ(mbw::screenInfoKeysFromRawValue(QString::fromLatin1(text)), key);
    }
    // Only the exact text counts: wrong case, a leading space, the empty text and a shortened key
    // each give no key instead of the nearest one.
    for (const char* text : {"Frame", "screennumber", "", " name", "serial"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mbw::screenInfoKeysFromRawValue(QString::fromLatin1(text)), std::nullopt);
    }
}

TEST(ScreenInfoFromDictionary, TakesAValueOnlyWhenItHasTheFieldsType) {
    EXPECT_EQ(ScreenInfo::fromDictionary({}), ScreenInfo(QString(), QRectF(0, 0, 0, 0), 0, 0, 0, 0));

    // Whole numbers may arrive as int, 64-bit signed or 64-bit unsigned, provided the value fits
    // 32 unsigned bits; 4294967295 is the largest that does.
    const QVariantMap good{
        {"name", QStringLiteral("screen 0")},
        {"frame", QRectF(1440, 0, 1920, 1080)},
        {"screenNumber", QVariant::fromValue(std::numeric_limits<std::uint32_t>::max())},
        {"modelNumber", QVariant::fromValue(42)},           // int
        {"serialNumber", QVariant::fromValue(qlonglong(7))}, // 64-bit
        {"vendorNumber", QVariant::fromValue(qulonglong(0x10ac))},
    };
    EXPECT_EQ(ScreenInfo::fromDictionary(good),
              ScreenInfo(QStringLiteral("screen 0"), QRectF(1440, 0, 1920, 1080), 4294967295u, 42, 7, 0x10ac));

    // Nothing is converted: a number is no name, text is no frame or number, and 42.0 is refused
    // for being a double. The last two are whole numbers out of range, -1 below 0 and 1 << 32 =
    // 4294967296 one above the 32-bit maximum. Each bad value leaves its field at the default.
    const QVariantMap wrongTypes{
        {"name", 5},
        {"frame", QStringLiteral("{{1440, 0}, {1920, 1080}}")},
        {"screenNumber", QStringLiteral("69")},
        {"modelNumber", 42.0},
        {"serialNumber", QVariant::fromValue(qlonglong(-1))},
        {"vendorNumber", QVariant::fromValue(qulonglong(1) << 32)},
    };
    EXPECT_EQ(ScreenInfo::fromDictionary(wrongTypes), ScreenInfo());

    const QVariantMap otherKeys{{"Name", QStringLiteral("x")}, {"serial", 5u}};
    EXPECT_EQ(ScreenInfo::fromDictionary(otherKeys), ScreenInfo());
}

class ScreenInfoDictionaryTest : public mbw::testing::FakeScreensFixture {};

TEST_F(ScreenInfoDictionaryTest, WritesFrameAndNumberAsTextSoTheyReadBackAsDefaults) {
    const platform::Screen screen = mbw::testing::makeScreen(69, QRectF(0, 0, 1440, 900), 0x10ac, 0xa02e, 1234);
    attach({screen}, 69);

    const QVariantMap dict = mbw::screenInfoDictionary(screen);
    ASSERT_EQ(dict.size(), 6);
    // The name is the description, "screen 0" being the place in the attached list, not the
    // display name "Display 69".
    EXPECT_EQ(dict.value("name"), QStringLiteral("screen 0, <unknown colorspace>, {{0, 0}, {1440, 900}}"));
    EXPECT_EQ(dict.value("frame"), QStringLiteral("{{0, 0}, {1440, 900}}"));
    EXPECT_EQ(dict.value("screenNumber"), QStringLiteral("69"));
    EXPECT_EQ(dict.value("serialNumber"), QVariant::fromValue(1234u));

    // Frame and screen number come back as zeros because the reader wants a rectangle and a whole
    // number and finds text. The name, model, serial and vendor survive, and they are what a later
    // match has to work with.
    const ScreenInfo readBack = ScreenInfo::fromDictionary(dict);
    EXPECT_EQ(readBack, ScreenInfo(mbw::humanReadableDescription(screen), QRectF(0, 0, 0, 0), 0, 0xa02e, 1234, 0x10ac));
}

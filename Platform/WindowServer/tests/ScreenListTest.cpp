/*
 * Checks the parts of the screen list that need no display: reading numbers out of EDID bytes,
 * converting Qt's geometry to global coordinates, and swapping the process-wide current list. The
 * first two tests run tables of cases through functions of QtScreenList, with edidWith building
 * the byte blocks. The last one changes shared state and ends with no fake installed, so tests
 * that run after it get the platform's list.
 */
#include "Platform/WindowServer/FakeScreenList.h"
#include "Platform/WindowServer/QtScreenList.h"

#include <gtest/gtest.h>

using platform::FakeScreenList;
using platform::QtScreenList;
using platform::Screen;
using platform::ScreenList;

namespace {

// Builds a zero-filled block of the given size, with the fixed EDID header in bytes 0 to 7 and the
// given bytes from 8 on. What does not fit is dropped: size 15 keeps only seven of eight given
// bytes.
QByteArray edidWith(std::initializer_list<unsigned char> bytes8To15, int size = 128) {
    QByteArray edid(size, '\0');
    const unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    for (int i = 0; i < 8 && i < size; ++i)
        edid[i] = char(header[i]);
    int i = 8;
    for (unsigned char b : bytes8To15) {
        if (i < size)
            edid[i] = char(b);
        ++i;
    }
    return edid;
}

} // namespace

// In the first case bytes 10 ac read in order give vendor 0x10ac, 2e a0 read in reverse give model
// 0xa02e, and 4c 33 30 42 in reverse give serial 0x4230334c.
TEST(QtScreenListEdid, ReadsVendorBigEndianModelAndSerialLittleEndian) {
    struct Case {
        const char* what;
        QByteArray edid;
        QtScreenList::EdidNumbers expected;
    };
    // Bytes of 0x80 and above would spoil the numbers if they were sign-extended from char. The
    // serial ends at byte 15, so 16 bytes are enough; with 15, vendor and model are given up too,
    // not just the serial.
    const Case cases[] = {
        {"typical panel", edidWith({0x10, 0xac, 0x2e, 0xa0, 0x4c, 0x33, 0x30, 0x42}), {0x10ac, 0xa02e, 0x4230334c}},
        {"high bytes set", edidWith({0xff, 0x01, 0x02, 0xff, 0x01, 0x00, 0x00, 0x80}), {0xff01, 0xff02, 0x80000001}},
        {"no serial", edidWith({0x4c, 0x2d, 0x01, 0x0e, 0, 0, 0, 0}), {0x4c2d, 0x0e01, 0}},
        {"just the first 16 bytes", edidWith({0x10, 0xac, 0x2e, 0xa0, 0x4c, 0x33, 0x30, 0x42}, 16),
         {0x10ac, 0xa02e, 0x4230334c}},
        {"truncated before the serial", edidWith({0x10, 0xac, 0x2e, 0xa0, 0x4c, 0x33, 0x30, 0x42}, 15), {}},
        {"empty property", QByteArray(), {}},
        {"not an EDID block", QByteArray(128, '\x01'), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QtScreenList::edidNumbers(c.edid), c.expected);
    }
}

// Qt's y grows downwards and the global y upwards, so the result is the main display's bottom edge
// minus the screen's: 900 - 1080 = -180 for the taller one. With the main display at (1920, 100),
// x is 0 - 1920 = -1920 and y is 1000 - 1080 = -80.
TEST(QtScreenListGeometry, FlipsQtGeometryIntoQuadrant1AgainstTheMainDisplay) {
    struct Case {
        const char* what;
        QRect geometry;
        QRect main;
        QRectF expected;
    };
    const Case cases[] = {
        {"the main display itself", {0, 0, 1440, 900}, {0, 0, 1440, 900}, {0, 0, 1440, 900}},
        {"taller one to the right, tops aligned", {1440, 0, 1920, 1080}, {0, 0, 1440, 900}, {1440, -180, 1920, 1080}},
        {"display above the main one", {0, -1080, 1920, 1080}, {0, 0, 1440, 900}, {0, 900, 1920, 1080}},
        {"display below the main one", {200, 900, 800, 600}, {0, 0, 1440, 900}, {200, -600, 800, 600}},
        {"main not at the desktop origin", {0, 0, 1920, 1080}, {1920, 100, 1440, 900}, {-1920, -80, 1920, 1080}},
        {"the main display itself, away from the desktop origin", {1920, 100, 1440, 900}, {1920, 100, 1440, 900},
         {0, 0, 1440, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QtScreenList::toGlobalQuadrant1(c.geometry, c.main), c.expected);
    }
}

TEST(ScreenListCurrent, InstalledListIsCurrentUntilReset) {
    auto fake = std::make_shared<FakeScreenList>();
    Screen screen;
    screen.displayID = 7;
    screen.frame = QRectF(0, 0, 1440, 900);
    fake->setScreens({screen});
    fake->setMainDisplayID(7);

    // The list installed here serves the whole process, so the reset below must stay.
    ScreenList::setCurrent(fake);
    EXPECT_EQ(ScreenList::current(), fake);
    EXPECT_EQ(ScreenList::current()->screens(), std::vector<Screen>{screen});
    EXPECT_EQ(ScreenList::current()->mainDisplayID(), 7u);

    // Back to the platform's list. A process without a GUI application has no screens and no main display.
    ScreenList::setCurrent(nullptr);
    const auto platformList = ScreenList::current();
    ASSERT_NE(platformList, nullptr);
    EXPECT_NE(platformList, fake);
    EXPECT_TRUE(platformList->screens().empty());
    EXPECT_EQ(platformList->mainDisplayID(), std::nullopt);
    // The same pointer is expected, not just an equal list.
    EXPECT_EQ(ScreenList::current(), platformList) << "the platform's list is made once and kept";
}

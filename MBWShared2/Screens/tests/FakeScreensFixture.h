/*
 * Puts a list of displays under a test's control, so code that asks for the current screen list
 * sees only what the test attached. SetUp installs the fake list, attach then swaps its contents
 * as often as a test needs, and screens come from makeScreen.
 */
#pragma once
// Installs a fake screen list as the current one for the duration of a test.

#include "Platform/WindowServer/FakeScreenList.h"

#include <gtest/gtest.h>

namespace mbw::testing {

// Vendor, model and serial default to 0 and no colour space is set, so such a screen is described
// with "<unknown colorspace>" and a record of it cannot be matched by serial.
inline platform::Screen makeScreen(std::uint32_t id, QRectF frame, std::uint32_t vendor = 0, std::uint32_t model = 0,
                                   std::uint32_t serial = 0) {
    platform::Screen screen;
    screen.displayID = id;
    screen.frame = frame;
    screen.displayName = QStringLiteral("Display %1").arg(id);
    screen.vendorNumber = vendor;
    screen.modelNumber = model;
    screen.serialNumber = serial;
    return screen;
}

class FakeScreensFixture : public ::testing::Test {
protected:
    void SetUp() override { platform::ScreenList::setCurrent(screens_); }
    void TearDown() override { platform::ScreenList::setCurrent(nullptr); }

    // Replaces the whole arrangement, main display included; nothing attached earlier stays
    // listed.
    void attach(std::vector<platform::Screen> screens, std::optional<std::uint32_t> mainDisplayID) {
        screens_->setLayout({std::move(screens), mainDisplayID});
    }

    std::shared_ptr<platform::FakeScreenList> screens_ = std::make_shared<platform::FakeScreenList>();
};

} // namespace mbw::testing

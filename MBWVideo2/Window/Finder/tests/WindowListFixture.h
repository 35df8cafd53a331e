/*
 * Builds window entries, runs a finder over them and reduces the records it returns to ids a test
 * can compare. window() makes an entry, a test adds it to grabber, and the finder sees it once its
 * list is updated. A derived fixture that overrides SetUp has to call this one first, because the
 * fakes must be installed before the finder is used.
 */
#pragma once
// A desktop for window-list tests: the in-memory window server installed as the grabber, one 1440x900 screen as
// the reference, a virtual clock, and a fresh window finder and hub for every test.

#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/WindowCapture/FakeWindowGrabber.h"
#include "Platform/WindowServer/FakeScreenList.h"

#include <gtest/gtest.h>

#include <chrono>

namespace finder_test {

// A window in window-server coordinates (top-left origin), layer 0 unless told.
inline platform::WindowInfo window(std::uint32_t id, std::optional<QString> owner, std::optional<QString> title,
                                   std::optional<std::int32_t> layer = 0,
                                   std::optional<QRectF> bounds = QRectF(0, 0, 80, 60)) {
    platform::WindowInfo info;
    info.windowID = id;
    info.ownerName = std::move(owner);
    info.windowName = std::move(title);
    info.onScreen = true;
    info.layer = layer;
    info.bounds = bounds;
    return info;
}

// Keeps the order of the records and any repeats, so a test can check the list order too.
inline std::vector<std::uint32_t> idsOf(const mbw::WindowFinder::Records& records) {
    std::vector<std::uint32_t> ids;
    for (const auto& record : records)
        ids.push_back(record->windowID());
    return ids;
}

class WindowListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Screen screen;
        screen.displayID = 1;
        screen.frame = QRectF(0, 0, 1440, 900);
        screens->setLayout({{screen}, 1});
        platform::ScreenList::setCurrent(screens);
        platform::WindowGrabber::setCurrent(grabber);
        // Reset only after the fakes are current, so that a finder or hub created from here on
        // meets them.
        mbw::WindowFinder::resetSharedForTesting();
        mbw::WindowCapturerNotifications::resetSharedForTesting();
    }
    void TearDown() override {
        // Queued work runs while the finder, hub and fakes are still in place; the second settle
        // runs what the resets queued, before the fakes are uninstalled.
        clock.settle();
        mbw::WindowCapturerNotifications::resetSharedForTesting();
        mbw::WindowFinder::resetSharedForTesting();
        clock.settle();
        platform::WindowGrabber::setCurrent(nullptr);
        platform::ScreenList::setCurrent(nullptr);
    }

    std::shared_ptr<mbw::WindowFinder> finder() const { return mbw::WindowFinder::shared(); }
    void advance(std::chrono::milliseconds by) { clock.advance(by); }

    // Declared first, so it is built before the fakes and destroyed after them.
    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeWindowGrabber> grabber = std::make_shared<platform::FakeWindowGrabber>();
    std::shared_ptr<platform::FakeScreenList> screens = std::make_shared<platform::FakeScreenList>();
};

} // namespace finder_test

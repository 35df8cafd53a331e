#pragma once
// A screen list for tests: holds whatever screens and main display it is given.

#include "Platform/WindowServer/ScreenList.h"

#include <mutex>

namespace platform {

class FakeScreenList final : public ScreenList {
public:
    FakeScreenList() = default;
    explicit FakeScreenList(ScreenLayout layout) : layout_(std::move(layout)) {}

    ScreenLayout layout() const override;

    void setLayout(ScreenLayout layout);
    // Frames in global quadrant-1 coordinates, as Screen holds them.
    void setScreens(std::vector<Screen> screens);
    void setMainDisplayID(std::optional<std::uint32_t> displayID);
    // How many times layout() was read.
    int layoutReads() const;

private:
    mutable std::mutex mutex_;
    ScreenLayout layout_;
    mutable int layoutReads_ = 0;
};

} // namespace platform

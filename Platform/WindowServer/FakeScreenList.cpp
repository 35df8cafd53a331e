/*
 * Keeps a layout that tests replace whole or in part, with a mutex guarding it and the read
 * counter across threads.
 */
#include "Platform/WindowServer/FakeScreenList.h"

namespace platform {

ScreenLayout FakeScreenList::layout() const {
    std::lock_guard lock(mutex_);
    // The base class's screens() and mainDisplayID() call layout(), so they count here too.
    ++layoutReads_;
    return layout_;
}

int FakeScreenList::layoutReads() const {
    std::lock_guard lock(mutex_);
    return layoutReads_;
}

void FakeScreenList::setLayout(ScreenLayout layout) {
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
}

void FakeScreenList::setScreens(std::vector<Screen> screens) {
    std::lock_guard lock(mutex_);
    layout_.screens = std::move(screens);
}

void FakeScreenList::setMainDisplayID(std::optional<std::uint32_t> displayID) {
    std::lock_guard lock(mutex_);
    layout_.mainDisplayID = displayID;
}

} // namespace platform

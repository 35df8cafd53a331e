#pragma once
// The attached displays, standing in for the platform's screen list. Callers read the list at the moment they need
// it and keep nothing between calls.

#include "Platform/WindowServer/Screen.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// One consistent reading of the screens and of which one is the main display.
struct ScreenLayout {
    std::vector<Screen> screens; // in platform order
    // The display that carries the global origin; absent when there is none (for example no display attached).
    std::optional<std::uint32_t> mainDisplayID;
    // Where the main display lies in the window server's own coordinates (on X11 the root window's: origin at its
    // top left, y down), which window bounds and the pointer come in. Absent when the platform does not say: the
    // main display then counts as lying at the server's origin.
    std::optional<QRectF> mainServerFrame;

    bool operator==(const ScreenLayout&) const = default;
};

class ScreenList {
public:
    virtual ~ScreenList() = default;

    // Reads the platform afresh on every call.
    virtual ScreenLayout layout() const = 0;

    std::vector<Screen> screens() const { return layout().screens; }
    std::optional<std::uint32_t> mainDisplayID() const { return layout().mainDisplayID; }

    // The process's list: the platform's own unless a test installed another. Any thread.
    static std::shared_ptr<ScreenList> current();
    // Installs a list (tests); null goes back to the platform's list.
    static void setCurrent(std::shared_ptr<ScreenList> list);
};

} // namespace platform

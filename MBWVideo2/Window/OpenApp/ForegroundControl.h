#pragma once
// The desktop's keyboard focus and stacking of top-level windows, as far as keeping this program in front of
// what it launches needs them: which window has the keyboard, which windows are this program's, and asking the
// window manager to activate or restack a window. The system's talks to the X server of DISPLAY over a
// connection of its own; without one it knows no window and asks nothing.
//
// Threads: any; the system's serialises its requests.

#include <cstdint>
#include <memory>
#include <vector>

namespace mbw {

class ForegroundControl {
public:
    virtual ~ForegroundControl() = default;

    // The window that has the keyboard (the window manager's active window); 0 when none or unknown.
    virtual std::uint32_t activeWindow() = 0;
    // Whether `window` is one of this process's.
    virtual bool isOwnWindow(std::uint32_t window) = 0;
    // The managed top-level windows, bottom to top.
    virtual std::vector<std::uint32_t> stacking() = 0;
    // Asks the window manager to give `window` the keyboard (which raises it).
    virtual void activate(std::uint32_t window) = 0;
    // Asks the window manager to put `window` right under `sibling`.
    virtual void restackBelow(std::uint32_t window, std::uint32_t sibling) = 0;

    // The X server's, opened at first use.
    static std::shared_ptr<ForegroundControl> system();
    // One that knows no window and does nothing.
    static std::shared_ptr<ForegroundControl> none();
};

} // namespace mbw

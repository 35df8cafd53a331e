#pragma once
// The windows of the desktop as a window capturer sees them, and a grab of one of them into a BGRA pixel buffer.
// X11WindowGrabber talks to the X server; tests of capturers give a stand-in.

#include "Platform/Media/PixelBuffer.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// One client window. A plain value.
struct WindowInfo {
    std::uint32_t windowID = 0;
    // The owning application: the class part of the window's class hint, else its instance part.
    QString ownerName;
    // Both parts of the class hint ("instance", "Class"), for matching either.
    QString classInstance;
    QString className;
    // The window's title; absent when it has none.
    std::optional<QString> windowName;
    // Place and size on the root window, in pixels, origin top left.
    QRect bounds;

    bool operator==(const WindowInfo&) const = default;
};

class WindowGrabber {
public:
    virtual ~WindowGrabber() = default;

    // The viewable client windows, top-most last. Empty when the server cannot be reached. Any thread.
    virtual std::vector<WindowInfo> windows() = 0;

    // The window's current picture as 32-bit BGRA, opaque; null when the window is gone, not viewable or cannot
    // be read. Any thread.
    virtual std::shared_ptr<PixelBuffer> grab(std::uint32_t windowID) = 0;
};

} // namespace platform

#pragma once
// Pictures of whole displays: what a screen input reads. X11ScreenSource reads the X server; FakeScreenSource
// stands in for it in tests.

#include "Platform/Media/PixelBuffer.h"

#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // The display's rectangle in the window server's coordinates (top-left origin, y down, device pixels); absent
    // when no display has that id (platform::Screen::displayID) or it shows nothing (switched off). Any thread.
    virtual std::optional<QRect> displayBounds(std::uint32_t displayID) = 0;

    // The display's picture now as BGRA in a pooled frame, with the pointer drawn on it when `drawsCursor`. Null
    // when the display is gone or cannot be read. Any thread.
    virtual std::shared_ptr<PixelBuffer> grab(std::uint32_t displayID, bool drawsCursor) = 0;

    // The process's source: the X server's (connected on first use) unless a test installed another. Any thread.
    static std::shared_ptr<ScreenSource> current();
    // Installs a source (tests); null goes back to the X server's.
    static void setCurrent(std::shared_ptr<ScreenSource> source);
};

} // namespace platform

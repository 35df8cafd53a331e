#pragma once
// Displays of an X server, over one connection of its own: a display is a RandR output, its picture the rectangle
// of the CRTC that drives it, read from the root window through MIT-SHM into a pooled frame, with the pointer's
// image (XFixes) drawn over it. The rectangles are remembered until RandR reports a change.
// With the Damage extension a display at rest is not read again: while nothing was drawn on it and the pointer
// neither moved nor changed its image, a grab gives the last picture again (the same buffer); a read whose drawn
// area and pointer show the same pixels as before gives the last picture too, so that what consumers compare by
// buffer settles.

#include "Platform/WindowCapture/ScreenSource.h"

#include <QByteArray>

#include <memory>

namespace platform {

class X11ScreenSource final : public ScreenSource {
public:
    // Connects to `display` (the DISPLAY variable when empty). A source that could not connect knows no display.
    explicit X11ScreenSource(const QByteArray& display = {});
    ~X11ScreenSource() override;
    X11ScreenSource(const X11ScreenSource&) = delete;
    X11ScreenSource& operator=(const X11ScreenSource&) = delete;

    bool isConnected() const;

    std::optional<QRect> displayBounds(std::uint32_t displayID) override;
    std::shared_ptr<PixelBuffer> grab(std::uint32_t displayID, bool drawsCursor) override;

    // Draws a cursor image (premultiplied ARGB words, `size`) into `frame` with its top-left corner at `at`
    // (frame pixels; may lie partly or wholly outside).
    static void drawCursor(PixelBuffer& frame, const std::uint32_t* cursor, QSize size, QPoint at);

    // Whether `area` (clipped to the buffers) holds the same pixels in both; false for buffers of other sizes.
    static bool samePixels(const PixelBuffer& a, const PixelBuffer& b, const QRect& area);

private:
    // Reads the display now; `cursorDrawn`, when given, is where the pointer was drawn (frame coordinates).
    std::shared_ptr<PixelBuffer> read(std::uint32_t displayID, bool drawsCursor, QRect* cursorDrawn);

    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace platform

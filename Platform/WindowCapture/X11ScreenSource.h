#pragma once
// Displays of an X server, over one connection of its own: a display is a RandR output, its picture the rectangle
// of the CRTC that drives it, read from the root window through MIT-SHM into a pooled frame, with the pointer's
// image (XFixes) drawn over it. The rectangles are remembered until RandR reports a change.
// With the Damage extension a display at rest is not read again: while nothing was drawn on it and the pointer
// neither moved nor changed its image, a grab gives the last picture again (the same buffer); a read whose drawn
// area and pointer show the same pixels as before gives the last picture too, so that what consumers compare by
// buffer settles. After a drawing or a move of the pointer only the areas drawn on and those the pointer left
// and covers are read, into a copy of the last picture, which then names them as its changes against the last
// one (PixelBuffer::changedSince): a small change costs a small read, and its consumers can redraw it alone.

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
    // Whether `area` of `a` (clipped to it) holds the pixels `b` holds at `inB`; false when they lie outside `b`.
    static bool samePixels(const PixelBuffer& a, const PixelBuffer& b, const QRect& area, QPoint inB);

private:
    struct Connection;
    // The last picture of a display, and what was drawn on the display since.
    struct Shown;
    // The last picture `before` brought up to date; `before.frame` when nothing it shows changed; null when the
    // areas could not be read.
    std::shared_ptr<PixelBuffer> readChanges(const Shown& before, const QRect& rect, bool drawsCursor,
                                             bool pointerSame, QRect* cursorDrawn);

    // Reads the display now; `cursorDrawn`, when given, is where the pointer was drawn (frame coordinates).
    std::shared_ptr<PixelBuffer> read(std::uint32_t displayID, bool drawsCursor, QRect* cursorDrawn);

    std::unique_ptr<Connection> connection_;
};

} // namespace platform

#pragma once
// What the X server says of a top-level window's frame, beside Qt's own idea of it. Qt reads the window manager's
// decorations only when its window gets a ConfigureNotify: when it read them before the window manager framed the
// window, and nothing moves the window afterwards, Qt keeps taking the window as undecorated.
//
// Call on the GUI thread.

#include <QRect>

class QWindow;

namespace platform {

enum class Framing {
    unknown, // not on X11, or no native window yet: Qt's geometry is all there is
    bare,    // not framed (yet): a window manager that decorates reparents the window into its frame first
    framed,
};

Framing framingOf(const QWindow& window);

// The frame the window manager has put around the window, in root coordinates, as X has it and as Qt takes it: the
// window widened by the decorations the window manager reports for it (_NET_FRAME_EXTENTS), where it reports them;
// else the geometry of the top-level window that holds it. Empty unless framed.
QRect managedFrameOf(const QWindow& window);

// Sends the window the ConfigureNotify a window manager sends when it moves a window, with the place and size the
// window has now: Qt then reads the decorations again. Nothing off X11.
void rereadDecorations(const QWindow& window);

// Asks the window manager to keep the window above ordinary windows (_NET_WM_STATE_ABOVE), or no longer to. Other
// programs' windows that open later then open below it. Holds also when asked before the window is shown, or while
// it is hidden: the window manager takes it when it takes the window in. Nothing off X11, or before the window has a
// native window.
void setKeptAbove(const QWindow& window, bool above);
// Whether the window manager keeps the window above ordinary windows now, as its _NET_WM_STATE says (for a window
// it has not taken in: as asked).
bool isKeptAbove(const QWindow& window);

} // namespace platform

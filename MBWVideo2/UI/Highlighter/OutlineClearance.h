#pragma once
// Windows of this program that desktop outlines never cover: the presentation (what the audience sees) and the
// workspace. Outlines mark other programs' windows on the desktop; over our own they would be seen on the program
// output. An overlay cuts the frames of these windows out of its shape and is told when one moves, changes size,
// shows or hides.
//
// Threads: main thread only.

#include <QRegion>

#include <functional>

class QWindow;

namespace mbw {

namespace OutlineClearance {

// Keeps `window` clear of outlines while it exists.
void keepClear(QWindow* window);
// The frames (decorations included) of the windows kept clear that are shown now and not minimised, in the window
// system's desktop coordinates.
QRegion region();

// Whether the program is out of sight: it has windows kept clear and none of them is shown and not minimised.
// Outlines are the program's, and go with it. False while it has no such window (a tool, a test).
bool programIsHidden();

// `changed` runs whenever that region, or whether the program is hidden, may have changed; until the returned
// function is called.
std::function<void()> observe(std::function<void()> changed);

} // namespace OutlineClearance

} // namespace mbw

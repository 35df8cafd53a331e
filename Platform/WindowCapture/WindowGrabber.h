#pragma once
// The windows of other applications as the window server lists them, a grab of one of them into a pooled BGRA
// frame, and the pointer's position: what the window finder and the window capturers need of the desktop.
// X11WindowGrabber talks to the X server; FakeWindowGrabber stands in for it in tests.

#include "Platform/Media/PixelBuffer.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// One client window. A plain value. A field the window does not set (or sets to something unreadable) is absent.
struct WindowInfo {
    // The client window's id; 0 when it has none.
    std::uint32_t windowID = 0;
    // The owning application's name: the Name of the desktop entry whose StartupWMClass or id matches the window's
    // class (ignoring case), else that class, else the name of the process that owns the window.
    std::optional<QString> ownerName;
    // _NET_WM_NAME, else WM_NAME.
    std::optional<QString> windowName;
    // Viewable and not hidden (listed windows always are).
    std::optional<bool> onScreen;
    // Desktop windows below 0, ordinary windows 0, windows kept above the others 3, docks and notifications above
    // 3; the same ordering the finder's 0...3 filter expects.
    std::optional<std::int32_t> layer;
    // The client window's place and size in the window server's own coordinates: on X11 the root window's, origin
    // at its top left, y down. The main display need not lie at that origin (ScreenLayout::mainServerFrame).
    std::optional<QRectF> bounds;
    // Both parts of WM_CLASS ("instance", "Class").
    QString classInstance;
    QString className;
    // _NET_WM_PID.
    std::optional<qint64> processID;

    bool operator==(const WindowInfo&) const = default;
};

class WindowGrabber {
public:
    virtual ~WindowGrabber() = default;

    // The client windows that are viewable and not hidden, front to back. Empty when the server cannot be
    // reached. Any thread.
    virtual std::vector<WindowInfo> windows() = 0;

    // The window's current picture as 32-bit BGRA, in a frame from a pool; a picture of depth 24 comes out
    // opaque. Covered parts are read too where the server keeps them (Composite). Null when the window is gone,
    // not viewable or cannot be read. Any thread.
    // `processID`: the process the window was listed with. The server gives a gone client's numbers to later
    // clients, so a window with the number that names another process (or none) is another program's: null.
    virtual std::shared_ptr<PixelBuffer> grab(std::uint32_t windowID,
                                              std::optional<qint64> processID = std::nullopt) = 0;

    // Where the pointer is, in the same coordinates as WindowInfo::bounds; absent when the server cannot say.
    // Any thread.
    virtual std::optional<QPointF> pointerPosition() = 0;

    // The process's grabber: the X server's (connected on first use) unless a test installed another. Any thread.
    static std::shared_ptr<WindowGrabber> current();
    // Installs a grabber (tests); null goes back to the X server's.
    static void setCurrent(std::shared_ptr<WindowGrabber> grabber);
};

} // namespace platform

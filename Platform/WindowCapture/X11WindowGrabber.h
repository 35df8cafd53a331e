#pragma once
// Window list and window grabs on an X server, over one connection of its own (xcb is safe from any thread).
//
// Client windows are the top-level windows with a class hint, or the first such child of a top-level frame when
// a window manager reparents. A grab names the window's off-screen pixmap through the composite extension
// (redirecting the window automatically once, which keeps it drawn on screen), so covered parts are read too;
// without the extension it reads the window's visible contents.

#include "Platform/WindowCapture/WindowGrabber.h"

#include <QByteArray>

#include <memory>

namespace platform {

class X11WindowGrabber final : public WindowGrabber {
public:
    // Connects to `display` (the DISPLAY variable when empty). A grabber that could not connect lists nothing and
    // grabs nothing.
    explicit X11WindowGrabber(const QByteArray& display = {});
    ~X11WindowGrabber() override;
    X11WindowGrabber(const X11WindowGrabber&) = delete;
    X11WindowGrabber& operator=(const X11WindowGrabber&) = delete;

    bool isConnected() const;
    // Whether grabs go through the composite extension.
    bool usesComposite() const;

    std::vector<WindowInfo> windows() override;
    std::shared_ptr<PixelBuffer> grab(std::uint32_t windowID) override;
    std::optional<QPointF> pointerPosition() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace platform

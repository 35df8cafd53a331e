#pragma once
// Window list and window grabs on an X server, over one connection of its own (xcb is safe from any thread).
//
// The list is the window manager's stacking list (_NET_CLIENT_LIST_STACKING), front to back, of the windows that
// are viewable and not hidden (_NET_WM_STATE_HIDDEN). Without a window manager it walks the window tree instead:
// client windows are the top-level windows with a class hint, or the first such child of a top-level.
//
// A grab reads the window's off-screen pixmap through the composite extension: each grabbed window is redirected
// automatically once (the server still draws it on screen; nothing of ours ever undoes a redirect, ours or another
// client's), so covered parts are read too. The pixmap is named once and kept until the window is resized,
// unmapped, remapped or reparented (or one of its ancestors is), which the server tells us through structure
// events. The server writes the image into shared memory that the frame then lives in (see XcbImages.h), with one
// round trip. Without the composite extension a grab reads the window's visible contents.

#include "Platform/WindowCapture/WindowGrabber.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace platform {

class X11WindowGrabber final : public WindowGrabber {
public:
    // WindowInfo::layer for the window types that are not ordinary windows. The finder keeps layers 0...3.
    static constexpr std::int32_t kDesktopLayer = -2147483623;
    static constexpr std::int32_t kNormalLayer = 0;
    static constexpr std::int32_t kAboveLayer = 3;
    static constexpr std::int32_t kDockLayer = 20;
    static constexpr std::int32_t kNotificationLayer = 25;

    // Connects to `display` (the DISPLAY variable when empty). A grabber that could not connect lists nothing and
    // grabs nothing.
    explicit X11WindowGrabber(const QByteArray& display = {});
    ~X11WindowGrabber() override;
    X11WindowGrabber(const X11WindowGrabber&) = delete;
    X11WindowGrabber& operator=(const X11WindowGrabber&) = delete;

    bool isConnected() const;
    // Whether grabs go through the composite extension.
    bool usesComposite() const;
    // Whether images arrive through shared memory.
    bool usesShm() const;
    // Shared memory kept between grabs, in bytes.
    std::size_t idleSharedMemoryBytes() const;
    // How many times a window pixmap was named since the grabber was made.
    std::uint64_t pixmapsNamed() const;

    std::vector<WindowInfo> windows() override;
    std::shared_ptr<PixelBuffer> grab(std::uint32_t windowID,
                                      std::optional<qint64> processID = std::nullopt) override;
    std::optional<QPointF> pointerPosition() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace platform

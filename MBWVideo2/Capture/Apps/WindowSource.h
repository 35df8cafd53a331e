#pragma once
// Where a window capturer finds its window and that window's pictures: the desktop's windows (over a
// platform::WindowGrabber), a web page rendered off-screen, or a stand-in in tests.

#include "MBWVideo2/Model/Streams/WindowDescriptor.h"
#include "Platform/WindowCapture/WindowGrabber.h"

#include <memory>
#include <optional>

namespace mbw {

class WindowSource {
public:
    virtual ~WindowSource() = default;
    // The first window the descriptor matches; absent when none does. The capturer's queue.
    virtual std::optional<platform::WindowInfo> find(const WindowDescriptor& descriptor) = 0;
    // The window's picture now; null when there is none. The capturer's queue.
    virtual std::shared_ptr<const platform::PixelBuffer> grab(const platform::WindowInfo& window) = 0;
};

// Whether the descriptor names the window. An empty descriptor names none. Partial matching: each text that is
// present is found, ignoring case, in the window's owner (its class hint, either part) or its title; an empty text
// is found everywhere. Exact matching of the application: the text equals one part of the class hint.
bool descriptorMatches(const WindowDescriptor& descriptor, const platform::WindowInfo& window);

// The windows of the desktop, through `grabber` (the X server's when not given).
class DesktopWindowSource final : public WindowSource {
public:
    explicit DesktopWindowSource(std::shared_ptr<platform::WindowGrabber> grabber = nullptr);

    std::optional<platform::WindowInfo> find(const WindowDescriptor& descriptor) override;
    std::shared_ptr<const platform::PixelBuffer> grab(const platform::WindowInfo& window) override;

private:
    std::shared_ptr<platform::WindowGrabber> grabber_;
};

} // namespace mbw

#include "Platform/WindowCapture/WindowGrabber.h"

#include "Platform/WindowCapture/X11WindowGrabber.h"

#include <mutex>

namespace platform {
namespace {

std::mutex currentMutex;
std::shared_ptr<WindowGrabber>& installed() {
    static std::shared_ptr<WindowGrabber> grabber;
    return grabber;
}
std::shared_ptr<WindowGrabber>& desktop() {
    static std::shared_ptr<WindowGrabber> grabber;
    return grabber;
}

} // namespace

std::shared_ptr<WindowGrabber> WindowGrabber::current() {
    std::lock_guard lock(currentMutex);
    if (installed())
        return installed();
    if (!desktop())
        desktop() = std::make_shared<X11WindowGrabber>();
    return desktop();
}

void WindowGrabber::setCurrent(std::shared_ptr<WindowGrabber> grabber) {
    std::lock_guard lock(currentMutex);
    installed() = std::move(grabber);
}

} // namespace platform

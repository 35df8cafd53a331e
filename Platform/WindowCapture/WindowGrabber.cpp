/*
 * Keeps the process's shared window grabber in one holder, built on first use by whichever
 * accessor runs first.
 */
#include "Platform/WindowCapture/WindowGrabber.h"

#include "Platform/Dispatch/ProcessWide.h"
#include "Platform/WindowCapture/X11WindowGrabber.h"

namespace platform {
namespace {

// Never deleted, so code still running at exit does not meet a destroyed holder.
ProcessWide<WindowGrabber, X11WindowGrabber>& grabbers() {
    static auto* const instance = new ProcessWide<WindowGrabber, X11WindowGrabber>; // outlives static teardown
    return *instance;
}

} // namespace

std::shared_ptr<WindowGrabber> WindowGrabber::current() {
    return grabbers().get();
}

void WindowGrabber::setCurrent(std::shared_ptr<WindowGrabber> grabber) {
    grabbers().set(std::move(grabber));
}

} // namespace platform

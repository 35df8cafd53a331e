/*
 * Keeps the screen source the whole process shares, in one holder that current() and setCurrent()
 * both reach through sources().
 */
#include "Platform/WindowCapture/ScreenSource.h"

#include "Platform/Dispatch/ProcessWide.h"
#include "Platform/WindowCapture/X11ScreenSource.h"

namespace platform {
namespace {

// Threads racing on the first call still build one holder.
ProcessWide<ScreenSource, X11ScreenSource>& sources() {
    static auto* const instance = new ProcessWide<ScreenSource, X11ScreenSource>; // outlives static teardown
    return *instance;
}

} // namespace

std::shared_ptr<ScreenSource> ScreenSource::current() {
    return sources().get();
}

void ScreenSource::setCurrent(std::shared_ptr<ScreenSource> source) {
    sources().set(std::move(source));
}

} // namespace platform

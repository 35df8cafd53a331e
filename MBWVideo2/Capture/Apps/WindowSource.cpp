/*
 * Turns a descriptor into a window, and a window into its picture, through one shared grabber. The
 * search tests windows in list order and returns the first match, which the caller passes back to
 * have its picture taken.
 */
#include "MBWVideo2/Capture/Apps/WindowSource.h"

#include "Platform/WindowCapture/X11WindowGrabber.h"

namespace mbw {

bool descriptorMatches(const WindowDescriptor& descriptor, const platform::WindowInfo& window) {
    if (descriptor.isEmpty())
        return false;
    if (descriptor.appMatch) {
        const QString& app = *descriptor.appMatch;
        const QString owner = window.ownerName.value_or(QString());
        // Exact mode is case-sensitive: "Viewer" accepts neither "viewer" nor "Viewer Pro", while
        // partial mode accepts both. The title test below ignores case in either mode.
        const bool appMatches =
            descriptor.mode == WindowMatchMode::byAppNameExactAndWindowTitlePartial
                ? (app == owner || app == window.classInstance || app == window.className)
                : (owner.contains(app, Qt::CaseInsensitive) ||
                   window.classInstance.contains(app, Qt::CaseInsensitive) ||
                   window.className.contains(app, Qt::CaseInsensitive));
        if (!appMatches)
            return false;
    }
    if (descriptor.titleMatch) {
        // A window without a title passes only an empty title text, just as an empty text is
        // contained in any title.
        if (!window.windowName)
            return descriptor.titleMatch->isEmpty();
        if (!window.windowName->contains(*descriptor.titleMatch, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

// A null grabber is replaced here, so the other methods use grabber_ unchecked.
DesktopWindowSource::DesktopWindowSource(std::shared_ptr<platform::WindowGrabber> grabber)
    : grabber_(grabber ? std::move(grabber) : std::make_shared<platform::X11WindowGrabber>()) {}

std::optional<platform::WindowInfo> DesktopWindowSource::find(const WindowDescriptor& descriptor) {
    if (descriptor.isEmpty())
        return std::nullopt;
    // Front to back: the front window wins when several match.
    for (const platform::WindowInfo& window : grabber_->windows()) {
        if (descriptorMatches(descriptor, window))
            return window;
    }
    return std::nullopt;
}

// Only the ID is used, so a title changed since the search does not matter.
std::shared_ptr<const platform::PixelBuffer> DesktopWindowSource::grab(const platform::WindowInfo& window) {
    return grabber_->grab(window.windowID);
}

} // namespace mbw

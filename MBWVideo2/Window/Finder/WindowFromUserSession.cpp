/*
 * Gives a window record its behaviour: matching a text field against a pattern, fetching the
 * window's picture and printing the record. Both picture methods ask the current grabber afresh,
 * passing the window number and process ID fixed at construction. Neither of them touches the
 * record; updateCurrentImage() takes the result and publishes it through `image` on the main
 * queue.
 */
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"

#include "MBWVideo2/Window/Finder/RegularExpression.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/WindowCapture/WindowGrabber.h"

namespace mbw {

QString optionalDescription(const std::optional<QString>& text) {
    // A present but empty text gives Optional(""), which keeps it apart from nil.
    return text ? QStringLiteral("Optional(\"%1\")").arg(*text) : QStringLiteral("nil");
}

WindowFromUserSession::WindowFromUserSession(std::optional<QString> ownerName, std::optional<QString> windowName,
                                             std::optional<bool> onScreen, std::optional<std::int32_t> windowLayer,
                                             std::uint32_t windowID, std::optional<QRectF> bounds,
                                             std::optional<qint64> processID)
    : image(*this, nullptr), ownerName_(std::move(ownerName)), windowName_(std::move(windowName)),
      onScreen_(onScreen), windowLayer_(windowLayer), windowID_(windowID), quad1Bounds_(bounds),
      processID_(processID) {}

bool WindowFromUserSession::isMatchOn(TextField field, const RegularExpression& regex) const {
    // The field comes as a pointer to member, so one method serves ownerName() and windowName().
    // The reference binds to the record's own member, so no text is copied.
    const std::optional<QString>& text = (this->*field)();
    return text && regex.search(*text) == RegularExpression::Found::match;
}

std::shared_ptr<platform::PixelBuffer> WindowFromUserSession::currentImage2() const {
    return platform::WindowGrabber::current()->grab(windowID_, processID_);
}

std::shared_ptr<platform::PixelBuffer> WindowFromUserSession::currentImage() const {
    // One grab serves both: on X11 the live path is also the cheapest public one.
    return platform::WindowGrabber::current()->grab(windowID_, processID_);
}

void WindowFromUserSession::updateCurrentImage() {
    MBW_ASSERT_MAIN_QUEUE();
    image.set(currentImage());
}

QString WindowFromUserSession::description() const {
    return QStringLiteral("WindowFromUserSession(ownerName: %1, windowName: %2)")
        .arg(optionalDescription(ownerName_), optionalDescription(windowName_));
}

} // namespace mbw

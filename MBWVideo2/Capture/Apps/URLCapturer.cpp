/*
 * Specializes the application capturer for web pages: it narrows the accepted addresses to http
 * and https with a host, and counts a page as open once its window has delivered an image.
 */
#include "MBWVideo2/Capture/Apps/URLCapturer.h"

namespace mbw {

URLCapturer::URLCapturer(std::shared_ptr<URLStream> stream, Options options, Services services)
    : AppCapturer(std::move(stream), std::move(options), std::move(services)) {}

std::shared_ptr<URLCapturer> URLCapturer::create(StreamPublisher latest, std::shared_ptr<URLStream> stream,
                                                 const std::shared_ptr<StreamLifecycle>& lifecycle, Options options,
                                                 Services services) {
    // Refused before anything is built or started, so callers must expect null.
    if (!stream || !lifecycle)
        return nullptr;
    std::shared_ptr<URLCapturer> capturer(new URLCapturer(std::move(stream), std::move(options), std::move(services)));
    capturer->start(std::move(latest));
    capturer->listen(lifecycle);
    return capturer;
}

bool URLCapturer::isWebAddress(const QUrl& url) {
    // Lower-cased so that "HTTPS" passes too; a file address fails on its scheme.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool URLCapturer::isAppForStreamAlreadyOpen(const AppStream& stream) const {
    // Needs both the window and an image; otherwise the base class decides from the stream.
    return (currentWindow() != nullptr && hasImage()) || AppCapturer::isAppForStreamAlreadyOpen(stream);
}

bool URLCapturer::acceptsURL(const QUrl& url) const {
    return isWebAddress(url);
}

} // namespace mbw

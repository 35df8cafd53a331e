#pragma once
// The capturer of a web-page stream: an application capturer whose file is a web address and whose application is
// the stream's browser. Selecting a scene that holds the stream opens the address in that browser (its
// desktop-entry id, run as an argument vector); the picture is the browser's window as the window capturer finds
// it through the stream's descriptor. A page counts as open while the capturer has an image of a matching window,
// while such a window is shown (a new capturer has no image yet), or while a browser launched for the stream runs,
// so it is not opened again then: a browser given the address again would only open another tab.
//
// Only http and https addresses are opened; any other is refused and nothing is launched. Leaving the scene asks
// only a browser process this capturer launched, and that still runs, to quit (when the stream asks for it).

#include "MBWVideo2/Capture/Apps/AppCapturer.h"

namespace mbw {

class URLCapturer final : public AppCapturer {
public:
    static std::shared_ptr<URLCapturer> create(StreamPublisher latest, std::shared_ptr<URLStream> stream,
                                               const std::shared_ptr<StreamLifecycle>& lifecycle,
                                               Options options = {}, Services services = {});
    template <StreamStateTruth State>
    static std::shared_ptr<URLCapturer> create(const platform::Publisher<State>& provider,
                                               std::shared_ptr<URLStream> stream,
                                               const std::shared_ptr<StreamLifecycle>& lifecycle,
                                               Options options = {}, Services services = {}) {
        StreamPublisher latest = latestStreams(provider, stream); // before the stream is moved
        return create(std::move(latest), std::move(stream), lifecycle, std::move(options), std::move(services));
    }

    // Whether `url` is an address this capturer opens: http or https.
    static bool isWebAddress(const QUrl& url);

    // Open while the capturer has an image of its current window, or as an application stream's file is.
    bool isAppForStreamAlreadyOpen(const AppStream& stream) const override;

private:
    URLCapturer(std::shared_ptr<URLStream> stream, Options options, Services services);

    bool acceptsURL(const QUrl& url) const override;
};

} // namespace mbw

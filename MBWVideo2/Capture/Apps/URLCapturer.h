#pragma once
// The capturer of a web-page stream. Where an application stream opens a file in another program and captures
// its window, a web page is rendered here, off-screen (WebPageRenderer), and its frames are what the capturer
// publishes: no browser is started and no window is looked for. Opening the stream loads its page; closing
// unloads it. A page that already shows (a frame was published) is not loaded again.
//
// Only http and https addresses are loaded (see WebPageRenderer); any other is refused and nothing is opened.

#include "MBWVideo2/Capture/Apps/AppCapturer.h"
#include "MBWVideo2/Capture/Apps/WebPageRenderer.h"

namespace mbw {

class URLCapturer final : public AppCapturer {
public:
    // `renderer`: one of the capturer's own at the default size when null. Options::source is not used: the
    // page is the source.
    static std::shared_ptr<URLCapturer> create(StreamPublisher latest, std::shared_ptr<URLStream> stream,
                                               const std::shared_ptr<StreamLifecycle>& lifecycle,
                                               Options options = {}, Services services = {},
                                               std::shared_ptr<WebPageRenderer> renderer = nullptr);
    template <StreamStateTruth State>
    static std::shared_ptr<URLCapturer> create(const platform::Publisher<State>& provider,
                                               std::shared_ptr<URLStream> stream,
                                               const std::shared_ptr<StreamLifecycle>& lifecycle,
                                               Options options = {}, Services services = {},
                                               std::shared_ptr<WebPageRenderer> renderer = nullptr) {
        StreamPublisher latest = latestStreams(provider, stream); // before the stream is moved
        return create(std::move(latest), std::move(stream), lifecycle, std::move(options),
                      std::move(services), std::move(renderer));
    }

    // Open while the page's frames are being published.
    bool isAppForStreamAlreadyOpen(const AppStream& stream) const override;
    const std::shared_ptr<WebPageRenderer>& renderer() const { return renderer_; }

private:
    URLCapturer(std::shared_ptr<URLStream> stream, Options options, Services services,
                std::shared_ptr<WebPageRenderer> renderer);

    bool acceptsURL(const QUrl& url) const override;
    void launch(const QUrl& url, const AppStream& stream) override;
    bool quit(const std::vector<ProcessIdentity>& processes) override;

    const std::shared_ptr<WebPageRenderer> renderer_;
};

} // namespace mbw

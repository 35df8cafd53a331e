#include "MBWVideo2/Capture/Apps/URLCapturer.h"

namespace mbw {
namespace {

// The page as the one window there is: found while a frame of it exists; each grab asks for the next frame.
class WebPageSource final : public WindowSource {
public:
    explicit WebPageSource(std::shared_ptr<WebPageRenderer> renderer) : renderer_(std::move(renderer)) {}

    std::optional<platform::WindowInfo> find(const WindowDescriptor&) override {
        renderer_->requestFrame();
        const platform::VideoFrame frame = renderer_->latestFrame();
        const std::optional<QUrl> url = renderer_->currentURL();
        if (frame.isNull() || !url)
            return std::nullopt;
        platform::WindowInfo page;
        page.ownerName = url->host();
        page.windowName = url->toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        page.bounds = QRectF(0, 0, frame.width(), frame.height());
        return page;
    }

    std::shared_ptr<const platform::PixelBuffer> grab(const platform::WindowInfo&) override {
        // Read-only and shared: publishing the same page picture again copies nothing.
        return renderer_->latestFrame().buffer();
    }

private:
    const std::shared_ptr<WebPageRenderer> renderer_;
};

WindowCapturer::Options withPageSource(WindowCapturer::Options options,
                                       const std::shared_ptr<WebPageRenderer>& renderer) {
    options.source = std::make_shared<WebPageSource>(renderer);
    return options;
}

} // namespace

URLCapturer::URLCapturer(std::shared_ptr<URLStream> stream, Options options, Services services,
                         std::shared_ptr<WebPageRenderer> renderer)
    : AppCapturer(std::move(stream), withPageSource(std::move(options), renderer), std::move(services)),
      renderer_(std::move(renderer)) {}

std::shared_ptr<URLCapturer> URLCapturer::create(StreamPublisher latest, std::shared_ptr<URLStream> stream,
                                                 const std::shared_ptr<StreamLifecycle>& lifecycle, Options options,
                                                 Services services, std::shared_ptr<WebPageRenderer> renderer) {
    if (!stream || !lifecycle)
        return nullptr;
    if (!renderer)
        renderer = WebPageRenderer::create();
    std::shared_ptr<URLCapturer> capturer(
        new URLCapturer(std::move(stream), std::move(options), std::move(services), std::move(renderer)));
    capturer->start(std::move(latest));
    capturer->listen(lifecycle);
    return capturer;
}

bool URLCapturer::isAppForStreamAlreadyOpen(const AppStream&) const {
    return currentWindow().has_value() && hasImage();
}

bool URLCapturer::acceptsURL(const QUrl& url) const {
    return WebPageRenderer::isRenderableURL(url);
}

void URLCapturer::launch(const QUrl& url, const AppStream& stream) {
    if (!renderer_->load(url))
        return;
    RunningApplication page;
    page.bundleIdentifier = stream.appDescription().bundleIDOfAppToUse();
    recordOpen(std::move(page), {});
}

bool URLCapturer::quit(const std::vector<ProcessIdentity>&) {
    renderer_->unload();
    return true;
}

} // namespace mbw

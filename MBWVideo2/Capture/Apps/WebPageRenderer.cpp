#include "MBWVideo2/Capture/Apps/WebPageRenderer.h"

#include "MBWShared2/Views/HostedWebPage.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"

#include <QImage>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstring>
#include <unistd.h>

namespace mbw {
namespace {

// The web engine's sandbox needs user namespaces that a process running as root in a container does not get: the
// engine then refuses to start at all. Only for root is it turned off, and only the pages isRenderableURL()
// allows are ever loaded. Must run before the engine starts (the first view).
void allowEngineToStart() {
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// The view's pixels as an opaque BGRA buffer of the view's size.
std::shared_ptr<platform::PixelBuffer> toBuffer(const QImage& grabbed) {
    if (grabbed.isNull() || !platform::PixelBuffer::isValidSize(grabbed.width(), grabbed.height()))
        return nullptr;
    // ARGB32 is stored B, G, R, A on this little-endian machine: the buffer's layout.
    const QImage image = grabbed.convertToFormat(QImage::Format_ARGB32);
    auto buffer = platform::PixelBuffer::make(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer->scanLine(y), image.constScanLine(y), std::size_t(image.width()) * 4);
    return buffer;
}

} // namespace

struct WebPageRenderer::View {
    View() {
        // A page shown as an input opens no dialogs over the program.
        widget.setPage(new HostedWebPage(QWebEngineProfile::defaultProfile(), &widget, [](const std::string& line) {
            V2Logging::appCapturer()->info("{}", line);
        }));
    }
    QWebEngineView widget;
};

std::shared_ptr<WebPageRenderer> WebPageRenderer::create(QSize size) {
    return std::shared_ptr<WebPageRenderer>(new WebPageRenderer(size.isEmpty() ? kDefaultSize : size));
}

WebPageRenderer::WebPageRenderer(QSize size) : size_(size) {}

WebPageRenderer::~WebPageRenderer() {
    if (!view_)
        return;
    if (platform::DispatchQueue::isMainThread())
        return; // view_ goes with this object, here on its own thread
    // Widgets die on the main thread.
    platform::DispatchQueue::main()->async([view = std::shared_ptr<View>(view_.release())] {});
}

bool WebPageRenderer::isRenderableURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool WebPageRenderer::load(const QUrl& url) {
    if (!isRenderableURL(url)) {
        V2Logging::appCapturer()->info("Refusing to render {}", loggableURL(url));
        return false;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        ++loads_;
        url_ = url;
        loaded_ = false;
        latest_ = {};
    }
    platform::DispatchQueue::main()->async([weak = weak_from_this(), url, generation] {
        if (const auto self = weak.lock())
            self->loadOnMain(url, generation);
    });
    return true;
}

void WebPageRenderer::loadOnMain(const QUrl& url, std::uint64_t generation) {
    MBW_ASSERT_MAIN_QUEUE();
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return; // unloaded or replaced before it started
    }
    if (!view_) {
        allowEngineToStart();
        view_ = std::make_unique<View>();
        QWebEngineView& widget = view_->widget;
        // Drawn, never shown on screen.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.resize(size_);
        widget.show();
    }
    QWebEnginePage* page = view_->widget.page();
    QObject::disconnect(page, &QWebEnginePage::loadFinished, nullptr, nullptr);
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [weak = weak_from_this(), generation](bool ok) {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex_);
            if (generation != self->generation_)
                return;
            self->loaded_ = ok;
        }
        if (ok)
            self->grabOnMain();
    });
    view_->widget.load(url);
}

void WebPageRenderer::unload() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        url_.reset();
        loaded_ = false;
        latest_ = {};
    }
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->unloadOnMain();
    });
}

void WebPageRenderer::unloadOnMain() {
    MBW_ASSERT_MAIN_QUEUE();
    {
        std::lock_guard lock(mutex_);
        if (url_)
            return; // a newer load came meanwhile
    }
    if (view_)
        view_->widget.setUrl(QUrl(QStringLiteral("about:blank")));
}

void WebPageRenderer::requestFrame() {
    {
        std::lock_guard lock(mutex_);
        // One grab waiting at a time: a slow main thread gets no pile of them.
        if (!loaded_ || grabPending_)
            return;
        grabPending_ = true;
    }
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->grabOnMain();
    });
}

void WebPageRenderer::grabOnMain() {
    MBW_ASSERT_MAIN_QUEUE();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        grabPending_ = false;
        if (!loaded_ || !view_)
            return;
        generation = generation_;
    }
    std::shared_ptr<platform::PixelBuffer> buffer = toBuffer(view_->widget.grab().toImage());
    if (!buffer)
        return;
    std::lock_guard lock(mutex_);
    if (generation != generation_)
        return;
    latest_ = platform::VideoFrame(std::move(buffer), platform::HostClock::now(), platform::MediaTime());
}

platform::VideoFrame WebPageRenderer::latestFrame() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::optional<QUrl> WebPageRenderer::currentURL() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool WebPageRenderer::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

std::uint64_t WebPageRenderer::loadCount() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

} // namespace mbw

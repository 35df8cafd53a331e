#pragma once
// A web page rendered off-screen into BGRA frames: the web engine draws it into a view that is never shown on
// screen, and each frame asked for is a grab of that view. The web-page capturer shows pages this way instead of
// capturing a browser's window.
//
// Only http and https pages are loaded: a file, script, data or ftp address could read local files or run code
// with the page's rights, and is refused. Pages open no dialogs and no windows (HostedWebPage).
//
// Threads: the view lives on the main thread and is made there on the first load; load(), unload() and
// requestFrame() may be called from any thread and do their work on the main queue. latestFrame() and the
// counters may be read from any thread.

#include "Platform/Media/VideoFrame.h"

#include <QSize>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

class WebPageRenderer : public std::enable_shared_from_this<WebPageRenderer> {
public:
    static constexpr QSize kDefaultSize{1280, 720};

    // A renderer of pages at `size` pixels; no view is made before the first load.
    static std::shared_ptr<WebPageRenderer> create(QSize size = kDefaultSize);
    ~WebPageRenderer();
    WebPageRenderer(const WebPageRenderer&) = delete;
    WebPageRenderer& operator=(const WebPageRenderer&) = delete;

    // http and https addresses with a host.
    static bool isRenderableURL(const QUrl& url);

    // Loads `url` (false, and nothing happens, for an address that is not renderable).
    bool load(const QUrl& url);
    // Drops the page and its frames.
    void unload();
    // Grabs the page once more, when one has loaded, and keeps the result as the latest frame.
    void requestFrame();

    // The last grab of a loaded page; the null frame while none was made or after unload().
    platform::VideoFrame latestFrame() const;
    // The page being shown, while one is.
    std::optional<QUrl> currentURL() const;
    // Whether the page being shown has finished loading.
    bool isLoaded() const;
    // How many loads were started, refused ones not counted.
    std::uint64_t loadCount() const;
    QSize size() const { return size_; }

private:
    struct View;
    explicit WebPageRenderer(QSize size);
    // Main thread.
    void loadOnMain(const QUrl& url, std::uint64_t generation);
    void unloadOnMain();
    void grabOnMain();

    const QSize size_;
    mutable std::mutex mutex_;
    platform::VideoFrame latest_;
    std::optional<QUrl> url_;
    bool loaded_ = false;
    std::uint64_t loads_ = 0;
    // Counts loads and unloads, so that a grab or a finished load of an older page is dropped.
    std::uint64_t generation_ = 0;
    bool grabPending_ = false;
    // Main thread only.
    std::unique_ptr<View> view_;
};

} // namespace mbw

#pragma once
// Owns one web view, configured once, and makes it observable: holders are told (objectWillChange) before any of
// the view's navigation properties changes, read those properties through the store, and receive the messages
// that the loaded page posts to the "mbw" message handler.
//
// A page posts with window.webkit.messageHandlers.mbw.postMessage(body). The body travels as JSON and arrives on
// messages() as a QVariant: a string as a QString, an object as a QVariantMap, an array as a QVariantList, a
// number as a double, true/false as a bool, null (and what JSON cannot hold) as a null QVariant. Only the main
// frame's handler can post, and only while the main frame shows a page of the origin the holder last loaded (by
// any load the holder starts through the view: load(), setUrl(), setHtml() with its base URL; a server redirect
// elsewhere does not count); messages over kMaxMessageBytes of JSON are dropped. The store opens no new windows
// and no dialogs (HostedWebPage).
//
// Navigation events, messages and refusals are reported as lines to the line writer (standard output unless one
// is given); message bodies are never written, only their kind and size. Main thread.

#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Published.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

namespace mbw {

class WebViewStore final : public platform::ObservableObject {
public:
    // What views read through the store. Each field's change is announced on objectWillChange() just before
    // navigation() returns the new value.
    struct Navigation {
        QString title;
        QUrl url;
        bool isLoading = false;
        // 0 to 1.
        double estimatedProgress = 0.0;
        // The page came over an authenticated connection (https).
        bool hasOnlySecureContent = false;
        bool canGoBack = false;
        bool canGoForward = false;

        bool operator==(const Navigation&) const = default;
    };

    // Receives one report line, without its line break.
    using LineWriter = std::function<void(const std::string& line)>;

    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

    // The web view uses `profile` (null: the default profile), which must outlive the store. `writeLine` receives
    // the store's report lines; empty: they go to standard output.
    explicit WebViewStore(QWebEngineProfile* profile = nullptr, LineWriter writeLine = {});
    ~WebViewStore() override;
    WebViewStore(const WebViewStore&) = delete;
    WebViewStore& operator=(const WebViewStore&) = delete;

    // The store's one web view, for the holder to load pages into and to show (see WebView). The store owns it.
    QWebEngineView* webView() const;

    Navigation navigation() const { return navigation_.get(); }
    // The current navigation at once, then each change.
    platform::Publisher<Navigation> navigationChanges() const { return navigation_.publisher(); }

    // Every message body the page posts, in arrival order.
    platform::Publisher<QVariant> messages() const { return messages_; }

private:
    struct Impl;
    friend struct Impl;

    platform::PassthroughSubject<QVariant> messages_;
    platform::Published<Navigation> navigation_{*this, Navigation{}};
    // Last: the view goes before what its signals reach.
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw

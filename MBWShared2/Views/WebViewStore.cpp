#include "MBWShared2/Views/WebViewStore.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Views/HostedWebPage.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdio>
#include <optional>

namespace mbw {
namespace {

constexpr auto kHandlerName = "mbw";

// What a message must come from: scheme, host and port for network pages; the one file for a local page (each
// local file is its own origin, as the engine treats it); the whole address for a page with no host (data:).
QString originOf(const QUrl& url) {
    if (!url.isValid() || url.isEmpty())
        return QString();
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return QStringLiteral("file://") + url.path();
    if (url.host().isEmpty())
        return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    int defaultPort = -1;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        defaultPort = 80;
    else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        defaultPort = 443;
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

const char* kindOf(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return "string";
    case QJsonValue::Object: return "object";
    case QJsonValue::Array: return "array";
    case QJsonValue::Double: return "number";
    case QJsonValue::Bool: return "boolean";
    case QJsonValue::Null:
    case QJsonValue::Undefined: return "null";
    }
    return "null";
}

std::string text(const QString& string) {
    return string.toStdString();
}

// A data: address is the page itself: only its size is written.
std::string text(const QUrl& url) {
    if (url.scheme() == QLatin1String("data"))
        return "data: (" + std::to_string(url.toEncoded().size()) + " bytes)";
    return url.toDisplayString().toStdString();
}

std::string describeError(const QWebEngineLoadingInfo& info) {
    // The engine's text for a status code is a page template, not a message.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return "HTTP status " + std::to_string(info.errorCode());
    return text(info.errorString()) + " (code " + std::to_string(info.errorCode()) + ")";
}

void writeToStandardOutput(const std::string& line) {
    const std::string escaped = detail::escaped(line) + '\n';
    std::fwrite(escaped.data(), 1, escaped.size(), stdout);
    std::fflush(stdout);
}

// The page side of the message handler: the web channel's client, kept private in a function scope, and
// window.webkit.messageHandlers.mbw.postMessage(body), which sends the body as JSON text with the store's key.
// Messages posted before the channel is ready wait for it, in order. Injected into the main frame only: the key
// shows that a message came through it, whichever frames the engine gives a channel transport.
QString handlerScript(const QString& key) {
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly))
        return QString();
    return QStringLiteral("(function () {\n"
                          "if (typeof qt === 'undefined' || !qt.webChannelTransport) return;\n") +
           QString::fromUtf8(channelScript.readAll()) +
           QStringLiteral("\n"
                          "var key = '") +
           key +
           QStringLiteral("';\n"
                          "var pending = [];\n"
                          "var bridge = null;\n"
                          "function forward(text) { if (bridge) bridge.post(key, text); else pending.push(text); }\n"
                          "var handler = Object.freeze({ postMessage: function (body) {\n"
                          "    var text = JSON.stringify(body);\n"
                          "    forward(text === undefined ? 'null' : text);\n"
                          "} });\n"
                          "if (!window.webkit) window.webkit = {};\n"
                          "if (!window.webkit.messageHandlers) window.webkit.messageHandlers = {};\n"
                          "window.webkit.messageHandlers.mbw = handler;\n"
                          "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
                          "    bridge = channel.objects.mbw;\n"
                          "    var queued = pending; pending = null;\n"
                          "    queued.forEach(function (text) { bridge.post(key, text); });\n"
                          "});\n"
                          "})();\n");
}

} // namespace

// The object the page's channel client calls. It offers one method; the channel refuses the page's attempts to
// delete it (it deletes only objects it made itself).
class WebMessageBridge final : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(const QString& key, const QString& json)>;
    explicit WebMessageBridge(Receiver receive) : receive_(std::move(receive)) {}

    Q_INVOKABLE void post(const QString& key, const QString& json) { receive_(key, json); }

private:
    Receiver receive_;
};

struct WebViewStore::Impl {
    Impl(WebViewStore& store, QWebEngineProfile* profile, LineWriter lineWriter);
    ~Impl();

    void writeLine(const std::string& line) const { writeLine_(line); }
    void navigationRequested(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
    void urlChanged(const QUrl& url);
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void receive(const QString& key, const QString& json);
    void updateHistory();

    template <typename T>
    void change(T Navigation::*field, const T& value) {
        Navigation next = store_.navigation_.get();
        if (next.*field == value)
            return;
        next.*field = value;
        store_.navigation_.set(next);
    }

    WebViewStore& store_;
    LineWriter writeLine_;
    // Known to the handler script of the main frame and to nothing else.
    const QString key_ = QUuid::createUuid().toString(QUuid::Id128);
    // The origin of the page the holder last loaded; absent until a load of the holder's has been accepted.
    std::optional<QString> loadedOrigin_;
    // The holder loaded HTML: its origin is its base URL's, known once the page commits.
    bool originFromCommit_ = false;

    std::unique_ptr<WebMessageBridge> bridge_;
    std::unique_ptr<QWebChannel> channel_;
    // The receiver of every connection to the view and page, so that they end before either goes.
    std::unique_ptr<QObject> connections_;
    std::unique_ptr<QWebEngineView> view_;
    HostedWebPage* page_ = nullptr; // a child of view_
};

WebViewStore::Impl::Impl(WebViewStore& store, QWebEngineProfile* profile, LineWriter lineWriter)
    : store_(store),
      writeLine_(lineWriter ? std::move(lineWriter) : LineWriter(writeToStandardOutput)),
      bridge_(std::make_unique<WebMessageBridge>(
          [this](const QString& key, const QString& json) { receive(key, json); })),
      channel_(std::make_unique<QWebChannel>()),
      connections_(std::make_unique<QObject>()),
      view_(std::make_unique<QWebEngineView>()) {
    page_ = new HostedWebPage(profile ? profile : QWebEngineProfile::defaultProfile(), view_.get(),
                              [this](const std::string& line) { writeLine(line); });
    page_->setNavigationObserver([this](const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        navigationRequested(url, type, isMainFrame);
    });
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    view_->setPage(page_);

    channel_->registerObject(QString::fromLatin1(kHandlerName), bridge_.get());
    page_->setWebChannel(channel_.get(), QWebEngineScript::MainWorld);
    const QString source = handlerScript(key_);
    if (source.isEmpty()) {
        writeLine("No message handler: the web channel's client script is missing");
    } else {
        QWebEngineScript script;
        script.setName(QStringLiteral("mbw.messageHandler"));
        script.setSourceCode(source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page_->scripts().insert(script);
    }

    QObject* context = connections_.get();
    QObject::connect(page_, &QWebEnginePage::titleChanged, context,
                     [this](const QString& title) { change(&Navigation::title, title); });
    QObject::connect(page_, &QWebEnginePage::urlChanged, context, [this](const QUrl& url) { urlChanged(url); });
    QObject::connect(page_, &QWebEnginePage::loadingChanged, context,
                     [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    QObject::connect(page_, &QWebEnginePage::loadProgress, context,
                     [this](int percent) { change(&Navigation::estimatedProgress, percent / 100.0); });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, context,
                     [this](QWebEngineNewWindowRequest& request) {
                         writeLine("Refused new window for: " + text(request.requestedUrl()));
                     });
}

WebViewStore::Impl::~Impl() {
    connections_.reset();
    page_->setWebChannel(nullptr);
    view_.reset();
}

void WebViewStore::Impl::navigationRequested(const QUrl& url, QWebEnginePage::NavigationType type,
                                             bool isMainFrame) {
    if (!isMainFrame)
        return;
    if (type == QWebEnginePage::NavigationTypeTyped) {
        // A load the holder started through the view or its page (pages cannot start these).
        originFromCommit_ = url.scheme() == QLatin1String("data");
        loadedOrigin_.reset();
        if (!originFromCommit_)
            loadedOrigin_ = originOf(url);
    } else if (type == QWebEnginePage::NavigationTypeRedirect) {
        writeLine("Received redirect: " + text(url));
    }
}

void WebViewStore::Impl::urlChanged(const QUrl& url) {
    if (originFromCommit_) {
        loadedOrigin_ = originOf(url);
        originFromCommit_ = false;
    }
    change(&Navigation::url, url);
    change(&Navigation::hasOnlySecureContent, url.scheme() == QLatin1String("https"));
    updateHistory();
}

void WebViewStore::Impl::loadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        writeLine("Start nav: " + text(info.url()));
        change(&Navigation::isLoading, true);
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // An error page in place of the page: the navigation never got its document. Otherwise the document
        // came and then failed.
        if (info.isErrorPage())
            writeLine("Failed nav: " + text(info.url()) + ", error: " + describeError(info));
        else
            writeLine("Error loading view: " + describeError(info) + " for " + text(info.url()));
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus: break;
    }
    change(&Navigation::isLoading, false);
    updateHistory();
}

void WebViewStore::Impl::updateHistory() {
    const QWebEngineHistory* history = page_->history();
    change(&Navigation::canGoBack, history->canGoBack());
    change(&Navigation::canGoForward, history->canGoForward());
}

void WebViewStore::Impl::receive(const QString& key, const QString& json) {
    MBW_ASSERT_MAIN_QUEUE();
    if (key != key_) {
        writeLine("Refused msg from page: it did not come through the main frame's handler");
        return;
    }
    const QString origin = originOf(page_->url());
    if (!loadedOrigin_ || origin != *loadedOrigin_) {
        writeLine("Refused msg from page: " + text(origin) + " is not the origin the view loaded");
        return;
    }
    // Each UTF-16 unit is at least one byte of UTF-8: a long string is refused before it is converted.
    const QByteArray utf8 = json.size() > kMaxMessageBytes ? QByteArray() : json.toUtf8();
    if (json.size() > kMaxMessageBytes || utf8.size() > kMaxMessageBytes) {
        writeLine("Dropped msg from page: more than " + std::to_string(kMaxMessageBytes) + " bytes");
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + utf8 + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        writeLine("Dropped msg from page: not one JSON value");
        return;
    }
    const QJsonValue body = document.array().at(0);
    writeLine("Got msg from page: " + std::string(kindOf(body)) + ", " + std::to_string(utf8.size()) + " bytes");
    store_.messages_.send(body.toVariant());
}

WebViewStore::WebViewStore(QWebEngineProfile* profile, LineWriter writeLine)
    : impl_(std::make_unique<Impl>(*this, profile, std::move(writeLine))) {
    MBW_ASSERT_MAIN_QUEUE();
}

WebViewStore::~WebViewStore() = default;

QWebEngineView* WebViewStore::webView() const {
    return impl_->view_.get();
}

} // namespace mbw

#include "WebViewStore.moc"

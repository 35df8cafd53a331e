#pragma once
// Shows a given web view (typically a WebViewStore's) inside a widget tree: the very view, not a copy. The web
// view is handed back, unparented and hidden, when this widget goes, so its owner keeps it. Main thread.

#include <QPointer>
#include <QWidget>

class QWebEngineView;

namespace mbw {

class WebView : public QWidget {
public:
    explicit WebView(QWebEngineView* webView, QWidget* parent = nullptr);
    ~WebView() override;

    QWebEngineView* webView() const { return webView_; }

private:
    QPointer<QWebEngineView> webView_;
};

} // namespace mbw

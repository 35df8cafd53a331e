/*
 * Fills a widget, edge to edge, with a web view that it does not own, and releases that view on
 * destruction.
 */
#include "MBWShared2/Views/WebView.h"

#include "MBWShared2/Logging/Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QVBoxLayout>
#include <QWebEngineView>

namespace mbw {

WebView::WebView(QWebEngineView* webView, QWidget* parent) : QWidget(parent), webView_(webView) {
    MBW_ASSERT_MAIN_QUEUE();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (webView_)
        layout->addWidget(webView_);
}

// Does nothing if the view was destroyed earlier, which clears the QPointer, or if another widget
// has become its parent.
WebView::~WebView() {
    // Before QWidget deletes its children: the web view belongs to its owner.
    if (!webView_ || webView_->parentWidget() != this)
        return;
    Shared2::general()->info("Dismantle {}", static_cast<const void*>(webView_.data()));
    webView_->hide();
    webView_->setParent(nullptr);
}

} // namespace mbw

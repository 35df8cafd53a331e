#include "MBWShared2/Views/HostedWebPage.h"

namespace mbw {

HostedWebPage::HostedWebPage(QWebEngineProfile* profile, QObject* parent, LineWriter writeLine)
    : QWebEnginePage(profile, parent), writeLine_(std::move(writeLine)) {}

bool HostedWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (observer_)
        observer_(url, type, isMainFrame);
    return true;
}

QWebEnginePage* HostedWebPage::createWindow(WebWindowType) {
    return nullptr;
}

// The engine's own implementations open modal boxes over the program, and a page that asks in a loop would keep
// the operator behind them: the page gets the answer of a dismissed box at once.
void HostedWebPage::javaScriptAlert(const QUrl& securityOrigin, const QString&) {
    reportOnce("alert", securityOrigin);
}

bool HostedWebPage::javaScriptConfirm(const QUrl& securityOrigin, const QString&) {
    reportOnce("confirm", securityOrigin);
    return false;
}

bool HostedWebPage::javaScriptPrompt(const QUrl& securityOrigin, const QString&, const QString&, QString*) {
    reportOnce("prompt", securityOrigin);
    return false;
}

QStringList HostedWebPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
    reportOnce("file chooser", url());
    return {};
}

void HostedWebPage::reportOnce(const std::string& kind, const QUrl& origin) {
    if (!writeLine_ || !reported_.insert(kind).second)
        return;
    // An address can be the whole page (data:): its scheme and host are enough to say who asked.
    const std::string from = origin.host().isEmpty() ? origin.scheme().toStdString()
                                                     : origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                                       QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                                           .toString()
                                                           .toStdString();
    writeLine_("Answered " + kind + " of page " + (from.empty() ? std::string("(no origin)") : from) +
               " without a dialog; later ones are not reported");
}

} // namespace mbw

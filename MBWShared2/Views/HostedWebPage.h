#pragma once
// The page of every web view the program hosts. A hosted page never opens a dialog over the program: alert() is
// dismissed, confirm() answers false, prompt() is cancelled (null to the page), a file chooser chooses nothing,
// and no new windows open. Each kind of request is reported once per page, as a line to the line writer, however
// often the page asks; what the page said in it is never written. Navigations may be watched. Main thread.

#include <QWebEnginePage>

#include <functional>
#include <set>
#include <string>

namespace mbw {

class HostedWebPage final : public QWebEnginePage {
public:
    // Receives one report line, without its line break.
    using LineWriter = std::function<void(const std::string& line)>;
    using NavigationObserver = std::function<void(const QUrl& url, NavigationType type, bool isMainFrame)>;

    HostedWebPage(QWebEngineProfile* profile, QObject* parent, LineWriter writeLine);

    // Told of each navigation request; every one goes ahead.
    void setNavigationObserver(NavigationObserver observer) { observer_ = std::move(observer); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    void reportOnce(const std::string& kind, const QUrl& origin);

    LineWriter writeLine_;
    NavigationObserver observer_;
    std::set<std::string> reported_;
};

} // namespace mbw

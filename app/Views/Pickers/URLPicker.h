#pragma once
// The web-page picker's content: an address (typed, or taken from the clipboard when the picker opens), the
// browsers that open it, "Load in Browser", a "Title" text, and a live grid of the chosen browser's windows whose
// titles hold that text. "Select", or a double click on a window, hands the caller the address with the browser
// (ApplicationDescription) and the descriptor the grid searches with; "Cancel" hands back nothing.
//
// Only http and https addresses count: the input reopens its address with every scene, and anything else (a file,
// script or internal page) is no web page to capture. The clipboard's text is read once, here, and never logged;
// addresses are logged without user info or query.
//
// Main thread only.
#include "MBWShared2/Apps/PossibleApp.h"
#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace mbw {

class AllMatchingWindowsFinder;
class IconPicker;
class PickerGrid;
class SearchBar;

class URLPicker : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(bool accepted, std::optional<ApplicationDescription> app,
                                       std::optional<WindowDescriptor> window)>;

    // The address when the clipboard holds none: a video site's home page.
    static constexpr const char* kBuiltInAddress = "https://www.example.com/";

    explicit URLPicker(Handler handler, QWidget* parent = nullptr);
    ~URLPicker() override;

    // The clipboard's web address, written out in full, else the built-in one. Reads the clipboard.
    static QString defaultAddress();
    // Whether `url` is an address the picker takes: a valid http or https URL (the scheme as written) with a host.
    static bool isAcceptableAddress(const QUrl& url);

    // --- state
    const QString& urlBeingTyped() const;
    const QString& title() const;
    const std::optional<PossibleApp>& selectedApp() const;
    const std::vector<PossibleApp>& possibleApps() const;
    const std::shared_ptr<WindowFromUserSession>& selectedWindow() const;
    // The address typed, when it is acceptable.
    std::optional<QUrl> validURL() const;
    // The address with the chosen browser, when both are known.
    std::optional<ApplicationDescription> appDescription() const;
    AllMatchingWindowsFinder* pickedWindow() const;

    // --- operations (the user's actions run these)
    void urlChanged(const QString& text);
    void updateWindowSearch();
    void selectWindow(std::shared_ptr<WindowFromUserSession> window);
    void acceptWindow(std::shared_ptr<WindowFromUserSession> window);
    void openWithSelectedApp();
    void cancel();
    void accept();
    void finish(bool ok, std::optional<ApplicationDescription> appDescription);
    // Stops the window search. The host's window is not touched: it closes itself.
    void close();

    // --- parts, for tests
    SearchBar* addressField() const;
    QLineEdit* titleField() const;
    IconPicker* browserList() const;
    PickerGrid* windowGrid() const;
    QPushButton* loadButton() const;
    QPushButton* cancelButton() const;
    QPushButton* selectButton() const;
    // Why nothing opens: shown at once while no browser opens the address, and when "Load in Browser" or Return did
    // nothing; empty (and hidden) otherwise.
    QLabel* messageLabel() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshGrid();
    void refreshSelectButton();
    // Why the address cannot be opened now (no valid address, no browser installed, none chosen); empty when it can.
    QString whyNothingOpens() const;
    // Shows `text` above the buttons; an empty one hides it.
    void showMessage(const QString& text);

    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace mbw

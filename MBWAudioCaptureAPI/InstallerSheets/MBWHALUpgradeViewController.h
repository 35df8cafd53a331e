#pragma once
// The prompt that offers the new capture driver to users who have only the older application-audio capture
// device, and hands over to the installer sheet. Public API of the library; no window of the program shows it.
//
// Threads: main thread only.

#include "MBWAudioCaptureAPI/InstallerSheets/MBWNewHALDriverInstallerViewControllerImpl.h"
#include "MBWShared2/Utils/MBWError.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QDialog;
class QPushButton;
class QWidget;

namespace platform {
class UserDefaults;
}

namespace mbw {

// Registered as true; nothing in the program writes it.
inline constexpr char kShouldPromptUserToInstall[] = "kShouldPromptUserToInstall";
// Where the help pages live ("https://host"); unset, the prompt's Read More opens nothing.
inline constexpr char kMBWAudioDriverHelpHost[] = "MBWAudioDriverHelpHost";
inline constexpr char kMBWAudioDriverHelpPath[] = "/mbw-audio-capture";

class MBWHALUpgradeViewController {
public:
    struct Environment {
        std::shared_ptr<DriverInstallerService> sharedInstaller;
        // Whether the older application-audio capture device exists.
        std::function<bool()> olderCaptureDeviceExists;
        std::shared_ptr<platform::UserDefaults> defaults;
        // The installer sheet Install hands over to.
        std::function<std::unique_ptr<MBWNewHALDriverInstallerViewController>()> makeInstallerSheet;
        // The application's main window, for the form without a window.
        std::function<QWidget*()> mainWindow;
        std::function<bool(const QUrl&)> openUrl;
    };

    static constexpr const char* kNoMainWindow =
        "No [NSApplication sharedApplication].mainWindow. Cannot show the upgrade prompt!";
    static constexpr const char* kNoContentViewController =
        "No 'mainWindow.contentViewController'. Cannot show the upgrade prompt!";
    static constexpr const char* kNoViewController = "No 'viewController'. Cannot show the upgrade prompt!";

    explicit MBWHALUpgradeViewController(Environment environment);
    ~MBWHALUpgradeViewController();
    MBWHALUpgradeViewController(const MBWHALUpgradeViewController&) = delete;
    MBWHALUpgradeViewController& operator=(const MBWHALUpgradeViewController&) = delete;

    // Over the application's main window; false with `error` set when there is none.
    bool promptToInstallNewAudioDriver(MBWError* error);
    // True when the prompt is shown or needs not be; false with `error` set when it cannot be shown.
    bool promptToInstallNewAudioDriver(MBWError* error, QWidget* viewController);

    void installDriver();
    void cancelInstall();
    // Opens the help page about the audio driver; whether a page was handed to the desktop.
    bool readMore();

    QWidget* usableViewController() const { return usableViewController_; }
    QDialog* view();
    QDialog* shownPrompt() const;
    // The installer sheet Install made, while this prompt keeps it.
    MBWNewHALDriverInstallerViewController* installerSheet() const { return installerSheet_.get(); }
    QPushButton* installButton() const { return installButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* readMoreButton() const { return readMoreButton_; }

private:
    void dismiss();

    Environment env_;
    QPointer<QWidget> usableViewController_;
    std::shared_ptr<MBWHALUpgradeViewController*> alive_;
    std::unique_ptr<MBWNewHALDriverInstallerViewController> installerSheet_;
    QPointer<QDialog> dialog_;
    QPushButton* installButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* readMoreButton_ = nullptr;
};

// The help page for a host setting: host + kMBWAudioDriverHelpPath for an http or https host; empty otherwise.
QUrl driverHelpPage(const QString& host);

// The program's prompt: the shared installer, the audio device model, the standard defaults, the desktop.
std::unique_ptr<MBWHALUpgradeViewController> makeDriverUpgradePrompt(UpgradeCheck check);

} // namespace mbw

#pragma once
// The sheet that installs, upgrades or uninstalls the capture driver: a window-modal dialog over the root's window
// with a title, an introduction, the main button, Cancel and a busy bar while a request runs. Every finished,
// failed or cancelled request closes it; it is not reused.
//
//   auto sheet = makeDriverInstallerSheet(check);
//   if (driverIsThere) sheet->setupForUninstall();
//   sheet->presentAsSheet(window);
//
// Threads: main thread only. Installer and upgrade-check completions may arrive on any thread; they go through
// the main queue before they touch the sheet, and do nothing to it once it has been destroyed (errors are still
// presented).

#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"
#include "MBWAudioCaptureAPI/InstallerSheets/DriverInstallerService.h"
#include "MBWShared2/Utils/MBWError.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace mbw {

// Asks whether the installed driver is older than the one we carry; answers on any thread.
using UpgradeCheckCompletion = std::function<void(bool shouldUpgrade, const std::optional<MBWError>& error)>;
using UpgradeCheck = std::function<void(UpgradeCheckCompletion)>;

// Presents an installer error the way the application presents errors (AlertPresenter::current()). Main thread.
void presentInstallerError(const MBWError& error);

class MBWNewHALDriverInstallerViewControllerImpl final : public MBWNewHALDriverInstallerViewController {
public:
    enum class Mode { install, upgrade, uninstall };

    struct Environment {
        DriverInstallers installers;
        UpgradeCheck checkToSeeIfWeNeedToUpgrade;
        // A modal alert with one button; by default an MBWAlert made with alertWithSingleButton.
        std::function<void(const QString& title, const QString& button, const QString& message)> showSingleButtonAlert;
    };

    static constexpr const char* kUpgradeButtonTitle = "Upgrade";
    static constexpr const char* kUpgradeTitle = "MBW Audio Driver Upgrader";
    static constexpr const char* kUpgradeIntro =
        "An upgrade to the app-audio driver is available. Do you wish to install it?";
    static constexpr const char* kUninstallButtonTitle = "Uninstall";
    static constexpr const char* kUninstallTitle = "Audio Driver Uninstaller";
    static constexpr const char* kUninstallIntro =
        "This will uninstall the audio driver from your system. Please click the Uninstall button to continue.";
    static constexpr const char* kUpToDateTitle = "All up to date";
    static constexpr const char* kUpToDateButton = "OK";
    static constexpr const char* kUpToDateMessage = "No upgrade necessary. You have the most recent version";

    explicit MBWNewHALDriverInstallerViewControllerImpl(Environment environment);
    ~MBWNewHALDriverInstallerViewControllerImpl() override;
    MBWNewHALDriverInstallerViewControllerImpl(const MBWNewHALDriverInstallerViewControllerImpl&) = delete;
    MBWNewHALDriverInstallerViewControllerImpl& operator=(const MBWNewHALDriverInstallerViewControllerImpl&) = delete;

    // The interface the application calls.
    void setupForUninstall() override;
    bool isUninstallMode() const override { return shouldUnInstall_; }
    void presentAsSheet(QWidget* root) override;
    void checkForDriverUpgradeShowMessageIfNoUpgrade(bool showMessage, QWidget* root) override;

    void setupForUpgrade();
    // The main button's action: uninstalls in uninstall mode, installs otherwise.
    void installDriver();
    void unInstallHALDriver();
    void cancelInstall();
    void dismissOurViewControllerSafely();
    // Checks the helper (presenting its error when that fails) and answers whether we may act.
    bool havePermission();

    Mode mode() const { return mode_; }
    bool installationInProgress() const { return installationInProgress_; }
    // Made on first use, like a view loaded from its layout.
    QDialog* view();
    // The dialog while it is on screen; null before and after.
    QDialog* shownSheet() const;
    QLabel* installerTitle() const { return installerTitle_; }
    QLabel* introText() const { return introText_; }
    QPushButton* installButton() const { return installButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }

private:
    void setInstallationInProgress(bool inProgress);
    void startRequest(bool uninstall);
    void requestFinished(bool success, const std::optional<MBWError>& error);

    Environment env_;
    Mode mode_ = Mode::install;
    bool shouldUnInstall_ = false;
    bool installationInProgress_ = false;
    bool presented_ = false;
    // Completions that hop to the main queue hold this weakly: gone means the sheet is gone.
    std::shared_ptr<MBWNewHALDriverInstallerViewControllerImpl*> alive_;
    // The installer of the running request, kept until it answers.
    std::shared_ptr<DriverInstallerService> requestInstaller_;
    QPointer<QDialog> dialog_;
    QLabel* installerTitle_ = nullptr;
    QLabel* introText_ = nullptr;
    QPushButton* installButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QProgressBar* progressIndicator_ = nullptr;
};

// The program's sheet: the real driver installers and the single-button alert of the audio code.
std::unique_ptr<MBWNewHALDriverInstallerViewController> makeDriverInstallerSheet(UpgradeCheck check);
// The same with everything given (tests, and the upgrade prompt).
std::unique_ptr<MBWNewHALDriverInstallerViewControllerImpl> makeDriverInstallerSheet(
    MBWNewHALDriverInstallerViewControllerImpl::Environment environment);

} // namespace mbw

/*
 * Runs one driver request at a time from a window-modal sheet: the main button starts an install
 * or an uninstall on a fresh installer, and the result closes the sheet, after an alert if it
 * failed. Installer and upgrade-check callbacks may arrive on any thread, so they hop to the main
 * queue before touching the sheet. They hold a weak token instead of the sheet, and the destructor
 * clears that token; a failure that arrives later is still reported to the user. The same dialog
 * serves installing, upgrading and uninstalling, with the setup methods changing its texts.
 */
#include "MBWAudioCaptureAPI/InstallerSheets/MBWNewHALDriverInstallerViewControllerImpl.h"
#include "MBWAudioCaptureAPI/InstallerSheets/SheetLayout.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWStash/Alerts/MBWAlert.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace mbw {

namespace {

void showSingleButtonAlert(const QString& title, const QString& button, const QString& message) {
    // The message is our own fixed text, but it still goes in as an argument: never as the format.
    if (auto alert = stash::MBWAlert::alertWithSingleButton(title, button, "%s", message.toUtf8().constData()))
        alert->runModal();
}

} // namespace

// Callers must reckon with the alert's own event loop: other main-thread work, even the
// destruction of the sheet that called, can happen before this returns.
void presentInstallerError(const MBWError& error) {
    MBW_ASSERT_MAIN_QUEUE();
    Alert alert;
    alert.messageText = error.localizedDescription();
    alert.style = AlertStyle::warning;
    AlertPresenter::current()->present(std::move(alert), {});
}

MBWNewHALDriverInstallerViewControllerImpl::MBWNewHALDriverInstallerViewControllerImpl(Environment environment)
    : env_(std::move(environment)), alive_(std::make_shared<MBWNewHALDriverInstallerViewControllerImpl*>(this)) {
    if (!env_.showSingleButtonAlert)
        env_.showSingleButtonAlert = showSingleButtonAlert;
}

MBWNewHALDriverInstallerViewControllerImpl::~MBWNewHALDriverInstallerViewControllerImpl() {
    MBW_ASSERT_MAIN_QUEUE();
    // Main-thread completions still holding the token see that the sheet is gone.
    *alive_ = nullptr;
    // Not deleted at once: the destructor may run from inside one of the dialog's own signals.
    if (dialog_) {
        // The click handlers hold a bare this, and the dialog lives on until the event loop
        // deletes it; hiding it now keeps the user from pressing its buttons meanwhile.
        dialog_->hide();
        dialog_->deleteLater();
    }
}

// Builds the dialog on first use, with the install texts. The methods that touch its widgets call
// this first, so a sheet can be set up, or a request started, before anything has been shown.
QDialog* MBWNewHALDriverInstallerViewControllerImpl::view() {
    MBW_ASSERT_MAIN_QUEUE();
    if (dialog_)
        return dialog_;
    const SheetLayout sheet = makeSheet(
        QStringLiteral("MBWNewHALDriverInstallerViewController"), sheetText("Audio Driver Installer"),
        sheetText("Audio Driver Installer"),
        sheetText("Recording the sound of other applications needs the audio driver. Installing it changes the system's "
           "audio setup, so you will be asked for an administrator's password."));
    QDialog* dialog = sheet.dialog;
    installerTitle_ = sheet.title;
    installerTitle_->setObjectName(QStringLiteral("installerTitle"));
    introText_ = sheet.intro;
    introText_->setObjectName(QStringLiteral("introText"));

    progressIndicator_ = new QProgressBar(dialog);
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator_->setRange(0, 0); // busy: how long polkit and the audio server take is unknown
    progressIndicator_->setTextVisible(false);
    // Its room is kept while hidden, so that a starting request does not squeeze the introduction.
    QSizePolicy barPolicy = progressIndicator_->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    progressIndicator_->setSizePolicy(barPolicy);
    progressIndicator_->setVisible(false);

    cancelButton_ = new QPushButton(sheetText("Cancel"), dialog);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // An autoDefault button becomes the default one while it has the focus; without this, Enter
    // could mean Cancel instead of Install.
    cancelButton_->setAutoDefault(false);
    installButton_ = new QPushButton(sheetText("Install"), dialog);
    installButton_->setObjectName(QStringLiteral("installButton"));
    installButton_->setDefault(true);

    sheet.layout->addWidget(progressIndicator_);
    finishSheet(sheet, {}, {cancelButton_, installButton_});

    QObject::connect(installButton_, &QPushButton::clicked, dialog, [this] { installDriver(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, dialog, [this] { cancelInstall(); });
    dialog_ = dialog;
    return dialog;
}

QDialog* MBWNewHALDriverInstallerViewControllerImpl::shownSheet() const {
    return dialog_ && dialog_->isVisible() ? dialog_.data() : nullptr;
}

// Changes only the wording and mode_: the main button still goes through the ordinary install
// request, as there is no separate upgrade call on the installer.
void MBWNewHALDriverInstallerViewControllerImpl::setupForUpgrade() {
    view();
    mode_ = Mode::upgrade;
    installButton_->setText(sheetText(kUpgradeButtonTitle));
    installerTitle_->setText(sheetText(kUpgradeTitle));
    introText_->setText(sheetText(kUpgradeIntro));
    dialog_->setWindowTitle(installerTitle_->text());
}

void MBWNewHALDriverInstallerViewControllerImpl::setupForUninstall() {
    view();
    mode_ = Mode::uninstall;
    // installDriver goes by this flag, not by mode_, when it chooses between installing and
    // uninstalling.
    shouldUnInstall_ = true;
    installButton_->setText(sheetText(kUninstallButtonTitle));
    installerTitle_->setText(sheetText(kUninstallTitle));
    introText_->setText(sheetText(kUninstallIntro));
    dialog_->setWindowTitle(installerTitle_->text());
}

// root may be any widget of the window, since the sheet attaches to root->window(). A null root is
// logged and nothing is shown, which also covers a window closed while an upgrade check was
// running.
void MBWNewHALDriverInstallerViewControllerImpl::presentAsSheet(QWidget* root) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!root) {
        sheetLog()->warning("No window to show the audio driver installer over");
        return;
    }
    QDialog* dialog = view();
    // setParent hides the dialog and resets its window flags, so the flags are passed again and
    // open() comes last.
    dialog->setParent(root->window(), Qt::Sheet | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->adjustSize();
    dialog->open();
}

// Cancel stays enabled during a request; only the main button is blocked.
void MBWNewHALDriverInstallerViewControllerImpl::setInstallationInProgress(bool inProgress) {
    installationInProgress_ = inProgress;
    view();
    installButton_->setEnabled(!inProgress);
    progressIndicator_->setVisible(inProgress);
}

void MBWNewHALDriverInstallerViewControllerImpl::installDriver() {
    MBW_ASSERT_MAIN_QUEUE();
    if (shouldUnInstall_) {
        unInstallHALDriver();
        return;
    }
    startRequest(false);
}

// Starts the request at once, without waiting for a press, and does not show the sheet itself.
// When installDriver leads here, setting the texts a second time changes nothing.
void MBWNewHALDriverInstallerViewControllerImpl::unInstallHALDriver() {
    MBW_ASSERT_MAIN_QUEUE();
    setupForUninstall();
    startRequest(true);
}

void MBWNewHALDriverInstallerViewControllerImpl::startRequest(bool uninstall) {
    // One request per sheet: a second press (a key, a script) while one runs would start a second helper command.
    if (installationInProgress_)
        return;
    // An empty factory and a factory that returns null end alike: a log line, with the sheet left
    // ready for another press because the progress flag is not yet set.
    std::shared_ptr<DriverInstallerService> installer =
        env_.installers.makeFresh ? env_.installers.makeFresh() : nullptr;
    if (!installer) {
        sheetLog()->error("No driver installer to run the request with");
        return;
    }
    // Held until requestFinished, so the installer does not go away with this function's local
    // pointer.
    requestInstaller_ = installer;
    // Set before the installer is called, so that a press arriving from inside that call already
    // finds the request running.
    setInstallationInProgress(true);
    // May run on any thread, so it only copies its arguments and queues. The token is locked and
    // tested on the main thread, where the destructor clears it, so the sheet cannot go between
    // the test and the call.
    auto completion = [alive = std::weak_ptr(alive_)](bool success, const std::optional<MBWError>& error) {
        platform::DispatchQueue::main()->async([alive, success, error] {
            if (const auto sheet = alive.lock(); sheet && *sheet) {
                (*sheet)->requestFinished(success, error);
            } else if (!success) {
                // The sheet is gone, but the user still has to hear that the driver did not change.
                presentInstallerError(error.value_or(MBWError::errorWithMessage(sheetText(
                    "The audio driver could not be changed."))));
            }
        });
    };
    if (uninstall)
        installer->unInstallHALDriver(std::move(completion));
    else
        installer->installHALDriver(std::move(completion));
}

// Closes the sheet on failure as well as on success, so trying again means showing it anew.
void MBWNewHALDriverInstallerViewControllerImpl::requestFinished(bool success, const std::optional<MBWError>& error) {
    MBW_ASSERT_MAIN_QUEUE();
    // A copy of the token that outlives the sheet: alive_ itself is a member and would be gone
    // when it is read after the alert.
    const std::shared_ptr<MBWNewHALDriverInstallerViewControllerImpl*> alive = alive_;
    // Only the bar stops before the alert. installationInProgress_ stays true and the main button
    // disabled until the alert is closed, so its event loop cannot start a second request.
    progressIndicator_->setVisible(false);
    if (!success) {
        if (!error)
            sheetLog()->error("The driver installer failed without saying why");
        presentInstallerError(error.value_or(MBWError::errorWithMessage(sheetText("The audio driver could not be changed."))));
        // The alert runs a loop of its own, from which the sheet may have been destroyed.
        if (!*alive)
            return;
    }
    setInstallationInProgress(false);
    requestInstaller_.reset();
    dismissOurViewControllerSafely();
}

// Closes the sheet but does not stop a running request. Its result still reaches requestFinished,
// so a failure after Cancel brings up an alert, and the main button stays disabled until then.
void MBWNewHALDriverInstallerViewControllerImpl::cancelInstall() { dismissOurViewControllerSafely(); }

// Does nothing when the sheet is hidden or was never built, so requestFinished may call it after
// Cancel has already closed the sheet. An exception out of done() is logged and goes no further.
void MBWNewHALDriverInstallerViewControllerImpl::dismissOurViewControllerSafely() {
    MBW_ASSERT_MAIN_QUEUE();
    try {
        if (dialog_ && dialog_->isVisible())
            dialog_->done(QDialog::Rejected);
    } catch (const std::exception& exception) {
        sheetLog()->error("Whoops! couldn't dismiss the view controller: {}", exception.what());
    } catch (...) {
        sheetLog()->error("Whoops! couldn't dismiss the view controller: {}", "unknown exception");
    }
}

bool MBWNewHALDriverInstallerViewControllerImpl::havePermission() {
    MBW_ASSERT_MAIN_QUEUE();
    const auto& shared = env_.installers.shared;
    if (!shared)
        return false;
    std::optional<MBWError> error;
    // Shows the reason only if the check gave one; a failure without an error just leads to the
    // answer below, which is asked for separately.
    if (!shared->checkHelperInstalled(&error) && error)
        presentInstallerError(*error);
    return shared->doWeAlreadyHavePermission();
}

// Without an installed driver there is nothing to upgrade, and the call ends silently even when
// showMessage is true. Otherwise an error is shown whatever showMessage says; that flag governs
// only the up-to-date message.
void MBWNewHALDriverInstallerViewControllerImpl::checkForDriverUpgradeShowMessageIfNoUpgrade(bool showMessage,
                                                                                            QWidget* root) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!env_.installers.shared || !env_.installers.shared->isMBWAudioDriverInstalled())
        return;
    if (!env_.checkToSeeIfWeNeedToUpgrade) {
        sheetLog()->error("No way to check for a driver upgrade");
        return;
    }
    // root is held by a QPointer, as its window may close before the answer comes. The alert
    // function is copied out of env_, so the up-to-date message does not depend on the sheet still
    // existing.
    env_.checkToSeeIfWeNeedToUpgrade(
        [alive = std::weak_ptr(alive_), showMessage, root = QPointer<QWidget>(root),
         alert = env_.showSingleButtonAlert](bool shouldUpgrade, const std::optional<MBWError>& error) {
            // Copies error as well: the parameter is a reference, which could dangle by the time
            // the main queue gets here.
            platform::DispatchQueue::main()->async([=] {
                if (error) {
                    presentInstallerError(*error);
                } else if (shouldUpgrade) {
                    // Only this branch needs the sheet, so only here does a destroyed one end the
                    // matter.
                    const auto sheet = alive.lock();
                    if (!sheet || !*sheet)
                        return;
                    (*sheet)->setupForUpgrade();
                    (*sheet)->presentAsSheet(root);
                } else if (showMessage) {
                    alert(sheetText(kUpToDateTitle), sheetText(kUpToDateButton), sheetText(kUpToDateMessage));
                }
            });
        });
}

std::unique_ptr<MBWNewHALDriverInstallerViewControllerImpl> makeDriverInstallerSheet(
    MBWNewHALDriverInstallerViewControllerImpl::Environment environment) {
    return std::make_unique<MBWNewHALDriverInstallerViewControllerImpl>(std::move(environment));
}

// The empty last member is showSingleButtonAlert, which the constructor replaces with the standard
// alert.
std::unique_ptr<MBWNewHALDriverInstallerViewController> makeDriverInstallerSheet(UpgradeCheck check) {
    return makeDriverInstallerSheet(
        MBWNewHALDriverInstallerViewControllerImpl::Environment{programDriverInstallers(), std::move(check), {}});
}

} // namespace mbw

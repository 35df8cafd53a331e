/*
 * Decides whether to offer the new capture driver, shows the offer as a window-modal sheet, and
 * passes an accepted offer on to an installer sheet. A prompt goes up only if the driver is not
 * installed, the older capture device exists and the stored setting allows it. Install closes the
 * prompt first and makes the installer sheet in a later turn of the main queue; the prompt object
 * owns that sheet and takes it down when destroyed. The queued step holds only a weak token, so it
 * does nothing once the prompt is gone.
 */
#include "MBWAudioCaptureAPI/InstallerSheets/MBWHALUpgradeViewController.h"
#include "MBWAudioCaptureAPI/InstallerSheets/SheetLayout.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace mbw {

namespace {

// The active window wins even if it is not a QMainWindow; failing that, the first visible
// QMainWindow is taken.
QWidget* applicationMainWindow() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(window) && window->isVisible())
            return window;
    return nullptr;
}

} // namespace

// A host setting ending in "/docs//" is cut to "/docs" and gives the path
// "/docs/mbw-audio-capture". A bare host name without a scheme parses as a relative URL with no
// host, so it yields an empty result.
QUrl driverHelpPage(const QString& host) {
    QString base = host.trimmed();
    while (base.endsWith('/'))
        base.chop(1);
    // A host (and path) only: the page's path goes after it, which a query or fragment would swallow.
    if (QUrl(base).hasQuery() || QUrl(base).hasFragment())
        return {};
    const QUrl url(base + QString::fromUtf8(kMBWAudioDriverHelpPath), QUrl::StrictMode);
    // Only a web page: a setting must not turn Read More into opening a local file or another program.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && url.scheme() != "http"))
        return {};
    return url;
}

// Only defaults, mainWindow and openUrl get fallbacks here. The other members may stay empty and
// are tested where they are used.
MBWHALUpgradeViewController::MBWHALUpgradeViewController(Environment environment)
    : env_(std::move(environment)), alive_(std::make_shared<MBWHALUpgradeViewController*>(this)) {
    if (!env_.defaults)
        env_.defaults = platform::UserDefaults::standard();
    env_.defaults->registerDefaults({{QString::fromUtf8(kShouldPromptUserToInstall), true}});
    if (!env_.mainWindow)
        env_.mainWindow = applicationMainWindow;
    if (!env_.openUrl)
        env_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

MBWHALUpgradeViewController::~MBWHALUpgradeViewController() {
    MBW_ASSERT_MAIN_QUEUE();
    *alive_ = nullptr;
    if (dialog_) {
        // Hidden at once but deleted from the event loop: this may run inside a click on one of
        // the dialog's buttons, whose handlers hold a bare this that the user must not reach
        // again.
        dialog_->hide();
        dialog_->deleteLater();
    }
}

// dialog_ is a QPointer: when a destroyed parent window has taken the dialog with it, the next
// call builds another and points the button fields at the new buttons.
QDialog* MBWHALUpgradeViewController::view() {
    MBW_ASSERT_MAIN_QUEUE();
    if (dialog_)
        return dialog_;
    const SheetLayout sheet =
        makeSheet(QStringLiteral("MBWHALUpgradeViewController"), sheetText("New Audio Driver"),
                  sheetText("A new audio driver is available"),
                  sheetText("Recording the sound of other applications now uses a new audio driver. Install it to keep "
                     "recording application audio."));
    QDialog* dialog = sheet.dialog;

    readMoreButton_ = new QPushButton(sheetText("Read More"), dialog);
    readMoreButton_->setAutoDefault(false);
    cancelButton_ = new QPushButton(sheetText("Not Now"), dialog);
    cancelButton_->setAutoDefault(false);
    installButton_ = new QPushButton(sheetText("Install"), dialog);
    installButton_->setDefault(true);
    finishSheet(sheet, {readMoreButton_}, {cancelButton_, installButton_});

    QObject::connect(installButton_, &QPushButton::clicked, dialog, [this] { installDriver(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, dialog, [this] { cancelInstall(); });
    QObject::connect(readMoreButton_, &QPushButton::clicked, dialog, [this] { readMore(); });
    dialog_ = dialog;
    return dialog;
}

QDialog* MBWHALUpgradeViewController::shownPrompt() const {
    return dialog_ && dialog_->isVisible() ? dialog_.data() : nullptr;
}

// Looks for a window before asking whether a prompt is needed, so without one it fails even when
// the driver is installed. A QMainWindow lends its central widget; another kind of window stands
// for its own content.
bool MBWHALUpgradeViewController::promptToInstallNewAudioDriver(MBWError* error) {
    MBW_ASSERT_MAIN_QUEUE();
    QWidget* window = env_.mainWindow();
    if (!window) {
        MBWError::create(error, QString::fromUtf8(kNoMainWindow));
        return false;
    }
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    QWidget* content = mainWindow ? mainWindow->centralWidget() : window;
    if (!content) {
        MBWError::create(error, QString::fromUtf8(kNoContentViewController));
        return false;
    }
    return promptToInstallNewAudioDriver(error, content);
}

// Each reason not to prompt returns true before viewController is looked at, so a null one is an
// error only when a prompt was due. Without a sharedInstaller the driver counts as not installed.
bool MBWHALUpgradeViewController::promptToInstallNewAudioDriver(MBWError* error, QWidget* viewController) {
    MBW_ASSERT_MAIN_QUEUE();
    if (env_.sharedInstaller && env_.sharedInstaller->isMBWAudioDriverInstalled())
        return true;
    if (!env_.olderCaptureDeviceExists || !env_.olderCaptureDeviceExists())
        return true;
    if (!env_.defaults->boolForKey(QString::fromUtf8(kShouldPromptUserToInstall)))
        return true;
    QDialog* dialog = view();
    if (!viewController) {
        MBWError::create(error, QString::fromUtf8(kNoViewController));
        return false;
    }
    usableViewController_ = viewController;
    // Passing the flags keeps the dialog a window of its own; a plain setParent would embed it in
    // the parent. setParent also hides the widget, so it has to come before open().
    dialog->setParent(viewController->window(), Qt::Sheet | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->adjustSize();
    dialog->open();
    return true;
}

void MBWHALUpgradeViewController::dismiss() {
    if (dialog_ && dialog_->isVisible())
        dialog_->done(QDialog::Rejected);
}

void MBWHALUpgradeViewController::installDriver() {
    MBW_ASSERT_MAIN_QUEUE();
    dismiss();
    // After the prompt has gone: two window-modal sheets on one window at once would fight for it.
    platform::DispatchQueue::main()->async([alive = std::weak_ptr(alive_)] {
        const auto prompt = alive.lock();
        if (!prompt || !*prompt)
            return;
        MBWHALUpgradeViewController& self = **prompt;
        if (!self.env_.makeInstallerSheet) {
            sheetLog()->error("No installer sheet to hand the upgrade prompt over to");
            return;
        }
        // Replaces, and so destroys, the sheet of an earlier press. usableViewController_ is a
        // QPointer and may have become null since the prompt was shown.
        self.installerSheet_ = self.env_.makeInstallerSheet();
        if (self.installerSheet_)
            self.installerSheet_->presentAsSheet(self.usableViewController_);
    });
}

void MBWHALUpgradeViewController::cancelInstall() {
    MBW_ASSERT_MAIN_QUEUE();
    dismiss();
}

bool MBWHALUpgradeViewController::readMore() {
    MBW_ASSERT_MAIN_QUEUE();
    const std::optional<QString> host = env_.defaults->stringForKey(QString::fromUtf8(kMBWAudioDriverHelpHost));
    if (!host || host->trimmed().isEmpty()) {
        sheetLog()->info("No help host is set ({}): no help page to open", kMBWAudioDriverHelpHost);
        return false;
    }
    const QUrl page = driverHelpPage(*host);
    if (page.isEmpty()) {
        sheetLog()->warning("The help host setting {} is not an http or https address: {}", kMBWAudioDriverHelpHost,
                       *host);
        return false;
    }
    if (!env_.openUrl(page)) {
        sheetLog()->warning("Could not open the help page {}", page.toString());
        return false;
    }
    return true;
}

std::unique_ptr<MBWHALUpgradeViewController> makeDriverUpgradePrompt(UpgradeCheck check) {
    const DriverInstallers installers = programDriverInstallers();
    // The three null members are defaults, mainWindow and openUrl, which the constructor fills in.
    // The lambda keeps check and copies it for each sheet, so a later press of Install still has
    // one.
    return std::make_unique<MBWHALUpgradeViewController>(MBWHALUpgradeViewController::Environment{
        installers.shared,
        [] { return stash::AudioDevice::oveltaAudioCaptureDevice() != nullptr; },
        nullptr,
        [check = std::move(check)] { return makeDriverInstallerSheet(check); },
        nullptr,
        nullptr,
    });
}

} // namespace mbw

/*
 * Turns settings addresses into help shown to the user. The Trust functions hand an address to the
 * workspace in force, and LinuxWorkspace maps it back to a privacy pane and presents that pane's
 * help as an alert. The workspace is shared state behind a mutex, created on demand and
 * replaceable at run time.
 */
#include "MBWShared2/Permissions/Trust.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Permissions/PermissionTarget.h"

#include <mutex>

namespace mbw {

std::optional<platform::PrivacyPane> LinuxWorkspace::paneFor(const QUrl& url) {
    // Sound is tested apart because it has a file URL of its own and is not among the permission
    // targets looped over below.
    if (url == Trust::soundSettingsURL())
        return platform::PrivacyPane::sound;
    for (PermissionTarget target : {PermissionTarget::microphone, PermissionTarget::camera, PermissionTarget::screen,
                                    PermissionTarget::applescript}) {
        // Reverse lookup: each target's own address is rebuilt and compared whole, so an address
        // with a different query matches nothing.
        if (url == QUrl(privacyPaneURLString(target)))
            return privacyPane(target);
    }
    return std::nullopt;
}

void LinuxWorkspace::open(const QUrl& url) {
    const std::optional<platform::PrivacyPane> pane = paneFor(url);
    if (!pane) {
        Shared2::general()->warning("Nothing opens {}", url.toString());
        return;
    }
    const platform::PrivacyHelp help = platform::privacyHelp(*pane);
    Alert alert;
    alert.messageText = help.title;
    alert.informativeText = help.text;
    alert.style = AlertStyle::informational;
    AlertPresenter::current()->present(std::move(alert), nullptr);
}

namespace {
std::mutex workspaceMutex;
std::shared_ptr<Workspace> currentWorkspace;
} // namespace

std::shared_ptr<Workspace> Trust::workspace() {
    std::lock_guard lock(workspaceMutex);
    if (!currentWorkspace)
        currentWorkspace = std::make_shared<LinuxWorkspace>();
    // The caller gets its own reference and the lock ends here, so open() runs unlocked and
    // survives a replacement made meanwhile.
    return currentWorkspace;
}

void Trust::setWorkspace(std::shared_ptr<Workspace> workspace) {
    std::lock_guard lock(workspaceMutex);
    // Null is allowed: the next workspace() call then makes a new LinuxWorkspace.
    currentWorkspace = std::move(workspace);
}

void Trust::openURLString(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return;
    workspace()->open(url);
}

QUrl Trust::soundSettingsURL() {
    return QUrl::fromLocalFile(QStringLiteral("/System/Library/PreferencePanes/Sound.prefPane"));
}

void Trust::openMicrophonePrivacySettings() {
    openPreferences(PermissionTarget::microphone);
}

void Trust::openCameraPrivacySettings() {
    openPreferences(PermissionTarget::camera);
}

void Trust::openScreenPrivacySettings() {
    openPreferences(PermissionTarget::screen);
}

void Trust::openApplescriptSettings() {
    openPreferences(PermissionTarget::applescript);
}

void Trust::openSoundSettings() {
    workspace()->open(soundSettingsURL());
}

} // namespace mbw

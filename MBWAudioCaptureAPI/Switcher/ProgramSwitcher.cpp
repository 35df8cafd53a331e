// The program's application-audio parts: a switcher over the session bus's daemon, logind, the libpulse engine and
// the installed unit; the level monitor; the installer sheet, whose upgrade check asks the shared switcher.
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"

#include "MBWAudioCaptureAPI/DaemonInstaller/MBWAudioDaemonInstaller.h"
#include "MBWAudioCaptureAPI/DriverProperties/MBWAudioCaptureDevice.h"
#include "MBWAudioCaptureAPI/InstallerSheets/MBWNewHALDriverInstallerViewControllerImpl.h"
#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AudioDaemonClient.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"
#include "Platform/Workspace/LogindSession.h"

#include <QDBusConnection>
#include <QFileInfo>


namespace mbw {

AppAudioCaptureDeviceSwitcherImpl::Dependencies AppAudioCaptureDeviceSwitcherImpl::defaultDependencies() {
    Dependencies deps;
    // Without a service manager of the user's, the daemon is this program's to start: outside its session, so that
    // it outlives the program however it ends, and with its environment (its audio server).
    deps.daemon = std::make_shared<AudioDaemonClient>(
        QDBusConnection::sessionBus(), AudioDaemonClient::kDefaultReplyTimeout, [](QString* error) {
            QString log = defaultDaemonLogPath();
            if (!log.isEmpty() && !platform::StandardFolders::makePrivateFolders(QFileInfo(log).path(), nullptr))
                log.clear();
            return MBWAudioDaemonInstaller::sharedInstance().startDaemonOutsideServiceManager(log, error);
        });
    deps.loginSession = std::make_shared<platform::LogindSession>(QDBusConnection::systemBus());
    deps.makePlaythrough = [] { return std::make_shared<MBWAVAudioPlaythroughImpl>(); };
    deps.isDaemonOnDisk = [] { return MBWAudioDaemonInstaller::sharedInstance().isMBWAudioDaemonOnDisk(); };
    deps.daemonVersionOnDisk = [] { return MBWAudioDaemonInstaller::sharedInstance().versionOnDisk(); };
    deps.sendPing = [](MBWError* error) { return MBWAudioCaptureDevice::sendPingToAudioDriver(error); };
    deps.outputSwitchRecordPath = defaultOutputSwitchRecordPath();
    return deps;
}

QString AppAudioCaptureDeviceSwitcherImpl::defaultDaemonLogPath() {
    try {
        const QString name = platform::Bundle::main().displayName().value_or(QStringLiteral("logs"));
        return platform::StandardFolders::folderNamed(platform::StandardFolders::state(), name, "display name") +
               QStringLiteral("/MBWAudioDaemon.log");
    } catch (const platform::FolderError&) {
        return {};
    }
}

QString AppAudioCaptureDeviceSwitcherImpl::defaultOutputSwitchRecordPath() {
    try {
        const QString name = platform::Bundle::main().displayName().value_or(QStringLiteral("logs"));
        return platform::StandardFolders::folderNamed(platform::StandardFolders::state(), name, "display name") +
               QStringLiteral("/app-audio-output.ini");
    } catch (const platform::FolderError&) {
        return {};
    }
}

std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> AppAudioCaptureDeviceSwitcherImpl::sharedSwitcher() {
    // Never destroyed: its timers may still be armed while the process exits.
    static auto* const shared = new std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl>(create(false, defaultDependencies()));
    return *shared;
}

AppAudioParts makeAppAudioParts() {
    // The application's own switcher also puts the output back when the application quits: the daemon would, but
    // only once it notices, and only where it is installed.
    auto switcher = AppAudioCaptureDeviceSwitcherImpl::create(true, AppAudioCaptureDeviceSwitcherImpl::defaultDependencies());
    return AppAudioParts{
        std::move(switcher),
        std::make_shared<MBWAVFAudioLevelsMonitorImpl>(),
        [] {
            return makeDriverInstallerSheet([](UpgradeCheckCompletion done) {
                AppAudioCaptureDeviceSwitcherImpl::sharedSwitcher()->checkToSeeIfWeNeedToUpgrade(std::move(done));
            });
        },
    };
}

} // namespace mbw

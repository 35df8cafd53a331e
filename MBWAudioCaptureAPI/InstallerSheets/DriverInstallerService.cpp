/*
 * Forwards the installer sheets' requests to a HALDriverInstaller and builds the program's set of
 * installers. A service reaches its installer through one raw pointer, to the process-wide
 * instance or to one it owns, so the forwarding calls need not tell them apart.
 * programDriverInstallers returns the shared service for checks, with a factory whose installers
 * are separate but work on the same helper, audio server and daemon installer.
 */
#include "MBWAudioCaptureAPI/InstallerSheets/DriverInstallerService.h"

#include "MBWAudioCaptureAPI/DaemonInstaller/MBWAudioDaemonInstaller.h"

#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw {

HALDriverInstallerService::HALDriverInstallerService() : installer_(&HALDriverInstaller::installerInstance()) {}

// owned_ is declared before installer_, so it is already filled here; with the members swapped,
// installer_ would read it before its construction.
HALDriverInstallerService::HALDriverInstallerService(std::unique_ptr<HALDriverInstaller> owned)
    : owned_(std::move(owned)), installer_(owned_.get()) {}

void HALDriverInstallerService::installHALDriver(Completion completion) {
    installer_->installHALDriver(std::move(completion));
}

void HALDriverInstallerService::unInstallHALDriver(Completion completion) {
    installer_->unInstallHALDriver(std::move(completion));
}

bool HALDriverInstallerService::isMBWAudioDriverInstalled() { return installer_->isMBWAudioDriverInstalled(); }

bool HALDriverInstallerService::checkHelperInstalled(std::optional<MBWError>* error) {
    return installer_->checkHelperInstalled(error);
}

bool HALDriverInstallerService::doWeAlreadyHavePermission() { return installer_->checkHelperInstalled(nullptr); }

DriverInstallers programDriverInstallers() {
    static std::shared_ptr<DriverInstallerService>* shared = nullptr;
    // One server for every fresh installer: its lock keeps a look at the modules and the change that follows it
    // together when two requests overlap.
    static std::shared_ptr<CaptureSinkServer>* server = nullptr;
    platform::DispatchQueue::once([] {
        shared = new std::shared_ptr<DriverInstallerService>(std::make_shared<HALDriverInstallerService>());
        server = new std::shared_ptr<CaptureSinkServer>(std::make_shared<PactlCaptureSinkServer>());
    });
    return DriverInstallers{
        *shared,
        [] {
            // The lambda captures nothing: server is static, and was set before anyone could get
            // hold of this factory.
            return std::make_shared<HALDriverInstallerService>(std::make_unique<HALDriverInstaller>(
                HALDriverInstaller::Dependencies{&HelperToolInstaller::sharedInstance(),
                                                 *server,
                                                 &MBWAudioDaemonInstaller::sharedInstance(),
                                                 {},
                                                 std::chrono::milliseconds(1000)}));
        },
    };
}

} // namespace mbw

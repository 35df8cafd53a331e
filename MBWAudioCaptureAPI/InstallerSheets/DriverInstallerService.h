#pragma once
// What the installer sheets need of the driver installer, so that they can be shown against a stand-in. The
// program's form wraps HALDriverInstaller.
//
// Threads: called on the main thread; completions may come on any thread.

#include "MBWAudioCaptureAPI/DriverInstaller/HALDriverInstaller.h"
#include "MBWShared2/Utils/MBWError.h"

#include <functional>
#include <memory>
#include <optional>

namespace mbw {

class DriverInstallerService {
public:
    using Completion = HALDriverInstaller::Completion;

    virtual ~DriverInstallerService() = default;

    virtual void installHALDriver(Completion completion) = 0;
    virtual void unInstallHALDriver(Completion completion) = 0;
    virtual bool isMBWAudioDriverInstalled() = 0;
    virtual bool checkHelperInstalled(std::optional<MBWError>* error) = 0;
    virtual bool doWeAlreadyHavePermission() = 0;
};

// Over one HALDriverInstaller, owned or not.
class HALDriverInstallerService final : public DriverInstallerService {
public:
    // The process's shared installer (never released).
    HALDriverInstallerService();
    // An installer of our own.
    explicit HALDriverInstallerService(std::unique_ptr<HALDriverInstaller> owned);

    void installHALDriver(Completion completion) override;
    void unInstallHALDriver(Completion completion) override;
    bool isMBWAudioDriverInstalled() override;
    bool checkHelperInstalled(std::optional<MBWError>* error) override;
    // polkit asks on each command, so there is no standing grant to look at: what we can know ahead is whether
    // the helper tool is reachable, which is what checkHelperInstalled answers.
    bool doWeAlreadyHavePermission() override;

private:
    std::unique_ptr<HALDriverInstaller> owned_;
    HALDriverInstaller* installer_;
};

// The installer used for checks, and a fresh one per request (each request gets its own, never the shared one).
struct DriverInstallers {
    std::shared_ptr<DriverInstallerService> shared;
    std::function<std::shared_ptr<DriverInstallerService>()> makeFresh;
};

// The program's: the shared HALDriverInstaller, and new ones on the same helper, audio server and daemon installer.
DriverInstallers programDriverInstallers();

} // namespace mbw

#pragma once
// Application audio: the switcher that makes the capture driver's device the default output and plays what it
// captures through to a real output (the preview), the level monitor that meters capture sessions, and the sheet
// that installs, upgrades or removes the capture driver. The application reaches all three through these
// interfaces; makeAppAudioParts() gives the program's own.
//
// Threads: the switcher and the monitor are set up on the main thread; the tap is called on the playthrough
// engine's sample queue, the monitor's listeners on its timer queue. The sheet is main-thread only.

#include "MBWAudioCaptureAPI/LevelMonitoring/ChannelLevelMeter.h"
#include "MBWShared2/Utils/MBWError.h"

#include "Platform/Capture/CaptureSession.h"
#include "Platform/Media/AudioBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace mbw {

// The client library's version; an installed daemon older than this asks for an upgrade.
inline constexpr double MBWAudioCaptureAPIVersionNumber = 12.0;

// The audio device model's device object (MBWStash), under the name these interfaces use.
namespace stash {
class AudioDevice;
}
using stash::AudioDevice;

// What the switcher tells its delegate. Every method is called on the main thread.
class AppAudioCaptureDeviceSwitcherDelegate {
public:
    virtual ~AppAudioCaptureDeviceSwitcherDelegate() = default;
    virtual void lastSeenDefaultOutputDeviceIsNow(const std::shared_ptr<AudioDevice>& device) = 0;
    virtual void captureDisabledBecauseDriverDevicesAreGone() = 0;
    virtual void captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(const MBWError& error) = 0;
    // True with `replacement` set: use it as the preview device. False: the switcher picks one itself.
    virtual bool previewDeviceHasGoneDoYouHaveAReplacement(std::shared_ptr<AudioDevice>& replacement) = 0;
    virtual void failedToRestartPreviewWhileTryingToRecover(MBWError* error) = 0;
    virtual void playthroughFailedToStart(const MBWError& error) = 0;
    // `pausePreview` is true on entry; left true, the preview stops while the switcher waits for devices.
    virtual void stateMachineStartingPausePreview(bool& pausePreview) = 0;
    virtual void coreAudioHasRestarted() = 0;
    virtual void coreAudioRestartRecoveredSuccessfully() = 0;
};

class AppAudioCaptureDeviceSwitcher {
public:
    // Called with every buffer the playthrough session captures from the capture driver's device (none when the
    // session delivered an empty one), on the engine's sample queue.
    using AudioTap = std::function<void(const std::optional<platform::AudioBuffer>& buffer)>;

    virtual ~AppAudioCaptureDeviceSwitcher() = default;

    // Not owned; the delegate outlives the switcher or clears itself.
    virtual void setDelegate(AppAudioCaptureDeviceSwitcherDelegate* delegate) = 0;
    virtual void setAudioTap(AudioTap tap) = 0;
    // The device the preview is to play to (plain setter).
    virtual void setAudioPreviewDevice(std::shared_ptr<AudioDevice> device) = 0;
    // Sets the preview device (none: the default output) and retargets a running preview at the real device found
    // for it.
    virtual void setPreviewAudioDevice(std::shared_ptr<AudioDevice> device) = 0;
    virtual std::shared_ptr<AudioDevice> actualPhysicalPreviewOutputDevice() const = 0;
    // Makes the capture driver's device the default output and starts the preview; true when switched (also
    // when already so). False with `error` set otherwise.
    virtual bool switchOutputToCaptureDevice(MBWError* error) = 0;
    virtual bool switchOutputToPreviousDefaultDevice(bool force) = 0;
    // With the default output on the capture driver's device while no running process holds the switch (a copy
    // that switched and died left it there), makes the real output that copy remembered, or else the best real
    // output, the default again. True when it put an output back. Once the devices are read, before switching on.
    virtual bool putBackOutputLeftByGoneCopy() = 0;
    virtual void setPreviewRunning(bool running) = 0;
    // The playthrough's record streams as the level monitor meters them, when the engine has them.
    virtual std::shared_ptr<LevelSource> playthroughSession() const = 0;
};

class MBWAVFAudioLevelsMonitor {
public:
    using Listener = std::function<void(const std::vector<std::shared_ptr<AudioDevice>>& devices)>;

    virtual ~MBWAVFAudioLevelsMonitor() = default;
    // Replaces the monitor's own metering sessions by one per device; an empty list removes them. Throws MBWError.
    virtual void monitor(const std::vector<std::shared_ptr<AudioDevice>>& devices) = 0;
    // Meters these sessions too (owned by the caller).
    virtual void setSessions(std::vector<std::shared_ptr<platform::CaptureSession>> sessions) = 0;
    // Meters these level sources too (the playthrough's record streams; owned by the caller).
    virtual void setLevelSources(std::vector<std::shared_ptr<LevelSource>> sources) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Replaces a listener stored under the same id. Listeners run on the monitor's timer queue.
    virtual void addListener(const QString& id, Listener listener) = 0;
};

// The driver installer sheet, shown over a window. Main thread.
class MBWNewHALDriverInstallerViewController {
public:
    virtual ~MBWNewHALDriverInstallerViewController() = default;
    // Switches the sheet to removing the driver.
    virtual void setupForUninstall() = 0;
    virtual bool isUninstallMode() const = 0;
    // Shows the sheet over `root`'s window (window-modal; returns at once).
    virtual void presentAsSheet(QWidget* root) = 0;
    // With the driver installed: shows the sheet in upgrade mode over `root` when an upgrade is due, else (when
    // showMessage) says all is up to date. Nothing without the driver.
    virtual void checkForDriverUpgradeShowMessageIfNoUpgrade(bool showMessage, QWidget* root) = 0;
};

// The application's application-audio objects.
struct AppAudioParts {
    std::shared_ptr<AppAudioCaptureDeviceSwitcher> switcher;
    std::shared_ptr<MBWAVFAudioLevelsMonitor> levelsMonitor;
    std::function<std::unique_ptr<MBWNewHALDriverInstallerViewController>()> makeInstallerSheet;
};

// The program's own: a new switcher (not a shared one), a new idle monitor, and the sheet maker.
AppAudioParts makeAppAudioParts();

} // namespace mbw

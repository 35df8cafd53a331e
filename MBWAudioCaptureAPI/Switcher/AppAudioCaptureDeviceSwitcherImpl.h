#pragma once
// The application-audio switcher: makes the capture sink the default output (every stream that follows the
// default then plays into it), plays what it captures through to the real output (the preview) and hands it to the
// application's tap, and registers with the per-user audio daemon, which puts the real output back should this
// process die. Switching back undoes it.
//
// The tap gets each application's sound at the level it plays it, whatever the output's volume and mute; those
// govern only what the user hears. They stay on the real output, which the preview plays to at full volume. Where
// the server's monitor of the capture sink ignores the sink's volume (PipeWire), the capture sink shows the real
// output's volume and mute, so the desktop's volume control keeps showing the user's; where it follows them
// (PulseAudio), the capture sink stays at full volume and unmuted.
//
// While switched a one-second state machine watches the capture and preview devices go and come back, with
// 20-second limits, recovers after the audio server restarts, and the output is handed back while the login
// session is inactive. A ping tells the capture driver every 2 seconds that a client is alive.
//
// Threads: every member and both state timers live on the main queue; public methods are called there (the
// application's main thread), device and session events are observed there. The ping runs on a serial queue of
// its own (a driver read may block for seconds), daemon calls on the daemon connection's queue; neither touches
// the switcher's state. The tap runs on the playthrough engine's sample queue.

#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythrough.h"
#include "MBWAudioCaptureAPI/Switcher/AudioDaemonConnection.h"

#include "MBWShared2/Timing/MBWTimer2.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Workspace/LoginSession.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mbw {

inline const QString kLastSeenDefaultOutputChanged = QStringLiteral("kLastSeenDefaultOutputChanged");
inline const QString kAudioSystem_StateMachineStarted = QStringLiteral("kAudioSystem_StateMachineStarted");
inline const QString kAudioSystem_DeviceGoneWhileIdleTimerName =
    QStringLiteral("kAudioSystem_DeviceGoneWhileIdleTimerName");

class AppAudioCaptureDeviceSwitcherImpl final : public AppAudioCaptureDeviceSwitcher,
                                                public std::enable_shared_from_this<AppAudioCaptureDeviceSwitcherImpl> {
public:
    struct Dependencies {
        std::shared_ptr<AudioDaemonConnection> daemon;
        // Absent: the session is taken as always active.
        std::shared_ptr<platform::LoginSession> loginSession;
        std::function<std::shared_ptr<MBWAVAudioPlaythrough>()> makePlaythrough;
        // Whether the daemon's files are installed, and the version they record (none: unreadable or absent).
        std::function<bool()> isDaemonOnDisk;
        std::function<std::optional<double>()> daemonVersionOnDisk;
        // The driver ping; false with the error when it failed.
        std::function<bool(MBWError* error)> sendPing;
        // Where the ping runs; absent: a serial queue of its own.
        std::shared_ptr<platform::DispatchQueue> pingQueue;
        // The file that names the process holding the switch (OutputSwitchRecord); empty: none is kept.
        QString outputSwitchRecordPath;
    };

    // State machine states.
    enum : int { kNotRunning = 0, kAllGood = 1, kCaptureGone = 2, kPreviewGone = 3, kBothGone = 4 };

    // The program's: the session bus's daemon, logind, the libpulse engine, the installed unit's version, the
    // driver ping through the capture driver's properties, the switch record in the user's state folder.
    static Dependencies defaultDependencies();
    // $XDG_STATE_HOME/<display name>/app-audio-output.ini; empty when the folder cannot be named.
    static QString defaultOutputSwitchRecordPath();
    // $XDG_STATE_HOME/<display name>/MBWAudioDaemon.log: the error output of a daemon this program started itself;
    // empty when the folder cannot be named.
    static QString defaultDaemonLogPath();
    // The shared instance (for the installer sheets and the diagnostics), made on first use; not the
    // application's own switcher. Main thread.
    static std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> sharedSwitcher();

    // Main thread. With monitorForAppTermination, the application's quit switches back.
    static std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> create(bool monitorForAppTermination,
                                                                     Dependencies dependencies);
    ~AppAudioCaptureDeviceSwitcherImpl() override;
    AppAudioCaptureDeviceSwitcherImpl(const AppAudioCaptureDeviceSwitcherImpl&) = delete;
    AppAudioCaptureDeviceSwitcherImpl& operator=(const AppAudioCaptureDeviceSwitcherImpl&) = delete;

    // ---- AppAudioCaptureDeviceSwitcher
    void setDelegate(AppAudioCaptureDeviceSwitcherDelegate* delegate) override { delegate_ = delegate; }
    void setAudioTap(AudioTap tap) override;
    void setAudioPreviewDevice(std::shared_ptr<AudioDevice> device) override { audioPreviewDevice_ = std::move(device); }
    void setPreviewAudioDevice(std::shared_ptr<AudioDevice> device) override;
    std::shared_ptr<AudioDevice> actualPhysicalPreviewOutputDevice() const override {
        return actualPhysicalPreviewOutputDevice_;
    }
    bool switchOutputToCaptureDevice(MBWError* error) override;
    bool switchOutputToPreviousDefaultDevice(bool force) override;
    bool putBackOutputLeftByGoneCopy() override;
    void setPreviewRunning(bool running) override;
    std::shared_ptr<LevelSource> playthroughSession() const override;

    // ---- state
    std::shared_ptr<AudioDevice> captureDevice() const { return captureDevice_; }
    std::shared_ptr<AudioDevice> audioPreviewDevice() const { return audioPreviewDevice_; }
    std::shared_ptr<AudioDevice> deviceToSwitchBackTo() const { return deviceToSwitchBackTo_; }
    std::shared_ptr<AudioDevice> lastSelectedNonSFOutputDevice() const { return lastSelectedNonSFOutputDevice_; }
    bool isSwitched() const { return shouldSwitchBackToDefault_; }
    bool canSwitch() const { return captureDevice_ != nullptr; }
    bool deviceToSwitchBackToIsCaptureDevice() const;
    int audioSystemState() const { return audioSystemState_; }
    bool coreAudioRestartInProgress() const { return coreAudioRestartInProgress_; }
    bool monitorForAppTermination() const { return monitorForAppTermination_; }
    void setMonitorForAppTerminationAndSwitchBackIfDetected(bool monitor);
    void setPingMBWHAL(bool ping) { pingMBWHAL_.store(ping); }
    void setTimeoutIfNothingHappens(float seconds) { timeoutIfNothingHappens_ = seconds; }
    void setTimeoutWaitingForIdleDeviceChange(float seconds) { timeoutWaitingForIdleDeviceChange_ = seconds; }
    const std::shared_ptr<MBWAVAudioPlaythrough>& audioPlaythroughController() const { return playthrough_; }
    QString description() const;
    static std::shared_ptr<AudioDevice> designatedApplicationAudioCaptureDevice();
    static QString describeState(int state);

    // ---- preview
    std::shared_ptr<AudioDevice> actualPreviewOutputDeviceForDevice(const std::shared_ptr<AudioDevice>& device,
                                                                    bool fallbackToFirstAppleDevice) const;
    // False with the engine's error when it did not start (the delegate hears of it too); true when it started
    // or was already running.
    bool startPreviewToDevice(const std::shared_ptr<AudioDevice>& target, MBWError* error = nullptr);
    void stopPreview();
    void setPreviewVolume(float volume);

    // ---- devices
    void migrateRealDevicePropertiesToCaptureDevice(const std::shared_ptr<AudioDevice>& real);
    static void propagateVolumeFrom(const std::shared_ptr<AudioDevice>& source, const std::shared_ptr<AudioDevice>& target);
    static void propagateMuteFrom(const std::shared_ptr<AudioDevice>& source, const std::shared_ptr<AudioDevice>& target);
    // Whether the audio server's monitor of the capture sink carries the sink's volume and mute into what is
    // captured: PulseAudio's does, PipeWire's pulse server's does not (the sink's `monitor.channel-volumes=false`).
    // A server that does not say which it is counts as one that does.
    static bool captureMonitorFollowsVolume();
    // Full volume and unmuted: what the capture sink's monitor then carries is what applications play.
    static void holdAtFullVolume(const std::shared_ptr<AudioDevice>& device);
    void updateLastSeenNonCaptureDriverDeviceToDefaultOutput() { updateLastSeenNonCaptureDriverDevice(nullptr); }
    void updateLastSeenNonCaptureDriverDevice(std::shared_ptr<AudioDevice> device);

    // ---- daemon and versions
    void registerWithAudioDaemon();
    void unregisterFromAudioDaemon();
    // NaN when the installed daemon's version cannot be read.
    double versionOfBundleOnDisk() const;
    // Completion on the main queue, exactly once.
    void getDriverVersionFromHAL(std::function<void(bool ok, double version, const std::optional<MBWError>& error)> done);
    void checkToSeeIfWeNeedToUpgrade(std::function<void(bool shouldUpgrade, const std::optional<MBWError>& error)> done);

    // ---- driver
    void listenToSampleRateChangesOnMBWAudioCapture();
    void stopListeningForSampleRateChanges();

    // ---- state machine
    std::pair<int, QString> determineStateBasedOnDevices() const;
    void startOrStopAudioStateStateMachine();
    void stopAudioStateMachine(const QString& reason);
    // One step, as the one-second tick runs it.
    void audioSystemStateMachineStep();
    std::optional<platform::Instant> stateMachineTimerFor(const QString& name) const;
    bool hasTimeElapsed(const QString& name, float maximumDuration);
    void startNewStateMachineTimer(const QString& name);

    // ---- events (the observers call these; tests may too)
    void audioDeviceHasDied(const std::shared_ptr<AudioDevice>& device);
    void audioDeviceIsAlive(const std::shared_ptr<AudioDevice>& device);
    void audioDevicesChanged();
    void coreAudioHasReset();
    void halDriverInstalledOrRemoved();
    void userSwitchedOut();
    void userSwitchedIn();
    void appBeingClosed();
    void propertyChangedOnDevice(const std::shared_ptr<AudioDevice>& device, const QVariantMap& info);

    // The recovery after a server restart waits this long for the server's devices to settle.
    static constexpr platform::Duration kRestartSettleDelay = std::chrono::milliseconds(2000);

private:
    class DeviceDelegate;

    AppAudioCaptureDeviceSwitcherImpl(bool monitorForAppTermination, Dependencies dependencies);
    void setUp();
    void makeDelegateOf(const std::shared_ptr<AudioDevice>& device);
    static void clearDelegateOf(const std::shared_ptr<AudioDevice>& device);
    void setAudioTapOnPlaythrough();
    void sendPingToAudioDriver();
    // The device a switch back makes the default: the remembered one, unless it is a capture device or gone.
    std::shared_ptr<AudioDevice> deviceToRestore() const;
    // A real output that is there: the model's fallback output, else the first output that is neither a capture
    // device nor the proxy.
    static std::shared_ptr<AudioDevice> bestRealOutput();
    // Takes the device model's capture device when the one held is missing or dead (the model may have read the
    // server since this switcher was made, before its notice of that arrived).
    void adoptCurrentCaptureDevice();
    // The record of this process's switch: written while switched, removed when switched back.
    void writeOutputSwitchRecord();
    void removeOwnOutputSwitchRecord();
    // After a server restart: wait for the devices to settle, then switch on again (or give up).
    void scheduleRecoveryFromCoreAudioDRestart();
    bool recoverFromCoreAudioDRestart(MBWError* error);
    void recoverMissingPreviewDevice();

    Dependencies deps_;
    std::shared_ptr<platform::DispatchQueue> pingQueue_;
    AppAudioCaptureDeviceSwitcherDelegate* delegate_ = nullptr;
    std::shared_ptr<DeviceDelegate> deviceDelegate_;

    std::shared_ptr<AudioDevice> captureDevice_;
    std::shared_ptr<AudioDevice> audioPreviewDevice_;
    std::shared_ptr<AudioDevice> actualPhysicalPreviewOutputDevice_;
    std::shared_ptr<AudioDevice> deviceToSwitchBackTo_;
    std::shared_ptr<AudioDevice> lastSelectedNonSFOutputDevice_;
    std::shared_ptr<AudioDevice> audioPreviewDeviceBeforeUserSwitch_;

    int audioSystemState_ = kNotRunning;
    bool shouldSwitchBackToDefault_ = false;
    bool monitorForAppTermination_ = false;
    bool coreAudioRestartInProgress_ = false;
    // A recovery waits for the server to settle; no other is scheduled meanwhile.
    bool recoveryScheduled_ = false;
    std::atomic<bool> pingMBWHAL_{true};
    float timeoutIfNothingHappens_ = 20.0f;
    float timeoutWaitingForIdleDeviceChange_ = 20.0f;
    std::shared_ptr<stash::AudioPropertyListenerToken> sampleRateChangeToken_;
    std::shared_ptr<MBWAVAudioPlaythrough> playthrough_;
    AudioTap audioTap_;
    std::optional<std::map<QString, platform::Instant>> stateMachineTimers_;

    std::vector<platform::AnyCancellable> observations_;
    platform::AnyCancellable quitObservation_;
    // Last: destroyed first, so no tick or ping runs while the members above go.
    std::unique_ptr<MBWTimer2> audioSystemStateTimer_;
    std::unique_ptr<MBWTimer2> pingTimer_;
};

} // namespace mbw

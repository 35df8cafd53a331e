// Application audio: the switcher and the level monitor follow the recording settings, captured buffers go into
// the running recording, and the driver's menu items follow the driver's presence. Switching on waits for the audio
// server's devices to be read (at start the server may answer only after the set-up), and once they are, an output
// that a copy which is gone left on the capture device is put back before anything switches on.
//
// Threads: everything here runs on the main thread but the audio tap (the playthrough engine's sample queue) and
// the level listener (the monitor's timer queue). Those two read only the recording controller's live phase (the
// tap) and a link the delegate's set-up makes: an atomic the main thread keeps from the published settings, and
// whether the delegate is still there (the main thread says it is gone when the delegate's subscriptions end). They
// hand the meter's new value back to the main queue.
#include "app/Delegate/AppDelegate.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Views/Workspace/WorkspaceController.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Utils/MenuTags.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <QAction>
#include <QCoreApplication>

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace mbw {
namespace {

constexpr int kInstallAppAudioTag = 240;
constexpr int kUpgradeAppAudioTag = 241;
constexpr int kUninstallAppAudioTag = 242;

// One registration, replaced at every switch on or off.
const QString kLevelListenerId = QStringLiteral("AppAudioLevel");

// What the tap and the level listener hold of the delegate: the flag the main thread keeps from the published
// state, the renderer and the meter. The delegate pointer is set and cleared on the main thread under the
// exclusive lock; the other threads only test it, under the shared lock, and never touch the delegate itself: its
// own members may already be gone while the switcher and the monitor it owned still run.
struct AppAudioLink {
    std::shared_mutex mutex;
    AppDelegate* delegate = nullptr;
    std::atomic<bool> recordAppAudio{false};
    // Taken at set-up: the main start makes the renderer before it sets up app audio and never replaces it.
    std::shared_ptr<OffscreenRendererWriter> renderer;

    // The meter the level listener compares with; kept by the main thread from the published state.
    std::shared_ptr<AudioRecordingUIState> meter() const {
        std::lock_guard lock(meterMutex);
        return meter_;
    }
    void setMeter(std::shared_ptr<AudioRecordingUIState> meter) {
        std::lock_guard lock(meterMutex);
        meter_ = std::move(meter);
    }

    // Main thread: the last installer sheet, kept while it may still be on screen.
    std::unique_ptr<MBWNewHALDriverInstallerViewController> sheet;
    // Main thread: application audio is on but could not be switched on yet, for the audio server's devices were
    // not read or the capture device was not among them; the next device change tries again.
    bool switchOnPending = false;
    // Main thread: a switch on failed with the capture device there; should it go, its return tries again (it may
    // have gone between the reading and the switch).
    bool retryWhenCaptureReturns = false;
    // Main thread: an output left on the capture device by a copy that is gone has been looked for.
    bool leftOutputChecked = false;

private:
    mutable std::mutex meterMutex;
    std::shared_ptr<AudioRecordingUIState> meter_;
};

std::mutex& linksMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const AppDelegate*, std::shared_ptr<AppAudioLink>>& links() {
    static std::map<const AppDelegate*, std::shared_ptr<AppAudioLink>> map;
    return map;
}

std::shared_ptr<AppAudioLink> linkOf(const AppDelegate* delegate) {
    std::lock_guard lock(linksMutex());
    const auto found = links().find(delegate);
    return found == links().end() ? nullptr : found->second;
}

// Main thread. The link of `delegate`, made on first use; it closes when the delegate's subscriptions end.
std::shared_ptr<AppAudioLink> openLink(AppDelegate* delegate) {
    if (auto link = linkOf(delegate))
        return link;
    auto link = std::make_shared<AppAudioLink>();
    link->delegate = delegate;
    {
        std::lock_guard lock(linksMutex());
        links()[delegate] = link;
    }
    delegate->subscriptions.insert(platform::AnyCancellable([link, delegate] {
        {
            std::unique_lock lock(link->mutex);
            link->delegate = nullptr;
        }
        // The sheet is a main-thread object; the link itself may end on the tap's thread.
        link->sheet.reset();
        std::lock_guard lock(linksMutex());
        const auto found = links().find(delegate);
        if (found != links().end() && found->second == link)
            links().erase(found);
    }));
    return link;
}

std::shared_ptr<Logger> log() { return AppLogging::switchAppAudio(); }

// Any thread (the level listener's timer queue): the capture device's level, posted to the main queue for the
// meter when it differs from the shown one. It reads only the link.
void updateLevel(const std::shared_ptr<AppAudioLink>& link) {
    if (!link->recordAppAudio.load(std::memory_order_acquire))
        return; // the meter keeps its last reading
    AudioLevel value;
    if (const auto captureDevice = stash::AudioDevice::mbwAudioCaptureHALDevice())
        value = AudioLevel(float(captureDevice->maxPowerInDBAcrossAllChannels()), false);
    const auto meter = link->meter();
    if (!meter || meter->appAudioVolume() == value)
        return;
    platform::DispatchQueue::main()->async([link, value] {
        AppDelegate* delegate = link->delegate; // main thread: only the main thread changes it
        if (delegate && delegate->recordingSlice)
            delegate->recordingSlice->state().uiState()->setAppAudioVolume(value);
    });
}

// Main thread. A new sheet handed to `show` with the workspace window's content as its root, then kept while it
// may be on screen; nothing (false) before the workspace window exists.
template <typename Show>
bool withNewSheet(AppDelegate* delegate, Show&& show) {
    const auto controller = WorkspaceController::shared();
    if (!controller || !delegate->makeInstallerSheet)
        return false;
    auto sheet = delegate->makeInstallerSheet();
    if (!sheet)
        return false;
    show(*sheet, controller->uselessViewController());
    openLink(delegate)->sheet = std::move(sheet);
    return true;
}

// The capture driver's device while the driver is installed: the device model keeps a dead one for its UID after
// an uninstall.
std::shared_ptr<stash::AudioDevice> installedCaptureDevice() {
    auto device = stash::AudioDevice::mbwAudioCaptureHALDevice();
    return device && device->isAlive() ? device : nullptr;
}

QString nameOf(const std::shared_ptr<stash::AudioDevice>& device) {
    return device ? device->deviceName() : QString();
}

// Whether the audio server's devices have been read: until then a missing capture device says nothing about the
// driver, nor the default output about where the sound goes.
bool audioDevicesRead() {
    const auto hardware = stash::AudioDevice::hardware();
    return hardware && hardware->hasReadDevices();
}

// Main thread, once the devices are read: first an output a gone copy left on the capture device is put back (a
// switch on would otherwise take it for the output to return to), then a switch on that waited for the devices.
void devicesMayHaveChanged(AppDelegate* delegate, const std::shared_ptr<AppAudioLink>& link) {
    if (!audioDevicesRead())
        return;
    if (!link->leftOutputChecked) {
        link->leftOutputChecked = true;
        delegate->audioSwitcher->putBackOutputLeftByGoneCopy();
    }
    if (link->retryWhenCaptureReturns && !installedCaptureDevice()) {
        link->retryWhenCaptureReturns = false;
        link->switchOnPending = true;
    }
    if (link->switchOnPending && installedCaptureDevice()) {
        link->switchOnPending = false;
        if (delegate->recordingSlice && delegate->recordingSlice->state().recordAppAudio())
            delegate->applyAppAudioEnabled(true);
    }
}

} // namespace

void AppDelegate::setupAppAudio() {
    MBW_ASSERT_MAIN_QUEUE();
    const auto link = openLink(this);
    {
        std::unique_lock lock(link->mutex);
        link->renderer = offscreenRenderer;
    }

    audioSwitcher->setDelegate(this);

    // Whether a recording runs, as the recording controller alone writes it: the tap asks it without a lock.
    audioSwitcher->setAudioTap([link, recording = recordingController()->livePhase()](
                                   const std::optional<platform::AudioBuffer>& buffer) {
        // Outside recordings each buffer costs this one test.
        if (!recording->isRecording())
            return;
        std::shared_ptr<OffscreenRendererWriter> renderer;
        {
            std::shared_lock lock(link->mutex);
            if (!link->delegate || !link->recordAppAudio.load(std::memory_order_acquire))
                return;
            renderer = link->renderer;
        }
        if (!buffer || !renderer)
            return;
        // The writer's appends are one serial context of their own; any thread may call.
        renderer->saveAppAudioSampleBufferToWriter(*buffer);
    });

    subscriptions.insert(platform::NotificationCenter::defaultCenter().addObserver(
        stash::kAudioDevicesChanged, nullptr, platform::DispatchQueue::main(),
        [self = QPointer<AppDelegate>(this), weakLink = std::weak_ptr<AppAudioLink>(link)](const platform::Notification&) {
            if (!self)
                return;
            self->updateAppAudioMenuItems();
            if (const auto strong = weakLink.lock())
                devicesMayHaveChanged(self, strong);
        }));

    updateAppAudioMenuItems();
    // With the devices read already, before the saved setting is applied; else at their first reading.
    devicesMayHaveChanged(this, link);
    setupListenerForAppAudioVolume();
}

void AppDelegate::setupListenerForAppAudioVolume() {
    MBW_ASSERT_MAIN_QUEUE();
    if (!recordingSlice)
        return;
    const auto link = openLink(this);
    const auto states = recordingSlice->statePublisher();

    // The mirrors the other threads read; they follow every published state, before it is acted on.
    subscriptions.insert(states.sink([link](const AudioRecordingState& state) {
        link->recordAppAudio.store(state.recordAppAudio(), std::memory_order_release);
        link->setMeter(state.uiState());
    }));

    subscriptions.insert(states.map([](const AudioRecordingState& state) { return state.recordAppAudio(); })
                             .removeDuplicates()
                             .sink([self = QPointer<AppDelegate>(this)](bool enabled) {
                                 if (self)
                                     self->applyAppAudioEnabled(enabled);
                             }));

    subscriptions.insert(
        states.map([](const AudioRecordingState& state) { return state.selectedPreviewDevice(); })
            .removeDuplicates([](const std::shared_ptr<stash::AudioDevice>& previous,
                                 const std::shared_ptr<stash::AudioDevice>& device) {
                if (!previous || !device)
                    return !previous && !device;
                return previous->isEqual(device);
            })
            .sink([self = QPointer<AppDelegate>(this)](const std::shared_ptr<stash::AudioDevice>& device) {
                if (self)
                    self->audioSwitcher->setPreviewAudioDevice(device);
            }));
}

void AppDelegate::applyAppAudioEnabled(bool enabled) {
    MBW_ASSERT_MAIN_QUEUE();
    log()->verbose("AppAudio is enabled: {}", enabled ? "true" : "false");

    const auto link = openLink(this);
    if (!enabled) {
        link->switchOnPending = false;
        link->retryWhenCaptureReturns = false;
        audioSwitcher->switchOutputToPreviousDefaultDevice(true);
        try {
            levelsMonitor->monitor({});
        } catch (const MBWError& error) {
            log()->error("Could not un-monitor audio levels: {}", error.localizedDescription());
        } catch (const std::exception& error) {
            log()->error("Could not un-monitor audio levels: {}", error.what());
        }
        levelsMonitor->stop();
    } else {
        if (!audioDevicesRead()) {
            // Not a missing driver: the server has not told its devices yet. Their first reading switches on.
            log()->info("Application audio waits for the audio server's devices before switching on");
            link->switchOnPending = true;
            return;
        }
        const auto captureDevice = installedCaptureDevice();
        if (!captureDevice) {
            log()->error("ERROR: No MBW Audio Capture device. Ignored");
            // Switched on when the device comes (the server loading it late, or the driver installed meanwhile).
            link->switchOnPending = true;
            return;
        }
        link->switchOnPending = false;
        link->retryWhenCaptureReturns = false;
        std::shared_ptr<stash::AudioDevice> preview = recordingSlice ? recordingSlice->state().selectedPreviewDevice()
                                                                     : nullptr;
        if (!preview)
            preview = stash::AudioDevice::proxiedDefaultSystemOutput();
        audioSwitcher->setAudioPreviewDevice(preview);

        MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
        if (!audioSwitcher->switchOutputToCaptureDevice(&error)) {
            log()->error("Could not enable application-audio capture: {}", error.localizedDescription());
            // The setting stays on; the user hears of each attempt that failed once. The capture device gone (or
            // going), its coming tries again.
            link->switchOnPending = !installedCaptureDevice();
            link->retryWhenCaptureReturns = !link->switchOnPending;
            Alert alert;
            alert.messageText = QCoreApplication::translate("AppAudio", "Could not enable application audio");
            alert.informativeText = error.localizedDescription();
            AlertPresenter::current()->present(alert, [](AlertResult) {});
        } else if (const auto physical = audioSwitcher->actualPhysicalPreviewOutputDevice()) {
            log()->verbose("Switched default output to {} and routing back to: {}", nameOf(captureDevice),
                           nameOf(physical));
        } else {
            log()->error("Switched default output to {}, but could not get the actual final preview audio device "
                         "from the switcher",
                         nameOf(captureDevice));
        }

        if (const auto session = audioSwitcher->playthroughSession()) {
            levelsMonitor->setLevelSources({session});
            levelsMonitor->start();
        } else {
            log()->error("Could not get an audio playthrough session from the Switcher, cannot do level monitoring");
        }
    }

    levelsMonitor->addListener(kLevelListenerId, [link](const std::vector<std::shared_ptr<AudioDevice>>&) {
        std::shared_lock lock(link->mutex);
        if (link->delegate)
            updateLevel(link);
    });
    audioSwitcher->setPreviewRunning(enabled);
}

void AppDelegate::updateAppAudioLevel() {
    if (const auto link = linkOf(this))
        updateLevel(link);
}

void AppDelegate::updateAppAudioMenuItems() {
    MBW_ASSERT_MAIN_QUEUE();
    const bool installed = installedCaptureDevice() != nullptr;
    QMenuBar* menu = mainMenu();
    if (!menu)
        return;
    if (QAction* item = findMenuWithTag(menu, kInstallAppAudioTag))
        item->setVisible(!installed);
    for (const int tag : {kUpgradeAppAudioTag, kUninstallAppAudioTag})
        if (QAction* item = findMenuWithTag(menu, tag))
            item->setVisible(installed);
}

void AppDelegate::installAppAudio() { showAudioDriverInstaller(); }

void AppDelegate::uninstallAppAudio() { showAudioDriverInstaller(); }

void AppDelegate::upgradeAppAudio() { checkForAudioDriverUpgrade(); }

void AppDelegate::showAudioDriverInstaller() {
    MBW_ASSERT_MAIN_QUEUE();
    const bool shown = withNewSheet(this, [](MBWNewHALDriverInstallerViewController& sheet, QWidget* root) {
        // The mode follows the driver, not the item chosen.
        if (installedCaptureDevice())
            sheet.setupForUninstall();
        sheet.presentAsSheet(root);
    });
    if (shown)
        updateAppAudioMenuItems();
}

void AppDelegate::checkForAudioDriverUpgrade() {
    MBW_ASSERT_MAIN_QUEUE();
    withNewSheet(this, [](MBWNewHALDriverInstallerViewController& sheet, QWidget* root) {
        sheet.checkForDriverUpgradeShowMessageIfNoUpgrade(true, root);
    });
}

// ---- The switcher's calls: the switcher handles each itself; the application takes no step.

void AppDelegate::lastSeenDefaultOutputDeviceIsNow(const std::shared_ptr<AudioDevice>&) {}

void AppDelegate::captureDisabledBecauseDriverDevicesAreGone() {}

void AppDelegate::captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(const MBWError&) {}

bool AppDelegate::previewDeviceHasGoneDoYouHaveAReplacement(std::shared_ptr<AudioDevice>&) { return false; }

void AppDelegate::failedToRestartPreviewWhileTryingToRecover(MBWError*) {}

void AppDelegate::playthroughFailedToStart(const MBWError&) {}

void AppDelegate::stateMachineStartingPausePreview(bool&) {}

void AppDelegate::coreAudioHasRestarted() {}

void AppDelegate::coreAudioRestartRecoveredSuccessfully() {}

} // namespace mbw

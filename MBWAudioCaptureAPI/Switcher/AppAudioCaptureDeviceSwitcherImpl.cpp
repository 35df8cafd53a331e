/*
 * Makes the application audio capture device the default output while capture is on, plays its
 * sound through to a real output, and puts the old default back afterwards. Switching on resolves
 * a real output, writes a record to disk, changes the default and then starts the playthrough, and
 * a failure on the way takes back the switch and the record. Notices of dead devices, device
 * changes and server restarts arrive on the main queue and feed a timer-driven state machine,
 * which waits for devices to return, then recovers or gives up. The switch-back device, the
 * physical output, the machine's state and the restart flag are shared by these paths without a
 * lock.
 */
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"

#include "MBWAudioCaptureAPI/DriverProperties/MBWAudioCaptureDevice.h"
#include "MBWAudioCaptureAPI/Switcher/OutputSwitchRecord.h"

#include "MBWStash/Audio/AudioDevice/AudioChannel.h"
#include "MBWStash/Audio/AudioDevice/AudioNotifications.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <QCoreApplication>

#include <any>
#include <cmath>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace mbw {

using platform::DispatchQueue;
using stash::OldLogCategory::kAppAudioCapture;
using stash::OldLogCategory::kAudio;

namespace {

// Gives UTF-8 bytes for the %s log formats, with a readable text for null. The pointer from
// constData() lives only as long as the returned array, so callers use it within one statement or
// keep the array, as registerWithAudioDaemon does for its callback.
QByteArray nameOf(const std::shared_ptr<AudioDevice>& device) {
    return device ? device->deviceName().toUtf8() : QByteArrayLiteral("(null)");
}

// Null counts as dead, so callers can pass the result of a lookup that may find nothing without a
// check of their own.
bool isAlive(const std::shared_ptr<AudioDevice>& device) { return device && device->isAlive(); }

// Two nulls are the same device and one null never equals a real device. isEqual is asked only
// when the pointers differ, since the model may hold two objects for one device.
bool sameDevice(const std::shared_ptr<AudioDevice>& a, const std::shared_ptr<AudioDevice>& b) {
    if (!a || !b)
        return !a && !b;
    return a == b || a->isEqual(b);
}

// The pointer form of any_cast gives null instead of throwing when the notification carries
// something else. The stored type must be exactly this shared_ptr type; the handlers return early
// on the null they get otherwise.
std::shared_ptr<AudioDevice> deviceFrom(const platform::Notification& notification) {
    if (const auto* device = std::any_cast<std::shared_ptr<AudioDevice>>(&notification.object))
        return *device;
    return nullptr;
}

// Both the start of a state machine timer and the later reading come from this one scheduler, so
// their difference is meaningful.
platform::Instant now() { return platform::Scheduler::defaultScheduler()->now(); }

} // namespace

// The device model holds its delegate weakly; this forwards to the switcher while it lives.
class AppAudioCaptureDeviceSwitcherImpl::DeviceDelegate final : public stash::AudioDeviceNotificationDelegate {
public:
    explicit DeviceDelegate(std::weak_ptr<AppAudioCaptureDeviceSwitcherImpl> owner) : owner_(std::move(owner)) {}
    // The locked pointer is held across the call, so the switcher cannot be destroyed while it
    // handles the change. Once its destructor has begun, lock() already fails and late notices are
    // dropped.
    void propertyChangedOnDevice(const std::shared_ptr<AudioDevice>& device, const QVariantMap& info) override {
        if (const auto owner = owner_.lock())
            owner->propertyChangedOnDevice(device, info);
    }

private:
    // Weak because the switcher owns this delegate: a shared pointer back would form a cycle, and
    // neither would be freed.
    std::weak_ptr<AppAudioCaptureDeviceSwitcherImpl> owner_;
};

// ---- creation

std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl>
AppAudioCaptureDeviceSwitcherImpl::create(bool monitorForAppTermination, Dependencies dependencies) {
    // Built in two steps because setUp hands out weak_from_this(), which is empty until a
    // shared_ptr owns the object. An instance made without this method would have no ping, no
    // observers and no playthrough engine.
    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> switcher(
        new AppAudioCaptureDeviceSwitcherImpl(monitorForAppTermination, std::move(dependencies)));
    switcher->setUp();
    return switcher;
}

AppAudioCaptureDeviceSwitcherImpl::AppAudioCaptureDeviceSwitcherImpl(bool monitorForAppTermination,
                                                                     Dependencies dependencies)
    : deps_(std::move(dependencies)), monitorForAppTermination_(monitorForAppTermination) {
    // An injected queue wins over the switcher's own serial one. By default the ping thus runs off
    // the main queue, and a slow driver does not hold up the rest of the switcher.
    pingQueue_ = deps_.pingQueue ? deps_.pingQueue : DispatchQueue::makeSerial("com.mossbrookware.appaudio.ping");
}

void AppAudioCaptureDeviceSwitcherImpl::setUp() {
    // The callbacks below capture this weak pointer because the switcher owns its observations. A
    // strong capture would let the switcher keep itself alive, and its destructor would not run.
    const std::weak_ptr<AppAudioCaptureDeviceSwitcherImpl> weak = weak_from_this();
    deviceDelegate_ = std::make_shared<DeviceDelegate>(weak);
    captureDevice_ = designatedApplicationAudioCaptureDevice();

    // The ping reads nothing of the switcher but the flag: the timer is destroyed first, waiting for a running ping.
    pingTimer_ = std::make_unique<MBWTimer2>([this] { sendPingToAudioDriver(); }, 2.0f, false, pingQueue_);
    pingTimer_->start();

    updateLastSeenNonCaptureDriverDeviceToDefaultOutput();
    makeDelegateOf(captureDevice_);
    MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Will use app-audio capture device: %s", nameOf(captureDevice_).constData());
    // Without a factory there is no engine. Most methods then do nothing with it, but
    // startPreviewToDevice reports an error, so switching on is undone again.
    playthrough_ = deps_.makePlaythrough ? deps_.makePlaythrough() : nullptr;
    audioPreviewDevice_ = AudioDevice::defaultOutputDevice();
    shouldSwitchBackToDefault_ = false;

    if (deps_.loginSession)
        observations_.push_back(deps_.loginSession->observeActivity([weak](bool active) {
            if (const auto self = weak.lock())
                active ? self->userSwitchedIn() : self->userSwitchedOut();
        }));

    auto& center = platform::NotificationCenter::defaultCenter();
    const auto main = DispatchQueue::main();
    // Registers a handler on the main queue and keeps the token in observations_. The handler gets
    // a plain reference to the switcher, valid only for the call because the wrapper holds the
    // lock just that long; it must not be stored.
    auto observe = [&](const QString& name, std::function<void(AppAudioCaptureDeviceSwitcherImpl&,
                                                               const platform::Notification&)> handler) {
        observations_.push_back(center.addObserver(name, nullptr, main,
                                                   [weak, handler](const platform::Notification& notification) {
                                                       if (const auto self = weak.lock())
                                                           handler(*self, notification);
                                                   }));
    };
    observe(stash::kAudioDriverDeviceGoneDead,
            [](auto& self, const auto& notification) { self.audioDeviceHasDied(deviceFrom(notification)); });
    observe(stash::kAudioDriverDeviceAliveAgain,
            [](auto& self, const auto& notification) { self.audioDeviceIsAlive(deviceFrom(notification)); });
    observe(stash::kCoreAudioDRestarted, [](auto& self, const auto&) { self.coreAudioHasReset(); });
    observe(stash::kAudioDevicesChanged, [](auto& self, const auto&) { self.audioDevicesChanged(); });
    // Posted by the driver installer on whatever thread finished the request: taken on the main queue like the rest.
    observe(stash::kNewHALDriverInstalled, [](auto& self, const auto&) { self.halDriverInstalledOrRemoved(); });
    observe(stash::kNewHALDriverUnInstalled, [](auto& self, const auto&) { self.halDriverInstalledOrRemoved(); });

    listenToSampleRateChangesOnMBWAudioCapture();
    // The constructor only stored the flag. The connection to the application's quit signal is
    // made by this call, which needs weak_from_this() and so could not run earlier.
    setMonitorForAppTerminationAndSwitchBackIfDetected(monitorForAppTermination_);
    MBWAudioCaptureDevice::maybeRestoreSampleRateFromPreferences();
}

// Stops the sources of callbacks first and the engine last. The default output is not put back
// here: an owner that lets a switched switcher go has to call switchOutputToPreviousDefaultDevice
// before. Otherwise the default stays on the capture device and the record stays on disk, which is
// the state putBackOutputLeftByGoneCopy looks for.
AppAudioCaptureDeviceSwitcherImpl::~AppAudioCaptureDeviceSwitcherImpl() {
    pingTimer_.reset();
    audioSystemStateTimer_.reset();
    observations_.clear();
    quitObservation_.cancel();
    stopListeningForSampleRateChanges();
    clearDelegateOf(captureDevice_);
    if (playthrough_) {
        playthrough_->setAudioTap(nullptr);
        playthrough_->stopPlaythrough();
    }
}

// Cancelling first keeps at most one connection however often this is called. Without a
// QCoreApplication the flag is stored but nothing is connected, so the call has to be repeated
// once the application object exists.
void AppAudioCaptureDeviceSwitcherImpl::setMonitorForAppTerminationAndSwitchBackIfDetected(bool monitor) {
    quitObservation_.cancel();
    monitorForAppTermination_ = monitor;
    if (!monitor || !QCoreApplication::instance())
        return;
    const std::weak_ptr<AppAudioCaptureDeviceSwitcherImpl> weak = weak_from_this();
    const auto connection = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [weak] {
        if (const auto self = weak.lock())
            self->appBeingClosed();
    });
    // The connection has no receiver object whose destruction would end it, so the disconnect is
    // kept in the cancellable and runs when monitoring is turned off or the switcher goes away.
    quitObservation_ = platform::AnyCancellable([connection] { QObject::disconnect(connection); });
}

std::shared_ptr<AudioDevice> AppAudioCaptureDeviceSwitcherImpl::designatedApplicationAudioCaptureDevice() {
    return AudioDevice::designatedApplicationAudioDevice();
}

// True when the default was already the capture device at the moment of switching on. Returning to
// it would change nothing, which is why deviceToRestore passes over such a device and looks for
// another.
bool AppAudioCaptureDeviceSwitcherImpl::deviceToSwitchBackToIsCaptureDevice() const {
    return canSwitch() && sameDevice(deviceToSwitchBackTo_, captureDevice_);
}

QString AppAudioCaptureDeviceSwitcherImpl::description() const {
    return QStringLiteral("Previous/preview device: %1, Current default: %2")
        .arg(QString::fromUtf8(nameOf(audioPreviewDevice_)), QString::fromUtf8(nameOf(AudioDevice::defaultOutputDevice())));
}

QString AppAudioCaptureDeviceSwitcherImpl::describeState(int state) {
    switch (state) {
    case kNotRunning:
        return QStringLiteral("[not running]");
    case kAllGood:
        return QStringLiteral("[all looks OK]");
    case kCaptureGone:
        return QStringLiteral("[capture device gone]");
    case kPreviewGone:
        return QStringLiteral("[preview device gone]");
    case kBothGone:
        return QStringLiteral("[capture & preview device gone]");
    default:
        return QStringLiteral("[Unknown State]");
    }
}

void AppAudioCaptureDeviceSwitcherImpl::makeDelegateOf(const std::shared_ptr<AudioDevice>& device) {
    if (device)
        device->setDelegate(deviceDelegate_);
}

// A device object about to leave captureDevice_ is cleared first; otherwise its later changes
// would still reach propertyChangedOnDevice, where sameDevice may take it for the current one.
void AppAudioCaptureDeviceSwitcherImpl::clearDelegateOf(const std::shared_ptr<AudioDevice>& device) {
    if (device)
        device->setDelegate({});
}

// ---- driver ping and sample rate

void AppAudioCaptureDeviceSwitcherImpl::sendPingToAudioDriver() {
    // Runs on the ping queue, so it reads nothing of the switcher that changes except this flag,
    // by an atomic load. With no live driver there is nothing to ping, and the tick ends without a
    // log entry.
    if (!pingMBWHAL_.load() || !deps_.sendPing || !isAlive(AudioDevice::mbwAudioCaptureHALDevice()))
        return;
    // Starts with an empty message so that a failure for which sendPing gives no reason can be
    // told apart below. A standard exception is turned into the same kind of failure, which keeps
    // it from escaping into the timer's queue.
    MBWError error = MBWError::errorWithMessage(QString());
    bool sent = false;
    try {
        sent = deps_.sendPing(&error);
    } catch (const std::exception& failure) {
        error = MBWError::errorWithMessage(QString::fromUtf8(failure.what()));
    }
    if (sent)
        return;
    if (!error.localizedDescription().isEmpty())
        MBW_APP_LOG_WITH(kAudio, 4, "Failed to pin MBW audio driver: %s", error.localizedDescription().toUtf8().constData());
    else
        MBW_APP_LOG_WITH(kAudio, 4, "%s", "Failed to pin MBW audio driver. No error provided");
}

// Can be called repeatedly: while a token is held nothing is added, so one change of rate is not
// saved twice. stopListeningForSampleRateChanges has to clear the token before another device can
// be listened to, as happens when the capture device dies.
void AppAudioCaptureDeviceSwitcherImpl::listenToSampleRateChangesOnMBWAudioCapture() {
    const auto driver = AudioDevice::mbwAudioCaptureHALDevice();
    if (!driver || sampleRateChangeToken_)
        return;
    // The listener captures nothing of the switcher, so it does no harm if it fires late. It hops
    // to the main queue because the property notice may come on another thread.
    sampleRateChangeToken_ = driver->addListenerForProperty(platform::AudioProperty::kNominalSampleRate, [](std::uint32_t) {
        DispatchQueue::main()->async([] { MBWAudioCaptureDevice::saveCurrentRateToPreferences(); });
    });
    MBW_APP_LOG_WITH(kAppAudioCapture, 3, "%s", "Started listening for changes to MBW Audio Capture sample rate");
}

void AppAudioCaptureDeviceSwitcherImpl::stopListeningForSampleRateChanges() {
    if (!sampleRateChangeToken_)
        return;
    // The token knows its device, also one the model has since replaced.
    if (const auto device = sampleRateChangeToken_->owningAudioDevice())
        device->removeListenerForToken(sampleRateChangeToken_);
    sampleRateChangeToken_.reset();
    MBW_APP_LOG_WITH(kAppAudioCapture, 3, "%s", "Stopped listening for changes to MBW Audio Capture sample rate");
}

// ---- last seen real output

void AppAudioCaptureDeviceSwitcherImpl::updateLastSeenNonCaptureDriverDevice(std::shared_ptr<AudioDevice> device) {
    // A null argument stands for the current default output. The method then keeps the device only
    // if it is no capture device, so lastSelectedNonSFOutputDevice_ remembers what the user
    // listened to even while the default is the capture device.
    if (!device)
        device = AudioDevice::defaultOutputDevice();
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Updating the last seen non capture device...");
    if (!device) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Not updating; because currentDefaultOutput == nil");
        return;
    }
    // In the middle of a server restart the default may change for reasons other than the user's
    // choice, so the last real output is left as it was.
    if (coreAudioRestartInProgress_) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Not updating because we're in the middle of a core audio restart");
        return;
    }
    if (device->isApplicationAudioCaptureDevice()) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Not updating; because currentDefaultOutput (%s) is a capture device",
                         nameOf(device).constData());
        return;
    }
    // Compared by ID: another object for the same ID keeps the stored one and posts no
    // notification, so observers hear only of real changes.
    if (lastSelectedNonSFOutputDevice_ && lastSelectedNonSFOutputDevice_->deviceID() == device->deviceID())
        return;
    MBW_APP_LOG_WITH(kAppAudioCapture, 3,
                     "Device '%s' isn't a capture driver device, remembering this as the last 'default' output",
                     nameOf(device).constData());
    lastSelectedNonSFOutputDevice_ = device;
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{kLastSeenDefaultOutputChanged, this, device, {}});
}

// ---- switching

void AppAudioCaptureDeviceSwitcherImpl::adoptCurrentCaptureDevice() {
    // A live capture device is kept even when the model now designates another. A dead or missing
    // one is replaced, with the delegate taken off the old object before it is put on the new one;
    // the sample rate listener is added only if none is held.
    if (isAlive(captureDevice_))
        return;
    const auto designated = designatedApplicationAudioCaptureDevice();
    if (!designated || designated == captureDevice_)
        return;
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Set the captureDevice to '%s' because it appears to have changed from: %s",
                     nameOf(designated).constData(), nameOf(captureDevice_).constData());
    clearDelegateOf(captureDevice_);
    captureDevice_ = designated;
    makeDelegateOf(captureDevice_);
    listenToSampleRateChangesOnMBWAudioCapture();
}

// Works in three stages: refusals that leave the output as it is, the change of the default, and
// the start of the preview. A failure in the later stages undoes the switch before returning
// false. True also means "already switched", in which case nothing is started again. The error
// pointer may be null, as userSwitchedIn passes it, so direct writes through it are guarded.
bool AppAudioCaptureDeviceSwitcherImpl::switchOutputToCaptureDevice(MBWError* error) {
    // The device model may have read the server since this switcher was made (at start, before the server
    // answered) without its notice having reached the main queue yet.
    adoptCurrentCaptureDevice();
    // A device the model still holds after the driver was removed is dead: there is nothing to switch to.
    if (!canSwitch() || !captureDevice_->isAlive()) {
        MBWError::create(error, QStringLiteral("Cannot switch the output, there is no audio capture driver installed"));
        return false;
    }
    // A running state machine may switch back or recover in a later step, and a new switch would
    // run into that. It has to be stopped first, as recoverMissingPreviewDevice does by switching
    // back.
    if (audioSystemState_ != kNotRunning) {
        MBWError::create(error, QStringLiteral("Cannot start audio preview; still trying to see what's up with the "
                                               "changing audio subsystem"));
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Audio system state != running. NOT SWITCHING.");
        return false;
    }
    if (!audioPreviewDevice_) {
        MBWError::create(error, QStringLiteral("No audioPreviewDevice has been set (it is nil). Cannot switch."));
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "No audio preview device has been set. NOT SWITCHING.");
        return false;
    }
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Not switched. Attempting to switch app-audio on...");
    if (isSwitched()) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 2, "Already switched to %s with a device to return to of '%s'. Ignoring request.",
                         nameOf(captureDevice_).constData(), nameOf(deviceToSwitchBackTo_).constData());
        return true;
    }

    // Read before the change, because afterwards the default is the capture device. It may be a
    // capture device even now, left there earlier; deviceToRestore then picks another.
    const auto previous = AudioDevice::defaultOutputDevice();
    const auto real = actualPreviewOutputDeviceForDevice(audioPreviewDevice_, true);
    // With nothing to hear it on, taking the default output would silence every application.
    if (!real) {
        MBWError::create(error, QStringLiteral("There is no output device to play application audio through to. "
                                               "Cannot switch."));
        MBW_APP_LOG_WITH(kAppAudioCapture, 1, "%s", "No real output device resolved. NOT SWITCHING.");
        return false;
    }
    // Remembered before the switch because, once switched, a proxy preview device is resolved
    // through the last seen real output and no longer through the default.
    updateLastSeenNonCaptureDriverDevice(real);
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Migrating real device properties to capture device...");
    migrateRealDevicePropertiesToCaptureDevice(real);

    // Set before the record is written, since writeOutputSwitchRecord asks deviceToRestore, which
    // looks at this field first.
    deviceToSwitchBackTo_ = previous;
    // Before the switch: a kill after it, or another copy starting meanwhile, finds the output held and by whom.
    writeOutputSwitchRecord();
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Making '%s' the default output, and remembering to switch back to: '%s'",
                     nameOf(captureDevice_).constData(), nameOf(previous).constData());
    MBWError defaultError = MBWError::errorWithMessage(QString());
    // At this point only the field and the record speak of a switch, so taking back those two is
    // enough; the preview has not been started.
    if (!captureDevice_->makeDefaultOutputDevice(&defaultError)) {
        deviceToSwitchBackTo_.reset();
        removeOwnOutputSwitchRecord();
        if (error)
            *error = defaultError;
        return false;
    }
    shouldSwitchBackToDefault_ = true;
    // Kept once the switch stands: the state machine watches whether this device is alive, volume
    // changes on the capture device are passed to it, and registerWithAudioDaemon sends its UID.
    actualPhysicalPreviewOutputDevice_ = real;

    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Starting audio preview...");
    MBWError previewError = MBWError::errorWithMessage(QString());
    if (!startPreviewToDevice(real, &previewError)) {
        // Switched with nothing audible: the user would hear silence. Put the output back and say why.
        switchOutputToPreviousDefaultDevice(true);
        if (error)
            *error = previewError;
        return false;
    }
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Registering with audio daemon...");
    // Comes last, so the daemon is told only of a switch whose preview has started.
    registerWithAudioDaemon();
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Returning success from switch");
    return true;
}

// An empty path turns the record off. When deviceToRestore finds nothing, the record is still
// written with no device UID, because it also tells other copies who holds the output; a later
// clean-up then picks an output itself. A failed write is only logged and does not stop the
// switch.
void AppAudioCaptureDeviceSwitcherImpl::writeOutputSwitchRecord() {
    if (deps_.outputSwitchRecordPath.isEmpty())
        return;
    OutputSwitchRecord record;
    record.owner = OutputSwitchOwner::thisProcess();
    if (const auto target = deviceToRestore())
        record.restoreDeviceUID = target->deviceUID();
    QString error;
    if (!record.write(deps_.outputSwitchRecordPath, &error))
        MBW_APP_LOG_WITH(kAppAudioCapture, 1, "Could not keep the record of the switch: %s", error.toUtf8().constData());
}

// Compares the owner first, so a record that another copy has written to the same path in the
// meantime stays in place.
void AppAudioCaptureDeviceSwitcherImpl::removeOwnOutputSwitchRecord() {
    const auto record = OutputSwitchRecord::read(deps_.outputSwitchRecordPath);
    if (record && record->owner == OutputSwitchOwner::thisProcess())
        OutputSwitchRecord::remove(deps_.outputSwitchRecordPath);
}

// Takes the model's preferred fallback if it is usable, else the first usable device in the order
// of the output list. Usable means alive, not a capture device and not the proxy, which only
// stands for whatever the default is. Null when no output passes.
std::shared_ptr<AudioDevice> AppAudioCaptureDeviceSwitcherImpl::bestRealOutput() {
    const auto real = [](const std::shared_ptr<AudioDevice>& device) {
        return isAlive(device) && !device->isApplicationAudioCaptureDevice() && !device->isProxyDefaultOutput();
    };
    if (const auto fallback = AudioDevice::firstNonAirplayAppleOutputDevice(); real(fallback))
        return fallback;
    for (const auto& device : AudioDevice::outputDevices())
        if (real(device))
            return device;
    return nullptr;
}

// Cleans up after a process that ended while it held the default output. It does nothing while
// this switcher is switched or while the record's owner still runs. Otherwise a default left on a
// capture device is moved to the recorded device or, failing that, to the best real one, even if
// no record exists. True means only that the default was really changed.
bool AppAudioCaptureDeviceSwitcherImpl::putBackOutputLeftByGoneCopy() {
    if (isSwitched())
        return false;
    const QString& path = deps_.outputSwitchRecordPath;
    // The default before the record: a copy writes its record before it switches, so a switch seen here has its
    // record on disk by now.
    const auto current = AudioDevice::defaultOutputDevice();
    const auto record = OutputSwitchRecord::read(path);
    // A record owned by this very process does not block the clean-up: the check above has shown
    // that nothing is switched here, so such a record is a leftover too.
    if (record && record->owner != OutputSwitchOwner::thisProcess() && record->owner.isRunning()) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 3, "The default output is held by process %d, which still runs",
                         int(record->owner.pid));
        return false;
    }
    bool restored = false;
    if (current && current->isApplicationAudioCaptureDevice()) {
        std::shared_ptr<AudioDevice> target;
        if (record && !record->restoreDeviceUID.isEmpty()) {
            target = AudioDevice::deviceForCoreAudioUID(record->restoreDeviceUID);
            // The recorded device may have changed since. If, say, the record names a headset that
            // is now unplugged, the target is dropped here and bestRealOutput chooses, for
            // instance, the built-in speakers.
            if (!isAlive(target) || target->isApplicationAudioCaptureDevice() || target->isProxyDefaultOutput())
                target.reset();
        }
        if (!target)
            target = bestRealOutput();
        if (target) {
            MBW_APP_LOG_WITH(kAppAudioCapture, 3,
                             "The default output was left on %s by a process that is gone; switching back to %s",
                             nameOf(current).constData(), nameOf(target).constData());
            MBWError error = MBWError::errorWithMessage(QString());
            restored = target->makeDefaultOutputDevice(&error);
            // The server may tell the new default a little later: a switch on meanwhile knows the real output.
            if (restored)
                updateLastSeenNonCaptureDriverDevice(target);
            if (!restored)
                MBW_APP_LOG_WITH(kAppAudioCapture, 1, "Could not switch the default output back to %s: %s",
                                 nameOf(target).constData(), error.localizedDescription().toUtf8().constData());
        } else {
            MBW_APP_LOG_WITH(kAppAudioCapture, 1, "The default output was left on %s, and there is no real output to "
                             "switch back to", nameOf(current).constData());
        }
    }
    // Removed whether or not the default was restored, since the holder it names no longer holds
    // anything. A further call then has no recorded device and goes straight to bestRealOutput.
    if (record)
        OutputSwitchRecord::remove(path);
    return restored;
}

// Tries four candidates in order: the default from before the switch, the last real output seen,
// the output being played to, and the model's fallback. For example, if the default was already
// the capture device when switching on and the speakers were seen last, the speakers are returned.
// Null when none is usable. The record on disk uses the same choice, so a later clean-up goes to
// the same place.
std::shared_ptr<AudioDevice> AppAudioCaptureDeviceSwitcherImpl::deviceToRestore() const {
    const auto usable = [](const std::shared_ptr<AudioDevice>& device) {
        return isAlive(device) && !device->isApplicationAudioCaptureDevice() && !device->isProxyDefaultOutput();
    };
    if (usable(deviceToSwitchBackTo_))
        return deviceToSwitchBackTo_;
    if (deviceToSwitchBackTo_)
        MBW_APP_LOG_WITH(kAppAudioCapture, 2,
                         "Not switching BACK to device: %s when turning off app audio. It's a capture device",
                         nameOf(deviceToSwitchBackTo_).constData());
    if (usable(lastSelectedNonSFOutputDevice_))
        return lastSelectedNonSFOutputDevice_;
    if (usable(actualPhysicalPreviewOutputDevice_))
        return actualPhysicalPreviewOutputDevice_;
    const auto fallback = AudioDevice::firstNonAirplayAppleOutputDevice();
    return usable(fallback) ? fallback : nullptr;
}

// Puts the default back, then stops the preview, signs off from the daemon and clears the switch.
// The order matters because deviceToRestore reads the fields that are reset further down. With
// force the checks on the current state are skipped, which the failure paths use to clean up. True
// means the steps were run, also when no real output was found to return to.
bool AppAudioCaptureDeviceSwitcherImpl::switchOutputToPreviousDefaultDevice(bool force) {
    // Asked for while the session is away, the switch back also stands when it is active again.
    audioPreviewDeviceBeforeUserSwitch_.reset();
    if (!force && (!canSwitch() || !isSwitched()))
        return false;
    // Only what this switcher switched is put back: a forced call while never switched leaves the default alone.
    if (deviceToSwitchBackTo_) {
        // Set even when the server already fell back to it: the server keeps the capture sink as the configured
        // default and would return to it when the sink comes back.
        if (const auto target = deviceToRestore()) {
            MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Switching default sound output back to %s", nameOf(target).constData());
            target->makeDefaultOutputDevice();
        } else {
            MBW_APP_LOG_WITH(kAppAudioCapture, 1, "%s", "No real output device to switch back to");
        }
    }
    stopPreview();
    // Tested while deviceToSwitchBackTo_ is still set, so a switch that was begun is signed off
    // even if isSwitched() no longer holds. A forced call with nothing switched leaves the daemon
    // and the record alone.
    if (isSwitched() || deviceToSwitchBackTo_) {
        unregisterFromAudioDaemon();
        removeOwnOutputSwitchRecord();
    }
    deviceToSwitchBackTo_.reset();
    actualPhysicalPreviewOutputDevice_.reset();
    shouldSwitchBackToDefault_ = false;
    // Nothing is left to watch: a running machine would read "not switched" as "devices back".
    stopAudioStateMachine(QStringLiteral("switched back"));
    return true;
}

// Has two ways of working. Where the capture monitor follows the volume, the capture device is
// held at full level and the user's settings stay on the real output; otherwise the real output's
// volume and mute are copied to the capture device, so the volume control shows the familiar level
// after the switch.
void AppAudioCaptureDeviceSwitcherImpl::migrateRealDevicePropertiesToCaptureDevice(const std::shared_ptr<AudioDevice>& real) {
    if (!real) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s",
                         "Not migrating; because no target device was return for self.actualPreviewOutputDevice");
        return;
    }
    if (captureMonitorFollowsVolume()) {
        // The monitor would carry the user's volume and mute into the recording: they stay on the real output.
        holdAtFullVolume(captureDevice_);
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Kept capture device at full volume; volume & mute stay on: %s",
                         nameOf(real).constData());
        return;
    }
    propagateVolumeFrom(real, captureDevice_);
    propagateMuteFrom(real, captureDevice_);
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Propagated volume & mute to capture device, from preview device: %s",
                     nameOf(real).constData());
}

// Reads one number from the source, its master volume or else the average of its channels, and
// writes it to the target. With channels at 0.4 and 0.6 and no master control, the target gets
// 0.5, so a left-right balance is not carried over. A value that is not finite is dropped, not
// written.
void AppAudioCaptureDeviceSwitcherImpl::propagateVolumeFrom(const std::shared_ptr<AudioDevice>& source,
                                                            const std::shared_ptr<AudioDevice>& target) {
    if (!source || !target)
        return;
    float volume = 0;
    QString notes;
    if (source->hasMasterOutputVolume()) {
        volume = source->outputVolume();
        notes = QStringLiteral("master output volume");
    } else {
        volume = source->averageOutputVolumeAcrossAllChannels();
        notes = QStringLiteral("average of %1 output channels").arg(source->playbackChannelCount());
    }
    if (!std::isfinite(volume))
        return;
    if (target->hasMasterOutputVolume()) {
        target->setOutputVolume(volume);
        MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Updated master playback volume on %s to %2.2lf (using %s)",
                         nameOf(target).constData(), double(target->outputVolume()), notes.toUtf8().constData());
        return;
    }
    // Without a master control only a device with exactly two channels is written, both with the
    // same value. Other layouts keep their volumes.
    const auto channels = target->playbackChannels();
    if (channels.size() == 2)
        for (const auto& channel : channels)
            channel->setOutputVolume(volume);
    MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Updated ch1&2 of %s to %2.2lf (using %s)", nameOf(target).constData(),
                     double(volume), notes.toUtf8().constData());
}

// Copies the mute state only when both devices have a master mute. If either lacks one, the target
// keeps its state.
void AppAudioCaptureDeviceSwitcherImpl::propagateMuteFrom(const std::shared_ptr<AudioDevice>& source,
                                                          const std::shared_ptr<AudioDevice>& target) {
    if (!source || !target || !source->hasMasterOutputMute() || !target->hasMasterOutputMute())
        return;
    const bool muted = source->muted();
    target->setMuted(muted);
    MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Updated master playback mute on %s to %d", nameOf(target).constData(),
                     int(muted));
}

// Answers yes unless the server is known to be PipeWire. Unknown hardware therefore counts as
// following the volume, and the capture device is then held at full level so that a recording is
// not turned down.
bool AppAudioCaptureDeviceSwitcherImpl::captureMonitorFollowsVolume() {
    const auto hardware = AudioDevice::hardware();
    return !hardware || hardware->serverKind() != platform::AudioServerKind::pipeWire;
}

// Writes only values that differ: volumes below 1.0 are raised, larger ones are left, and mute is
// lifted only if set. Each write may bring a property notice back to propertyChangedOnDevice, so
// needless writes would cause needless rounds.
void AppAudioCaptureDeviceSwitcherImpl::holdAtFullVolume(const std::shared_ptr<AudioDevice>& device) {
    if (!device)
        return;
    if (device->hasMasterOutputVolume()) {
        if (device->outputVolume() < 1.0f)
            device->setOutputVolume(1.0f);
    } else {
        for (const auto& channel : device->playbackChannels())
            if (channel->outputVolume() < 1.0f)
                channel->setOutputVolume(1.0f);
    }
    if (device->hasMasterOutputMute() && device->muted())
        device->setMuted(false);
}

namespace {

// Whether the device sits at full volume and unmuted, where holdAtFullVolume leaves it.
bool atFullVolume(const std::shared_ptr<AudioDevice>& device) {
    // A volume of 0.8 gives false and 1.0 gives true. A value that is not finite also gives true:
    // with no readable volume there is nothing to move to the real output. Mute makes the answer
    // false whatever the volume is.
    const float volume =
        device->hasMasterOutputVolume() ? device->outputVolume() : device->averageOutputVolumeAcrossAllChannels();
    return !(std::isfinite(volume) && volume < 1.0f) && !(device->hasMasterOutputMute() && device->muted());
}

} // namespace

// Passes volume and mute changes made on the capture device to the output the user hears. Where
// the monitor follows the volume, take a user who turns the capture device down to 0.4: the real
// output gets 0.4, the capture device goes back to 1.0, and the notice of that return finds it at
// full volume and ends there. Where it does not, the changed property is simply copied.
void AppAudioCaptureDeviceSwitcherImpl::propertyChangedOnDevice(const std::shared_ptr<AudioDevice>& device,
                                                                const QVariantMap& info) {
    if (!device || !sameDevice(device, captureDevice_) || !isSwitched())
        return;
    const std::uint32_t property = info.value(stash::kPropertyChangePropertyID).toUInt();
    if (property != platform::AudioProperty::kMute && property != platform::AudioProperty::kVolumeScalar)
        return;
    // The proxy "default output" now means the capture sink itself: the user's real output is the one played to.
    std::shared_ptr<AudioDevice> target = audioPreviewDevice_;
    if (!target || target->isProxyDefaultOutput() || target->isApplicationAudioCaptureDevice())
        target = actualPhysicalPreviewOutputDevice_;
    if (!captureMonitorFollowsVolume()) {
        if (property == platform::AudioProperty::kMute)
            propagateMuteFrom(captureDevice_, target);
        else
            propagateVolumeFrom(captureDevice_, target);
        return;
    }
    // The desktop's volume control acts on the default output, the capture sink, whose monitor would carry the
    // change into the recording. It goes to the real output instead, and the capture sink back to full volume.
    // Seen at full volume and unmuted, the change is that return (or nothing to move).
    if (atFullVolume(captureDevice_))
        return;
    // What the device shows now, not what the notice was about: notices of one change may come more than once.
    if (captureDevice_->hasMasterOutputMute() && captureDevice_->muted()) {
        // Held unmuted, the control offers only "mute": each use of it turns the real output's mute over.
        if (target && target->hasMasterOutputMute()) {
            target->setMuted(!target->muted());
            MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Updated master playback mute on %s to %d", nameOf(target).constData(),
                             int(target->muted()));
        }
    }
    const float volume = captureDevice_->hasMasterOutputVolume() ? captureDevice_->outputVolume()
                                                                 : captureDevice_->averageOutputVolumeAcrossAllChannels();
    // After a plain mute the capture device still stands at 1.0. Without this test that value
    // would be copied, and pressing "mute" would also set the real output to full volume.
    if (std::isfinite(volume) && volume < 1.0f)
        propagateVolumeFrom(captureDevice_, target);
    // Must come last: it overwrites the mute and volume that the lines above read from the capture
    // device.
    holdAtFullVolume(captureDevice_);
}

// ---- preview

std::shared_ptr<AudioDevice>
AppAudioCaptureDeviceSwitcherImpl::actualPreviewOutputDeviceForDevice(const std::shared_ptr<AudioDevice>& device,
                                                                      bool fallbackToFirstAppleDevice) const {
    // Turns the user's choice into the device that will actually play. A concrete device is
    // returned as it is, even when dead, so callers that need a live one check for themselves. The
    // proxy is resolved through the last real output or the current default. Suppose it is not
    // switched, the default is stuck on the capture device and the speakers were seen last and
    // live: the speakers are chosen.
    std::shared_ptr<AudioDevice> choice;
    if (device && device->isProxyDefaultOutput()) {
        // While switched, the default is the capture device. Playing to it would send the captured
        // sound back into the capture, so the last real output is taken.
        if (isSwitched()) {
            choice = lastSelectedNonSFOutputDevice_;
            MBW_APP_LOG_WITH(kAppAudioCapture, 4,
                             "Switched, so choosing previously selected default device (%s) as the actual",
                             nameOf(choice).constData());
        } else {
            choice = AudioDevice::defaultOutputDevice();
            MBW_APP_LOG_WITH(kAppAudioCapture, 4,
                             "Not switched and output is proxy: using the current default device (%s) as the actual",
                             nameOf(choice).constData());
            // The default still on the capture device (left there, or put back and not yet read back from the
            // server): the user's output is the last real one seen.
            if (choice && choice->isApplicationAudioCaptureDevice() && isAlive(lastSelectedNonSFOutputDevice_)) {
                choice = lastSelectedNonSFOutputDevice_;
                MBW_APP_LOG_WITH(kAppAudioCapture, 4, "The default is a capture device: using the last real one (%s)",
                                 nameOf(choice).constData());
            }
        }
    } else if (device) {
        choice = device;
        MBW_APP_LOG_WITH(kAppAudioCapture, 4,
                         "Asked to resolve '%s' to a physical device. It is a real device. Not substituting with "
                         "anything else.",
                         nameOf(device).constData());
    }
    if (!choice) {
        choice = lastSelectedNonSFOutputDevice_;
        MBW_APP_LOG_WITH(kAppAudioCapture, 2,
                         "Resolved device is nil, given someDevice: %s. Will try to use last seen output device: "
                         "'%s' as actual",
                         nameOf(device).constData(), nameOf(choice).constData());
    }
    // The last guard against returning a capture device: with the fallback, the model's own pick
    // replaces a missing or capture choice; without it, the caller gets null. The fallback can be
    // null too, so callers test the result.
    if (fallbackToFirstAppleDevice) {
        if (!choice || choice->isApplicationAudioCaptureDevice()) {
            MBW_APP_LOG_WITH(kAppAudioCapture, 2,
                             "Pick of '%s' was either nil or a 'driver' device, picking the first Apple output "
                             "device as actual",
                             nameOf(choice).constData());
            choice = AudioDevice::firstNonAirplayAppleOutputDevice();
        }
    } else if (choice && choice->isApplicationAudioCaptureDevice()) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 2,
                         "Fallback is disabled. Failed to find a real device for someDevice: %s. Returning nil",
                         nameOf(device).constData());
        return nullptr;
    }
    return choice;
}

// Keeps both the choice, which may be the proxy, and the device it means at present. The engine
// gets the resolved one, since the proxy would mean the capture device while switched. The default
// output itself is not touched.
void AppAudioCaptureDeviceSwitcherImpl::setPreviewAudioDevice(std::shared_ptr<AudioDevice> device) {
    // No choice is the default output, as the application switches on with: a preview device of none would make
    // a later recovery (after a server restart, or of a gone preview device) give up.
    if (!device)
        device = AudioDevice::proxiedDefaultSystemOutput();
    audioPreviewDevice_ = std::move(device);
    actualPhysicalPreviewOutputDevice_ = actualPreviewOutputDeviceForDevice(audioPreviewDevice_, true);
    if (playthrough_)
        playthrough_->setUserSpecifiedTargetAudioDevice(actualPhysicalPreviewOutputDevice_);
}

// Rebuilds the engine's devices from nothing, with the capture device as the source and the target
// as the output, then starts it. A failed start is reported twice, to the delegate and through
// error, which may be null; switching the output back is left to the caller.
bool AppAudioCaptureDeviceSwitcherImpl::startPreviewToDevice(const std::shared_ptr<AudioDevice>& target, MBWError* error) {
    if (!playthrough_) {
        MBWError::create(error, QStringLiteral("There is no playthrough engine"));
        return false;
    }
    // A running engine keeps its streams and its present target, and the request still succeeds.
    // Callers that need fresh streams, as after a device came back, call stopPreview first.
    if (playthrough_->isPlaythroughRunning()) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 2, "Request to %s ignored, playthrough is already running",
                         "startPreviewToDevice");
        return true;
    }
    // The tap is set before the start so that it also receives the first buffers. stopPreview has
    // taken it off the engine, so each start has to set it anew.
    setAudioTapOnPlaythrough();
    const auto source = designatedApplicationAudioCaptureDevice();
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Adding %s as the audo preview source", nameOf(source).constData());
    playthrough_->removeAllAudioDevices();
    if (source)
        playthrough_->addSourceAudioDevice(source);
    playthrough_->setUserSpecifiedTargetAudioDevice(target);
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Adding %s as the audo preview destination", nameOf(target).constData());
    MBWError failure = MBWError::errorWithMessage(QString());
    if (playthrough_->startPlaythrough(&failure)) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Audio playthrough started to: %s", nameOf(target).constData());
        return true;
    }
    MBW_APP_LOG_WITH(kAppAudioCapture, 1, "Unable to start audio playthrough: %s",
                     failure.localizedDescription().toUtf8().constData());
    if (delegate_)
        delegate_->playthroughFailedToStart(failure);
    if (error)
        *error = failure;
    return false;
}

// The tap is removed from the engine only; audioTap_ keeps the user's closure for the next start.
// Removing the devices as well means that a later start does not inherit an old source.
void AppAudioCaptureDeviceSwitcherImpl::stopPreview() {
    if (!playthrough_)
        return;
    playthrough_->setAudioTap(nullptr);
    playthrough_->stopPlaythrough();
    playthrough_->removeAllAudioDevices();
}

// Pauses or resumes the playthrough while the capture device stays the default output, so a paused
// preview is silent and feeds no tap. During a server restart the request is ignored, because the
// recovery starts the preview itself.
void AppAudioCaptureDeviceSwitcherImpl::setPreviewRunning(bool running) {
    if (!isSwitched() || coreAudioRestartInProgress_ || !playthrough_)
        return;
    if (running && !playthrough_->isPlaythroughRunning())
        startPreviewToDevice(actualPhysicalPreviewOutputDevice_);
    else if (!running && playthrough_->isPlaythroughRunning())
        stopPreview();
}

void AppAudioCaptureDeviceSwitcherImpl::setPreviewVolume(float volume) {
    if (playthrough_)
        playthrough_->setVolume(double(volume));
}

// Stores the closure and hands it to the engine at once, so a change takes effect while the
// preview runs. An empty closure removes the tap.
void AppAudioCaptureDeviceSwitcherImpl::setAudioTap(AudioTap tap) {
    audioTap_ = std::move(tap);
    setAudioTapOnPlaythrough();
}

void AppAudioCaptureDeviceSwitcherImpl::setAudioTapOnPlaythrough() {
    if (!playthrough_)
        return;
    if (!audioTap_) {
        playthrough_->setAudioTap(nullptr);
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Audio tap was removed");
        return;
    }
    // The closure is captured by copy, so a later change of audioTap_ does not touch the one the
    // engine may be calling. The engine's first argument is dropped, and a missing buffer is
    // passed on as it is, so the user's tap must accept an empty one.
    playthrough_->setAudioTap([tap = audioTap_](const QString&, const std::optional<platform::AudioBuffer>& buffer) {
        tap(buffer);
    });
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "Setup the playtrough audio-tap with user supplied closure");
}

// Null when there is no engine, and also when the engine offers no level readings. A non-null
// result shares ownership and keeps the engine alive beyond the switcher.
std::shared_ptr<LevelSource> AppAudioCaptureDeviceSwitcherImpl::playthroughSession() const {
    return std::dynamic_pointer_cast<LevelSource>(playthrough_);
}

// ---- daemon and versions

void AppAudioCaptureDeviceSwitcherImpl::registerWithAudioDaemon() {
    // Having no daemon is a normal case, not an error. The answer may come after this call has
    // returned, so the callback captures copies of the process ID and the device name and nothing
    // of the switcher. A refusal is logged and leaves the switch as it is.
    if (!deps_.daemon)
        return;
    const pid_t pid = ::getpid();
    const QByteArray capture = nameOf(captureDevice_);
    const QString uid = actualPhysicalPreviewOutputDevice_ ? actualPhysicalPreviewOutputDevice_->deviceUID() : QString();
    deps_.daemon->registerApp(QStringLiteral("registerWithAudioDaemon"), pid, uid,
                              [pid, capture](const std::optional<MBWError>& error) {
                                  if (!error)
                                      MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Registered our app PID %d with audio daemon",
                                                       int(pid));
                                  else
                                      MBW_APP_LOG_WITH(kAppAudioCapture, 1,
                                                       "Unable to inform the audio daemon that we switched to the "
                                                       "audio capture device %s. Error %s",
                                                       capture.constData(),
                                                       error->localizedDescription().toUtf8().constData());
                              });
}

// Like the registration, this does not wait for the answer: the callback holds only the process
// ID, so it can arrive after the switcher is gone.
void AppAudioCaptureDeviceSwitcherImpl::unregisterFromAudioDaemon() {
    if (!deps_.daemon)
        return;
    const pid_t pid = ::getpid();
    deps_.daemon->unregisterApp(QStringLiteral("unregisterFromAudioDaemon"), pid,
                                [pid](const std::optional<MBWError>& error) {
                                    if (!error)
                                        MBW_APP_LOG_WITH(kAppAudioCapture, 4,
                                                         "Deregistered our app PID %d with audio daemon", int(pid));
                                    else
                                        MBW_APP_LOG_WITH(kAppAudioCapture, 1,
                                                         "Unable to unregister from the audio daemon, could not "
                                                         "connect: %s",
                                                         error->localizedDescription().toUtf8().constData());
                                });
}

// Every failure, including a version of zero or below, becomes NaN. A comparison with NaN is
// false, so the test "onDisk > 0" in checkToSeeIfWeNeedToUpgrade sends all these cases down the
// other path without a separate check.
double AppAudioCaptureDeviceSwitcherImpl::versionOfBundleOnDisk() const {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const bool onDisk = deps_.isDaemonOnDisk && deps_.isDaemonOnDisk();
    if (!onDisk) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Could not find a bundle at %s. Cannot get version that way",
                         "the audio daemon's user unit");
        return kNaN;
    }
    const std::optional<double> version = deps_.daemonVersionOnDisk ? deps_.daemonVersionOnDisk() : std::nullopt;
    if (!version || !std::isfinite(*version) || *version <= 0) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Got bundle, but version is '%s', which isnt readable as a double",
                         version ? QByteArray::number(*version).constData() : "(none)");
        return kNaN;
    }
    return *version;
}

void AppAudioCaptureDeviceSwitcherImpl::getDriverVersionFromHAL(
    std::function<void(bool ok, double version, const std::optional<MBWError>& error)> done) {
    if (!done)
        return;
    // The model keeps a removed device as dead: only a live one counts as installed.
    if (!isAlive(AudioDevice::mbwAudioCaptureHALDevice())) {
        done(false, 0.0, std::nullopt);
        return;
    }
    if (!(deps_.isDaemonOnDisk && deps_.isDaemonOnDisk())) {
        done(true, 0.5, std::nullopt);
        return;
    }
    if (!deps_.daemon) {
        done(false, 0.2,
             MBWError::errorWithMessage(
                 QStringLiteral("Could not get remote proxy to talk to Audio Daemon. Error %1").arg("no connection")));
        return;
    }
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    deps_.daemon->daemonVersionNumber(QStringLiteral("getDriverVersionFromHAL:"),
                                      // The connection's error already says it could not reach the daemon.
                                      [shared](bool ok, double version, const std::optional<MBWError>& error) {
                                          // An error is passed on only with a failed answer, and
                                          // the failed answer's own version is replaced by 0.2, so
                                          // done never sees a half-valid pair.
                                          const std::optional<MBWError> reported = ok ? std::nullopt : error;
                                          DispatchQueue::main()->async([shared, ok, version, reported] {
                                              (*shared)(ok, ok ? version : 0.2, reported);
                                          });
                                      });
}

// Prefers the version found on disk, which needs no connection, and asks the driver and daemon
// only when none can be read. In the first case done is called before this method returns.
void AppAudioCaptureDeviceSwitcherImpl::checkToSeeIfWeNeedToUpgrade(
    std::function<void(bool shouldUpgrade, const std::optional<MBWError>& error)> done) {
    if (!done)
        return;
    const double onDisk = versionOfBundleOnDisk();
    if (onDisk > 0) {
        // Strictly greater, so equal versions ask for no upgrade: with 2.0 here, 2.0 on disk gives
        // no and 1.9 gives yes.
        const bool upgrade = MBWAudioCaptureAPIVersionNumber > onDisk;
        MBW_APP_LOG_WITH(kAudio, 3, "On disk version: %2.2lf. Our version: %2.2lf. Should upgrade?: %s", onDisk,
                         MBWAudioCaptureAPIVersionNumber, upgrade ? "Yes" : "No");
        done(upgrade, std::nullopt);
        return;
    }
    // The ok flag is not looked at: any positive version is compared, also the 0.5 and 0.2 that
    // getDriverVersionFromHAL gives without a real answer, and the error is then dropped. Only
    // 0.0, meaning no live driver, ends as "no upgrade".
    getDriverVersionFromHAL([done](bool, double version, const std::optional<MBWError>& error) {
        if (version > 0)
            done(MBWAudioCaptureAPIVersionNumber > version, std::nullopt);
        else
            done(false, error);
    });
}

// ---- events

void AppAudioCaptureDeviceSwitcherImpl::audioDeviceHasDied(const std::shared_ptr<AudioDevice>& device) {
    // For a capture device the listener is dropped, which frees the token so that
    // audioDeviceIsAlive can register again. The state machine is consulted for every device,
    // because the dead one may just as well be the output being played to.
    if (!device)
        return;
    if (device->isApplicationAudioCaptureDevice())
        stopListeningForSampleRateChanges();
    startOrStopAudioStateStateMachine();
}

// Only capture devices need work here: their delegate and sample rate listener are set up again.
// An output device that returns is noticed by the state machine, whose next step asks whether it
// is alive.
void AppAudioCaptureDeviceSwitcherImpl::audioDeviceIsAlive(const std::shared_ptr<AudioDevice>& device) {
    if (!device || !device->isApplicationAudioCaptureDevice())
        return;
    if (captureDevice_ && device->deviceUID() == captureDevice_->deviceUID())
        makeDelegateOf(captureDevice_);
    listenToSampleRateChangesOnMBWAudioCapture();
}

// A designated device that is missing leaves captureDevice_ on the old object. The state machine
// still sees the loss, because determineStateBasedOnDevices asks the model afresh and does not
// look at captureDevice_.
void AppAudioCaptureDeviceSwitcherImpl::audioDevicesChanged() {
    const auto designated = designatedApplicationAudioCaptureDevice();
    if (captureDevice_ && captureDevice_ != designated) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s",
                         "Removing the delegate from self.captureDevice, as it has changed to something else");
        clearDelegateOf(captureDevice_);
    }
    startOrStopAudioStateStateMachine();
    if (designated && (!captureDevice_ || designated->deviceID() != captureDevice_->deviceID())) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 4, "Set the captureDevice to '%s' because it appears to have changed from: %s",
                         nameOf(designated).constData(), nameOf(captureDevice_).constData());
        captureDevice_ = designated;
        makeDelegateOf(captureDevice_);
    }
}

// After a removal the model may designate no device, and captureDevice_ is then null, which
// makeDelegateOf accepts.
void AppAudioCaptureDeviceSwitcherImpl::halDriverInstalledOrRemoved() {
    captureDevice_ = designatedApplicationAudioCaptureDevice();
    makeDelegateOf(captureDevice_);
    listenToSampleRateChangesOnMBWAudioCapture();
}

// Several notices of one restart tell the delegate only once, because the flag stays set until the
// recovery or stopAudioStateMachine clears it. If devices are missing, the state machine takes
// over and schedules the recovery when they are back; if they look good already, it is scheduled
// here. When nothing is switched, the machine's stop clears the flag and nothing more happens.
void AppAudioCaptureDeviceSwitcherImpl::coreAudioHasReset() {
    if (!coreAudioRestartInProgress_) {
        if (delegate_)
            delegate_->coreAudioHasRestarted();
        coreAudioRestartInProgress_ = true;
    }
    startOrStopAudioStateStateMachine();
    // The devices already look good again, so no machine runs to notice; the playthrough died with the old
    // server's connection all the same.
    if (isSwitched() && audioSystemState_ == kNotRunning && coreAudioRestartInProgress_) {
        stopPreview();
        scheduleRecoveryFromCoreAudioDRestart();
    }
}

void AppAudioCaptureDeviceSwitcherImpl::userSwitchedOut() {
    if (!isSwitched())
        return;
    const auto preview = audioPreviewDevice_;
    switchOutputToPreviousDefaultDevice(false);
    // Set after the switch back, which clears this field itself. Set before it, userSwitchedIn
    // would find nothing to return to.
    audioPreviewDeviceBeforeUserSwitch_ = preview;
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "User switched out: switching back to default output device: <%s>",
                     nameOf(AudioDevice::defaultOutputDevice()).constData());
}

// Switches on again only if userSwitchedOut switched off; a switch back asked for in between has
// cleared the field. It is cleared here whatever the result, so a failed attempt is not repeated
// at the next session change.
void AppAudioCaptureDeviceSwitcherImpl::userSwitchedIn() {
    if (!audioPreviewDeviceBeforeUserSwitch_)
        return;
    audioPreviewDevice_ = audioPreviewDeviceBeforeUserSwitch_;
    switchOutputToCaptureDevice(nullptr);
    audioPreviewDeviceBeforeUserSwitch_.reset();
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "User switched in: switching back to capture device: <%s>",
                     nameOf(captureDevice_).constData());
}

// Switches back within the call: aboutToQuit comes as the main event loop is leaving, so work
// queued for later might not run.
void AppAudioCaptureDeviceSwitcherImpl::appBeingClosed() {
    if (!monitorForAppTermination_ || !isSwitched())
        return;
    MBW_APP_LOG_WITH(kAppAudioCapture, 4, "%s", "App being closed - switch back to other audio device");
    switchOutputToPreviousDefaultDevice(false);
}

// ---- state machine

std::pair<int, QString> AppAudioCaptureDeviceSwitcherImpl::determineStateBasedOnDevices() const {
    // Not being switched also reads as all good, so callers that react to "devices back" have to
    // test isSwitched() first. The capture device is looked up anew and may be a new object, while
    // the output is judged by the stored object.
    if (!isSwitched())
        return {kAllGood, QStringLiteral("not switched on")};
    const bool capture = isAlive(designatedApplicationAudioCaptureDevice());
    const bool preview = isAlive(actualPhysicalPreviewOutputDevice_);
    if (capture && preview)
        return {kAllGood, QStringLiteral("preview & capture devices are good")};
    if (capture)
        return {kPreviewGone, QStringLiteral("preview device have gone")};
    if (preview)
        return {kCaptureGone, QStringLiteral("capture device have gone")};
    return {kBothGone, QStringLiteral("both preview & capture device have gone")};
}

// The entry point for device events. It starts the machine only when it is switched, not yet
// running, and a device is missing; then it takes a step at once and does not wait for the first
// tick. With the machine not running and the devices good, that step changes nothing.
void AppAudioCaptureDeviceSwitcherImpl::startOrStopAudioStateStateMachine() {
    if (!isSwitched()) {
        stopAudioStateMachine(QStringLiteral("no longer started"));
        return;
    }
    if (audioSystemState_ == kNotRunning) {
        const auto [state, reason] = determineStateBasedOnDevices();
        if (state != kAllGood) {
            MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Starting audio system state machine because: %s",
                             reason.toUtf8().constData());
            // Held for the step: a delegate told of a give-up may let the switcher go, which then ends here.
            audioSystemStateTimer_ = std::make_unique<MBWTimer2>(
                [weak = weak_from_this()] {
                    if (const auto self = weak.lock())
                        self->audioSystemStateMachineStep();
                },
                1.0f, false, DispatchQueue::main());
            // The state is set together with the timer and before the delegate is called, so
            // switchOutputToCaptureDevice refuses from here on, also when the delegate calls it.
            audioSystemState_ = state;
            audioSystemStateTimer_->start();
            startNewStateMachineTimer(kAudioSystem_StateMachineStarted);
            // The device-gone limit runs from entering a bad state, also one that never changes.
            startNewStateMachineTimer(kAudioSystem_DeviceGoneWhileIdleTimerName);
            // The delegate may change this value. Left true, the preview stops while the devices
            // are missing; set to false, it keeps running and is started afresh once they are
            // back.
            bool pause = true;
            if (delegate_)
                delegate_->stateMachineStartingPausePreview(pause);
            if (pause)
                stopPreview();
        }
    }
    audioSystemStateMachineStep();
}

// The timer and audioSystemState_ go together, so the state returns to "not running" only if there
// was a timer. The time marks and the restart flag are cleared in any case. A recovery already
// scheduled then finds the flag cleared and does nothing.
void AppAudioCaptureDeviceSwitcherImpl::stopAudioStateMachine(const QString& reason) {
    if (audioSystemStateTimer_) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Audio state machine stopped with reason: %s", reason.toUtf8().constData());
        // Also from the timer's own tick, which then runs to its end.
        audioSystemStateTimer_.reset();
        audioSystemState_ = kNotRunning;
    }
    stateMachineTimers_.reset();
    coreAudioRestartInProgress_ = false;
}

// Gives nothing both when no timers exist and when this name has none; hasTimeElapsed treats the
// two alike and starts the timer.
std::optional<platform::Instant> AppAudioCaptureDeviceSwitcherImpl::stateMachineTimerFor(const QString& name) const {
    if (!stateMachineTimers_) {
        MBW_APP_LOG_WITH(kAppAudioCapture, 1,
                         "State machine timers not initialized!!! Can't return timer for %s if timer map is nil",
                         name.toUtf8().constData());
        return std::nullopt;
    }
    const auto found = stateMachineTimers_->find(name);
    if (found == stateMachineTimers_->end())
        return std::nullopt;
    return found->second;
}

// The first call for a name starts its clock and answers false, so a limit cannot pass before it
// was ever begun. The comparison is strict: with a limit of 5 seconds, a reading of exactly 5.0 is
// still false and 5.1 is true.
bool AppAudioCaptureDeviceSwitcherImpl::hasTimeElapsed(const QString& name, float maximumDuration) {
    const auto started = stateMachineTimerFor(name);
    if (!started) {
        startNewStateMachineTimer(name);
        return false;
    }
    const auto elapsed = now() - *started;
    return std::chrono::duration<double>(elapsed).count() > double(maximumDuration);
}

// A name already in use is overwritten, which starts its limit again from now.
void AppAudioCaptureDeviceSwitcherImpl::startNewStateMachineTimer(const QString& name) {
    if (!stateMachineTimers_)
        stateMachineTimers_.emplace();
    if (stateMachineTimers_->count(name))
        MBW_APP_LOG_WITH(kAppAudioCapture, 1, "Timer for %s already exists. Overwriting!!!", name.toUtf8().constData());
    (*stateMachineTimers_)[name] = now();
}

void AppAudioCaptureDeviceSwitcherImpl::audioSystemStateMachineStep() {
    // Not switched, "all good" would read as "devices back".
    if (!isSwitched()) {
        stopAudioStateMachine(QStringLiteral("no longer switched"));
        return;
    }
    const auto [state, reason] = determineStateBasedOnDevices();
    // The state above was read before this second look, so a device found alive by it counts from
    // the next step on.
    AudioDevice::checkForDevicesThatAreAliveOnceMore();
    const int current = audioSystemState_;

    if (current == kCaptureGone || current == kPreviewGone || current == kBothGone) {
        if (state == kAllGood) {
            if (coreAudioRestartInProgress_) {
                // The machine keeps running meanwhile and may come here on each step;
                // recoveryScheduled_ keeps that to one pending recovery. The machine is stopped by
                // the recovery itself when it succeeds, or by the switch back when it fails.
                scheduleRecoveryFromCoreAudioDRestart();
                return;
            }
            stopAudioStateMachine(QStringLiteral("both preview and/or capture devices reappeared. Great!"));
            // A preview the delegate kept running lost its streams with the device: start it afresh.
            stopPreview();
            // As when switching on: switched with no playthrough, the user would hear nothing.
            if (!startPreviewToDevice(actualPhysicalPreviewOutputDevice_))
                switchOutputToPreviousDefaultDevice(true);
            return;
        }
        if (state != current) {
            MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Waiting: state changed from %s -> %s. Timer NOT reset. Continuing to wait...",
                             describeState(current).toUtf8().constData(), describeState(state).toUtf8().constData());
            // Only the kind of loss changes, not the clock. If the capture device goes at 0
            // seconds and the output follows at 3, the limit still runs from 0, so devices that
            // come and go in turn cannot extend the wait while one is missing.
            audioSystemState_ = state;
        }
        if (!hasTimeElapsed(kAudioSystem_DeviceGoneWhileIdleTimerName, timeoutWaitingForIdleDeviceChange_))
            return;
        // Time is up. Without a capture device there is nothing to stay switched to, so the output
        // goes back and the delegate is told. If only the output is missing, another can take its
        // place.
        if (state == kCaptureGone || state == kBothGone) {
            switchOutputToPreviousDefaultDevice(true);
            if (delegate_)
                delegate_->captureDisabledBecauseDriverDevicesAreGone();
            stopAudioStateMachine(QStringLiteral("capture driver device has gone & hasn't come back."));
        } else {
            recoverMissingPreviewDevice();
        }
        return;
    }

    if (current == kAllGood) {
        if (state != kAllGood) {
            startNewStateMachineTimer(kAudioSystem_DeviceGoneWhileIdleTimerName);
            audioSystemState_ = state;
            MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Starting waiting (state:%s) because: %s",
                             describeState(state).toUtf8().constData(), reason.toUtf8().constData());
        } else if (hasTimeElapsed(kAudioSystem_StateMachineStarted, timeoutIfNothingHappens_)) {
            stopAudioStateMachine(QStringLiteral("started running but nothing happened in %1 seconds")
                                      .arg(double(timeoutIfNothingHappens_), 0, 'f', 2));
        }
    }
}

// Finds a new output, then switches back and on again with it. The delegate's replacement comes
// first, else the present choice is resolved. An unplugged headset, for example, resolves to
// itself and is dead, so the model's fallback output is taken. If that is null too, the switch on
// refuses and the delegate hears of the failure.
void AppAudioCaptureDeviceSwitcherImpl::recoverMissingPreviewDevice() {
    std::shared_ptr<AudioDevice> replacement;
    if (delegate_ && delegate_->previewDeviceHasGoneDoYouHaveAReplacement(replacement) && replacement)
        audioPreviewDevice_ = replacement;
    else
        audioPreviewDevice_ = actualPreviewOutputDeviceForDevice(audioPreviewDevice_, true);
    // The gone device itself resolves to itself: take the model's fallback output instead.
    if (audioPreviewDevice_ && !audioPreviewDevice_->isProxyDefaultOutput() && !audioPreviewDevice_->isAlive())
        audioPreviewDevice_ = AudioDevice::firstNonAirplayAppleOutputDevice();
    // Switching back stops the machine, so switching on is not refused for it.
    switchOutputToPreviousDefaultDevice(true);
    MBWError error = MBWError::errorWithMessage(QString());
    if (!switchOutputToCaptureDevice(&error) && delegate_)
        delegate_->failedToRestartPreviewWhileTryingToRecover(&error);
}

// Waits for the settle delay and then tries the recovery once on the main queue. On failure the
// output is put back before the delegate is told, so the delegate finds the switch already undone.
// The flag keeps repeated calls during the delay from queuing more attempts.
void AppAudioCaptureDeviceSwitcherImpl::scheduleRecoveryFromCoreAudioDRestart() {
    if (recoveryScheduled_)
        return;
    recoveryScheduled_ = true;
    const std::weak_ptr<AppAudioCaptureDeviceSwitcherImpl> weak = weak_from_this();
    // The server's devices come back one by one: look at them once it has settled, without holding the main thread.
    DispatchQueue::main()->asyncAfter(kRestartSettleDelay, [weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Cleared before the attempt, so a further restart noticed during it can schedule its own
        // recovery.
        self->recoveryScheduled_ = false;
        // During the delay the output may have been switched back or the restart closed by other
        // means. Recovering then would take the default output again against that decision.
        if (!self->coreAudioRestartInProgress_ || !self->isSwitched())
            return;
        MBWError error = MBWError::errorWithMessage(QString());
        if (self->recoverFromCoreAudioDRestart(&error)) {
            // Recovered, or told the delegate there is nothing to play to: with no machine to try again, the
            // restart is over.
            if (self->audioSystemState_ == kNotRunning)
                self->coreAudioRestartInProgress_ = false;
            return;
        }
        MBW_APP_LOG_WITH(kAppAudioCapture, 1, "Cannot recover from coreaudiod restart: %s",
                         error.localizedDescription().toUtf8().constData());
        self->switchOutputToPreviousDefaultDevice(true);
        if (self->delegate_)
            self->delegate_->captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(error);
    });
}

// True means the caller has nothing left to do, which covers three cases: no restart is pending,
// the preview runs again, or no output was found and the delegate was told. False leaves it to the
// caller to switch back. The steps repeat those of switching on, with deviceToSwitchBackTo_ kept
// from the original switch.
bool AppAudioCaptureDeviceSwitcherImpl::recoverFromCoreAudioDRestart(MBWError* error) {
    if (!coreAudioRestartInProgress_)
        return true;
    // The model hands out new device objects after a restart: take the current ones.
    if (const auto designated = designatedApplicationAudioCaptureDevice(); designated && designated != captureDevice_) {
        clearDelegateOf(captureDevice_);
        captureDevice_ = designated;
        makeDelegateOf(captureDevice_);
    }
    if (!isAlive(captureDevice_)) {
        MBWError::create(error, QStringLiteral("self.captureDevice is either nil or not alive. Cannot recover from "
                                               "coreaudiod restart"));
        return false;
    }
    // The proxy is let through without a test of life, since it only stands for another device;
    // what it stands for is resolved and checked below.
    if (!audioPreviewDevice_ || !(audioPreviewDevice_->isProxyDefaultOutput() || audioPreviewDevice_->isAlive())) {
        MBWError::create(error, QStringLiteral("self.audioPreviewDevice is either nil or not alive. Cannot recover "
                                               "from coreaudiod restart"));
        return false;
    }
    // Stopped first, because startPreviewToDevice returns at once while the engine runs and would
    // keep streams from before the restart.
    stopPreview();
    actualPhysicalPreviewOutputDevice_ = actualPreviewOutputDeviceForDevice(audioPreviewDevice_, true);
    if (!actualPhysicalPreviewOutputDevice_) {
        const MBWError failure = MBWError::errorWithMessage(
            QStringLiteral("Could not select a new actual physical output device for '%1'. Letting app device what "
                           "to do.")
                .arg(QString::fromUtf8(nameOf(audioPreviewDevice_))));
        if (delegate_)
            delegate_->captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(failure);
        return true;
    }
    migrateRealDevicePropertiesToCaptureDevice(actualPhysicalPreviewOutputDevice_);
    captureDevice_->makeDefaultOutputDevice();
    // As when switching on: without the playthrough the user would hear nothing, so this is no recovery.
    if (!startPreviewToDevice(actualPhysicalPreviewOutputDevice_, error))
        return false;
    registerWithAudioDaemon();
    shouldSwitchBackToDefault_ = true;
    // Written again because deviceToRestore may choose differently now: a device that did not
    // survive the restart is passed over, and the record should name one that can still be used.
    writeOutputSwitchRecord();
    stopAudioStateMachine(QStringLiteral("both preview and/or capture devices reappeared after a coreaudiod restart. Great!"));
    if (delegate_)
        delegate_->coreAudioRestartRecoveredSuccessfully();
    return true;
}

} // namespace mbw

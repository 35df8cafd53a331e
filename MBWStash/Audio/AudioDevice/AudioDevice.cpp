// The instance side of AudioDevice: set-up, identity, the wildcard listener and its dispatch, listener tokens, the
// property cache, liveness and making a device the default.
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/AudioDeviceModel.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"
#include "MBWStash/Alerts/MBWAlert.h"

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QCheckBox>
#include <QCoreApplication>

#include <algorithm>

namespace mbw::stash {

using detail::model;
using detail::utf8;
using platform::AudioDeviceId;
using platform::AudioHardwareError;
using platform::DispatchQueue;
using platform::NotificationCenter;
namespace AudioProperty = platform::AudioProperty;

// --- listener tokens

AudioPropertyListenerToken::AudioPropertyListenerToken(std::vector<std::uint32_t> propertyIDs,
                                                       const std::shared_ptr<AudioDevice>& device,
                                                       std::function<void(std::uint32_t)> block)
    : propertyIDs_(std::move(propertyIDs)), owner_(device), block_(std::move(block)) {}

bool AudioPropertyListenerToken::handles(std::uint32_t propertyID) const {
    return std::find(propertyIDs_.begin(), propertyIDs_.end(), propertyID) != propertyIDs_.end();
}

// Runs the block with callMutex_ held, so end() on another thread waits until a running call has
// finished. A call that arrives after end() returns without doing anything.
void AudioPropertyListenerToken::call(std::uint32_t propertyID) {
    std::function<void(std::uint32_t)> finished;
    {
        std::lock_guard lock(callMutex_);
        if (!active_)
            return;
        // Counts the calls in progress, nested ones included, and counts down on every way out,
        // also when the block throws.
        struct Depth {
            int& running;
            ~Depth() { --running; }
        } depth{++running_};
        block_(propertyID);
        // The block may have ended its own token. end() then sees running_ at 1 and leaves the
        // block in place, since destroying a function while it runs is not allowed; the outermost
        // call takes it out here. It is destroyed with finished, after the lock is released.
        if (!active_ && running_ == 1)
            finished = std::move(block_);
    }
}

void AudioPropertyListenerToken::end() {
    // Declared before the lock so that it is destroyed after the unlock: whatever the block
    // captured may run its destructors without callMutex_ held.
    std::function<void(std::uint32_t)> finished;
    std::lock_guard lock(callMutex_);
    active_ = false;
    if (running_ == 0)
        finished = std::move(block_);
}

void AudioPropertyListenerToken::removeFromOwningDevice() {
    // The pointer built here shares ownership of the device, not of the token, and merely points
    // at the token. That is enough because removeListenerForToken() compares addresses. If the
    // device is already gone, nothing is left to remove from.
    if (const auto device = owner_.lock())
        device->removeListenerForToken(std::shared_ptr<AudioPropertyListenerToken>(device, this));
}

// --- set-up

AudioDevice::AudioDevice() = default;

// Only stores the handles. Set-up is a separate step because weak_from_this(), which the listener
// needs, yields nothing until a shared_ptr owns the device.
AudioDevice::AudioDevice(AudioDeviceId id, std::shared_ptr<platform::AudioHardware> hardware)
    : hardware_(std::move(hardware)), hardwareId_(id), deviceID_(id) {}

AudioDevice::~AudioDevice() {
    // Ends the wildcard listener (a call running elsewhere finishes first).
    platform::AnyCancellable listener;
    {
        // The handle is moved out under the lock but destroyed after it, so a listener call that
        // needs mutex_ can finish.
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
    }
}

// The result of the set-up is not passed on: a device whose name or UID could not be read is still
// returned, with both left empty.
std::shared_ptr<AudioDevice> AudioDevice::create(AudioDeviceId id) {
    std::shared_ptr<AudioDevice> device(new AudioDevice(id, hardware()));
    device->setupUsingCoreAudioDevice();
    return device;
}

// Reads identity and master controls, then installs the wildcard listener. It can run again on the
// same object, as seeIfDeviceHasComeAliveAndGetNewDeviceID() does once the hardware ID has
// changed.
bool AudioDevice::setupUsingCoreAudioDevice() {
    if (!hardware_)
        return false;
    lastComputationTime_ = 0;
    const AudioDeviceId id = hardwareId();
    std::string name;
    std::string uid;
    try {
        name = hardware_->deviceName(id);
    } catch (const AudioHardwareError&) {
        STASH_LOG_APP(1, "Unable to get the name of the device with Audio Device ID %d", int(id));
        return false;
    }
    try {
        uid = hardware_->deviceUID(id);
    } catch (const AudioHardwareError&) {
        STASH_LOG_APP(1, "Unable to get the UID of the device with Audio Device ID %d", int(id));
        return false;
    }
    {
        // Reached only when both reads succeeded, so a failure leaves the earlier name and UID as
        // they were.
        std::lock_guard lock(identityMutex_);
        name_ = name;
        uid_ = uid;
    }
    STASH_LOG_AUDIO(4, "Device with name %s, setup to have uniqueID: %s", name.c_str(), uid.c_str());
    try {
        // Element 0 is the master. Each flag needs a control that exists and can also be set, so a
        // read-only master volume counts as none.
        hasMasterOutputVolume_ = hardware_->hasVolume(id, false, 0) && hardware_->volumeSettable(id, false, 0);
        hasMasterInputVolume_ = hardware_->hasVolume(id, true, 0) && hardware_->volumeSettable(id, true, 0);
        hasMasterOutputMute_ = hardware_->hasMute(id, false, 0) && hardware_->muteSettable(id, false, 0);
        // The old listener goes first, so that a repeated set-up does not deliver each change
        // twice and the new one is bound to the current hardware ID.
        removeNotificationListener();
        listenForNotifications();
        return true;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Could not setup new AudioDevice. Error during CA Access. Err: %d", error.status());
        return false;
    }
}

// --- identity and state

QString AudioDevice::deviceDescriptionAndID() const {
    return QString("%1 - %2 (id: %3)").arg(deviceName(), deviceUID()).arg(deviceID());
}

QString AudioDevice::deviceManufacturer() const {
    if (!hardware_)
        return "Unknown. No CADevice";
    try {
        return QString::fromStdString(hardware_->manufacturer(hardwareId()));
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to get the manufacturer of %s, error: %d", utf8(deviceName()).constData(),
                      error.status());
        return "Unknown";
    }
}

// Two distinct objects are equal only with the same dynamic type, device ID and UID. The same UID
// under IDs 41 and 57, as after a reconnect, is not equal.
bool AudioDevice::isEqual(const std::shared_ptr<AudioDevice>& other) const {
    if (!other)
        return false;
    if (other.get() == this)
        return true;
    if (typeid(*other) != typeid(*this)) {
        STASH_LOG_DEBUG(4, "%s not AudioDevice, %s - NO", utf8(other->description()).constData(),
                        utf8(description()).constData());
        return false;
    }
    return deviceID() == other->deviceID() && deviceUID() == other->deviceUID();
}

// Asks the hardware at each call and treats a failed query as not alive. The test flag overrides
// the hardware, which is how fakeCoreAudioDRestart() simulates a loss.
bool AudioDevice::isAlive() const {
    if (testMakeNotAlive_.load() || !hardware_)
        return false;
    try {
        return hardware_->isAlive(hardwareId());
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to see if device is alive. Error %d", error.status());
        return false;
    }
}

bool AudioDevice::isRunning() const {
    if (!hardware_)
        return false;
    try {
        return hardware_->isRunning(hardwareId());
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to see if device is running. Error %d", error.status());
        return false;
    }
}

bool AudioDevice::isAirPlay() const {
    if (!hardware_)
        return false;
    try {
        return hardware_->transport(hardwareId()) == platform::AudioTransport::airPlay;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to see if device is using AirPlay. Error %d", error.status());
        return false;
    }
}

bool AudioDevice::isProxyDefaultOutput() const {
    return proxiedDefaultSystemOutput().get() == this;
}

bool AudioDevice::isApplicationAudioCaptureDevice() const {
    return applicationAudioCaptureDeviceIDs().contains(deviceUID());
}

// The test flag only masks the result; deviceID_ keeps its value and shows again once the flag is
// cleared.
AudioDeviceId AudioDevice::deviceID() const { return testMakeIDGoZero_.load() ? 0 : deviceID_.load(); }

QString AudioDevice::deviceUID() const {
    std::lock_guard lock(identityMutex_);
    return QString::fromStdString(uid_);
}

QString AudioDevice::deviceName() const {
    std::lock_guard lock(identityMutex_);
    return QString::fromStdString(name_);
}

// The delegate is held weakly, so this may return null at any time; callers keep the returned
// pointer for as long as they use it.
std::shared_ptr<AudioDeviceNotificationDelegate> AudioDevice::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void AudioDevice::setDelegate(std::weak_ptr<AudioDeviceNotificationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

namespace {
// Shared by the output and input variants. Returns true once the hardware accepts the call;
// otherwise it logs, fills in the error and returns false.
bool makeDefault(const AudioDevice& device, bool input, MBWError* error) {
    const char* side = input ? "input" : "output";
    // ID 0 stands for no device, so it is turned down before the hardware is asked.
    if (device.deviceID() == 0) {
        STASH_LOG_APP(1, "We couldn't make %s the default %s device - the device ID is zero",
                      utf8(device.description()).constData(), side);
        MBWError::create(error, QString("We couldn't make %1 the default %2 device - the device ID is zero")
                                    .arg(device.description(), side));
        return false;
    }
    try {
        AudioDevice::hardware()->setDefaultDevice(input, false, device.deviceID());
        return true;
    } catch (const AudioHardwareError& failure) {
        const QString reason = QString("CoreAudio exception , code %1").arg(failure.status());
        STASH_LOG_APP(1, "Exception occured while attempting to set %s as the default %s device. %s",
                      utf8(device.description()).constData(), side, utf8(reason).constData());
        if (error)
            *error = MBWError("Audio", failure.status(),
                              QString("Could not make %1 the default %2 device: %3")
                                  .arg(device.description(), side, reason));
        return false;
    }
}
} // namespace

platform::CaptureDevicePtr AudioDevice::captureDeviceForAudioDevice() const {
    const QString uniqueID = captureDeviceUniqueIDForUID(deviceUID());
    if (uniqueID.isEmpty())
        return nullptr;
    return platform::CaptureDeviceRegistry::current()->deviceWithUniqueID(uniqueID);
}

// A null result has two causes. With no matching capture device, error is not touched, so callers
// must test the pointer and not rely on error alone.
std::shared_ptr<platform::CaptureDeviceInput> AudioDevice::inputDeviceForAudioDevice(platform::CaptureError* error) const {
    const auto device = captureDeviceForAudioDevice();
    if (!device)
        return nullptr;
    return platform::CaptureBackend::current()->makeInput(device, error);
}

// Off the main thread this returns before the alert has been shown. It does not look up the stored
// "do not show" choice itself.
void AudioDevice::showMakeDefaultWarning(const QString& text) {
    // Builds a deep copy of the text, since a plain QString copy may still point at raw data owned
    // by the caller, and the block may run after the caller has returned. The captured device
    // pointer keeps the device alive for the same reason.
    auto show = [device = shared_from_this(), text = QString(text.data(), text.size())] {
        const auto alert = MBWAlert::alertWithSingleButton(
            QCoreApplication::translate("Stash", "Unable to restore sound setting"),
            QCoreApplication::translate("Stash", "OK"),
            "Unable to set the default output device to %s (%s).  If you don't hear sound any more please check "
            "your system preferences",
            utf8(device->description()).constData(), utf8(text).constData());
        if (!alert)
            return;
        alert->setShowsSuppressionButton(true);
        alert->runModal();
        // The choice is saved whether or not the box is ticked, so a cleared box is recorded too.
        // Exceptions stop here, so that a failed save does not escape into the main queue.
        try {
            platform::UserDefaults::standard()->setValue(QString::fromLatin1(kDontShowPutBackOutputDeviceWarning),
                                                         alert->suppressionButton()->isChecked());
        } catch (const std::exception& error) {
            STASH_LOG_APP(1, "Could not keep the choice of the output device warning: %s", error.what());
        }
    };
    if (DispatchQueue::isMainThread())
        show();
    else
        DispatchQueue::main()->async(std::move(show));
}

bool AudioDevice::makeDefaultOutputDevice(MBWError* error) { return makeDefault(*this, false, error); }
bool AudioDevice::makeDefaultInputDevice(MBWError* error) { return makeDefault(*this, true, error); }

// --- listeners

std::shared_ptr<AudioPropertyListenerToken> AudioDevice::addListenerForProperty(std::uint32_t propertyID,
                                                                                std::function<void(std::uint32_t)> block) {
    return addListenerForProperties({propertyID}, std::move(block));
}

std::shared_ptr<AudioPropertyListenerToken>
AudioDevice::addListenerForProperties(std::vector<std::uint32_t> propertyIDs, std::function<void(std::uint32_t)> block) {
    // Needs a device owned by a shared_ptr. The list below holds the token strongly, so the block
    // stays registered even if the caller drops the returned token; it takes an explicit removal
    // to end it.
    auto token = std::make_shared<AudioPropertyListenerToken>(std::move(propertyIDs), shared_from_this(),
                                                              std::move(block));
    // Token lists are guarded by the model's mutex and not by the device's own mutex_.
    std::lock_guard lock(model().listenerTokensMutex);
    propertyListenerBlocks_.push_back(token);
    return token;
}

void AudioDevice::removeListenerForToken(const std::shared_ptr<AudioPropertyListenerToken>& token) {
    if (!token)
        return;
    // Holds the token until after end(). The argument may own only the device, as it does when it
    // comes from removeFromOwningDevice(), and erasing the list entry could then destroy the token
    // too early.
    std::vector<std::shared_ptr<AudioPropertyListenerToken>> removed;
    {
        std::lock_guard lock(model().listenerTokensMutex);
        auto& tokens = propertyListenerBlocks_;
        // Keeps the order of the others: removing B from A, B, C leaves A, C in the list and moves
        // B to removed. Matching is by address.
        const auto first = std::stable_partition(tokens.begin(), tokens.end(), [&](const auto& candidate) {
            return candidate.get() != token.get();
        });
        removed.assign(first, tokens.end());
        tokens.erase(first, tokens.end());
    }
    // Ended outside the lock: a call running elsewhere is waited for, and it may add or remove listeners.
    token->end();
}

void AudioDevice::listenForNotifications() {
    if (!hardware_)
        return;
    // The listener is stored in the device, so a strong pointer in its callback would form a cycle
    // and the device would never be destroyed.
    std::weak_ptr<AudioDevice> weakSelf = weak_from_this();
    auto listener = hardware_->addDeviceListener(
        hardwareId(), listenerQueue(), [weakSelf](const std::vector<platform::AudioPropertyAddress>& changes) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // One callback may carry several changes; each is dispatched on its own, in the order
            // given.
            for (const auto& change : changes)
                self->asyncPropertyListenerNotification(change.element, change.scope == platform::AudioScope::input,
                                                        change.selector);
        });
    // Receives any earlier listener so that it ends after mutex_ is released.
    platform::AnyCancellable previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(listener_);
        listener_ = std::move(listener);
        listenerInstalled_ = true;
    }
}

// Handle and flag change under one lock, so of two threads calling this only one gets the handle
// to cancel. Without an installed listener it does nothing, which is the case on the first set-up.
void AudioDevice::removeNotificationListener() {
    platform::AnyCancellable listener;
    {
        std::lock_guard lock(mutex_);
        if (!hardware_ || !listenerInstalled_)
            return;
        listener = std::move(listener_);
        listenerInstalled_ = false;
    }
    // Ended outside the device's lock: a listener call running now may need it.
    listener.cancel();
}

bool AudioDevice::listenerInstalled() const {
    std::lock_guard lock(mutex_);
    return listenerInstalled_;
}

void AudioDevice::notifyDelegateOfPropertyChange(const QVariantMap& info) {
    // Checked here to avoid queueing work for nobody, and again on the main queue because the
    // delegate may have gone by then.
    if (!delegate())
        return;
    std::weak_ptr<AudioDevice> weakSelf = weak_from_this();
    DispatchQueue::main()->async([weakSelf, info] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (const auto delegate = self->delegate())
            delegate->propertyChangedOnDevice(self, info);
    });
}

// Fans one property change out along two paths: the delegate and the device's own reactions on the
// main queue, and the matching token blocks on the global queue. No order holds between the two,
// so a token block may run before the cache is cleared.
void AudioDevice::asyncPropertyListenerNotification(std::uint32_t element, bool isInput, std::uint32_t propertyID) {
    const QVariantMap info{{kPropertyChangeChannelNumber, element},
                           {kPropertyChangeIsInput, isInput},
                           {kPropertyChangePropertyID, propertyID}};
    const QString name = nameForPropertyID(propertyID);
    // Overloads are left out here because the main-queue block logs them itself.
    if (propertyID != AudioProperty::kProcessorOverload)
        MBW_APP_LOG_WITH(OldLogCategory::kAudio | OldLogCategory::kDebug, 4, "Prop Notification: %s for %s",
                         utf8(name).constData(), utf8(deviceName()).constData());
    std::vector<std::shared_ptr<AudioPropertyListenerToken>> handlers;
    {
        // Takes a snapshot so that no block runs under the lock, where adding or removing a
        // listener would deadlock. A token found twice is kept once.
        std::lock_guard lock(model().listenerTokensMutex);
        for (const auto& token : propertyListenerBlocks_)
            if (token->handles(propertyID) && std::find(handlers.begin(), handlers.end(), token) == handlers.end())
                handlers.push_back(token);
    }
    const auto self = shared_from_this();
    DispatchQueue::main()->async([self, info, propertyID, name] {
        // This queues a further main-queue block, so the switch below has already run, and a stale
        // cache has been cleared, when the delegate is called.
        self->notifyDelegateOfPropertyChange(info);
        switch (propertyID) {
        case AudioProperty::kDeviceIsAlive:
            if (self->markAsDeadIfDeviceIsNotAlive())
                STASH_LOG_AUDIO(3, "%s has died. Marking as dead", utf8(self->deviceDescriptionAndID()).constData());
            // Cleared whether the device died or came back, since cached values may be out of date
            // in both cases.
            self->clearPropertiesCache();
            break;
        case AudioProperty::kStreams:
            self->clearPropertiesCache();
            break;
        case AudioProperty::kProcessorOverload:
            STASH_LOG_AUDIO(3, "Device %s reports kAudioDeviceProcessorOverload", utf8(self->deviceName()).constData());
            break;
        case AudioProperty::kVolumeScalar:
            // The extra hop puts these messages behind the delegate call queued above. Both keys
            // are sent because the side of the change is not looked at here.
            DispatchQueue::main()->async([self] {
                self->keyChanged_.send(QStringLiteral("volume"));
                self->keyChanged_.send(QStringLiteral("recordVolume"));
            });
            break;
        default:
            STASH_LOG_AUDIO(4, "Property %s changed on device %s. Send to delegate: %s", utf8(name).constData(),
                            utf8(self->deviceName()).constData(), self->delegate() ? "yes" : "none");
            break;
        }
    });
    // Each token gets its own block, so a slow listener need not hold up the others. A token ended
    // between the snapshot and this call is skipped by its own active_ check.
    for (const auto& token : handlers)
        DispatchQueue::global()->async([token, propertyID] { token->call(propertyID); });
}

QString AudioDevice::nameForPropertyID(std::uint32_t propertyID) {
    static const std::map<std::uint32_t, const char*> names{
        {AudioProperty::kDeviceIsAlive, "kAudioDevicePropertyDeviceIsAlive"},
        {AudioProperty::kDeviceIsRunning, "kAudioDevicePropertyDeviceIsRunning"},
        {AudioProperty::kStreams, "kAudioDevicePropertyStreams"},
        {AudioProperty::kVolumeScalar, "kAudioDevicePropertyVolumeScalar"},
        {AudioProperty::kMute, "kAudioDevicePropertyMute"},
        {AudioProperty::kNominalSampleRate, "kAudioDevicePropertyNominalSampleRate"},
        {AudioProperty::kName, "kAudioDevicePropertyDeviceName"},
        {AudioProperty::kDataSource, "kAudioDevicePropertyDataSource"},
        {AudioProperty::kPreferredChannelLayout, "kAudioDevicePropertyPreferredChannelLayout"},
        {AudioProperty::kProcessorOverload, "kAudioDeviceProcessorOverload"},
    };
    const auto found = names.find(propertyID);
    if (found != names.end())
        return found->second;
    // An ID outside the table is shown as a decimal number, for example [Unknown: '7'].
    return QString("[Unknown: '%1']").arg(propertyID);
}

// --- the property cache

std::optional<std::uint32_t> AudioDevice::cachedUInt32PropertyValueFor(const QString& name) const {
    // An empty optional means not cached, which keeps a cached 0 distinct. Unlike
    // haveCachedPropertyValueFor() this ignores the usePropertiesCache switch. The cache can be
    // cleared between the two calls, so callers must still handle an empty result.
    std::lock_guard lock(mutex_);
    const auto found = propertiesCache_.find(name);
    return found == propertiesCache_.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
}

bool AudioDevice::haveCachedPropertyValueFor(const QString& name) const {
    // With the cache switched off everything reads as not cached, although stored values stay in
    // the map.
    if (!model().usePropertiesCache.load())
        return false;
    std::lock_guard lock(mutex_);
    return propertiesCache_.count(name) > 0;
}

void AudioDevice::setCacheProperty(const QString& name, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    propertiesCache_[name] = value;
}

void AudioDevice::clearPropertyCacheWithName(const QString& name) {
    std::lock_guard lock(mutex_);
    propertiesCache_.erase(name);
}

void AudioDevice::clearPropertiesCache() {
    std::lock_guard lock(mutex_);
    propertiesCache_.clear();
}

// --- liveness

bool AudioDevice::isMarkedAsDead() const {
    // The mark is kept by UID, so it applies to every AudioDevice object with that UID.
    // identityMutex_ is taken inside deadMutex here; code holding identityMutex_ must therefore
    // not take deadMutex.
    std::lock_guard lock(model().deadMutex);
    return model().possiblyDead.count(deviceUID().toStdString()) > 0;
}

// True means the call may go ahead. It relies on the mark alone and does not query the hardware.
bool AudioDevice::debugProtectCallFromDeadDevice() const {
    if (!isMarkedAsDead())
        return true;
    STASH_LOG_APP(2, "Call being made, but device '%s' is not alive.", utf8(deviceName()).constData());
    return false;
}

// Returns true when the device is not alive. The marking is done once, but the notification is
// posted at each call for as long as the device stays dead.
bool AudioDevice::markAsDeadIfDeviceIsNotAlive() {
    if (isAlive())
        return false;
    if (!isMarkedAsDead())
        markDeviceAsNotAlive();
    const auto self = shared_from_this();
    DispatchQueue::main()->async([self] {
        NotificationCenter::defaultCenter().post(platform::Notification{kAudioDriverDeviceGoneDead, self.get(), self, {}});
    });
    return true;
}

void AudioDevice::markDeviceAsNotAlive() {
    const std::string uid = deviceUID().toStdString();
    {
        // The entry holds a strong pointer, so the device outlives its removal from the registry
        // below and can be found again when it returns.
        std::lock_guard lock(model().deadMutex);
        model().possiblyDead[uid] = shared_from_this();
    }
    // Taken only after deadMutex is released. refindDeviceIDBasedOnUID() takes registryMutex first
    // and deadMutex inside it, so nesting them the other way round here could deadlock.
    std::lock_guard lock(model().registryMutex);
    const auto found = model().registry.find(uid);
    // The entry goes only if it is this very object; another device registered under the same UID
    // stays.
    if (found != model().registry.end() && found->second.get() == this)
        model().registry.erase(found);
}

// The hardware may give a returning device a new ID while its UID stays the same, for example 41
// before and 57 after, so the UID is the search key.
bool AudioDevice::refindDeviceIDBasedOnUID() {
    if (!hardware_)
        return false;
    const std::string uid = deviceUID().toStdString();
    try {
        const AudioDeviceId found = hardware_->deviceForUID(uid);
        if (found == platform::kNoAudioDevice || !hardware_->isAlive(found))
            return false;
        hardwareId_ = found;
        if (!hardware_->isAlive(hardwareId()))
            return false;
        // The public ID changes only after the device has answered as alive under the new hardware
        // ID.
        deviceID_ = found;
        {
            // Registry entry and dead mark change with both locks held, so code that holds both
            // does not find the device listed as live and dead at once.
            std::lock_guard lock(model().registryMutex);
            model().registry[uid] = shared_from_this();
            std::lock_guard deadLock(model().deadMutex);
            model().possiblyDead.erase(uid);
        }
        return true;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Could not refind the device. Error during CA Access. Err: %d", error.status());
        return false;
    }
}

bool AudioDevice::seeIfDeviceHasComeAliveAndGetNewDeviceID() {
    try {
        if (!refindDeviceIDBasedOnUID())
            return false;
        // Must follow the refind, because it reads the name and installs the listener through the
        // new hardware ID. The cache goes last, since its values were read under the old ID.
        setupUsingCoreAudioDevice();
        clearPropertiesCache();
        return true;
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Could not refind the device: %s. Got error: %d", utf8(deviceUID()).constData(),
                      error.status());
        return false;
    }
}

// Plays a restart of the audio service on this device: not alive from about 1 s to 4 s after the
// call, and with ID 0 from about 2 s to 3 s within that span. The steps hold the device strongly,
// so it lives until the last one has run.
void AudioDevice::fakeCoreAudioDRestart() {
    const auto self = shared_from_this();
    const std::function<void()> steps[] = {
        [self] { self->setTestMakeNotAlive(true); },
        [self] { self->setTestMakeIDGoZero(true); },
        [self] { self->setTestMakeIDGoZero(false); },
        [self] { self->setTestMakeNotAlive(false); },
    };
    for (int step = 0; step < 4; ++step) {
        // The step is copied into the block because the array is gone before the first delay ends.
        // Each step is followed by a hardware notification, so that the change of state is
        // noticed.
        DispatchQueue::global()->asyncAfter(std::chrono::seconds(step + 1), [action = steps[step]] {
            action();
            AudioDevice::hardwarePropertyNotification(0);
        });
    }
}

} // namespace mbw::stash

// The class side of AudioDevice: the registry of one object per UID, the possibly-dead table, device lists and
// defaults, and the system listeners.
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/AudioDeviceModel.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/Capture/PulseSources.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace mbw::stash {

using platform::AudioDeviceId;
using platform::AudioHardwareError;
using platform::DispatchQueue;
using platform::NotificationCenter;

namespace detail {

// The static is built on first use, and the language guarantees that this happens once even when
// several threads arrive together.
Model& model() {
    // Never destroyed: devices and listeners may be used during static tear-down.
    static Model* shared = new Model();
    return *shared;
}

// Called after a device has been found alive again, sometimes with the registry lock held. It
// takes deadMutex itself, so the order is registry first, then dead table; taking them the other
// way round elsewhere could deadlock.
void announceRevival(const std::shared_ptr<AudioDevice>& device) {
    STASH_LOG_APP(3, "%s has come alive again", utf8(device->deviceDescriptionAndID()).constData());
    // Posted later on the main queue, so observers do not run inside the caller's locks. The
    // captured pointer keeps the device alive until then.
    DispatchQueue::main()->async([device] {
        NotificationCenter::defaultCenter().post(
            platform::Notification{kAudioDriverDeviceAliveAgain, device.get(), device, {}});
    });
    std::lock_guard lock(model().deadMutex);
    model().possiblyDead.erase(device->deviceUID().toStdString());
}

} // namespace detail

using detail::model;
using detail::utf8;

namespace {

// Read without a lock on the fast path of initialize; the release store there makes the hardware
// and queue set before it visible to a thread that sees true.
std::atomic<bool> gInitialized{false};
// Recursive because reinitialize holds it while it calls initialize, which locks it again.
std::recursive_mutex gInitMutex;

const char* const kOveltaCaptureUID = "OveltaAudioEngine:0";
const char* const kMBWCaptureUID = "MBWAudioCapture:3";

// The handles go into the caller's vector and keep the listeners running; reinitialize ends them
// by clearing it.
void installSystemListeners(const std::shared_ptr<platform::AudioHardware>& hardware,
                            const std::shared_ptr<DispatchQueue>& queue,
                            std::vector<platform::AnyCancellable>& listeners) {
    listeners.push_back(hardware->addSystemListener(queue, [](platform::AudioSystemEvent event) {
        switch (event) {
        case platform::AudioSystemEvent::devicesChanged:
            // A change of the device list leads to a full check of the known devices, as the event
            // does not say which one came or went.
            AudioDevice::hardwarePropertyNotification(0);
            break;
        case platform::AudioSystemEvent::serverRestarted:
            // The restart notice is handed to the main queue, whereas the default output notice
            // below is posted directly from the listener.
            DispatchQueue::main()->async([] {
                STASH_LOG_AUDIO(3, "coreaudiod was restarted");
                NotificationCenter::defaultCenter().post(kCoreAudioDRestarted);
            });
            break;
        case platform::AudioSystemEvent::defaultOutputChanged:
            NotificationCenter::defaultCenter().post(kAudioDevicesDefaultOutputChanged);
            break;
        // Deliberately no action: a change of the default input sends no notification from here.
        case platform::AudioSystemEvent::defaultInputChanged:
            break;
        }
    }));
}

// The registry's object for a UID, or one found in the possibly-dead table (revived when the hardware has it
// again): a UID has one object for the life of the process, also while its device is away. Registry lock held.
std::shared_ptr<AudioDevice> registeredOrDead(const std::string& uid) {
    auto& m = model();
    const auto found = m.registry.find(uid);
    if (found != m.registry.end())
        return found->second;
    std::shared_ptr<AudioDevice> dead;
    {
        // The table lock covers just the lookup. The copied pointer keeps the device valid while
        // the hardware is asked about it afterwards.
        std::lock_guard lock(m.deadMutex);
        const auto entry = m.possiblyDead.find(uid);
        if (entry != m.possiblyDead.end())
            dead = entry->second;
    }
    // A device that is still away is returned all the same, without an announcement. The result is
    // null only if the UID is in neither table, and that is the sign for makeOrReviveForID to
    // create one.
    if (dead && dead->seeIfDeviceHasComeAliveAndGetNewDeviceID())
        detail::announceRevival(dead);
    return dead;
}

} // namespace

// Nearly every entry point calls this first, so it must be cheap when done and harmless when
// repeated.
void AudioDevice::initialize() {
    if (gInitialized.load(std::memory_order_acquire))
        return;
    std::lock_guard init(gInitMutex);
    // Tested again under the lock, because another thread may have finished the set-up while this
    // one waited.
    if (gInitialized.load(std::memory_order_relaxed))
        return;
    auto& m = model();
    {
        std::lock_guard lock(m.setupMutex);
        // Filled in only if empty, so the hardware and queue handed to reinitialize are kept.
        if (!m.hardware)
            m.hardware = platform::AudioHardware::shared();
        if (!m.queue)
            m.queue = DispatchQueue::makeSerial(kListenerQueueLabel);
    }
    // Set before the proxy is asked, which initialises again on this thread.
    gInitialized.store(true, std::memory_order_release);
    // A failure here costs the proxy device alone; it is logged and the set-up goes on to the
    // listeners.
    try {
        proxiedDefaultSystemOutput();
    } catch (const std::exception& error) {
        STASH_LOG_APP(1, "Can't register fake audio devices, %s", error.what());
    }
    // Listeners come last: an event may arrive as soon as they exist, and by then the flag, the
    // hardware and the queue are in place.
    std::lock_guard lock(m.setupMutex);
    installSystemListeners(m.hardware, m.queue, m.systemListeners);
}

// Swaps the hardware under the model and starts afresh with empty tables and default switches. A
// null argument makes initialize use the shared hardware or build a new serial queue.
void AudioDevice::reinitialize(std::shared_ptr<platform::AudioHardware> hardware,
                               std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard init(gInitMutex);
    auto& m = model();
    // Listeners end first (a running one finishes), while the model is still whole for them.
    std::vector<platform::AnyCancellable> listeners;
    {
        std::lock_guard lock(m.setupMutex);
        // Moved out under the lock and cleared outside it. A running listener may call hardware(),
        // which needs setupMutex, and waiting for it with that mutex held would deadlock. The
        // initialized flag is still true here, so such a listener does not wait for gInitMutex
        // either.
        listeners.swap(m.systemListeners);
    }
    listeners.clear();
    std::map<std::string, std::shared_ptr<AudioDevice>> registry;
    std::map<std::string, std::shared_ptr<AudioDevice>> dead;
    {
        std::lock_guard lock(m.registryMutex);
        // The tables are emptied under their locks, but the devices live on in the local maps, so
        // their listeners are removed without either table locked.
        registry.swap(m.registry);
    }
    {
        std::lock_guard lock(m.deadMutex);
        dead.swap(m.possiblyDead);
    }
    for (auto* table : {&registry, &dead})
        for (const auto& [uid, device] : *table)
            device->removeNotificationListener();
    {
        std::lock_guard lock(m.setupMutex);
        m.hardware = std::move(hardware);
        m.queue = std::move(queue);
    }
    m.useNewHALDriver = true;
    m.usePropertiesCache = true;
    m.disappearCaptureDriver = false;
    // Lowered only after the new hardware and queue are stored, so the call below runs the whole
    // set-up again and creates a new proxy and new listeners.
    gInitialized.store(false, std::memory_order_release);
    initialize();
}

// Returns a shared pointer, so a caller's hardware object stays valid even if reinitialize
// replaces it meanwhile.
std::shared_ptr<platform::AudioHardware> AudioDevice::hardware() {
    initialize();
    std::lock_guard lock(model().setupMutex);
    return model().hardware;
}

std::shared_ptr<DispatchQueue> AudioDevice::listenerQueue() {
    initialize();
    std::lock_guard lock(model().setupMutex);
    return model().queue;
}

std::optional<QString> AudioDevice::findUIDForAudioDeviceID(AudioDeviceId id) {
    const auto hw = hardware();
    try {
        const auto ids = hw->deviceIds();
        // The id is looked up in the current list first, so one left over from a removed device
        // gives nullopt instead of a UID query for something that is gone.
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            return std::nullopt;
        return QString::fromStdString(hw->deviceUID(id));
    } catch (const AudioHardwareError& error) {
        STASH_LOG_AUDIO(2, "Could not read the UID of device %u, error: %d", id, error.status());
        return std::nullopt;
    }
}

// Ids can change when a device returns, UIDs identify it. The id is therefore turned into a UID
// before the registry is asked.
std::shared_ptr<AudioDevice> AudioDevice::deviceForCoreAudioID(AudioDeviceId id) {
    const auto uid = findUIDForAudioDeviceID(id);
    if (!uid) {
        STASH_LOG_AUDIO(2, "Could not find a device uniqueID for device with id: %ld", long(id));
        return nullptr;
    }
    return makeOrReviveForID(id, *uid);
}

std::shared_ptr<AudioDevice> AudioDevice::makeOrReviveForID(AudioDeviceId id, const QString& uid) {
    auto& m = model();
    // Held from the lookup to the insertion, so two threads asking for the same new device cannot
    // create two objects for one UID.
    std::lock_guard lock(m.registryMutex);
    if (auto existing = registeredOrDead(uid.toStdString()))
        return existing;
    auto device = create(id);
    const std::string key = device->deviceUID().toStdString();
    m.registry[key] = device;
    STASH_LOG_DEBUG(3, "Added %s - it's alive!", utf8(device->deviceName()).constData());
    return device;
}

std::shared_ptr<AudioDevice> AudioDevice::deviceForCoreAudioUID(const QString& uid) {
    if (uid.isEmpty())
        return nullptr;
    initialize();
    {
        // Released before the hardware is queried. If another thread registers the device in that
        // gap, makeOrReviveForID finds it when it looks again under the lock.
        std::lock_guard lock(model().registryMutex);
        if (auto existing = registeredOrDead(uid.toStdString()))
            return existing;
    }
    AudioDeviceId id = platform::kNoAudioDevice;
    try {
        id = hardware()->deviceForUID(uid.toStdString());
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Could not look up the audio device %s, error: %d", utf8(uid).constData(), error.status());
        return nullptr;
    }
    if (id == platform::kNoAudioDevice)
        return nullptr;
    return deviceForCoreAudioID(id);
}

// A pure lookup in the registry: it creates nothing, does not consult the possibly-dead table and
// returns null for a UID not registered.
std::shared_ptr<AudioDevice> AudioDevice::lookupDeviceSingletonByDeviceUID(const QString& uid) {
    initialize();
    std::lock_guard lock(model().registryMutex);
    const auto found = model().registry.find(uid.toStdString());
    return found == model().registry.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<AudioDevice>> AudioDevice::devices(bool input) {
    const auto hw = hardware();
    std::vector<std::shared_ptr<AudioDevice>> result;
    std::vector<AudioDeviceId> ids;
    try {
        ids = hw->deviceIds();
    } catch (const AudioHardwareError& error) {
        STASH_LOG_AUDIO(2, "Error getting the device list, error: %d", error.status());
        return result;
    }
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const AudioDeviceId id = ids[index];
        // The try sits inside the loop, so a device that fails or vanishes during the walk is
        // skipped and the others are still listed.
        try {
            // Devices without streams on the wanted side are left out; one with both sides appears
            // in the input list and in the output list.
            if (id == platform::kNoAudioDevice || hw->streamCount(id, input) == 0)
                continue;
            if (auto device = deviceForCoreAudioID(id)) {
                // The results are dropped on purpose. The calls build the channel lists and fill
                // the cached counts before the device is handed out.
                device->recordingChannelCount();
                device->playbackChannelCount();
                result.push_back(std::move(device));
            } else {
                STASH_LOG_AUDIO(2, "Attempted to get device ID %u (%s), got nil back", id,
                                hw->deviceName(id).c_str());
            }
        } catch (const AudioHardwareError&) {
            STASH_LOG_AUDIO(2, "Error getting device at index %d", int(index));
        }
    }
    return result;
}

namespace {
std::shared_ptr<AudioDevice> defaultDevice(bool input, bool system, const char* what) {
    AudioDeviceId id = platform::kNoAudioDevice;
    try {
        id = AudioDevice::hardware()->defaultDevice(input, system);
    } catch (const AudioHardwareError& error) {
        STASH_LOG_APP(1, "Unable to read the %s device, error: %d", what, error.status());
        return nullptr;
    }
    // No default device is a normal state and gives null without a log line, unlike a failed read.
    return id == platform::kNoAudioDevice ? nullptr : AudioDevice::deviceForCoreAudioID(id);
}
} // namespace

std::shared_ptr<AudioDevice> AudioDevice::defaultOutputDevice() { return defaultDevice(false, false, "default output"); }
std::shared_ptr<AudioDevice> AudioDevice::defaultInputDevice() { return defaultDevice(true, false, "default input"); }
std::shared_ptr<AudioDevice> AudioDevice::systemOutputDevice() { return defaultDevice(false, true, "system output"); }

std::shared_ptr<DefaultSystemOutputAudioDevice> AudioDevice::proxiedDefaultSystemOutput() {
    initialize();
    auto& m = model();
    // Covers search and insertion, so there is one proxy. An entry of another type under this UID
    // is replaced by a new proxy.
    std::lock_guard lock(m.registryMutex);
    const auto found = m.registry.find(detail::kProxyUID);
    if (found != m.registry.end())
        if (auto proxy = std::dynamic_pointer_cast<DefaultSystemOutputAudioDevice>(found->second))
            return proxy;
    auto proxy = DefaultSystemOutputAudioDevice::create(QCoreApplication::translate("Stash", "Default Output"));
    m.registry[detail::kProxyUID] = proxy;
    return proxy;
}

QString AudioDevice::captureDeviceUniqueIDForUID(const QString& uid) {
    const std::optional<std::string> serverName = platform::serverNameForDeviceUID(uid.toStdString());
    // A UID without a server name has no capture id, and the caller gets a null string.
    if (!serverName)
        return QString();
    return platform::PulseSources::uniqueID(QString::fromStdString(*serverName));
}

QString AudioDevice::uidForCaptureDeviceUniqueID(const QString& captureDeviceUniqueID) {
    static const QString prefix = platform::PulseSources::uniqueID(QString());
    // The way back from captureDeviceUniqueIDForUID. An id without the prefix, or with nothing
    // after it, is returned unchanged, so a value that already is a UID passes through.
    if (!captureDeviceUniqueID.startsWith(prefix) || captureDeviceUniqueID.size() == prefix.size())
        return captureDeviceUniqueID;
    return QString::fromStdString(
        platform::deviceUIDForServerName(captureDeviceUniqueID.mid(prefix.size()).toStdString()));
}

QStringList AudioDevice::applicationAudioCaptureDeviceIDs() { return {kOveltaCaptureUID, kMBWCaptureUID}; }

std::shared_ptr<AudioDevice> AudioDevice::oveltaAudioCaptureDevice() {
    initialize();
    // With the switch set by debugToggleExistenceOfAudioCaptureDriver, the device is reported as
    // absent even if the hardware has it.
    if (model().disappearCaptureDriver.load())
        return nullptr;
    return deviceForCoreAudioUID(kOveltaCaptureUID);
}

std::shared_ptr<AudioDevice> AudioDevice::mbwAudioCaptureHALDevice() {
    initialize();
    if (model().disappearCaptureDriver.load())
        return nullptr;
    return deviceForCoreAudioUID(kMBWCaptureUID);
}

// The newer device is tried only when its switch is on, and if it cannot be found the other one is
// used, so the switch states a preference and not a demand.
std::shared_ptr<AudioDevice> AudioDevice::designatedApplicationAudioDevice() {
    if (willUseNewMBWAudioHALDriver())
        if (auto device = mbwAudioCaptureHALDevice())
            return device;
    return oveltaAudioCaptureDevice();
}

void AudioDevice::useTheNewMBWAudioHALCaptureDevicePlease() { model().useNewHALDriver = true; }
void AudioDevice::dontUseTheNewMBWAudioHALCaptureDevicePlease() { model().useNewHALDriver = false; }
bool AudioDevice::willUseNewMBWAudioHALDriver() { return model().useNewHALDriver.load(); }
void AudioDevice::setUsePropertiesCache(bool use) { model().usePropertiesCache = use; }

std::shared_ptr<AudioDevice> AudioDevice::firstNonAirplayAppleOutputDevice() {
    const QRegularExpression expression("(apple|builtinspeakerdevice)", QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        STASH_LOG_APP(1, "Reg ex didn't compile cannot match apple devices: %s",
                      utf8(expression.errorString()).constData());
    // The name pattern matches no audio server's names here ("alsa_output.pci-0000_00_1f.3.analog-stereo"): past
    // it, the choice follows the transport the hardware reports, the built-in output first, then any other
    // device with a physical connection. Never a capture sink, a virtual device or one over the network.
    std::shared_ptr<AudioDevice> builtIn;
    std::shared_ptr<AudioDevice> physical;
    const auto hardware = AudioDevice::hardware();
    for (const auto& device : outputDevices()) {
        if (device->isAirPlay() || device->isApplicationAudioCaptureDevice())
            continue;
        // A match on the UID ends the search at once, even if a built-in device was noted earlier.
        // It comes after the exclusions above, so a capture device cannot win by its name.
        if (expression.isValid() && expression.match(device->deviceUID()).hasMatch())
            return device;
        if (!hardware || !device->hasHardwareObject())
            continue;
        platform::AudioTransport transport = platform::AudioTransport::unknown;
        try {
            transport = hardware->transport(device->hardwareId());
        } catch (const AudioHardwareError& error) {
            STASH_LOG_APP(1, "Unable to get the transport type of %s. Error %d",
                          utf8(device->deviceDescriptionAndID()).constData(), error.status());
            // A device whose transport cannot be read is passed over, not treated as physical.
            continue;
        }
        switch (transport) {
        case platform::AudioTransport::builtIn:
            // Keeps the first of its kind, so the order of the device list decides between equals.
            // The loop goes on, as a later device may still match by UID.
            if (!builtIn)
                builtIn = device;
            break;
        case platform::AudioTransport::pci:
        case platform::AudioTransport::usb:
        case platform::AudioTransport::bluetooth:
            if (!physical)
                physical = device;
            break;
        case platform::AudioTransport::unknown:
        case platform::AudioTransport::virtualDevice:
        case platform::AudioTransport::network:
        case platform::AudioTransport::airPlay: break;
        }
    }
    // A USB device listed before the built-in one still loses to it. Null means that no device
    // qualified.
    return builtIn ? builtIn : physical;
}

void AudioDevice::debugToggleExistenceOfAudioCaptureDriver() {
    initialize();
    model().disappearCaptureDriver = !model().disappearCaptureDriver.load();
    // The hardware did not change, so no system event will follow; observers have to be told here
    // to read the devices again.
    NotificationCenter::defaultCenter().post(kAudioDevicesChanged);
}

// Goes through the known devices in two steps, marks the ones that are gone and then looks for
// returned ones. The selector serves the log line alone.
void AudioDevice::hardwarePropertyNotification(std::uint32_t selector) {
    initialize();
    auto& m = model();
    {
        std::lock_guard lock(m.registryMutex);
        // Walks a copy, because marking a device as dead may change the registry during the loop.
        // The copy also keeps the devices alive; the count test below skips those removed
        // meanwhile.
        const auto entries = m.registry;
        for (const auto& [uid, device] : entries) {
            if (!m.registry.count(uid))
                continue;
            if (device->markAsDeadIfDeviceIsNotAlive())
                STASH_LOG_APP(3, "%s (%s/%u) has died", utf8(device->description()).constData(),
                              std::to_string(selector).c_str(), device->deviceID());
        }
        checkForDevicesThatAreAliveOnceMore();
    }
    // Posted after the registry lock is released, so an observer that waits for another thread
    // using the registry does not block it.
    NotificationCenter::defaultCenter().post(kAudioDevicesChanged);
}

void AudioDevice::checkForDevicesThatAreAliveOnceMore() {
    initialize();
    // Collected into a list first, because announceRevival erases the entry from the table, which
    // would break a loop running over the table itself.
    std::vector<std::shared_ptr<AudioDevice>> dead;
    {
        std::lock_guard lock(model().deadMutex);
        for (const auto& [uid, device] : model().possiblyDead)
            dead.push_back(device);
    }
    for (const auto& device : dead)
        if (device->seeIfDeviceHasComeAliveAndGetNewDeviceID())
            detail::announceRevival(device);
}

} // namespace mbw::stash

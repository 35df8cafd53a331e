/*
 * Keeps a scripted set of audio devices in memory and answers the AudioHardware interface from it,
 * so a test can add, remove and change devices without a server. Scripting methods find a device
 * by UID, dead or alive, while the interface's per-device calls go by numeric id and mostly
 * through live(), which refuses dead ones. State sits behind mutex_; a change is made under the
 * lock and the listeners are notified after it is released. Most interface calls begin with
 * enter(), which counts them and throws any failure scripted for that name, before state is read
 * or changed. Captures are Tap records that feedSamples() serves through their queues.
 */
#include "Platform/AudioHardware/FakeAudioHardware.h"

#include "Platform/Media/HostClock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {

// One running capture, shared by taps_, the cancel token and the work already queued for it. It
// stores the device's UID rather than its id, so it goes on matching after the device comes back
// under a new id.
struct FakeAudioHardware::Tap {
    std::string uid;
    std::shared_ptr<DispatchQueue> queue;
    std::function<void(const AudioSampleBlock&)> block;
    // Held while block runs and while active is cleared, so a cancel from another thread waits for
    // a block in progress. It is recursive because the block may cancel its own capture, which
    // locks it again on the same thread.
    std::recursive_mutex callMutex;
    // Guarded by callMutex, not by mutex_. Once false, work still waiting in the queue does
    // nothing.
    bool active = true;
};

FakeAudioHardware::FakeAudioHardware() = default;
FakeAudioHardware::~FakeAudioHardware() = default;

// Call with mutex_ held, since calls_ and failures_ are shared. The operation name is the key that
// failNext() and callCount() use. The call is counted before the failure is looked up, so a call
// that fails counts too.
void FakeAudioHardware::enter(const char* operation) const {
    ++calls_[operation];
    const auto found = failures_.find(operation);
    if (found == failures_.end())
        return;
    // Copied out before the erase below, which invalidates the iterator.
    const int status = found->second.first;
    // The second member says whether the failure stays. A one-time failure is removed here, so the
    // next call of that operation succeeds; a lasting one stays until clearFailures().
    if (!found->second.second)
        failures_.erase(found);
    throw AudioHardwareError(status, std::string("injected failure of ") + operation);
}

// Finds a device by its current id; call with mutex_ held. An id from before a restore or restart
// matches no entry and a removed device is skipped, so both end in kBadObject, as does
// kNoAudioDevice. The reference points into devices_ and must not outlive the lock.
FakeAudioHardware::Device& FakeAudioHardware::live(AudioDeviceId device) {
    for (auto& entry : devices_)
        if (entry.alive && entry.id == device && device != kNoAudioDevice)
            return entry;
    throw AudioHardwareError(AudioStatus::kBadObject, "no device " + std::to_string(device));
}

// Returns dead entries as well, which restoreDevice() and addDevice() depend on; callers that need
// a present device check alive themselves. Call with mutex_ held, and drop the pointer before
// devices_ can grow.
const FakeAudioHardware::Device* FakeAudioHardware::byUid(const std::string& uid) const {
    for (const auto& entry : devices_)
        if (entry.spec.uid == uid)
            return &entry;
    return nullptr;
}

FakeAudioHardware::Device* FakeAudioHardware::byUid(const std::string& uid) {
    return const_cast<Device*>(std::as_const(*this).byUid(uid));
}

// --- scripting

AudioDeviceId FakeAudioHardware::addDevice(FakeAudioDeviceSpec spec) {
    AudioDeviceId id;
    {
        std::lock_guard lock(mutex_);
        Device device;
        // One slot for the master and one per channel: 2 channels give 3 volumes, elements 0 to 2,
        // all at full. The sizes and first sources must be taken before spec is moved from below.
        device.inputVolumes.assign(spec.inputChannels + 1, 1.0f);
        device.outputVolumes.assign(spec.outputChannels + 1, 1.0f);
        if (!spec.inputSources.empty())
            device.inputSource = spec.inputSources.front().id;
        if (!spec.outputSources.empty())
            device.outputSource = spec.outputSources.front().id;
        device.spec = std::move(spec);
        // Ids come from a rising counter, so a device that returns gets a number different from
        // its old one.
        device.id = id = nextId_++;
        // A UID has one entry at most. Adding a known UID overwrites that entry in place, which
        // keeps its position in deviceIds() but resets its volumes and gives it a new id; the old
        // id then counts as gone.
        if (Device* existing = byUid(device.spec.uid))
            *existing = std::move(device);
        else
            devices_.push_back(std::move(device));
    }
    notifySystem(AudioSystemEvent::devicesChanged);
    return id;
}

// Marks the entry dead but keeps it with its spec and volumes, so restoreDevice() can bring it
// back. A default that names this UID is kept too and reads as kNoAudioDevice meanwhile. An
// unknown or already dead device sends no event.
void FakeAudioHardware::removeDevice(const std::string& uid) {
    AudioDeviceId id = kNoAudioDevice;
    {
        std::lock_guard lock(mutex_);
        Device* device = byUid(uid);
        if (!device || !device->alive)
            return;
        device->alive = false;
        id = device->id;
    }
    // Sent after alive is false and the lock is free, so a listener that asks isAlive() gets the
    // new answer. The device's own listeners are told before the system listeners.
    notifyDevice(id, {{AudioProperty::kDeviceIsAlive, AudioScope::global, 0}});
    notifySystem(AudioSystemEvent::devicesChanged);
}

// Brings a removed device back with its former settings under a new id. For a living device it
// returns the present id and sends nothing; for an unknown UID it returns kNoAudioDevice.
AudioDeviceId FakeAudioHardware::restoreDevice(const std::string& uid) {
    AudioDeviceId id = kNoAudioDevice;
    {
        std::lock_guard lock(mutex_);
        Device* device = byUid(uid);
        if (!device || device->alive)
            return device ? device->id : kNoAudioDevice;
        device->alive = true;
        device->id = id = nextId_++;
    }
    notifySystem(AudioSystemEvent::devicesChanged);
    return id;
}

// The UID is stored without a check: one that names no living device makes defaultDevice() return
// kNoAudioDevice. The event is sent even if the UID is unchanged.
void FakeAudioHardware::setDefaultOutputExternally(const std::string& uid) {
    {
        std::lock_guard lock(mutex_);
        defaultOutput_ = uid;
    }
    notifySystem(AudioSystemEvent::defaultOutputChanged);
}

void FakeAudioHardware::setDefaultInputExternally(const std::string& uid) {
    {
        std::lock_guard lock(mutex_);
        defaultInput_ = uid;
    }
    notifySystem(AudioSystemEvent::defaultInputChanged);
}

void FakeAudioHardware::setServerKind(AudioServerKind kind) {
    std::lock_guard lock(mutex_);
    serverKind_ = kind;
}

AudioServerKind FakeAudioHardware::serverKind() {
    std::lock_guard lock(mutex_);
    return serverKind_;
}

// While false, deviceIds() is empty and deviceForUID() and defaultDevice() find nothing, though
// calls with an id already known still work. Only the change to true is announced, as
// devicesChanged; repeating the present value does nothing.
void FakeAudioHardware::setDevicesRead(bool read) {
    {
        std::lock_guard lock(mutex_);
        if (devicesRead_ == read)
            return;
        devicesRead_ = read;
    }
    if (read)
        notifySystem(AudioSystemEvent::devicesChanged);
}

bool FakeAudioHardware::hasReadDevices() {
    std::lock_guard lock(mutex_);
    return devicesRead_;
}

// Plays a restart in two locked steps: the living devices die, then the same ones return under new
// ids. With devices 1 and 2 alive and 3 the next id, they come back as 3 and 4. Between the steps
// other threads can see the empty list. Listeners run from their queues, so one told of the first
// devicesChanged may already read the new list.
void FakeAudioHardware::restartServer() {
    std::vector<AudioDeviceId> died;
    {
        std::lock_guard lock(mutex_);
        for (auto& device : devices_)
            if (device.alive) {
                died.push_back(device.id);
                device.alive = false;
            }
    }
    for (const AudioDeviceId id : died)
        notifyDevice(id, {{AudioProperty::kDeviceIsAlive, AudioScope::global, 0}});
    notifySystem(AudioSystemEvent::devicesChanged);
    {
        std::lock_guard lock(mutex_);
        for (auto& device : devices_)
            if (std::find(died.begin(), died.end(), device.id) != died.end()) {
                device.alive = true;
                device.id = nextId_++;
            }
    }
    notifySystem(AudioSystemEvent::devicesChanged);
    notifySystem(AudioSystemEvent::defaultOutputChanged);
    notifySystem(AudioSystemEvent::serverRestarted);
}

// Changes a volume from outside the interface: it skips enter() and does not ask whether the
// volume is settable. An unknown UID or an element past the stored slots is ignored without an
// event; with 2 channels, element 3 is the first one ignored.
void FakeAudioHardware::setVolumeExternally(const std::string& uid, bool input, std::uint32_t element, float volume) {
    AudioDeviceId id;
    {
        std::lock_guard lock(mutex_);
        Device* device = byUid(uid);
        if (!device)
            return;
        auto& volumes = input ? device->inputVolumes : device->outputVolumes;
        if (element >= volumes.size())
            return;
        volumes[element] = std::clamp(volume, 0.0f, 1.0f);
        id = device->id;
    }
    notifyDevice(id, {{AudioProperty::kVolumeScalar, input ? AudioScope::input : AudioScope::output, element}});
}

// Scripts a failure for the named method. A second call for the same name replaces the first, so
// one-time failures do not add up: two calls in a row still make one call fail.
void FakeAudioHardware::failNext(const std::string& operation, int status, bool always) {
    std::lock_guard lock(mutex_);
    failures_[operation] = {status, always};
}

void FakeAudioHardware::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

// Queues the block for each capture on this UID and returns without waiting for delivery. The
// matching taps and their queues are copied under the lock, so async() is called without it and a
// cancel meanwhile cannot take the queue away.
void FakeAudioHardware::feedSamples(const std::string& uid, const AudioSampleBlock& block) {
    std::vector<std::pair<std::shared_ptr<Tap>, std::shared_ptr<DispatchQueue>>> taps;
    {
        std::lock_guard lock(mutex_);
        for (const auto& tap : taps_)
            if (tap->uid == uid && tap->queue)
                taps.emplace_back(tap, tap->queue);
    }
    for (const auto& [tap, queue] : taps)
        queue->async([tap, block] {
            std::lock_guard call(tap->callMutex);
            // Checked when the work runs, not when it is queued, so a capture cancelled in between
            // gets nothing.
            if (tap->active)
                tap->block(block);
        });
}

// Uses find() so that asking about an operation never called gives 0 without adding an entry.
int FakeAudioHardware::callCount(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

// Unlike deviceForUID(), this is not counted, cannot be made to fail and ignores whether the
// devices have been read.
AudioDeviceId FakeAudioHardware::currentId(const std::string& uid) const {
    std::lock_guard lock(mutex_);
    const Device* device = byUid(uid);
    return device && device->alive ? device->id : kNoAudioDevice;
}

// --- AudioHardware

std::vector<AudioDeviceId> FakeAudioHardware::deviceIds() {
    std::lock_guard lock(mutex_);
    enter("deviceIds");
    std::vector<AudioDeviceId> ids;
    for (const auto& device : devices_)
        if (device.alive && devicesRead_)
            ids.push_back(device.id);
    return ids;
}

AudioDeviceId FakeAudioHardware::deviceForUID(const std::string& uid) {
    std::lock_guard lock(mutex_);
    enter("deviceForUID");
    const Device* device = byUid(uid);
    return device && device->alive && devicesRead_ ? device->id : kNoAudioDevice;
}

// Stores one action for the next defaultDevice() call; setting another before then replaces it.
void FakeAudioHardware::beforeNextDefaultDeviceRead(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    beforeDefaultDeviceRead_ = std::move(action);
}

// Defaults are kept as UIDs and turned into the current id at each read, so a default survives a
// restart that renumbers its device. The alert output falls back to the default output while none
// has been set.
AudioDeviceId FakeAudioHardware::defaultDevice(bool input, bool system) {
    std::function<void()> before;
    {
        std::lock_guard lock(mutex_);
        // Taken out in the same step as it is read, so the action runs once even if it calls
        // defaultDevice() itself.
        before = std::exchange(beforeDefaultDeviceRead_, nullptr);
    }
    // Runs without the lock, so the action may call this object's other methods, and before the
    // default is looked up, so this read sees what it changed.
    if (before)
        before();
    std::lock_guard lock(mutex_);
    enter("defaultDevice");
    const std::string& uid = input ? defaultInput_ : (system && !systemOutput_.empty() ? systemOutput_ : defaultOutput_);
    const Device* device = byUid(uid);
    return device && device->alive && devicesRead_ ? device->id : kNoAudioDevice;
}

void FakeAudioHardware::setDefaultDevice(bool input, bool system, AudioDeviceId id) {
    {
        std::lock_guard lock(mutex_);
        enter("setDefaultDevice");
        // An id that is not alive throws here, before a default is changed.
        const Device& device = live(id);
        (input ? defaultInput_ : (system ? systemOutput_ : defaultOutput_)) = device.spec.uid;
    }
    // With system set, the new default is stored without an event.
    if (!system)
        notifySystem(input ? AudioSystemEvent::defaultInputChanged : AudioSystemEvent::defaultOutputChanged);
}

std::string FakeAudioHardware::deviceUID(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("deviceUID");
    return live(device).spec.uid;
}

std::string FakeAudioHardware::deviceName(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("deviceName");
    return live(device).spec.name;
}

std::string FakeAudioHardware::manufacturer(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("manufacturer");
    return live(device).spec.manufacturer;
}

// Searches by id without live(), so a gone device gives false instead of kBadObject. A removed
// device still has its entry; an id replaced by a restore is found nowhere and ends at the last
// return.
bool FakeAudioHardware::isAlive(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("isAlive");
    for (const auto& entry : devices_)
        if (entry.id == device)
            return entry.alive;
    return false;
}

bool FakeAudioHardware::isRunning(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("isRunning");
    return live(device).spec.running;
}

AudioTransport FakeAudioHardware::transport(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("transport");
    return live(device).spec.transport;
}

// A side has a single stream carrying its channels, or none when it has no channels.
std::uint32_t FakeAudioHardware::streamCount(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("streamCount");
    const auto& spec = live(device).spec;
    return (input ? spec.inputChannels : spec.outputChannels) > 0 ? 1 : 0;
}

std::uint32_t FakeAudioHardware::channelCount(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("channelCount");
    const auto& spec = live(device).spec;
    return input ? spec.inputChannels : spec.outputChannels;
}

AudioStreamFormat FakeAudioHardware::currentFormat(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("currentFormat");
    const auto& spec = live(device).spec;
    const std::uint32_t channels = input ? spec.inputChannels : spec.outputChannels;
    if (channels == 0)
        throw AudioHardwareError(AudioStatus::kIllegalOperation, "no stream on that side");
    // Only the rate and channel count are set; the rest keeps the defaults of AudioStreamFormat,
    // 32-bit float linear PCM.
    AudioStreamFormat format;
    format.sampleRate = spec.sampleRate;
    format.channelsPerFrame = channels;
    return format;
}

// One format per supported rate, differing in nothing else. A side without channels gives an empty
// list, where currentFormat() throws.
std::vector<AudioStreamFormat> FakeAudioHardware::availableFormats(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("availableFormats");
    const auto& spec = live(device).spec;
    const std::uint32_t channels = input ? spec.inputChannels : spec.outputChannels;
    std::vector<AudioStreamFormat> formats;
    if (channels == 0)
        return formats;
    for (const double rate : spec.sampleRates) {
        AudioStreamFormat format;
        format.sampleRate = rate;
        format.channelsPerFrame = channels;
        formats.push_back(format);
    }
    return formats;
}

double FakeAudioHardware::nominalSampleRate(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("nominalSampleRate");
    return live(device).spec.sampleRate;
}

void FakeAudioHardware::setNominalSampleRate(AudioDeviceId id, double rate) {
    {
        std::lock_guard lock(mutex_);
        enter("setNominalSampleRate");
        Device& device = live(id);
        const auto& rates = device.spec.sampleRates;
        // The rate must equal a listed one exactly. This comes before the test for no change, so a
        // refused rate throws and leaves the device as it was.
        if (std::find(rates.begin(), rates.end(), rate) == rates.end())
            throw AudioHardwareError(AudioStatus::kIllegalValue, "rate not supported");
        // Setting the present rate again succeeds without notifying, unlike setVolume() and
        // setMute(), which notify each time.
        if (device.spec.sampleRate == rate)
            return;
        device.spec.sampleRate = rate;
    }
    notifyDevice(id, {{AudioProperty::kNominalSampleRate, AudioScope::global, 0}});
}

std::uint32_t FakeAudioHardware::bufferSizeFrames(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("bufferSizeFrames");
    return live(device).spec.bufferSize;
}

std::uint32_t FakeAudioHardware::maxVariableBufferSizeFrames(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("maxVariableBufferSizeFrames");
    const auto& spec = live(device).spec;
    // The property is optional in the spec; a device without it reports kUnknownProperty rather
    // than a size of 0.
    if (!spec.maxVariableBufferSize)
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "no variable buffer size");
    return *spec.maxVariableBufferSize;
}

std::uint32_t FakeAudioHardware::safetyOffset(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("safetyOffset");
    const auto& spec = live(device).spec;
    return input ? spec.inputSafetyOffset : spec.outputSafetyOffset;
}

std::pair<double, std::uint64_t> FakeAudioHardware::currentTime(AudioDeviceId device) {
    std::lock_guard lock(mutex_);
    enter("currentTime");
    const auto& spec = live(device).spec;
    if (!spec.running)
        throw AudioHardwareError(AudioStatus::kNotRunning, "device not running");
    const auto now = std::uint64_t(HostClock::nanoseconds());
    // The position is derived from the host clock, not counted: at 2,000,000,000 ns and 48,000 Hz
    // it is 96,000 samples. Both values come from the same reading, so they belong together.
    // Changing the sample rate therefore makes the position jump.
    return {double(now) / 1e9 * spec.sampleRate, now};
}

namespace {
// The master plus the channels, the same size addDevice() gives the volume vectors.
std::uint32_t elementCount(const FakeAudioDeviceSpec& spec, bool input) {
    return (input ? spec.inputChannels : spec.outputChannels) + 1;
}
// Tells whether the side has a volume control at this element, and thereby bounds the index that
// volume() and setVolume() use. With 2 channels, elements 0 to 2 can pass and 3 cannot.
bool hasVolumeElement(const FakeAudioDeviceSpec& spec, bool input, std::uint32_t element) {
    // The second test is needed for a side without channels: its element count is still 1, so
    // element 0 would pass the first.
    if (element >= elementCount(spec, input) || (input ? spec.inputChannels : spec.outputChannels) == 0)
        return false;
    return element == 0 ? spec.masterVolume : spec.channelVolumes;
}
} // namespace

bool FakeAudioHardware::hasVolume(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(mutex_);
    enter("hasVolume");
    return hasVolumeElement(live(device).spec, input, element);
}

bool FakeAudioHardware::volumeSettable(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(mutex_);
    enter("volumeSettable");
    const auto& spec = live(device).spec;
    return hasVolumeElement(spec, input, element) && spec.volumeSettable;
}

float FakeAudioHardware::volume(AudioDeviceId id, bool input, std::uint32_t element) {
    std::lock_guard lock(mutex_);
    enter("volume");
    Device& device = live(id);
    if (!hasVolumeElement(device.spec, input, element))
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "no volume control");
    return (input ? device.inputVolumes : device.outputVolumes)[element];
}

// The master and the channel volumes are independent numbers here; setting element 0 leaves the
// others alone. A missing control is reported before a bad value.
void FakeAudioHardware::setVolume(AudioDeviceId id, bool input, std::uint32_t element, float volume) {
    {
        std::lock_guard lock(mutex_);
        enter("setVolume");
        Device& device = live(id);
        if (!hasVolumeElement(device.spec, input, element) || !device.spec.volumeSettable)
            throw AudioHardwareError(AudioStatus::kUnknownProperty, "no settable volume control");
        // Must come before the clamp: std::clamp returns NaN unchanged and would turn infinity
        // into 1. The throw leaves the old volume in place and skips the notification.
        if (!std::isfinite(volume))
            throw AudioHardwareError(AudioStatus::kIllegalValue, "a volume that is not a number");
        (input ? device.inputVolumes : device.outputVolumes)[element] = std::clamp(volume, 0.0f, 1.0f);
    }
    notifyDevice(id, {{AudioProperty::kVolumeScalar, input ? AudioScope::input : AudioScope::output, element}});
}

// Mute exists for the master element alone, and only on a side that has channels.
bool FakeAudioHardware::hasMute(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(mutex_);
    enter("hasMute");
    const auto& spec = live(device).spec;
    return element == 0 && spec.masterMute && (input ? spec.inputChannels : spec.outputChannels) > 0;
}

bool FakeAudioHardware::muteSettable(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(mutex_);
    enter("muteSettable");
    const auto& spec = live(device).spec;
    return element == 0 && spec.masterMute && (input ? spec.inputChannels : spec.outputChannels) > 0;
}

bool FakeAudioHardware::mute(AudioDeviceId id, bool input, std::uint32_t element) {
    std::lock_guard lock(mutex_);
    enter("mute");
    Device& device = live(id);
    if (element != 0 || !device.spec.masterMute)
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "no mute control");
    return input ? device.inputMute : device.outputMute;
}

void FakeAudioHardware::setMute(AudioDeviceId id, bool input, std::uint32_t element, bool mute) {
    {
        std::lock_guard lock(mutex_);
        enter("setMute");
        Device& device = live(id);
        if (element != 0 || !device.spec.masterMute)
            throw AudioHardwareError(AudioStatus::kUnknownProperty, "no mute control");
        (input ? device.inputMute : device.outputMute) = mute;
    }
    // Element 0 is written out because the check above lets no other element through.
    notifyDevice(id, {{AudioProperty::kMute, input ? AudioScope::input : AudioScope::output, 0}});
}

std::vector<AudioDataSource> FakeAudioHardware::dataSources(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("dataSources");
    const auto& spec = live(device).spec;
    return input ? spec.inputSources : spec.outputSources;
}

std::optional<std::uint32_t> FakeAudioHardware::currentDataSource(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("currentDataSource");
    const Device& entry = live(device);
    return input ? entry.inputSource : entry.outputSource;
}

void FakeAudioHardware::setCurrentDataSource(AudioDeviceId id, bool input, std::uint32_t source) {
    {
        std::lock_guard lock(mutex_);
        enter("setCurrentDataSource");
        Device& device = live(id);
        const auto& sources = input ? device.spec.inputSources : device.spec.outputSources;
        // Only an id listed for the same side is accepted; an input source's id is refused for the
        // output unless it is listed there too.
        if (std::none_of(sources.begin(), sources.end(), [&](const AudioDataSource& s) { return s.id == source; }))
            throw AudioHardwareError(AudioStatus::kIllegalValue, "no such data source");
        (input ? device.inputSource : device.outputSource) = source;
    }
    notifyDevice(id, {{AudioProperty::kDataSource, input ? AudioScope::input : AudioScope::output, 0}});
}

std::vector<std::uint32_t> FakeAudioHardware::preferredChannelLabels(AudioDeviceId device, bool input) {
    std::lock_guard lock(mutex_);
    enter("preferredChannelLabels");
    const auto& spec = live(device).spec;
    const auto& layout = input ? spec.inputLayout : spec.outputLayout;
    if (!layout)
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "no channel layout");
    return *layout;
}

// Registers a tap for the device's UID; samples arrive when feedSamples() is called. The checks
// come before the tap is added, so a call that throws leaves nothing behind.
AnyCancellable FakeAudioHardware::startInputCapture(AudioDeviceId device, std::shared_ptr<DispatchQueue> queue,
                                                    std::function<void(const AudioSampleBlock&)> block) {
    auto tap = std::make_shared<Tap>();
    {
        std::lock_guard lock(mutex_);
        enter("startInputCapture");
        const Device& entry = live(device);
        if (entry.spec.inputChannels == 0)
            throw AudioHardwareError(AudioStatus::kIllegalOperation, "no input side");
        tap->uid = entry.spec.uid;
        tap->queue = std::move(queue);
        tap->block = std::move(block);
        taps_.push_back(tap);
    }
    // Ending the token first shuts the tap, then unlists it. The action uses this object, so the
    // token must end while the object still exists.
    return AnyCancellable([this, tap] {
        {
            // Released before mutex_ is taken. A running block may be waiting for mutex_ in a call
            // to this object, so holding mutex_ while waiting for callMutex would deadlock.
            std::lock_guard call(tap->callMutex);
            tap->active = false;
        }
        std::lock_guard lock(mutex_);
        taps_.erase(std::remove(taps_.begin(), taps_.end(), tap), taps_.end());
        // Drops the tap's hold on the queue, since work still queued keeps the tap itself alive.
        // Done under mutex_ because feedSamples() reads this pointer under it.
        tap->queue.reset();
    });
}

} // namespace platform

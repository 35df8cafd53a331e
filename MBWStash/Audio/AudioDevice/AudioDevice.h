#pragma once
// One object per audio device UID for the life of the process, over Platform/AudioHardware.
//
// Class side (the registry): devices are made on demand from an id or a UID and kept under their UID; a device
// that dies moves to a table of possibly dead devices and comes back as the same object with a new id. The
// registry follows the hardware's device list, default output and server restarts and posts the notifications of
// AudioNotifications.h. Instance side: identity, liveness, a wildcard property listener handing changes to a
// delegate and to listener tokens, a property cache, formats, volumes, mute, channels, layouts and metering.
//
// Failures of the hardware never reach the caller: each operation catches them, logs them with their status and
// answers its neutral value (absent, false, 0, or the value stated beside it).
//
// Threads: hardware listeners run on the listener queue "com.mossbrookware.audio.notifications"; the delegate,
// dead/alive handling, restart, label and key announcements run on the main queue; listener-token blocks run on
// the global queue. Lock order: the registry, then a device, then the possibly-dead table; all three are recursive,
// and none is held while a listener of the hardware runs.

#include "MBWShared2/Utils/MBWError.h"
#include "MBWStash/Audio/AudioDevice/AudioChannel.h"
#include "MBWStash/Audio/AudioDevice/AudioNotifications.h"

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mbw::stash {

class AudioDevice;
class DefaultSystemOutputAudioDevice;

// A caller's error that the device model raises instead of answering: name() is its kind ("Audio"), what() the
// reason. It reaches the caller.
class AudioDeviceException : public std::logic_error {
public:
    AudioDeviceException(QString name, const QString& reason)
        : std::logic_error(reason.toStdString()), name_(std::move(name)) {}
    const QString& name() const { return name_; }

private:
    QString name_;
};

// The user default that keeps the choice of the "Don't show this again" box of showMakeDefaultWarning().
inline constexpr const char* kDontShowPutBackOutputDeviceWarning = "dontShowPutBackOutputDeviceWarning";

class AudioDeviceNotificationDelegate {
public:
    virtual ~AudioDeviceNotificationDelegate() = default;
    // On the main queue. `info` holds kPropertyChangePropertyID, kPropertyChangeIsInput, kPropertyChangeChannelNumber.
    virtual void propertyChangedOnDevice(const std::shared_ptr<AudioDevice>& device, const QVariantMap& info) = 0;
};

// A client's listener for some properties of one device; its block runs on the global queue. Once removed, the
// block is never called again, not even for a change already queued; removal waits for a call running on another
// thread, and a block may remove its own token.
class AudioPropertyListenerToken {
public:
    AudioPropertyListenerToken(std::vector<std::uint32_t> propertyIDs, const std::shared_ptr<AudioDevice>& device,
                               std::function<void(std::uint32_t)> block);
    const std::vector<std::uint32_t>& propertyIDs() const { return propertyIDs_; }
    const std::function<void(std::uint32_t)>& block() const { return block_; }
    std::shared_ptr<AudioDevice> owningAudioDevice() const { return owner_.lock(); }
    bool handles(std::uint32_t propertyID) const;
    void removeFromOwningDevice();

    // The device's side: runs the block unless the token was removed; ends it (the block and what it holds go
    // here, or once a call of its own that removed it returns).
    void call(std::uint32_t propertyID);
    void end();

private:
    std::vector<std::uint32_t> propertyIDs_;
    std::weak_ptr<AudioDevice> owner_;
    std::function<void(std::uint32_t)> block_;
    std::recursive_mutex callMutex_;
    bool active_ = true;
    int running_ = 0;
};

// A channel layout: a tag (0: given by the descriptions) and one label per channel.
struct AudioChannelLayout {
    std::uint32_t tag = 0;
    std::vector<std::uint32_t> labels;
    friend bool operator==(const AudioChannelLayout&, const AudioChannelLayout&) = default;
};

class AudioDevice : public std::enable_shared_from_this<AudioDevice> {
public:
    virtual ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // ---------------------------------------------------------------------------------------------------------
    // Class side

    // Runs once: the registry with the default-output proxy, the listener queue and the system listeners. Every
    // class operation calls it first.
    static void initialize();
    // Forgets every device and listener and starts again on `hardware`, delivering hardware listeners on `queue`
    // (null: a new serial queue of the listener label). Tests, and a process that changes its audio server.
    static void reinitialize(std::shared_ptr<platform::AudioHardware> hardware,
                             std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    static std::shared_ptr<platform::AudioHardware> hardware();
    static std::shared_ptr<platform::DispatchQueue> listenerQueue();

    static std::shared_ptr<AudioDevice> deviceForCoreAudioUID(const QString& uid);
    static std::shared_ptr<AudioDevice> deviceForCoreAudioID(platform::AudioDeviceId id);
    static std::shared_ptr<AudioDevice> lookupDeviceSingletonByDeviceUID(const QString& uid);
    static std::optional<QString> findUIDForAudioDeviceID(platform::AudioDeviceId id);
    static std::vector<std::shared_ptr<AudioDevice>> devices(bool input);
    static std::vector<std::shared_ptr<AudioDevice>> inputDevices() { return devices(true); }
    static std::vector<std::shared_ptr<AudioDevice>> outputDevices() { return devices(false); }
    static std::shared_ptr<AudioDevice> defaultOutputDevice();
    static std::shared_ptr<AudioDevice> defaultInputDevice();
    static std::shared_ptr<AudioDevice> systemOutputDevice();
    static std::shared_ptr<DefaultSystemOutputAudioDevice> proxiedDefaultSystemOutput();
    static QStringList applicationAudioCaptureDeviceIDs();
    static std::shared_ptr<AudioDevice> oveltaAudioCaptureDevice();
    static std::shared_ptr<AudioDevice> mbwAudioCaptureHALDevice();
    static std::shared_ptr<AudioDevice> designatedApplicationAudioDevice();
    static void useTheNewMBWAudioHALCaptureDevicePlease();
    static void dontUseTheNewMBWAudioHALCaptureDevicePlease();
    static bool willUseNewMBWAudioHALDriver();
    static std::shared_ptr<AudioDevice> firstNonAirplayAppleOutputDevice();
    static void debugToggleExistenceOfAudioCaptureDriver();
    static void setUsePropertiesCache(bool use);

    // Capture-device discovery lists an audio server source as "pulse:" followed by its server name, while this
    // model names the same source by its UID: the one translation between the two. A UID that names no server
    // object (the default-output proxy's) gives the empty id, which matches no capture device; a capture device id
    // of another form (a camera's) is taken as it is, and names no audio device.
    static QString captureDeviceUniqueIDForUID(const QString& uid);
    static QString uidForCaptureDeviceUniqueID(const QString& captureDeviceUniqueID);

    // The device-list change handler (runs on the listener queue); `selector` only appears in log lines.
    static void hardwarePropertyNotification(std::uint32_t selector);
    // Tries to bring every possibly dead device back. Any thread.
    static void checkForDevicesThatAreAliveOnceMore();

    // ---------------------------------------------------------------------------------------------------------
    // Identity and state

    bool setupUsingCoreAudioDevice();
    QString description() const { return deviceName(); }
    virtual QString deviceDescriptionAndID() const;
    QString deviceManufacturer() const;
    virtual bool isEqual(const std::shared_ptr<AudioDevice>& other) const;
    virtual bool isAlive() const;
    bool isRunning() const;
    bool isAirPlay() const;
    virtual bool isProxyDefaultOutput() const;
    bool isApplicationAudioCaptureDevice() const;
    virtual platform::AudioDeviceId deviceID() const;
    void setDeviceID(platform::AudioDeviceId id) { deviceID_.store(id); }
    virtual QString deviceUID() const;
    virtual QString deviceName() const;
    // Whether the object stands for a hardware device (the proxy does not).
    virtual bool hasHardwareObject() const { return hardware_ != nullptr; }
    virtual bool hasMasterOutputVolume() const { return hasMasterOutputVolume_.load(); }
    virtual bool hasMasterInputVolume() const { return hasMasterInputVolume_.load(); }
    bool hasMasterOutputMute() const { return hasMasterOutputMute_.load(); }
    virtual bool mono() const { return mono_.load(); }
    virtual void setMono(bool mono) { mono_.store(mono); }
    virtual std::shared_ptr<AudioDeviceNotificationDelegate> delegate() const;
    virtual void setDelegate(std::weak_ptr<AudioDeviceNotificationDelegate> delegate);
    void setTestMakeNotAlive(bool value) { testMakeNotAlive_.store(value); }
    void setTestMakeIDGoZero(bool value) { testMakeIDGoZero_.store(value); }

    // The capture device (a microphone) that records from this device, as discovery lists it now; null when there
    // is none (an output, the default-output proxy, a source that is gone). Any thread.
    platform::CaptureDevicePtr captureDeviceForAudioDevice() const;
    // An input for a capture session reading that capture device, made by the current capture backend. Null when
    // there is no such device (`error` untouched) or the backend cannot open it (`error` filled by the backend).
    // Any thread.
    std::shared_ptr<platform::CaptureDeviceInput> inputDeviceForAudioDevice(platform::CaptureError* error = nullptr) const;

    // Tells the user that this device could not be made the default output again, with `text` as the reason, in a
    // modal alert with a "Don't show this again" box whose state goes to the user default
    // "dontShowPutBackOutputDeviceWarning" (not read here). On the main thread: shown before it returns; from any
    // other: queued to the main queue. Without a user interface nothing is shown or stored.
    void showMakeDefaultWarning(const QString& text);

    // Makes this device the system default; false (and the error) when that failed.
    virtual bool makeDefaultOutputDevice(MBWError* error = nullptr);
    bool makeDefaultInputDevice(MBWError* error = nullptr);

    // Keys announced on the main queue: "volume" and "recordVolume" when a volume changed.
    platform::Publisher<QString> keyChanges() const { return keyChanged_; }

    // ---------------------------------------------------------------------------------------------------------
    // Listeners and the property cache

    std::shared_ptr<AudioPropertyListenerToken> addListenerForProperty(std::uint32_t propertyID,
                                                                       std::function<void(std::uint32_t)> block);
    std::shared_ptr<AudioPropertyListenerToken> addListenerForProperties(std::vector<std::uint32_t> propertyIDs,
                                                                         std::function<void(std::uint32_t)> block);
    void removeListenerForToken(const std::shared_ptr<AudioPropertyListenerToken>& token);
    void listenForNotifications();
    void removeNotificationListener();
    bool listenerInstalled() const;
    void notifyDelegateOfPropertyChange(const QVariantMap& info);
    static QString nameForPropertyID(std::uint32_t propertyID);

    std::optional<std::uint32_t> cachedUInt32PropertyValueFor(const QString& name) const;
    bool haveCachedPropertyValueFor(const QString& name) const;
    void setCacheProperty(const QString& name, std::uint32_t value);
    void clearPropertyCacheWithName(const QString& name);
    void clearPropertiesCache();

    // ---------------------------------------------------------------------------------------------------------
    // Liveness

    bool isMarkedAsDead() const;
    bool debugProtectCallFromDeadDevice() const;
    bool markAsDeadIfDeviceIsNotAlive();
    void markDeviceAsNotAlive();
    bool seeIfDeviceHasComeAliveAndGetNewDeviceID();
    bool refindDeviceIDBasedOnUID();
    // A simulated server restart in four steps one second apart on the default scheduler (global queue).
    void fakeCoreAudioDRestart();

    // ---------------------------------------------------------------------------------------------------------
    // Formats, rates and sizes

    std::uint32_t numberOfChannels(bool input) const;
    bool doesDeviceHaveStreams(bool input) const;
    bool audioStreamBasicDescription(bool forOutput, platform::AudioStreamFormat* format) const;
    bool audioStreamBasicDescription(bool forOutput, int stream, platform::AudioStreamFormat* format) const;
    std::uint32_t numberOfChannelsForStream(bool input, int stream) const;
    QString deviceOutputDescription() const;
    virtual double nominalSampleRate() const;
    bool setNominalSampleRate(double rate, MBWError* error = nullptr);
    virtual std::uint32_t deviceMaxVariableBufferSizeInFrames() const;
    virtual std::uint32_t bufferSizeInFrames() const;
    virtual std::uint32_t safetyOffset() const;
    // The device's sample time and the host time it was taken. Without `time` it throws AudioDeviceException
    // ("Audio", "No timestamp provided").
    bool currentTime(std::pair<double, std::uint64_t>* time, MBWError* error = nullptr) const;
    virtual std::optional<QString> currentRecordingDatasource() const;
    virtual void setCurrentRecordingDatasource(const QString& name);
    virtual std::optional<QString> currentPlaybackDatasource() const;
    virtual void setCurrentPlaybackDatasource(const QString& name);

    // ---------------------------------------------------------------------------------------------------------
    // Channels and layouts

    virtual std::vector<std::shared_ptr<AudioChannel>> recordChannels();
    virtual std::vector<std::shared_ptr<AudioChannel>> playbackChannels();
    virtual std::uint32_t recordingChannelCount();
    virtual std::uint32_t playbackChannelCount();
    std::shared_ptr<AudioChannel> channelForIndex(int index);
    static std::size_t sizeOfAudioChannelLayout(std::size_t channelCount) { return 32 + 20 * channelCount; }
    AudioChannelLayout createDefaultChannelLayout(bool useExistingChannelLabels, bool recordingSide);
    AudioChannelLayout currentRecordingChannelLayout(bool recordingSide) { return createDefaultChannelLayout(true, recordingSide); }
    AudioChannelLayout monoChannelLayout(bool recordingSide);
    AudioChannelLayout discreteChannelLayout(bool recordingSide) { return createDefaultChannelLayout(false, recordingSide); }
    AudioChannelLayout preferredChannelLayout(bool recordingSide);

    // ---------------------------------------------------------------------------------------------------------
    // Volumes and mute (scalars 0 ... 1)

    // The output volume (the proxy: its default output's).
    virtual float volume() { return outputVolume(); }
    virtual void setVolume(float volume) { setOutputVolume(volume); }
    virtual float outputVolume();
    virtual void setOutputVolume(float volume);
    virtual float inputVolume();
    virtual void setInputVolume(float volume);
    // The mean of the side's channel volumes; 0 without channels.
    float averageChannelVolume(bool input);
    float volumeForChannel(std::uint32_t element, bool input) const;
    void setAllInputAndOutputChannelVolumesTo(float volume, bool input, bool includeMaster);
    void setAllInputAndOutputChannelVolumesTo(float volume, bool includeMaster);
    void setAllInputAndOutputChannelVolumesTo(float volume) { setAllInputAndOutputChannelVolumesTo(volume, true); }
    virtual bool muted() const;
    virtual void setMuted(bool muted);
    void unmuteDevice();
    float averageOutputVolumeAcrossAllChannels();
    float maxOutputVolumeAcrossAllChannels();
    virtual float averageInputVolumeAcrossAllChannels();
    float maxInputVolumeAcrossAllChannels();
    float maxPowerInDBAcrossAllChannels();

    // "rec-<n>" and "play-<n>" to each channel's settings.
    virtual QVariantMap momentoDictionary();
    virtual void setMomentoDictionary(const QVariantMap& values);

    // ---------------------------------------------------------------------------------------------------------
    // Metering

    void scheduleComputationOfPowerLevels() { recomputeAtNextProcCall_.store(true); }
    // One buffer per channel of 32-bit float samples; nothing for null or when no computation is scheduled.
    void computeAveragePowerLevels(double sampleTime, const platform::AudioSampleBlock* buffers);
    void setChannelLevelsToZero();
    void fireChannelNotifications();

protected:
    // The registry makes hardware devices (create), the proxy uses the plain form.
    AudioDevice();
    explicit AudioDevice(platform::AudioDeviceId id, std::shared_ptr<platform::AudioHardware> hardware);

    // The guard for a dead device's calls: logs once per call.
    std::recursive_mutex& deviceMutex() const { return mutex_; }

private:
    friend class AudioChannel;
    static std::shared_ptr<AudioDevice> create(platform::AudioDeviceId id);
    static std::shared_ptr<AudioDevice> makeOrReviveForID(platform::AudioDeviceId id, const QString& uid);

    void asyncPropertyListenerNotification(std::uint32_t element, bool isInput, std::uint32_t propertyID);
    void checkAndRecreateChannels(bool record);
    std::uint32_t channelCountCached(bool record);
    std::shared_ptr<AudioChannel> const* findChannel(bool record, int index) const;
    std::optional<QString> nameOfDataSource(bool input) const;
    void setDatasourceByName(const QString& name, bool input);
    platform::AudioDeviceId hardwareId() const { return hardwareId_.load(); }

    std::shared_ptr<platform::AudioHardware> hardware_;
    std::atomic<platform::AudioDeviceId> hardwareId_{0};
    std::atomic<platform::AudioDeviceId> deviceID_{0};
    mutable std::mutex identityMutex_;
    std::string uid_;
    std::string name_ = "<not set>";
    std::atomic<bool> hasMasterOutputVolume_{false};
    std::atomic<bool> hasMasterInputVolume_{false};
    std::atomic<bool> hasMasterOutputMute_{false};
    std::atomic<bool> mono_{false};
    std::atomic<bool> testMakeNotAlive_{false};
    std::atomic<bool> testMakeIDGoZero_{false};
    std::atomic<bool> recomputeAtNextProcCall_{false};
    std::atomic<std::int64_t> lastComputationTime_{0};

    mutable std::recursive_mutex mutex_; // the device's lock
    std::weak_ptr<AudioDeviceNotificationDelegate> delegate_;      // guarded by mutex_
    std::vector<std::shared_ptr<AudioChannel>> recordChannels_;    // guarded by mutex_
    std::vector<std::shared_ptr<AudioChannel>> playbackChannels_;  // guarded by mutex_
    bool recordChannelsMade_ = false;                              // guarded by mutex_
    bool playbackChannelsMade_ = false;                            // guarded by mutex_
    platform::AnyCancellable listener_;                            // guarded by mutex_
    bool listenerInstalled_ = false;                               // guarded by mutex_
    std::map<QString, std::uint32_t> propertiesCache_;             // guarded by mutex_
    std::vector<std::shared_ptr<AudioPropertyListenerToken>> propertyListenerBlocks_; // the listener lock
    platform::PassthroughSubject<QString> keyChanged_;
};

} // namespace mbw::stash

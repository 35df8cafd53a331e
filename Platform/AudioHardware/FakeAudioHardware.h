#pragma once
// The scripted stand-in: devices a test describes, default changes, deaths, returns and server restarts, volumes
// set from "outside", injected failures and captured samples, with the same listener calls as the real backend.

#include "Platform/AudioHardware/AudioHardware.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace platform {

struct FakeAudioDeviceSpec {
    std::string uid;
    std::string name;
    std::string manufacturer = "Stand-in";
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 2;
    double sampleRate = 48000;
    std::vector<double> sampleRates{44100, 48000};
    AudioTransport transport = AudioTransport::builtIn;
    bool masterVolume = true;   // element 0 has a volume control
    bool channelVolumes = true; // the channel elements have one
    bool volumeSettable = true;
    bool masterMute = true;
    std::vector<AudioDataSource> inputSources;
    std::vector<AudioDataSource> outputSources;
    std::optional<std::vector<std::uint32_t>> inputLayout;  // absent: no layout property
    std::optional<std::vector<std::uint32_t>> outputLayout;
    std::uint32_t bufferSize = 512;
    std::optional<std::uint32_t> maxVariableBufferSize = 1024;
    std::uint32_t inputSafetyOffset = 0;
    std::uint32_t outputSafetyOffset = 0;
    bool running = false;
};

class FakeAudioHardware final : public AudioHardware {
public:
    FakeAudioHardware();
    ~FakeAudioHardware() override;

    // --- scripting (each change reaches the listeners as the real server's would)
    // Adds a device (a new id); devicesChanged.
    AudioDeviceId addDevice(FakeAudioDeviceSpec spec);
    // The device dies: its listeners hear kDeviceIsAlive, then devicesChanged. Its id stays known (not alive).
    void removeDevice(const std::string& uid);
    // A removed device comes back with a new id; devicesChanged.
    AudioDeviceId restoreDevice(const std::string& uid);
    // Another client changes the defaults.
    void setDefaultOutputExternally(const std::string& uid);
    void setDefaultInputExternally(const std::string& uid);
    // The server goes away and comes back: every device dies and returns with a new id; then devicesChanged,
    // defaultOutputChanged and serverRestarted.
    void restartServer();
    // Another client sets a volume.
    void setVolumeExternally(const std::string& uid, bool input, std::uint32_t element, float volume);
    // The next call of `operation` (its method name, e.g. "setDefaultDevice") throws with `status`; `always`
    // keeps failing until clearFailures().
    void failNext(const std::string& operation, int status, bool always = false);
    void clearFailures();
    // Hands samples to the device's capture taps.
    void feedSamples(const std::string& uid, const AudioSampleBlock& block);
    // The kind of server it plays (unknown until set).
    void setServerKind(AudioServerKind kind);
    // As a server not yet read (false): no devices and no defaults are seen, though they stay scripted. Set true,
    // they are there again and listeners hear devicesChanged. True at first.
    void setDevicesRead(bool read);
    // Runs `action` once, at the start of the next default-device read and before it reads: another client's
    // change landing between a caller's steps. `action` may script the fake.
    void beforeNextDefaultDeviceRead(std::function<void()> action);
    // How many times `operation` was called.
    int callCount(const std::string& operation) const;
    AudioDeviceId currentId(const std::string& uid) const;

    // --- AudioHardware
    AudioServerKind serverKind() override;
    bool hasReadDevices() override;
    std::vector<AudioDeviceId> deviceIds() override;
    AudioDeviceId deviceForUID(const std::string& uid) override;
    AudioDeviceId defaultDevice(bool input, bool system) override;
    void setDefaultDevice(bool input, bool system, AudioDeviceId device) override;
    std::string deviceUID(AudioDeviceId device) override;
    std::string deviceName(AudioDeviceId device) override;
    std::string manufacturer(AudioDeviceId device) override;
    bool isAlive(AudioDeviceId device) override;
    bool isRunning(AudioDeviceId device) override;
    AudioTransport transport(AudioDeviceId device) override;
    std::uint32_t streamCount(AudioDeviceId device, bool input) override;
    std::uint32_t channelCount(AudioDeviceId device, bool input) override;
    AudioStreamFormat currentFormat(AudioDeviceId device, bool input) override;
    std::vector<AudioStreamFormat> availableFormats(AudioDeviceId device, bool input) override;
    double nominalSampleRate(AudioDeviceId device) override;
    void setNominalSampleRate(AudioDeviceId device, double rate) override;
    std::uint32_t bufferSizeFrames(AudioDeviceId device) override;
    std::uint32_t maxVariableBufferSizeFrames(AudioDeviceId device) override;
    std::uint32_t safetyOffset(AudioDeviceId device, bool input) override;
    std::pair<double, std::uint64_t> currentTime(AudioDeviceId device) override;
    bool hasVolume(AudioDeviceId device, bool input, std::uint32_t element) override;
    bool volumeSettable(AudioDeviceId device, bool input, std::uint32_t element) override;
    float volume(AudioDeviceId device, bool input, std::uint32_t element) override;
    void setVolume(AudioDeviceId device, bool input, std::uint32_t element, float volume) override;
    bool hasMute(AudioDeviceId device, bool input, std::uint32_t element) override;
    bool muteSettable(AudioDeviceId device, bool input, std::uint32_t element) override;
    bool mute(AudioDeviceId device, bool input, std::uint32_t element) override;
    void setMute(AudioDeviceId device, bool input, std::uint32_t element, bool mute) override;
    std::vector<AudioDataSource> dataSources(AudioDeviceId device, bool input) override;
    std::optional<std::uint32_t> currentDataSource(AudioDeviceId device, bool input) override;
    void setCurrentDataSource(AudioDeviceId device, bool input, std::uint32_t source) override;
    std::vector<std::uint32_t> preferredChannelLabels(AudioDeviceId device, bool input) override;
    AnyCancellable startInputCapture(AudioDeviceId device, std::shared_ptr<DispatchQueue> queue,
                                     std::function<void(const AudioSampleBlock&)> block) override;

private:
    struct Device {
        FakeAudioDeviceSpec spec;
        AudioDeviceId id = kNoAudioDevice;
        bool alive = true;
        std::vector<float> inputVolumes;  // per element
        std::vector<float> outputVolumes;
        bool inputMute = false;
        bool outputMute = false;
        std::optional<std::uint32_t> inputSource;
        std::optional<std::uint32_t> outputSource;
    };
    struct Tap;

    // Counts the call and throws an injected failure. Called with mutex_ held.
    void enter(const char* operation) const;
    // The live device with this id, or kBadObject. Called with mutex_ held.
    Device& live(AudioDeviceId device);
    const Device* byUid(const std::string& uid) const;
    Device* byUid(const std::string& uid);

    mutable std::mutex mutex_;
    AudioServerKind serverKind_ = AudioServerKind::unknown;
    bool devicesRead_ = true;
    std::vector<Device> devices_; // in the order added
    AudioDeviceId nextId_ = 40;
    std::string defaultOutput_;
    std::string defaultInput_;
    std::string systemOutput_;
    mutable std::map<std::string, std::pair<int, bool>> failures_;
    std::function<void()> beforeDefaultDeviceRead_;
    mutable std::map<std::string, int> calls_;
    std::vector<std::shared_ptr<Tap>> taps_;
};

} // namespace platform

#pragma once
// The audio server backend: libpulse with a threaded main loop (one thread, "pulse.mainloop"), which talks to
// PulseAudio and to PipeWire's pulse server alike.
//
// Sinks are output devices and sources input devices; monitor sources are no devices of their own, except that a
// capture device of the UID table (a null sink) has its monitor as its input side. The server's default sink is
// the default output (and the alert output), its default source the default input. Device ids are ours: a device
// that goes and comes back, and every device after a server restart, gets a new one.
//
// The backend keeps a copy of the server's sinks, sources and defaults, filled at connection and kept up to date
// from the server's change events; queries read the copy, changes go to the server and wait for its answer, then
// read the changed object back. A lost connection is tried again every `reconnectInterval`; when it comes back,
// listeners hear devicesChanged, defaultOutputChanged, defaultInputChanged and serverRestarted.
//
// Threads: the main-loop lock is held only inside this file, and never while a listener or capture block runs
// (they are handed to their queues). Changes must not be made from a listener that runs on the main-loop thread,
// which no listener does.

#include "Platform/AudioHardware/AudioHardware.h"

#include <chrono>

namespace platform {

class PulseAudioHardware final : public AudioHardware {
public:
    struct Options {
        // The server to talk to; empty: the session's (PULSE_SERVER, or the default).
        std::string server;
        std::string clientName = "Ovelta Vidmixer";
        std::chrono::milliseconds reconnectInterval{250};
        // How long a change waits for the server's answer before it fails with kNotRunning: a server that is
        // stopped or hung must not hold the caller (often the main thread) for the library's own half minute.
        std::chrono::milliseconds answerTimeout{5000};
    };

    PulseAudioHardware();
    explicit PulseAudioHardware(Options options);
    ~PulseAudioHardware() override;

    // Waits until the backend is connected and its copy of the server is filled. Tests; never on the main thread
    // of the program.
    bool waitUntilReady(std::chrono::milliseconds timeout);
    bool isConnected() const;
    // How many times the connection was made (1 after the first, 2 after one server restart ...).
    int connectionCount() const;

    // From the server name of the server's information, read at connection and kept with the copy.
    AudioServerKind serverKind() override;
    // The copy is filled (isConnected()).
    bool hasReadDevices() override { return isConnected(); }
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

    // Pulse channel positions as channel labels.
    static std::uint32_t channelLabelForPosition(int position);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform

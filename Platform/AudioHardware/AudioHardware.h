#pragma once
// The machine's audio devices as the audio device model sees them: numbered devices with a persistent UID, an input
// and an output side each with streams, channels, per-element volumes and mute, a system default output and input,
// and listeners for device-list, default-device, server-restart and per-device property changes.
//
// Every query and change throws AudioHardwareError with a status code when the hardware layer fails. Listener
// calls never run on a thread of the audio server library, and never with its lock held: they are handed to the
// queue the listener gave.
//
// The Linux backend is PulseAudioHardware (libpulse; PipeWire's pulse server as well); FakeAudioHardware is the
// scripted stand-in for tests that need no server.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

using AudioDeviceId = std::uint32_t;
inline constexpr AudioDeviceId kNoAudioDevice = 0;

// Four-character codes: statuses and property selectors are these numbers wherever they are logged or compared.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Status codes of failures.
namespace AudioStatus {
inline constexpr int kNoError = 0;
inline constexpr int kNotRunning = int(fourCharCode("stop"));        // no connection to the audio server
inline constexpr int kUnspecified = int(fourCharCode("what"));
inline constexpr int kUnknownProperty = int(fourCharCode("who?"));   // the device has no such property
inline constexpr int kIllegalOperation = int(fourCharCode("nope"));
inline constexpr int kBadObject = int(fourCharCode("!obj"));         // no such device (never was, or gone)
inline constexpr int kBadDevice = int(fourCharCode("!dev"));
inline constexpr int kUnsupportedOperation = int(fourCharCode("unop"));
inline constexpr int kIllegalValue = int(fourCharCode("nval"));      // e.g. a sample rate the device cannot take
} // namespace AudioStatus

class AudioHardwareError : public std::runtime_error {
public:
    AudioHardwareError(int status, const std::string& what) : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Property selectors of a device, reported to device listeners.
namespace AudioProperty {
inline constexpr std::uint32_t kDeviceIsAlive = fourCharCode("livn");
inline constexpr std::uint32_t kDeviceIsRunning = fourCharCode("goin");
inline constexpr std::uint32_t kStreams = fourCharCode("stm#");
inline constexpr std::uint32_t kVolumeScalar = fourCharCode("volm");
inline constexpr std::uint32_t kMute = fourCharCode("mute");
inline constexpr std::uint32_t kNominalSampleRate = fourCharCode("nsrt");
inline constexpr std::uint32_t kName = fourCharCode("lnam");
inline constexpr std::uint32_t kDataSource = fourCharCode("ssrc");
inline constexpr std::uint32_t kPreferredChannelLayout = fourCharCode("srnd");
inline constexpr std::uint32_t kProcessorOverload = fourCharCode("over");
} // namespace AudioProperty

enum class AudioScope { global, input, output };

struct AudioPropertyAddress {
    std::uint32_t selector = 0;
    AudioScope scope = AudioScope::global;
    std::uint32_t element = 0; // 0: the master; channel n (0-based) is element n + 1
    friend bool operator==(const AudioPropertyAddress&, const AudioPropertyAddress&) = default;
};

enum class AudioSystemEvent { devicesChanged, defaultOutputChanged, defaultInputChanged, serverRestarted };

enum class AudioTransport { unknown, builtIn, usb, bluetooth, pci, virtualDevice, network, airPlay };

// Which audio server answers. They differ where clients can tell: PulseAudio's monitor of a sink carries the sink's
// volume and mute; PipeWire's pulse server leaves them out of a sink made with `monitor.channel-volumes=false`.
enum class AudioServerKind { unknown, pulseAudio, pipeWire };

// The kind, from the server name the server reports ("pulseaudio", or "PulseAudio (on PipeWire 0.3.65)").
AudioServerKind audioServerKindForName(const std::string& serverName);

// One stream's format. Samples are linear PCM ('lpcm').
struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t formatId = fourCharCode("lpcm");
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 32;
    bool isFloat = true;
    friend bool operator==(const AudioStreamFormat&, const AudioStreamFormat&) = default;
};

struct AudioDataSource {
    std::uint32_t id = 0; // never 0 for a real source
    std::string name;
};

// Channel labels, with fixed numbers (layouts store them): what each channel of a layout carries.
namespace AudioChannelLabelValue {
inline constexpr std::uint32_t kUnused = 0;
inline constexpr std::uint32_t kLeft = 1;
inline constexpr std::uint32_t kRight = 2;
inline constexpr std::uint32_t kCenter = 3;
inline constexpr std::uint32_t kLFEScreen = 4;
inline constexpr std::uint32_t kLeftSurround = 5;
inline constexpr std::uint32_t kRightSurround = 6;
inline constexpr std::uint32_t kLeftCenter = 7;
inline constexpr std::uint32_t kRightCenter = 8;
inline constexpr std::uint32_t kCenterSurround = 9;
inline constexpr std::uint32_t kLeftSurroundDirect = 10;
inline constexpr std::uint32_t kRightSurroundDirect = 11;
inline constexpr std::uint32_t kTopCenterSurround = 12;
inline constexpr std::uint32_t kRearSurroundLeft = 33;
inline constexpr std::uint32_t kRearSurroundRight = 34;
inline constexpr std::uint32_t kMono = 42;
inline constexpr std::uint32_t kDiscrete0 = 1u << 16;
inline constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
} // namespace AudioChannelLabelValue

// A readable name of a channel label ("Left", "Right" ...); absent for labels without one (unused, unknown,
// discrete labels name their number: "Discrete 3").
std::optional<std::string> audioChannelLabelName(std::uint32_t label);

// Audio server object names cannot hold ":", so the device UIDs of the application-audio capture devices map to
// sink names through this one fixed table. Other devices' UIDs are their server names.
std::optional<std::string> serverNameForDeviceUID(const std::string& uid);
std::string deviceUIDForServerName(const std::string& serverName);
// The table's UIDs (the capture devices), in the table's order.
const std::vector<std::pair<std::string, std::string>>& captureDeviceNameTable();

// Samples of one capture period, one vector per channel (not interleaved), 32-bit float.
using AudioSampleBlock = std::vector<std::vector<float>>;

class AudioHardware {
public:
    virtual ~AudioHardware();

    // The hardware the process uses: set by the application at start (or by a test); PulseAudioHardware on the
    // session's server when none was set.
    static std::shared_ptr<AudioHardware> shared();
    static void setShared(std::shared_ptr<AudioHardware> hardware);

    // --- the system object
    // The current devices, in the server's order.
    virtual std::vector<AudioDeviceId> deviceIds() = 0;
    // The current device with this UID, kNoAudioDevice when none.
    virtual AudioDeviceId deviceForUID(const std::string& uid) = 0;
    // The default input (input), the alert output (system) or the default output; kNoAudioDevice when none.
    virtual AudioDeviceId defaultDevice(bool input, bool system) = 0;
    virtual void setDefaultDevice(bool input, bool system, AudioDeviceId device) = 0;

    // The server's kind as it last named itself; unknown while not connected.
    virtual AudioServerKind serverKind() { return AudioServerKind::unknown; }

    // Whether the devices have been read from the server: false until the first reading after a connection is
    // complete (and while the connection is lost), when no device and no default can be told from an empty list.
    // Listeners hear devicesChanged each time it becomes true.
    virtual bool hasReadDevices() { return true; }

    // --- one device (kBadObject for a device that is not there)
    virtual std::string deviceUID(AudioDeviceId device) = 0;
    virtual std::string deviceName(AudioDeviceId device) = 0;
    virtual std::string manufacturer(AudioDeviceId device) = 0;
    // False for a device that is gone (never throws for an id this object handed out).
    virtual bool isAlive(AudioDeviceId device) = 0;
    virtual bool isRunning(AudioDeviceId device) = 0;
    virtual AudioTransport transport(AudioDeviceId device) = 0;
    virtual std::uint32_t streamCount(AudioDeviceId device, bool input) = 0;
    virtual std::uint32_t channelCount(AudioDeviceId device, bool input) = 0;
    // The current format of the side's first stream (kIllegalOperation without one).
    virtual AudioStreamFormat currentFormat(AudioDeviceId device, bool input) = 0;
    virtual std::vector<AudioStreamFormat> availableFormats(AudioDeviceId device, bool input) = 0;
    virtual double nominalSampleRate(AudioDeviceId device) = 0;
    virtual void setNominalSampleRate(AudioDeviceId device, double rate) = 0;
    virtual std::uint32_t bufferSizeFrames(AudioDeviceId device) = 0;
    virtual std::uint32_t maxVariableBufferSizeFrames(AudioDeviceId device) = 0;
    virtual std::uint32_t safetyOffset(AudioDeviceId device, bool input) = 0;
    // The device's position in samples on its own clock and the host-clock time it was taken (HostClock nanoseconds).
    virtual std::pair<double, std::uint64_t> currentTime(AudioDeviceId device) = 0;

    // Volumes are scalars 0 ... 1; element 0 is the master, channel n is element n + 1. A volume set outside the
    // range is clamped into it; one that is not finite is refused (kIllegalValue) and changes nothing: it is a
    // caller's bug, and reading it as silence would mute the device.
    virtual bool hasVolume(AudioDeviceId device, bool input, std::uint32_t element) = 0;
    virtual bool volumeSettable(AudioDeviceId device, bool input, std::uint32_t element) = 0;
    virtual float volume(AudioDeviceId device, bool input, std::uint32_t element) = 0;
    virtual void setVolume(AudioDeviceId device, bool input, std::uint32_t element, float volume) = 0;
    virtual bool hasMute(AudioDeviceId device, bool input, std::uint32_t element) = 0;
    virtual bool muteSettable(AudioDeviceId device, bool input, std::uint32_t element) = 0;
    virtual bool mute(AudioDeviceId device, bool input, std::uint32_t element) = 0;
    virtual void setMute(AudioDeviceId device, bool input, std::uint32_t element, bool mute) = 0;

    // Data sources (the server's ports) of a side.
    virtual std::vector<AudioDataSource> dataSources(AudioDeviceId device, bool input) = 0;
    virtual std::optional<std::uint32_t> currentDataSource(AudioDeviceId device, bool input) = 0;
    virtual void setCurrentDataSource(AudioDeviceId device, bool input, std::uint32_t source) = 0;

    // The labels of the side's channel layout, one per channel; kUnknownProperty when the device has none.
    virtual std::vector<std::uint32_t> preferredChannelLabels(AudioDeviceId device, bool input) = 0;

    // --- listeners. Each call runs as work on `queue`, after the state it reports can be read back. The listener
    // ends with the token; once cancel() returns it is never called again.
    using SystemListener = std::function<void(AudioSystemEvent)>;
    using DeviceListener = std::function<void(const std::vector<AudioPropertyAddress>&)>;
    [[nodiscard]] AnyCancellable addSystemListener(std::shared_ptr<DispatchQueue> queue, SystemListener listener);
    // Every property change of one device, its death included (kDeviceIsAlive).
    [[nodiscard]] AnyCancellable addDeviceListener(AudioDeviceId device, std::shared_ptr<DispatchQueue> queue,
                                                   DeviceListener listener);

    // Captured samples of the device's input side, a block at a time, as work on `queue`, until the token ends.
    [[nodiscard]] virtual AnyCancellable startInputCapture(AudioDeviceId device, std::shared_ptr<DispatchQueue> queue,
                                                           std::function<void(const AudioSampleBlock&)> block) = 0;

protected:
    // For backends: hand an event to every listener's queue.
    void notifySystem(AudioSystemEvent event);
    void notifyDevice(AudioDeviceId device, std::vector<AudioPropertyAddress> changes);

private:
    struct Listeners;
    std::shared_ptr<Listeners> listeners_ = makeListeners();
    static std::shared_ptr<Listeners> makeListeners();
};

} // namespace platform

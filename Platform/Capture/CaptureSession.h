#pragma once
// A capture session: one device input (a camera or a microphone) feeding one data output, which hands every
// captured video frame or audio buffer to a handler on the owner's serial queue. Start and stop, the running
// state, and runtime errors and interruptions as events. The device side comes from a CaptureBackend: V4L2 and
// the audio server on Linux (LinuxCaptureBackend), scripted devices in tests (FakeCaptureBackend).
//
// Changing the input or output of a running session first stops its stream (the device is released), then
// applies the change, then starts again (removing the input leaves it stopped): a V4L2 camera streams to one
// client at a time and answers a second one with EBUSY. Dropping a session stops it.
//
// Threads: every operation may be called from any thread. Samples reach the output's handler on its queue only
// (one at a time, in capture order); a video output that discards late frames keeps at most one frame waiting
// for its queue. Events are sent on the session's own serial queue ("com.mbw.capture.session", or the one given
// at creation). Stopping waits for a handler call running on another thread, so a handler must never wait for a
// thread that may be stopping its session. The device's threads only queue work for the session and never hold
// it, so a session is never released on them.

#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/AudioBuffer.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace platform {

// Raw value 0 is no error.
enum class CaptureErrorCode : std::uint8_t {
    DeviceNotFound = 1,       // the device is not present (unplugged, never was)
    DeviceBusy = 2,           // another client holds the device (EBUSY)
    OpenFailed = 3,           // the device node or server refused us (permissions, I/O)
    NoUsableFormat = 4,       // nothing the device offers can be turned into frames
    DeviceGone = 5,           // the device went away while streaming (ENODEV, source removed)
    StreamFailed = 6,         // any other failure while streaming
    ServerUnavailable = 7,    // no audio server, or it went away
    ConfigurationRefused = 8, // the device did not take a setting (frame duration)
};

struct CaptureError {
    CaptureErrorCode code = CaptureErrorCode::StreamFailed;
    QString message;
    friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// A span of frame durations a format supports. A discrete rate has min == max. `step` is the grid for a stepwise
// range (durations min, min + step, ... up to max); invalid for a continuous one.
struct FrameRateRange {
    MediaTime minFrameDuration; // the fastest
    MediaTime maxFrameDuration; // the slowest
    MediaTime step;

    double maxFrameRate() const { return 1.0 / minFrameDuration.seconds(); }
    double minFrameRate() const { return 1.0 / maxFrameDuration.seconds(); }
    friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

// One picture format of a camera with the frame durations it supports, in the device's order.
struct CaptureDeviceFormat {
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = 0; // V4L2 four-character code
    std::vector<FrameRateRange> frameRateRanges;
    friend bool operator==(const CaptureDeviceFormat&, const CaptureDeviceFormat&) = default;
};

using CaptureSample = std::variant<VideoFrame, AudioBuffer>;

// One audio channel's level over the latest buffer, in decibels relative to full scale: peak and average power
// (the root mean square). Negative infinity for silence or before any buffer.
struct AudioChannelLevel {
    float averagePowerLevel = -std::numeric_limits<float>::infinity();
    float peakHoldLevel = -std::numeric_limits<float>::infinity();
};

// Levels per channel of one buffer. Samples that are not numbers are left out; a channel without any is silent.
std::vector<AudioChannelLevel> measureAudioLevels(const AudioBuffer& buffer);

// Where a running device stream puts what it captures. Called on the backend's own thread.
struct CaptureStreamSink {
    std::function<void(CaptureSample)> sample;
    // The stream ended with an error and delivers nothing more.
    std::function<void(CaptureError)> failed;
    // The device paused (true) or resumed (false) without ending the stream.
    std::function<void(bool interrupted)> interrupted;
    // The system mutes the device's sound (true: its samples are silence) or no longer does (false); the stream goes
    // on either way. Each change once; a stream that starts muted says so first.
    std::function<void(bool muted)> muted;
};

// A device streaming for one session. stop() is called once, never on the stream's own thread; after it returns
// the sink is never called again.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual void stop() = 0;
};

// A device opened for capture (a session's input). Made by a CaptureBackend.
class CaptureDeviceInput {
public:
    explicit CaptureDeviceInput(CaptureDevicePtr device) : device_(std::move(device)) {}
    virtual ~CaptureDeviceInput() = default;

    const CaptureDevicePtr& device() const { return device_; }

    // The picture formats with their frame-rate ranges; empty for a microphone.
    virtual std::vector<CaptureDeviceFormat> formats() const = 0;
    // The format the camera streams in; absent for a microphone.
    virtual std::optional<CaptureDeviceFormat> activeFormat() const = 0;
    // The shortest frame duration the camera is set to (its rate cap); invalid when never set or not known.
    virtual MediaTime activeMinFrameDuration() const = 0;
    // Sets the shortest frame duration; the device may round it. The duration the device took, or absent with
    // `error` filled when it refused. Allowed while streaming.
    virtual std::optional<MediaTime> setActiveMinFrameDuration(MediaTime duration, CaptureError* error) = 0;

    // Starts streaming into `sink`; null with `error` filled when the device cannot stream (busy, gone).
    virtual std::unique_ptr<CaptureStream> startStream(CaptureStreamSink sink, CaptureError* error) = 0;

private:
    CaptureDevicePtr device_;
};

// Makes inputs for devices. The process's backend is the Linux one unless a test installed another.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // An input for `device`; null with `error` filled when it cannot be opened.
    virtual std::shared_ptr<CaptureDeviceInput> makeInput(const CaptureDevicePtr& device, CaptureError* error) = 0;

    static std::shared_ptr<CaptureBackend> current();
    // null goes back to the Linux backend.
    static void setCurrent(std::shared_ptr<CaptureBackend> backend);
};

// The data output: where the session's samples go.
class CaptureDataOutput : public std::enable_shared_from_this<CaptureDataOutput> {
public:
    enum class Media : std::uint8_t { Video = 1, Audio = 2 };
    using Handler = std::function<void(const CaptureSample&)>;

    struct Statistics {
        std::int64_t delivered = 0; // handed to the handler
        std::int64_t dropped = 0;   // late video frames replaced by newer ones before the queue took them
    };

    explicit CaptureDataOutput(Media media) : media_(media) {}
    static std::shared_ptr<CaptureDataOutput> make(Media media) { return std::make_shared<CaptureDataOutput>(media); }

    Media media() const { return media_; }

    // The handler and its (serial) queue. A null handler or queue detaches: once this returns, no handler call
    // starts any more, and one running on another thread has finished (from inside the handler it does not
    // wait). A handler must not wait for a thread that may be detaching it.
    void setSampleHandler(Handler handler, std::shared_ptr<DispatchQueue> queue);

    // Video: keep only the newest frame waiting for the queue (default). Off: every frame waits.
    void setAlwaysDiscardsLateVideoFrames(bool discard);
    bool alwaysDiscardsLateVideoFrames() const;

    // The presentation size of the last video frame delivered; absent before any.
    std::optional<QSize> lastFrameSize() const;
    Statistics statistics() const;

    // Session side: a sample from the device (any thread). Samples of the other media are ignored.
    void deliver(CaptureSample sample);
    // Session side: drops the waiting samples and waits for a running handler (not from inside it).
    void flush();

private:
    void drainOnQueue(std::uint64_t epoch);

    const Media media_;
    mutable std::mutex mutex_;
    std::recursive_mutex callMutex_;
    Handler handler_;
    std::shared_ptr<DispatchQueue> queue_;
    bool discardLate_ = true;
    std::vector<CaptureSample> waiting_;
    bool drainQueued_ = false;
    std::uint64_t epoch_ = 0;
    std::optional<QSize> lastFrameSize_;
    Statistics statistics_;
};

struct CaptureSessionEvent {
    enum class Kind : std::uint8_t {
        Started = 1,
        Stopped = 2,           // by stopRunning(), or after a runtime error
        RuntimeError = 3,      // `error` says what; a Stopped follows
        Interrupted = 4,       // the device paused; the session still counts as running
        InterruptionEnded = 5,
        Muted = 6,             // the system mutes the device: it gives silence, and the session runs on
        Unmuted = 7,
    };
    Kind kind = Kind::Started;
    std::optional<CaptureError> error;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    // Events go to `eventQueue` (serial; tests pass a manual one), else to a new serial queue of the session's.
    static std::shared_ptr<CaptureSession> create(std::shared_ptr<DispatchQueue> eventQueue = nullptr);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // One input and one output at most: adding a second is refused (false). Changing them on a running session
    // stops its stream first and starts it again after.
    bool addInput(std::shared_ptr<CaptureDeviceInput> input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::shared_ptr<CaptureDeviceInput> input() const;
    bool addOutput(std::shared_ptr<CaptureDataOutput> output);
    void removeOutput(const std::shared_ptr<CaptureDataOutput>& output);
    std::shared_ptr<CaptureDataOutput> output() const;

    // Starts streaming from the input; does nothing when running. When the device cannot stream (busy, gone, no
    // input) the session stays stopped and sends a RuntimeError event; the error is also returned.
    std::optional<CaptureError> startRunning();
    // Stops and releases the device; once it returns no sample reaches the output any more, and a handler call
    // running on another thread has finished. Any thread, the output's handler included.
    void stopRunning();
    bool isRunning() const;
    bool isInterrupted() const;
    // Whether the running stream's device is muted in the system.
    bool isMuted() const;

    // The levels of the latest audio buffer, per channel; empty when not running or before the first buffer.
    std::vector<AudioChannelLevel> audioChannelLevels() const;

    // Started, Stopped, RuntimeError, Interrupted, InterruptionEnded, Muted, Unmuted: on the session's serial queue,
    // in order. A stream that starts muted sends Muted around its Started (before or after it); a session that stops
    // is no longer muted.
    Publisher<CaptureSessionEvent> events() const { return *events_; }

private:
    struct Route;
    explicit CaptureSession(std::shared_ptr<DispatchQueue> eventQueue);
    // Stops, applies `change`, and starts again when the session was running. With `changeMutex_` held.
    void reconfigureLocked(const std::function<void()>& change);
    // With `changeMutex_` held. A restart for a reconfiguration is not announced.
    std::optional<CaptureError> startLocked(bool announce = true);
    void stopLocked(bool announce);
    void post(CaptureSessionEvent event);
    void handleFailure(std::uint64_t generation, const CaptureError& error);
    void handleInterruption(std::uint64_t generation, bool interrupted);
    void handleMute(std::uint64_t generation, bool muted);

    // Serialises start, stop and reconfiguration (held while a stream starts and stops; never by the device's
    // threads, which only queue work).
    mutable std::recursive_mutex changeMutex_;
    mutable std::mutex stateMutex_;
    std::shared_ptr<CaptureDeviceInput> input_;
    std::shared_ptr<CaptureDataOutput> output_;
    std::unique_ptr<CaptureStream> stream_;
    std::shared_ptr<Route> route_;
    bool running_ = false;
    bool interrupted_ = false;
    bool muted_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<PassthroughSubject<CaptureSessionEvent>> events_;
};

} // namespace platform

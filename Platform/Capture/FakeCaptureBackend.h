#pragma once
// Scripted capture devices for tests: the cameras and microphones of a FakeCaptureDeviceRegistry, streaming
// synthetic frames and sine buffers timed by a Scheduler (a VirtualScheduler in tests), with failures on request:
// an input that cannot be opened, a busy device, a device that refuses a frame duration, a stream that dies after
// some samples, interruptions. Removing a device from the registry ends its streams as an unplug does.
//
// Like a V4L2 camera, a device streams to one session at a time: a second stream is refused as busy until the
// first stops.
//
// Frames: BGRA at the active format's size; the first pixel's blue, green and red bytes hold the frame's number
// (counting from 1, low byte first), the rest is grey. Audio: float samples, a 440 Hz sine of the set amplitude
// on every channel (zeros while muted). Presentation times are the scheduler's clock read as the host clock.
//
// Thread-safe. Samples are produced on the thread that fires the scheduler's entries (the one advancing a
// virtual clock).

#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class FakeCaptureBackend final : public CaptureBackend, public std::enable_shared_from_this<FakeCaptureBackend> {
public:
    struct Behavior {
        // The picture formats; empty for those of the registry's description (one discrete rate each).
        std::vector<CaptureDeviceFormat> formats;
        std::size_t activeFormatIndex = 0;
        bool openFails = false;            // makeInput() fails with OpenFailed
        bool busy = false;                 // another program holds it: streams are refused with DeviceBusy
        bool refusesFrameDuration = false; // setActiveMinFrameDuration() fails with ConfigurationRefused
        int samplesBeforeDeath = -1;       // the stream fails with DeviceGone after this many samples; -1 never
        // Microphones.
        int sampleRate = 48000;
        int channelCount = 2;
        float amplitude = 0.5f;
        std::chrono::milliseconds audioBufferDuration{20};
        // Muted in the system: its samples are zeros, and its streams say so (from their start, and at each change).
        bool muted = false;
    };

    static std::shared_ptr<FakeCaptureBackend> create(std::shared_ptr<FakeCaptureDeviceRegistry> registry,
                                                      std::shared_ptr<Scheduler> scheduler);
    ~FakeCaptureBackend() override;

    std::shared_ptr<CaptureDeviceInput> makeInput(const CaptureDevicePtr& device, CaptureError* error) override;

    // Applies to inputs made later and to the running streams from their next sample.
    void setBehavior(const QString& uniqueID, Behavior behavior);
    Behavior behavior(const QString& uniqueID) const;

    // Ends the device's streams with DeviceGone, as an unplug does.
    void killStreams(const QString& uniqueID);
    // Pauses (true) or resumes the device's streams: no samples meanwhile, and the sessions hear of it.
    void interrupt(const QString& uniqueID, bool interrupted);
    // Mutes the device in the system, or no longer (Behavior::muted): its running streams say so at once.
    void mute(const QString& uniqueID, bool muted);

    // Streams of the device running now, and started in all.
    int runningStreams(const QString& uniqueID) const;
    int startedStreams(const QString& uniqueID) const;

    const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
    const std::shared_ptr<FakeCaptureDeviceRegistry>& registry() const { return registry_; }

    class Input;
    class Stream;

private:
    FakeCaptureBackend(std::shared_ptr<FakeCaptureDeviceRegistry> registry, std::shared_ptr<Scheduler> scheduler);
    friend class Input;
    friend class Stream;

    std::vector<std::shared_ptr<Stream>> streamsOf(const QString& uniqueID) const;
    std::unique_ptr<CaptureStream> startStream(const std::shared_ptr<Input>& input, CaptureStreamSink sink,
                                               CaptureError* error);

    std::shared_ptr<FakeCaptureDeviceRegistry> registry_;
    std::shared_ptr<Scheduler> scheduler_;
    mutable std::mutex mutex_;
    std::map<QString, Behavior> behaviors_;
    std::map<QString, std::vector<std::weak_ptr<Stream>>> streams_;
    std::map<QString, int> started_;
    AnyCancellable unplugs_;
};

} // namespace platform

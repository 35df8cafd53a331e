#pragma once
// The registry over the system: cameras from udev and V4L2 (UdevCameras), then microphones from the audio server
// (PulseSources), looked up afresh on every call. There are no phones shown as cameras on Linux.
//
// Hot-plug, once startMonitoring() ran: udev's video4linux events and the audio server's source events, both
// watched from the main thread's GLib main context (Qt's event loop on Linux), so events arrive on the main
// thread and no thread is added. When the audio server goes away (or is not there at the start) its microphones
// are reported gone, and the registry tries again every kReconnectDelay, one try at a time; the microphones it
// finds once the server is back are reported connected. Whether the server is there is published too
// (AudioServerWatch): missing from a failed connection on, running once a connection listed its microphones.

#include "Platform/Capture/AudioServerWatch.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Capture/PulseSources.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <chrono>
#include <memory>

namespace platform {

class LinuxCaptureDeviceRegistry final : public CaptureDeviceRegistry, public AudioServerWatch {
public:
    LinuxCaptureDeviceRegistry();
    // `serverTimeout`: how long a listing of the audio server's sources may take before it is given up.
    explicit LinuxCaptureDeviceRegistry(std::chrono::milliseconds serverTimeout);
    ~LinuxCaptureDeviceRegistry() override;

    std::vector<CaptureDevicePtr> devices() override;
    // Looks only where an id of that form can be: "v4l2:" among the cameras, "pulse:" among the audio server's
    // sources; any other id matches nothing.
    CaptureDevicePtr deviceWithUniqueID(const QString& uniqueID) override;
    Publisher<CaptureDeviceEvent> events() override;
    // Main thread, with Qt's GLib event loop. False (and no events) elsewhere, or when Qt runs without GLib.
    bool startMonitoring() override;
    // Stops following hot-plug; the server's status goes back to unknown. Main thread, also from a callback of the
    // events or the status (the first status may come inside startMonitoring()). The destructor does it too (and
    // must then run on the main thread).
    void stopMonitoring();
    // Unknown until monitoring's first connection ends, then running or missing as the server comes and goes.
    Publisher<AudioServerStatus> audioServerStatus() override;
    // Whether the audio server's sources are followed now: connected, and the sources present at connection
    // listed. Main thread.
    bool followsAudioServer() const;
    // How many times monitoring has tried to connect to the audio server; 0 when not monitoring. Main thread.
    std::uint64_t audioServerConnectionAttempts() const;

    static constexpr std::chrono::seconds kReconnectDelay{2};

private:
    struct Monitor;
    // Shared with the monitor, which may still be sending when the registry goes.
    std::shared_ptr<PassthroughSubject<CaptureDeviceEvent>> events_ =
        std::make_shared<PassthroughSubject<CaptureDeviceEvent>>();
    std::shared_ptr<CurrentValueSubject<AudioServerStatus>> serverStatus_ =
        std::make_shared<CurrentValueSubject<AudioServerStatus>>(AudioServerStatus::unknown);
    std::shared_ptr<Monitor> monitor_;
    std::chrono::milliseconds serverTimeout_ = PulseSources::kTimeout;
};

} // namespace platform

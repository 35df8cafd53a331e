#pragma once
// The capture devices present now, standing in for the platform's capture-device registry: one process-wide
// registry (current()), the Linux one unless a test installed a stand-in (FakeCaptureDeviceRegistry).
//
// Nothing is cached between calls: every devices() looks at the system afresh, so a device plugged in or out
// between two calls shows in the next one. The results are snapshots and may be out of date when they return.
//
// Threads: every operation may be called from any thread.

#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Reactive/Publisher.h"

#include <QString>

#include <memory>
#include <vector>

namespace platform {

// A device that arrived or left. Raw value 0 is no kind.
struct CaptureDeviceEvent {
    enum class Kind : std::uint8_t { Connected = 1, Disconnected = 2 };
    // The device concerned; for a departure, the device as it was listed while present.
    CaptureDevicePtr device;
    Kind kind = Kind::Connected;
};

class CaptureDeviceRegistry {
public:
    virtual ~CaptureDeviceRegistry() = default;

    // Every device present now, in the platform's order (cameras, then microphones). Any thread.
    virtual std::vector<CaptureDevicePtr> devices() = 0;

    // The device present now whose unique id is exactly `uniqueID`; null when there is none. An empty id never
    // matches anything. Any thread.
    virtual CaptureDevicePtr deviceWithUniqueID(const QString& uniqueID);

    // Arrivals and departures, once each, in the order they happened. Subscribers attached later do not get
    // earlier events. Where events are delivered is the registry's to say (the stand-in: on the thread that
    // changes it).
    virtual Publisher<CaptureDeviceEvent> events() = 0;

    // The process's registry: the Linux one unless a test installed another. Any thread.
    static std::shared_ptr<CaptureDeviceRegistry> current();
    // Installs a registry (tests); null goes back to the Linux one.
    static void setCurrent(std::shared_ptr<CaptureDeviceRegistry> registry);
};

// What a discovery session asks for: devices of any of these kinds that deliver this media type. Mirrors the
// platform's discovery sessions; each session reads the registry when devices() is called, nothing earlier.
class CaptureDiscoverySession {
public:
    CaptureDiscoverySession(std::vector<CaptureDeviceType> deviceTypes, CaptureDeviceMediaType mediaType,
                            std::shared_ptr<CaptureDeviceRegistry> registry = CaptureDeviceRegistry::current());

    const std::vector<CaptureDeviceType>& deviceTypes() const { return deviceTypes_; }
    CaptureDeviceMediaType mediaType() const { return mediaType_; }

    // The registry's devices of one of the kinds that have the media type, in registry order.
    std::vector<CaptureDevicePtr> devices() const;

private:
    std::vector<CaptureDeviceType> deviceTypes_;
    CaptureDeviceMediaType mediaType_;
    std::shared_ptr<CaptureDeviceRegistry> registry_;
};

} // namespace platform

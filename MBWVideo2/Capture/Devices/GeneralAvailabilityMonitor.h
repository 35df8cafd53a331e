#pragma once
// The one place that hears of capture devices arriving and leaving, republished as plain AVFDeviceEvent values:
// every arrival or departure the device registry reports becomes one event, in order, on the main thread. It
// keeps no device list and decides nothing; the application's device monitor asks each input of the selected
// scene (DeviceEventAware) whether an event is its own, and marks it connected or not in the store.
//
// Threads: sharedMonitor() may be called from any thread; events are delivered on the main queue.

#include "MBWVideo2/Extensions/AVFDeviceEvent.h"

#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <memory>

namespace mbw {

class GeneralAvailabilityMonitor {
public:
    // The process's monitor, made on first use over the registry current then (CaptureDeviceRegistry::current())
    // and never released. It starts the registry's monitoring on the main thread.
    static std::shared_ptr<GeneralAvailabilityMonitor> sharedMonitor();

    // A monitor of `registry` (tests make their own over a stand-in). Starts the registry's monitoring, from the
    // main queue when called elsewhere.
    static std::shared_ptr<GeneralAvailabilityMonitor> make(std::shared_ptr<platform::CaptureDeviceRegistry> registry);

    GeneralAvailabilityMonitor(const GeneralAvailabilityMonitor&) = delete;
    GeneralAvailabilityMonitor& operator=(const GeneralAvailabilityMonitor&) = delete;

    // Arrivals (streamOnline) and departures (streamOffline), on the main queue. No replay: a subscriber gets the
    // events after it subscribed.
    const std::shared_ptr<platform::PassthroughSubject<AVFDeviceEvent>>& eventPublisher() const { return events_; }

private:
    GeneralAvailabilityMonitor() = default;

    std::shared_ptr<platform::PassthroughSubject<AVFDeviceEvent>> events_ =
        std::make_shared<platform::PassthroughSubject<AVFDeviceEvent>>();
    platform::CancellableSet subscriptions_;
};

} // namespace mbw

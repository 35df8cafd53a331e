/*
 * Turns the registry's device changes into AVFDeviceEvent values, logs each and sends it to
 * subscribers on the main queue. make() subscribes before it starts the registry, so changes
 * reported from the start on find the subscription in place.
 */
#include "MBWVideo2/Capture/Devices/GeneralAvailabilityMonitor.h"

#include "MBWVideo2/Logging/V2Logging.h"

namespace mbw {

std::shared_ptr<GeneralAvailabilityMonitor> GeneralAvailabilityMonitor::sharedMonitor() {
    // Never released: events may still be on their way to the main queue at exit.
    static const auto* const monitor =
        new std::shared_ptr<GeneralAvailabilityMonitor>(make(platform::CaptureDeviceRegistry::current()));
    return *monitor;
}

std::shared_ptr<GeneralAvailabilityMonitor> GeneralAvailabilityMonitor::make(
    std::shared_ptr<platform::CaptureDeviceRegistry> registry) {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<GeneralAvailabilityMonitor> monitor(new GeneralAvailabilityMonitor());
    registry->events()
        .receiveOn(platform::DispatchQueue::main())
        .sink([weak = std::weak_ptr(monitor)](const platform::CaptureDeviceEvent& change) {
            const AVFDeviceEvent event = AVFDeviceEvent::from(change);
            const QString name = event.device ? event.device->localizedName() : QStringLiteral("<nil>");
            if (event.event == StreamEvent::streamOnline)
                V2Logging::monitoring()->info("Connected: {}", name);
            else
                V2Logging::monitoring()->info("Disconnected: {}", name);
            // The monitor owns this subscription, so a strong capture would be a cycle that keeps
            // it alive for good. A change that arrives after the monitor is gone is logged but not
            // sent.
            if (const auto self = weak.lock())
                self->events_->send(event);
        })
        .store(monitor->subscriptions_);
    // The system registry follows devices only once started on the main thread.
    if (platform::DispatchQueue::isMainThread()) {
        if (!registry->startMonitoring())
            V2Logging::monitoring()->warning("Capture devices arriving and leaving will not be noticed");
    } else {
        // The block holds the registry until it has run. make() returns without waiting, so
        // monitoring may start after the caller has its monitor.
        platform::DispatchQueue::main()->async([registry] {
            if (!registry->startMonitoring())
                V2Logging::monitoring()->warning("Capture devices arriving and leaving will not be noticed");
        });
    }
    return monitor;
}

} // namespace mbw

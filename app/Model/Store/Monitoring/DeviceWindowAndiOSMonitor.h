#pragma once
// Keeps the streams of the scenes in step with what changes outside the application: capture devices plugged in
// and pulled out mark the selected scene's streams of that device connected or not; a window stream whose window
// is found or lost is marked so in whichever scene holds it; a phone camera's stream takes the size of the frames
// that actually arrive. The monitor never changes a stream itself: every change is a store action, dispatched
// without an undo name from a later turn of the main queue, so it passes the middleware and reducers like any other.
// On Linux no capture device is a phone, so the periodic check finds nothing to do; it stays for documents that
// hold such a stream.
//
//   auto monitor = DeviceWindowAndiOSMonitor::create(sceneListSlice(store), factory, store->actionHandler());
//   monitor->startMonitoring();  // the application keeps `monitor` for the life of the process
//
// Main thread: the 2 s check runs on the main queue, device events arrive there (the availability monitor
// delivers on it), window notifications come from the window capturers on it, and every dispatch is queued to it.

#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWVideo2/Capture/Devices/GeneralAvailabilityMonitor.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Extensions/AVFDeviceEvent.h"
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Reactive/CancellableSet.h"

#include <chrono>
#include <memory>

namespace mbw {

class DeviceWindowAndiOSMonitor : public std::enable_shared_from_this<DeviceWindowAndiOSMonitor> {
    struct Key {};

public:
    // How often the phone streams of the selected scene are checked.
    static constexpr platform::Duration kCheckPeriod = std::chrono::seconds(2);

    // Where the events come from: the process's availability monitor and window-capture hub unless given.
    struct Sources {
        std::shared_ptr<GeneralAvailabilityMonitor> devices;
        std::shared_ptr<WindowCapturerNotifications> windows;
    };

    // Stores its arguments and starts nothing.
    static std::shared_ptr<DeviceWindowAndiOSMonitor> create(std::shared_ptr<SceneListSlice> sceneList,
                                                             std::shared_ptr<CapturerFactory> factory,
                                                             std::shared_ptr<AppActionHandler> dispatch,
                                                             Sources sources = {});
    DeviceWindowAndiOSMonitor(Key, std::shared_ptr<SceneListSlice> sceneList, std::shared_ptr<CapturerFactory> factory,
                              std::shared_ptr<AppActionHandler> dispatch, Sources sources);
    virtual ~DeviceWindowAndiOSMonitor() = default;
    DeviceWindowAndiOSMonitor(const DeviceWindowAndiOSMonitor&) = delete;
    DeviceWindowAndiOSMonitor& operator=(const DeviceWindowAndiOSMonitor&) = delete;

    const std::shared_ptr<SceneListSlice>& sceneList() const { return sceneList_; }
    const std::shared_ptr<CapturerFactory>& factory() const { return factory_; }
    const std::shared_ptr<AppActionHandler>& dispatch() const { return dispatch_; }

    // The check every kCheckPeriod (the first one period from now, on the main queue's clock), device events and
    // window notifications. Once, on the main thread. Every subscription holds the monitor weakly: whoever made it
    // keeps it.
    virtual void startMonitoring();

    // The selected scene's phone streams: a device that turned up is taken by the stream's capturer again, and a
    // stream whose frames have another size (by more than 1 in width or height) takes the frames' size.
    virtual void checkForiOSDevices();
    // Marks the selected scene's streams of the event's device connected (online) or not (offline).
    virtual void informStreamsOfConnectedDevices(const AVFDeviceEvent& event);
    // Marks the stream connected or not in the first scene that holds it, selected or not.
    virtual void informStreamsOfWindowVisibilityChange(const WindowVisibilityNotification& event);

private:
    const std::shared_ptr<SceneListSlice> sceneList_;
    const std::shared_ptr<CapturerFactory> factory_;
    const std::shared_ptr<AppActionHandler> dispatch_;
    Sources sources_;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw

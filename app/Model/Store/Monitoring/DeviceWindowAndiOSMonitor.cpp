/*
 * Turns three outside signals, a repeating timer, capture device events and window visibility
 * notifications, into actions on the store. startMonitoring() wires each signal to one handler;
 * the handler reads the current scene list state, picks the streams concerned and queues an action
 * for them. The two device handlers look at the selected scene alone, the window handler at
 * whichever scene owns the stream. What a queued task needs is captured by value, so it does not
 * depend on the monitor still being there when it runs.
 */
#include "app/Model/Store/Monitoring/DeviceWindowAndiOSMonitor.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Geometry/Geometry.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <QTextStream>

#include <source_location>

namespace mbw {

namespace {

// The largest difference in width or height still taken as the same size: with 1170 x 2532 stored,
// frames of 1170 x 2533 change nothing, while frames of 2532 x 1170 do.
constexpr double kSizeTolerance = 1.0;

// The default argument is evaluated where from() is called, so the recorded file and line are the
// caller's and not this function's.
ActionSource from(const char* operation, std::source_location where = std::source_location::current()) {
    return ActionSource{where.file_name(), operation, static_cast<int>(where.line()), std::nullopt};
}

// A size as a value prints itself: width, then height.
QString sizeText(const QSizeF& size) {
    return QStringLiteral("(%1, %2)").arg(size.width()).arg(size.height());
}

QString deviceText(const AVCaptureDevice& device) {
    // Both values go in with one arg() call: chained calls would replace a "%2" that happened to
    // stand in the device's name.
    return QStringLiteral("%1 [%2]").arg(device.localizedName(), device.uniqueID());
}

// Every change reaches the store on a later turn of the main queue, after the code that noticed it has returned.
void dispatchLater(std::shared_ptr<AppActionHandler> handler, WorldActions action, ActionSource source,
                   std::function<void()> after = {}) {
    // The task owns the handler, so the dispatch still happens if the monitor is destroyed first.
    // `after` runs in the same turn, once dispatch() has returned.
    platform::DispatchQueue::main()->async(
        [handler = std::move(handler), action = std::move(action), source = std::move(source), after = std::move(after)] {
            handler->store()->dispatch(action, source);
            if (after)
                after();
        });
}

} // namespace

std::shared_ptr<DeviceWindowAndiOSMonitor> DeviceWindowAndiOSMonitor::create(std::shared_ptr<SceneListSlice> sceneList,
                                                                             std::shared_ptr<CapturerFactory> factory,
                                                                             std::shared_ptr<AppActionHandler> dispatch,
                                                                             Sources sources) {
    // make_shared needs a public constructor, hence the private Key as its first argument. Shared
    // ownership is required: startMonitoring() takes a weak pointer to this object.
    return std::make_shared<DeviceWindowAndiOSMonitor>(Key{}, std::move(sceneList), std::move(factory),
                                                       std::move(dispatch), std::move(sources));
}

DeviceWindowAndiOSMonitor::DeviceWindowAndiOSMonitor(Key, std::shared_ptr<SceneListSlice> sceneList,
                                                     std::shared_ptr<CapturerFactory> factory,
                                                     std::shared_ptr<AppActionHandler> dispatch, Sources sources)
    : sceneList_(std::move(sceneList)), factory_(std::move(factory)), dispatch_(std::move(dispatch)),
      sources_(std::move(sources)) {}

void DeviceWindowAndiOSMonitor::startMonitoring() {
    MBW_ASSERT_MAIN_QUEUE();
    // Taken here because weak_from_this() is still empty inside the constructor. A strong capture
    // in the handlers below would form a cycle through subscriptions_, and the monitor would never
    // be destroyed.
    const std::weak_ptr<DeviceWindowAndiOSMonitor> weak = weak_from_this();

    const auto main = platform::DispatchQueue::main();
    auto timer = platform::TimerSource::create(main);
    timer->setEventHandler([weak] {
        if (const auto self = weak.lock())
            self->checkForiOSDevices();
    });
    timer->schedule(platform::saturatingAdd(main->scheduler()->now(), kCheckPeriod), kCheckPeriod);
    timer->resume();
    // The closure also keeps the timer alive after this method returns, since nothing else here
    // stores it.
    subscriptions_.insert(platform::AnyCancellable([timer] { timer->cancel(); }));

    if (!sources_.devices)
        sources_.devices = GeneralAvailabilityMonitor::sharedMonitor();
    sources_.devices->eventPublisher()
        ->sink([weak](const AVFDeviceEvent& event) {
            // The availability monitor hands every event to the main queue; the selected scene is read there.
            MBW_ASSERT_MAIN_QUEUE();
            if (const auto self = weak.lock())
                self->informStreamsOfConnectedDevices(event);
        })
        .store(subscriptions_);

    if (!sources_.windows)
        sources_.windows = WindowCapturerNotifications::shared();
    sources_.windows->visibilityChange()
        .sink([weak](const WindowVisibilityNotification& event) {
            if (const auto self = weak.lock())
                self->informStreamsOfWindowVisibilityChange(event);
        })
        .store(subscriptions_);
}

void DeviceWindowAndiOSMonitor::checkForiOSDevices() {
    MBW_ASSERT_MAIN_QUEUE();
    const std::optional<Scene> selected = sceneList_->state().selectedScene();
    if (!selected)
        return;
    for (const auto& stream : selected->streamsUsingiOSDevice()) {
        // A stream that has a device skips this block, so the capturer is asked to reconnect only
        // in the check that finds the device. While none is found, each later check tries again.
        if (!stream->avfDevice()) {
            stream->regetDevice();
            if (const auto device = stream->avfDevice()) {
                AppLogging::deviceMonitoring()->info("Cool! Created a device {} for stream {}", deviceText(*device),
                                                     stream->name());
                if (const auto reconnectable =
                        std::dynamic_pointer_cast<ReconnectableCapturer>(factory_->capturerForStream(stream)))
                    reconnectable->tryReconnectingSourceDevice();
            }
        }

        // The size check also runs for a stream that got its device just above. A missing
        // capturer, or one that does not report frame sizes, fails the cast and the stream is
        // skipped.
        const auto capturer = factory_->capturerForStream(stream);
        const auto* sized = dynamic_cast<const AVFLastSampleBufferSize*>(capturer.get());
        if (!sized)
            continue;
        const std::optional<QSizeF> lastSeen = sized->lastSeenSampleBufferSize();
        if (!lastSeen || equalTo(stream->size(), lastSeen, kSizeTolerance))
            continue;
        // The size in the state changes only when this task runs; the next check reads the state
        // afresh and compares with what is stored by then.
        dispatchLater(dispatch_,
                      OveltaVidmixStore::worldAction(*selected, stream, StreamActions::SetSize{*lastSeen}),
                      from("checkForiOSDevices()"), [stream, size = *lastSeen] {
                          // The store changed a copy: this object still has the size it had.
                          AppLogging::deviceMonitoring()->info("Set size of {} to {}, since stream size is: {}",
                                                               stream->name(), sizeText(size),
                                                               sizeText(stream->size()));
                      });
    }
}

void DeviceWindowAndiOSMonitor::informStreamsOfConnectedDevices(const AVFDeviceEvent& event) {
    MBW_ASSERT_MAIN_QUEUE();
    const std::optional<Scene> selected = sceneList_->state().selectedScene();
    if (!selected)
        return;
    // Several streams may use the same device: two that match give two tasks and two actions. A
    // null stream fails the cast and is passed over.
    for (const auto& stream : selected->streams) {
        const auto* aware = dynamic_cast<const DeviceEventAware*>(stream.get());
        if (!aware || !aware->usesDeviceInEvent(event))
            continue;
        // The scene is copied now, so selecting another one before the task runs does not redirect
        // the action. Any event other than streamOnline counts as disconnected.
        platform::DispatchQueue::main()->async(
            [handler = dispatch_, scene = *selected, stream, online = event.event == StreamEvent::streamOnline] {
                const WorldActions action =
                    OveltaVidmixStore::worldAction(scene, stream, StreamActions::SetConnected{online});
                AppLogging::deviceMonitoring()->info("Dispatch {} to {}", action.description(), stream->name());
                handler->store()->dispatch(action, from("informStreamsOfConnectedDevices(event:)"));
            });
    }
}

void DeviceWindowAndiOSMonitor::informStreamsOfWindowVisibilityChange(const WindowVisibilityNotification& event) {
    if (!event.stream)
        return;
    // Looked up by id, because the store replaces streams with changed copies and the capturer may
    // hold an older object than the state does.
    const std::optional<Scene> owner = sceneList_->state().findSceneOwningStream(event.stream->id());
    if (!owner) {
        // Standard output, not the log: a developer's note of a capturer that outlived its stream.
        QTextStream(stdout) << "CANNOT find the scene that owns stream: " << event.stream->description() << Qt::endl;
        return;
    }
    // Here the action is built at once, in the capture, from the owner just found; only its
    // dispatch waits for the later turn.
    platform::DispatchQueue::main()->async(
        [handler = dispatch_, stream = event.stream,
         action = OveltaVidmixStore::worldAction(*owner, event.stream,
                                                 StreamActions::SetConnected{event.canMatchSomeWindow})] {
            AppLogging::deviceMonitoring()->info("Dispatch {} to {}", action.description(), stream->name());
            handler->store()->dispatch(action, from("informStreamsOfWindowVisibilityChange(event:)"));
        });
}

} // namespace mbw

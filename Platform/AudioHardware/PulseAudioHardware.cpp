/*
 * Presents a PulseAudio server's sinks and sources as numbered audio devices, on top of the
 * library's threaded main loop. Server replies and subscription events arrive on the loop thread,
 * update a local copy, and turn the differences into listener calls; queries answer from that copy
 * under stateMutex. Changes go the other way: they resolve the device to a node, release
 * stateMutex, send an operation, wait a bounded time for the answer and read the result back. The
 * loop thread takes stateMutex while it holds the main-loop lock, so nobody may lock the loop
 * while holding stateMutex. A lost connection empties the copy and starts a retry timer.
 */
#include "Platform/AudioHardware/PulseAudioHardware.h"

#include "Platform/Media/HostClock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace platform {

namespace {

// The library's "no index" value. In monitorOfSink it marks a source as a real input, not the
// monitor of a sink.
constexpr std::uint32_t kInvalid = PA_INVALID_INDEX;

// Clients know a port by its place in the node's list plus one. The name is what goes back to the
// server; the description is for display.
struct Port {
    std::string name;
    std::string description;
};

// One sink or source as the server last described it.
struct Node {
    // Sinks and sources are numbered separately by the server, so an index means nothing without
    // this flag: sink 0 and source 0 are two different nodes.
    bool isSink = true;
    std::uint32_t index = kInvalid;
    std::string name;
    std::string description;
    std::string driver;
    std::string vendor;
    std::string bus;
    std::string api;
    std::string deviceClass;
    pa_sample_spec spec{};
    pa_channel_map map{};
    // One raw value per channel. PA_VOLUME_NORM is full scale, but the server allows more than
    // that, and such values read as 1.0 through scalarFromVolume.
    pa_cvolume volume{};
    bool mute = false;
    bool running = false;
    pa_usec_t latency = 0;
    // In microseconds, like latency. bufferSizeFrames prefers this one and falls back to latency
    // when it is zero.
    pa_usec_t configuredLatency = 0;
    std::vector<Port> ports;
    // Empty when the server names no active port.
    std::string activePort;
    std::uint32_t monitorSource = kInvalid; // sinks
    std::uint32_t monitorOfSink = kInvalid; // sources
};

// The library may hand out null strings. They become empty ones here, so later comparisons and
// empty() checks need no null case.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// A missing property list and a missing key both give an empty string, which the transport and
// manufacturer queries treat as "not told".
std::string property(pa_proplist* properties, const char* key) {
    return properties ? text(pa_proplist_gets(properties, key)) : std::string();
}

// Sink and source infos share these field names, so one template serves both; the fields that
// differ (state and monitor links) are filled in by the two wrappers below. Everything is copied,
// because the info structure belongs to the library and is valid only during the callback.
template <typename Info>
Node nodeFrom(const Info& info, bool isSink) {
    Node node;
    node.isSink = isSink;
    node.index = info.index;
    node.name = text(info.name);
    node.description = text(info.description);
    node.driver = text(info.driver);
    node.vendor = property(info.proplist, PA_PROP_DEVICE_VENDOR_NAME);
    node.bus = property(info.proplist, PA_PROP_DEVICE_BUS);
    node.api = property(info.proplist, PA_PROP_DEVICE_API);
    node.deviceClass = property(info.proplist, PA_PROP_DEVICE_CLASS);
    node.spec = info.sample_spec;
    node.map = info.channel_map;
    node.volume = info.volume;
    node.mute = info.mute != 0;
    node.latency = info.latency;
    node.configuredLatency = info.configured_latency;
    for (std::uint32_t i = 0; i < info.n_ports; ++i)
        if (info.ports && info.ports[i])
            node.ports.push_back({text(info.ports[i]->name), text(info.ports[i]->description)});
    if (info.active_port)
        node.activePort = text(info.active_port->name);
    return node;
}

// A sink's monitor source is what can give its device an input side, see hasInputSide.
Node nodeFromSink(const pa_sink_info& info) {
    Node node = nodeFrom(info, true);
    node.running = info.state == PA_SINK_RUNNING;
    node.monitorSource = info.monitor_source;
    return node;
}

// monitorOfSink decides whether this source becomes a device of its own (kInvalid) or is treated
// as part of a sink's device.
Node nodeFromSource(const pa_source_info& info) {
    Node node = nodeFrom(info, false);
    node.running = info.state == PA_SOURCE_RUNNING;
    node.monitorOfSink = info.monitor_of_sink;
    return node;
}

// Gives callers the status values they know from the interface. All connection troubles become
// kNotRunning, and a vanished sink or source becomes kBadObject, the same status an unknown device
// id gives.
int statusForPulseError(int error) {
    switch (error) {
    case PA_ERR_NOENTITY: return AudioStatus::kBadObject;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED: return AudioStatus::kUnsupportedOperation;
    case PA_ERR_INVALID: return AudioStatus::kIllegalValue;
    case PA_ERR_ACCESS: return AudioStatus::kIllegalOperation;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_BADSTATE: return AudioStatus::kNotRunning;
    default: return AudioStatus::kUnspecified;
    }
}

// A plain ratio to full scale with no decibel step: a raw 32768 of 65536 gives 0.5. Amplified
// volumes are cut to 1.0, so 98304 reads as 1.0 and not 1.5.
float scalarFromVolume(pa_volume_t volume) {
    return std::clamp(float(double(volume) / double(PA_VOLUME_NORM)), 0.0f, 1.0f);
}

// The inverse of scalarFromVolume within 0 to 1: 0.25 gives 16384. Callers must reject NaN first,
// since the clamp would let it through to the rounding; setVolume does so.
pa_volume_t volumeFromScalar(float scalar) {
    return pa_volume_t(std::lround(double(std::clamp(scalar, 0.0f, 1.0f)) * PA_VOLUME_NORM));
}

// Holds the main-loop lock for a scope, which keeps the loop thread from running callbacks
// meanwhile. It must not be used on the loop thread itself, where the library forbids taking the
// lock.
struct ScopedLock {
    explicit ScopedLock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~ScopedLock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------

struct PulseAudioHardware::Impl {
    using SystemNotify = std::function<void(AudioSystemEvent)>;
    using DeviceNotify = std::function<void(AudioDeviceId, std::vector<AudioPropertyAddress>)>;

    // One running capture. The taps set and the cancel token both share ownership, and so does
    // each block of samples waiting on the queue, so the tap outlives whichever ends first.
    struct Tap {
        Impl* owner = nullptr; // read on the loop thread only, which ends before the owner
        pa_stream* stream = nullptr;
        std::shared_ptr<DispatchQueue> queue;
        std::function<void(const AudioSampleBlock&)> block;
        // Held while the client's block runs and while the token clears active, so cancelling
        // waits for a block in progress. It is recursive so that the block may cancel its own
        // capture.
        std::recursive_mutex callMutex;
        // Guarded by callMutex. Sample blocks still queued after a cancel find it false and do
        // nothing.
        bool active = true;
    };

    // An event to hand to listeners once the copy is up to date.
    struct Event {
        // Chooses the half that counts: true sends systemEvent, false sends changes for device.
        bool system = true;
        AudioSystemEvent systemEvent = AudioSystemEvent::devicesChanged;
        AudioDeviceId device = kNoAudioDevice;
        std::vector<AudioPropertyAddress> changes;
    };

    Options options;
    SystemNotify notifySystem;
    DeviceNotify notifyDevice;
    // Its lock also serialises the listener calls, since they are made from callbacks on the loop
    // thread.
    pa_threaded_mainloop* loop = nullptr;
    // The fields below marked (loop) are touched only with the main-loop lock held.
    pa_context* context = nullptr;      // (loop)
    bool stopping = false;              // (loop)
    // How many of the three first replies (server, sinks, sources) are still to come on this
    // connection.
    int initialPending = 0;             // (loop)
    // The armed reconnect timer, or null. A non-null value keeps scheduleRetry from arming a
    // second one.
    pa_time_event* retry = nullptr;     // (loop)
    std::set<std::shared_ptr<Tap>> taps; // (loop)

    // The copy of the server, read by queries without the main-loop lock.
    mutable std::mutex stateMutex;
    // Signalled whenever ready changes, in both directions; waitUntilReady waits on it with
    // stateMutex.
    std::condition_variable readyChanged;
    bool ready = false;
    // Completed connections so far, counted when the copy is full and not when the link opens.
    // Anything above 1 means the server came back.
    int connections = 0;
    std::map<std::uint32_t, Node> sinks;
    std::map<std::uint32_t, Node> sources;
    std::string defaultSink;
    std::string defaultSource;
    std::string serverName;
    // The two maps are inverses and must be changed together. Monitor sources are in neither,
    // which is how deviceIds and deviceForUID leave them out.
    std::map<std::pair<bool, std::uint32_t>, AudioDeviceId> idForNode;
    std::map<AudioDeviceId, std::pair<bool, std::uint32_t>> nodeForId;
    // Not reset when the connection is lost, so an id is not given to a second device: a device
    // that returns after a restart gets a new id and the old one stays dead.
    AudioDeviceId nextId = 1;

    // Takes things down in the order the library needs: callbacks off and connections closed under
    // the lock, then the loop thread stopped, then the last references dropped, then the loop
    // freed. It must not run on the loop thread, since stopping waits for that thread to end.
    ~Impl() {
        if (!loop)
            return;
        {
            ScopedLock lock(loop);
            // Keeps late callbacks from starting a new connection or a new timer.
            stopping = true;
            for (const auto& tap : taps)
                if (tap->stream) {
                    // Callbacks are cleared before the disconnect, because disconnecting changes
                    // the state and would otherwise call back into an object that is being
                    // destroyed.
                    pa_stream_set_read_callback(tap->stream, nullptr, nullptr);
                    pa_stream_set_state_callback(tap->stream, nullptr, nullptr);
                    pa_stream_disconnect(tap->stream);
                }
            if (retry) {
                // The timer belongs to the loop's API, so it has to be freed while the loop still
                // exists.
                pa_threaded_mainloop_get_api(loop)->time_free(retry);
                retry = nullptr;
            }
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_set_subscribe_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
            }
        }
        // Called with the lock released: the loop thread needs it to finish its current round, and
        // the library forbids stopping with it held.
        pa_threaded_mainloop_stop(loop);
        // No lock is needed from here on, as the loop thread has ended. A cancel token may still
        // hold the tap, so its stream pointer is cleared as well.
        for (const auto& tap : taps)
            if (tap->stream) {
                pa_stream_unref(tap->stream);
                tap->stream = nullptr;
            }
        taps.clear();
        if (context)
            pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
    }

    // Queues the first connection attempt before the thread exists; nothing is processed until the
    // loop starts. The constructor therefore returns unconnected, and callers who need devices use
    // waitUntilReady.
    void start() {
        loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(loop, "pulse.mainloop");
        {
            ScopedLock lock(loop);
            connect();
        }
        pa_threaded_mainloop_start(loop);
    }

    // --- connection (loop)

    void connect() {
        // The member is set before the state callback is installed, because connecting may report
        // a state at once and onContextState ignores any context but this one.
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), options.clientName.c_str());
        if (!context) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        // Without autospawn a missing server is simply a failure, and the retry timer keeps
        // looking for it. An empty server option means the library's default server.
        if (pa_context_connect(context, options.server.empty() ? nullptr : options.server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    // Arms one timer for the next attempt. A single failure can come here twice, through the state
    // callback and through connect's return value; the second call finds retry set and does
    // nothing.
    void scheduleRetry() {
        if (stopping || retry)
            return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval when{};
        pa_gettimeofday(&when);
        // The interval's count is taken as milliseconds: 500 becomes 500000 microseconds from now.
        pa_timeval_add(&when, pa_usec_t(options.reconnectInterval.count()) * PA_USEC_PER_MSEC);
        retry = api->time_new(api, &when, &Impl::onRetry, this);
    }

    // Fires once, drops the old context and connects afresh, since a failed context cannot be
    // connected again. The old one is released here and not in onLost, which runs inside that
    // context's own state callback.
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        api->time_free(event);
        // Cleared before connecting, so that a failure in connect can arm the next timer.
        self->retry = nullptr;
        if (self->stopping)
            return;
        if (self->context) {
            pa_context_set_state_callback(self->context, nullptr, nullptr);
            pa_context_set_subscribe_callback(self->context, nullptr, nullptr);
            pa_context_disconnect(self->context);
            pa_context_unref(self->context);
            self->context = nullptr;
        }
        self->connect();
    }

    // Runs on the loop thread for each state change. The steps on the way to ready need no action,
    // so just ready and the two end states are handled.
    static void onContextState(pa_context* context, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        pa_threaded_mainloop_signal(self->loop, 0);
        // Ignores the context being replaced and anything reported during teardown.
        if (self->stopping || context != self->context)
            return;
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: self->onReady(); break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: self->onLost(); break;
        default: break;
        }
    }

    // Subscribes before asking for the lists, so a change that falls between the two still brings
    // an event. The three replies arrive in later callbacks and count initialPending down.
    void onReady() {
        pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                 PA_SUBSCRIPTION_MASK_SERVER);
        unrefOperation(pa_context_subscribe(context, mask, nullptr, nullptr));
        initialPending = 3;
        unrefOperation(pa_context_get_server_info(context, &Impl::onInitialServerInfo, this));
        unrefOperation(pa_context_get_sink_info_list(context, &Impl::onInitialSink, this));
        unrefOperation(pa_context_get_source_info_list(context, &Impl::onInitialSource, this));
    }

    // Called once for each of the three first replies; the last one opens the copy to clients. The
    // initial loads announce nothing themselves, so listeners get one devicesChanged for the whole
    // set instead of one for each device.
    void initialPartDone() {
        if (--initialPending != 0)
            return;
        int connectionNumber;
        {
            std::lock_guard lock(stateMutex);
            ready = true;
            // Taken along under the lock, so that the test below needs no second locking.
            connectionNumber = ++connections;
        }
        readyChanged.notify_all();
        pa_threaded_mainloop_signal(loop, 0);
        // Sent after ready is set and stateMutex released, so a listener that queries at once sees
        // the full copy and does not block on the mutex.
        notifySystem(AudioSystemEvent::devicesChanged);
        // After a reconnect the defaults may differ and all ids are new, so listeners are told
        // about everything. On the first connection there is nothing old to correct.
        if (connectionNumber > 1) {
            notifySystem(AudioSystemEvent::defaultOutputChanged);
            notifySystem(AudioSystemEvent::defaultInputChanged);
            notifySystem(AudioSystemEvent::serverRestarted);
        }
    }

    // Empties the copy when the connection fails or ends, tells the listeners and arms the retry.
    // It also runs for attempts that never became ready.
    void onLost() {
        std::vector<AudioDeviceId> died;
        bool wasReady;
        {
            std::lock_guard lock(stateMutex);
            wasReady = ready;
            ready = false;
            // The ids are gathered before the maps are cleared, because the death notices go out
            // after the lock is released.
            for (const auto& [id, node] : nodeForId)
                died.push_back(id);
            // From here on isAlive answers false and other queries with an old id throw
            // kBadObject.
            nodeForId.clear();
            idForNode.clear();
            sinks.clear();
            sources.clear();
            defaultSink.clear();
            defaultSource.clear();
            serverName.clear();
        }
        readyChanged.notify_all();
        for (const AudioDeviceId id : died)
            notifyDevice(id, {{AudioProperty::kDeviceIsAlive, AudioScope::global, 0}});
        // A server that stays away fails again at each retry; without this test every attempt
        // would announce a change of devices.
        if (wasReady)
            notifySystem(AudioSystemEvent::devicesChanged);
        scheduleRetry();
    }

    // Dropping our reference does not cancel the request; its callback still comes. A null
    // operation, from a request the library refused, is skipped.
    static void unrefOperation(pa_operation* operation) {
        if (operation)
            pa_operation_unref(operation);
    }

    // --- the copy (loop)

    static void onInitialServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (info)
            self->applyServerInfo(*info, false);
        self->initialPartDone();
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (info)
            self->applyServerInfo(*info, true);
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // The library calls this once for each sink and then once more with eol set: positive at the
    // end of the list, negative on an error. Either one finishes this part of the first load.
    static void onInitialSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol != 0) {
            self->initialPartDone();
            return;
        }
        if (info)
            self->applyNode(nodeFromSink(*info), false);
    }

    static void onInitialSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol != 0) {
            self->initialPartDone();
            return;
        }
        if (info)
            self->applyNode(nodeFromSource(*info), false);
    }

    // The reply to a query for one sink, after an event or after one of our own changes. The
    // closing call with eol set carries no node.
    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol == 0 && info)
            self->applyNode(nodeFromSink(*info), true);
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol == 0 && info)
            self->applyNode(nodeFromSource(*info), true);
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    // An event carries just a kind and an index, so the node is asked for again and the reply goes
    // through applyNode, which tells new from changed. A removal is applied directly, since there
    // is nothing left to ask about.
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                               void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            unrefOperation(pa_context_get_server_info(context, &Impl::onServerInfo, self));
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            const bool isSink = facility == PA_SUBSCRIPTION_EVENT_SINK;
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
                self->removeNode(isSink, index);
            else if (isSink)
                unrefOperation(pa_context_get_sink_info_by_index(context, index, &Impl::onSink, self));
            else
                unrefOperation(pa_context_get_source_info_by_index(context, index, &Impl::onSource, self));
        }
    }

    // Compares the default names with the stored ones before replacing them, so a server event
    // that leaves the defaults alone stays silent. With announce false (the first load) it only
    // fills the copy.
    void applyServerInfo(const pa_server_info& info, bool announce) {
        bool outputChanged;
        bool inputChanged;
        {
            std::lock_guard lock(stateMutex);
            const std::string sink = text(info.default_sink_name);
            const std::string source = text(info.default_source_name);
            outputChanged = sink != defaultSink;
            inputChanged = source != defaultSource;
            defaultSink = sink;
            defaultSource = source;
            serverName = text(info.server_name);
        }
        if (!announce)
            return;
        if (outputChanged)
            notifySystem(AudioSystemEvent::defaultOutputChanged);
        if (inputChanged)
            notifySystem(AudioSystemEvent::defaultInputChanged);
    }

    // The device a node's changes belong to, and the scope they are in. Called with stateMutex held.
    std::optional<std::pair<AudioDeviceId, AudioScope>> ownerOf(const Node& node) const {
        if (node.isSink || node.monitorOfSink == kInvalid) {
            // Real devices, sinks and sources that are no monitor, are found by their own key.
            const auto found = idForNode.find({node.isSink, node.index});
            if (found == idForNode.end())
                return std::nullopt;
            return std::make_pair(found->second, node.isSink ? AudioScope::output : AudioScope::input);
        }
        // A monitor: the input side of its sink's device when that device has one.
        const auto sink = sinks.find(node.monitorOfSink);
        // Other sinks' monitors belong to no device, so their changes are dropped.
        if (sink == sinks.end() || !hasInputSide(sink->second))
            return std::nullopt;
        const auto found = idForNode.find({true, sink->first});
        if (found == idForNode.end())
            return std::nullopt;
        return std::make_pair(found->second, AudioScope::input);
    }

    // Compares the sink's server name with the second value of each table entry. The test is
    // exact, so a sink with a slightly different name gets no input side.
    static bool isCaptureSink(const Node& sink) {
        for (const auto& entry : captureDeviceNameTable())
            if (entry.second == sink.name)
                return true;
        return false;
    }
    static bool hasInputSide(const Node& sink) { return isCaptureSink(sink) && sink.monitorSource != kInvalid; }

    // Stores a node as the server now describes it and works out what to tell listeners by
    // comparing it with the stored one. Repeated replies with the same content yield no events, so
    // reading back our own change and the server's event for it do not notify twice.
    void applyNode(Node node, bool announce) {
        std::vector<Event> events;
        {
            std::lock_guard lock(stateMutex);
            auto& table = node.isSink ? sinks : sources;
            const auto previousEntry = table.find(node.index);
            // A copy, because the table entry is overwritten before the comparison.
            const std::optional<Node> previous =
                previousEntry == table.end() ? std::nullopt : std::optional<Node>(previousEntry->second);
            const bool isDevice = node.isSink || node.monitorOfSink == kInvalid;
            // An id is handed out the first time a device is seen and kept through later updates.
            // Monitors get none.
            if (isDevice && !idForNode.count({node.isSink, node.index})) {
                const AudioDeviceId id = nextId++;
                idForNode[{node.isSink, node.index}] = id;
                nodeForId[id] = {node.isSink, node.index};
            }
            table[node.index] = node;
            // A new device changes the device list. A new monitor instead gives a stream to its
            // sink's device, provided that sink is known and has an input side.
            if (!previous) {
                if (isDevice)
                    events.push_back({true, AudioSystemEvent::devicesChanged, kNoAudioDevice, {}});
                else if (const auto owner = ownerOf(node))
                    events.push_back({false, {}, owner->first, {{AudioProperty::kStreams, owner->second, 0}}});
            } else if (const auto owner = ownerOf(node)) {
                std::vector<AudioPropertyAddress> changes;
                const AudioScope scope = owner->second;
                if (!pa_cvolume_equal(&previous->volume, &node.volume)) {
                    // Element 0 is read as the loudest channel, so any channel's change reports it
                    // too. Turning down just the left of a stereo pair reports elements 0 and 1.
                    changes.push_back({AudioProperty::kVolumeScalar, scope, 0});
                    for (std::uint32_t channel = 0; channel < node.volume.channels; ++channel)
                        if (channel >= previous->volume.channels ||
                            previous->volume.values[channel] != node.volume.values[channel])
                            changes.push_back({AudioProperty::kVolumeScalar, scope, channel + 1});
                }
                if (previous->mute != node.mute)
                    changes.push_back({AudioProperty::kMute, scope, 0});
                if (previous->running != node.running)
                    changes.push_back({AudioProperty::kDeviceIsRunning, AudioScope::global, 0});
                // Rate, running state and name are reported for the whole device, while volume,
                // mute, streams, layout and port belong to the owner's scope.
                if (previous->spec.rate != node.spec.rate)
                    changes.push_back({AudioProperty::kNominalSampleRate, AudioScope::global, 0});
                if (previous->spec.channels != node.spec.channels)
                    changes.push_back({AudioProperty::kStreams, scope, 0});
                if (!pa_channel_map_equal(&previous->map, &node.map))
                    changes.push_back({AudioProperty::kPreferredChannelLayout, scope, 0});
                if (previous->description != node.description)
                    changes.push_back({AudioProperty::kName, AudioScope::global, 0});
                if (previous->activePort != node.activePort)
                    changes.push_back({AudioProperty::kDataSource, scope, 0});
                if (!changes.empty())
                    events.push_back({false, {}, owner->first, std::move(changes)});
            }
        }
        // stateMutex is free by now. Listeners may query this object, and the mutex is not
        // recursive.
        if (announce)
            deliver(events);
    }

    // Forgets a node. An index that is not in the copy is ignored, which also covers a removal
    // that comes before the first lists are in.
    void removeNode(bool isSink, std::uint32_t index) {
        std::vector<Event> events;
        {
            std::lock_guard lock(stateMutex);
            auto& table = isSink ? sinks : sources;
            const auto found = table.find(index);
            if (found == table.end())
                return;
            const Node node = found->second;
            const auto owner = ownerOf(node);
            table.erase(found);
            const auto id = idForNode.find({isSink, index});
            if (id != idForNode.end()) {
                // The device's own death notice comes before devicesChanged, and the id is already
                // gone from the maps when either is heard.
                events.push_back(
                    {false, {}, id->second, {{AudioProperty::kDeviceIsAlive, AudioScope::global, 0}}});
                nodeForId.erase(id->second);
                idForNode.erase(id);
                events.push_back({true, AudioSystemEvent::devicesChanged, kNoAudioDevice, {}});
            } else if (owner) {
                // A removed monitor takes away the input side but not the device. If its sink went
                // first there is no owner left, and nothing is said.
                events.push_back({false, {}, owner->first, {{AudioProperty::kStreams, owner->second, 0}}});
            }
        }
        deliver(events);
    }

    // Must be called without stateMutex. It moves the change lists out, so the events are spent
    // afterwards.
    void deliver(std::vector<Event>& events) {
        for (auto& event : events) {
            if (event.system)
                notifySystem(event.systemEvent);
            else
                notifyDevice(event.device, std::move(event.changes));
        }
    }

    // --- queries (stateMutex)

    [[noreturn]] static void gone(AudioDeviceId device) {
        throw AudioHardwareError(AudioStatus::kBadObject, "no audio device " + std::to_string(device));
    }

    // Resolves an id in two steps, id to key and key to node. The reference points into the copy,
    // so it is valid only while the caller holds stateMutex; methods that go on to change
    // something copy what they need first.
    const Node& deviceNode(AudioDeviceId device) const {
        const auto found = nodeForId.find(device);
        if (found == nodeForId.end())
            gone(device);
        const auto& table = found->second.first ? sinks : sources;
        const auto node = table.find(found->second.second);
        if (node == table.end())
            gone(device);
        return node->second;
    }

    // The node of one side of a device, or null when the device has no such side.
    const Node* sideNode(AudioDeviceId device, bool input) const {
        // Throws for an unknown id, so a null result means a known device that lacks this side.
        const Node& node = deviceNode(device);
        if (!node.isSink)
            return input ? &node : nullptr;
        if (!input)
            return &node;
        if (!hasInputSide(node))
            return nullptr;
        // The input side of a sink is a different node, with its own index, name, volume and mute.
        // It counts as absent until the monitor itself is in the copy.
        const auto monitor = sources.find(node.monitorSource);
        return monitor == sources.end() ? nullptr : &monitor->second;
    }

    // For queries that have no sensible answer without the side; those that can answer zero, false
    // or empty use sideNode instead.
    const Node& requireSide(AudioDeviceId device, bool input) const {
        const Node* node = sideNode(device, input);
        if (!node)
            throw AudioHardwareError(AudioStatus::kUnknownProperty,
                                     std::string("the device has no ") + (input ? "input" : "output") + " side");
        return *node;
    }

    // Finds the device for a default's name, looking first in the preferred table and then in the
    // other. An empty name, as before the first reply, gives kNoAudioDevice.
    AudioDeviceId idOfName(const std::string& name, bool preferSink) const {
        if (name.empty())
            return kNoAudioDevice;
        auto look = [&](bool isSink) -> AudioDeviceId {
            for (const auto& [index, node] : isSink ? sinks : sources)
                if (node.name == name) {
                    // A monitor as the default source stands for its sink's device, but only if
                    // that device has an input side. The default input can therefore be the same
                    // id as the default output.
                    if (!isSink && node.monitorOfSink != kInvalid) {
                        const auto sink = sinks.find(node.monitorOfSink);
                        if (sink == sinks.end() || !hasInputSide(sink->second))
                            return kNoAudioDevice;
                        const auto id = idForNode.find({true, sink->first});
                        return id == idForNode.end() ? kNoAudioDevice : id->second;
                    }
                    const auto id = idForNode.find({isSink, index});
                    return id == idForNode.end() ? kNoAudioDevice : id->second;
                }
            return kNoAudioDevice;
        };
        const AudioDeviceId first = look(preferSink);
        return first != kNoAudioDevice ? first : look(!preferSink);
    }

    // --- changes: run one server operation and wait for it (never on the loop thread)

    struct Pending {
        // Lives in change's frame and is filled in on the loop thread; runLocked ends or cancels
        // the operation before that frame goes away.
        Impl* impl = nullptr;
        int success = -1;
    };

    static void onSuccess(pa_context*, int success, void* userdata) {
        auto* pending = static_cast<Pending*>(userdata);
        pending->success = success;
        pa_threaded_mainloop_signal(pending->impl->loop, 0);
    }

    // Lives in runLocked's frame. The flag keeps a signal that comes before the wait begins from
    // being missed.
    struct OperationWait {
        std::mutex mutex;
        std::condition_variable changed;
        bool signalled = false;
    };

    // Runs on the loop thread with the main-loop lock held. The waiter has to take that lock
    // before it can leave, so the structure still exists at the notify.
    static void onOperationState(pa_operation*, void* userdata) {
        auto* wait = static_cast<OperationWait*>(userdata);
        {
            std::lock_guard lock(wait->mutex);
            wait->signalled = true;
        }
        wait->changed.notify_all();
    }

    // With the loop locked: runs `start` (which issues one operation) and waits for its end.
    template <typename Start>
    void runLocked(const char* what, Start&& start) {
        // Requests on a context that is not ready would fail anyway; this gives them one clear
        // status.
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY)
            throw AudioHardwareError(AudioStatus::kNotRunning, std::string(what) + ": not connected to the server");
        pa_operation* operation = start();
        if (!operation) {
            const int error = pa_context_errno(context);
            throw AudioHardwareError(statusForPulseError(error), std::string(what) + ": " + pa_strerror(error));
        }
        // The wait is bounded: a hung server would otherwise hold the caller until the library's own reply
        // timeout. The loop's own wait has no bound, so this waits on a condition of its own, loop unlocked.
        OperationWait wait;
        // The state callback reports a finished operation as well as one cancelled by a lost
        // connection, so both end the wait early.
        pa_operation_set_state_callback(operation, &Impl::onOperationState, &wait);
        const auto deadline =
            std::chrono::steady_clock::now() + std::max(options.answerTimeout, std::chrono::milliseconds(0));
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               std::chrono::steady_clock::now() < deadline) {
            // The loop thread needs the lock to read the server's answer. The library's lock is
            // recursive, so a caller that held it twice would keep the loop blocked through the
            // whole wait.
            pa_threaded_mainloop_unlock(loop);
            {
                std::unique_lock lock(wait.mutex);
                wait.changed.wait_until(lock, deadline, [&] { return wait.signalled; });
                // Cleared so that a wake-up for a state change short of the end leads to another
                // wait. The operation's state, not this flag, decides when to stop.
                wait.signalled = false;
            }
            // Taken again before anything can throw, so the caller's ScopedLock finds the lock
            // held as it expects.
            pa_threaded_mainloop_lock(loop);
        }
        const pa_operation_state_t state = pa_operation_get_state(operation);
        // Removed first, so that the cancel below cannot call back into the local wait object.
        pa_operation_set_state_callback(operation, nullptr, nullptr);
        // No answer in time: the operation's callbacks (which point into the caller's frame) must never run.
        if (state == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        // Both endings report kNotRunning; the text tells a silent server from a lost one. After a
        // timeout the server may still carry out the request.
        if (state == PA_OPERATION_RUNNING)
            throw AudioHardwareError(AudioStatus::kNotRunning, std::string(what) + ": the server did not answer");
        if (state != PA_OPERATION_DONE)
            throw AudioHardwareError(AudioStatus::kNotRunning, std::string(what) + ": the server went away");
    }

    // Runs a change that answers success or failure, then reads back the node (or the server) it changed.
    template <typename Start>
    void change(const char* what, bool isSink, std::uint32_t index, bool server, Start&& start) {
        // On the loop thread this would wait for callbacks which that same thread has to run. A
        // listener called from there must pass its changes to another thread.
        if (pa_threaded_mainloop_in_thread(loop))
            throw AudioHardwareError(AudioStatus::kIllegalOperation, std::string(what) + ": on the main-loop thread");
        ScopedLock lock(loop);
        Pending pending{this};
        runLocked(what, [&] { return start(context, &Impl::onSuccess, &pending); });
        // The operation itself can complete while the server refuses the change, so the answer is
        // checked apart from the operation's state.
        if (pending.success == 0) {
            const int error = pa_context_errno(context);
            throw AudioHardwareError(statusForPulseError(error), std::string(what) + ": " + pa_strerror(error));
        }
        // Brings the copy up to date before returning, so a query right after a change sees the
        // new value. The reply goes through applyNode or applyServerInfo and notifies listeners
        // like any other change. Each step has its own time limit, so the whole call can take
        // twice answerTimeout. With server true, isSink and index are not used.
        if (server)
            runLocked(what, [&] { return pa_context_get_server_info(context, &Impl::onServerInfo, this); });
        else if (isSink)
            runLocked(what, [&] { return pa_context_get_sink_info_by_index(context, index, &Impl::onSink, this); });
        else
            runLocked(what,
                      [&] { return pa_context_get_source_info_by_index(context, index, &Impl::onSource, this); });
    }

    // --- capture (loop)

    static void onRead(pa_stream* stream, size_t, void* userdata) {
        // The raw pointer is valid here because the taps set holds the tap until its callback is
        // removed, both under the loop's lock.
        auto* tap = static_cast<Tap*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            // With zero bytes there is no fragment to drop, so the loop ends without the drop
            // call.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
            const std::size_t channels = spec ? spec->channels : 0;
            // Null data with a size is a gap in the recording: no samples go to the client, but
            // the fragment is still dropped so reading moves on.
            if (data && channels > 0) {
                const auto* samples = static_cast<const float*>(data);
                // The stream is recorded as native floats, so a 7680-byte stereo fragment holds
                // 7680 / 4 / 2 = 960 frames.
                const std::size_t frames = bytes / sizeof(float) / channels;
                AudioSampleBlock block(channels, std::vector<float>(frames));
                for (std::size_t frame = 0; frame < frames; ++frame)
                    for (std::size_t channel = 0; channel < channels; ++channel)
                        block[channel][frame] = samples[frame * channels + channel];
                // The tap is kept by the work: the block runs on its queue, without the loop's lock.
                std::shared_ptr<Tap> kept;
                for (const auto& candidate : tap->owner->taps)
                    if (candidate.get() == tap)
                        kept = candidate;
                if (kept && kept->queue)
                    kept->queue->async([kept, block = std::move(block)] {
                        std::lock_guard call(kept->callMutex);
                        if (kept->active)
                            kept->block(block);
                    });
            }
            pa_stream_drop(stream);
        }
    }
};

// ---------------------------------------------------------------------------------------------------------------

PulseAudioHardware::PulseAudioHardware() : PulseAudioHardware(Options{}) {}

// The implementation is shared so that capture tokens can hold it weakly. The two notifiers
// capture this object and are set before the loop starts, as callbacks may use them from then on.
PulseAudioHardware::PulseAudioHardware(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    impl_->notifySystem = [this](AudioSystemEvent event) { notifySystem(event); };
    impl_->notifyDevice = [this](AudioDeviceId device, std::vector<AudioPropertyAddress> changes) {
        notifyDevice(device, std::move(changes));
    };
    impl_->start();
}

PulseAudioHardware::~PulseAudioHardware() {
    // Nothing reaches this object's listeners any more, even should a capture token keep the loop a moment longer.
    {
        // Listener calls are made with this lock held, so once it is taken none is under way, and
        // the later ones meet the empty functions.
        ScopedLock lock(impl_->loop);
        impl_->notifySystem = [](AudioSystemEvent) {};
        impl_->notifyDevice = [](AudioDeviceId, std::vector<AudioPropertyAddress>) {};
    }
    impl_.reset();
}

// Returns false if the copy was not full within the timeout. A true result is a snapshot, since
// the connection may be lost right after.
bool PulseAudioHardware::waitUntilReady(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->stateMutex);
    return impl_->readyChanged.wait_for(lock, timeout, [&] { return impl_->ready; });
}

bool PulseAudioHardware::isConnected() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->ready;
}

int PulseAudioHardware::connectionCount() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->connections;
}

// Worked out from the name the server reported, which is empty before the first reply and after a
// loss.
AudioServerKind PulseAudioHardware::serverKind() {
    std::lock_guard lock(impl_->stateMutex);
    return audioServerKindForName(impl_->serverName);
}

// Outputs come first, then inputs, each by rising server index. The inner lookup leaves out
// monitors, which have no id.
std::vector<AudioDeviceId> PulseAudioHardware::deviceIds() {
    std::lock_guard lock(impl_->stateMutex);
    std::vector<AudioDeviceId> ids;
    for (const bool sinks : {true, false})
        for (const auto& [index, node] : sinks ? impl_->sinks : impl_->sources) {
            const auto id = impl_->idForNode.find({sinks, index});
            if (id != impl_->idForNode.end())
                ids.push_back(id->second);
        }
    return ids;
}

// A uid that stands for no server name gives kNoAudioDevice, as does one whose device is not there
// now. Sinks are searched before sources, and a monitor's name finds nothing because it has no id.
AudioDeviceId PulseAudioHardware::deviceForUID(const std::string& uid) {
    const auto name = serverNameForDeviceUID(uid);
    if (!name)
        return kNoAudioDevice;
    std::lock_guard lock(impl_->stateMutex);
    for (const bool sinks : {true, false})
        for (const auto& [index, node] : sinks ? impl_->sinks : impl_->sources)
            if (node.name == *name) {
                const auto id = impl_->idForNode.find({sinks, index});
                if (id != impl_->idForNode.end())
                    return id->second;
            }
    return kNoAudioDevice;
}

// There is one default for each direction here, so the system flag makes no difference. An unknown
// or absent default gives kNoAudioDevice and does not throw.
AudioDeviceId PulseAudioHardware::defaultDevice(bool input, bool) {
    std::lock_guard lock(impl_->stateMutex);
    return input ? impl_->idOfName(impl_->defaultSource, false) : impl_->idOfName(impl_->defaultSink, true);
}

void PulseAudioHardware::setDefaultDevice(bool input, bool, AudioDeviceId device) {
    std::string name;
    {
        std::lock_guard lock(impl_->stateMutex);
        // For the input of a sink's device this is the monitor's name, so the server's default
        // source becomes that monitor. The name is copied because change must run without
        // stateMutex.
        name = impl_->requireSide(device, input).name;
    }
    impl_->change("set the default device", true, 0, true, [&](pa_context* context, auto callback, void* userdata) {
        return input ? pa_context_set_default_source(context, name.c_str(), callback, userdata)
                     : pa_context_set_default_sink(context, name.c_str(), callback, userdata);
    });
}

std::string PulseAudioHardware::deviceUID(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    return deviceUIDForServerName(impl_->deviceNode(device).name);
}

std::string PulseAudioHardware::deviceName(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->deviceNode(device);
    return node.description.empty() ? node.name : node.description;
}

std::string PulseAudioHardware::manufacturer(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->deviceNode(device);
    return node.vendor.empty() ? std::string("Unknown") : node.vendor;
}

bool PulseAudioHardware::isAlive(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->nodeForId.count(device) > 0;
}

// A device with two sides counts as running when either side does.
bool PulseAudioHardware::isRunning(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->deviceNode(device);
    if (node.running)
        return true;
    const Node* input = impl_->sideNode(device, true);
    return input && input->running;
}

AudioTransport PulseAudioHardware::transport(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->deviceNode(device);
    // The tests go from the specific to the general, and the first match wins: a raop device is
    // airPlay whatever bus it reports, and the word "null" in the driver is tried last.
    if (node.api == "raop" || node.driver.find("raop") != std::string::npos)
        return AudioTransport::airPlay;
    if (node.bus == "bluetooth")
        return AudioTransport::bluetooth;
    if (node.bus == "usb")
        return AudioTransport::usb;
    if (node.bus == "pci")
        return AudioTransport::builtIn;
    if (node.driver.find("tunnel") != std::string::npos || node.bus == "network")
        return AudioTransport::network;
    if (node.deviceClass == "abstract" || node.driver.find("null") != std::string::npos)
        return AudioTransport::virtualDevice;
    return AudioTransport::unknown;
}

std::uint32_t PulseAudioHardware::streamCount(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->sideNode(device, input) ? 1 : 0;
}

std::uint32_t PulseAudioHardware::channelCount(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    const Node* node = impl_->sideNode(device, input);
    return node ? node->spec.channels : 0;
}

namespace {
AudioStreamFormat formatOf(const pa_sample_spec& spec) {
    AudioStreamFormat format;
    format.sampleRate = spec.rate;
    format.channelsPerFrame = spec.channels;
    format.isFloat = spec.format == PA_SAMPLE_FLOAT32LE || spec.format == PA_SAMPLE_FLOAT32BE;
    format.bitsPerChannel = std::uint32_t(pa_sample_size(&spec) * 8);
    // These formats carry 24 bits in a 4-byte sample, so the size alone would give 32.
    if (spec.format == PA_SAMPLE_S24_32LE || spec.format == PA_SAMPLE_S24_32BE)
        format.bitsPerChannel = 24;
    return format;
}
} // namespace

AudioStreamFormat PulseAudioHardware::currentFormat(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    const Node* node = impl_->sideNode(device, input);
    if (!node)
        throw AudioHardwareError(AudioStatus::kIllegalOperation, "no stream on that side");
    return formatOf(node->spec);
}

std::vector<AudioStreamFormat> PulseAudioHardware::availableFormats(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    const Node* node = impl_->sideNode(device, input);
    if (!node)
        return {};
    // Clients cannot choose a device's format here: the server converts, so the current one is what there is.
    return {formatOf(node->spec)};
}

double PulseAudioHardware::nominalSampleRate(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->deviceNode(device).spec.rate;
}

// Asking for the current rate succeeds and does nothing, so callers that set a rate without
// checking first work when it already fits.
void PulseAudioHardware::setNominalSampleRate(AudioDeviceId device, double rate) {
    std::lock_guard lock(impl_->stateMutex);
    if (double(impl_->deviceNode(device).spec.rate) == rate)
        return;
    // The server picks a device's rate itself (and resamples every client); no client may set it.
    throw AudioHardwareError(AudioStatus::kUnsupportedOperation, "the server sets the device's sample rate");
}

std::uint32_t PulseAudioHardware::bufferSizeFrames(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->deviceNode(device);
    // Latency stands in for the buffer size: 20000 microseconds at 48000 Hz is 20000 * 48000 /
    // 1000000 = 960 frames. The result is at least 1, even where the division gives 0.
    const pa_usec_t latency = node.configuredLatency ? node.configuredLatency : node.latency;
    if (latency == 0)
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "no latency known while the device is idle");
    return std::uint32_t(std::max<pa_usec_t>(1, latency * node.spec.rate / PA_USEC_PER_SEC));
}

std::uint32_t PulseAudioHardware::maxVariableBufferSizeFrames(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    // Looked up just for its exception: a dead id reports kBadObject, a live one the unknown
    // property.
    impl_->deviceNode(device);
    throw AudioHardwareError(AudioStatus::kUnknownProperty, "no variable buffer size");
}

std::uint32_t PulseAudioHardware::safetyOffset(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    // There is no offset to report, but a missing device or side must still fail and not read as
    // zero.
    impl_->requireSide(device, input);
    return 0;
}

std::pair<double, std::uint64_t> PulseAudioHardware::currentTime(AudioDeviceId device) {
    std::lock_guard lock(impl_->stateMutex);
    impl_->deviceNode(device);
    throw AudioHardwareError(AudioStatus::kUnsupportedOperation, "the server does not tell a device's sample time");
}

bool PulseAudioHardware::hasVolume(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(impl_->stateMutex);
    const Node* node = impl_->sideNode(device, input);
    // Element 0 is the master and 1 to n are the channels, so a stereo side has elements 0, 1 and
    // 2. A missing side gives false; an unknown device throws.
    return node && element <= node->volume.channels;
}

bool PulseAudioHardware::volumeSettable(AudioDeviceId device, bool input, std::uint32_t element) {
    // Must not take stateMutex itself, since hasVolume does and the mutex is not recursive.
    return hasVolume(device, input, element);
}

float PulseAudioHardware::volume(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->requireSide(device, input);
    if (element > node.volume.channels)
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "no such channel");
    // The master reads as the loudest channel: raw volumes of 65536 and 32768 give 1.0 for element
    // 0 and 0.5 for element 2.
    return scalarFromVolume(element == 0 ? pa_cvolume_max(&node.volume) : node.volume.values[element - 1]);
}

// Builds the full set of channel volumes from the copy and sends it whole, as the server takes
// them all at once. An input side on a sink's device goes to the monitor source, which is why
// isSink comes from the node and not from the input argument.
void PulseAudioHardware::setVolume(AudioDeviceId device, bool input, std::uint32_t element, float scalar) {
    if (!std::isfinite(scalar))
        throw AudioHardwareError(AudioStatus::kIllegalValue, "a volume that is not a number");
    pa_cvolume volume;
    bool isSink;
    std::uint32_t index;
    {
        std::lock_guard lock(impl_->stateMutex);
        const Node& node = impl_->requireSide(device, input);
        if (element > node.volume.channels)
            throw AudioHardwareError(AudioStatus::kUnknownProperty, "no such channel");
        volume = node.volume;
        isSink = node.isSink;
        index = node.index;
    }
    const pa_volume_t value = volumeFromScalar(scalar);
    if (element == 0) {
        // The master moves every channel and keeps their balance.
        if (pa_cvolume_max(&volume) == PA_VOLUME_MUTED)
            pa_cvolume_set(&volume, volume.channels, value);
        else
            pa_cvolume_scale(&volume, value);
    } else {
        volume.values[element - 1] = value;
    }
    impl_->change("set a volume", isSink, index, false, [&](pa_context* context, auto callback, void* userdata) {
        return isSink ? pa_context_set_sink_volume_by_index(context, index, &volume, callback, userdata)
                      : pa_context_set_source_volume_by_index(context, index, &volume, callback, userdata);
    });
}

// The server keeps one mute for the whole node, so just element 0 has one.
bool PulseAudioHardware::hasMute(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(impl_->stateMutex);
    return element == 0 && impl_->sideNode(device, input) != nullptr;
}

bool PulseAudioHardware::muteSettable(AudioDeviceId device, bool input, std::uint32_t element) {
    return hasMute(device, input, element);
}

bool PulseAudioHardware::mute(AudioDeviceId device, bool input, std::uint32_t element) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->requireSide(device, input);
    if (element != 0)
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "channels have no mute of their own");
    return node.mute;
}

void PulseAudioHardware::setMute(AudioDeviceId device, bool input, std::uint32_t element, bool mute) {
    bool isSink;
    std::uint32_t index;
    {
        std::lock_guard lock(impl_->stateMutex);
        const Node& node = impl_->requireSide(device, input);
        if (element != 0)
            throw AudioHardwareError(AudioStatus::kUnknownProperty, "channels have no mute of their own");
        // Taken from the node found, which for the input side of a sink's device is a source.
        isSink = node.isSink;
        index = node.index;
    }
    impl_->change("set the mute", isSink, index, false, [&](pa_context* context, auto callback, void* userdata) {
        return isSink ? pa_context_set_sink_mute_by_index(context, index, mute, callback, userdata)
                      : pa_context_set_source_mute_by_index(context, index, mute, callback, userdata);
    });
}

// Source numbers are places in the port list plus one, so 0 names no source. They are good only
// for the list as it now stands; the names fall back to the port's own name when it has no
// description.
std::vector<AudioDataSource> PulseAudioHardware::dataSources(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    const Node* node = impl_->sideNode(device, input);
    std::vector<AudioDataSource> sources;
    if (!node)
        return sources;
    for (std::size_t i = 0; i < node->ports.size(); ++i)
        sources.push_back({std::uint32_t(i + 1), node->ports[i].description.empty() ? node->ports[i].name
                                                                                     : node->ports[i].description});
    return sources;
}

std::optional<std::uint32_t> PulseAudioHardware::currentDataSource(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->requireSide(device, input);
    // Uses the same numbering as dataSources: a match at index 1 gives 2. Nothing is returned when
    // no listed port is the active one.
    for (std::size_t i = 0; i < node.ports.size(); ++i)
        if (node.ports[i].name == node.activePort)
            return std::uint32_t(i + 1);
    return std::nullopt;
}

void PulseAudioHardware::setCurrentDataSource(AudioDeviceId device, bool input, std::uint32_t source) {
    bool isSink;
    std::uint32_t index;
    std::string port;
    {
        std::lock_guard lock(impl_->stateMutex);
        const Node& node = impl_->requireSide(device, input);
        // Checked before the subtraction below, which would wrap around for 0. The port's name is
        // copied out, as the server is told the name and not our number.
        if (source == 0 || source > node.ports.size())
            throw AudioHardwareError(AudioStatus::kIllegalValue, "no such data source");
        isSink = node.isSink;
        index = node.index;
        port = node.ports[source - 1].name;
    }
    impl_->change("choose a port", isSink, index, false, [&](pa_context* context, auto callback, void* userdata) {
        return isSink ? pa_context_set_sink_port_by_index(context, index, port.c_str(), callback, userdata)
                      : pa_context_set_source_port_by_index(context, index, port.c_str(), callback, userdata);
    });
}

// Translates one position of the server's channel map into the interface's label. Positions
// without a counterpart here, such as the front and rear top speakers, give kUnknown.
std::uint32_t PulseAudioHardware::channelLabelForPosition(int position) {
    using namespace AudioChannelLabelValue;
    switch (position) {
    case PA_CHANNEL_POSITION_MONO: return kMono;
    case PA_CHANNEL_POSITION_FRONT_LEFT: return kLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT: return kRight;
    case PA_CHANNEL_POSITION_FRONT_CENTER: return kCenter;
    case PA_CHANNEL_POSITION_LFE: return kLFEScreen;
    case PA_CHANNEL_POSITION_REAR_LEFT: return kRearSurroundLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT: return kRearSurroundRight;
    case PA_CHANNEL_POSITION_REAR_CENTER: return kCenterSurround;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return kLeftCenter;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return kRightCenter;
    case PA_CHANNEL_POSITION_SIDE_LEFT: return kLeftSurround;
    case PA_CHANNEL_POSITION_SIDE_RIGHT: return kRightSurround;
    case PA_CHANNEL_POSITION_TOP_CENTER: return kTopCenterSurround;
    default: break;
    }
    // The auxiliary positions are consecutive, so the offset carries over: AUX5 becomes kDiscrete0
    // + 5.
    if (position >= PA_CHANNEL_POSITION_AUX0 && position <= PA_CHANNEL_POSITION_AUX31)
        return kDiscrete0 + std::uint32_t(position - PA_CHANNEL_POSITION_AUX0);
    return kUnknown;
}

// One label for each channel in the server's order, so entry 0 belongs to volume element 1.
std::vector<std::uint32_t> PulseAudioHardware::preferredChannelLabels(AudioDeviceId device, bool input) {
    std::lock_guard lock(impl_->stateMutex);
    const Node& node = impl_->requireSide(device, input);
    std::vector<std::uint32_t> labels;
    for (std::uint32_t channel = 0; channel < node.map.channels; ++channel)
        labels.push_back(channelLabelForPosition(node.map.map[channel]));
    return labels;
}

// Records from the device's input side and passes blocks of samples to the client on its queue
// until the returned token is cancelled. Failures to set up throw and leave no tap behind; the
// capture is not resumed when the server returns after a loss.
AnyCancellable PulseAudioHardware::startInputCapture(AudioDeviceId device, std::shared_ptr<DispatchQueue> queue,
                                                     std::function<void(const AudioSampleBlock&)> block) {
    std::string source;
    pa_sample_spec spec{};
    pa_channel_map map{};
    {
        std::lock_guard lock(impl_->stateMutex);
        const Node* node = impl_->sideNode(device, true);
        if (!node)
            throw AudioHardwareError(AudioStatus::kIllegalOperation, "the device has no input side");
        source = node->name;
        spec = node->spec;
        map = node->map;
    }
    // The server converts to native floats, which onRead relies on when it casts the data. Rate
    // and channels stay the device's own.
    spec.format = PA_SAMPLE_FLOAT32NE;
    auto tap = std::make_shared<Impl::Tap>();
    tap->owner = impl_.get();
    tap->queue = std::move(queue);
    tap->block = std::move(block);
    {
        // Checked before the lock, which the library does not allow the loop thread to take.
        if (pa_threaded_mainloop_in_thread(impl_->loop))
            throw AudioHardwareError(AudioStatus::kIllegalOperation, "capture started on the main-loop thread");
        ScopedLock lock(impl_->loop);
        if (!impl_->context || pa_context_get_state(impl_->context) != PA_CONTEXT_READY)
            throw AudioHardwareError(AudioStatus::kNotRunning, "not connected to the server");
        tap->stream = pa_stream_new(impl_->context, "levels", &spec, &map);
        if (!tap->stream)
            throw AudioHardwareError(statusForPulseError(pa_context_errno(impl_->context)), "no capture stream");
        pa_stream_set_read_callback(tap->stream, &Impl::onRead, tap.get());
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        // Asks for fragments of about 20 ms: at 48000 Hz in stereo floats, 48000 * 8 * 0.02 = 7680
        // bytes. The maximum above is left to the server.
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
        if (pa_stream_connect_record(tap->stream, source.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
            const int error = pa_context_errno(impl_->context);
            pa_stream_unref(tap->stream);
            tap->stream = nullptr;
            throw AudioHardwareError(statusForPulseError(error), std::string("capture: ") + pa_strerror(error));
        }
        // Still under the loop's lock, so onRead cannot run before its tap is in the set; it looks
        // there for the reference it passes to the queue.
        impl_->taps.insert(tap);
    }
    // Weak, so that an uncancelled token does not keep the connection alive. During a cancel it is
    // held for a moment and may be the last owner; the inner lock is then released before the
    // implementation is destroyed.
    std::weak_ptr<Impl> weakImpl = impl_;
    return AnyCancellable([weakImpl, tap] {
        if (const auto impl = weakImpl.lock()) {
            ScopedLock lock(impl->loop);
            // Null when the implementation has already let the stream go during its own teardown.
            if (tap->stream) {
                pa_stream_set_read_callback(tap->stream, nullptr, nullptr);
                pa_stream_disconnect(tap->stream);
                pa_stream_unref(tap->stream);
                tap->stream = nullptr;
            }
            impl->taps.erase(tap);
        }
        {
            // Done after the loop's lock is released: a block in progress may itself be waiting
            // for that lock, and holding both would stop the two threads for good. Once this is
            // through, no further block reaches the client, even from work already queued.
            std::lock_guard call(tap->callMutex);
            tap->active = false;
        }
        // The loop thread reads the queue with the loop locked, and the tap is no longer among its taps.
        tap->queue.reset();
    });
}

} // namespace platform

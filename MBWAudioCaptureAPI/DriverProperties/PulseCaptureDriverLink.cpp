/*
 * Answers the capture device's properties from a PulseAudio server: the state and volumes come
 * from its sink, client and stream listings, and the ping is a timestamp written into this
 * connection's own client properties, where any link's state read finds it. A public call takes
 * the call mutex, then the loop's lock, makes sure of a connection, and runs its requests one
 * after another. Callbacks run on the loop's thread, fill a per-call Gathered and signal the
 * waiting caller. Functions ending in Locked need the loop's lock held. The connection is kept
 * between calls, because the ping disappears from the server with the client that wrote it.
 */
#include "MBWAudioCaptureAPI/DriverProperties/PulseCaptureDriverLink.h"

#include "Platform/AudioHardware/PulseLoopWait.h"

#include <QDateTime>
#include <QStringList>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace mbw {

using platform::AudioHardwareError;
namespace AudioStatus = platform::AudioStatus;

namespace {

// The library returns null for a missing property, and building a std::string from null is
// undefined behaviour.
std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

// A copy of the few fields needed, since the library's info structs are valid only during the
// callback.
struct SinkFacts {
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_sink_state_t state = PA_SINK_INVALID_STATE;
    std::uint32_t rate = 0;
};

// The sink index ties a stream to its device, and the channel count inside `volume` is needed
// again when a new level is set.
struct StreamFacts {
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::string application;
    pa_cvolume volume{};
    bool muted = false;
    bool corked = false;
};

// Per call: what the callbacks gathered, and whether the operation's answer came.
struct Gathered {
    // Callbacks get a single data pointer, so the loop to signal travels in here. The read
    // functions set it; a Gathered that goes to onSuccess must have been through one of them
    // first.
    pa_threaded_mainloop* loop = nullptr;
    SinkFacts sink;
    // One entry per client; nullopt stands for a client that carries no ping property.
    std::vector<std::optional<std::string>> clientPings;
    std::vector<StreamFacts> streams;
    // The server's verdict on a write, set by onSuccess; listings leave it alone.
    bool success = true;
};

const char* stateText(pa_sink_state_t state) {
    switch (state) {
    case PA_SINK_RUNNING:
        return "running";
    case PA_SINK_IDLE:
        return "idle";
    case PA_SINK_SUSPENDED:
        return "suspended";
    default:
        return "unknown";
    }
}

} // namespace

struct PulseCaptureDriverLink::Impl {
    Options options;
    // Taken before the loop's lock. Waiting on the loop releases that lock, so without this mutex
    // a second call could slip in and replace the context under the first.
    std::mutex callMutex;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr; // guarded by the loop's lock

    explicit Impl(Options o) : options(std::move(o)) {
        loop = pa_threaded_mainloop_new();
        if (loop)
            pa_threaded_mainloop_set_name(loop, "pulse.driverlink");
        if (!loop || pa_threaded_mainloop_start(loop) < 0)
            throw AudioHardwareError(AudioStatus::kUnspecified, "could not start the audio server library's loop");
    }

    // The context goes first, under the lock, since its events run on the loop. The lock must be
    // released before the stop, which joins the loop's thread: that thread needs the lock to
    // finish.
    ~Impl() {
        pa_threaded_mainloop_lock(loop);
        dropContextLocked();
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    void dropContextLocked() {
        if (!context)
            return;
        // Disconnecting changes the state and would otherwise call the callback once more during
        // the teardown.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Turns the context's last error into a status: a missing entity becomes kBadObject,
    // everything else kNotRunning. Call it before another request on the context can overwrite
    // that error.
    [[noreturn]] void failLocked(const char* what) {
        const int error = context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
        throw AudioHardwareError(error == PA_ERR_NOENTITY ? AudioStatus::kBadObject : AudioStatus::kNotRunning,
                                 std::string(what) + ": " + pa_strerror(error));
    }

    // Waits on the loop (lock held) until `done`, or the answer time is over: false then.
    bool waitLocked(const std::function<bool()>& done) {
        return platform::waitOnPulseLoop(loop, options.answerTimeout, done);
    }

    // Reuses a ready connection and otherwise builds a new one, which is also how the link
    // recovers after a server restart. A failed attempt leaves its context in place, since
    // failLocked() reads the error from it; the next call drops it here.
    void connectLocked() {
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY)
            return;
        dropContextLocked();
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options.clientName.c_str());
        context =
            pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), options.clientName.c_str(), properties);
        // The context has its own copy of the properties, so this one is freed whether or not the
        // context was made.
        pa_proplist_free(properties);
        if (!context)
            throw AudioHardwareError(AudioStatus::kNotRunning, "could not make an audio server connection");
        // Must be set before connecting: its signal is what wakes the waits below, both while the
        // connection comes up and when it breaks during a request.
        pa_context_set_state_callback(
            context,
            [](pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
            loop);
        // A null server name selects the library's default server. The flag keeps the library from
        // starting a server of its own when none runs.
        if (pa_context_connect(context, options.server.empty() ? nullptr : options.server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            failLocked("could not connect to the audio server");
        const bool settled = waitLocked([this] {
            const pa_context_state_t state = pa_context_get_state(context);
            // Stops at ready or at a failed or terminated state; the states in between count as
            // good and keep the wait going.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY)
            failLocked("could not connect to the audio server");
    }

    // Runs one operation to its end; throws when the server did not answer or the connection broke meanwhile.
    void runLocked(pa_operation* operation, const char* what) {
        if (!operation)
            failLocked(what);
        // The callback signals before the library marks the operation done, but the loop's thread
        // still holds the lock then, so the waiter sees the finished state when it wakes.
        const bool finished =
            waitLocked([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // Cancelling guarantees that the callback does not run later, when the caller's Gathered,
        // which lives on its stack, is gone. The server may still carry out the request.
        if (!finished)
            pa_operation_cancel(operation);
        // Read before the reference is dropped. An operation that stopped running without being
        // done was cancelled, as happens when the connection breaks.
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        if (!finished)
            throw AudioHardwareError(AudioStatus::kNotRunning, std::string(what) + ": the audio server did not answer");
        if (!done)
            failLocked(what);
    }

    // Also serves as the existence check for the ping and for volume changes, and sets the loop
    // pointer that onSuccess needs later.
    void readSinkLocked(const std::string& name, Gathered& gathered) {
        gathered.loop = loop;
        runLocked(pa_context_get_sink_info_by_name(
                      context, name.c_str(),
                      [](pa_context*, const pa_sink_info* info, int, void* data) {
                          auto* g = static_cast<Gathered*>(data);
                          // The library calls once with the sink's data and once more with null to
                          // end the listing, so null is normal here.
                          if (info) {
                              g->sink.found = true;
                              g->sink.index = info->index;
                              g->sink.state = info->state;
                              g->sink.rate = info->sample_spec.rate;
                          }
                          pa_threaded_mainloop_signal(g->loop, 0);
                      },
                      &gathered),
                  "could not read the capture device");
        // An unknown name ends the listing with an error, which the operation does not report as a failure.
        if (!gathered.sink.found)
            throw AudioHardwareError(AudioStatus::kBadObject, "the audio server has no device named " + name);
    }

    // Lists the streams of the whole server, whatever sink they play into; streamsOf() picks out
    // the device's own.
    void readStreamsLocked(Gathered& gathered) {
        gathered.loop = loop;
        runLocked(pa_context_get_sink_input_info_list(
                      context,
                      [](pa_context*, const pa_sink_input_info* info, int, void* data) {
                          auto* g = static_cast<Gathered*>(data);
                          if (info) {
                              StreamFacts stream;
                              stream.index = info->index;
                              stream.sink = info->sink;
                              stream.application = text(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME));
                              // Not every client names its application, so the stream's own name
                              // stands in.
                              if (stream.application.empty())
                                  stream.application = text(info->name);
                              stream.volume = info->volume;
                              stream.muted = info->mute != 0;
                              stream.corked = info->corked != 0;
                              g->streams.push_back(std::move(stream));
                          }
                          pa_threaded_mainloop_signal(g->loop, 0);
                      },
                      &gathered),
                  "could not list the streams");
    }

    // Lists all clients, this link's own connection among them, so a ping written through this
    // link shows up in its own state reads.
    void readClientsLocked(Gathered& gathered) {
        gathered.loop = loop;
        runLocked(pa_context_get_client_info_list(
                      context,
                      [](pa_context*, const pa_client_info* info, int, void* data) {
                          auto* g = static_cast<Gathered*>(data);
                          if (info) {
                              const char* ping = pa_proplist_gets(info->proplist, kDriverPingClientProperty);
                              g->clientPings.push_back(ping ? std::optional<std::string>(ping) : std::nullopt);
                          }
                          pa_threaded_mainloop_signal(g->loop, 0);
                      },
                      &gathered),
                  "could not list the clients");
    }

    // Needs both the sink and the streams read before. readSinkLocked() throws for an unknown
    // device, so the sink's index is valid here.
    std::vector<StreamFacts> streamsOf(const Gathered& gathered) const {
        std::vector<StreamFacts> streams;
        for (const auto& stream : gathered.streams)
            if (stream.sink == gathered.sink.index)
                streams.push_back(stream);
        return streams;
    }

    // The sink is read first, so an unknown device fails before the longer listings. The three
    // answers come one after another and are no single snapshot: a stream may start or end in
    // between.
    QVariantMap stateLocked(const std::string& name) {
        Gathered gathered;
        readSinkLocked(name, gathered);
        readClientsLocked(gathered);
        readStreamsLocked(gathered);

        bool known = false;
        bool recent = false;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const auto& ping : gathered.clientPings) {
            if (!ping)
                continue;
            // Any client with the property makes the driver "known", even if its stamp is old or
            // no number; only the recent flag needs a readable stamp.
            known = true;
            bool ok = false;
            const qint64 stamp = QString::fromStdString(*ping).toLongLong(&ok);
            // A stamp a little ahead counts: another process may have read the clock a moment later than we did.
            if (ok && now - stamp < kRecentPingAge.count() && stamp - now < 1000)
                recent = true;
        }

        const auto streams = streamsOf(gathered);
        QStringList names;
        // Paused streams stay in the list and in the count, marked by name. Two streams on a
        // running sink, one of them paused, give "running; 2 streams playing: A, B (paused)".
        for (const auto& stream : streams)
            names << QString::fromStdString(stream.application) + (stream.corked ? " (paused)" : "");
        QString playing = QString("%1; %2 %3 playing")
                              .arg(stateText(gathered.sink.state))
                              .arg(streams.size())
                              .arg(streams.size() == 1 ? "stream" : "streams");
        if (!names.isEmpty())
            playing += ": " + names.join(", ");

        return QVariantMap{{kDriverStateKnownClient, known},
                           {kDriverStateRecentPing, recent},
                           {kDriverStatePlayingMsg, playing},
                           {kDriverStateSampleRate, double(gathered.sink.rate)}};
    }

    QVariantList volumesLocked(const std::string& name) {
        Gathered gathered;
        readSinkLocked(name, gathered);
        readStreamsLocked(gathered);
        QVariantList volumes;
        // The level is the average over the channels, relative to PA_VOLUME_NORM: a stereo stream
        // at 65536 and 32768 averages 49152 and reads 0.75. Levels above 1.0 are possible, since
        // the server allows amplification.
        for (const auto& stream : streamsOf(gathered))
            volumes.append(QVariantMap{{kAppVolumeStream, stream.index},
                                       {kAppVolumeApplication, QString::fromStdString(stream.application)},
                                       {kAppVolumeVolume, double(pa_cvolume_avg(&stream.volume)) / PA_VOLUME_NORM},
                                       {kAppVolumeMuted, stream.muted}});
        return volumes;
    }

    // Accepts the shape that volumesLocked() returns, but only the stream and the volume count;
    // the application and muted entries are ignored. An empty list sets nothing, though the device
    // must still exist.
    void setVolumesLocked(const std::string& name, const QVariant& data) {
        if (data.typeId() != QMetaType::QVariantList)
            throw AudioHardwareError(AudioStatus::kIllegalValue, "application volumes come as a list");
        Gathered gathered;
        readSinkLocked(name, gathered);
        readStreamsLocked(gathered);
        const auto own = streamsOf(gathered);

        // Every element is checked before any is set: a refused list changes nothing.
        std::vector<std::pair<StreamFacts, double>> changes;
        for (const QVariant& element : data.toList()) {
            const QVariantMap entry = element.toMap();
            bool indexOk = false;
            bool volumeOk = false;
            // An element that is no map gives an empty one, whose missing values fail both
            // conversions, so it is refused here too.
            const std::uint32_t index = entry.value(kAppVolumeStream).toUInt(&indexOk);
            const double volume = entry.value(kAppVolumeVolume).toDouble(&volumeOk);
            if (!indexOk || !volumeOk || !std::isfinite(volume) || volume < 0)
                throw AudioHardwareError(AudioStatus::kIllegalValue,
                                         "an application volume needs a stream and a volume");
            // Searching only the device's own streams keeps a caller from changing a stream that
            // plays into another sink.
            const auto found = std::find_if(own.begin(), own.end(), [&](const auto& s) { return s.index == index; });
            if (found == own.end())
                throw AudioHardwareError(AudioStatus::kIllegalOperation,
                                         "stream " + std::to_string(index) + " does not play into the capture device");
            // A stream listed twice is set twice in list order, so its last volume stays.
            changes.emplace_back(*found, volume);
        }
        // One request per stream, each waited for. If the server refuses one, the streams before
        // it keep their new levels.
        for (const auto& [stream, volume] : changes) {
            pa_cvolume levels;
            // 0.5 becomes 32768. The cap applies before the conversion to an integer, so a huge
            // volume ends at PA_VOLUME_MAX instead of overflowing.
            const double raw = std::min(volume * PA_VOLUME_NORM, double(PA_VOLUME_MAX));
            // All channels get the same level, so a stereo stream at 65536 and 32768 that is set
            // to 0.75 ends at 49152 on both.
            pa_cvolume_set(&levels, stream.volume.channels, pa_volume_t(std::lround(raw)));
            gathered.success = true;
            runLocked(pa_context_set_sink_input_volume(context, stream.index, &levels, &Impl::onSuccess, &gathered),
                      "could not set the stream's volume");
            if (!gathered.success)
                failLocked("could not set the stream's volume");
        }
    }

    // Writes the current time in milliseconds, which stateLocked() compares with its own clock.
    // The stamp stays readable for as long as this connection lives.
    void pingLocked(const std::string& name) {
        Gathered gathered;
        // The ping is for this device: without it there is no one to tell.
        readSinkLocked(name, gathered);
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, kDriverPingClientProperty,
                         QByteArray::number(QDateTime::currentMSecsSinceEpoch()).constData());
        pa_operation* operation =
            pa_context_proplist_update(context, PA_UPDATE_REPLACE, properties, &Impl::onSuccess, &gathered);
        // Freed before the wait, because runLocked() may throw; the request already holds the
        // data.
        pa_proplist_free(properties);
        runLocked(operation, "could not write the ping");
        if (!gathered.success)
            failLocked("could not write the ping");
    }

    // Shared by the writes. An operation can end as done although the server refused it, so
    // callers check `success` after runLocked() returns.
    static void onSuccess(pa_context*, int success, void* data) {
        auto* g = static_cast<Gathered*>(data);
        g->success = success != 0;
        pa_threaded_mainloop_signal(g->loop, 0);
    }
};

PulseCaptureDriverLink::PulseCaptureDriverLink() : PulseCaptureDriverLink(Options{}) {}

PulseCaptureDriverLink::PulseCaptureDriverLink(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PulseCaptureDriverLink::~PulseCaptureDriverLink() = default;

namespace {

// Holds the loop's lock for one call; the call's own mutex keeps calls from other threads out meanwhile.
class LoopLock {
public:
    // Tied to the scope so that the lock is released when a call throws, which is how failures
    // leave the functions above.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace

QVariant PulseCaptureDriverLink::propertyData(const std::string& serverName, std::uint32_t selector) {
    // Locals are destroyed in reverse order, so the loop's lock is released before the next caller
    // gets in. Keep the two in this order here and in setPropertyData().
    std::lock_guard call(impl_->callMutex);
    LoopLock lock(impl_->loop);
    switch (selector) {
    case MBWDriverProperty::kDeviceState:
        // Connecting happens per case, so an unsupported selector is refused at once, without
        // waiting for a server.
        impl_->connectLocked();
        return impl_->stateLocked(serverName);
    case MBWDriverProperty::kAppVolumes:
        impl_->connectLocked();
        return impl_->volumesLocked(serverName);
    case MBWDriverProperty::kPing:
        throw AudioHardwareError(AudioStatus::kIllegalOperation, "the ping is written, never read");
    default:
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "the capture device has no such property");
    }
}

void PulseCaptureDriverLink::setPropertyData(const std::string& serverName, std::uint32_t selector,
                                             const QVariant& data) {
    std::lock_guard call(impl_->callMutex);
    LoopLock lock(impl_->loop);
    switch (selector) {
    case MBWDriverProperty::kPing:
        impl_->connectLocked();
        // `data` is not looked at: a ping has no content, and its time is taken here.
        impl_->pingLocked(serverName);
        return;
    case MBWDriverProperty::kAppVolumes:
        impl_->connectLocked();
        impl_->setVolumesLocked(serverName, data);
        return;
    case MBWDriverProperty::kDeviceState:
        throw AudioHardwareError(AudioStatus::kIllegalOperation, "the state is read, never written");
    default:
        throw AudioHardwareError(AudioStatus::kUnknownProperty, "the capture device has no such property");
    }
}

} // namespace mbw

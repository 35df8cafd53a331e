/*
 * Records from PulseAudio sources, plays the sound to one sink and, when a tap or levels ask for
 * it, hands buffers to a serial queue. A start opens a Connection with its own main loop and then
 * one route per source. The record callback passes a buffer to carry, which writes it to the
 * playback stream, feeds the meter and queues it for Delivery::handle. Delivery is shared by the
 * engine, the connection and the queued blocks, so a late buffer still has a place to go. Locks
 * are taken in the order mutex_, loop lock, then serializer_ or the delivery's mutex.
 */
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"
#include "MBWStash/Shims/Errors/StashErrors.h"

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/PulseLoopWait.h"
#include "Platform/Media/HostClock.h"

#include <pulse/pulseaudio.h>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>

namespace mbw {

using stash::AudioDevice;
using stash::OldLogCategory::kAVFAudio;

namespace {

// For threads other than the loop's own. Stream and context callbacks already run with this lock
// held and must not take it through this type.
struct ScopedLoopLock {
    explicit ScopedLoopLock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~ScopedLoopLock() { pa_threaded_mainloop_unlock(loop); }
    ScopedLoopLock(const ScopedLoopLock&) = delete;
    ScopedLoopLock& operator=(const ScopedLoopLock&) = delete;
    pa_threaded_mainloop* loop;
};

// Gives the context's most recent error, so it has to be read with the loop locked and before
// another call on the context replaces it.
std::string pulseText(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// How far (in frames, 0.2 s) behind its arrival a buffer's place on the time line may fall before the line starts
// again there.
constexpr std::int64_t kResyncFrames = 9600;
// Buffer lengths asked of the server: short record fragments, a little more queued for playback.
constexpr pa_usec_t kRecordFragment = 10 * PA_USEC_PER_MSEC;
// Six record fragments long, which lets playback ride over a few that come late. At 48 kHz it is
// 2880 frames.
constexpr pa_usec_t kPlaybackTarget = 60 * PA_USEC_PER_MSEC;

} // namespace

// What the sample queue works with: it may still hold buffers of a playthrough that has stopped.
struct MBWAVAudioPlaythroughImpl::Delivery {
    MeterTableWrapper meterTable;
    // Read by the loop's thread for each buffer. While it is false, sound still plays and the
    // meters are still fed, but nothing goes to the sample queue.
    std::atomic<bool> outputOn{false};
    std::atomic<bool> levelsOn{false};
    // These counters run on across playthroughs: a start clears the levels but not them. Played
    // and dropped count frames, the other three count events.
    std::atomic<std::int64_t> played{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> underruns{0};
    std::atomic<std::int64_t> endedPlayback{0};
    std::atomic<std::int64_t> delivered{0};

    // Guards the tap and the two maps below. It is held only for short copies and updates and
    // never while the tap runs.
    mutable std::mutex mutex;
    AudioTap tap;
    std::map<QString, float> levels;
    std::map<QString, std::shared_ptr<ChannelLevelMeter>> meters; // of the current record streams

    void handle(const QString& uid, const std::optional<platform::AudioBuffer>& buffer) {
        AudioTap current;
        {
            std::lock_guard lock(mutex);
            // The tap is copied under the lock and called outside it. A tap may therefore read
            // levels or set another tap without blocking on this mutex, and a slow one does not
            // hold up the loop's thread.
            current = tap;
        }
        if (current)
            current(uid, buffer);
        if (levelsOn.load()) {
            // A hole or an empty buffer gives level 0, so a source that stops sending samples
            // falls to zero here instead of keeping its last value.
            const float level = inputLevelForBuffer(buffer, meterTable);
            std::lock_guard lock(mutex);
            levels[uid] = level;
        }
    }
};

// One running playthrough: the connection, its main loop and a route (record and playback stream) per source.
// Everything below is touched with the loop's lock held, or once the loop has stopped.
struct MBWAVAudioPlaythroughImpl::Connection {
    // Stream callbacks hold the plain address of a route. Routes therefore live in unique_ptrs,
    // whose objects stay put when the vector grows, and their callbacks must be removed before a
    // route is destroyed.
    struct Route {
        Connection* owner = nullptr;
        QString uid;
        std::string sourceName;
        pa_sample_spec spec{};
        pa_channel_map map{};
        pa_stream* record = nullptr;
        pa_stream* playback = nullptr;
        // Set once the playback stream has been ready. It separates a stream that died, which is
        // counted and logged by the state callback, from one that never connected.
        bool playbackReady = false;
        bool playbackEnded = false;
        std::int64_t nextStart = 0; // host time in frames; 0 before the first buffer
        // Zeros for holes, kept per route so that its memory is reused.
        std::vector<float> scratch;
        std::shared_ptr<ChannelLevelMeter> meter;
    };

    std::shared_ptr<Delivery> delivery;
    std::shared_ptr<platform::DispatchQueue> queue;
    std::chrono::milliseconds timeout{5000};
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::string sinkName;
    // Linear, 0 to 1, and kept here so that playback streams made later, by a change of target or
    // of sources, start at the volume already chosen.
    double volume = 1.0;
    bool stopping = false;
    std::vector<std::unique_ptr<Route>> routes;

    Connection(std::shared_ptr<Delivery> delivery, std::shared_ptr<platform::DispatchQueue> queue,
               std::chrono::milliseconds timeout)
        : delivery(std::move(delivery)), queue(std::move(queue)), timeout(timeout) {}
    ~Connection() { close(); }

    // Waits (the loop's lock held) until `done` holds or the timeout passed; whether it holds.
    template <typename Done> bool waitLocked(Done done) { return platform::waitOnPulseLoop(loop, timeout, done); }

    // Stops at the first step that fails and leaves whatever was made in place. close(), which the
    // destructor calls, copes with each partial state and frees it.
    bool open(const std::string& server, std::string* failure) {
        loop = pa_threaded_mainloop_new();
        if (!loop) {
            *failure = "no main loop";
            return false;
        }
        pa_threaded_mainloop_set_name(loop, "audio.playthrough");
        if (pa_threaded_mainloop_start(loop) < 0) {
            *failure = "the main loop did not start";
            return false;
        }
        // From here on the loop's thread is running, so the context may only be touched with the
        // lock held.
        ScopedLoopLock lock(loop);
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Ovelta Vidmixer playthrough");
        if (!context) {
            *failure = "no context";
            return false;
        }
        // The callback only wakes the thread in waitLocked, which then looks at the state itself.
        // Without the signal the wait would not notice the change in time.
        pa_context_set_state_callback(
            context, [](pa_context*, void* userdata) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0); },
            loop);
        // An empty server name selects the library's default server. With no autospawn, a missing
        // server makes the connect fail instead of starting one.
        if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            *failure = pulseText(context);
            return false;
        }
        // The wait ends on failure as well as on success, so the state is looked at again below. A
        // timeout gives ready == false, and then the context has no error worth reporting.
        const bool ready = waitLocked([this] {
            const auto state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready || pa_context_get_state(context) != PA_CONTEXT_READY) {
            *failure = ready ? pulseText(context) : "the audio server did not answer";
            return false;
        }
        return true;
    }

    // Does nothing the second time, since loop is null by then. It joins the loop's thread and
    // must therefore not be called from a stream callback.
    void close() {
        if (!loop)
            return;
        {
            ScopedLoopLock lock(loop);
            // Callbacks that still run before the loop stops see this flag. They carry no more
            // sound and do not report the teardown as a lost device.
            stopping = true;
            for (auto& route : routes)
                disconnectLocked(*route);
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
            }
        }
        // Called with the loop's lock released: the call waits for the thread to end, and that
        // thread may need the lock to get there. Afterwards nothing else uses the streams, so they
        // are released without it.
        pa_threaded_mainloop_stop(loop);
        for (auto& route : routes)
            releaseStreams(*route);
        routes.clear();
        {
            std::lock_guard lock(delivery->mutex);
            delivery->meters.clear();
        }
        // The context uses the loop's API, so its reference is given up before the loop is freed.
        if (context)
            pa_context_unref(context);
        context = nullptr;
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }

    static void disconnectStream(pa_stream* stream) {
        if (!stream)
            return;
        // The callbacks go first, because disconnecting changes the stream's state and would
        // otherwise run them. A deliberate disconnect would then be logged, and for playback also
        // counted, as a device that went away.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            pa_stream_disconnect(stream);
    }
    static void disconnectLocked(Route& route) {
        disconnectStream(route.record);
        disconnectStream(route.playback);
    }
    static void releaseStreams(Route& route) {
        if (route.record)
            pa_stream_unref(route.record);
        if (route.playback)
            pa_stream_unref(route.playback);
        // Cleared so that a second release does not drop the same reference again.
        route.record = nullptr;
        route.playback = nullptr;
    }

    // Unlike close(), this leaves the loop running. The caller must hold its lock from the first
    // disconnect until the routes are gone, or a callback could reach a destroyed route.
    void removeRoutesLocked() {
        for (auto& route : routes) {
            disconnectLocked(*route);
            releaseStreams(*route);
        }
        routes.clear();
        std::lock_guard lock(delivery->mutex);
        delivery->meters.clear();
    }

    // The source to record from for a device's server name: a sink's monitor, else the source of that name.
    bool lookUpSourceLocked(const std::string& name, Route& route, std::string* failure) {
        // Lives on this function's stack while the server's answers are written into it, so no
        // query may stay active after the function returns.
        struct Lookup {
            pa_threaded_mainloop* loop;
            std::string monitor;
            bool found = false;
            pa_sample_spec spec{};
            pa_channel_map map{};
        } lookup{loop};
        auto run = [this](pa_operation* operation) {
            if (!operation)
                return false;
            const bool done = waitLocked([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
            // After a timeout the answer could still arrive and write into lookup when it no
            // longer exists; cancelling prevents that. For an operation that has finished it
            // changes nothing.
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return done;
        };
        if (!run(pa_context_get_sink_info_by_name(
                context, name.c_str(),
                [](pa_context*, const pa_sink_info* info, int end, void* userdata) {
                    auto* l = static_cast<Lookup*>(userdata);
                    // A non-zero end marks the end of the list or an error, and info holds no
                    // entry then. The name is copied because info is valid only during the
                    // callback.
                    if (!end && info && info->monitor_source_name)
                        l->monitor = info->monitor_source_name;
                    pa_threaded_mainloop_signal(l->loop, 0);
                },
                &lookup))) {
            *failure = "the audio server did not answer";
            return false;
        }
        // If "out" is a sink whose monitor is "out.monitor", the route records from "out.monitor".
        // If "mic" is no sink, the first query leaves monitor empty and "mic" itself is looked up
        // as a source.
        route.sourceName = lookup.monitor.empty() ? name : lookup.monitor;
        if (!run(pa_context_get_source_info_by_name(
                context, route.sourceName.c_str(),
                [](pa_context*, const pa_source_info* info, int end, void* userdata) {
                    auto* l = static_cast<Lookup*>(userdata);
                    if (!end && info) {
                        l->found = true;
                        l->spec = info->sample_spec;
                        l->map = info->channel_map;
                    }
                    pa_threaded_mainloop_signal(l->loop, 0);
                },
                &lookup))) {
            *failure = "the audio server did not answer";
            return false;
        }
        if (!lookup.found) {
            *failure = "no audio source " + route.sourceName;
            return false;
        }
        // The server converts to native floats at the engine's rate, so carry sees one format for
        // all sources. Channel count and channel map stay those of the source.
        route.spec.format = PA_SAMPLE_FLOAT32NE;
        route.spec.rate = kSampleRate;
        route.spec.channels = lookup.spec.channels;
        route.map = lookup.map;
        return true;
    }

    // The wait also ends when the stream fails, so the state is compared with READY once more to
    // tell the two apart.
    bool waitReadyLocked(pa_stream* stream) {
        return waitLocked([stream] {
                   const auto state = pa_stream_get_state(stream);
                   return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
               }) &&
               pa_stream_get_state(stream) == PA_STREAM_READY;
    }

    pa_cvolume volumeFor(const Route& route) const {
        pa_cvolume cv;
        pa_cvolume_set(&cv, route.spec.channels, pa_sw_volume_from_linear(volume));
        return cv;
    }

    // Also used for a route that already had a playback stream, hence the two flags are reset.
    // After a failure route.playback may hold a stream that is not ready; carry checks the state
    // and does not write to it.
    bool connectPlaybackLocked(Route& route, std::string* failure) {
        route.playbackReady = false;
        route.playbackEnded = false;
        route.playback = pa_stream_new(context, "Playthrough", &route.spec, &route.map);
        if (!route.playback) {
            *failure = pulseText(context);
            return false;
        }
        pa_stream_set_state_callback(route.playback, &Connection::onPlaybackState, &route);
        pa_stream_set_underflow_callback(route.playback, &Connection::onUnderflow, &route);
        pa_buffer_attr attributes{};
        // The largest 32-bit value leaves a setting to the server. Only the target length is
        // chosen here: for stereo floats at 48 kHz, 60 ms is 2880 frames of 8 bytes, so 23040
        // bytes.
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(pa_usec_to_bytes(kPlaybackTarget, &route.spec));
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(-1);
        const pa_cvolume cv = volumeFor(route);
        // Never moved: a vanished target must end the stream, not send it to the default output.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_playback(route.playback, sinkName.c_str(), &attributes, flags, &cv, nullptr) < 0 ||
            !waitReadyLocked(route.playback)) {
            *failure = "cannot play to " + sinkName + ": " + pulseText(context);
            return false;
        }
        return true;
    }

    bool addRouteLocked(const QString& uid, const std::string& name, std::string* failure) {
        auto route = std::make_unique<Route>();
        route->owner = this;
        route->uid = uid;
        route->meter = std::make_shared<ChannelLevelMeter>();
        {
            std::lock_guard lock(delivery->mutex);
            // If two sources give the same UID, they share one entry and the later route's meter
            // replaces the earlier one.
            delivery->meters[uid] = route->meter;
        }
        Route& r = *route;
        // The route joins the list before anything can fail. On a false return the caller's
        // removeRoutesLocked then finds it and releases the streams it already has. The reference
        // r stays valid because the object itself does not move.
        routes.push_back(std::move(route));
        if (!lookUpSourceLocked(name, r, failure))
            return false;
        r.record = pa_stream_new(context, "Playthrough source", &r.spec, &r.map);
        if (!r.record) {
            *failure = pulseText(context);
            return false;
        }
        pa_stream_set_state_callback(r.record, &Connection::onRecordState, &r);
        pa_stream_set_read_callback(r.record, &Connection::onRead, &r);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        // Asks for 10 ms per read. For stereo at 48 kHz that is 480 frames, or 3840 bytes.
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kRecordFragment, &r.spec));
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // Playback first, so that the first record buffer finds it.
        if (!connectPlaybackLocked(r, failure))
            return false;
        if (pa_stream_connect_record(r.record, r.sourceName.c_str(), &attributes, flags) < 0 || !waitReadyLocked(r.record)) {
            *failure = "cannot record from " + r.sourceName + ": " + pulseText(context);
            return false;
        }
        return true;
    }

    // Every route plays to `name` from now on: the playback streams cannot be moved, so they are made anew.
    void retargetLocked(const std::string& name) {
        // Set before the loop because connectPlaybackLocked connects to this name and new routes
        // will use it too.
        sinkName = name;
        for (auto& route : routes) {
            disconnectStream(route->playback);
            if (route->playback)
                pa_stream_unref(route->playback);
            // Connecting waits while the loop keeps running, so record callbacks can arrive in
            // between. carry then finds no ready playback stream and counts their frames as
            // dropped.
            route->playback = nullptr;
            std::string failure;
            // A route that fails is logged and the others are still moved. Its recording goes on,
            // so its meter and tap keep getting sound.
            if (!connectPlaybackLocked(*route, &failure))
                MBW_APP_LOG_WITH(kAVFAudio, 1, "Cannot play through to %s: %s", name.c_str(), failure.c_str());
        }
    }

    void setVolumeLocked(double value) {
        // Stored first, so a stream that is not ready now and is made anew later gets this volume
        // when it connects.
        volume = value;
        for (auto& route : routes) {
            if (!route->playback || pa_stream_get_state(route->playback) != PA_STREAM_READY)
                continue;
            const pa_cvolume cv = volumeFor(*route);
            // The result is not waited for. Giving up the reference does not cancel the request.
            if (pa_operation* op = pa_context_set_sink_input_volume(context, pa_stream_get_index(route->playback), &cv,
                                                                    nullptr, nullptr))
                pa_operation_unref(op);
        }
    }

    static void onRecordState(pa_stream* stream, void* userdata) {
        auto* route = static_cast<Route*>(userdata);
        // Wakes waitReadyLocked whatever the new state is, including failure, so a broken stream
        // ends the wait before the timeout.
        pa_threaded_mainloop_signal(route->owner->loop, 0);
        if (!route->owner->stopping && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            MBW_APP_LOG_WITH(kAVFAudio, 2, "Playthrough source %s went away", route->sourceName.c_str());
    }

    static void onPlaybackState(pa_stream* stream, void* userdata) {
        auto* route = static_cast<Route*>(userdata);
        Connection* self = route->owner;
        pa_threaded_mainloop_signal(self->loop, 0);
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            route->playbackReady = true;
        // One that never got going is reported by its connect call.
        if (self->stopping || route->playbackEnded || !route->playbackReady || PA_STREAM_IS_GOOD(state))
            return;
        // Makes a lost stream count once, even if further state changes follow. It also keeps
        // carry from writing to it.
        route->playbackEnded = true;
        self->delivery->endedPlayback.fetch_add(1);
        MBW_APP_LOG_WITH(kAVFAudio, 2, "Playthrough to %s ended: the output device went away", self->sinkName.c_str());
    }

    static void onUnderflow(pa_stream*, void* userdata) {
        static_cast<Route*>(userdata)->owner->delivery->underruns.fetch_add(1);
    }

    static void onRead(pa_stream* stream, size_t, void* userdata) {
        auto* route = static_cast<Route*>(userdata);
        // One callback may stand for several fragments, so the stream is read until it is empty.
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Zero bytes means there is nothing to read, and then nothing may be dropped. A null
            // pointer with a length above zero is a hole: it goes to carry as null samples and has
            // to be dropped like any other fragment.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            if (!route->owner->stopping)
                route->owner->carry(*route, static_cast<const float*>(data), bytes);
            pa_stream_drop(stream);
        }
    }

    // One record buffer (null samples: a hole): to the playback stream, then to the sample queue.
    void carry(Route& route, const float* samples, std::size_t bytes) {
        // For stereo a frame is 8 bytes, so a fragment of 3840 bytes has 480 frames and 960
        // samples.
        const std::size_t frameBytes = sizeof(float) * route.spec.channels;
        const std::size_t frames = bytes / frameBytes;
        if (frames == 0)
            return;
        const std::size_t count = frames * route.spec.channels;
        const bool hole = samples == nullptr;
        // Playback gets silence of the same length so that its timing holds. The meter gets
        // nothing, and the tap is told of the hole by an empty optional.
        if (hole) {
            route.scratch.assign(count, 0.0f);
            samples = route.scratch.data();
        }

        std::size_t written = 0;
        if (route.playback && !route.playbackEnded && pa_stream_get_state(route.playback) == PA_STREAM_READY) {
            std::size_t room = pa_stream_writable_size(route.playback);
            // The largest size_t is the library's error value, not a size. Taken as room it would
            // let the whole buffer through.
            if (room == std::size_t(-1))
                room = 0;
            // Rounded down to whole frames, or the channels would shift. With 2004 bytes of room
            // and 8-byte frames, 2000 bytes are written: 250 of 480 frames play and 230 count as
            // dropped. The rest is not kept for later, so the delay does not grow.
            written = std::min(room, frames * frameBytes) / frameBytes * frameBytes;
            if (written > 0 && pa_stream_write(route.playback, samples, written, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                written = 0;
        }
        if (!hole)
            route.meter->add(std::span<const float>(samples, count), route.spec.channels,
                             platform::HostClock::nanoseconds());
        delivery->played.fetch_add(std::int64_t(written / frameBytes));
        delivery->dropped.fetch_add(std::int64_t(frames - written / frameBytes));

        // Buffers follow each other without gaps on the host clock, counted in frames so that rounding never
        // makes two of them start together; the first, and one after a loss, start their own length before they
        // arrived.
        const std::int64_t now = platform::HostClock::nanoseconds();
        // Seconds and remainder are converted apart, because nanoseconds times 48000 would
        // overflow 64 bits after about 53 hours of clock time. At 2.5 s the sum is 96000 + 24000 =
        // 120000, and a buffer of 480 frames gets the start 119520.
        const std::int64_t arrived = now / 1'000'000'000 * kSampleRate +
                                     now % 1'000'000'000 * kSampleRate / 1'000'000'000 - std::int64_t(frames);
        std::int64_t start = route.nextStart;
        // With nextStart at 120000, a buffer that arrived at 120300 still starts at 120000, as 300
        // is within the 9600 allowed. One that arrived at 130000 is 10000 late and starts the line
        // again there.
        if (route.nextStart == 0 || arrived - route.nextStart > kResyncFrames)
            start = arrived;
        // Moved on before the check below, so the time line keeps running while nobody listens and
        // is right when levels are turned on later.
        route.nextStart = start + std::int64_t(frames);
        if (!delivery->outputOn.load())
            return;

        std::optional<platform::AudioBuffer> buffer;
        if (!hole)
            buffer = platform::AudioBuffer::fromFloat32(kSampleRate, route.spec.channels,
                                                        std::span<const float>(samples, count),
                                                        platform::MediaTime::make(start, kSampleRate));
        delivery->delivered.fetch_add(1);
        // The block holds the delivery and not the connection, which may be closed and destroyed
        // before the block runs.
        queue->async([delivery = delivery, uid = route.uid, buffer = std::move(buffer)] { delivery->handle(uid, buffer); });
    }
};

MBWAVAudioPlaythroughImpl::MBWAVAudioPlaythroughImpl() : MBWAVAudioPlaythroughImpl(Options{}) {}

MBWAVAudioPlaythroughImpl::MBWAVAudioPlaythroughImpl(Options options)
    : options_(std::move(options)), sampleQueue_(platform::DispatchQueue::makeSerial(kSampleQueueLabel)),
      delivery_(std::make_shared<Delivery>()) {}

MBWAVAudioPlaythroughImpl::~MBWAVAudioPlaythroughImpl() {
    // Also waits for queued buffers, so a tap is not called after the engine is gone, unless the
    // destructor itself runs on the sample queue.
    stopPlaythrough();
    MBW_APP_LOG_WITH(kAVFAudio, 4, "%s deallocating", "MBWAVAudioPlaythroughImpl");
}

namespace {

struct SourceFacts {
    QString uid;
    std::string serverName; // empty: the device names nothing on the audio server
    QString name;
};

} // namespace

// A capture device's id is translated to the UID form of audio devices, so both kinds compare with
// the target in the same way. Its path serves as the server name, while an audio device's server
// name is derived from its UID and is empty when there is none. The pointer must not be null; the
// public add and remove methods filter that out.
static SourceFacts factsOf(const std::variant<std::shared_ptr<AudioDevice>, platform::CaptureDevicePtr>& source) {
    SourceFacts facts;
    if (const auto* device = std::get_if<std::shared_ptr<AudioDevice>>(&source)) {
        facts.uid = (*device)->deviceUID();
        facts.name = (*device)->deviceName();
        facts.serverName = platform::serverNameForDeviceUID(facts.uid.toStdString()).value_or(std::string());
    } else if (const auto* capture = std::get_if<platform::CaptureDevicePtr>(&source)) {
        facts.uid = AudioDevice::uidForCaptureDeviceUniqueID((*capture)->uniqueID());
        facts.name = (*capture)->localizedName();
        facts.serverName = (*capture)->path().toStdString();
    }
    return facts;
}

void MBWAVAudioPlaythroughImpl::addSourceAudioDevice(const std::shared_ptr<AudioDevice>& device) {
    addSourceAudioDevice(device, true);
}

void MBWAVAudioPlaythroughImpl::addSourceAudioDevice(const std::shared_ptr<AudioDevice>& device, bool autoReconfigure) {
    if (device)
        addSourceDevice(device, autoReconfigure);
}

void MBWAVAudioPlaythroughImpl::addSourceCaptureDevice(const platform::CaptureDevicePtr& device) {
    if (device)
        addSourceDevice(device, true);
}

void MBWAVAudioPlaythroughImpl::removeAudioDevice(const std::shared_ptr<AudioDevice>& device) {
    if (device)
        removeSourceDevice(device);
}

void MBWAVAudioPlaythroughImpl::removeSourceCaptureDevice(const platform::CaptureDevicePtr& device) {
    if (device)
        removeSourceDevice(device);
}

void MBWAVAudioPlaythroughImpl::addSourceDevice(const Source& source, bool autoReconfigure) {
    {
        std::lock_guard lock(serializer_);
        // A source already in the list is not added twice, but the inputs are still reconfigured.
        if (std::find(sourceDevices_.begin(), sourceDevices_.end(), source) == sourceDevices_.end())
            sourceDevices_.push_back(source);
    }
    if (!autoReconfigure)
        return;
    MBWError error = MBWError::errorWithMessage(QString());
    // Called with serializer_ released, because it takes mutex_ and then serializer_ again through
    // sourcesCopy. A failure is only logged: the source stays in the list and is tried again at
    // the next reconfiguration or start.
    if (!reconfigureSessionInputs(&error))
        MBW_APP_LOG_WITH(kAVFAudio, 1, "Error reconfiguring audio preview after adding device %s: %s",
                         qPrintable(factsOf(source).name), qPrintable(error.localizedDescription()));
}

void MBWAVAudioPlaythroughImpl::removeSourceDevice(const Source& source) {
    {
        std::lock_guard lock(serializer_);
        // Removing a source that is not in the list erases nothing, yet the routes are still
        // rebuilt.
        std::erase(sourceDevices_, source);
    }
    MBWError error = MBWError::errorWithMessage(QString());
    if (!reconfigureSessionInputs(&error))
        MBW_APP_LOG_WITH(kAVFAudio, 1, "Error reconfiguring audio preview after removing %s: %s",
                         qPrintable(factsOf(source).name), qPrintable(error.localizedDescription()));
}

void MBWAVAudioPlaythroughImpl::removeAllAudioDevices() {
    {
        std::lock_guard lock(serializer_);
        sourceDevices_.clear();
    }
    MBWError error = MBWError::errorWithMessage(QString());
    // With no sources left this only takes the routes away. The connection stays open and the
    // engine still counts as running, so a source added later plays at once.
    if (!reconfigureSessionInputs(&error))
        MBW_APP_LOG_WITH(kAVFAudio, 1, "Error reconfiguring audio preview after remove all devices: %s",
                         qPrintable(error.localizedDescription()));
}

bool MBWAVAudioPlaythroughImpl::isPreviewingDevice(const std::shared_ptr<AudioDevice>& device) const {
    std::lock_guard lock(serializer_);
    // Compares the pointer, so another object for the same device does not match.
    return device && std::find(sourceDevices_.begin(), sourceDevices_.end(), Source(device)) != sourceDevices_.end();
}

bool MBWAVAudioPlaythroughImpl::isPreviewingCaptureDevice(const platform::CaptureDevicePtr& device) const {
    std::lock_guard lock(serializer_);
    // A source added as an audio device is not found here even when the UID is the same, as the
    // two variant alternatives are never equal.
    return device && std::find(sourceDevices_.begin(), sourceDevices_.end(), Source(device)) != sourceDevices_.end();
}

// Working on a copy lets callers open streams, which may wait for the server, without keeping
// isPreviewingDevice and the like waiting on serializer_.
std::vector<MBWAVAudioPlaythroughImpl::Source> MBWAVAudioPlaythroughImpl::sourcesCopy() const {
    std::lock_guard lock(serializer_);
    return sourceDevices_;
}

bool MBWAVAudioPlaythroughImpl::checkNotPlayingBackToAnySourceDevice(MBWError* error) const {
    // startPlaythrough calls this with mutex_ already held, so mutex_ has to be recursive.
    std::lock_guard lock(mutex_);
    if (!target_)
        return true;
    const QString targetUID = target_->deviceUID();
    for (const Source& source : sourcesCopy()) {
        const SourceFacts facts = factsOf(source);
        if (facts.uid == targetUID) {
            stash::createError(error, "Cannot preview to and output audio to the same audio device (%s)",
                               qPrintable(facts.name));
            return false;
        }
    }
    return true;
}

bool MBWAVAudioPlaythroughImpl::reconfigureSessionInputs(MBWError* error) {
    std::lock_guard lock(mutex_);
    return reconfigureLocked(error);
}

bool MBWAVAudioPlaythroughImpl::reconfigureLocked(MBWError* error) {
    // Until a start there is nothing to configure; the sources are opened then.
    if (!connection_)
        return true;
    ScopedLoopLock loopLock(connection_->loop);
    // All routes are rebuilt, not just the changed one, so sources that stay are interrupted
    // briefly as well.
    connection_->removeRoutesLocked();
    for (const Source& source : sourcesCopy()) {
        const SourceFacts facts = factsOf(source);
        // A source that names nothing on the server is skipped and does not make the call fail.
        if (facts.serverName.empty())
            continue;
        std::string failure;
        if (!connection_->addRouteLocked(facts.uid, facts.serverName, &failure)) {
            stash::createError(error, "Cannot open %s for playthrough: %s", qPrintable(facts.name), failure.c_str());
            // One failure takes down the routes opened before it, so a partial set never keeps
            // playing. The connection itself stays open, and startPlaythrough closes it in this
            // case.
            connection_->removeRoutesLocked();
            return false;
        }
    }
    return true;
}

bool MBWAVAudioPlaythroughImpl::startPlaythrough(MBWError* error) {
    std::lock_guard lock(mutex_);
    // A second session would orphan the running one, which would play on with nobody to stop it.
    if (connection_) {
        stash::createError(error, "Playthrough is already running");
        return false;
    }
    if (!checkNotPlayingBackToAnySourceDevice(error))
        return false;
    const auto sources = sourcesCopy();
    if (sources.empty()) {
        stash::createError(error, "No source devices for playthrough - that's an error as playthrough would be silent!");
        return false;
    }
    if (!target_) {
        stash::createError(error,
                           "No target preview device specified for playthrough - that's an error as playthrough would be silent!");
        return false;
    }
    const QString targetName = target_->deviceName();
    const auto sinkName = platform::serverNameForDeviceUID(target_->deviceUID().toStdString());
    if (!sinkName) {
        stash::createError(error, "Cannot start playthrough to %s", qPrintable(targetName));
        return false;
    }

    // Held in a local until it is open. On failure its destructor closes it and connection_ stays
    // empty, so another start is possible.
    auto connection = std::make_unique<Connection>(delivery_, sampleQueue_, options_.startTimeout);
    connection->sinkName = *sinkName;
    std::string failure;
    if (!connection->open(options_.server, &failure)) {
        const std::runtime_error cause(failure);
        stash::createError(error, &cause, nullptr, "Cannot start playthrough to %s", qPrintable(targetName));
        return false;
    }
    connection_ = std::move(connection);
    volume_ = 1.0;
    {
        std::lock_guard levelsLock(delivery_->mutex);
        delivery_->levels.clear();
        // Remembered for the whole run. A tap set later does not switch the output on by itself
        // and gets buffers only if the output is already on.
        tapAtStart_ = bool(delivery_->tap);
    }
    // Needs connection_ to be set, and comes before the routes are opened so that their first
    // buffers are already delivered.
    updateDataOutputLocked();
    if (!reconfigureLocked(error)) {
        stopLocked();
        return false;
    }

    QStringList names;
    for (const Source& source : sources)
        names << factsOf(source).name;
    MBW_APP_LOG_WITH(kAVFAudio, 3, "Begin playthrough from %s -> %s", qPrintable(names.join(QStringLiteral(", "))),
                     qPrintable(targetName));
    // Set last, so isPlaythroughRunning stays false while the streams are still being opened.
    running_.store(true);
    return true;
}

void MBWAVAudioPlaythroughImpl::stopPlaythrough() {
    {
        std::lock_guard lock(mutex_);
        stopLocked();
    }
    // Buffers already queued reach the tap before stop returns, never after: whoever stops may then drop what the
    // tap feeds. Not under the lock, so a tap may read the engine meanwhile.
    waitForQueuedBuffers();
}

void MBWAVAudioPlaythroughImpl::waitForQueuedBuffers() {
    // The queue is serial, so an empty block runs only after the buffers queued before it. A tap
    // that stops the engine is already on this queue and would wait for itself, hence the check.
    if (!sampleQueue_->isCurrent())
        sampleQueue_->sync([] {});
}

// Harmless without a connection, which lets the destructor and a failed start use it too. The
// output flag is updated last because it depends on connection_ being gone.
void MBWAVAudioPlaythroughImpl::stopLocked() {
    if (connection_) {
        connection_->close();
        connection_.reset();
        MBW_APP_LOG_WITH(kAVFAudio, 3, "Session %s stopped", "playthrough");
    }
    volume_ = 0.0;
    running_.store(false);
    updateDataOutputLocked();
}

void MBWAVAudioPlaythroughImpl::updateDataOutputLocked() {
    // A tap present at start or levels alone are enough. With neither, the sound plays through but
    // no buffers are queued.
    delivery_->outputOn.store(connection_ && (calculateInputLevels_ || tapAtStart_));
}

bool MBWAVAudioPlaythroughImpl::haveAudioDataOutput() const { return delivery_->outputOn.load(); }

float MBWAVAudioPlaythroughImpl::inputLevelForDeviceID(const QString& uid) const {
    // Levels stay in the map after a stop until the next start clears them, so a UID can still
    // give its last value in between.
    if (!delivery_->levelsOn.load())
        return std::numeric_limits<float>::quiet_NaN();
    std::lock_guard lock(delivery_->mutex);
    const auto found = delivery_->levels.find(uid);
    return found == delivery_->levels.end() ? 0.0f : found->second;
}

std::shared_ptr<AudioDevice> MBWAVAudioPlaythroughImpl::userSpecifiedTargetAudioDevice() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void MBWAVAudioPlaythroughImpl::setUserSpecifiedTargetAudioDevice(const std::shared_ptr<AudioDevice>& device) {
    std::lock_guard lock(mutex_);
    target_ = device;
    // The target is stored in any case and used by the next start. Setting none while running
    // leaves the current output playing.
    if (!device || !connection_)
        return;
    const auto sinkName = platform::serverNameForDeviceUID(device->deviceUID().toStdString());
    // The same sink is left alone, because retargeting would make the playback streams anew and
    // break the sound for nothing.
    if (!sinkName || *sinkName == connection_->sinkName)
        return;
    {
        ScopedLoopLock loopLock(connection_->loop);
        connection_->retargetLocked(*sinkName);
    }
    MBW_APP_LOG_WITH(kAVFAudio, 3, "Application audio preview changed to: %s)", qPrintable(device->deviceName()));
}

// Reads an atomic without mutex_, so the answer does not wait for a start that holds that lock
// while opening streams.
bool MBWAVAudioPlaythroughImpl::isPlaythroughRunning() const { return running_.load(); }

bool MBWAVAudioPlaythroughImpl::calculateInputLevels() const {
    std::lock_guard lock(mutex_);
    return calculateInputLevels_;
}

void MBWAVAudioPlaythroughImpl::setCalculateInputLevels(bool calculate) {
    std::lock_guard lock(mutex_);
    if (calculate == calculateInputLevels_)
        return;
    calculateInputLevels_ = calculate;
    // Takes effect during a run, unlike a tap set after a start without one: the output flag below
    // is worked out anew from this choice.
    delivery_->levelsOn.store(calculate);
    // The tap keeps its buffers when only the levels are turned off.
    updateDataOutputLocked();
}

double MBWAVAudioPlaythroughImpl::volume() const {
    std::lock_guard lock(mutex_);
    return connection_ ? volume_ : 0.0;
}

void MBWAVAudioPlaythroughImpl::setVolume(double volume) {
    std::lock_guard lock(mutex_);
    // NaN has to be refused here, since clamp would let it through: its comparisons with both
    // limits are false. Other values are limited, so 1.5 becomes 1.0.
    if (!connection_ || std::isnan(volume))
        return;
    volume_ = std::clamp(volume, 0.0, 1.0);
    ScopedLoopLock loopLock(connection_->loop);
    connection_->setVolumeLocked(volume_);
}

void MBWAVAudioPlaythroughImpl::setAudioTap(AudioTap tap) {
    {
        std::lock_guard lock(delivery_->mutex);
        // After the swap the parameter holds the old tap. It is destroyed after the lock is
        // released, so whatever its captures do on destruction cannot block on this mutex.
        delivery_->tap.swap(tap);
    }
    // A call of the old tap running on the sample queue ends before this returns.
    waitForQueuedBuffers();
}

std::vector<MeteredInput> MBWAVAudioPlaythroughImpl::meteredInputs() const {
    std::lock_guard lock(delivery_->mutex);
    std::vector<MeteredInput> inputs;
    // The pointers are shared, so a caller may go on reading a meter whose route has since been
    // removed; it just gets no new samples.
    for (const auto& [uid, meter] : delivery_->meters)
        inputs.push_back({uid, meter});
    return inputs;
}

MBWAVAudioPlaythroughImpl::Statistics MBWAVAudioPlaythroughImpl::statistics() const {
    // Each count is read on its own, so values taken while sound runs need not belong to the same
    // moment.
    Statistics s;
    s.playedFrames = delivery_->played.load();
    s.droppedFrames = delivery_->dropped.load();
    s.underruns = delivery_->underruns.load();
    s.endedPlaybackStreams = delivery_->endedPlayback.load();
    s.deliveredBuffers = delivery_->delivered.load();
    return s;
}

float MBWAVAudioPlaythroughImpl::inputLevelForBuffer(const std::optional<platform::AudioBuffer>& buffer,
                                                     const MeterTableWrapper& table) {
    if (!buffer || buffer->isEmpty())
        return 0.0f;
    const std::vector<float> samples = buffer->toFloat();
    double sum = 0.0;
    for (const float s : samples)
        sum += double(s) * double(s);
    // Mean square over the samples of all channels together, in decibels, plus 9. A constant 0.1
    // gives -20 + 9 = -11 dB. A constant 1.0 gives 9 dB, which the table maps to its top, so the
    // result is 100.
    const double decibels = 10.0 * std::log10(sum / double(samples.size())) + 9.0;
    // Silence has a mean square of 0, whose logarithm is minus infinity. Infinite or NaN samples
    // also end here and read as level 0.
    if (!std::isfinite(decibels))
        return 0.0f;
    return float(100.0 * table.valueAt(decibels));
}

} // namespace mbw

#include "Platform/Capture/PulseMicrophone.h"

#include "Platform/AudioHardware/PulseLoopWait.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace platform {

namespace {

struct ScopedLock {
    explicit ScopedLock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~ScopedLock() { pa_threaded_mainloop_unlock(loop); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    pa_threaded_mainloop* loop;
};

QString pulseError(const char* what, int error) {
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(pa_strerror(error));
}

// When a connection's record stream started and how far its source may run from the host clock.
struct StreamClock {
    std::uint64_t serial = 0;   // one per connection
    std::int64_t readyAt = 0;   // host nanoseconds at which the record stream became ready
    std::int64_t latency = 0;   // nanoseconds the source holds or renders ahead before it hands samples on
};

// What a stream that gives no sound brings instead.
enum class Silence : std::uint8_t {
    None,    // it gives sound
    Nothing, // no buffers at all (or only holes)
    Zeros,   // buffers of zeros, the source and the stream not muted on the server
};

// What a connection hands on. Called with the connection's loop lock held: on its loop thread, or (stalled) on the
// thread that found it stalled.
class ConnectionOwner {
public:
    virtual ~ConnectionOwner() = default;
    // `sound`: the buffer carries sound (not only zeros), or zeros its source or stream is muted to give.
    virtual void samples(const float* samples, std::size_t bytes, const pa_sample_spec& spec, const StreamClock& clock,
                         bool sound) = 0;
    // At most once per connection, after it was ready, and then nothing more comes from it: the source or the server
    // went away (lost), or the stream went without sound for too long (stalled).
    virtual void lost() = 0;
    virtual void stalled(Silence silence) = 0;
    virtual void suspended(bool suspended) = 0;
    // Whether the server mutes the source or this stream: once the stream is ready, then at each change, until
    // the connection stalls or is lost.
    virtual void muted(bool muted) = 0;
};

// What a released stream's source looks like on the server.
struct SourceShape {
    bool present = false;   // the source is still listed (at the index it had)
    bool suspended = false; // its server has suspended it: it starts afresh at the next stream
    int heldByOthers = 0;   // record streams of other programs on it, which keep its server from suspending it
};

// One connection to the server with one record stream on the source, on a threaded main loop of its own.
class Connection {
public:
    explicit Connection(ConnectionOwner& owner) : owner_(owner) {}
    ~Connection() { stop(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool begin(const std::string& server, const std::string& source, std::chrono::milliseconds timeout,
               CaptureError* error) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return fail(error, {CaptureErrorCode::StreamFailed, QStringLiteral("no main loop")});
        pa_threaded_mainloop_set_name(loop_, "capture.pulse");
        if (pa_threaded_mainloop_start(loop_) < 0)
            return fail(error, {CaptureErrorCode::StreamFailed, QStringLiteral("the main loop did not start")});
        ScopedLock lock(loop_);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval deadline{};
        pa_gettimeofday(&deadline);
        pa_timeval_add(&deadline, pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC);
        deadline_ = api->time_new(api, &deadline, &Connection::onDeadline, this);

        context_ = pa_context_new(api, "Ovelta Vidmixer capture");
        if (!context_)
            return failLocked(error, {CaptureErrorCode::ServerUnavailable, QStringLiteral("no context")});
        pa_context_set_state_callback(context_, &Connection::onContextState, this);
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            return failLocked(error, {CaptureErrorCode::ServerUnavailable,
                                      pulseError("connecting", pa_context_errno(context_))});
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state) || timedOut_)
                return failLocked(error, {CaptureErrorCode::ServerUnavailable,
                                          timedOut_ ? QStringLiteral("the audio server did not answer")
                                                    : pulseError("connecting", pa_context_errno(context_))});
            pa_threaded_mainloop_wait(loop_);
        }

        // Told of changes to sources and record streams before the source is looked up, so that no change of its
        // mute (or the stream's) falls between.
        pa_context_set_subscribe_callback(context_, &Connection::onChange, this);
        if (pa_operation* subscribing = pa_context_subscribe(
                context_, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
                nullptr, nullptr))
            pa_operation_unref(subscribing);

        // The source's own rate and layout, as float, and whether it is muted.
        pa_operation* lookup =
            pa_context_get_source_info_by_name(context_, source.c_str(), &Connection::onSourceInfo, this);
        if (!lookup)
            return failLocked(error, {CaptureErrorCode::ServerUnavailable,
                                      pulseError("looking up the source", pa_context_errno(context_))});
        while (pa_operation_get_state(lookup) == PA_OPERATION_RUNNING && !timedOut_)
            pa_threaded_mainloop_wait(loop_);
        pa_operation_cancel(lookup);
        pa_operation_unref(lookup);
        if (!sourceFound_)
            return failLocked(error, {timedOut_ ? CaptureErrorCode::ServerUnavailable : CaptureErrorCode::DeviceNotFound,
                                      QStringLiteral("no audio source ") + QString::fromStdString(source)});
        spec_.format = PA_SAMPLE_FLOAT32NE;

        stream_ = pa_stream_new(context_, "Microphone", &spec_, &map_);
        if (!stream_)
            return failLocked(error, {CaptureErrorCode::StreamFailed,
                                      pulseError("making the stream", pa_context_errno(context_))});
        pa_stream_set_state_callback(stream_, &Connection::onStreamState, this);
        pa_stream_set_read_callback(stream_, &Connection::onRead, this);
        pa_stream_set_suspended_callback(stream_, &Connection::onSuspended, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(PulseCaptureInput::kFragment.count()) * PA_USEC_PER_MSEC, &spec_));
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0)
            return failLocked(error, {CaptureErrorCode::StreamFailed,
                                      pulseError("starting the stream", pa_context_errno(context_))});
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state) || timedOut_) {
                const int code = pa_context_errno(context_);
                return failLocked(error, {code == PA_ERR_NOENTITY ? CaptureErrorCode::DeviceNotFound
                                          : timedOut_           ? CaptureErrorCode::ServerUnavailable
                                                                : CaptureErrorCode::StreamFailed,
                                          pulseError("starting the stream", code)});
            }
            pa_threaded_mainloop_wait(loop_);
        }
        api->time_free(deadline_);
        deadline_ = nullptr;
        startClock();
        streamIndex_ = pa_stream_get_index(stream_);
        ready_ = true;
        // A source suspended before the stream came is told as one suspended while it runs.
        suspended_ = pa_stream_is_suspended(stream_) == 1;
        if (suspended_)
            owner_.suspended(true);
        // The source's mute came with its lookup, and is told whatever it is (the connection before may have told
        // another); the stream's own (a mixer may have kept one for this program) is asked now.
        toldMuted_ = muted();
        owner_.muted(toldMuted_);
        askMute();
        return true;
    }

    void stop() {
        if (!loop_)
            return;
        {
            ScopedLock lock(loop_);
            disconnectLocked();
        }
        pa_threaded_mainloop_stop(loop_);
        if (stream_)
            pa_stream_unref(stream_);
        if (context_)
            pa_context_unref(context_);
        stream_ = nullptr;
        context_ = nullptr;
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    // A stream that is ready and not suspended and has had no sound for `limit` beyond its source's latency (a
    // server that never links it to its source, as a loaded session manager may leave it; a source that stopped
    // rendering; one that gives only zeros though its server does not count it as muted) is stalled: the owner is
    // told, and nothing more comes from this connection. What it brought instead, or None when it is not stalled.
    // Any thread but the loop's.
    Silence failIfStalled(std::chrono::nanoseconds limit) {
        if (!loop_)
            return Silence::None;
        ScopedLock lock(loop_);
        if (!ready_ || suspended_ || failed_ || stopping_)
            return Silence::None;
        const std::int64_t now = HostClock::nanoseconds();
        const std::int64_t allowed = clock_.latency + limit.count();
        if (now - std::max(lastSound_, clock_.readyAt) <= allowed)
            return Silence::None;
        const Silence silence =
            now - std::max(lastBuffer_, clock_.readyAt) > allowed ? Silence::Nothing : Silence::Zeros;
        // Zeros from a source muted meanwhile are not a stall: the server's word on it is awaited.
        if (silence == Silence::Zeros && muteAsks_ > 0)
            return Silence::None;
        failed_ = true;
        owner_.stalled(silence);
        return silence;
    }

    // Lets go of the stream (its source is left to its server) and keeps the connection, to look at the source
    // from. Nothing more comes from it. Any thread but the loop's.
    void release() {
        if (!loop_)
            return;
        ScopedLock lock(loop_);
        failed_ = true;
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        streamIndex_ = PA_INVALID_INDEX;
    }

    // The source as its server has it now; absent when the server does not answer within `timeout`. Any thread
    // but the loop's.
    std::optional<SourceShape> sourceShape(std::chrono::milliseconds timeout) {
        if (!loop_)
            return std::nullopt;
        ScopedLock lock(loop_);
        if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY || sourceIndex_ == PA_INVALID_INDEX)
            return std::nullopt;
        Looking looking{this, {}, 0};
        pa_operation* source =
            pa_context_get_source_info_by_index(context_, sourceIndex_, &Connection::onShapeSource, &looking);
        pa_operation* streams = pa_context_get_source_output_info_list(context_, &Connection::onShapeStream, &looking);
        looking.pending = (source ? 1 : 0) + (streams ? 1 : 0);
        const bool answered =
            source && streams && waitOnPulseLoop(loop_, timeout, [&] { return looking.pending == 0; });
        // Cancelled, a late answer never reaches `looking`.
        for (pa_operation* operation : {source, streams})
            if (operation) {
                pa_operation_cancel(operation);
                pa_operation_unref(operation);
            }
        if (!answered)
            return std::nullopt;
        return looking.shape;
    }

private:
    struct Looking {
        Connection* self;
        SourceShape shape;
        int pending;
    };
    static void onShapeSource(pa_context*, const pa_source_info* info, int end, void* userdata) {
        auto* looking = static_cast<Looking*>(userdata);
        if (end) {
            --looking->pending;
            pa_threaded_mainloop_signal(looking->self->loop_, 0);
            return;
        }
        if (info && info->index == looking->self->sourceIndex_) {
            looking->shape.present = true;
            looking->shape.suspended = info->state == PA_SOURCE_SUSPENDED;
        }
    }
    // The streams of this program on the source are no holders: they stall with it, and let it go as this one did.
    static void onShapeStream(pa_context*, const pa_source_output_info* info, int end, void* userdata) {
        auto* looking = static_cast<Looking*>(userdata);
        if (end) {
            --looking->pending;
            pa_threaded_mainloop_signal(looking->self->loop_, 0);
            return;
        }
        if (!info || info->source != looking->self->sourceIndex_)
            return;
        const char* process =
            info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        if (!process || std::string(process) != std::to_string(::getpid()))
            ++looking->shape.heldByOthers;
    }

    bool fail(CaptureError* error, CaptureError failure) {
        if (error)
            *error = std::move(failure);
        return false;
    }
    bool failLocked(CaptureError* error, CaptureError failure) {
        disconnectLocked();
        return fail(error, std::move(failure));
    }

    void disconnectLocked() {
        stopping_ = true;
        if (deadline_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->time_free(deadline_);
            deadline_ = nullptr;
        }
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }

    // At the stream's start, which its first samples may come with.
    void startClock() {
        if (clock_.serial != 0)
            return;
        static std::atomic<std::uint64_t> serials{0};
        clock_.serial = ++serials;
        clock_.readyAt = HostClock::nanoseconds();
        pa_usec_t latency = fixedLatency_;
        if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
            granted && granted->fragsize != std::uint32_t(-1))
            latency = std::max(latency, pa_bytes_to_usec(granted->fragsize, &spec_));
        clock_.latency = std::int64_t(latency) * 1000;
    }

    void reportFailure() {
        if (failed_ || stopping_ || !ready_)
            return;
        failed_ = true;
        owner_.lost();
    }

    static void onDeadline(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        api->time_free(event);
        self->deadline_ = nullptr;
        self->timedOut_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onContextState(pa_context* context, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        pa_threaded_mainloop_signal(self->loop_, 0);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            self->reportFailure();
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int end, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (!end && info) {
            self->sourceFound_ = true;
            self->sourceIndex_ = info->index;
            self->sourceMuted_ = info->mute != 0;
            self->spec_ = info->sample_spec;
            self->map_ = info->channel_map;
            // A source of fixed latency (one that renders seconds at a time) keeps it; one of dynamic latency
            // takes on what the stream asks for (its fragment), whatever it had before.
            self->fixedLatency_ = (info->flags & PA_SOURCE_DYNAMIC_LATENCY) ? 0
                                  : std::max(info->latency, info->configured_latency);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onStreamState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        pa_threaded_mainloop_signal(self->loop_, 0);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            self->startClock();
        if (!PA_STREAM_IS_GOOD(state))
            self->reportFailure();
    }

    static void onSuspended(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        const bool resumed = self->suspended_ && pa_stream_is_suspended(stream) != 1;
        self->suspended_ = pa_stream_is_suspended(stream) == 1;
        // A source that resumes is given the time it is allowed from its resumption, and its samples a line from
        // then: the time it was suspended is a gap of its own length, however short.
        self->lastSound_ = self->lastBuffer_ = HostClock::nanoseconds();
        if (resumed && self->ready_) {
            self->clock_.serial = 0;
            self->startClock();
        }
        if (self->ready_ && !self->stopping_ && !self->failed_)
            self->owner_.suspended(self->suspended_);
    }

    // Zeros from a source muted on the server, or from this stream muted there (in a mixer, say), are asked for.
    bool muted() const { return sourceMuted_ || streamMuted_; }

    // Asks the server whether the source and the stream are muted.
    void askMute() {
        if (stopping_)
            return;
        if (sourceIndex_ != PA_INVALID_INDEX)
            if (pa_operation* asking =
                    pa_context_get_source_info_by_index(context_, sourceIndex_, &Connection::onSourceMute, this)) {
                ++muteAsks_;
                pa_operation_unref(asking);
            }
        if (streamIndex_ != PA_INVALID_INDEX)
            if (pa_operation* asking =
                    pa_context_get_source_output_info(context_, streamIndex_, &Connection::onStreamMute, this)) {
                ++muteAsks_;
                pa_operation_unref(asking);
            }
    }

    // An answer has come: the zeros before it were what was asked for, if muted.
    void answered(bool* flag, int end, int value) {
        if (end) {
            muteAsks_ = std::max(0, muteAsks_ - 1);
            return;
        }
        *flag = value != 0;
        if (muted())
            lastSound_ = std::max(lastSound_, lastBuffer_);
        tellMuted();
    }

    // The owner hears each change of the mute while the stream runs.
    void tellMuted() {
        if (!ready_ || stopping_ || failed_ || toldMuted_ == muted())
            return;
        toldMuted_ = muted();
        owner_.muted(toldMuted_);
    }
    static void onSourceMute(pa_context*, const pa_source_info* info, int end, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (end || info)
            self->answered(&self->sourceMuted_, end, info ? info->mute : 0);
    }
    static void onStreamMute(pa_context*, const pa_source_output_info* info, int end, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (end || info)
            self->answered(&self->streamMuted_, end, info ? info->mute : 0);
    }

    // A change to the source or to this stream (its mute among them) is asked about.
    static void onChange(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        if (!self->ready_ || (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
            return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == self->sourceIndex_) ||
            (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT && index == self->streamIndex_))
            self->askMute();
    }

    static bool onlyZeros(const void* data, std::size_t bytes) {
        const auto* samples = static_cast<const float*>(data);
        return std::all_of(samples, samples + bytes / sizeof(float), [](float sample) { return sample == 0.0f; });
    }

    static void onRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        self->startClock();
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // A hole (data null) carries no samples. Once stalled or lost, nothing more is handed on.
            if (data && !self->stopping_ && !self->failed_) {
                const std::int64_t now = HostClock::nanoseconds();
                self->lastBuffer_ = now;
                const bool zeros = onlyZeros(data, bytes);
                // The server is asked whether the source or the stream is muted when the zeros begin: its answer,
                // not a guess, says whether they are a stall.
                if (zeros && !self->zeros_)
                    self->askMute();
                self->zeros_ = zeros;
                const bool sound = !zeros || self->muted();
                if (sound)
                    self->lastSound_ = now;
                self->owner_.samples(static_cast<const float*>(data), bytes, self->spec_, self->clock_, sound);
            }
            pa_stream_drop(stream);
        }
    }

    ConnectionOwner& owner_;
    pa_threaded_mainloop* loop_ = nullptr;
    // Below: touched with the loop's lock held (or once the loop has stopped).
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* deadline_ = nullptr;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    pa_usec_t fixedLatency_ = 0;
    StreamClock clock_;
    std::uint32_t sourceIndex_ = PA_INVALID_INDEX;
    std::uint32_t streamIndex_ = PA_INVALID_INDEX; // the stream's, as the server lists it
    std::int64_t lastBuffer_ = 0; // host nanoseconds: the last buffer of samples
    std::int64_t lastSound_ = 0;  // the last buffer of sound (see ConnectionOwner::samples)
    int muteAsks_ = 0;            // asks whether the source or the stream is muted, unanswered
    bool sourceMuted_ = false;    // as the server last said
    bool streamMuted_ = false;
    bool zeros_ = false;          // the last buffer was all zeros
    bool toldMuted_ = false;      // what the owner was told of the mute
    bool suspended_ = false;
    bool sourceFound_ = false;
    bool timedOut_ = false;
    bool ready_ = false;
    bool stopping_ = false;
    bool failed_ = false;
};

} // namespace

// The stream outlives its source: when the source or the server goes away the stream is interrupted, and it
// connects again every kRevive until the source is back (a replugged microphone, a restarted server); when it stalls
// it is released and opened again once its source's server says it may give sound again (see mayReopenLocked). It
// delivers on from there. Only stop() ends it.
//
// The sink is told interrupted(true) once when the stream stops giving sound (its source lost or suspended, the
// stream stalled), and interrupted(false) once when it gives sound again, after that sound was handed over: never for
// a connection that is merely ready.
class PulseCaptureInput::Stream final : public CaptureStream {
    struct State;

public:
    Stream(CaptureStreamSink sink, std::string server, std::string source, std::chrono::milliseconds timeout)
        : state_(std::make_shared<State>(std::move(sink), std::move(server), std::move(source), timeout)) {}
    ~Stream() override { stop(); }

    bool begin(CaptureError* error) {
        std::lock_guard lock(state_->mutex);
        state_->self = state_;
        auto connection = std::make_unique<Connection>(*state_);
        if (!connection->begin(state_->server, state_->source, state_->timeout, error))
            return false;
        state_->connection = std::move(connection);
        state_->scheduleWatch();
        return true;
    }

    void stop() override {
        std::unique_ptr<Connection> connection;
        {
            std::lock_guard lock(state_->mutex);
            state_->stopped = true;
            connection = std::move(state_->connection);
        }
        if (connection)
            connection->stop();
    }

private:
    // Shared with the revival, which may still be waiting when the stream goes.
    struct State final : ConnectionOwner {
        State(CaptureStreamSink sink, std::string server, std::string source, std::chrono::milliseconds timeout)
            : sink(std::move(sink)), server(std::move(server)), source(std::move(source)), timeout(timeout),
              revival(DispatchQueue::makeSerial("capture.pulse.revive")) {}

        // Buffers are placed on the host clock by the stream's own sample count: each starts where the one before
        // ended, however the server bunches them up on the way, so they never overlap and sound keeps its pitch and
        // place. The line is anchored at the first buffer of each connection: at the moment the stream started, or,
        // where it arrives later than the source's latency explains, that long before it arrived; never before the
        // end of what came before, so the time a source was away stays a gap of its own length. A buffer arriving
        // far behind its place means samples were lost on the way (a reader starved past what the server holds):
        // the line starts again from its arrival. One that would start further ahead of the host clock than the
        // source renders ahead is dropped: a server sending faster than real time (as one can after a restart)
        // would otherwise push the sound ahead of the picture.
        void samples(const float* samples, std::size_t bytes, const pa_sample_spec& spec, const StreamClock& clock,
                     bool sound) override {
            const int channels = spec.channels;
            const int rate = int(spec.rate);
            const std::size_t frames = bytes / sizeof(float) / std::size_t(channels);
            if (frames == 0)
                return;
            const std::int64_t now = HostClock::nanoseconds();
            const std::int64_t start = place(now, std::int64_t(frames), rate, clock);
            if (start < 0)
                return;
            try {
                AudioBuffer buffer = AudioBuffer::fromFloat32(
                    rate, channels, std::span<const float>(samples, frames * std::size_t(channels)),
                    HostClock::timeFromNanoseconds(start));
                sink.sample(std::move(buffer));
            } catch (const std::exception&) {
                // A layout no buffer can have: the server never sends one.
                return;
            }
            // Only sound that was handed over ends an interruption (not one dropped for running ahead).
            if (sound)
                heard();
        }

        // Where a buffer of `frames` arriving at `now` starts (host nanoseconds), or -1 when it is dropped.
        std::int64_t place(std::int64_t now, std::int64_t frames, int rate, const StreamClock& clock) {
            if (clock.serial != anchoredSerial_) {
                anchoredSerial_ = clock.serial;
                std::int64_t anchor = std::max(clock.readyAt, now - nanoseconds(frames, rate) - clock.latency);
                if (lastRate_ > 0) // something was placed before
                    anchor = std::max(anchor, lineEnd());
                anchorAt_ = anchor;
                placed_ = 0;
            }
            std::int64_t start = anchorAt_ + nanoseconds(placed_, rate);
            const std::int64_t end = start + nanoseconds(frames, rate);
            if (now - end > clock.latency + kLost) {
                anchorAt_ = now - nanoseconds(frames, rate);
                placed_ = 0;
                start = anchorAt_;
            } else if (start - now > clock.latency + kAhead) {
                return -1;
            }
            placed_ += frames;
            lastRate_ = rate;
            return start;
        }

        std::int64_t lineEnd() const { return anchorAt_ + nanoseconds(placed_, lastRate_); }

        // Whole seconds apart, so that a recording of days cannot overflow.
        static std::int64_t nanoseconds(std::int64_t frames, int rate) {
            if (rate <= 0)
                return 0;
            return frames / rate * 1'000'000'000 + frames % rate * 1'000'000'000 / rate;
        }

        // How far behind its place on the line a buffer may arrive, beyond the source's latency, before its samples
        // count as lost: far above a loaded machine's delays in reading, which lose nothing.
        static constexpr std::int64_t kLost = 1'000'000'000;
        // How far ahead of the host clock, beyond the source's latency, a buffer may start.
        static constexpr std::int64_t kAhead = 100'000'000;

        void lost() override {
            silent();
            scheduleRevival();
        }

        // Released by the watch, which found it.
        void stalled(Silence) override { silent(); }

        // A source that resumes ends the interruption with its first sound.
        void suspended(bool suspended) override {
            if (suspended)
                silent();
        }

        // Told on when it differs from what the sink heard last, from whichever connection.
        void muted(bool muted) override {
            std::lock_guard lock(toldMutex);
            if (mutedTold == muted)
                return;
            mutedTold = muted;
            if (sink.muted)
                sink.muted(muted);
        }

        // The stream stopped giving sound: told once.
        void silent() {
            std::lock_guard lock(toldMutex);
            if (told)
                return;
            told = true;
            if (sink.interrupted)
                sink.interrupted(true);
        }

        // It gives sound: an interruption ends, and a stall after this one pauses the shortest time again.
        void heard() {
            std::lock_guard lock(toldMutex);
            pause = kReopenFirst;
            if (!told)
                return;
            told = false;
            if (sink.interrupted)
                sink.interrupted(false);
        }

        // `step` `delay` from now on the revival queue, while the state lives.
        void after(std::chrono::milliseconds delay, void (State::*step)()) {
            revival->asyncAfter(delay, [weak = self, step] {
                if (const std::shared_ptr<State> state = weak.lock())
                    (state.get()->*step)();
            });
        }

        // Every kRevive while the stream runs, on the revival queue.
        void scheduleWatch() { after(kRevive, &State::watch); }

        // A stalled connection lets go of its stream at once, so that its source is left without streams (a
        // server may need that to start it afresh), and the watch looks at the source on the server until the
        // stream can be opened again with a chance of sound.
        void watch() {
            std::lock_guard lock(mutex);
            if (stopped)
                return;
            if (connection && !released && connection->failIfStalled(kStall) != Silence::None) {
                connection->release();
                released = true;
                releasedAt = std::chrono::steady_clock::now();
                idleSince.reset();
            }
            if (connection && released && mayReopenLocked())
                reviveLocked();
            scheduleWatch();
        }

        // Whether a released stream is opened again now, from what its source's server says of it:
        //   suspended (or gone): at once. A source that stopped delivering (PipeWire's nodes can) starts afresh
        //     only once its server has suspended it, which a server does once no stream has held it for a while
        //     (5 s on both servers), and any stream opened before then starts that while again.
        //   held by other programs' streams: its server does not suspend it, and the stall may be this stream's
        //     alone: after the pause, which doubles while each stream opened again stalls as well.
        //   held by nobody: once it has stayed so kReopenLongest, for a server that does not suspend idle sources.
        //   no answer (a server that hangs): after the pause; opening it tries until the server answers.
        bool mayReopenLocked() {
            const auto now = std::chrono::steady_clock::now();
            const std::optional<SourceShape> shape = connection->sourceShape(kLookTimeout);
            const auto afterPause = [&] {
                std::lock_guard guard(toldMutex);
                if (now - releasedAt < pause)
                    return false;
                pause = std::min(pause * 2, std::chrono::milliseconds(kReopenLongest));
                return true;
            };
            if (!shape)
                return afterPause();
            if (!shape->present || shape->suspended)
                return true;
            if (shape->heldByOthers > 0) {
                idleSince.reset();
                return afterPause();
            }
            if (!idleSince)
                idleSince = now;
            return now - *idleSince >= kReopenLongest;
        }

        void scheduleRevival() { after(kRevive, &State::revive); }

        // On the revival queue: the lost connection goes, and a new one is tried. Ready, it ends no interruption:
        // its first sound does.
        void revive() {
            std::lock_guard lock(mutex);
            if (!stopped)
                reviveLocked();
        }

        void reviveLocked() {
            if (connection)
                connection->stop();
            connection.reset();
            released = false;
            auto fresh = std::make_unique<Connection>(*this);
            CaptureError error;
            if (!fresh->begin(server, source, timeout, &error)) {
                fresh.reset();
                scheduleRevival();
                return;
            }
            connection = std::move(fresh);
        }

        // How long a look at a released stream's source may take.
        static constexpr std::chrono::milliseconds kLookTimeout{1000};

        const CaptureStreamSink sink;
        const std::string server;
        const std::string source;
        const std::chrono::milliseconds timeout;
        const std::shared_ptr<DispatchQueue> revival;
        std::weak_ptr<State> self;
        // Touched by the delivering connection's loop thread only, one connection after another.
        std::uint64_t anchoredSerial_ = 0; // the connection the line is anchored for
        std::int64_t anchorAt_ = 0;        // host nanoseconds
        std::int64_t placed_ = 0;          // frames placed since the anchor
        int lastRate_ = 0;                 // of the last buffer placed; 0 before the first

        std::mutex mutex; // below, and the making and ending of connections
        bool stopped = false;
        std::unique_ptr<Connection> connection;
        bool released = false; // the connection let go of its stalled stream, and looks at its source
        std::chrono::steady_clock::time_point releasedAt;
        std::optional<std::chrono::steady_clock::time_point> idleSince; // since when nothing held its source

        std::mutex toldMutex; // below; taken with a connection's loop lock held, never the other way round
        bool told = false;    // interrupted(true) was the last said
        bool mutedTold = false; // muted(true) was the last said
        std::chrono::milliseconds pause{kReopenFirst}; // before a stalled stream is opened again (see mayReopenLocked)
    };

    std::shared_ptr<State> state_;
};

PulseCaptureInput::PulseCaptureInput(CaptureDevicePtr device, std::string server, std::chrono::milliseconds timeout)
    : CaptureDeviceInput(std::move(device)), server_(std::move(server)), timeout_(timeout) {}

std::optional<MediaTime> PulseCaptureInput::setActiveMinFrameDuration(MediaTime, CaptureError* error) {
    if (error)
        *error = {CaptureErrorCode::ConfigurationRefused, QStringLiteral("a microphone has no frame duration")};
    return std::nullopt;
}

std::unique_ptr<CaptureStream> PulseCaptureInput::startStream(CaptureStreamSink sink, CaptureError* error) {
    auto stream = std::make_unique<Stream>(std::move(sink), server_, device()->path().toStdString(), timeout_);
    if (!stream->begin(error))
        return nullptr;
    return stream;
}

} // namespace platform

#include "Platform/Capture/PulseMicrophone.h"

#include "Platform/Media/HostClock.h"

#include <pulse/pulseaudio.h>

#include <span>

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

} // namespace

class PulseCaptureInput::Stream final : public CaptureStream {
public:
    explicit Stream(CaptureStreamSink sink) : sink_(std::move(sink)) {}
    ~Stream() override { stop(); }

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
        deadline_ = api->time_new(api, &deadline, &Stream::onDeadline, this);

        context_ = pa_context_new(api, "Ovelta Vidmixer capture");
        if (!context_)
            return failLocked(error, {CaptureErrorCode::ServerUnavailable, QStringLiteral("no context")});
        pa_context_set_state_callback(context_, &Stream::onContextState, this);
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

        // The source's own rate and layout, as float.
        pa_operation* lookup =
            pa_context_get_source_info_by_name(context_, source.c_str(), &Stream::onSourceInfo, this);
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
        pa_stream_set_state_callback(stream_, &Stream::onStreamState, this);
        pa_stream_set_read_callback(stream_, &Stream::onRead, this);
        pa_stream_set_suspended_callback(stream_, &Stream::onSuspended, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(kFragment.count()) * PA_USEC_PER_MSEC, &spec_));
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
        ready_ = true;
        return true;
    }

    void stop() override {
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

private:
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
            pa_context_disconnect(context_);
        }
    }

    void reportFailure(CaptureError error) {
        if (failed_ || stopping_ || !ready_)
            return;
        failed_ = true;
        if (sink_.failed)
            sink_.failed(std::move(error));
    }

    static void onDeadline(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        api->time_free(event);
        self->deadline_ = nullptr;
        self->timedOut_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onContextState(pa_context* context, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        pa_threaded_mainloop_signal(self->loop_, 0);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            self->reportFailure({CaptureErrorCode::ServerUnavailable, QStringLiteral("the audio server went away")});
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int end, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        if (!end && info) {
            self->sourceFound_ = true;
            self->spec_ = info->sample_spec;
            self->map_ = info->channel_map;
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onStreamState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        pa_threaded_mainloop_signal(self->loop_, 0);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            self->reportFailure({CaptureErrorCode::DeviceGone, QStringLiteral("the audio source went away")});
    }

    static void onSuspended(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        if (self->ready_ && !self->stopping_ && self->sink_.interrupted)
            self->sink_.interrupted(pa_stream_is_suspended(stream) == 1);
    }

    static void onRead(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<Stream*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // A hole (data null) carries no samples.
            if (data && !self->stopping_)
                self->deliver(static_cast<const float*>(data), bytes);
            pa_stream_drop(stream);
        }
    }

    void deliver(const float* samples, std::size_t bytes) {
        const int channels = spec_.channels;
        const int rate = int(spec_.rate);
        const std::size_t frames = bytes / sizeof(float) / std::size_t(channels);
        if (frames == 0)
            return;
        // Buffers follow each other without gaps at the sample rate, however the server bunches them up on the
        // way: each starts where the one before ended. The first starts its own length before it arrived, and so
        // does one after a loss (samples dropped in an overrun), which shows as arriving well behind the line.
        const std::int64_t length = std::int64_t(frames) * 1'000'000'000 / std::int64_t(rate);
        const std::int64_t arrived = HostClock::nanoseconds() - length;
        std::int64_t start = nextStart_;
        if (nextStart_ == 0 || arrived - nextStart_ > kResync)
            start = arrived;
        nextStart_ = start + length;
        try {
            AudioBuffer buffer = AudioBuffer::fromFloat32(
                rate, channels, std::span<const float>(samples, frames * std::size_t(channels)),
                HostClock::timeFromNanoseconds(start));
            sink_.sample(std::move(buffer));
        } catch (const std::exception&) {
            // A layout no buffer can have: the server never sends one.
        }
    }

    // How far behind its arrival a buffer's place on the line may fall before the line starts again from there.
    static constexpr std::int64_t kResync = 200'000'000;

    CaptureStreamSink sink_;
    pa_threaded_mainloop* loop_ = nullptr;
    std::int64_t nextStart_ = 0; // host nanoseconds; 0 before the first buffer
    // Below: touched with the loop's lock held (or once the loop has stopped).
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* deadline_ = nullptr;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    bool sourceFound_ = false;
    bool timedOut_ = false;
    bool ready_ = false;
    bool stopping_ = false;
    bool failed_ = false;
};

PulseCaptureInput::PulseCaptureInput(CaptureDevicePtr device, std::string server, std::chrono::milliseconds timeout)
    : CaptureDeviceInput(std::move(device)), server_(std::move(server)), timeout_(timeout) {}

std::optional<MediaTime> PulseCaptureInput::setActiveMinFrameDuration(MediaTime, CaptureError* error) {
    if (error)
        *error = {CaptureErrorCode::ConfigurationRefused, QStringLiteral("a microphone has no frame duration")};
    return std::nullopt;
}

std::unique_ptr<CaptureStream> PulseCaptureInput::startStream(CaptureStreamSink sink, CaptureError* error) {
    auto stream = std::make_unique<Stream>(std::move(sink));
    if (!stream->begin(server_, device()->path().toStdString(), timeout_, error))
        return nullptr;
    return stream;
}

} // namespace platform

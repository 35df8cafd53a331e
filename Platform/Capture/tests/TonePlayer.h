#pragma once
// A player of the test's own: a sine played into a sink of an audio server as any client plays, from its own
// connection and loop, until it is stopped (its stream then leaves the server, and the sink plays nothing). Played
// into a null sink whose monitor is a microphone (testing_support::loadMicrophone), it is a microphone that can be
// made to give sound and to go quiet, on either server.

#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace capture_testing {

class TonePlayer {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    TonePlayer(QString server, QString sink, double frequency = 440, float amplitude = 0.5f)
        : server_(std::move(server)), sink_(std::move(sink)), frequency_(frequency), amplitude_(amplitude) {}
    ~TonePlayer() { stop(); }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Connects and plays; false when the server did not take the stream within `limit` (far above the usual
    // fraction of a second, for a loaded machine).
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (loop_)
            return true;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_ || pa_threaded_mainloop_start(loop_) < 0)
            return false;
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "capture test player");
        const QByteArray server = server_.toUtf8();
        bool ok = context_ && pa_context_connect(context_, server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        pa_threaded_mainloop_unlock(loop_);
        ok = ok && waitFor([this] { return pa_context_get_state(context_); }, PA_CONTEXT_READY, limit);
        if (ok) {
            pa_threaded_mainloop_lock(loop_);
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
            stream_ = pa_stream_new(context_, "tone", &spec, nullptr);
            if (stream_) {
                pa_stream_set_write_callback(stream_, &TonePlayer::onWrite, this);
                // A short buffer: what was written before a stop is soon played out.
                pa_buffer_attr attributes{};
                attributes.maxlength = std::uint32_t(-1);
                attributes.tlength = std::uint32_t(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));
                attributes.prebuf = std::uint32_t(-1);
                attributes.minreq = std::uint32_t(-1);
                attributes.fragsize = std::uint32_t(-1);
                const QByteArray sink = sink_.toUtf8();
                ok = pa_stream_connect_playback(stream_, sink.constData(), &attributes,
                                                pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE),
                                                nullptr, nullptr) >= 0;
            } else {
                ok = false;
            }
            pa_threaded_mainloop_unlock(loop_);
            ok = ok && waitFor([this] { return pa_stream_get_state(stream_); }, PA_STREAM_READY, limit);
        }
        if (!ok)
            stop();
        return ok;
    }

    // Ends the stream and the connection.
    void stop() {
        if (!loop_)
            return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
        }
        if (context_)
            pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        if (stream_)
            pa_stream_unref(stream_);
        if (context_)
            pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        stream_ = nullptr;
        context_ = nullptr;
        loop_ = nullptr;
    }

    bool playing() const { return loop_ != nullptr; }

private:
    // Polls `state` under the loop's lock until it is `wanted`, goes bad, or `limit` passes.
    template <typename State, typename Wanted>
    bool waitFor(State state, Wanted wanted, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pa_threaded_mainloop_lock(loop_);
            const auto now = state();
            pa_threaded_mainloop_unlock(loop_);
            if (now == wanted)
                return true;
            if (int(now) > int(wanted) || std::chrono::steady_clock::now() > deadline)
                return false; // failed or terminated (both enumerations end with those), or too late
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    static void onWrite(pa_stream* stream, size_t bytes, void* userdata) {
        auto* self = static_cast<TonePlayer*>(userdata);
        void* data = nullptr;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
            return;
        auto* samples = static_cast<float*>(data);
        const std::size_t frames = bytes / sizeof(float) / kChannels;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const float value =
                self->amplitude_ * float(std::sin(2 * M_PI * self->frequency_ * double(self->frame_++) / kRate));
            for (int channel = 0; channel < kChannels; ++channel)
                samples[frame * kChannels + std::size_t(channel)] = value;
        }
        pa_stream_write(stream, data, frames * kChannels * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    const QString server_;
    const QString sink_;
    const double frequency_;
    const float amplitude_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::int64_t frame_ = 0; // on the loop thread
};

} // namespace capture_testing

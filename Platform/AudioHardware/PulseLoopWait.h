#pragma once
// Waiting on a libpulse threaded main loop for a condition, with a deadline: a timer of the loop's own wakes the
// waiter when the time is over, so a server that never answers cannot hold a caller.

#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <chrono>

namespace platform {

// Called with the loop's lock held. Waits until `done()` holds or `timeout` has passed; answers `done()`.
template <typename Done>
bool waitOnPulseLoop(pa_threaded_mainloop* loop, std::chrono::milliseconds timeout, Done&& done) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool fired = false;
    } timer{loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval deadline{};
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, pa_usec_t(timeout.count()) * PA_USEC_PER_MSEC);
    pa_time_event* event = api->time_new(
        api, &deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->fired = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.fired)
        pa_threaded_mainloop_wait(loop);
    api->time_free(event);
    return done();
}

} // namespace platform

// Window and screen grabs on an X server, each into a pooled BGRA frame, against the bare MIT-SHM GetImage of the
// same 1920 x 1080 area as the baseline of the same run (the shared machine's load moves the times, not the ratio).
//   WindowGrab1080p      a 1920 x 1080 client window, partly covered, through the live grab (its named pixmap)
//   ScreenGrab1080p      the whole display through the screen source, pointer drawn
//   RawShmGetImage1080p  one ShmGetImage of the root's 1920 x 1080, nothing else
// Goal: both grabs at most 1.5x the raw one. Each prints ms_per_grab and ratio_to_raw. Run under an X server of that
// size: `scripts/test-services build/bench/bench/GrabBench`.

#include "Platform/WindowCapture/X11ScreenSource.h"
#include "Platform/WindowCapture/X11WindowGrabber.h"

#include <benchmark/benchmark.h>

#include <QRect>
#include <QSize>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

template <typename T>
struct Reply {
    T* value;
    ~Reply() { std::free(value); }
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// The bench's own connection: the window to grab, what covers it, the baseline's segment.
class Desktop {
public:
    Desktop() {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        screen_ = it.data;
        window_ = makeWindow(QRect(0, 0, kWidth, kHeight), 0x00336699, false);
        const char* name = "grab bench";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(std::strlen(name)), name);
        // Its own place and a fixed size, so that the window manager neither moves it nor shrinks it to fit.
        std::uint32_t hints[18] = {};
        hints[0] = 1 | 2 | 16 | 32; // USPosition | USSize | PMinSize | PMaxSize
        hints[3] = hints[5] = hints[7] = kWidth;
        hints[4] = hints[6] = hints[8] = kHeight;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        // Undecorated, so that the frame is no larger than the window and nothing needs to fit it to the screen.
        const xcb_atom_t motifHints = atom("_MOTIF_WM_HINTS");
        const std::uint32_t noDecorations[5] = {2, 0, 0, 0, 0}; // flags: decorations; decorations: none
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, motifHints, motifHints, 32, 5, noDecorations);
        xcb_map_window(c_, window_);
        // A third of it covered, outside the window manager.
        const xcb_window_t cover = makeWindow(QRect(200, 200, 800, 500), 0x00cc3300, true);
        xcb_map_window(c_, cover);
        xcb_flush(c_);
        attachSegment();
    }
    ~Desktop() {
        if (segment_)
            xcb_shm_detach(c_, segment_);
        if (memory_)
            shmdt(memory_);
        if (c_)
            xcb_disconnect(c_);
    }

    bool ready() const { return screen_ && segment_; }
    xcb_window_t window() const { return window_; }

    // The first output that shows something: what the screen list names the main display on this server.
    std::optional<std::uint32_t> displayID() const {
        Reply<xcb_randr_get_screen_resources_current_reply_t> resources{xcb_randr_get_screen_resources_current_reply(
            c_, xcb_randr_get_screen_resources_current(c_, screen_->root), nullptr)};
        if (!resources)
            return std::nullopt;
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.value);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.value); ++i) {
            Reply<xcb_randr_get_output_info_reply_t> info{xcb_randr_get_output_info_reply(
                c_, xcb_randr_get_output_info(c_, outputs[i], resources->config_timestamp), nullptr)};
            if (info && info->crtc != XCB_NONE)
                return outputs[i];
        }
        return std::nullopt;
    }

    // The baseline: one ShmGetImage of the root's 1920 x 1080 into the attached segment.
    bool rawGrab() const {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(
            c_,
            xcb_shm_get_image(c_, screen_->root, 0, 0, kWidth, kHeight, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            &error)};
        std::free(error);
        benchmark::DoNotOptimize(memory_[0]);
        return bool(reply);
    }

private:
    xcb_atom_t atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> reply{
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr)};
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_window_t makeWindow(QRect rect, std::uint32_t background, bool overrideRedirect) {
        const xcb_window_t window = xcb_generate_id(c_);
        const std::uint32_t values[] = {background, overrideRedirect ? 1u : 0u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root, std::int16_t(rect.x()),
                          std::int16_t(rect.y()), std::uint16_t(rect.width()), std::uint16_t(rect.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return window;
    }

    void attachSegment() {
        const int shmid = shmget(IPC_PRIVATE, std::size_t(kWidth) * kHeight * 4, IPC_CREAT | 0600);
        if (shmid < 0)
            return;
        void* address = shmat(shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(shmid, IPC_RMID, nullptr);
            return;
        }
        memory_ = static_cast<std::uint8_t*>(address);
        const xcb_shm_seg_t segment = xcb_generate_id(c_);
        xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment, std::uint32_t(shmid), 0));
        shmctl(shmid, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            return;
        }
        segment_ = segment;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* memory_ = nullptr;
};

Desktop& desktop() {
    static Desktop instance;
    return instance;
}

// Milliseconds per baseline grab, measured in this run.
double rawMilliseconds = 0;

// Times `grab` per iteration and reports ms_per_grab and ratio_to_raw. The baseline is measured here too when the
// raw benchmark did not run first (a filter left it out).
template <typename Grab>
void timeGrabs(benchmark::State& state, const Grab& grab) {
    using Clock = std::chrono::steady_clock;
    if (rawMilliseconds == 0) {
        for (int i = 0; i < 20; ++i) // the first reads fault the segment in
            desktop().rawGrab();
        const auto start = Clock::now();
        constexpr int kRuns = 200;
        for (int i = 0; i < kRuns; ++i)
            desktop().rawGrab();
        rawMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns;
    }
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (const std::optional<QSize> size = grab(); !size || *size != QSize(kWidth, kHeight)) {
            const std::string got = size ? std::to_string(size->width()) + " x " + std::to_string(size->height())
                                         : std::string("no image");
            state.SkipWithError(("the grab gave " + got).c_str());
            return;
        }
        total += Clock::now() - start;
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(total).count() / double(state.iterations());
    state.counters["ms_per_grab"] = milliseconds;
    state.counters["ratio_to_raw"] = milliseconds / rawMilliseconds;
}

void RawShmGetImage1080p(benchmark::State& state) {
    if (!desktop().ready()) {
        state.SkipWithError("needs an X server with MIT-SHM (scripts/test-services)");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!desktop().rawGrab()) {
            state.SkipWithError("ShmGetImage failed");
            return;
        }
        total += Clock::now() - start;
    }
    rawMilliseconds = std::chrono::duration<double, std::milli>(total).count() / double(state.iterations());
    state.counters["ms_per_grab"] = rawMilliseconds;
    state.counters["ratio_to_raw"] = 1.0;
}

void WindowGrab1080p(benchmark::State& state) {
    if (!desktop().ready()) {
        state.SkipWithError("needs an X server with MIT-SHM (scripts/test-services)");
        return;
    }
    platform::X11WindowGrabber grabber;
    // Until the window manager has taken the window on (it lists it) and the grab gives its full size.
    bool ready = false;
    std::string seen;
    for (int attempt = 0; attempt < 2000 && !ready; ++attempt) {
        const auto windows = grabber.windows();
        const bool listed = std::any_of(windows.begin(), windows.end(), [](const platform::WindowInfo& info) {
            return info.windowID == desktop().window();
        });
        const auto image = listed ? grabber.grab(desktop().window()) : nullptr;
        seen = !listed ? "not listed" : image ? std::to_string(image->width()) + " x " + std::to_string(image->height())
                                              : "listed, no image";
        ready = image && image->width() == kWidth && image->height() == kHeight;
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ready) {
        state.SkipWithError(("the window manager did not show the window within 20 s: " + seen).c_str());
        return;
    }
    timeGrabs(state, [&]() -> std::optional<QSize> {
        const auto image = grabber.grab(desktop().window());
        return image ? std::optional<QSize>(image->size()) : std::nullopt;
    });
}

void ScreenGrab1080p(benchmark::State& state) {
    const std::optional<std::uint32_t> display = desktop().ready() ? desktop().displayID() : std::nullopt;
    if (!display) {
        state.SkipWithError("needs an X server with MIT-SHM and RandR (scripts/test-services)");
        return;
    }
    platform::X11ScreenSource source;
    timeGrabs(state, [&]() -> std::optional<QSize> {
        const auto image = source.grab(*display, true);
        return image ? std::optional<QSize>(image->size()) : std::nullopt;
    });
}

} // namespace

// The baseline first, so that the others compare against it.
BENCHMARK(RawShmGetImage1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WindowGrab1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ScreenGrab1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

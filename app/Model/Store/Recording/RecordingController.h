#pragma once
// The one owner of recording: whether a movie is starting, running or finishing, and which. Every start, stop,
// failure and quit goes through it, and every control asks it what it may offer (canStart, canStop, toggle). Only
// it writes its state and the views of it: GeneralUIState's flag and start time, the elapsed time, and the live
// phase that other threads read.
//
//   auto controller = RecordingController::create(movieSide, nextMovieUrl);
//   controller->start();                  // idle: opens the next movie; running: completes it, then opens the next
//   controller->stop();                   // the running movie completes; a start that waits is called off
//   controller->state.get().phase;        // idle, starting, running or finishing
//
// Phases, each with the movie it concerns:
//   idle        nothing is recorded or completing.
//   starting    a start was asked; the movie named (when there is one) is completing first, and the next one opens
//               once it has. Stop calls the start off.
//   running     the movie is being written since its start time.
//   finishing   the movie is completing (after a stop, a failure or a quit); a start now waits for it (starting).
// A movie's completion is told once, with how it ended, on the main queue: after the state is idle when nothing
// follows it, before the next movie opens when a start waits for it.
//
// What the controls offer, phase by phase (the menu's items and their shortcuts ask canStart and canStop, the
// record button asks toggle):
//   phase       canStart                 canStop   toggle
//   idle        yes                      no        start
//   starting    no (one waits already)   yes       stop
//   running     yes (the next movie)     yes       stop
//   finishing   yes (it waits)           no        none
// No start is offered once a quit was asked, nor while the movie side has nothing to record with.
//
// Main thread only, but for the live phase, which any thread may read.

#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Reactive/ObservableObject.h"
#include "Platform/Reactive/Published.h"

#include <QUrl>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace mbw {

class VideoWriter;

class RecordingController final : public platform::ObservableObject,
                                  public std::enable_shared_from_this<RecordingController> {
public:
    enum class Phase : std::uint8_t { idle = 1, starting = 2, running = 3, finishing = 4 };

    struct Movie {
        QUrl url; // empty: none yet
        // Host time the movie started at; indefinite before it did.
        platform::MediaTime startTime = platform::MediaTime::indefinite();
        // Host time it was stopped at (a stop, a failure, a quit, the next start); indefinite while it runs.
        platform::MediaTime stopTime = platform::MediaTime::indefinite();
        friend bool operator==(const Movie&, const Movie&) = default;
    };

    struct State {
        Phase phase = Phase::idle;
        Movie movie;
        friend bool operator==(const State&, const State&) = default;
    };

    // How a movie came to its end.
    enum class Ending : std::uint8_t {
        stopped = 1,  // the user stopped it
        replaced = 2, // a start while it ran: the next movie follows it
        failed = 3,   // its writer failed; what was written is kept
        quit = 4,     // the program is ending
    };

    // What the controller drives: the program output's movie side.
    class MovieSide {
    public:
        virtual ~MovieSide() = default;
        // Opens and starts the movie at `url`; throws when it cannot (nothing is recording then).
        virtual void open(const QUrl& url) = 0;
        // Completes the running movie; `completed` runs once on the main queue when it is, with its writer (null
        // when there was none to complete).
        virtual void finish(std::function<void(std::shared_ptr<VideoWriter>)> completed) = 0;
        // Whether open() has what it needs to record (something renders the program output): no control offers a
        // start otherwise.
        virtual bool canOpen() const { return true; }
    };

    // The phase for threads other than the main one (the app-audio tap), read without a lock. The controller alone
    // writes it, before it publishes each state; it is idle again once the controller is gone.
    class LivePhase final {
    public:
        Phase get() const noexcept { return phase_.load(std::memory_order_acquire); }
        // Anything but idle, as isRecording().
        bool isRecording() const noexcept { return get() != Phase::idle; }

    private:
        friend class RecordingController;
        std::atomic<Phase> phase_{Phase::idle};
        static_assert(std::atomic<Phase>::is_always_lock_free);
    };

    // What one control that both starts and stops (the record button) offers now.
    enum class Toggle : std::uint8_t { none = 1, start = 2, stop = 3 };

    // What the owner hears. Each runs on the main thread, after the state has changed.
    struct Listener {
        // A start that could not open its movie (the controller is idle again, or finishing what ran).
        std::function<void(const std::exception& failure)> startFailed;
        // A movie began: the state is running.
        std::function<void(const Movie& movie)> started;
        // A movie is complete; `writer` tells how it went.
        std::function<void(const Movie& movie, Ending ending, const std::shared_ptr<VideoWriter>& writer)> completed;
        // Nothing is recorded or completing any more after a quit was asked: the program may end.
        std::function<void()> mayQuit;
    };

    // The next movie's place; throws when there is none (the start fails).
    using NextMovie = std::function<QUrl()>;
    using Clock = std::function<platform::MediaTime()>;

    // `now` is the host clock when empty. While a movie runs the elapsed time is sent on GeneralUIState every
    // kElapsedPeriod from its start, so the seconds shown turn when they do.
    static std::shared_ptr<RecordingController> create(std::shared_ptr<MovieSide> movies, NextMovie next,
                                                       Clock now = {});
    ~RecordingController() override;

    static constexpr platform::Duration kElapsedPeriod = std::chrono::seconds(1);

    void setListener(Listener listener) { listener_ = std::move(listener); }

    // See the phases above. start() does nothing while starting or quitting; stop() nothing while idle or
    // finishing.
    void start();
    void stop();
    // The running movie's writer failed: it completes, ending `failed`. A report about a movie not running is
    // ignored.
    void fail(const QUrl& url, const std::string& reason);
    // The program wants to end: a running movie completes (ending `quit`), a start that waits is called off, and no
    // start is taken any more. True when the program may end now; otherwise mayQuit is told once nothing is left to
    // complete.
    bool quit();
    bool quitting() const { return quitting_; }

    // Anything but idle: what the interface calls recording (the button shows Stop until the movie is complete).
    bool isRecording() const;
    // A start is taken: something to record with, no start waiting already, no quit asked.
    bool canStart() const;
    // Running or starting (a start that waits is called off).
    bool canStop() const;
    // stop while a stop is taken; start while idle and a start is taken; none otherwise (a movie completing with no
    // start waiting, a quit under way, nothing to record with).
    Toggle toggle() const;

    // Seconds the running movie has run; 0 while none runs.
    double elapsedSeconds() const;

    platform::ReadOnlyPublished<State, RecordingController> state{*this, State{}};
    // Never null; lives on with its readers after the controller.
    std::shared_ptr<const LivePhase> livePhase() const { return live_; }

    // Private: made by create().
    struct Key {};
    RecordingController(Key, std::shared_ptr<MovieSide> movies, NextMovie next, Clock now);

private:
    void set(State next);
    void open();
    void finishRunning(Ending ending);
    void completed(const Movie& movie, Ending ending, const std::shared_ptr<VideoWriter>& writer);
    void startTicking();
    void stopTicking();

    const std::shared_ptr<MovieSide> movies_;
    const NextMovie next_;
    const Clock now_;
    Listener listener_;
    const std::shared_ptr<LivePhase> live_ = std::make_shared<LivePhase>();
    bool quitting_ = false;
    std::shared_ptr<platform::TimerSource> ticks_;
};

} // namespace mbw

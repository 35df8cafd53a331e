#include "app/Model/Store/Recording/RecordingController.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/GeneralUIState.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"

namespace mbw {

std::shared_ptr<RecordingController> RecordingController::create(std::shared_ptr<MovieSide> movies, NextMovie next,
                                                                 Clock now) {
    return std::make_shared<RecordingController>(Key{}, std::move(movies), std::move(next), std::move(now));
}

RecordingController::RecordingController(Key, std::shared_ptr<MovieSide> movies, NextMovie next, Clock now)
    : movies_(std::move(movies)), next_(std::move(next)),
      now_(now ? std::move(now) : Clock([] { return platform::HostClock::now(); })) {}

RecordingController::~RecordingController() {
    stopTicking();
    // Nothing records once the controller is gone: what shows its recording says so.
    live_->phase_.store(Phase::idle, std::memory_order_release);
    if (isRecording()) {
        const auto ui = GeneralUIState::shared();
        ui->isRecording.set(false);
        ui->recordingStartTime.set(platform::MediaTime::indefinite());
    }
}

bool RecordingController::isRecording() const { return state.get().phase != Phase::idle; }

bool RecordingController::canStart() const {
    return !quitting_ && state.get().phase != Phase::starting && movies_->canOpen();
}

bool RecordingController::canStop() const {
    const Phase phase = state.get().phase;
    return phase == Phase::running || phase == Phase::starting;
}

RecordingController::Toggle RecordingController::toggle() const {
    if (canStop())
        return Toggle::stop;
    return state.get().phase == Phase::idle && canStart() ? Toggle::start : Toggle::none;
}

double RecordingController::elapsedSeconds() const {
    const State& now = state.get();
    if (now.phase != Phase::running || !now.movie.startTime.isNumeric())
        return 0;
    return (now_() - now.movie.startTime).seconds();
}

void RecordingController::set(State next) {
    MBW_ASSERT_MAIN_QUEUE();
    const bool wasRunning = state.get().phase == Phase::running;
    const bool running = next.phase == Phase::running;
    // The flag and the start time change together: the start time is the movie's while the flag is on.
    const platform::MediaTime startTime =
        next.phase != Phase::idle ? next.movie.startTime : platform::MediaTime::indefinite();
    // Other threads first: whoever hears of the new state may rely on the tap following it.
    live_->phase_.store(next.phase, std::memory_order_release);
    state.set(std::move(next));
    // What the views read of the recording, from here alone.
    const auto ui = GeneralUIState::shared();
    if (ui->isRecording.get() != isRecording())
        ui->isRecording.set(isRecording());
    if (ui->recordingStartTime.get() != startTime)
        ui->recordingStartTime.set(startTime);
    if (running && !wasRunning)
        startTicking();
    else if (!running && wasRunning)
        stopTicking();
}

void RecordingController::start() {
    MBW_ASSERT_MAIN_QUEUE();
    if (!canStart())
        return;
    const State now = state.get();
    switch (now.phase) {
    case Phase::idle:
        set(State{Phase::starting, {}});
        open();
        return;
    case Phase::running:
        finishRunning(Ending::replaced);
        return;
    case Phase::finishing:
        // Opened once the movie before it is complete (its completion looks for a start that waits).
        set(State{Phase::starting, now.movie});
        return;
    case Phase::starting:
        return;
    }
}

void RecordingController::stop() {
    MBW_ASSERT_MAIN_QUEUE();
    const State now = state.get();
    if (now.phase == Phase::running) {
        finishRunning(Ending::stopped);
    } else if (now.phase == Phase::starting) {
        // The start is called off; what completes goes on completing.
        AppLogging::recording()->info("A recording that waited to start was called off");
        set(now.movie.url.isEmpty() ? State{} : State{Phase::finishing, now.movie});
    }
}

void RecordingController::fail(const QUrl& url, const std::string& reason) {
    MBW_ASSERT_MAIN_QUEUE();
    const State now = state.get();
    if (now.phase != Phase::running || now.movie.url != url)
        return;
    AppLogging::recording()->severe("The recording into {} stopped: {}", url.toLocalFile().toStdString(), reason);
    finishRunning(Ending::failed);
}

bool RecordingController::quit() {
    MBW_ASSERT_MAIN_QUEUE();
    const State now = state.get();
    if (now.phase == Phase::idle)
        return true;
    quitting_ = true;
    switch (now.phase) {
    case Phase::idle:
        return true;
    case Phase::running:
        AppLogging::recording()->info("Recording. Will stop first...");
        finishRunning(Ending::quit);
        return false;
    case Phase::starting:
        stop();
        return state.get().phase == Phase::idle;
    case Phase::finishing:
        return false;
    }
    return true;
}

void RecordingController::open() {
    QUrl url;
    try {
        url = next_();
        movies_->open(url);
    } catch (const std::exception& failure) {
        AppLogging::recording()->severe("Could not start a recording: {}", failure.what());
        set(State{});
        if (listener_.startFailed)
            listener_.startFailed(failure);
        return;
    }
    const Movie movie{url, now_(), platform::MediaTime::indefinite()};
    set(State{Phase::running, movie});
    if (listener_.started)
        listener_.started(movie);
}

void RecordingController::finishRunning(Ending ending) {
    Movie movie = state.get().movie;
    movie.stopTime = now_();
    // The next start waits in `starting` with the movie it waits for.
    set(State{ending == Ending::replaced ? Phase::starting : Phase::finishing, movie});
    movies_->finish([weak = weak_from_this(), movie, ending](std::shared_ptr<VideoWriter> writer) {
        if (const auto self = weak.lock())
            self->completed(movie, ending, writer);
    });
}

void RecordingController::completed(const Movie& movie, Ending ending, const std::shared_ptr<VideoWriter>& writer) {
    MBW_ASSERT_MAIN_QUEUE();
    const State now = state.get();
    const bool concerned = now.movie.url == movie.url;
    if (concerned && now.phase == Phase::finishing) {
        // Idle before the owner hears of it: what it held back for the recording may be shown now.
        set(State{});
        if (listener_.completed)
            listener_.completed(movie, ending, writer);
        if (quitting_ && state.get().phase == Phase::idle && listener_.mayQuit)
            listener_.mayQuit();
        return;
    }
    if (!concerned || now.phase != Phase::starting) {
        if (listener_.completed)
            listener_.completed(movie, ending, writer);
        return;
    }
    // A start waits for this movie: the owner hears of it while the next one is on its way, then it opens. The
    // start no longer waits for a movie, so a stop or quit while the owner is told (its alert runs an event loop)
    // leaves nothing to complete.
    const State waiting{Phase::starting, {}};
    set(waiting);
    if (listener_.completed)
        listener_.completed(movie, ending, writer);
    if (state.get() != waiting)
        return;
    open();
}

void RecordingController::startTicking() {
    stopTicking();
    // At once: the label shows the movie before's last second until the first tick otherwise.
    GeneralUIState::shared()->recordingDurationState->send(platform::MediaTime::zero());
    const auto main = platform::DispatchQueue::main();
    ticks_ = platform::TimerSource::create(main);
    ticks_->setEventHandler([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->state.get().phase != Phase::running)
            return;
        GeneralUIState::shared()->recordingDurationState->send(self->now_() - self->state.get().movie.startTime);
    });
    ticks_->schedule(platform::saturatingAdd(main->scheduler()->now(), kElapsedPeriod), kElapsedPeriod);
    ticks_->resume();
}

void RecordingController::stopTicking() {
    if (ticks_)
        ticks_->cancel();
    ticks_.reset();
}

} // namespace mbw

#include "MBWVideo2/Capture/Assets/AVFAssetMovieCapturer.h"

#include "MBWVideo2/Capture/Assets/ParkedMoviePlayers.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Utils/MediaFiles.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <atomic>

namespace mbw {

using platform::MediaTime;

namespace {

// A path the player may open: a local file. Anything else gets a player on no file, which fails without touching
// the file system. The player itself refuses what is not a regular file, on its own thread: looking here would
// touch the file on the thread that makes the capturer.
QString openablePath(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty())
        V2Logging::capture()->error("Not a local file, not playing it: {}", loggableURL(url));
    return path;
}

platform::MoviePlayer::Options inTheBackground(platform::MoviePlayer::Options options) {
    options.openInBackground = true;
    options.willOpenFile = [](const QString& path) { noteMediaFileOpen(path); };
    return options;
}

} // namespace

AssetMovieCapturerCore::AssetMovieCapturerCore(std::shared_ptr<AVFURLAssetStream> stream,
                                               platform::MoviePlayer::Options playerOptions) {
    if (!stream || !stream->avfMedia())
        throw AVFAssetCapturerErrors(AVFAssetCapturerErrors::NoURL);
    stream_ = std::move(stream);
    url_ = stream_->avfMedia()->url();
    const QString path = openablePath(url_);
    // The file as it stands before the player opens it: a player parked for another file at this path is not taken.
    parkingKey_ = ParkedMoviePlayers::Key::of(path, playerOptions.scheduler.get(), playerOptions.audioServer);
    // The player of a capturer of this file dropped a moment ago plays on from where it stood.
    if (!path.isEmpty())
        player_ = ParkedMoviePlayers::shared().take(parkingKey_);
    if (!player_)
        player_ = platform::MoviePlayer::create(path, inTheBackground(std::move(playerOptions)));
    // The failure may come before the observer is in place: its status then tells. Logged once either way.
    auto logged = std::make_shared<std::atomic<bool>>(false);
    const auto logFailure = [weak = std::weak_ptr<platform::MoviePlayer>(player_), url = url_, logged] {
        const auto player = weak.lock();
        if (player && player->status() == platform::MoviePlayerStatus::Failed && !logged->exchange(true))
            V2Logging::capture()->error("Not playing {}: {}", loggableURL(url), player->errorText());
    };
    // Held weakly: the player holds the observer, and the capturer the player.
    failureObserver_ = player_->addEventObserver([logFailure](platform::MoviePlayerEvent event) {
        if (event == platform::MoviePlayerEvent::Failed)
            logFailure();
    });
    logFailure();
}

AssetMovieCapturerCore::~AssetMovieCapturerCore() { V2Logging::capture()->debug("Bye"); }

void AssetMovieCapturerCore::start(const std::shared_ptr<AssetMovieCapturerCore>& self) {
    self_ = self;
    setupPlayerAndSubscribers();
}

std::shared_ptr<AVFURLAssetStream> AssetMovieCapturerCore::stream() const {
    const std::lock_guard lock(streamMutex_);
    return stream_;
}

std::shared_ptr<ObservableSeekableVideo> AssetMovieCapturerCore::playbackState() const {
    return stream()->observableState();
}

void AssetMovieCapturerCore::removeTimeObserver() {
    if (!timeObserver_)
        return;
    player_->removeTimeObserver(*timeObserver_);
    timeObserver_.reset();
}

void AssetMovieCapturerCore::setupPlayerAndSubscribers() {
    // A second set-up (reuse for another input) replaces the first.
    removeTimeObserver();
    subscriptions().clear();

    const auto state = playbackState();
    // The shared state wins over where the player happens to be. A player already there (one parked) is not sought:
    // a seek starts its decoder again from the key frame before.
    const MediaTime playhead = state->playheadPosition.get();
    if (player_->status() != platform::MoviePlayerStatus::ReadyToPlay || player_->currentTime() != playhead)
        player_->seek(playhead);

    const std::weak_ptr<AssetMovieCapturerCore> weak = self_;
    state->isSeeking.publisher()
        .sink([weak](bool seeking) {
            if (const auto self = weak.lock())
                self->isSeekingChanged(seeking);
        })
        .store(subscriptions());
    state->isPlaying.publisher()
        .sink([weak](bool playing) {
            if (const auto self = weak.lock())
                self->isPlayingChanged(playing);
        })
        .store(subscriptions());
    state->nextSeekPosition.publisher()
        .sink([weak](const MediaTime& target) {
            if (const auto self = weak.lock())
                self->nextSeekPositionChanged(target);
        })
        .store(subscriptions());

    timeObserver_ = player_->addPeriodicTimeObserver(kPlayheadInterval, [weak](MediaTime time) {
        if (const auto self = weak.lock())
            self->playbackState()->playheadPosition.set(time);
    });

    subscribeToStore().store(subscriptions());

    if (stream()->autoPlay())
        playbackState()->isPlaying.set(true);
}

void AssetMovieCapturerCore::isSeekingChanged(bool seeking) {
    if (seeking) {
        // A seek made while stopped leaves the movie stopped.
        if (player_->rate() > 0) {
            player_->pause();
            playWhenSeekStops_ = true;
        }
    } else if (playWhenSeekStops_) {
        player_->play();
        playWhenSeekStops_ = false;
    }
}

void AssetMovieCapturerCore::isPlayingChanged(bool playing) {
    if (playing)
        player_->play();
    else
        player_->setRate(0.0);
}

void AssetMovieCapturerCore::nextSeekPositionChanged(const MediaTime& target) {
    if (target == MediaTime::indefinite())
        return;
    // Unfinished seeks (replaced by a later one, or refused) report too: the playhead then takes the time the
    // player is at, and the later target stays pending.
    player_->seek(target, [weak = self_, target](bool, MediaTime reached) {
        const auto self = weak.lock();
        if (!self)
            return;
        const auto state = self->playbackState();
        // The time reached, not the one asked for: +infinity lands on the end, a tolerant seek on a key frame.
        if (reached.isNumeric())
            state->playheadPosition.set(reached);
        if (state->nextSeekPosition.get() == target)
            state->nextSeekPosition.set(MediaTime::indefinite());
    });
}

void AssetMovieCapturerCore::adoptLatest(const std::shared_ptr<BaseStreamImpl>& latest) {
    if (auto movie = std::dynamic_pointer_cast<AVFURLAssetStream>(latest)) {
        const std::lock_guard lock(streamMutex_);
        stream_ = std::move(movie);
    }
}

void AssetMovieCapturerCore::capturerBeingReused(const std::shared_ptr<BaseStreamImpl>& stream) {
    // The set-up and the transport state belong to the main thread.
    if (!platform::DispatchQueue::isMainThread()) {
        platform::DispatchQueue::main()->async([weak = self_, stream] {
            if (const auto self = weak.lock())
                self->capturerBeingReused(stream);
        });
        return;
    }
    if (destroyed_ || !stream || stream->id() == this->stream()->id())
        return;
    auto movie = std::dynamic_pointer_cast<AVFURLAssetStream>(stream);
    if (!movie)
        return;
    {
        const std::lock_guard lock(streamMutex_);
        stream_ = std::move(movie);
    }
    setupPlayerAndSubscribers();
}

void AssetMovieCapturerCore::capturerBeingDestroyed() {
    if (!platform::DispatchQueue::isMainThread()) {
        // Held until it has run: the factory lets go now.
        if (auto self = self_.lock())
            platform::DispatchQueue::main()->async([self = std::move(self)] { self->capturerBeingDestroyed(); });
        return;
    }
    // Once is enough: the player may be another capturer's by now.
    if (destroyed_)
        return;
    destroyed_ = true;
    player_->pause();
    player_->setRate(0.0);
    removeTimeObserver();
    player_->removeTimeObserver(failureObserver_);
    // The time observer's last call (the clock stopping) is not delivered once it is removed: the playhead takes
    // the time the player stopped at, so a capturer made from it finds the parked player there.
    if (player_->status() == platform::MoviePlayerStatus::ReadyToPlay && !playbackState()->isSeeking.get() &&
        playbackState()->nextSeekPosition.get() == MediaTime::indefinite())
        playbackState()->playheadPosition.set(player_->currentTime());
    AbstractCapturer::capturerBeingDestroyed();
    // Last: once parked, another capturer may take the player, and nothing of this one may follow it then.
    if (!parkingKey_.path.isEmpty())
        ParkedMoviePlayers::shared().park(parkingKey_, player_);
}

} // namespace mbw

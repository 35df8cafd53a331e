#pragma once
// The capturer of a movie-file input: it owns the one player of the file, which the composition shows through a
// player layer. Transport never comes as commands: the capturer follows the input's shared playback state
// (ObservableSeekableVideo) and writes the player's time back into it.
//
//   auto capturer = AVFAssetMovieCapturer<WorldState>::make(store, movieStream);   // throws NoURL without a file
//   layer->setPlayer(capturer->player());
//
// What flows where:
//   - isPlaying true plays, false sets the rate to 0;
//   - isSeeking true pauses a playing movie and remembers to resume; false resumes it;
//   - a nextSeekPosition other than indefinite is sought (+infinity lands on the end); when the seek completes
//     the time actually reached becomes the playhead and the target is cleared (unless a newer one came);
//   - every 1/20 s of movie time (and whenever the clock starts, stops or jumps) the playhead is the player's;
//   - at set-up the player moves to the state's playhead first; autoPlay sets isPlaying.
// The end of the movie is the player's business: the player stops there, isPlaying keeps its value.
//
// The player opens the file on its own thread: making the capturer (as the output does for every input of a scene
// it shows, at the start and at each scene switch) never reads the file. Until it is open the layer shows no
// picture and the transport waits: the seek to the playhead and a play asked for are taken up once it is.
// Only a local regular file is opened: a pipe or a device named by a document would block the opening thread, so
// it gets a player that failed (and logs why), as a missing file does.
//
// A dropped capturer parks its paused player (ParkedMoviePlayers) for a few seconds; a capturer of the same file
// made meanwhile takes it up where it stood, with no new opening and no seek, so a scene switched back to plays on
// at once.
//
// Threads: the main thread, like the store and the playback state. The player calls back on the main queue.
// Every callback holds the capturer weakly. The factory may be asked on any thread: reuse and destruction asked
// for elsewhere are carried to the main queue, in order (a reuse that arrives after destruction does nothing),
// and the input itself is guarded, since newer values of it arrive on the store's thread.

#include "MBWVideo2/Capture/Assets/ParkedMoviePlayers.h"
#include "MBWVideo2/Capture/Core/AVFAssetCapturerErrors.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "Platform/Movie/MoviePlayer.h"

#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

// The work of the capturer, whatever the application's state type.
class AssetMovieCapturerCore : public AbstractCapturer, public MovieCapable {
public:
    // The playhead is written this often (movie time) while the movie plays.
    static constexpr platform::Duration kPlayheadInterval = std::chrono::milliseconds(50);

    ~AssetMovieCapturerCore() override;

    std::shared_ptr<platform::MoviePlayer> player() const override { return player_; }

    // The same input (same id): nothing. Another movie input (on the same file): it becomes the input and the
    // set-up runs again, replacing the earlier subscriptions and time observer; the player goes on. Anything
    // else, or anything after destruction: nothing. Off the main thread it happens later, on the main queue.
    void capturerBeingReused(const std::shared_ptr<BaseStreamImpl>& stream) override;
    // Stops the player, removes the time observer, ends every subscription and parks the player. A second call
    // does nothing. Off the main thread it happens later, on the main queue (which holds the capturer until then).
    void capturerBeingDestroyed() override;

    // Any thread.
    std::shared_ptr<AVFURLAssetStream> stream() const;
    const QUrl& url() const { return url_; }
    bool playWhenSeekStops() const { return playWhenSeekStops_; }
    bool hasTimeObserver() const { return timeObserver_.has_value(); }
    std::size_t subscriptionCount() { return subscriptions().size(); }

protected:
    // Throws AVFAssetCapturerErrors::NoURL for a null input or one without an asset.
    AssetMovieCapturerCore(std::shared_ptr<AVFURLAssetStream> stream, platform::MoviePlayer::Options playerOptions);

    // Called once, by make(), with the owner of this capturer: keeps it weakly and runs the set-up.
    void start(const std::shared_ptr<AssetMovieCapturerCore>& self);

    // Subscribes to the store's states, handing each one's value of stream() to adoptLatest().
    virtual platform::AnyCancellable subscribeToStore() = 0;
    // A newer value of the input from the store, on any thread; anything but a movie input is ignored.
    void adoptLatest(const std::shared_ptr<BaseStreamImpl>& latest);

    const std::weak_ptr<AssetMovieCapturerCore>& weakSelf() const { return self_; }

private:
    void setupPlayerAndSubscribers();
    void removeTimeObserver();
    std::shared_ptr<ObservableSeekableVideo> playbackState() const;

    void isSeekingChanged(bool seeking);
    void isPlayingChanged(bool playing);
    void nextSeekPositionChanged(const platform::MediaTime& target);

    std::weak_ptr<AssetMovieCapturerCore> self_;
    std::shared_ptr<platform::MoviePlayer> player_;
    mutable std::mutex streamMutex_;
    std::shared_ptr<AVFURLAssetStream> stream_; // under streamMutex_
    QUrl url_;
    bool destroyed_ = false;
    bool playWhenSeekStops_ = false;
    ParkedMoviePlayers::Key parkingKey_;
    std::optional<platform::MoviePlayer::ObserverToken> timeObserver_;
    platform::MoviePlayer::ObserverToken failureObserver_ = 0;
};

template <StreamStateTruth State>
class AVFAssetMovieCapturer final : public AssetMovieCapturerCore {
public:
    // Throws AVFAssetCapturerErrors::NoURL when the input has no asset. `playerOptions` is for tests (clock,
    // audio server); the program takes the defaults.
    static std::shared_ptr<AVFAssetMovieCapturer> make(StreamStateAndActions<State> store,
                                                       std::shared_ptr<AVFURLAssetStream> stream,
                                                       platform::MoviePlayer::Options playerOptions = {}) {
        std::shared_ptr<AVFAssetMovieCapturer> capturer(
            new AVFAssetMovieCapturer(std::move(store), std::move(stream), std::move(playerOptions)));
        capturer->start(capturer);
        return capturer;
    }

private:
    AVFAssetMovieCapturer(StreamStateAndActions<State> store, std::shared_ptr<AVFURLAssetStream> stream,
                          platform::MoviePlayer::Options playerOptions)
        : AssetMovieCapturerCore(std::move(stream), std::move(playerOptions)), store_(std::move(store)) {}

    platform::AnyCancellable subscribeToStore() override {
        return store_.provider.sink([weak = weakSelf()](const State& state) {
            const auto self = std::static_pointer_cast<AVFAssetMovieCapturer>(weak.lock());
            if (!self)
                return;
            self->adoptLatest(state.latestOf(*self->stream()));
        });
    }

    StreamStateAndActions<State> store_;
};

} // namespace mbw

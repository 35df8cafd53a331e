#pragma once
// Plays one local movie file: a decode thread of its own reads and decodes the file a few frames ahead of a
// playback clock, hands out the newest picture for a given host time, and plays the sound through the audio
// server.
//
//   auto player = MoviePlayer::create(path);                 // opens the file at once; status() says how it went
//   auto later = MoviePlayer::create(path, options);        // options.openInBackground: Opening, opened later
//   player->play();
//   auto token = player->addPeriodicTimeObserver(std::chrono::milliseconds(50), [](MediaTime t) { ... });
//   player->seek(MediaTime::make(12, 1), [](bool finished, MediaTime reached) { ... });
//   auto frame = player->frameForHostTime(HostClock::now());  // the renderer's pull, on any thread
//
// Clock: the playback clock runs on the player's Scheduler (the host clock; a VirtualScheduler in tests), from
// 0 to duration(). Reaching the end stops it there (rate 0) and posts one PlayedToEnd event; play() at the end
// reaches the end again at once. Rates below zero are not played backwards: they stop the clock.
// A clock about to run from a decoder just started (a background open just done, a seek just ended, with a rate
// above 0 asked for) waits at its time until Options::framesAhead pictures are decoded ahead (or no more come, or
// 0.3 s of the scheduler's clock have passed): a decoder just started is slower than real time, and a clock that
// outran it would show its first pictures several frames long each. rate() is the rate asked for meanwhile;
// isWaitingToPlay() tells the wait.
//
// Frames: BGRA VideoFrames from a PixelBufferPool of the movie's size, shrunk to fit within 3840 x 2160 (aspect
// kept; naturalSize() stays the movie's own), stamped with their own item time (the movie's time) and duration.
// Pictures of more pixels than 8192 x 8192 are not decoded: their track is left out. At most
// Options::framesAhead decoded frames wait in the player; frames the clock has passed are dropped unseen. The pick
// for an item time t is the newest frame at or before t (the first frame when none is).
//
// Seeks: seek() moves the clock at once to the target, clamped to 0 ... duration() (so +infinity means the end);
// the clock holds there until the decoder has the frame for it, then the completion runs with finished = true and
// the time reached (the target, or with a tolerance the earlier key frame when that is close enough). A seek
// replaced by a later one before it finished completes at once with finished = false and the current time.
//
// Sound: the first audio track is played through a simple playback stream on the audio server while the clock
// runs at rate 1 (other rates play silence); pausing and seeking drop what the server still holds. A movie without
// sound, or an audio server that cannot be reached, plays its pictures all the same.
//
// Errors: a file that is missing or no movie gives a player whose status() is Failed, with errorText(); it never
// plays. A track whose decoder does not open is left out and noted in errorLog(): the movie plays what opens, and
// fails only when nothing does. A read error mid-file fails the player (a Failed event, once). Data the decoders reject is skipped and
// noted in errorLog(); playback goes on.
//
// Opening in the background (Options::openInBackground): create() returns at once with status() Opening and no
// duration, size or tracks; the decode thread opens the file, then the values are filled in, status() turns
// ReadyToPlay and a ReadyToPlay event is posted, or status() turns Failed (errorText() says why) and a Failed event
// is posted. Until then play(), pause() and seeks are held: the latest rate and seek are applied once the file is
// open (the seek's target held within the movie then), and frameForHostTime() gives no frame. The file may open
// before an event observer added after create() is in place: look at status() once it is.
//
// Only local regular files are opened, once, through their descriptor, and only in formats that hold their media
// themselves (see MediaFileInput.h): a pipe or device never blocks create(), and a file cannot name further inputs.
//
// Threads: every method may be called from any thread. Callbacks (seek completions, time observers, events) run
// on Options::callbackQueue, the main queue unless set, never with a lock of the player held. Removing an observer
// (or releasing the player) waits for every call of it running on another thread (a concurrent queue may run
// several at once), and it is never called afterwards; a call on the removing thread itself is not waited for, so
// a callback may remove its own observer. Do not remove an observer from a thread that the callback queue's thread
// waits for.
//
// Teardown: releasing the player never blocks on the decode thread; the thread finishes on its own shortly after,
// closing the file and the audio stream (waitForDecodeThreadsToEnd() lets tests see it).

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/VideoFrame.h"

#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Raw values are fixed: errors carry them as numbers and logs show them.
enum class MoviePlayerStatus : int {
    Opening = 0, // only while a player that opens in the background has not opened its file yet
    ReadyToPlay = 1,
    Failed = 2,
};

enum class MoviePlayerEvent {
    PlayedToEnd, // the clock reached the end while running
    Failed,      // reading the file failed mid-way, or opening it in the background; status() is Failed from now on
    ReadyToPlay, // a player that opens in the background opened its file; status() is ReadyToPlay
};

class MoviePlayer {
public:
    static constexpr const char* kDecodeThreadName = "movie.decode";
    static constexpr int kDefaultFramesAhead = 4;
    static constexpr int kDefaultDecoderThreads = 2;

    struct Options {
        // Times the playback clock and the time observers; null for Scheduler::defaultScheduler() at creation.
        std::shared_ptr<Scheduler> scheduler;
        // Runs every callback; null for DispatchQueue::main().
        std::shared_ptr<DispatchQueue> callbackQueue;
        // Decoded frames held ahead of the clock, at least 1.
        int framesAhead = kDefaultFramesAhead;
        // Threads of the video decoder, at least 1; the sound's decoder has one. A fixed count: left to choose,
        // FFmpeg starts one per core and more, each holding pictures of its own.
        int decoderThreads = kDefaultDecoderThreads;
        // Whether to play the sound at all.
        bool playAudio = true;
        // The audio server to use; empty for the default one.
        std::string audioServer;
        // Open the file on the decode thread, not in create() (see Opening in the background above): a large or
        // slow file then never holds up the thread that makes the player.
        bool openInBackground = false;
        // Called with the path on the thread that opens the file, just before it does; may be null.
        std::function<void(const QString& path)> willOpenFile;
    };

    struct Statistics {
        std::int64_t decodedFrames = 0;  // pictures decoded and converted
        std::int64_t skippedFrames = 0;  // decoded pictures the clock passed before anyone took them
        std::int64_t decodeErrors = 0;   // packets or pictures the decoders rejected
        int queuedFrames = 0;            // frames waiting in the player now
        int mostQueuedFrames = 0;        // the most that ever waited at once
        bool audioOutputOpen = false;    // a playback stream to the audio server is open
        std::int64_t audioFramesPlayed = 0; // sample frames written to the audio server
    };

    using ObserverToken = std::uint64_t;
    using TimeCallback = std::function<void(MediaTime itemTime)>;
    using EventCallback = std::function<void(MoviePlayerEvent)>;
    using SeekCompletion = std::function<void(bool finished, MediaTime reached)>;

    // Opens `path` and starts the decode thread; a file that cannot be opened gives a Failed player. With
    // Options::openInBackground the decode thread opens it.
    static std::shared_ptr<MoviePlayer> create(const QString& path);
    static std::shared_ptr<MoviePlayer> create(const QString& path, Options options);
    static std::shared_ptr<MoviePlayer> create(const QString& path, std::shared_ptr<Scheduler> scheduler);

    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    MoviePlayerStatus status() const;
    std::string errorText() const;
    // What the decoders rejected, oldest first (the last few only).
    std::vector<std::string> errorLog() const;

    // From the file; zero, 0 x 0 and 0 for a Failed player and one still Opening.
    MediaTime duration() const;
    QSize naturalSize() const;
    double nominalFrameRate() const;
    bool hasVideo() const;
    bool hasAudio() const;

    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    void setRate(double rate);
    double rate() const;

    // The clock's item time now, and at a host time (HostClock times, milliseconds; a virtual clock's instants
    // are nanoseconds from its start).
    MediaTime currentTime() const;
    MediaTime itemTimeForHostTime(MediaTime hostTime) const;

    // Exact seek: the clock lands on the target. Non-numeric targets other than the infinities are refused
    // (finished = false).
    void seek(MediaTime target, SeekCompletion completion = {});
    // A seek that may land up to `toleranceBefore` before the target (on a key frame), so it needs less decoding.
    // It never lands after the target: `toleranceAfter` is taken as zero.
    void seek(MediaTime target, MediaTime toleranceBefore, MediaTime toleranceAfter, SeekCompletion completion);

    // Called every `interval` of item time while the clock runs, and once whenever the clock starts, stops or
    // jumps, with the item time. Returns a token for removeTimeObserver(). An interval that is not positive is
    // taken as 1/20 s.
    ObserverToken addPeriodicTimeObserver(Duration interval, TimeCallback callback);
    ObserverToken addEventObserver(EventCallback callback);
    // After this returns the observer is never called again (see Threads above). Unknown tokens are ignored.
    void removeTimeObserver(ObserverToken token);

    // The newest decoded frame for the clock's item time at `hostTime` (see Frames above); null when none has
    // been decoded yet. The frames before it are let go.
    VideoFrame frameForHostTime(MediaTime hostTime);
    // Whether frameForHostTime() would hand out another frame than it did last.
    bool hasNewFrameForHostTime(MediaTime hostTime) const;
    // Whether a rate above 0 was asked for but the clock does not run yet: the file still opens, a seek is under
    // way, or the clock waits for the decoder to get ahead (see Clock above).
    bool isWaitingToPlay() const;
    // Whether the clock runs and the pick for `hostTime` is a picture whose time is over: the next one is due but
    // not decoded yet, so the movie stands still on screen. False at the end of the pictures and while stopped.
    bool isBehind(MediaTime hostTime) const;
    // Waits at most `timeout` (real time) until the pick for `hostTime` is final: no seek is under way, and a
    // later frame is decoded or the pictures have ended. For tests and benchmarks; the renderer never waits.
    bool waitForFrame(MediaTime hostTime, std::chrono::milliseconds timeout) const;

    Statistics statistics() const;

    // Waits at most `timeout` until every decode thread of every released player has ended. For tests, and a
    // program's end.
    static bool waitForDecodeThreadsToEnd(std::chrono::milliseconds timeout);
    static int liveDecodeThreads();

    struct Core;

private:
    explicit MoviePlayer(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

} // namespace platform

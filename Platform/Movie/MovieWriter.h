#pragma once
// Writes one QuickTime movie: one H.264 video track of BGRA frames, then up to a few AAC audio tracks at 44100 Hz,
// each fed separately and never mixed.
//
// Appends only queue: a worker of the writer (a serial queue) converts, encodes and muxes. Each track has a
// bounded queue; a track is "ready for more" while its queue has room, and an append to a full queue drops the
// buffer and says so (AppendResult::Dropped), never blocks and never throws for it.
//
// Times: every frame and audio buffer carries its presentation time on the host clock; startSession() names the host
// time that is time zero of the movie. Video times are those times minus the session start, never retimed (a frame that
// ends by the start, or is not after the frame before it, is dropped and counted: OutOfOrder), but for a first frame
// that starts before the start and lasts past it: it is shown from time zero for what is left of it. Each audio track
// is timed by its sample count from the session start: a buffer whose time is further than one buffer (at most 1/30 s)
// from where the samples so far end gets silence before it when late and loses its overlap when early, so host times
// rounded to milliseconds never jitter the audio. While the movie is written, a track that lags the end of the latest
// frame by more than 1.5 s (its source gives nothing: a stalled or suspended microphone, an audio server gone) is
// carried on with silence to that far behind it, so the fragments keep coming with sound and picture: sound that comes
// later than that behind the picture loses what the silence took, as an early buffer loses its overlap, and a source
// that comes back lands after the silence at its own time. At finish() every audio track that ends before the video
// track is carried on with silence to the video's end, so the tracks end together; one that runs on past it keeps its
// samples up to the session's end (endSession()), when one was named, to within half an AAC packet: a source that
// hands over its sound ahead of the clock leaves nothing after the stop in the movie. Times that cannot be right are dropped and counted (droppedTiming):
// a frame more than an hour after the frame before it (the first: after the start), a buffer more than ten minutes
// after its track's end that also lies more than ten seconds past the latest frame. A frame without a length, or with
// one over an hour, lasts as long as the frame before it (the first: 1 / frameRate).
//
// The file is created exclusively: an existing file is refused and never touched, and it is locked while the writer
// holds it (MovieFinishing.h). It is written in fragments, each handed to the file as it is made (at least every half
// second; a track with nothing holds the others back a quarter second at most), so a movie cut off by a kill or a
// writer released unfinished plays up to its last fragment, at most about a second before the end. What reaches the
// file is put on the disk (fdatasync) within a second, on a sync queue of the writer's own, never by the worker: a
// power cut loses about the last two seconds. A write or a sync the disk refuses (a full disk) fails the writer at
// once, and the file is cut back to its last whole fragment: it plays as it is. finish() makes it one ordinary,
// unfragmented movie with the same tracks, put on the disk before it takes the fragments' place; where that cannot be
// (no room for the copy) the movie stays in fragments, all of it on the disk, and finishingError() says why.
//
// Movie sizes are even (4:2:0 has one chroma sample per 2 x 2 pixels): a track of an odd side is recorded one
// pixel narrower or shorter, leaving out the last column or row of each frame; a side of 1 is recorded as 2 by
// repeating it (encodedSize()). Frames are appended at the track's own size either way.
//
// Threads: the H.264 encoder runs kEncoderThreads threads of its own while the movie is written; they end when
// finish() has run, not when the writer is released.
//
// Threads: every method may be called from any thread. Appends to one track are made one at a time; appends to
// different tracks may run at once. create(), startSession() and finish() come from one owner, one after another.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/AudioBuffer.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/VideoFrame.h"

#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Raw values are fixed: errors carry them as numbers and logs show them.
enum class MovieWriterStatus : int {
    Unknown = 0,
    Writing = 1,
    Completed = 2,
    Failed = 3,
    Cancelled = 4,
};

class MovieError : public std::runtime_error {
public:
    enum class Kind {
        FileExists,       // a file (or anything else) is already at the path; it was not touched
        CannotCreateFile, // the file could not be created (no folder, no permission...)
        VideoTrack,       // the video track could not be set up (invalid size, encoder refused)
        AudioTrack,       // an audio track could not be set up; audioTrack() says which
        CannotStart,      // the container refused to start writing
        NotWriting,       // an append or start on a writer that is not writing; status() says what it is
        NotStarted,       // an append before startSession(), or a second startSession()
    };

    MovieError(Kind kind, std::string message, MovieWriterStatus status = MovieWriterStatus::Unknown,
               int audioTrack = -1, int systemError = 0)
        : std::runtime_error(std::move(message)), kind_(kind), status_(status), audioTrack_(audioTrack),
          systemError_(systemError) {}

    Kind kind() const { return kind_; }
    MovieWriterStatus status() const { return status_; }
    int audioTrack() const { return audioTrack_; }
    // CannotCreateFile, CannotStart: the errno the file system gave (ENOSPC for a full disk, EROFS, EACCES...), or
    // 0 when the failure was not the file system's.
    int systemError() const { return systemError_; }

private:
    Kind kind_;
    MovieWriterStatus status_;
    int audioTrack_;
    int systemError_;
};

// Why a writer failed.
struct MovieWriterFailure {
    enum class Cause : int {
        None = 0,    // it has not failed
        Disk = 1,    // the file system refused a write or a sync of the file: `systemError` says why
        Deleted = 2, // the file was deleted while it was written (its folder with it, maybe): nothing of it is kept
        Other = 3,   // a frame or buffer that does not fit, an encoder that refused, ...
    };
    Cause cause = Cause::None;
    int systemError = 0; // the errno, where the file system gave one (ENOSPC for a full disk)
    std::string text;    // as errorText()
    friend bool operator==(const MovieWriterFailure&, const MovieWriterFailure&) = default;
};

struct MovieVideoTrackSettings {
    // Pixels; each side 1 ... PixelBuffer::kMaxSide. Frames appended must have this size; the movie has
    // MovieWriter::encodedSize() of it.
    QSize size;
    // Frames per second the source means to deliver: how long a frame lasts that carries no duration of its own,
    // and the rate the H.264 level is chosen for. Frame times stay those of the frames. Not a positive number: 30.
    double frameRate = 30.0;
    friend bool operator==(const MovieVideoTrackSettings&, const MovieVideoTrackSettings&) = default;
};

struct MovieAudioTrackSettings {
    static constexpr int kSampleRate = 44100;
    // 1 (mono) or 2 (stereo). Buffers of any rate and channel count are converted to this.
    int channelCount = 2;
    // What the track is called in the file (its handler's name, which players list); empty: the muxer's generic name.
    QString name;
    friend bool operator==(const MovieAudioTrackSettings&, const MovieAudioTrackSettings&) = default;
};

struct MovieWriterSettings {
    // Default queue bounds: a quarter second of 30 fps frames (each holds a renderer's pooled buffer), and more
    // than a second of audio in the usual 10 to 25 ms buffers.
    static constexpr std::size_t kDefaultVideoQueueCapacity = 8;
    static constexpr std::size_t kDefaultAudioQueueCapacity = 64;

    QString path;
    MovieVideoTrackSettings video;
    // In track order, after the video track.
    std::vector<MovieAudioTrackSettings> audioTracks;

    std::size_t videoQueueCapacity = kDefaultVideoQueueCapacity; // at least 1
    std::size_t audioQueueCapacity = kDefaultAudioQueueCapacity; // at least 1
    // Runs the encoding; null for a new serial queue of the writer's own. Tests pass a ManualQueue.
    std::shared_ptr<DispatchQueue> queue;
    // Runs the syncs that put the file's bytes on the disk, timed by its scheduler; null for a new serial queue of
    // the writer's own. Tests pass a ManualQueue.
    std::shared_ptr<DispatchQueue> syncQueue;
    // Puts the bytes of the file open on `fd` on the disk: 0, or an errno. Null for fdatasync; tests pass one that
    // notes the calls or fails.
    std::function<int(int fd)> syncFile;
};

class MovieWriter : public std::enable_shared_from_this<MovieWriter> {
public:
    static constexpr const char* kQueueLabel = "com.mbw.movie.writer";
    static constexpr const char* kSyncQueueLabel = "com.mbw.movie.sync";
    // The H.264 encoder's threads while a movie is written. Two cores must hold capture, composition and the
    // recording at once, and frame threads beyond two add latency and memory, not speed, there.
    static constexpr int kEncoderThreads = 2;

    enum class AppendResult {
        Queued,     // the buffer will be written
        Dropped,    // the track's queue was full; nothing was kept
        OutOfOrder, // video: a frame that ends by the session start, not after the frame before, or hours after it
    };

    struct TrackStatistics {
        std::int64_t queued = 0;         // buffers accepted
        std::int64_t droppedFull = 0;    // buffers dropped because the queue was full
        std::int64_t droppedTiming = 0;  // buffers whose times cannot be right (see the top of this file)
        // audio: input frames of silence put into gaps, and that carried the track while it lagged the picture
        std::int64_t silenceFrames = 0;
        std::int64_t overlapFrames = 0;  // audio: input frames dropped because they overlapped what was written
        // audio: input frames of silence that carried the track on to the video's end at finish() (the whole
        // track when it got no sound)
        std::int64_t endSilenceFrames = 0;
        friend bool operator==(const TrackStatistics&, const TrackStatistics&) = default;
    };
    struct Statistics {
        TrackStatistics video;
        std::vector<TrackStatistics> audio;
        std::int64_t encodedVideoFrames = 0;
        // CPU time the worker spent on the appended buffers (converting, encoding, muxing, writing), the finish
        // not included; the encoder's own threads (kEncoderThreads) are not counted.
        double workerCpuSeconds = 0;
        // Syncs that put the file's bytes on the disk while it was written, and the time they took (on the sync
        // queue, never the worker's).
        std::int64_t fileSyncs = 0;
        double fileSyncSeconds = 0;
        double longestFileSyncSeconds = 0;
    };

    // The size of the movie's picture for frames of `size`: each odd side one less, a side of 1 made 2.
    static QSize encodedSize(QSize size);

    // What the H.264 stream can declare at its highest level (6.2), which the encoder picks from the frame size and
    // rate: beyond it the encoder writes a stream no player need decode, or refuses the size outright. Counted in
    // 16 x 16 macroblocks of the encoded size.
    static constexpr std::int64_t kMostMacroblocksPerFrame = 139'264;
    static constexpr std::int64_t kMostMacroblocksPerSecond = 16'711'680;
    // The macroblocks of one movie picture of frames of `size` (each side 1 ... PixelBuffer::kMaxSide).
    static std::int64_t macroblocksOf(QSize size);
    // The bytes a second of a movie of these settings is expected to take on the disk: a high figure (a busy,
    // grainy picture; a still screen takes a tenth of it or less), for telling the room a disk has for a movie.
    static double expectedBytesPerSecond(const MovieWriterSettings& settings);

    // Whether frames of `size` can be recorded: each side 1 ... PixelBuffer::kMaxSide, and within the highest level.
    static bool canRecordSize(QSize size);
    // The highest rate, in frames per second, at which frames of a size canRecordSize() takes can be recorded.
    static double highestFrameRate(QSize size);

    // Creates the file and sets up the tracks; the writer is then writing, with no session started. Throws
    // MovieError: FileExists, CannotCreateFile, VideoTrack, AudioTrack, CannotStart (a disk too full for the
    // movie's first bytes: CannotStart with ENOSPC). On failure nothing is left behind: a file this call created is
    // removed.
    static std::shared_ptr<MovieWriter> create(MovieWriterSettings settings);

    // Releases everything; a movie not finished stays incomplete. Never blocks on the worker.
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    const MovieWriterSettings& settings() const { return settings_; }

    // Writing from creation until finish() has run (Completed) or a write failed (Failed).
    MovieWriterStatus status() const;
    // What made the writer fail; empty while it has not.
    std::string errorText() const;
    // The same, with its cause; Cause::None while it has not failed.
    MovieWriterFailure failure() const;
    // `handler` runs once, with errorText(), when the writer fails (a write or sync the disk refused, a frame that
    // does not fit, the file deleted), on the thread where that happens: the worker, an appender or the sync queue.
    // At once when it has failed already. Never after the movie is completed.
    //
    // A file deleted while it is written (its link count 0: removed, or its folder removed) fails the writer at the
    // next sync after it (within about a second of bytes reaching the file), with Cause::Deleted: all it holds goes
    // when the writer lets go of it. A file moved or renamed is written on where it is.
    void setFailureHandler(std::function<void(const std::string&)> handler);
    // Why a completed movie was left in fragments (it plays all the same, at its path, and is on the disk; the next
    // recovery finishes it), e.g. "cannot write the movie: No space left on device" for a disk without room for the
    // ordinary copy; empty when it was made ordinary.
    std::string finishingError() const;

    // Makes `hostTime` time zero of the movie. Throws MovieError NotWriting when the writer is not writing,
    // NotStarted when a session was already started, std::invalid_argument for a time that is not numeric.
    void startSession(MediaTime hostTime);
    bool sessionStarted() const;
    // Makes `hostTime` the end of the movie's sound: at finish() the ordinary movie's sound ends there, or at the
    // video's end where the video runs on longer, to within half an AAC packet (512 samples, 12 ms) either way:
    // a packet whose middle lies past the end is left out. Without it, or for a time that is not numeric, every
    // sample is kept. Call before finish(); later calls take the latest time.
    void endSession(MediaTime hostTime);

    // Queues one frame of the track's size. Throws MovieError NotWriting (with the status) when the writer is not
    // writing or finish() was called, NotStarted before startSession(). A frame of another size, or without a
    // numeric time, fails the writer: it then throws NotWriting with status Failed.
    AppendResult appendVideo(const VideoFrame& frame);
    // Queues one buffer for audio track `track` (0 for the first audio track). Throws as appendVideo; a buffer
    // without a numeric time fails the writer; std::out_of_range for a track the movie lacks. An empty buffer
    // adds nothing (Queued). Any rate and channel count is converted to the track's.
    AppendResult appendAudio(int track, const AudioBuffer& buffer);

    bool isReadyForMoreVideo() const;
    bool isReadyForMoreAudio(int track) const;

    // Writes what is queued, carries each audio track on to the video's end, ends every track and closes the
    // file, on the worker, then calls `completion` there (with the status Completed, or Failed; a failed movie
    // gets nothing more). Appends after this throw. Only the first call finishes the movie; a later call's
    // completion runs on the worker once the movie is done (at once when it is).
    void finish(std::function<void()> completion);

    Statistics statistics() const;

private:
    struct Impl;
    explicit MovieWriter(MovieWriterSettings settings);

    void scheduleDrain();
    void drain();
    void finishOnWorker(const std::function<void()>& completion);
    void fail(MovieWriterFailure failure);
    void failOnWorker(const std::string& message);
    // On the sync queue, after a sync of `fd` while the movie is written: fails the writer when the file was deleted.
    void lookAtFile(int fd);
    [[noreturn]] void throwNotWriting() const;
    void checkAppendAllowed() const;

    MovieWriterSettings settings_;
    std::unique_ptr<Impl> impl_;
};

// The writer's colour conversion: `width` x `height` full-range BGRA pixels (both sides even) to limited-range
// 4:2:0 planes with the BT.709 matrix, each chroma sample from the mean of its 2 x 2 pixels. Exposed for the
// benchmark and the tests of its values.
void convertBgraTo420(const std::uint8_t* bgra, int bytesPerRow, int width, int height, std::uint8_t* y,
                      int yStride, std::uint8_t* cb, int cbStride, std::uint8_t* cr, int crStride);

} // namespace platform

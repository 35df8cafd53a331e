#pragma once
// The movie side of a recording: opens one movie writer at a time, appends every buffer it is handed to it while
// it runs, and finishes it on request.
//
//   recorder->createWriter(url, audioSettings, renderSettings);   // throws: nothing is recording then
//   recorder->saveVideoSampleBufferToWriter(frame);                 // any of the three threads
//   recorder->finishWriting([] { /* main queue, the movie is complete */ });
//
// Only a started writer is ever held: a writer that cannot be made or started is thrown to the caller, released,
// and the file it created removed. A started writer is never dropped unfinished: createWriter() while recording
// finishes the running movie first (its completion only logs).
//
// Each movie's frames are counted against its frame grid (one slot every frame length from the first frame to the
// last): the frames of slots that got none are missed. Frames in which a playing movie stood still (the output
// said so as it handed them over) are counted as repeated. The counts are told on the main queue while the movie
// runs, each time one grows, and logged at the stop as "N of M frames missed" and "N of M frames repeated a
// playing movie's picture".
//
// Threads: createWriter() and finishWriting() run on the main thread; the three appends come from the render
// thread (video), the microphone capturer's queue and the playthrough's queue. The held writer and every append
// to it are one serial context (a mutex, held only for the hand-over to the writer's bounded queues, which never
// block): once finishWriting() has taken the writer, no append reaches it, and the finishing writer is kept alive
// by its own completion until the movie is complete.

#include "app/Model/Store/Recording/BufferSink.h"

#include "MBWVideo2/Audio/AudioRecordingState.h"
#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"
#include "MBWVideo2/Writing/VideoWriter.h"

#include "Platform/Media/MediaTime.h"

#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mbw {

// Counts one movie's frames on its grid: the slots of one frame length each from the first frame to the last, and
// how many of those got no frame. A frame's slot is its distance from the first frame in frame lengths, rounded, so
// stamps that jitter by less than half a frame move nothing. A frame whose length differs from the grid's (the
// output's rate changed) starts a new grid there, after the slots the old one counted up to it. A length no movie
// takes (none, not positive, over an hour or under a ten-thousandth of a second) is the frame before's, as the movie
// writer takes it. A plain value; its owner serialises the calls.
class FrameGridCount {
public:
    struct Count {
        std::int64_t expected = 0; // slots from the first frame's to the last frame's, both counted
        std::int64_t missed = 0;   // of those, the ones no frame came for
        std::int64_t repeated = 0; // of the frames that came, the ones in which a playing movie stood still
        friend bool operator==(const Count&, const Count&) = default;
    };

    // `frameLength`: the grid's step where the first frame carries no length of its own.
    explicit FrameGridCount(platform::MediaTime frameLength);

    // One frame handed to the movie; `repeats` when a playing movie stood still in it. A frame at no time, or not
    // after the one before, is no frame of the movie (the writer drops it) and counts for nothing. True when the
    // missed count that is sure grew, or the repeated count did (see confirmed()).
    bool add(platform::MediaTime time, platform::MediaTime duration, bool repeats = false);

    // Every frame so far, the last one included.
    Count count() const;
    // What the frames before the last one already tell: a frame that came more than half a frame late looks like
    // a gap until the next one comes in its own slot, so a running count taken from this tells no false loss.
    Count confirmed() const { return confirmed_; }
    // Where the picture ends: the last frame's time plus its length. Invalid before any frame.
    platform::MediaTime pictureEnd() const;

private:
    Count at() const;

    platform::MediaTime fallbackLength_;
    platform::MediaTime step_;
    platform::MediaTime first_; // of the grid that runs
    platform::MediaTime last_;
    platform::MediaTime lastLength_;
    std::int64_t received_ = 0; // on the grid that runs
    std::int64_t repeated_ = 0; // on every grid
    Count before_;              // on the grids before it
    Count previous_;
    Count confirmed_;
};

class RecordingWriter final : public BufferSink {
public:
    using FrameCount = FrameGridCount::Count;
    using WriterMaker = std::function<std::shared_ptr<VideoWriter>(const QUrl&, const AudioRecordingState&,
                                                                   const VideoRenderSettings&)>;
    using Clock = std::function<platform::MediaTime()>;
    // The running movie's writer failed (a full disk, its file deleted): its file and why. Main thread.
    using FailureHandler = std::function<void(const QUrl& url, const platform::MovieWriterFailure& failure)>;

    // What the disk had room for when the running movie started. Its finished copy, made at the stop, takes as
    // much room again as the movie: of what fits, only the first half can be finished; the rest is kept in
    // fragments (it plays, and a later start finishes it once there is room).
    struct Room {
        std::int64_t freeBytes = -1; // on the movie's file system at its start; -1: not known
        double bytesPerSecond = 0;   // what the movie is expected to take (a high figure)
        // Seconds of the movie that fit, and of those the ones that can be finished at the stop; infinite when
        // not known.
        double recordableSeconds() const;
        double finishableSeconds() const;
        friend bool operator==(const Room&, const Room&) = default;
    };

    // `makeWriter` makes the movie writer (VideoWriter::create when empty); `now` gives the host time a movie
    // starts at (the host clock when empty).
    explicit RecordingWriter(WriterMaker makeWriter = {}, Clock now = {});
    // A movie still running is finished (its completion only logs), not cut off.
    ~RecordingWriter() override;

    // Opens a movie at the local file `url` and starts it at the current host time; `videoSettings` are what is
    // rendered (already corrected for output). Main thread. Throws, leaving nothing recording and no file behind:
    //   VideoWriterErrors::moviePathAlreadyExists  something is at the path (left untouched);
    //   FileSystemError                            the folder could not be made;
    //   VideoWriterErrors (other cases) or platform::MovieError   the movie writer could not be made (a disk
    //                                              that refuses the file: CannotCreateFile, with its errno);
    //   VideoWriterErrors::couldNotStartWriting    it was made but could not start (a disk too full for the
    //                                              movie's first bytes), with the reason and its errno.
    void createWriter(const QUrl& url, const AudioRecordingState& audioSettings,
                      const VideoRenderSettings& videoSettings);

    // Takes the running writer out (appends stop reaching it at once) and finishes it, its sound ending where its
    // picture does: at the end of the last frame (its time plus its length) when the clock's now lies within the
    // frame after it; at now otherwise, the last frame then held on screen up to now (a picture that stalled); at
    // now when it got no frame. Sound a source handed over ahead of the clock is left out. Logs how many of the movie's frames were missed; once the movie
    // is complete, logs "Finished up the video writer." and runs `handler` once on the main queue. Without a running
    // writer nothing happens and `handler` never runs. Main thread.
    void finishWriting(std::function<void()> handler);

    // Told when a running movie's writer fails, at once, on the main queue; the recording is still held (the
    // owner stops it). Main thread.
    void setFailureHandler(FailureHandler handler);

    // Told on the main queue each time the running movie's missed or repeated frames grow, with its count so far
    // (a frame late by more than half a frame is told only once the next frame shows it was no loss). Main thread.
    using MissedFramesHandler = std::function<void(const QUrl& url, const FrameCount& count)>;
    void setMissedFramesHandler(MissedFramesHandler handler);
    // The running movie's frames so far; zero counts while idle. Any thread.
    FrameCount frameCount() const;
    // The room the running movie's disk had at its start; unknown while idle. Main thread.
    Room room() const;

    // Whether a started writer is held. Any thread.
    bool isRecording() const;
    // The running writer; null while idle. Any thread.
    std::shared_ptr<VideoWriter> writer() const;

    // Append to the running writer; ignored while idle, but for microphone buffers that reach past the
    // clock's now (a source that hands over seconds ahead): those are held, and the part of them after a movie's
    // start goes into it. A buffer the writer refuses, or one at no time (not a finite time), is logged and lost.
    void saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer) override;
    // The same for a frame in which a playing movie stood still, when `repeatsPlayingMovie`.
    void saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer, bool repeatsPlayingMovie);
    void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) override;
    void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer& buffer) override;

private:
    // Finishes `finishing`, which nothing appends to any more, its sound ending at `end`; `handler` as
    // finishWriting's.
    static void finish(std::shared_ptr<VideoWriter> finishing, platform::MediaTime end, std::function<void()> handler);
    // The stop's line about the movie's frames.
    static void logFrameCount(const FrameCount& count);
    // Has the handler told `count` of the movie at `url` on the main queue.
    void tellFrameCount(const QUrl& url, const FrameCount& count);

    // Where a finishing movie's picture and sound end (see finishWriting), holding `last` up to `now` when the
    // picture stalled.
    static platform::MediaTime endOfPictureAndSound(VideoWriter& finishing, const FrameGridCount& frames,
                                                    const platform::VideoFrame& last, platform::MediaTime now);
    template <typename Append>
    void append(const char* failureText, platform::MediaTime time, Append&& append);

    WriterMaker makeWriter_;
    Clock now_;
    mutable std::mutex mutex_;
    std::shared_ptr<VideoWriter> writer_; // guarded by mutex_; started, or null
    FrameGridCount frames_{platform::MediaTime::make(1, 30)}; // guarded by mutex_: the running movie's
    std::int64_t framesTaken_ = 0; // guarded by mutex_: the frames the running writer queued so far
    platform::VideoFrame lastFrame_; // guarded by mutex_: the last of them
    // Main thread, as onFailure_.
    std::shared_ptr<MissedFramesHandler> onMissedFrames_ = std::make_shared<MissedFramesHandler>();
    // Main thread; the writers' failure reports hold it weakly, so none reaches a recorder that is gone.
    std::shared_ptr<FailureHandler> onFailure_ = std::make_shared<FailureHandler>();
    Room room_; // main thread: the running movie's
    // Guarded by mutex_: while idle, the microphone buffers that end after the clock's now (the host clock's).
    std::vector<platform::AudioBuffer> heldMicrophone_;
    static constexpr std::chrono::milliseconds kMaxHeldMicrophone{10000};
};

} // namespace mbw

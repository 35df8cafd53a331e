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
// Threads: createWriter() and finishWriting() run on the main thread; the three appends come from the main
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

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace mbw {

class RecordingWriter final : public BufferSink {
public:
    using WriterMaker = std::function<std::shared_ptr<VideoWriter>(const QUrl&, const AudioRecordingState&,
                                                                   const VideoRenderSettings&)>;
    using Clock = std::function<platform::MediaTime()>;
    // The running movie's writer failed (a full disk): its file and the reason. Main thread.
    using FailureHandler = std::function<void(const QUrl& url, const std::string& reason)>;

    // `makeWriter` makes the movie writer (VideoWriter::create when empty); `now` gives the host time a movie
    // starts at (the host clock when empty).
    explicit RecordingWriter(WriterMaker makeWriter = {}, Clock now = {});
    // A movie still running is finished (its completion only logs), not cut off.
    ~RecordingWriter() override;

    // Opens a movie at the local file `url` and starts it at the current host time; `videoSettings` are what is
    // rendered (already corrected for output). Main thread. Throws, leaving nothing recording and no file behind:
    //   VideoWriterErrors::moviePathAlreadyExists  something is at the path (left untouched);
    //   FileSystemError                            the folder could not be made;
    //   VideoWriterErrors (other cases) or platform::MovieError   the movie writer could not be made;
    //   VideoWriterErrors::couldNotStartWriting    it was made but could not start.
    void createWriter(const QUrl& url, const AudioRecordingState& audioSettings,
                      const VideoRenderSettings& videoSettings);

    // Takes the running writer out (appends stop reaching it at once) and finishes it, its sound ending at the
    // clock's now (sound a source handed over ahead of the clock is left out); once the movie is
    // complete, logs "Finished up the video writer." and runs `handler` once on the main queue. Without a running
    // writer nothing happens and `handler` never runs. Main thread.
    void finishWriting(std::function<void()> handler);

    // Told when a running movie's writer fails, at once, on the main queue; the recording is still held (the
    // owner stops it). Main thread.
    void setFailureHandler(FailureHandler handler);

    // Whether a started writer is held. Any thread.
    bool isRecording() const;
    // The running writer; null while idle. Any thread.
    std::shared_ptr<VideoWriter> writer() const;

    // Append to the running writer; ignored while idle, but for microphone buffers that reach past the host
    // clock's now (a source that hands over seconds ahead): those are held, and the part of them after a movie's
    // start goes into it. A buffer the writer refuses, or one at no time (not a finite time), is logged and lost.
    void saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer) override;
    void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) override;
    void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer& buffer) override;

private:
    // Finishes `finishing`, which nothing appends to any more, its sound ending at `end`; `handler` as
    // finishWriting's.
    static void finish(std::shared_ptr<VideoWriter> finishing, platform::MediaTime end, std::function<void()> handler);
    template <typename Append>
    void append(const char* failureText, platform::MediaTime time, Append&& append);

    WriterMaker makeWriter_;
    Clock now_;
    mutable std::mutex mutex_;
    std::shared_ptr<VideoWriter> writer_; // guarded by mutex_; started, or null
    // Main thread; the writers' failure reports hold it weakly, so none reaches a recorder that is gone.
    std::shared_ptr<FailureHandler> onFailure_ = std::make_shared<FailureHandler>();
    // Guarded by mutex_: while idle, the microphone buffers that end after the host clock's now.
    std::vector<platform::AudioBuffer> heldMicrophone_;
    static constexpr std::size_t kMaxHeldMicrophone = 256;
};

} // namespace mbw

#pragma once
// Writes one recording into one QuickTime movie: the video track of the rendered program output, then the
// microphone's track (mono) when a microphone is selected, then the application audio's track (stereo) when it is
// recorded; H.264 with the BT.709 colour properties, AAC at 44100 Hz. The sound tracks are named "Microphone" and
// "Application Audio", so that an editor tells them apart. Never replaces an existing file.
//
// The caller hands it frames and audio buffers that carry their presentation times on the host clock, the clock of
// the start time; the writer never retimes them. An append returns at once: the buffer goes to the track's bounded
// queue, and the platform writer encodes on its own worker. A track whose queue is full is not ready for more,
// and its buffer is dropped with a severe log line; nothing is thrown for that.
//
// Calling order: create(); startWriter() with the current host time; appends while hasBeenStarted(); finish()
// once. Appends to different tracks may come from different threads at once; appends to one track one at a
// time. Errors thrown by appends are VideoWriterErrors; the owner logs them and goes on.
//
// The format comes from the recording's inputs: the render settings give the frame size (rounded to whole pixels,
// as the renderer rounds it) and the frame rate (the length of a frame that carries none); the audio recording
// state gives the audio tracks: a microphone track when a microphone is selected and resolved to a device (a
// stored identifier without a device gives none), an app-audio track when app audio is recorded.
//
// Frames come at the render size. A side that is odd is recorded one pixel shorter (its last column or row is left
// out), as 4:2:0 needs even sides; a side of 1 is recorded as 2.

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Audio/AudioRecordingState.h"
#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"
#include "MBWVideo2/Writing/VideoWriterErrors.h"
#include "Platform/Media/AudioBuffer.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Movie/MovieWriter.h"

#include <QSize>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

namespace mbw {

// What the writer reads of the recording's audio settings.
struct VideoWriterAudioSettings {
    // A microphone was chosen: an identifier that names one, whether or not its device is there yet.
    bool hasSelectedMicrophone = false;
    bool recordAppAudio = false;

    // What the recording state asks for.
    static VideoWriterAudioSettings from(const AudioRecordingState& state);
    friend bool operator==(const VideoWriterAudioSettings&, const VideoWriterAudioSettings&) = default;
};

struct VideoWriterOptions {
    // Where the platform writer encodes; null for its own serial queue. Tests pass a ManualQueue.
    std::shared_ptr<platform::DispatchQueue> queue;
    std::size_t videoQueueCapacity = platform::MovieWriterSettings::kDefaultVideoQueueCapacity;
    std::size_t audioQueueCapacity = platform::MovieWriterSettings::kDefaultAudioQueueCapacity;
};

class VideoWriter : public std::enable_shared_from_this<VideoWriter> {
public:
    using Options = VideoWriterOptions;

    // Creates the movie file at the local file URL `url` with its tracks, ready for startWriter(). Throws
    // VideoWriterErrors: moviePathAlreadyExists when anything is at the path (it is left untouched),
    // failedToAddVideo, failedToAddAudio, couldNotStartWriting (with the platform's reason and its errno: a disk
    // too full for the movie's first bytes gives ENOSPC); and platform::MovieError (CannotCreateFile, with its
    // errno) unchanged when the file cannot be made. Nothing is left behind on failure.
    static std::shared_ptr<VideoWriter> create(const QUrl& url, const AudioRecordingState& audioSettings,
                                               const VideoRenderSettings& videoSettings, Options options = {});
    // The same with the inputs already read; `frameRate` as VideoRenderSettings::targetFrameRate().
    static std::shared_ptr<VideoWriter> create(const QUrl& url, const VideoWriterAudioSettings& audioSettings,
                                               QSize targetFrameSize, Options options = {}, double frameRate = 30.0);

    // The frame size the movie gets from the render settings: each side rounded to whole pixels, as the renderer
    // rounds it. A side that is not a number, negative or past int's range gives an empty size (creation then
    // fails).
    static QSize outputSize(const VideoRenderSettings& videoSettings);

    // The settings of each track.
    static platform::MovieVideoTrackSettings videoOutputSettings(QSize size, double frameRate = 30.0);
    static platform::MovieAudioTrackSettings microphoneOutputSettings();
    static platform::MovieAudioTrackSettings appAudioOutputSettings();

    const QUrl& url() const { return url_; }
    bool hasBeenStarted() const { return haveStarted_.load(); }
    // The platform writer is writing: true from creation until it completes or fails.
    bool ready() const { return status() == platform::MovieWriterStatus::Writing; }
    platform::MovieWriterStatus status() const;
    bool hasMicrophoneTrack() const { return microphoneTrack_ >= 0; }
    bool hasAppAudioTrack() const { return appAudioTrack_ >= 0; }

    // Makes `atTime` (a host time) time zero of the movie. The platform writer's error passes through unchanged;
    // hasBeenStarted() stays false then.
    void startWriter(platform::MediaTime atTime);

    // Each throws writerIsntReady (with the status) when the platform writer is not writing, or does not take the
    // buffer: after finish, after a failure, before startWriter (status 1), or for a buffer that does not fit the
    // track (the platform writer then fails: status 3). The microphone and app-audio appends throw
    // noMicrophoneInput / noAppAudioInput when the movie lacks the track.
    void appendVideoSampleBuffer(const platform::VideoFrame& frame);
    void appendMicrophoneSampleBuffer(const platform::AudioBuffer& buffer);
    void appendAppAudioSampleBuffer(const platform::AudioBuffer& buffer);

    // `handler` runs once, with the reason, when the platform writer fails while writing (a disk that refuses a
    // write); on the thread where that happens (see platform::MovieWriter::setFailureHandler).
    void setFailureHandler(std::function<void(const std::string&)> handler);
    // Why it failed (a full disk, the file deleted...); Cause::None while it has not.
    platform::MovieWriterFailure failure() const;

    // Makes `atTime` (a host time) the end of the movie's sound: what the audio tracks hold after it (a source that
    // hands over its sound ahead of the clock) is left out at finish(), never what lies within the video. Before
    // finish().
    void endSession(platform::MediaTime atTime);

    // Closes the movie on the platform writer's worker and calls `completionHandler` there when it is done,
    // successfully or not (status() tells). Returns at once.
    void finish(std::function<void()> completionHandler);

    // Why the completed movie was left in fragments (it plays as it is; the next start's recovery finishes it), e.g.
    // a disk without room for the finished copy; empty when it was finished, and before finish() has completed.
    std::string finishingError() const;

    platform::MovieWriter::Statistics statistics() const;
    // What a second of this movie is expected to take on the disk (a high figure; see the platform writer).
    double expectedBytesPerSecond() const;

    // The movie-writing log channel ("movieWriting"). Any thread; null goes back to a new named logger.
    static std::shared_ptr<Logger> log();
    static void setLog(std::shared_ptr<Logger> logger);

private:
    VideoWriter(QUrl url, std::shared_ptr<platform::MovieWriter> movie, int microphoneTrack, int appAudioTrack);

    void appendAudio(int track, const platform::AudioBuffer& buffer, const char* dropLine);

    QUrl url_;
    std::shared_ptr<platform::MovieWriter> movie_;
    int microphoneTrack_;
    int appAudioTrack_;
    std::atomic<bool> haveStarted_{false};
};

} // namespace mbw

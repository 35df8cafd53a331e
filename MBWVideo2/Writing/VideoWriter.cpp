#include "MBWVideo2/Writing/VideoWriter.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace mbw {

namespace {

std::mutex logMutex;
std::shared_ptr<Logger> movieWritingLog;

std::string formatOf(const platform::VideoFrame& frame) {
    return "BGRA " + std::to_string(frame.width()) + "x" + std::to_string(frame.height());
}

std::string formatOf(const platform::AudioBuffer& buffer) {
    const platform::AudioFormat& format = buffer.format();
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channelCount) + " ch, " +
           (format.sampleFormat == platform::AudioSampleFormat::Int16Interleaved ? "Int16" : "Float32");
}

// An append the platform writer refused: the writer is not (or no longer) writing, or the buffer did not fit.
[[noreturn]] void throwIsntReady(const platform::MovieError& error) {
    throw VideoWriterErrors::writerIsntReady(int(error.status()));
}

} // namespace

std::shared_ptr<Logger> VideoWriter::log() {
    std::lock_guard lock(logMutex);
    if (!movieWritingLog)
        movieWritingLog = Logging::loggerWithID("movieWriting");
    return movieWritingLog;
}

void VideoWriter::setLog(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(logMutex);
    movieWritingLog = std::move(logger);
}

VideoWriterAudioSettings VideoWriterAudioSettings::from(const AudioRecordingState& state) {
    // A microphone not found yet (no audio server, not plugged in) still gets its track: the recording takes its
    // sound once it comes, with silence before.
    const std::optional<QString>& microphone = state.selectedMicrophoneID();
    return VideoWriterAudioSettings{microphone && !microphone->isEmpty(), state.recordAppAudio()};
}

QSize VideoWriter::outputSize(const VideoRenderSettings& videoSettings) {
    const QSizeF size = videoSettings.targetFrameSize();
    const auto pixels = [](double side) {
        // lround of a NaN or of a value past long's range gives no defined answer.
        if (!std::isfinite(side) || std::fabs(side) > double(std::numeric_limits<int>::max()))
            return -1;
        return int(std::lround(side));
    };
    const int width = pixels(size.width());
    const int height = pixels(size.height());
    return width < 0 || height < 0 ? QSize() : QSize(width, height);
}

platform::MovieVideoTrackSettings VideoWriter::videoOutputSettings(QSize size, double frameRate) {
    return platform::MovieVideoTrackSettings{size, frameRate};
}

platform::MovieAudioTrackSettings VideoWriter::microphoneOutputSettings() {
    return platform::MovieAudioTrackSettings{1, QStringLiteral("Microphone")};
}

platform::MovieAudioTrackSettings VideoWriter::appAudioOutputSettings() {
    return platform::MovieAudioTrackSettings{2, QStringLiteral("Application Audio")};
}

VideoWriter::VideoWriter(QUrl url, std::shared_ptr<platform::MovieWriter> movie, int microphoneTrack,
                         int appAudioTrack)
    : url_(std::move(url)), movie_(std::move(movie)), microphoneTrack_(microphoneTrack),
      appAudioTrack_(appAudioTrack) {}

std::shared_ptr<VideoWriter> VideoWriter::create(const QUrl& url, const AudioRecordingState& audioSettings,
                                                 const VideoRenderSettings& videoSettings, Options options) {
    return create(url, VideoWriterAudioSettings::from(audioSettings), outputSize(videoSettings), std::move(options),
                  videoSettings.targetFrameRate());
}

std::shared_ptr<VideoWriter> VideoWriter::create(const QUrl& url, const VideoWriterAudioSettings& audioSettings,
                                                 QSize targetFrameSize, Options options, double frameRate) {
    platform::MovieWriterSettings settings;
    settings.path = url.isLocalFile() ? url.toLocalFile() : QString();
    settings.video = videoOutputSettings(targetFrameSize, frameRate);
    int microphoneTrack = -1;
    int appAudioTrack = -1;
    if (audioSettings.hasSelectedMicrophone) {
        log()->info("Creating audio input");
        microphoneTrack = int(settings.audioTracks.size());
        settings.audioTracks.push_back(microphoneOutputSettings());
    }
    if (audioSettings.recordAppAudio) {
        log()->info("Creating app-audio audio input");
        appAudioTrack = int(settings.audioTracks.size());
        settings.audioTracks.push_back(appAudioOutputSettings());
    }
    settings.queue = std::move(options.queue);
    settings.videoQueueCapacity = options.videoQueueCapacity;
    settings.audioQueueCapacity = options.audioQueueCapacity;

    std::shared_ptr<platform::MovieWriter> movie;
    try {
        movie = platform::MovieWriter::create(std::move(settings));
    } catch (const platform::MovieError& error) {
        switch (error.kind()) {
        case platform::MovieError::Kind::FileExists:
            throw VideoWriterErrors::moviePathAlreadyExists(url.toLocalFile());
        case platform::MovieError::Kind::VideoTrack:
            throw VideoWriterErrors::failedToAddVideo(error.what());
        case platform::MovieError::Kind::AudioTrack:
            if (error.audioTrack() == microphoneTrack)
                log()->error("Could not add the mic input to the writer: {}", error.what());
            else
                log()->error("Could not add the app-audio input to the writer: {}", error.what());
            throw VideoWriterErrors::failedToAddAudio(error.what());
        case platform::MovieError::Kind::CannotStart:
            // The reason goes with it: what the user is told names the disk's refusal (a full disk), not the case.
            throw VideoWriterErrors::couldNotStartWriting(error.what(), error.systemError());
        default:
            throw;
        }
    }
    return std::shared_ptr<VideoWriter>(new VideoWriter(url, std::move(movie), microphoneTrack, appAudioTrack));
}

platform::MovieWriterStatus VideoWriter::status() const { return movie_->status(); }

void VideoWriter::startWriter(platform::MediaTime atTime) {
    movie_->startSession(atTime);
    haveStarted_.store(true);
}

void VideoWriter::appendVideoSampleBuffer(const platform::VideoFrame& frame) {
    // Once per process, not per recording: what the first frame looked like.
    platform::DispatchQueue::once([&] {
        if (!frame.isNull())
            log()->debug("Writing buffer with Format: {}", formatOf(frame));
    });
    if (!movie_)
        throw VideoWriterErrors::plain(VideoWriterErrors::Case::noVideoInput);
    const platform::MovieWriterStatus status = movie_->status();
    if (status != platform::MovieWriterStatus::Writing)
        throw VideoWriterErrors::writerIsntReady(int(status));
    platform::MovieWriter::AppendResult result;
    try {
        result = movie_->appendVideo(frame);
    } catch (const platform::MovieError& error) {
        throwIsntReady(error);
    }
    if (result == platform::MovieWriter::AppendResult::Dropped)
        log()->severe("Dropping frame. The writer isn't ready for more input.");
    else if (result == platform::MovieWriter::AppendResult::OutOfOrder)
        log()->warning("Dropping frame at {} s: not after the frame before it, or before the start.",
                       frame.presentationTime().seconds());
}

void VideoWriter::appendMicrophoneSampleBuffer(const platform::AudioBuffer& buffer) {
    platform::DispatchQueue::once([&] {
        if (!buffer.isEmpty())
            log()->debug("Writing mic audio buffer with format: {}", formatOf(buffer));
    });
    if (microphoneTrack_ < 0)
        throw VideoWriterErrors::plain(VideoWriterErrors::Case::noMicrophoneInput);
    appendAudio(microphoneTrack_, buffer, "Dropping audio frame. The writer isn't ready for more microphone input.");
}

void VideoWriter::appendAppAudioSampleBuffer(const platform::AudioBuffer& buffer) {
    if (appAudioTrack_ < 0)
        throw VideoWriterErrors::plain(VideoWriterErrors::Case::noAppAudioInput);
    appendAudio(appAudioTrack_, buffer, "Dropping audio frame. The writer isn't ready for more app-audio input.");
}

void VideoWriter::appendAudio(int track, const platform::AudioBuffer& buffer, const char* dropLine) {
    const platform::MovieWriterStatus status = movie_->status();
    if (status != platform::MovieWriterStatus::Writing)
        throw VideoWriterErrors::writerIsntReady(int(status));
    platform::MovieWriter::AppendResult result;
    try {
        result = movie_->appendAudio(track, buffer);
    } catch (const platform::MovieError& error) {
        throwIsntReady(error);
    }
    if (result != platform::MovieWriter::AppendResult::Queued)
        log()->severe("{}", dropLine);
}

platform::MovieWriterFailure VideoWriter::failure() const { return movie_->failure(); }

void VideoWriter::setFailureHandler(std::function<void(const std::string&)> handler) {
    movie_->setFailureHandler(std::move(handler));
}

void VideoWriter::endSession(platform::MediaTime atTime) { movie_->endSession(atTime); }

void VideoWriter::finish(std::function<void()> completionHandler) {
    log()->info("Finishing up video writer...");
    movie_->finish([movie = std::weak_ptr<platform::MovieWriter>(movie_),
                    completionHandler = std::move(completionHandler)] {
        if (const auto finished = movie.lock()) {
            if (const std::string why = finished->finishingError(); !why.empty())
                log()->warning("The movie is kept in fragments, to be finished at the next start: {}", why);
        }
        if (completionHandler)
            completionHandler();
    });
}

std::string VideoWriter::finishingError() const { return movie_->finishingError(); }

platform::MovieWriter::Statistics VideoWriter::statistics() const { return movie_->statistics(); }

double VideoWriter::expectedBytesPerSecond() const {
    return platform::MovieWriter::expectedBytesPerSecond(movie_->settings());
}

} // namespace mbw

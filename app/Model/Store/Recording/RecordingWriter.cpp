#include "app/Model/Store/Recording/RecordingWriter.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Utils/Folders.h"
#include "MBWShared2/Utils/MBWError.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

namespace mbw {

namespace {

std::string urlText(const QUrl& url) { return url.toString().toStdString(); }

platform::MediaTime frameLengthOf(double rate) {
    if (!(rate > 0) || !std::isfinite(rate))
        rate = 30.0;
    return platform::MediaTime::makeWithSeconds(1.0 / rate, platform::MediaTime::kMaxTimescale);
}

// Lengths a movie holds: the movie writer takes the frame before's for one over an hour, and none shorter than this
// comes from any output.
bool isFrameLength(platform::MediaTime length) {
    return length.isNumeric() && length >= platform::MediaTime::make(1, 10000) &&
           length <= platform::MediaTime::make(3600, 1);
}

// Whole slots of `step` from `from` to `to`, rounded; a far-off stamp counts no more than a double holds exactly,
// never a wrapped count.
std::int64_t slotsBetween(platform::MediaTime from, platform::MediaTime to, platform::MediaTime step) {
    constexpr double kMostSlots = double(std::int64_t(1) << 53);
    const double slots = (to - from).seconds() / step.seconds();
    if (!(slots < kMostSlots))
        return std::int64_t(1) << 53;
    return slots > 0 ? std::llround(slots) : 0;
}

} // namespace

FrameGridCount::FrameGridCount(platform::MediaTime frameLength) : fallbackLength_(frameLength) {}

bool FrameGridCount::add(platform::MediaTime time, platform::MediaTime duration, bool repeats) {
    if (!time.isNumeric() || (last_.isNumeric() && time <= last_))
        return false;
    repeated_ += repeats ? 1 : 0;
    const bool hasLength = isFrameLength(duration);
    if (!first_.isNumeric()) {
        first_ = time;
        step_ = hasLength ? duration : fallbackLength_;
    } else if (hasLength && std::fabs(duration.seconds() / step_.seconds() - 1) > 0.01) {
        // A new rate: the slots up to this frame are the old grid's, this frame is the new one's first.
        const std::int64_t slots = std::max<std::int64_t>(1, slotsBetween(first_, time, step_));
        before_ = Count{before_.expected + slots, before_.missed + std::max<std::int64_t>(0, slots - received_), 0};
        first_ = time;
        step_ = duration;
        received_ = 0;
    }
    last_ = time;
    lastLength_ = hasLength ? duration : step_;
    ++received_;
    const Count now = at();
    // A slot is sure to be empty once the frame after the one that seemed to leave it empty has not filled it.
    const std::int64_t sure = std::max(confirmed_.missed, std::min(now.missed, previous_.missed));
    const bool grew = sure > confirmed_.missed || repeats;
    confirmed_ = Count{now.expected, sure, repeated_};
    previous_ = now;
    return grew;
}

FrameGridCount::Count FrameGridCount::count() const { return received_ == 0 ? Count{} : at(); }

FrameGridCount::Count FrameGridCount::at() const {
    const std::int64_t expected = slotsBetween(first_, last_, step_) + 1;
    return Count{before_.expected + expected, before_.missed + std::max<std::int64_t>(0, expected - received_),
                 repeated_};
}

platform::MediaTime FrameGridCount::pictureEnd() const {
    return received_ == 0 ? platform::MediaTime::invalid() : last_ + lastLength_;
}

double RecordingWriter::Room::recordableSeconds() const {
    if (freeBytes < 0 || !(bytesPerSecond > 0))
        return std::numeric_limits<double>::infinity();
    return double(freeBytes) / bytesPerSecond;
}

double RecordingWriter::Room::finishableSeconds() const { return recordableSeconds() / 2; }

RecordingWriter::RecordingWriter(WriterMaker makeWriter, Clock now)
    : makeWriter_(std::move(makeWriter)), now_(std::move(now)) {
    if (!makeWriter_) {
        makeWriter_ = [](const QUrl& url, const AudioRecordingState& audio, const VideoRenderSettings& video) {
            return VideoWriter::create(url, audio, video);
        };
    }
    if (!now_)
        now_ = [] { return platform::HostClock::now(); };
}

RecordingWriter::~RecordingWriter() {
    // Nothing appends any more: whoever held this is gone.
    if (writer_) {
        logFrameCount(frames_.count());
        const platform::MediaTime end = endOfPictureAndSound(*writer_, frames_, lastFrame_, now_());
        finish(std::move(writer_), end, {});
    }
}

void RecordingWriter::createWriter(const QUrl& url, const AudioRecordingState& audioSettings,
                                   const VideoRenderSettings& videoSettings) {
    MBW_ASSERT_MAIN_QUEUE();
    const auto log = AppLogging::recording();
    const QString path = url.toLocalFile();
    const QFileInfo file(path);
    // A dangling link counts as something at the path too.
    if (file.exists() || file.isSymLink())
        throw VideoWriterErrors::moviePathAlreadyExists(path);
    log->debug("Going to write to: {}", urlText(url));

    MBWError folderError(QString::fromLatin1(MBWError::kDomain), 0, QString());
    if (!ensureFolderExists(file.absolutePath(), &folderError))
        throw FileSystemError(folderError);

    if (isRecording()) {
        log->warning("A movie is still being recorded; finishing it before the next one");
        finishWriting({});
    }

    std::shared_ptr<VideoWriter> writer;
    try {
        writer = makeWriter_(url, audioSettings, videoSettings);
    } catch (const std::exception& error) {
        log->severe("BOOM. Cannot setup the writer to write to {}: {}", urlText(url), error.what());
        throw;
    }
    try {
        writer->startWriter(now_());
    } catch (const std::exception& error) {
        log->severe("BOOM. Cannot setup the writer to write to {}: {}", urlText(url), error.what());
        // Never started, so nothing of it is worth keeping: the file it made goes with it.
        writer.reset();
        QFile::remove(path);
        throw VideoWriterErrors::couldNotStartWriting(error.what());
    }
    // The handler is the movie writer's own: it holds the writer weakly, for the cause of what it is told.
    writer->setFailureHandler([onFailure = std::weak_ptr<FailureHandler>(onFailure_), url,
                               failing = std::weak_ptr<VideoWriter>(writer)](const std::string& reason) {
        AppLogging::recording()->severe("Writing the movie {} failed: {}", urlText(url), reason);
        platform::MovieWriterFailure failure{platform::MovieWriterFailure::Cause::Other, 0, reason};
        if (const auto writer = failing.lock())
            failure = writer->failure();
        platform::DispatchQueue::main()->async([onFailure, url, failure = std::move(failure)] {
            if (const auto handler = onFailure.lock(); handler && *handler)
                (*handler)(url, failure);
        });
    });
    // Read once, at the start: what the user can be told then.
    const QStorageInfo disk(file.absolutePath());
    room_ = Room{disk.isValid() ? disk.bytesAvailable() : -1, writer->expectedBytesPerSecond()};
    {
        std::lock_guard lock(mutex_);
        writer_ = std::move(writer);
        frames_ = FrameGridCount(frameLengthOf(videoSettings.targetFrameRate()));
        framesTaken_ = 0;
        lastFrame_ = platform::VideoFrame();
        // Before any later one: the writer keeps what of them lies after its start.
        std::vector<platform::AudioBuffer> held = std::move(heldMicrophone_);
        heldMicrophone_.clear();
        // In time order: they may have come out of it (kept ones handed over after newer ones), and the writer
        // drops what starts before the samples it has.
        std::stable_sort(held.begin(), held.end(), [](const platform::AudioBuffer& a, const platform::AudioBuffer& b) {
            return a.presentationTime() < b.presentationTime();
        });
        for (const platform::AudioBuffer& buffer : held) {
            try {
                writer_->appendMicrophoneSampleBuffer(buffer);
            } catch (const std::exception& error) {
                log->severe("Failed to send mic buffer to the writer: {}", error.what());
            }
        }
    }
    log->info("Setup writer to point at: {}", urlText(url));
}

void RecordingWriter::finishWriting(std::function<void()> handler) {
    MBW_ASSERT_MAIN_QUEUE();
    std::shared_ptr<VideoWriter> finishing;
    FrameGridCount frames(platform::MediaTime::make(1, 30));
    platform::VideoFrame last;
    {
        std::lock_guard lock(mutex_);
        finishing = std::move(writer_);
        writer_.reset();
        frames = frames_;
        last = std::exchange(lastFrame_, platform::VideoFrame());
    }
    if (!finishing)
        return;
    logFrameCount(frames.count());
    const platform::MediaTime end = endOfPictureAndSound(*finishing, frames, last, now_());
    finish(std::move(finishing), end, std::move(handler));
}

platform::MediaTime RecordingWriter::endOfPictureAndSound(VideoWriter& finishing, const FrameGridCount& frames,
                                                          const platform::VideoFrame& last, platform::MediaTime now) {
    const platform::MediaTime pictureEnd = frames.pictureEnd();
    if (!pictureEnd.isNumeric() || last.isNull() || !now.isNumeric())
        return pictureEnd.isNumeric() ? pictureEnd : now;
    // The frame the stop came in (or the one after it) is the movie's last: the sound ends where it does.
    if (now <= pictureEnd + (pictureEnd - last.presentationTime()))
        return pictureEnd;
    // A picture that stopped coming long before the stop (the output stalled): its last frame is held on screen
    // up to the stop, as the output showed it, and the sound runs to there too, so neither loses what the other has.
    // Held in pieces of at most an hour, the longest frame the movie takes; the sound ends where the last piece the
    // movie queued does (a full queue drops one).
    platform::MediaTime held = pictureEnd;
    try {
        while (held < now) {
            const platform::MediaTime length = std::min(now - held, platform::MediaTime::make(3600, 1));
            const std::int64_t queued = finishing.statistics().video.queued;
            finishing.appendVideoSampleBuffer(platform::VideoFrame(last.buffer(), held, length));
            if (finishing.statistics().video.queued == queued)
                break;
            held = held + length;
        }
    } catch (const std::exception& error) {
        AppLogging::recording()->severe("Failed to send video buffer to the writer: {}", error.what());
    }
    return held;
}

void RecordingWriter::logFrameCount(const FrameCount& count) {
    // In the program's own log, which is on by default (the recording channel is not): a movie with holes is
    // what a user reports.
    const auto log = AppLogging::app();
    if (count.missed > 0)
        log->warning("{} of {} frames missed", count.missed, count.expected);
    else
        log->info("{} of {} frames missed", count.missed, count.expected);
    if (count.repeated > 0)
        log->warning("{} of {} frames repeated a playing movie's picture", count.repeated, count.expected);
    else
        log->info("{} of {} frames repeated a playing movie's picture", count.repeated, count.expected);
}

void RecordingWriter::finish(std::shared_ptr<VideoWriter> finishing, platform::MediaTime end,
                             std::function<void()> handler) {
    if (!finishing)
        return;
    finishing->endSession(end);
    // The completion holds the writer until the movie is complete; the writer lets go of it once it has run.
    finishing->finish([finishing, handler = std::move(handler)]() mutable {
        AppLogging::recording()->info("Finished up the video writer.");
        if (handler)
            platform::DispatchQueue::main()->async(std::move(handler));
        finishing.reset();
    });
}

void RecordingWriter::setFailureHandler(FailureHandler handler) {
    MBW_ASSERT_MAIN_QUEUE();
    *onFailure_ = std::move(handler);
}

void RecordingWriter::setMissedFramesHandler(MissedFramesHandler handler) {
    MBW_ASSERT_MAIN_QUEUE();
    *onMissedFrames_ = std::move(handler);
}

RecordingWriter::Room RecordingWriter::room() const {
    MBW_ASSERT_MAIN_QUEUE();
    return isRecording() ? room_ : Room{};
}

RecordingWriter::FrameCount RecordingWriter::frameCount() const {
    std::lock_guard lock(mutex_);
    return writer_ ? frames_.count() : FrameCount{};
}

bool RecordingWriter::isRecording() const {
    std::lock_guard lock(mutex_);
    return writer_ != nullptr;
}

std::shared_ptr<VideoWriter> RecordingWriter::writer() const {
    std::lock_guard lock(mutex_);
    return writer_;
}

template <typename Append>
void RecordingWriter::append(const char* failureText, platform::MediaTime time, Append&& append) {
    std::lock_guard lock(mutex_);
    if (!writer_)
        return;
    // The movie writer fails the whole movie for a buffer at no time; such a buffer alone is lost.
    if (!time.isNumeric()) {
        AppLogging::recording()->severe("{}{}", failureText, "the buffer has no time");
        return;
    }
    try {
        append(*writer_);
    } catch (const std::exception& error) {
        AppLogging::recording()->severe("{}{}", failureText, error.what());
    }
}

void RecordingWriter::saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer) {
    saveVideoSampleBufferToWriter(buffer, false);
}

void RecordingWriter::saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer, bool repeatsPlayingMovie) {
    std::optional<std::pair<QUrl, FrameCount>> grew;
    append("Failed to send video buffer to the writer: ", buffer.presentationTime(), [&](VideoWriter& writer) {
        writer.appendVideoSampleBuffer(buffer);
        // Only a frame the writer queued is in the movie: one dropped for a full queue is as missed as one that
        // never came.
        const std::int64_t taken = writer.statistics().video.queued;
        if (taken == framesTaken_)
            return;
        framesTaken_ = taken;
        lastFrame_ = buffer;
        if (frames_.add(buffer.presentationTime(), buffer.duration(), repeatsPlayingMovie))
            grew.emplace(writer.url(), frames_.confirmed());
    });
    if (grew)
        tellFrameCount(grew->first, grew->second);
}

void RecordingWriter::tellFrameCount(const QUrl& url, const FrameCount& count) {
    platform::DispatchQueue::main()->async(
        [onMissed = std::weak_ptr<MissedFramesHandler>(onMissedFrames_), url, count] {
            if (const auto handler = onMissed.lock(); handler && *handler)
                (*handler)(url, count);
        });
}

void RecordingWriter::saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) {
    {
        std::lock_guard lock(mutex_);
        if (!writer_) {
            // The clock the movie will start on: what ends before it can never reach the movie.
            const platform::MediaTime now = now_();
            std::erase_if(heldMicrophone_, [&](const platform::AudioBuffer& held) {
                return held.presentationTime() + held.duration() <= now;
            });
            if (!buffer.presentationTime().isNumeric() || buffer.presentationTime() + buffer.duration() <= now)
                return;
            // Bounded by the length held, not the count: seconds ahead may come in blocks of a few milliseconds.
            double held = buffer.duration().seconds();
            for (const platform::AudioBuffer& kept : heldMicrophone_)
                held += kept.duration().seconds();
            if (held <= std::chrono::duration<double>(kMaxHeldMicrophone).count())
                heldMicrophone_.push_back(buffer);
            return;
        }
    }
    append("Failed to send mic buffer to the writer: ", buffer.presentationTime(),
           [&](VideoWriter& writer) { writer.appendMicrophoneSampleBuffer(buffer); });
}

void RecordingWriter::saveAppAudioSampleBufferToWriter(const platform::AudioBuffer& buffer) {
    append("Failed to send app audio buffer to the writer: ", buffer.presentationTime(),
           [&](VideoWriter& writer) { writer.appendAppAudioSampleBuffer(buffer); });
}

} // namespace mbw

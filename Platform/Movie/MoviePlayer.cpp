#include "Platform/Movie/MoviePlayer.h"

#include "Platform/Media/LargestPicture.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Movie/AudioPlayback.h"
#include "Platform/Movie/FFmpegHandles.h"
#include "Platform/Movie/MediaClock.h"
#include "Platform/Movie/MediaFileInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kNanoTimescale = 1'000'000'000;
// Sound is written to the server this far ahead of the clock.
constexpr Duration kAudioLead = 150ms;
// With nothing to decode the thread looks at the clock this often: the clock may pass frames and sound is due.
constexpr auto kIdlePoll = 10ms;
// The same while the clock stands: nothing is due then, and whatever changes that (a play, a seek, a pull that
// passes a picture, the release) wakes the decoder itself. A paused movie at rest costs next to nothing.
constexpr auto kStoppedPoll = 250ms;
// The longest a clock waits for the decoder to get ahead before it runs all the same: a decoder that cannot keep
// up (a slow disk, damaged data) must not hold the movie still for good.
constexpr Duration kLongestPreroll = 300ms;
constexpr std::size_t kErrorLogSize = 20;
constexpr Duration kDefaultInterval = 50ms;
// Frames are never handed out larger than kLargestPicture (aspect kept): a movie of huge pictures would otherwise
// take gigabytes in the frames waiting and the pool. Pictures are decoded at their own size before they are shrunk:
// the decoder refuses pictures larger than 8K, so its own pictures stay bounded too.
constexpr std::int64_t kLargestDecodedPixels = 8192 * 8192;

// FFmpeg's frame threads hand pictures over through atomics of the library, which ThreadSanitizer does not see
// (the library is not instrumented): it reports races that are none. A build under it decodes on one thread.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOneDecoderThread = true;
#else
constexpr bool kOneDecoderThread = false;
#endif

// Never destroyed: a decode thread may end after static teardown began.
struct DecodeThreads {
    std::mutex mutex;
    std::condition_variable changed;
    int live = 0;
};
DecodeThreads& decodeThreads() {
    static auto* threads = new DecodeThreads;
    return *threads;
}

using ffmpeg::avErrorText;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::quietLibraryLogs;
using ffmpeg::SwrFree;
using CodecPtr = ffmpeg::CodecContextPtr;

MediaTime toMediaTime(Duration item) { return MediaTime::make(item.count(), kNanoTimescale); }

// A time too far out for nanoseconds saturates: an infinity's value() is 0, which would put it at the start.
Duration toDuration(MediaTime time) {
    const MediaTime ns = time.convertScale(kNanoTimescale, MediaTime::Rounding::HalfAwayFromZero);
    if (ns.isPositiveInfinity())
        return Duration::max();
    if (ns.isNegativeInfinity())
        return Duration::min();
    return Duration(ns.value());
}

Instant toInstant(MediaTime hostTime) {
    if (!hostTime.isNumeric())
        return hostTime.isNegativeInfinity() ? Instant{} : kNever;
    const MediaTime ns = hostTime.convertScale(kNanoTimescale);
    if (!ns.isNumeric())
        return ns.isNegativeInfinity() ? Instant{} : kNever;
    return Instant(Duration(ns.value()));
}

Duration fromStreamTime(std::int64_t ts, AVRational timeBase) {
    return Duration(av_rescale_q(ts, timeBase, AVRational{1, kNanoTimescale}));
}

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// One observer: its callbacks run on the callback queue, on several threads at once when that queue is
// concurrent. Removal (once, by whoever takes its token) waits for the calls running on other threads, but not for
// those on its own thread: a callback may remove itself.
struct Observer {
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    // The thread of every call in progress, one entry per call.
    std::vector<std::thread::id> callers;
    MoviePlayer::TimeCallback time;
    MoviePlayer::EventCallback event;
    Duration interval{};
    Scheduler::TimerId timer = 0;
    bool timerArmed = false;

    template <class Call>
    void run(const Call& call) {
        const std::thread::id self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (removed)
                return;
            callers.push_back(self);
        }
        call(*this);
        MoviePlayer::TimeCallback releasedTime;
        MoviePlayer::EventCallback releasedEvent;
        {
            std::lock_guard lock(mutex);
            callers.erase(std::find(callers.begin(), callers.end(), self));
            if (removed && callers.empty()) {
                releasedTime = std::move(time);
                releasedEvent = std::move(event);
            }
        }
        idle.notify_all();
    }

    void remove() {
        MoviePlayer::TimeCallback releasedTime;
        MoviePlayer::EventCallback releasedEvent;
        std::unique_lock lock(mutex);
        removed = true;
        const auto own = std::size_t(std::count(callers.begin(), callers.end(), std::this_thread::get_id()));
        idle.wait(lock, [&] { return callers.size() == own; });
        if (own > 0)
            return; // inside its own callback: run() lets the callbacks go when it returns
        releasedTime = std::move(time);
        releasedEvent = std::move(event);
    }
};

struct QueuedFrame {
    Duration item{};
    VideoFrame frame;
};

struct AudioChunk {
    Duration start{};
    int sampleRate = 0;
    int channelCount = 0;
    std::vector<float> samples;
    std::size_t frameCount() const { return samples.size() / std::size_t(channelCount); }
    Duration end() const { return start + Duration(std::int64_t(frameCount()) * kNanoTimescale / sampleRate); }
};

} // namespace

// --- shared state of the player object and its decode thread

struct MoviePlayer::Core : std::enable_shared_from_this<MoviePlayer::Core> {
    struct Seek {
        std::uint64_t id = 0;
        Duration target{};
        Duration toleranceBefore{};
        SeekCompletion completion;
    };

    // Fixed at creation.
    QString path;
    Options options;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<DispatchQueue> callbacks;
    // Fixed once opened: under the lock, since a player opening in the background fills them in on its decode
    // thread.
    Duration duration{};
    QSize size;
    double frameRate = 0;
    bool video = false;
    bool audio = false;

    mutable std::mutex mutex;
    std::condition_variable decoderWake;
    mutable std::condition_variable framesChanged;
    std::uint64_t wakeups = 0;
    bool stopping = false;

    MoviePlayerStatus status = MoviePlayerStatus::ReadyToPlay;
    std::string error;
    std::deque<std::string> errorLog;
    bool failurePosted = false;

    MediaClock clock;
    double requestedRate = 0;
    std::optional<Seek> seek;
    // The clock waits at rate 0 for the decoder to get ahead before it runs at requestedRate (see startClock),
    // since prerollSince on the scheduler's clock.
    bool prerolling = false;
    Instant prerollSince{};
    bool seekTaken = false;
    std::uint64_t seekCounter = 0;
    bool audioFlushWanted = false;

    std::deque<QueuedFrame> frames;
    bool videoEnded = false;
    std::shared_ptr<const PixelBuffer> lastHandedOut;

    std::uint64_t clockGeneration = 0;
    Scheduler::TimerId endTimer = 0;
    bool endTimerArmed = false;
    std::map<ObserverToken, std::shared_ptr<Observer>> observers;
    ObserverToken nextToken = 1;

    Statistics stats;

    Instant now() const { return scheduler->now(); }
    bool seeking() const { return seek.has_value(); }
    double effectiveRate() const { return seeking() ? 0.0 : clock.rate(); }

    // --- the clock's start (under the lock)

    // Enough is decoded ahead for the clock to run without the picture standing still: the queue is full, or no
    // more pictures come.
    bool prerolled() const {
        return !video || videoEnded || status != MoviePlayerStatus::ReadyToPlay ||
               int(frames.size()) >= options.framesAhead;
    }

    // Runs the clock at the rate asked for, from `at`. A clock that would start running from a decoder just
    // started (the file just opened, a seek just ended: `fresh`) before it is ahead waits at rate 0 until it is:
    // a fresh decoder starts slower than real time, and a clock started at once would outrun it and show its
    // first pictures for several frames each.
    void startClock(Instant at, bool fresh) {
        if (fresh && requestedRate > 0.0 && clock.rate() == 0.0 && !prerolled()) {
            prerolling = true;
            prerollSince = at;
            clock.setRate(0.0, at);
            return;
        }
        prerolling = false;
        clock.setRate(requestedRate, at);
    }

    // A waiting clock starts once the decoder is ahead, or once it has waited kLongestPreroll.
    void endPrerollWhenReady() {
        if (!prerolling || (!prerolled() && now() - prerollSince < kLongestPreroll))
            return;
        prerolling = false;
        clock.setRate(requestedRate, now());
        clockChanged(true);
    }

    void wakeDecoder() {
        ++wakeups;
        decoderWake.notify_all();
    }

    // --- callbacks (posted, never run under the lock)

    void postTime(const std::shared_ptr<Observer>& observer, Duration item) {
        callbacks->async([observer, item] {
            observer->run([item](Observer& o) {
                if (o.time)
                    o.time(toMediaTime(item));
            });
        });
    }

    void postEvent(MoviePlayerEvent event) {
        for (const auto& [token, observer] : observers) {
            if (!observer->event)
                continue;
            callbacks->async([observer = observer, event] {
                observer->run([event](Observer& o) {
                    if (o.event)
                        o.event(event);
                });
            });
        }
    }

    void postCompletion(SeekCompletion completion, bool finished, Duration reached) {
        if (!completion)
            return;
        callbacks->async([completion = std::move(completion), finished, reached] {
            completion(finished, toMediaTime(reached));
        });
    }

    // --- timers (under the lock)

    void armTimeObserver(ObserverToken token, Observer& observer) {
        if (observer.timerArmed) {
            scheduler->cancel(observer.timer);
            observer.timerArmed = false;
        }
        if (stopping || effectiveRate() <= 0.0)
            return;
        const Instant at = now();
        const Duration current = clock.itemAt(at);
        const Duration next = (current / observer.interval + 1) * observer.interval;
        if (next >= duration)
            return; // the end posts the last time
        const Instant when = clock.hostWhenReaching(next, at);
        if (when == kNever)
            return;
        std::weak_ptr<Core> weak = weak_from_this();
        const std::uint64_t generation = clockGeneration;
        observer.timer = scheduler->scheduleAt(when, [weak, token, generation] {
            if (auto core = weak.lock())
                core->onTick(token, generation);
        });
        observer.timerArmed = true;
    }

    void onTick(ObserverToken token, std::uint64_t generation) {
        std::lock_guard lock(mutex);
        if (stopping || generation != clockGeneration)
            return;
        auto it = observers.find(token);
        if (it == observers.end() || !it->second->time)
            return;
        it->second->timerArmed = false;
        postTime(it->second, clock.itemAt(now()));
        armTimeObserver(token, *it->second);
    }

    void armEnd() {
        if (endTimerArmed) {
            scheduler->cancel(endTimer);
            endTimerArmed = false;
        }
        if (stopping || effectiveRate() <= 0.0)
            return;
        const Instant when = clock.hostWhenReaching(duration, now());
        if (when == kNever)
            return;
        std::weak_ptr<Core> weak = weak_from_this();
        const std::uint64_t generation = clockGeneration;
        endTimer = scheduler->scheduleAt(when, [weak, generation] {
            if (auto core = weak.lock())
                core->onEnd(generation);
        });
        endTimerArmed = true;
    }

    void onEnd(std::uint64_t generation) {
        std::lock_guard lock(mutex);
        if (stopping || generation != clockGeneration)
            return;
        endTimerArmed = false;
        const Instant at = now();
        clock.jump(duration, at);
        clock.setRate(0.0, at);
        requestedRate = 0.0;
        clockChanged(true);
        postEvent(MoviePlayerEvent::PlayedToEnd);
    }

    // The clock changed: timers follow it, the sound starts afresh, and (when `jumped`) every time observer hears
    // the new time.
    void clockChanged(bool jumped) {
        ++clockGeneration;
        audioFlushWanted = true;
        armEnd();
        const Duration item = clock.itemAt(now());
        for (auto& [token, observer] : observers) {
            if (!observer->time)
                continue;
            if (jumped)
                postTime(observer, item);
            armTimeObserver(token, *observer);
        }
        wakeDecoder();
        framesChanged.notify_all();
    }

    // --- frames (under the lock)

    // Index of the pick for `item`: the newest frame at or before it, else the first.
    std::size_t pickIndex(Duration item) const {
        std::size_t pick = 0;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i].item <= item)
                pick = i;
        return pick;
    }

    // Lets go of the frames before the pick for `item`.
    void dropPassedFrames(Duration item) {
        if (frames.empty())
            return;
        const std::size_t pick = pickIndex(item);
        for (std::size_t i = 0; i < pick; ++i) {
            if (frames.front().frame.buffer() != lastHandedOut)
                ++stats.skippedFrames;
            frames.pop_front();
        }
        if (pick > 0)
            wakeDecoder();
    }

    void addFrame(QueuedFrame frame) {
        frames.push_back(std::move(frame));
        stats.mostQueuedFrames = std::max(stats.mostQueuedFrames, int(frames.size()));
        framesChanged.notify_all();
        if (!seeking())
            endPrerollWhenReady();
    }

    bool pickIsFinal(Duration item) const {
        if (status == MoviePlayerStatus::Opening)
            return stopping;
        if (stopping || status == MoviePlayerStatus::Failed || !video)
            return true;
        if (seeking())
            return false;
        if (videoEnded)
            return true;
        return std::any_of(frames.begin(), frames.end(), [&](const QueuedFrame& f) { return f.item > item; });
    }

    // --- opening in the background (under the lock)

    // The file is open: the seek or rate asked for while it opened is taken up now that the end is known.
    void opened() {
        status = MoviePlayerStatus::ReadyToPlay;
        clock = MediaClock(duration);
        const Instant at = now();
        if (seek) {
            seek->target = std::clamp(seek->target, Duration::zero(), duration);
            clock.jump(seek->target, at);
            clockChanged(false);
        } else {
            startClock(at, true);
            clockChanged(true);
        }
        postEvent(MoviePlayerEvent::ReadyToPlay);
    }

    // --- errors

    void noteError(std::string text) {
        std::lock_guard lock(mutex);
        ++stats.decodeErrors;
        errorLog.push_back(std::move(text));
        while (errorLog.size() > kErrorLogSize)
            errorLog.pop_front();
    }

    void fail(std::string text) {
        std::lock_guard lock(mutex);
        if (status == MoviePlayerStatus::Failed)
            return;
        status = MoviePlayerStatus::Failed;
        error = std::move(text);
        errorLog.push_back(error);
        while (errorLog.size() > kErrorLogSize)
            errorLog.pop_front();
        if (!failurePosted) {
            failurePosted = true;
            postEvent(MoviePlayerEvent::Failed);
        }
        // A failed read ends the pictures; a seek under way can no longer finish.
        videoEnded = true;
        if (seek) {
            postCompletion(std::move(seek->completion), false, clock.itemAt(now()));
            seek.reset();
        }
        requestedRate = 0.0;
        prerolling = false;
        clock.setRate(0.0, now());
        clockChanged(true);
    }
};

// --- the decode thread's own state: the file, the decoders, the converters and the sound output

namespace {

class Decoder {
public:
    movie::MediaInputPtr format;
    int videoIndex = -1;
    int audioIndex = -1;
    CodecPtr videoCodec;
    CodecPtr audioCodec;
    Duration startOffset{};
    // Why a track was left out, for the error log.
    std::vector<std::string> notes;
    std::unique_ptr<PixelBufferPool> pool;

    // Opens the file and the decoders of its tracks; the reason in `error` on failure. A track whose decoder does
    // not open is left out (noted in `notes`): the movie plays what opens.
    bool open(const QString& path, const MoviePlayer::Options& options, std::string& error) {
        quietLibraryLogs();
        if (options.willOpenFile)
            options.willOpenFile(path);
        format = movie::openMediaFile(path, error);
        if (!format) {
            error = "cannot open the movie: " + error;
            return false;
        }
        if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
            error = "cannot read the movie's tracks: " + avErrorText(found);
            return false;
        }
        if (format->start_time != AV_NOPTS_VALUE)
            startOffset = fromStreamTime(format->start_time, AVRational{1, AV_TIME_BASE});

        videoIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex >= 0 && (format->streams[videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
            videoIndex = -1;
        if (videoIndex >= 0 && !openCodec(videoIndex, videoCodec, std::max(1, options.decoderThreads))) {
            notes.push_back("the movie's pictures cannot be decoded");
            videoIndex = -1;
        }
        if (videoIndex < 0)
            videoIndex = -1;
        audioIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (audioIndex >= 0 && !openCodec(audioIndex, audioCodec, 1)) {
            notes.push_back("the movie's sound cannot be decoded");
            audioIndex = -1;
        }
        if (audioIndex < 0)
            audioIndex = -1;
        if (videoIndex < 0 && audioIndex < 0) {
            error = notes.empty() ? "the file holds no pictures and no sound" : notes.front();
            return false;
        }
        if (videoIndex >= 0) {
            const QSize frameSize = fittedToLargestPicture(QSize(videoCodec->width, videoCodec->height));
            if (!PixelBuffer::isValidSize(frameSize.width(), frameSize.height())) {
                error = "the movie's picture size cannot be shown";
                return false;
            }
        }
        // Sound is decoded only to be played.
        if (!options.playAudio) {
            audioCodec.reset();
            audioIndex = -1;
        }
        return true;
    }

    Duration duration() const {
        std::int64_t microseconds = std::max<std::int64_t>(format->duration, 0);
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* stream = format->streams[i];
            if (stream->duration > 0)
                microseconds = std::max(microseconds,
                                        av_rescale_q(stream->duration, stream->time_base, AVRational{1, AV_TIME_BASE}));
        }
        return fromStreamTime(microseconds, AVRational{1, AV_TIME_BASE});
    }

    double frameRate() const {
        if (videoIndex < 0)
            return 0;
        const AVStream* stream = format->streams[videoIndex];
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = stream->r_frame_rate;
        return (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 0.0;
    }

    // --- the thread

    void run(const std::shared_ptr<MoviePlayer::Core>& core) {
        frame.reset(av_frame_alloc());
        openAudio(*core);
        std::uint64_t seenWakeups = 0;
        for (;;) {
            Duration item{};
            double rate = 0;
            bool flush = false;
            bool seekStarts = false;
            bool needVideo = false;
            bool needAudio = false;
            {
                std::unique_lock lock(core->mutex);
                if (core->stopping)
                    break;
                if (core->seek && !core->seekTaken) {
                    core->seekTaken = true;
                    seekId = core->seek->id;
                    seekTarget = core->seek->target;
                    seekTolerance = core->seek->toleranceBefore;
                    core->videoEnded = false;
                    seekStarts = true;
                }
                if (core->audioFlushWanted) {
                    core->audioFlushWanted = false;
                    flush = true;
                }
                if (!core->seeking())
                    core->endPrerollWhenReady();
                item = core->clock.itemAt(core->now());
                rate = core->effectiveRate();
                const bool seekingNow = core->seeking();
                if (!seekingNow)
                    core->dropPassedFrames(item);
                const bool failed = core->status == MoviePlayerStatus::Failed;
                needVideo = !failed && videoIndex >= 0 && !videoDrained
                            && (seekId != 0 || int(core->frames.size()) < core->options.framesAhead);
                needAudio = !failed && playback && !audioDrained && seekId == 0 && !seekingNow
                            && audioEnd() < item + kAudioLead;
                if (!seekStarts && !flush && !needVideo && !needAudio) {
                    feedAudioUnlocked(lock, *core, item, rate);
                    if (core->wakeups == seenWakeups)
                        core->decoderWake.wait_for(lock, rate > 0.0 || core->prerolling ? kIdlePoll : kStoppedPoll);
                    seenWakeups = core->wakeups;
                    continue;
                }
            }
            if (flush && playback) {
                playback->flush();
                writtenUpTo.reset();
            }
            if (seekStarts) {
                startSeek(*core);
                continue;
            }
            if (needVideo)
                stepVideo(*core);
            else if (needAudio)
                stepAudio(*core);
            std::unique_lock lock(core->mutex);
            feedAudioUnlocked(lock, *core, core->clock.itemAt(core->now()), core->effectiveRate());
        }
    }

private:
    FramePtr frame;
    std::deque<PacketPtr> videoPackets;
    std::deque<PacketPtr> audioPackets;
    bool endOfFile = false;
    bool videoFlushSent = false;
    bool audioFlushSent = false;
    bool videoDrained = false;
    bool audioDrained = false;
    std::unique_ptr<SwsContext, SwsFree> scaler;
    int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1, scalerSpace = -1, scalerRange = -1;
    std::unique_ptr<SwrContext, SwrFree> resampler;
    std::unique_ptr<movie::AudioPlayback> playback;
    std::deque<AudioChunk> chunks;
    std::optional<Duration> writtenUpTo;
    Duration lastVideoItem{-1};
    // Where the video packets read since the last seek end, in item time.
    Duration lastVideoPacketEnd{Duration::min()};

    // The seek the decoder works on; 0 for none.
    std::uint64_t seekId = 0;
    Duration seekTarget{};
    Duration seekTolerance{};
    bool seekFirstFrame = false;
    FramePtr seekCandidate;

    bool openCodec(int index, CodecPtr& codec, int threads) {
        const AVStream* stream = format->streams[index];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            return false;
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) {
            codec.reset();
            return false;
        }
        codec->pkt_timebase = stream->time_base;
        codec->thread_count = kOneDecoderThread ? 1 : threads;
        // Also for pictures that grow mid-stream.
        codec->max_pixels = kLargestDecodedPixels;
        // A context that never opened must not be kept: flushing it at a seek would crash.
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
            codec.reset();
            return false;
        }
        return true;
    }

    void openAudio(MoviePlayer::Core& core) {
        if (audioIndex < 0)
            return;
        const int rate = audioCodec->sample_rate;
        const int channels = std::min(audioCodec->ch_layout.nb_channels, 2);
        if (rate <= 0 || channels <= 0)
            return;
        std::string error;
        playback = movie::AudioPlayback::open(core.options.audioServer, rate, channels, error);
        std::lock_guard lock(core.mutex);
        core.stats.audioOutputOpen = playback != nullptr;
    }

    Duration audioEnd() const { return chunks.empty() ? Duration::min() : chunks.back().end(); }

    // Reads one packet into its track's queue; notes the end of the file or fails the player on a read error.
    void readPacket(MoviePlayer::Core& core) {
        PacketPtr packet(av_packet_alloc());
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            endOfFile = true;
            if (const std::string missing = missingTail(); !missing.empty())
                core.fail(missing);
            return;
        }
        if (read < 0) {
            endOfFile = true;
            core.fail("reading the movie failed: " + avErrorText(read));
            return;
        }
        if (packet->stream_index == videoIndex) {
            const AVStream* stream = format->streams[videoIndex];
            if (packet->pts != AV_NOPTS_VALUE)
                lastVideoPacketEnd = std::max(lastVideoPacketEnd,
                                              fromStreamTime(packet->pts + std::max<std::int64_t>(packet->duration, 0),
                                                             stream->time_base) - startOffset);
            videoPackets.push_back(std::move(packet));
        }
        else if (packet->stream_index == audioIndex && playback)
            audioPackets.push_back(std::move(packet));
    }

    // At the end of the file: why the pictures stopped short of what the movie's index promised (a file cut while
    // it plays, say); empty when they did not.
    std::string missingTail() const {
        if (videoIndex < 0)
            return {};
        const AVStream* stream = format->streams[videoIndex];
        if (stream->duration <= 0)
            return {};
        const Duration promised = fromStreamTime(stream->duration, stream->time_base)
                                  + (stream->start_time != AV_NOPTS_VALUE
                                         ? fromStreamTime(stream->start_time, stream->time_base) - startOffset
                                         : Duration::zero());
        const double rate = frameRate();
        const Duration slack = rate > 0 ? Duration(std::int64_t(2e9 / rate)) : Duration(100ms);
        if (lastVideoPacketEnd + slack >= promised)
            return {};
        return "the movie's data ends before its last picture: the file is cut short";
    }

    // Feeds the video decoder one packet (or the end) and takes what it gives.
    void stepVideo(MoviePlayer::Core& core) {
        if (receiveVideo(core))
            return;
        if (videoPackets.empty() && !endOfFile) {
            readPacket(core);
            return;
        }
        if (!videoPackets.empty()) {
            const int sent = avcodec_send_packet(videoCodec.get(), videoPackets.front().get());
            if (sent == AVERROR(EAGAIN))
                return; // its output is taken first, on the next turn
            videoPackets.pop_front();
            if (sent < 0)
                core.noteError("a picture could not be decoded: " + avErrorText(sent));
        } else if (!videoFlushSent) {
            avcodec_send_packet(videoCodec.get(), nullptr);
            videoFlushSent = true;
        }
        receiveVideo(core);
    }

    // Takes every picture the decoder has ready; true when it gave any, or ended.
    bool receiveVideo(MoviePlayer::Core& core) {
        bool any = false;
        for (;;) {
            const int received = avcodec_receive_frame(videoCodec.get(), frame.get());
            if (received == AVERROR(EAGAIN))
                return any;
            if (received == AVERROR_EOF) {
                videoDrained = true;
                onVideoEnded(core);
                return true;
            }
            if (received < 0) {
                core.noteError("a picture could not be decoded: " + avErrorText(received));
                return any;
            }
            any = true;
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0)
                core.noteError("a picture was decoded from damaged data");
            const bool full = onVideoFrame(core);
            av_frame_unref(frame.get());
            if (full)
                return true; // the rest waits in the decoder until there is room
        }
    }

    Duration itemTimeOf(const AVFrame& decoded) {
        const AVStream* stream = format->streams[videoIndex];
        std::int64_t pts = decoded.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = decoded.pts;
        if (pts == AV_NOPTS_VALUE) {
            const double rate = frameRate();
            return lastVideoItem + (rate > 0 ? Duration(std::int64_t(1e9 / rate)) : Duration(1));
        }
        return fromStreamTime(pts, stream->time_base) - startOffset;
    }

    Duration frameDuration(const AVFrame& decoded) const {
        const AVStream* stream = format->streams[videoIndex];
        if (decoded.pkt_duration > 0)
            return fromStreamTime(decoded.pkt_duration, stream->time_base);
        const double rate = frameRate();
        return rate > 0 ? Duration(std::int64_t(1e9 / rate)) : Duration::zero();
    }

    // Takes one decoded picture; true when the frames waiting in the player have reached their bound.
    bool onVideoFrame(MoviePlayer::Core& core) {
        const Duration item = itemTimeOf(*frame);
        lastVideoItem = item;
        if (seekId == 0) {
            auto converted = convert(core, *frame, item);
            std::lock_guard lock(core.mutex);
            if (!converted.frame.isNull()) {
                ++core.stats.decodedFrames;
                core.addFrame(std::move(converted));
            }
            return int(core.frames.size()) >= core.options.framesAhead;
        }
        const bool first = seekFirstFrame;
        seekFirstFrame = false;
        if (item <= seekTarget) {
            seekCandidate.reset(av_frame_clone(frame.get()));
            if (first && seekTarget - item <= seekTolerance)
                finishSeek(core, item, nullptr);
            return false;
        }
        finishSeek(core, seekTarget, frame.get());
        return false;
    }

    void onVideoEnded(MoviePlayer::Core& core) {
        if (seekId != 0)
            finishSeek(core, seekTarget, nullptr);
        std::lock_guard lock(core.mutex);
        core.videoEnded = true;
        core.framesChanged.notify_all();
        core.endPrerollWhenReady();
    }

    // Converts a decoded picture into a pooled BGRA frame, shrunk to fit within the largest frame.
    QueuedFrame convert(MoviePlayer::Core& core, const AVFrame& decoded, Duration item) {
        const int width = decoded.width;
        const int height = decoded.height;
        const QSize out = fittedToLargestPicture(QSize(width, height));
        if (!pool || pool->width() != out.width() || pool->height() != out.height()) {
            if (!PixelBuffer::isValidSize(out.width(), out.height()))
                return {};
            PixelBufferPool::Options poolOptions;
            poolOptions.maxOutstanding = core.options.framesAhead + 4;
            poolOptions.scheduler = core.scheduler;
            pool = std::make_unique<PixelBufferPool>(out.width(), out.height(), poolOptions);
        }
        const int space = decoded.colorspace == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT709 : decoded.colorspace;
        const int range = decoded.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        if (!scaler || scalerWidth != width || scalerHeight != height || scalerFormat != decoded.format
            || scalerSpace != space || scalerRange != range) {
            scaler.reset(sws_getContext(width, height, AVPixelFormat(decoded.format), out.width(), out.height(),
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler) {
                core.noteError("a picture's format cannot be converted");
                return {};
            }
            scalerWidth = width;
            scalerHeight = height;
            scalerFormat = decoded.format;
            scalerSpace = space;
            scalerRange = range;
            const int* coefficients = sws_getCoefficients(space);
            const int* full = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(scaler.get(), coefficients, range, full, 1, 0, 1 << 16, 1 << 16);
        }
        std::shared_ptr<PixelBuffer> buffer = pool->create();
        std::uint8_t* target[4] = {buffer->data(), nullptr, nullptr, nullptr};
        int targetStride[4] = {buffer->bytesPerRow(), 0, 0, 0};
        sws_scale(scaler.get(), decoded.data, decoded.linesize, 0, height, target, targetStride);
        return QueuedFrame{item, VideoFrame(std::move(buffer), toMediaTime(item), toMediaTime(frameDuration(decoded)))};
    }

    // --- seeking

    void startSeek(MoviePlayer::Core& core) {
        videoPackets.clear();
        audioPackets.clear();
        chunks.clear();
        writtenUpTo.reset();
        if (playback)
            playback->flush();
        seekCandidate.reset();
        seekFirstFrame = true;
        const std::int64_t position =
            av_rescale_q((seekTarget + startOffset).count(), AVRational{1, kNanoTimescale}, AVRational{1, AV_TIME_BASE});
        const int sought = avformat_seek_file(format.get(), -1, INT64_MIN, position, position, 0);
        if (sought < 0) {
            // Fall back to the start: decoding forward from there always reaches the target.
            avformat_seek_file(format.get(), -1, INT64_MIN, 0, 0, 0);
        }
        if (videoCodec)
            avcodec_flush_buffers(videoCodec.get());
        if (audioCodec)
            avcodec_flush_buffers(audioCodec.get());
        endOfFile = false;
        lastVideoPacketEnd = Duration::min();
        videoFlushSent = audioFlushSent = false;
        videoDrained = audioDrained = false;
        if (videoIndex < 0)
            finishSeek(core, seekTarget, nullptr);
    }

    // Ends the seek at `reached`: the candidate picture (at or before the target) and `next` become the first
    // frames, unless a later seek has replaced this one meanwhile.
    void finishSeek(MoviePlayer::Core& core, Duration reached, const AVFrame* next) {
        std::vector<QueuedFrame> ready;
        if (seekCandidate)
            ready.push_back(convert(core, *seekCandidate, itemTimeOf(*seekCandidate)));
        if (next)
            ready.push_back(convert(core, *next, itemTimeOf(*next)));
        seekCandidate.reset();
        const std::uint64_t id = seekId;
        seekId = 0;
        std::lock_guard lock(core.mutex);
        if (!core.seek || core.seek->id != id)
            return; // replaced: the newer seek starts on the next turn
        // The pictures from before the seek were shown while it ran; the new ones replace them.
        core.frames.clear();
        for (auto& queued : ready)
            if (!queued.frame.isNull()) {
                ++core.stats.decodedFrames;
                core.addFrame(std::move(queued));
            }
        const Instant at = core.now();
        MoviePlayer::SeekCompletion completion = std::move(core.seek->completion);
        core.seek.reset();
        core.clock.jump(reached, at);
        core.clock.setRate(0.0, at);
        core.startClock(at, true);
        core.postCompletion(std::move(completion), true, reached);
        core.clockChanged(true);
    }

    // --- sound

    void stepAudio(MoviePlayer::Core& core) {
        if (receiveAudio(core))
            return;
        if (audioPackets.empty() && !endOfFile) {
            readPacket(core);
            return;
        }
        if (!audioPackets.empty()) {
            const int sent = avcodec_send_packet(audioCodec.get(), audioPackets.front().get());
            if (sent == AVERROR(EAGAIN))
                return;
            audioPackets.pop_front();
            if (sent < 0)
                core.noteError("sound could not be decoded: " + avErrorText(sent));
        } else if (!audioFlushSent) {
            avcodec_send_packet(audioCodec.get(), nullptr);
            audioFlushSent = true;
        }
        receiveAudio(core);
    }

    bool receiveAudio(MoviePlayer::Core& core) {
        bool any = false;
        for (;;) {
            const int received = avcodec_receive_frame(audioCodec.get(), frame.get());
            if (received == AVERROR(EAGAIN))
                return any;
            if (received == AVERROR_EOF) {
                audioDrained = true;
                return true;
            }
            if (received < 0) {
                core.noteError("sound could not be decoded: " + avErrorText(received));
                return any;
            }
            any = true;
            onAudioFrame();
            av_frame_unref(frame.get());
        }
    }

    void onAudioFrame() {
        if (!playback)
            return;
        if (!resampler) {
            AVChannelLayout out{};
            av_channel_layout_default(&out, playback->channelCount());
            SwrContext* raw = nullptr;
            if (swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, playback->sampleRate(), &frame->ch_layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0
                || swr_init(raw) < 0) {
                swr_free(&raw);
                playback.reset();
                return;
            }
            resampler.reset(raw);
        }
        AudioChunk chunk;
        chunk.sampleRate = playback->sampleRate();
        chunk.channelCount = playback->channelCount();
        const AVStream* stream = format->streams[audioIndex];
        std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = frame->pts;
        chunk.start = pts == AV_NOPTS_VALUE ? std::max(audioEnd(), Duration::zero())
                                            : fromStreamTime(pts, stream->time_base) - startOffset;
        const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (capacity <= 0)
            return;
        chunk.samples.resize(std::size_t(capacity) * std::size_t(chunk.channelCount));
        auto* out = reinterpret_cast<std::uint8_t*>(chunk.samples.data());
        const int converted = swr_convert(resampler.get(), &out, capacity,
                                          const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted <= 0)
            return;
        chunk.samples.resize(std::size_t(converted) * std::size_t(chunk.channelCount));
        chunks.push_back(std::move(chunk));
    }

    // Writes the sound that is due: what lies before the clock's time plus the lead, from where the last write
    // ended (or from the clock's time after a flush). Only at rate 1; at other rates what the clock passes is
    // dropped. The lock is let go while writing.
    void feedAudioUnlocked(std::unique_lock<std::mutex>& lock, MoviePlayer::Core& core, Duration item, double rate) {
        if (!playback)
            return;
        while (!chunks.empty() && chunks.front().end() <= item)
            chunks.pop_front();
        if (rate != 1.0)
            return;
        std::int64_t written = 0;
        lock.unlock();
        while (!chunks.empty() && chunks.front().start < item + kAudioLead) {
            const AudioChunk& chunk = chunks.front();
            const Duration from = writtenUpTo ? std::max(*writtenUpTo, chunk.start) : std::max(item, chunk.start);
            const auto skip = std::size_t(std::max<std::int64_t>(
                0, (from - chunk.start).count() * chunk.sampleRate / kNanoTimescale));
            if (skip < chunk.frameCount()) {
                const std::size_t count = chunk.frameCount() - skip;
                if (!playback->write(chunk.samples.data() + skip * std::size_t(chunk.channelCount), count)) {
                    playback.reset();
                    chunks.clear();
                    break;
                }
                written += std::int64_t(count);
            }
            writtenUpTo = chunk.end();
            chunks.pop_front();
        }
        lock.lock();
        core.stats.audioFramesPlayed += written;
        if (!playback)
            core.stats.audioOutputOpen = false;
    }
};

void nameThisThread() { pthread_setname_np(pthread_self(), MoviePlayer::kDecodeThreadName); }

// What the open file says of itself; the caller holds the lock or has the core to itself.
void takeValuesOf(MoviePlayer::Core& core, const Decoder& decoder) {
    for (const std::string& note : decoder.notes)
        core.errorLog.push_back(note);
    core.duration = decoder.duration();
    core.clock = MediaClock(core.duration);
    core.video = decoder.videoIndex >= 0;
    core.audio = av_find_best_stream(decoder.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    if (core.video)
        core.size = QSize(decoder.videoCodec->width, decoder.videoCodec->height);
    core.frameRate = decoder.frameRate();
}

} // namespace

// --- the player

std::shared_ptr<MoviePlayer> MoviePlayer::create(const QString& path) { return create(path, Options()); }

std::shared_ptr<MoviePlayer> MoviePlayer::create(const QString& path, std::shared_ptr<Scheduler> scheduler) {
    Options options;
    options.scheduler = std::move(scheduler);
    return create(path, std::move(options));
}

std::shared_ptr<MoviePlayer> MoviePlayer::create(const QString& path, Options options) {
    auto core = std::make_shared<Core>();
    core->path = path;
    core->options = options;
    core->options.framesAhead = std::max(1, options.framesAhead);
    core->scheduler = options.scheduler ? options.scheduler : Scheduler::defaultScheduler();
    core->callbacks = options.callbackQueue ? options.callbackQueue : DispatchQueue::main();

    auto decoder = std::make_unique<Decoder>();
    const bool background = core->options.openInBackground;
    if (background) {
        core->status = MoviePlayerStatus::Opening;
    } else {
        std::string error;
        if (!decoder->open(path, core->options, error)) {
            core->status = MoviePlayerStatus::Failed;
            core->error = error;
            return std::shared_ptr<MoviePlayer>(new MoviePlayer(core));
        }
        takeValuesOf(*core, *decoder);
    }

    {
        std::lock_guard lock(decodeThreads().mutex);
        ++decodeThreads().live;
    }
    // Detached: the thread owns the decoder and a share of the core, and ends on its own once the player is
    // released, so letting a player go never waits for a decode in progress.
    std::thread([core, decoder = std::move(decoder), background]() mutable {
        nameThisThread();
        bool opened = true;
        if (background) {
            std::string error;
            opened = decoder->open(core->path, core->options, error);
            if (opened) {
                std::lock_guard lock(core->mutex);
                takeValuesOf(*core, *decoder);
                if (!core->stopping)
                    core->opened();
            } else {
                core->fail(error);
            }
        }
        if (opened)
            decoder->run(core);
        decoder.reset();
        core.reset();
        DecodeThreads& threads = decodeThreads();
        std::lock_guard lock(threads.mutex);
        --threads.live;
        threads.changed.notify_all();
    }).detach();
    return std::shared_ptr<MoviePlayer>(new MoviePlayer(core));
}

MoviePlayer::MoviePlayer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

MoviePlayer::~MoviePlayer() {
    std::vector<std::shared_ptr<Observer>> observers;
    std::optional<Core::Seek> seek;
    Duration now{};
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        ++core_->clockGeneration;
        if (core_->endTimerArmed)
            core_->scheduler->cancel(core_->endTimer);
        for (auto& [token, observer] : core_->observers) {
            if (observer->timerArmed)
                core_->scheduler->cancel(observer->timer);
            observers.push_back(observer);
        }
        core_->observers.clear();
        seek = std::move(core_->seek);
        core_->seek.reset();
        now = core_->clock.itemAt(core_->now());
        core_->frames.clear();
        core_->wakeDecoder();
        core_->framesChanged.notify_all();
    }
    if (seek)
        core_->postCompletion(std::move(seek->completion), false, now);
    for (auto& observer : observers)
        observer->remove();
}

MoviePlayerStatus MoviePlayer::status() const {
    std::lock_guard lock(core_->mutex);
    return core_->status;
}

std::string MoviePlayer::errorText() const {
    std::lock_guard lock(core_->mutex);
    return core_->error;
}

std::vector<std::string> MoviePlayer::errorLog() const {
    std::lock_guard lock(core_->mutex);
    return {core_->errorLog.begin(), core_->errorLog.end()};
}

MediaTime MoviePlayer::duration() const {
    std::lock_guard lock(core_->mutex);
    return toMediaTime(core_->duration);
}

QSize MoviePlayer::naturalSize() const {
    std::lock_guard lock(core_->mutex);
    return core_->size;
}

double MoviePlayer::nominalFrameRate() const {
    std::lock_guard lock(core_->mutex);
    return core_->frameRate;
}

bool MoviePlayer::hasVideo() const {
    std::lock_guard lock(core_->mutex);
    return core_->video;
}

bool MoviePlayer::hasAudio() const {
    std::lock_guard lock(core_->mutex);
    return core_->audio;
}

void MoviePlayer::setRate(double rate) {
    if (!std::isfinite(rate) || rate < 0.0)
        rate = 0.0;
    std::lock_guard lock(core_->mutex);
    if (core_->status == MoviePlayerStatus::Failed || core_->stopping)
        return;
    const bool wasRunning = core_->effectiveRate() > 0.0;
    if (rate == core_->requestedRate)
        return;
    core_->requestedRate = rate;
    if (core_->seeking() || core_->status == MoviePlayerStatus::Opening)
        return; // taken up when the seek ends, or once the file is open
    if (core_->prerolling && rate > 0.0)
        return; // the waiting clock starts at the new rate
    core_->startClock(core_->now(), false);
    const bool running = core_->effectiveRate() > 0.0;
    core_->clockChanged(wasRunning != running);
}

double MoviePlayer::rate() const {
    std::lock_guard lock(core_->mutex);
    return core_->requestedRate;
}

MediaTime MoviePlayer::currentTime() const {
    std::lock_guard lock(core_->mutex);
    return toMediaTime(core_->clock.itemAt(core_->now()));
}

MediaTime MoviePlayer::itemTimeForHostTime(MediaTime hostTime) const {
    std::lock_guard lock(core_->mutex);
    return toMediaTime(core_->clock.itemAt(toInstant(hostTime)));
}

void MoviePlayer::seek(MediaTime target, SeekCompletion completion) {
    seek(target, MediaTime::zero(), MediaTime::zero(), std::move(completion));
}

void MoviePlayer::seek(MediaTime target, MediaTime toleranceBefore, MediaTime /*toleranceAfter*/,
                       SeekCompletion completion) {
    std::lock_guard lock(core_->mutex);
    const Duration now = core_->clock.itemAt(core_->now());
    if (core_->stopping || core_->status == MoviePlayerStatus::Failed
        || !(target.isNumeric() || target.isPositiveInfinity() || target.isNegativeInfinity())) {
        core_->postCompletion(std::move(completion), false, now);
        return;
    }
    // While the file opens the end is not known: the target is held within the movie once it is.
    const bool opening = core_->status == MoviePlayerStatus::Opening;
    const Duration end = opening ? Duration::max() : core_->duration;
    Duration item;
    if (target.isPositiveInfinity())
        item = end;
    else if (target.isNegativeInfinity())
        item = Duration::zero();
    else
        item = std::clamp(toDuration(target), Duration::zero(), end);
    Duration tolerance = Duration::zero();
    if (toleranceBefore.isPositiveInfinity())
        tolerance = Duration::max();
    else if (toleranceBefore.isNumeric())
        tolerance = std::max(Duration::zero(), toDuration(toleranceBefore));

    if (core_->seek)
        core_->postCompletion(std::move(core_->seek->completion), false, now);
    core_->seek = Core::Seek{++core_->seekCounter, item, tolerance, std::move(completion)};
    core_->seekTaken = false;
    if (opening)
        return;
    const Instant at = core_->now();
    core_->prerolling = false;
    core_->clock.setRate(0.0, at);
    core_->clock.jump(item, at);
    core_->clockChanged(false);
}

MoviePlayer::ObserverToken MoviePlayer::addPeriodicTimeObserver(Duration interval, TimeCallback callback) {
    auto observer = std::make_shared<Observer>();
    observer->time = std::move(callback);
    observer->interval = interval > Duration::zero() ? interval : kDefaultInterval;
    std::lock_guard lock(core_->mutex);
    const ObserverToken token = core_->nextToken++;
    if (core_->stopping)
        return token;
    core_->observers.emplace(token, observer);
    core_->armTimeObserver(token, *observer);
    return token;
}

MoviePlayer::ObserverToken MoviePlayer::addEventObserver(EventCallback callback) {
    auto observer = std::make_shared<Observer>();
    observer->event = std::move(callback);
    std::lock_guard lock(core_->mutex);
    const ObserverToken token = core_->nextToken++;
    if (!core_->stopping)
        core_->observers.emplace(token, observer);
    return token;
}

void MoviePlayer::removeTimeObserver(ObserverToken token) {
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(core_->mutex);
        auto it = core_->observers.find(token);
        if (it == core_->observers.end())
            return;
        observer = it->second;
        if (observer->timerArmed)
            core_->scheduler->cancel(observer->timer);
        observer->timerArmed = false;
        core_->observers.erase(it);
    }
    observer->remove();
}

VideoFrame MoviePlayer::frameForHostTime(MediaTime hostTime) {
    std::lock_guard lock(core_->mutex);
    if (core_->frames.empty())
        return {};
    const Duration item = core_->clock.itemAt(toInstant(hostTime));
    if (!core_->seeking())
        core_->dropPassedFrames(item);
    const VideoFrame picked = core_->frames[core_->pickIndex(item)].frame;
    core_->lastHandedOut = picked.buffer();
    return picked;
}

bool MoviePlayer::hasNewFrameForHostTime(MediaTime hostTime) const {
    std::lock_guard lock(core_->mutex);
    if (core_->frames.empty())
        return false;
    const Duration item = core_->clock.itemAt(toInstant(hostTime));
    return core_->frames[core_->pickIndex(item)].frame.buffer() != core_->lastHandedOut;
}

bool MoviePlayer::isWaitingToPlay() const {
    std::lock_guard lock(core_->mutex);
    if (core_->requestedRate <= 0.0 || core_->stopping || core_->status == MoviePlayerStatus::Failed)
        return false;
    return core_->status == MoviePlayerStatus::Opening || core_->seeking() || core_->prerolling;
}

bool MoviePlayer::isBehind(MediaTime hostTime) const {
    std::lock_guard lock(core_->mutex);
    if (!core_->video || core_->effectiveRate() <= 0.0 || core_->status != MoviePlayerStatus::ReadyToPlay)
        return false;
    const Duration item = core_->clock.itemAt(toInstant(hostTime));
    if (item >= core_->duration)
        return false;
    if (core_->frames.empty())
        return !core_->videoEnded;
    const std::size_t pick = core_->pickIndex(item);
    const QueuedFrame& shown = core_->frames[pick];
    if (shown.item > item || (core_->videoEnded && pick + 1 == core_->frames.size()))
        return false;
    const MediaTime length = shown.frame.duration();
    const Duration lasts = length.isNumeric() && length > MediaTime::zero()
                               ? toDuration(length)
                               : (core_->frameRate > 0 ? secondsToDuration(1.0 / core_->frameRate) : Duration::max());
    return item >= saturatingAdd(shown.item, lasts) && pick + 1 == core_->frames.size();
}

bool MoviePlayer::waitForFrame(MediaTime hostTime, std::chrono::milliseconds timeout) const {
    const Instant host = toInstant(hostTime);
    std::unique_lock lock(core_->mutex);
    return core_->framesChanged.wait_for(lock, timeout,
                                         [&] { return core_->pickIsFinal(core_->clock.itemAt(host)); });
}

MoviePlayer::Statistics MoviePlayer::statistics() const {
    std::lock_guard lock(core_->mutex);
    Statistics stats = core_->stats;
    stats.queuedFrames = int(core_->frames.size());
    return stats;
}

bool MoviePlayer::waitForDecodeThreadsToEnd(std::chrono::milliseconds timeout) {
    DecodeThreads& threads = decodeThreads();
    std::unique_lock lock(threads.mutex);
    return threads.changed.wait_for(lock, timeout, [&] { return threads.live == 0; });
}

int MoviePlayer::liveDecodeThreads() {
    std::lock_guard lock(decodeThreads().mutex);
    return decodeThreads().live;
}

} // namespace platform

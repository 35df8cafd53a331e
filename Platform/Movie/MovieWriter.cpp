#include "Platform/Movie/MovieWriter.h"

#include "Platform/Movie/FFmpegHandles.h"
#include "Platform/Movie/FileSyncer.h"
#include "Platform/Movie/MovieFile.h"
#include "Platform/Movie/MovieFinishing.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

namespace {

// The movie's video clock: 90 kHz, the usual video track timescale; host times in milliseconds map onto it exactly.
constexpr int kVideoTimescale = 90000;
// Input frames of silence made at a time when a gap is filled.
constexpr int kSilenceChunkFrames = 4096;
// The largest distance between a buffer's time and where the samples so far end that is taken as continuous.
constexpr double kMaxAudioTolerance = 1.0 / 30.0;
// The smallest such distance: host times rounded to milliseconds move each end of a buffer by up to 1 ms.
constexpr double kMinAudioTolerance = 0.002;
// A frame this far after the frame before it (or the first one after the session start) carries a broken time: taking
// it would stretch the movie and leave every later frame "before the frame before".
constexpr std::int64_t kMaxVideoJump = std::int64_t(3600) * kVideoTimescale;
// An audio gap longer than this is filled with silence only when the buffer does not lie further than
// kMaxAudioLead past the latest frame: a source that comes back after a long pause is put in place, a broken time
// hours or years ahead is dropped instead of stalling the worker on the silence before it.
constexpr double kMaxAudioGap = 600.0;
constexpr double kMaxAudioLead = 10.0;
// libx264's speed preset. 1080p at 30 fps on two cores beside capture and composition leaves the writer about a
// third of them: "ultrafast" needs about 25 ms of CPU per frame there (conversion included), "superfast" about 45.
// Its files are larger (CABAC and the in-loop tools are off), which a local recording can afford. No tune:
// "zerolatency" slices each frame across threads and stalls the worker per frame, which drops frames under load.
constexpr const char* kVideoPreset = "ultrafast";
// The movie is written in fragments of at most this long (microseconds), each handed to the file as it is made: a
// process killed part way leaves a movie that plays up to about this long before the kill. Each fragment costs a
// few hundred bytes of index.
constexpr const char* kFragmentDuration = "500000";
// Seconds between key frames: a fragment cut off by a kill loses at most what follows the last key frame before it
// in players that start there, and a player seeks in steps of this.
constexpr double kKeyFrameInterval = 1.0;
// The longest (microseconds) the muxer holds one track's packets waiting for another's: a track that gets nothing
// (a stalled microphone) would otherwise hold every fragment back for its default of 10 s. A fragment keeps each
// track's samples in one run whatever the order they came in, and the ordinary movie is interleaved again when it
// is made, so waiting less costs nothing; the video of a movie cut off lags what was appended by at most this, the
// fragment's length and the encoder's few frames.
constexpr std::int64_t kMaxInterleaveDelta = 250'000;
// Seconds an audio track may lag the end of the latest frame before silence carries it on to that far behind: the
// fragments keep coming with sound and picture while a source gives nothing. Sources deliver behind the clock by
// their latency (tens of milliseconds), and the capture takes a buffer that arrives more than a second past its
// place beyond that latency as samples lost (it starts its line again from the arrival): a buffer this late is never
// one a source still delivers in time, so no sample is put over by silence. A source that comes back lands after
// the silence at its own time, a gap before it filled as any other; sound handed over ahead of the clock never lags.
constexpr double kSilenceLag = 1.5;
// The longest a fragment handed to the file waits before a sync puts it on the disk: a power cut loses what was
// appended in about the last fragment, the interleaving and this, well within 2 s. Each sync writes the few hundred
// kilobytes since the last one; once a second keeps that far from the worker's path.
constexpr std::chrono::milliseconds kSyncInterval{1000};

using ffmpeg::avErrorText;
using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::quietLibraryLogs;
using ffmpeg::SwrPtr;
using detail::ExclusiveFile;

std::string describe(const char* what, int error) { return std::string(what) + ": " + avErrorText(error); }

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

struct VideoItem {
    VideoFrame frame;
    std::int64_t pts = 0;      // 90 kHz ticks from the session start
    std::int64_t duration = 0; // 90 kHz ticks
};

struct AudioItem {
    AudioBuffer buffer;
    double start = 0; // seconds from the session start
};

} // namespace

struct MovieWriter::Impl {
    struct VideoTrack {
        CodecContextPtr encoder;
        AVStream* stream = nullptr;
        FramePtr picture;
        // Frames with a side of 1, repeated to the picture's size before they are converted.
        std::vector<std::uint8_t> padded;
        // Durations by presentation time: the encoder hands packets back without them.
        std::map<std::int64_t, std::int64_t> durations;
    };

    struct AudioTrack {
        CodecContextPtr encoder;
        AVStream* stream = nullptr;
        SwrPtr resampler;
        AudioFormat inputFormat;
        FifoPtr fifo;
        FramePtr frame;
        std::vector<std::vector<float>> scratch;
        std::vector<std::byte> silence;
        std::int64_t samplesEncoded = 0;
        // Where, in seconds from the session start, the input written so far ends.
        double inputEnd = 0;
    };

    // Guarded by mutex.
    mutable std::mutex mutex;
    std::deque<VideoItem> videoQueue;
    std::vector<std::deque<AudioItem>> audioQueues;
    bool drainScheduled = false;
    bool finishCalled = false;
    bool sessionStarted = false;
    MediaTime sessionStart;
    // Host time the sound ends at (endSession()); not numeric while none was named.
    MediaTime sessionEnd;
    std::int64_t lastVideoPts = std::numeric_limits<std::int64_t>::min();
    std::int64_t lastVideoDuration = kVideoTimescale / 30;
    // How long the last frame is shown: its length, but for a first frame begun before the start, what is left of it.
    // The video ends at lastVideoPts + lastVideoShown.
    std::int64_t lastVideoShown = 0;
    MovieWriterFailure failure;
    std::string finishingErrorText;
    Statistics statistics;

    std::atomic<MovieWriterStatus> status{MovieWriterStatus::Unknown};
    std::shared_ptr<DispatchQueue> queue;

    // The worker's, after creation (and the destructor's).
    std::unique_ptr<ExclusiveFile> file;
    // Puts the file's bytes on the disk off the worker, on `syncQueue`. Thread-safe.
    std::shared_ptr<detail::FileSyncer> syncer;
    std::shared_ptr<DispatchQueue> syncQueue;
    AVFormatContext* format = nullptr;
    VideoTrack video;
    std::vector<AudioTrack> audio;
    PacketPtr packet;
    bool finished = false;

    // Why the completed movie was left in fragments; empty when it was made ordinary. The worker's.
    std::string finishingError;
    // Called once when the writer fails. Guarded by mutex.
    std::function<void(const std::string&)> failureHandler;

    // `audioEnd`: seconds from the session start after which no audio is copied; none for all of it.
    std::string makeOrdinary(std::optional<double> audioEnd) const {
        const std::string& path = file->path();
        // Not blocking: a FIFO put at the path would hold the open, and the stop with it, until something wrote to it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return std::string("cannot read the movie back: ") + std::strerror(errno);
        std::string error;
        if (!file->isOwnFile(fd))
            error = "the movie was moved away while it was being written";
        else
            error = detail::makeOrdinary(fd, path, audioEnd);
        ::close(fd);
        return error;
    }

    void setUpVideoTrack(const MovieVideoTrackSettings& settings);
    void setUpAudioTrack(int index, const MovieAudioTrackSettings& settings);

    ~Impl() {
        // A movie let go unfinished: what reached the file goes on the disk, off this thread.
        if (syncer)
            syncer->release();
        if (format)
            avformat_free_context(format);
    }

    // Hands FFmpeg's buffer to the file where the muxer has written whole boxes; new bytes are synced in time. The
    // first error met while writing, or 0.
    int commitFile() {
        bool grew = false;
        const int result = file->commit(grew);
        if (grew && syncer)
            syncer->written();
        return result;
    }

    // On the worker, once nothing more is encoded.
    void releaseCodecs() {
        video.encoder.reset();
        video.picture.reset();
        video.padded = {};
        for (AudioTrack& track : audio) {
            track.encoder.reset();
            track.resampler.reset();
            track.fifo.reset();
            track.frame.reset();
        }
    }

    // Every packet the encoder has ready, into the container. An error text, or empty.
    std::string writePackets(AVCodecContext* encoder, AVStream* stream, VideoTrack* videoTrack) {
        for (;;) {
            const int result = avcodec_receive_packet(encoder, packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return {};
            if (result < 0)
                return describe("encoding failed", result);
            if (videoTrack) {
                const auto found = videoTrack->durations.find(packet->pts);
                if (found != videoTrack->durations.end()) {
                    packet->duration = found->second;
                    videoTrack->durations.erase(found);
                }
            }
            // The AAC encoder's priming comes before time zero, which a fragment without an edit list cannot say:
            // it is written from zero, so the sound of a movie cut off lags by the priming (23 ms), and the
            // ordinary movie made at the end puts it back before zero (MovieFinishing.cpp).
            if (!videoTrack && encoder->initial_padding > 0) {
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts += encoder->initial_padding;
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts += encoder->initial_padding;
            }
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet.get());
            if (written < 0)
                return describe("cannot write the movie", written);
            // The muxer holds a fragment until it is complete; once handed over, it goes to the file at once, and
            // a write that failed (a full disk) fails the movie now, not at its end.
            if (const int flushed = commitFile(); flushed < 0)
                return describe("cannot write the movie", flushed);
        }
    }

    std::string encodeVideo(const VideoItem& item) {
        const PixelBuffer& pixels = *item.frame.buffer();
        AVFrame& picture = *video.picture;
        int result = av_frame_make_writable(&picture);
        if (result < 0)
            return describe("no picture for the encoder", result);
        const std::uint8_t* source = pixels.data();
        int sourceStride = pixels.bytesPerRow();
        if (pixels.width() < picture.width || pixels.height() < picture.height) {
            // A side of 1: its one column or row is repeated.
            const std::size_t rowBytes = std::size_t(picture.width) * 4;
            video.padded.resize(rowBytes * std::size_t(picture.height));
            for (int y = 0; y < picture.height; ++y) {
                const std::uint8_t* from = pixels.data() + std::size_t(std::min(y, pixels.height() - 1)) *
                                                               std::size_t(pixels.bytesPerRow());
                for (int x = 0; x < picture.width; ++x)
                    std::memcpy(&video.padded[std::size_t(y) * rowBytes + std::size_t(x) * 4],
                                from + std::size_t(std::min(x, pixels.width() - 1)) * 4, 4);
            }
            source = video.padded.data();
            sourceStride = int(rowBytes);
        }
        convertBgraTo420(source, sourceStride, picture.width, picture.height, picture.data[0], picture.linesize[0],
                         picture.data[1], picture.linesize[1], picture.data[2], picture.linesize[2]);
        video.picture->pts = item.pts;
        video.durations[item.pts] = item.duration;
        result = avcodec_send_frame(video.encoder.get(), video.picture.get());
        if (result < 0)
            return describe("the video encoder refused a frame", result);
        return writePackets(video.encoder.get(), video.stream, &video);
    }

    // (Re)makes the track's resampler for input of `format`, first passing on what the old one still holds.
    std::string prepareResampler(AudioTrack& track, const AudioFormat& format) {
        if (track.resampler && track.inputFormat == format)
            return {};
        if (track.resampler) {
            std::string error = convert(track, nullptr, 0);
            if (!error.empty())
                return error;
        }
        AVChannelLayout inLayout{};
        av_channel_layout_default(&inLayout, format.channelCount);
        const AVSampleFormat inSampleFormat =
            format.sampleFormat == AudioSampleFormat::Int16Interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
        SwrContext* resampler = nullptr;
        int result = swr_alloc_set_opts2(&resampler, &track.encoder->ch_layout, AV_SAMPLE_FMT_FLTP,
                                         MovieAudioTrackSettings::kSampleRate, &inLayout, inSampleFormat,
                                         format.sampleRate, 0, nullptr);
        SwrPtr owned(resampler);
        // Channel counts without a usual speaker layout (9, 32...) cannot be rematrixed by position: every channel
        // of the track gets the mean of all the source's.
        if (result >= 0 && format.channelCount > 2 && inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
            const int outputs = track.encoder->ch_layout.nb_channels;
            std::vector<double> matrix(std::size_t(outputs) * std::size_t(format.channelCount),
                                       1.0 / format.channelCount);
            result = swr_set_matrix(resampler, matrix.data(), format.channelCount);
        }
        if (result >= 0)
            result = swr_init(resampler);
        av_channel_layout_uninit(&inLayout);
        if (result < 0)
            return describe("cannot convert the audio", result);
        track.resampler = std::move(owned);
        track.inputFormat = format;
        track.silence.assign(std::size_t(kSilenceChunkFrames) * std::size_t(format.bytesPerFrame()),
                             std::byte{0});
        return {};
    }

    // Resamples `frames` input frames (null data: drains the resampler) into the track's FIFO.
    std::string convert(AudioTrack& track, const std::byte* data, int frames) {
        const int capacity = swr_get_out_samples(track.resampler.get(), frames);
        if (capacity < 0)
            return describe("cannot convert the audio", capacity);
        if (capacity == 0)
            return {};
        std::vector<std::uint8_t*> planes;
        for (auto& plane : track.scratch) {
            if (plane.size() < std::size_t(capacity))
                plane.resize(std::size_t(capacity));
            planes.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
        }
        const auto* input = reinterpret_cast<const std::uint8_t*>(data);
        const int converted =
            swr_convert(track.resampler.get(), planes.data(), capacity, data ? &input : nullptr, data ? frames : 0);
        if (converted < 0)
            return describe("cannot convert the audio", converted);
        if (converted > 0 &&
            av_audio_fifo_write(track.fifo.get(), reinterpret_cast<void**>(planes.data()), converted) < converted)
            return "out of memory for audio";
        return {};
    }

    // Encodes whole encoder frames from the FIFO; with `all`, the last partial one too.
    std::string encodeAudioFrames(AudioTrack& track, bool all) {
        const int frameSize = track.encoder->frame_size;
        while (av_audio_fifo_size(track.fifo.get()) >= frameSize ||
               (all && av_audio_fifo_size(track.fifo.get()) > 0)) {
            const int count = std::min(frameSize, av_audio_fifo_size(track.fifo.get()));
            int result = av_frame_make_writable(track.frame.get());
            if (result < 0)
                return describe("no audio frame for the encoder", result);
            track.frame->nb_samples = count;
            if (av_audio_fifo_read(track.fifo.get(), reinterpret_cast<void**>(track.frame->data), count) < count)
                return "cannot read converted audio";
            track.frame->pts = track.samplesEncoded;
            track.samplesEncoded += count;
            result = avcodec_send_frame(track.encoder.get(), track.frame.get());
            track.frame->nb_samples = frameSize;
            if (result < 0)
                return describe("the audio encoder refused a frame", result);
            std::string error = writePackets(track.encoder.get(), track.stream, nullptr);
            if (!error.empty())
                return error;
        }
        return {};
    }

    // Puts `frames` frames of silence in the track's input format after what it holds, moving its end by as much.
    std::string writeSilence(AudioTrack& track, std::int64_t frames) {
        track.inputEnd += double(frames) / track.inputFormat.sampleRate;
        while (frames > 0) {
            const int chunk = int(std::min<std::int64_t>(frames, kSilenceChunkFrames));
            std::string error = convert(track, track.silence.data(), chunk);
            if (error.empty())
                error = encodeAudioFrames(track, false);
            if (!error.empty())
                return error;
            frames -= chunk;
        }
        return {};
    }

    // Places one buffer on the track's sample clock: a late buffer gets silence before it, an early one loses
    // what overlaps, a buffer within the tolerance follows on directly.
    // `videoEnd`: where, in seconds from the session start, the latest frame taken ends.
    std::string encodeAudio(int index, const AudioItem& item, double videoEnd, TrackStatistics& statistics) {
        AudioTrack& track = audio[std::size_t(index)];
        const AudioBuffer& buffer = item.buffer;
        const AudioFormat& format = buffer.format();
        const double rate = format.sampleRate;
        const std::int64_t frames = buffer.frameCount();
        const double gap = item.start - track.inputEnd;
        if (!std::isfinite(gap) || (gap > kMaxAudioGap && item.start > videoEnd + kMaxAudioLead)) {
            ++statistics.droppedTiming;
            return {};
        }
        std::string error = prepareResampler(track, format);
        if (!error.empty())
            return error;

        const double tolerance = std::clamp(double(frames) / rate, kMinAudioTolerance, kMaxAudioTolerance);
        std::int64_t skip = 0;
        if (gap > tolerance) {
            const std::int64_t silence = std::llround(gap * rate);
            statistics.silenceFrames += silence;
            error = writeSilence(track, silence);
            if (!error.empty())
                return error;
        } else if (gap < -tolerance) {
            skip = std::llround(std::min(double(frames), -gap * rate));
            statistics.overlapFrames += skip;
        }
        if (skip == frames)
            return {};
        const auto bytes = buffer.bytes().subspan(std::size_t(skip) * std::size_t(format.bytesPerFrame()));
        for (std::int64_t done = 0; done < frames - skip;) {
            const int chunk = int(std::min<std::int64_t>(frames - skip - done, INT_MAX / 8));
            error = convert(track, bytes.data() + std::size_t(done) * std::size_t(format.bytesPerFrame()), chunk);
            if (!error.empty())
                return error;
            done += chunk;
        }
        track.inputEnd += double(frames - skip) / rate;
        return encodeAudioFrames(track, false);
    }

    // Carries every audio track that lags `videoEnd` (seconds from the session start) by more than kSilenceLag on
    // with silence to that far behind it. `silence` gets the input frames put in, by track.
    std::string carrySilence(double videoEnd, std::vector<std::int64_t>& silence) {
        silence.assign(audio.size(), 0);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            AudioTrack& track = audio[i];
            const double to = videoEnd - kSilenceLag;
            if (to <= track.inputEnd)
                continue;
            // A track that has had no sound yet: silence in the track's own layout.
            if (!track.resampler) {
                std::string error = prepareResampler(track, AudioFormat{MovieAudioTrackSettings::kSampleRate,
                                                                        track.encoder->ch_layout.nb_channels,
                                                                        AudioSampleFormat::Float32Interleaved});
                if (!error.empty())
                    return error;
            }
            const std::int64_t frames = std::llround((to - track.inputEnd) * track.inputFormat.sampleRate);
            if (frames <= 0)
                continue;
            silence[i] = frames;
            if (std::string error = writeSilence(track, frames); !error.empty())
                return error;
        }
        return {};
    }

    // Ends every track and writes the container's index. Every audio track ends where the video does (`videoEnd`
    // seconds): one whose samples end before that gets silence after them, as a gap would, and one that runs on
    // keeps its samples. A track that holds no samples (never fed, or every buffer dropped) is silence alone, at
    // least one sample of it, since the container leaves out a track without samples and the tracks after it would
    // move up. `endSilence` gets the input frames of silence put at each audio track's end.
    // `frameLength`: 90 kHz ticks of a frame that carries no length. A video track that never got a frame gets one
    // black frame at time zero, for the same reason as a silent audio track: without it the container would
    // leave the video track out and the audio tracks would come first.
    // `audioEnd`: where the sound ends (endSession()), seconds from the session start, or none.
    std::string finishTracks(double videoEnd, bool anyFrame, std::int64_t frameLength,
                             std::optional<double> audioEnd, std::vector<std::int64_t>& endSilence) {
        endSilence.assign(audio.size(), 0);
        if (!anyFrame) {
            int result = av_frame_make_writable(video.picture.get());
            if (result < 0)
                return describe("no picture for the encoder", result);
            const std::uint8_t black[3] = {16, 128, 128};
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? video.picture->height : (video.picture->height + 1) / 2;
                std::memset(video.picture->data[plane], black[plane],
                            std::size_t(video.picture->linesize[plane]) * std::size_t(rows));
            }
            video.picture->pts = 0;
            video.durations[0] = frameLength;
            result = avcodec_send_frame(video.encoder.get(), video.picture.get());
            if (result < 0)
                return describe("the video encoder refused a frame", result);
            std::string error = writePackets(video.encoder.get(), video.stream, &video);
            if (!error.empty())
                return error;
            videoEnd = std::max(videoEnd, double(frameLength) / kVideoTimescale);
        }
        for (std::size_t i = 0; i < audio.size(); ++i) {
            AudioTrack& track = audio[i];
            std::string error;
            if (!track.resampler) {
                error = prepareResampler(track, AudioFormat{MovieAudioTrackSettings::kSampleRate,
                                                            track.encoder->ch_layout.nb_channels,
                                                            AudioSampleFormat::Float32Interleaved});
            }
            if (error.empty()) {
                std::int64_t silence = std::llround((videoEnd - track.inputEnd) * track.inputFormat.sampleRate);
                if (track.inputEnd <= 0) // nothing written yet
                    silence = std::max<std::int64_t>(silence, 1);
                if (silence > 0) {
                    error = writeSilence(track, silence);
                    endSilence[i] = silence;
                }
            }
            if (error.empty())
                error = convert(track, nullptr, 0);
            if (error.empty())
                error = encodeAudioFrames(track, true);
            if (error.empty()) {
                const int result = avcodec_send_frame(track.encoder.get(), nullptr);
                error = result < 0 ? describe("cannot end an audio track", result)
                                   : writePackets(track.encoder.get(), track.stream, nullptr);
            }
            if (!error.empty())
                return error;
        }
        const int result = avcodec_send_frame(video.encoder.get(), nullptr);
        if (result < 0)
            return describe("cannot end the video track", result);
        std::string error = writePackets(video.encoder.get(), video.stream, &video);
        if (!error.empty())
            return error;
        const int trailer = av_write_trailer(format);
        if (trailer < 0)
            return describe("cannot complete the movie", trailer);
        if (const int flushed = commitFile(); flushed < 0)
            return describe("cannot complete the movie file", flushed);
        // Every sample is in the file: from here on the movie stays whole whatever happens. Made ordinary where it
        // can be (the copy is on the disk before it takes the movie's place); left in fragments otherwise (it plays,
        // and the next recovery tries again), then put on the disk as it is.
        // The sound runs as long as the picture at least, whatever the end named.
        if (audioEnd)
            audioEnd = std::max(*audioEnd, videoEnd);
        finishingError = makeOrdinary(audioEnd);
        if (const int synced = syncer->finish(!finishingError.empty()); synced != 0)
            return describe("cannot complete the movie file", AVERROR(synced));
        const int closed = file->close();
        if (closed < 0)
            return describe("cannot complete the movie file", closed);
        return {};
    }
};

void MovieWriter::Impl::setUpVideoTrack(const MovieVideoTrackSettings& settings) {
    const auto failed = [](const std::string& message) {
        return MovieError(MovieError::Kind::VideoTrack, message);
    };
    if (!PixelBuffer::isValidSize(settings.size.width(), settings.size.height()))
        throw failed("no video track of " + std::to_string(settings.size.width()) + " x " +
                     std::to_string(settings.size.height()) + " pixels");
    const QSize encoded = MovieWriter::encodedSize(settings.size);
    const int width = encoded.width();
    const int height = encoded.height();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw failed("no H.264 encoder (libx264) in this FFmpeg");
    auto& track = video;
    track.encoder.reset(avcodec_alloc_context3(codec));
    track.stream = avformat_new_stream(format, nullptr);
    track.picture.reset(av_frame_alloc());
    if (!track.encoder || !track.stream || !track.picture)
        throw std::bad_alloc();
    AVCodecContext* encoder = track.encoder.get();
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, kVideoTimescale};
    // Frame times stay those of the frames (the time base); the rate only sets the H.264 level the stream
    // declares. Without it the encoder takes the 90 kHz time base for the rate and declares the level of 8K.
    const double rate = settings.frameRate > 0 && std::isfinite(settings.frameRate) ? settings.frameRate : 30.0;
    encoder->framerate = av_d2q(std::clamp(rate, 1.0 / 60.0, double(kVideoTimescale)), 1'000'000);
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
    encoder->colorspace = AVCOL_SPC_BT709;
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->thread_count = MovieWriter::kEncoderThreads;
    encoder->gop_size = std::max(1, int(std::lround(rate * kKeyFrameInterval)));
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kVideoPreset, 0);
    // The lookahead runs in the encoding call: with no B-frames and no look-ahead rate control it has nothing to
    // decide that a thread of its own would overlap.
    av_dict_set(&options, "x264-params", "sync-lookahead=0", 0);
    int result = avcodec_open2(encoder, codec, &options);
    av_dict_free(&options);
    if (result < 0)
        throw failed(describe("the H.264 encoder refused the settings", result));
    result = avcodec_parameters_from_context(track.stream->codecpar, encoder);
    if (result < 0)
        throw failed(describe("cannot describe the video track", result));
    track.stream->time_base = encoder->time_base;

    track.picture->format = AV_PIX_FMT_YUV420P;
    track.picture->width = width;
    track.picture->height = height;
    track.picture->color_primaries = AVCOL_PRI_BT709;
    track.picture->color_trc = AVCOL_TRC_BT709;
    track.picture->colorspace = AVCOL_SPC_BT709;
    track.picture->color_range = AVCOL_RANGE_MPEG;
    result = av_frame_get_buffer(track.picture.get(), 0);
    if (result < 0)
        throw failed(describe("no picture for the encoder", result));
}

void MovieWriter::Impl::setUpAudioTrack(int index, const MovieAudioTrackSettings& settings) {
    const auto failed = [index](const std::string& message) {
        return MovieError(MovieError::Kind::AudioTrack, message, MovieWriterStatus::Unknown, index);
    };
    if (settings.channelCount != 1 && settings.channelCount != 2)
        throw failed("an audio track has 1 or 2 channels, not " + std::to_string(settings.channelCount));
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        throw failed("no AAC encoder in this FFmpeg");
    auto& track = audio[std::size_t(index)];
    track.encoder.reset(avcodec_alloc_context3(codec));
    track.stream = avformat_new_stream(format, nullptr);
    track.frame.reset(av_frame_alloc());
    if (!track.encoder || !track.stream || !track.frame)
        throw std::bad_alloc();
    AVCodecContext* encoder = track.encoder.get();
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = MovieAudioTrackSettings::kSampleRate;
    av_channel_layout_default(&encoder->ch_layout, settings.channelCount);
    encoder->time_base = AVRational{1, MovieAudioTrackSettings::kSampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(encoder, codec, nullptr);
    if (result < 0)
        throw failed(describe("the AAC encoder refused the settings", result));
    result = avcodec_parameters_from_context(track.stream->codecpar, encoder);
    if (result < 0)
        throw failed(describe("cannot describe an audio track", result));
    track.stream->time_base = encoder->time_base;
    if (!settings.name.isEmpty())
        av_dict_set(&track.stream->metadata, "handler_name", settings.name.toUtf8().constData(), 0);

    track.frame->format = AV_SAMPLE_FMT_FLTP;
    track.frame->sample_rate = encoder->sample_rate;
    track.frame->nb_samples = encoder->frame_size;
    result = av_channel_layout_copy(&track.frame->ch_layout, &encoder->ch_layout);
    if (result >= 0)
        result = av_frame_get_buffer(track.frame.get(), 0);
    if (result < 0)
        throw failed(describe("no audio frame for the encoder", result));
    track.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channelCount, 4 * encoder->frame_size));
    if (!track.fifo)
        throw std::bad_alloc();
    track.scratch.resize(std::size_t(settings.channelCount));
}

QSize MovieWriter::encodedSize(QSize size) {
    const auto even = [](int side) { return side == 1 ? 2 : side - side % 2; };
    return QSize(even(size.width()), even(size.height()));
}

std::int64_t MovieWriter::macroblocksOf(QSize size) {
    const QSize encoded = encodedSize(size);
    return std::int64_t((encoded.width() + 15) / 16) * ((encoded.height() + 15) / 16);
}

bool MovieWriter::canRecordSize(QSize size) {
    // The level also bounds each side to the square root of eight frames' worth of macroblocks, which the largest
    // buffer side (1024 macroblocks) is within.
    static_assert(std::int64_t(PixelBuffer::kMaxSide / 16) * (PixelBuffer::kMaxSide / 16) <=
                  8 * kMostMacroblocksPerFrame);
    return PixelBuffer::isValidSize(size.width(), size.height()) && macroblocksOf(size) <= kMostMacroblocksPerFrame;
}

double MovieWriter::expectedBytesPerSecond(const MovieWriterSettings& settings) {
    // Measured with the writer's encoder at 1080p and 30 fps: a camera's grain takes about 0.8 bits a pixel, bars
    // on a still ground 0.01. Screens and windows lie far nearer the latter; a third of a bit a pixel is a figure
    // few recordings reach.
    constexpr double kBitsPerPixel = 0.3;
    // The AAC encoder's rate for one track at most, and the container's index.
    constexpr double kAudioBytesPerSecond = 32'000;
    const QSize encoded = encodedSize(settings.video.size);
    const double rate = settings.video.frameRate > 0 && std::isfinite(settings.video.frameRate)
                            ? settings.video.frameRate
                            : 30.0;
    return double(encoded.width()) * encoded.height() * rate * kBitsPerPixel / 8 +
           kAudioBytesPerSecond * double(settings.audioTracks.size());
}

double MovieWriter::highestFrameRate(QSize size) {
    return double(kMostMacroblocksPerSecond) / double(std::max<std::int64_t>(1, macroblocksOf(size)));
}

namespace {

// BT.709 in 16-bit fixed point, scaled from full-range RGB to limited-range Y'CbCr: Y' 16 ... 235 from 219/255 of
// the luma; Cb and Cr 16 ... 240 from 224/255 of each colour difference.
constexpr int kFixedBits = 16;
constexpr int fixedPoint(double value) { return int(value * (1 << kFixedBits) + (value < 0 ? -0.5 : 0.5)); }
constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
constexpr double kKg = 1.0 - kKr - kKb;
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;
constexpr int kYr = fixedPoint(kLumaScale * kKr);
constexpr int kYg = fixedPoint(kLumaScale * kKg);
constexpr int kYb = fixedPoint(kLumaScale * kKb);
constexpr int kCbR = fixedPoint(-kChromaScale * kKr / (2 * (1 - kKb)));
constexpr int kCbG = fixedPoint(-kChromaScale * kKg / (2 * (1 - kKb)));
constexpr int kCbB = fixedPoint(kChromaScale / 2);
constexpr int kCrR = fixedPoint(kChromaScale / 2);
constexpr int kCrG = fixedPoint(-kChromaScale * kKg / (2 * (1 - kKr)));
constexpr int kCrB = fixedPoint(-kChromaScale * kKb / (2 * (1 - kKr)));
// Offsets with the half for rounding; chroma sums four pixels, so its scale has two more bits.
constexpr int kYOffset = (16 << kFixedBits) + (1 << (kFixedBits - 1));
constexpr int kCOffset = (128 << (kFixedBits + 2)) + (1 << (kFixedBits + 1));

// One BGRA pixel as a word: blue in the low byte.
inline std::uint32_t pixelAt(const std::uint8_t* row, int x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, row + std::size_t(x) * 4, 4);
    return pixel;
}
inline int blue(std::uint32_t pixel) { return int(pixel & 0xff); }
inline int green(std::uint32_t pixel) { return int((pixel >> 8) & 0xff); }
inline int red(std::uint32_t pixel) { return int((pixel >> 16) & 0xff); }
inline std::uint8_t luma(int b, int g, int r) {
    return std::uint8_t((kYb * b + kYg * g + kYr * r + kYOffset) >> kFixedBits);
}

// The AVX2 copy of the conversion is chosen at load time where the processor has it. Not under ThreadSanitizer: the
// choice runs while the library is relocated, before the sanitizer's runtime is set up, and its instrumented code
// crashes there.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define MBW_CONVERSION_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MBW_CONVERSION_CLONES
#endif

// Two rows at a time: four pixels give four lumas and one chroma pair. Written so that the compiler vectorises it
// (pixels read as 32-bit words, no branches, no aliasing).
MBW_CONVERSION_CLONES void convertRowPair(
    const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint8_t* __restrict y0,
    std::uint8_t* __restrict y1, std::uint8_t* __restrict u, std::uint8_t* __restrict v, int pairs) {
    for (int x = 0; x < pairs; ++x) {
        const std::uint32_t p0 = pixelAt(a, 2 * x), p1 = pixelAt(a, 2 * x + 1);
        const std::uint32_t p2 = pixelAt(b, 2 * x), p3 = pixelAt(b, 2 * x + 1);
        y0[2 * x] = luma(blue(p0), green(p0), red(p0));
        y0[2 * x + 1] = luma(blue(p1), green(p1), red(p1));
        y1[2 * x] = luma(blue(p2), green(p2), red(p2));
        y1[2 * x + 1] = luma(blue(p3), green(p3), red(p3));
        const int bs = blue(p0) + blue(p1) + blue(p2) + blue(p3);
        const int gs = green(p0) + green(p1) + green(p2) + green(p3);
        const int rs = red(p0) + red(p1) + red(p2) + red(p3);
        u[x] = std::uint8_t((kCbB * bs + kCbG * gs + kCbR * rs + kCOffset) >> (kFixedBits + 2));
        v[x] = std::uint8_t((kCrB * bs + kCrG * gs + kCrR * rs + kCOffset) >> (kFixedBits + 2));
    }
}

} // namespace

void convertBgraTo420(const std::uint8_t* bgra, int bytesPerRow, int width, int height, std::uint8_t* y, int yStride,
                      std::uint8_t* cb, int cbStride, std::uint8_t* cr, int crStride) {
    static_assert(std::endian::native == std::endian::little, "pixelAt() puts the first byte, blue, lowest");
    for (int row = 0; row + 1 < height; row += 2) {
        const std::uint8_t* a = bgra + std::size_t(row) * std::size_t(bytesPerRow);
        std::uint8_t* y0 = y + std::size_t(row) * std::size_t(yStride);
        convertRowPair(a, a + bytesPerRow, y0, y0 + yStride, cb + std::size_t(row / 2) * std::size_t(cbStride),
                       cr + std::size_t(row / 2) * std::size_t(crStride), width / 2);
    }
}

MovieWriter::MovieWriter(MovieWriterSettings settings) : settings_(std::move(settings)), impl_(new Impl) {}

MovieWriter::~MovieWriter() = default;

std::shared_ptr<MovieWriter> MovieWriter::create(MovieWriterSettings settings) {
    quietLibraryLogs();
    if (settings.videoQueueCapacity == 0 || settings.audioQueueCapacity == 0)
        throw std::invalid_argument("MovieWriter: a queue holds at least one buffer");
    std::shared_ptr<MovieWriter> writer(new MovieWriter(std::move(settings)));
    Impl& impl = *writer->impl_;
    const MovieWriterSettings& s = writer->settings_;
    impl.queue = s.queue ? s.queue : DispatchQueue::makeSerial(kQueueLabel);
    impl.audioQueues.resize(s.audioTracks.size());
    const double rate = s.video.frameRate;
    // From 1 tick to a minute per frame; anything but a positive rate means 30 fps.
    impl.lastVideoDuration =
        rate > 0 && std::isfinite(rate)
            ? std::llround(std::clamp(kVideoTimescale / rate, 1.0, 60.0 * kVideoTimescale))
            : kVideoTimescale / 30;
    impl.statistics.audio.resize(s.audioTracks.size());

    impl.file = std::make_unique<ExclusiveFile>(QFile::encodeName(s.path).toStdString());
    bool headerWritten = false;
    try {
        const int syncFd = impl.file->openAgain();
        if (syncFd < 0) {
            const int error = errno;
            throw MovieError(MovieError::Kind::CannotCreateFile,
                             "cannot open " + impl.file->path() + " twice: " + std::strerror(error),
                             MovieWriterStatus::Unknown, -1, error);
        }
        auto syncFile = s.syncFile ? s.syncFile : [](int fd) {
            while (::fdatasync(fd) != 0) {
                if (errno != EINTR)
                    return errno;
            }
            return 0;
        };
        const std::weak_ptr<MovieWriter> weak(writer);
        // Each sync while the movie is written also looks at the file: one deleted meanwhile is told then, not at
        // the stop.
        auto syncAndLook = [weak, syncFile = std::move(syncFile)](int fd) {
            const int error = syncFile(fd);
            if (error == 0) {
                if (const auto self = weak.lock())
                    self->lookAtFile(fd);
            }
            return error;
        };
        impl.syncQueue = s.syncQueue ? s.syncQueue : DispatchQueue::makeSerial(kSyncQueueLabel);
        impl.syncer = detail::FileSyncer::make(
            syncFd, kSyncInterval, impl.syncQueue, std::move(syncAndLook), [weak](int error) {
                if (const auto self = weak.lock()) {
                    self->fail(MovieWriterFailure{MovieWriterFailure::Cause::Disk, error,
                                                  describe("cannot write the movie", AVERROR(error))});
                }
            });
        int result = avformat_alloc_output_context2(&impl.format, nullptr, "mov", nullptr);
        if (result < 0 || !impl.format)
            throw MovieError(MovieError::Kind::CannotStart, describe("no QuickTime muxer", result));
        impl.format->pb = impl.file->io();
        impl.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        impl.packet.reset(av_packet_alloc());
        if (!impl.packet)
            throw std::bad_alloc();

        impl.setUpVideoTrack(s.video);
        impl.audio.resize(s.audioTracks.size());
        for (std::size_t i = 0; i < s.audioTracks.size(); ++i)
            impl.setUpAudioTrack(int(i), s.audioTracks[i]);

        AVDictionary* options = nullptr;
        // In fragments from the start: the movie box at the head names the tracks, each fragment adds its samples.
        av_dict_set(&options, "movflags", "+write_colr+empty_moov+default_base_moof+frag_discont", 0);
        av_dict_set(&options, "frag_duration", kFragmentDuration, 0);
        // Fragments carry no edit list: each track starts at its own first time, never moved to zero (the muxer's
        // default for fragments would start the video at zero whatever its first frame's time).
        av_dict_set(&options, "use_editlist", "0", 0);
        impl.format->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
        impl.format->max_interleave_delta = kMaxInterleaveDelta;
        result = avformat_write_header(impl.format, &options);
        av_dict_free(&options);
        if (result >= 0)
            result = impl.file->commit(headerWritten);
        if (result < 0) {
            // The write the disk refused says why (a full disk); the muxer's code may be its own.
            const int error = impl.file->writeError() != 0 ? impl.file->writeError() : -result < 4096 ? -result : 0;
            throw MovieError(MovieError::Kind::CannotStart, describe("the movie could not be started", result),
                             MovieWriterStatus::Unknown, -1, error);
        }
    } catch (...) {
        if (impl.syncer)
            impl.syncer->finish(false);
        impl.file->removeOwnFile();
        throw;
    }
    impl.status.store(MovieWriterStatus::Writing);
    // The header's sync only once the writer is writing: one refused before would fail nothing and stop every later
    // sync unseen.
    if (headerWritten)
        impl.syncer->written();
    return writer;
}

MovieWriterStatus MovieWriter::status() const { return impl_->status.load(); }

std::string MovieWriter::errorText() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failure.text;
}

MovieWriterFailure MovieWriter::failure() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failure;
}

void MovieWriter::startSession(MediaTime hostTime) {
    if (!hostTime.isNumeric())
        throw std::invalid_argument("MovieWriter::startSession: the time is not numeric");
    std::lock_guard lock(impl_->mutex);
    if (impl_->status.load() != MovieWriterStatus::Writing || impl_->finishCalled)
        throwNotWriting();
    if (impl_->sessionStarted)
        throw MovieError(MovieError::Kind::NotStarted, "the session was already started");
    impl_->sessionStarted = true;
    impl_->sessionStart = hostTime;
}

void MovieWriter::endSession(MediaTime hostTime) {
    std::lock_guard lock(impl_->mutex);
    impl_->sessionEnd = hostTime;
}

bool MovieWriter::sessionStarted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessionStarted;
}

void MovieWriter::throwNotWriting() const {
    const MovieWriterStatus status = impl_->status.load();
    throw MovieError(MovieError::Kind::NotWriting,
                     status == MovieWriterStatus::Writing ? "the movie is being finished" : "the movie is not writing",
                     status);
}

// Called with the mutex held.
void MovieWriter::checkAppendAllowed() const {
    if (impl_->status.load() != MovieWriterStatus::Writing || impl_->finishCalled)
        throwNotWriting();
    if (!impl_->sessionStarted)
        throw MovieError(MovieError::Kind::NotStarted, "append before the session was started",
                         impl_->status.load());
}

MovieWriter::AppendResult MovieWriter::appendVideo(const VideoFrame& frame) {
    bool failed = false;
    {
        std::unique_lock lock(impl_->mutex);
        checkAppendAllowed();
        TrackStatistics& statistics = impl_->statistics.video;
        if (frame.isNull() || frame.width() != settings_.video.size.width() ||
            frame.height() != settings_.video.size.height() || !frame.presentationTime().isNumeric()) {
            failed = true;
        } else {
            const MediaTime time = (frame.presentationTime() - impl_->sessionStart).convertScale(kVideoTimescale);
            std::int64_t pts = time.isNumeric() ? time.value() : -1;
            // A frame without a length, or with one no movie can hold, lasts as long as the frame before.
            const MediaTime duration = frame.duration().convertScale(kVideoTimescale);
            std::int64_t ticks = duration.isNumeric() ? duration.value() : 0;
            if (ticks <= 0 || ticks > kMaxVideoJump)
                ticks = impl_->lastVideoDuration;
            // The first frame may start before the session and last into it (a renderer's tick stamped on its
            // grid, run after the session was started): the movie shows it from time zero for the rest of it.
            std::int64_t shown = ticks;
            if (time.isNumeric() && pts < 0 && impl_->lastVideoPts == std::numeric_limits<std::int64_t>::min() &&
                pts + ticks > 0) {
                shown = pts + ticks;
                pts = 0;
            }
            const std::int64_t previous = std::max<std::int64_t>(impl_->lastVideoPts, 0);
            if (pts < 0 || pts <= impl_->lastVideoPts || pts - previous > kMaxVideoJump) {
                ++statistics.droppedTiming;
                return AppendResult::OutOfOrder;
            }
            if (impl_->videoQueue.size() >= settings_.videoQueueCapacity) {
                ++statistics.droppedFull;
                return AppendResult::Dropped;
            }
            impl_->lastVideoDuration = ticks;
            impl_->lastVideoShown = shown;
            impl_->lastVideoPts = pts;
            impl_->videoQueue.push_back(VideoItem{frame, pts, shown});
            ++statistics.queued;
        }
    }
    if (failed) {
        // The failure handler may let go of the writer's last owner; this call still has to throw.
        const auto self = shared_from_this();
        fail(MovieWriterFailure{MovieWriterFailure::Cause::Other, 0,
                                "a video frame of " + std::to_string(frame.width()) + " x " +
                                    std::to_string(frame.height()) + " pixels" +
                                    (frame.presentationTime().isNumeric() ? "" : " without a time") +
                                    " does not fit a track of " + std::to_string(settings_.video.size.width()) +
                                    " x " + std::to_string(settings_.video.size.height())});
        throwNotWriting();
    }
    scheduleDrain();
    return AppendResult::Queued;
}

MovieWriter::AppendResult MovieWriter::appendAudio(int track, const AudioBuffer& buffer) {
    if (track < 0 || std::size_t(track) >= settings_.audioTracks.size())
        throw std::out_of_range("MovieWriter::appendAudio: the movie has no audio track " + std::to_string(track));
    bool failed = false;
    {
        std::unique_lock lock(impl_->mutex);
        checkAppendAllowed();
        TrackStatistics& statistics = impl_->statistics.audio[std::size_t(track)];
        auto& queue = impl_->audioQueues[std::size_t(track)];
        if (buffer.isEmpty()) {
            // Nothing to write, and nothing wrong with the source.
            return AppendResult::Queued;
        }
        if (!buffer.presentationTime().isNumeric()) {
            failed = true;
        } else if (queue.size() >= settings_.audioQueueCapacity) {
            ++statistics.droppedFull;
            return AppendResult::Dropped;
        } else {
            queue.push_back(AudioItem{buffer, (buffer.presentationTime() - impl_->sessionStart).seconds()});
            ++statistics.queued;
        }
    }
    if (failed) {
        const auto self = shared_from_this();
        fail(MovieWriterFailure{MovieWriterFailure::Cause::Other, 0, "an audio buffer without a time"});
        throwNotWriting();
    }
    scheduleDrain();
    return AppendResult::Queued;
}

bool MovieWriter::isReadyForMoreVideo() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->videoQueue.size() < settings_.videoQueueCapacity;
}

bool MovieWriter::isReadyForMoreAudio(int track) const {
    if (track < 0 || std::size_t(track) >= settings_.audioTracks.size())
        return false;
    std::lock_guard lock(impl_->mutex);
    return impl_->audioQueues[std::size_t(track)].size() < settings_.audioQueueCapacity;
}

void MovieWriter::scheduleDrain() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->drainScheduled)
            return;
        impl_->drainScheduled = true;
    }
    impl_->queue->async([self = shared_from_this()] {
        const double cpuBefore = threadCpuSeconds();
        self->drain();
        const double cpu = threadCpuSeconds() - cpuBefore;
        std::lock_guard lock(self->impl_->mutex);
        self->impl_->statistics.workerCpuSeconds += cpu;
    });
}

// On the worker: writes queued buffers until none is left. Audio first (it is small and keeps the muxer's
// interleaving short), then one frame at a time, so a frame never waits behind a long run of audio.
void MovieWriter::drain() {
    for (;;) {
        std::optional<VideoItem> frame;
        std::vector<std::pair<int, AudioItem>> sound;
        double videoEnd = 0;
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->statistics.video.queued > 0)
                videoEnd = double(impl_->lastVideoPts + impl_->lastVideoShown) / kVideoTimescale;
            if (impl_->finished || impl_->status.load() != MovieWriterStatus::Writing) {
                impl_->drainScheduled = false;
                return;
            }
            for (std::size_t i = 0; i < impl_->audioQueues.size(); ++i) {
                for (auto& item : impl_->audioQueues[i])
                    sound.emplace_back(int(i), std::move(item));
                impl_->audioQueues[i].clear();
            }
            if (!impl_->videoQueue.empty()) {
                frame = std::move(impl_->videoQueue.front());
                impl_->videoQueue.pop_front();
            }
            if (sound.empty() && !frame) {
                impl_->drainScheduled = false;
                return;
            }
        }
        for (const auto& [track, item] : sound) {
            TrackStatistics timing;
            const std::string error = impl_->encodeAudio(track, item, videoEnd, timing);
            {
                std::lock_guard lock(impl_->mutex);
                TrackStatistics& statistics = impl_->statistics.audio[std::size_t(track)];
                statistics.silenceFrames += timing.silenceFrames;
                statistics.overlapFrames += timing.overlapFrames;
                statistics.droppedTiming += timing.droppedTiming;
            }
            if (!error.empty()) {
                failOnWorker(error);
                return drain();
            }
        }
        // What came so far is in: a track still lagging far behind the picture gets nothing, for now.
        std::vector<std::int64_t> silence;
        if (const std::string error = impl_->carrySilence(videoEnd, silence); !error.empty()) {
            failOnWorker(error);
            return drain();
        }
        if (std::any_of(silence.begin(), silence.end(), [](std::int64_t frames) { return frames > 0; })) {
            std::lock_guard lock(impl_->mutex);
            for (std::size_t i = 0; i < silence.size(); ++i)
                impl_->statistics.audio[i].silenceFrames += silence[i];
        }
        if (frame) {
            const std::string error = impl_->encodeVideo(*frame);
            frame.reset();
            if (!error.empty()) {
                failOnWorker(error);
                return drain();
            }
            std::lock_guard lock(impl_->mutex);
            ++impl_->statistics.encodedVideoFrames;
        }
    }
}

// On the worker: a write that failed part way leaves no partial box at the file's end; then the movie fails.
void MovieWriter::failOnWorker(const std::string& message) {
    // A write the file system refused is the disk's failure; anything else (an encoder) is the movie's own.
    const int error = impl_->file ? impl_->file->writeError() : 0;
    if (impl_->file)
        impl_->file->cutBack();
    fail(MovieWriterFailure{error != 0 ? MovieWriterFailure::Cause::Disk : MovieWriterFailure::Cause::Other, error,
                            message});
}

void MovieWriter::lookAtFile(int fd) {
    // The descriptor is the file's own: its link count is 0 once no name is left for it (the file removed, or its
    // folder with it); what it holds then goes when the last descriptor closes.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink > 0)
        return;
    // Asked after the look: the stop's finished copy takes the file's place, and its name with it, only after the
    // stop was asked for.
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->status.load() != MovieWriterStatus::Writing || impl_->finishCalled)
            return;
    }
    fail(MovieWriterFailure{MovieWriterFailure::Cause::Deleted, ENOENT,
                            "the movie was deleted while it was being written"});
}

void MovieWriter::fail(MovieWriterFailure failure) {
    std::function<void(const std::string&)> handler;
    std::string message;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->status.load() != MovieWriterStatus::Writing)
            return;
        message = failure.text;
        impl_->failure = std::move(failure);
        impl_->status.store(MovieWriterStatus::Failed);
        impl_->videoQueue.clear();
        for (auto& queue : impl_->audioQueues)
            queue.clear();
        handler = std::move(impl_->failureHandler);
        impl_->failureHandler = nullptr;
    }
    if (handler)
        handler(message);
}

void MovieWriter::setFailureHandler(std::function<void(const std::string&)> handler) {
    std::string failedWith;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->status.load() != MovieWriterStatus::Failed) {
            impl_->failureHandler = std::move(handler);
            return;
        }
        failedWith = impl_->failure.text;
    }
    if (handler)
        handler(failedWith);
}

std::string MovieWriter::finishingError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->finishingErrorText;
}

void MovieWriter::finish(std::function<void()> completion) {
    bool first = false;
    {
        std::lock_guard lock(impl_->mutex);
        first = !impl_->finishCalled;
        impl_->finishCalled = true;
    }
    // A later call's completion waits for the movie as well: the queue is serial, so it runs after the first's.
    impl_->queue->async([self = shared_from_this(), completion = std::move(completion), first] {
        if (first)
            self->finishOnWorker(completion);
        else if (completion)
            completion();
    });
}

void MovieWriter::finishOnWorker(const std::function<void()>& completion) {
    drain();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->finished = true;
    }
    if (impl_->status.load() == MovieWriterStatus::Writing) {
        double videoEnd = 0;
        bool anyFrame = false;
        std::int64_t frameLength = 0;
        std::optional<double> audioEnd;
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->sessionStarted && impl_->sessionEnd.isNumeric())
                audioEnd = (impl_->sessionEnd - impl_->sessionStart).seconds();
            anyFrame = impl_->statistics.video.queued > 0;
            if (anyFrame)
                videoEnd = double(impl_->lastVideoPts + impl_->lastVideoShown) / kVideoTimescale;
            frameLength = impl_->lastVideoDuration;
        }
        std::vector<std::int64_t> endSilence;
        const std::string error = impl_->finishTracks(videoEnd, anyFrame, frameLength, audioEnd, endSilence);
        {
            std::lock_guard lock(impl_->mutex);
            for (std::size_t i = 0; i < endSilence.size(); ++i)
                impl_->statistics.audio[i].endSilenceFrames = endSilence[i];
        }
        if (error.empty()) {
            // A sync that failed meanwhile has failed the movie already.
            std::lock_guard lock(impl_->mutex);
            if (impl_->status.load() == MovieWriterStatus::Writing) {
                impl_->finishingErrorText = impl_->finishingError;
                impl_->failureHandler = nullptr;
                impl_->status.store(MovieWriterStatus::Completed);
            }
        } else {
            failOnWorker(error);
        }
    }
    if (impl_->status.load() != MovieWriterStatus::Completed && impl_->file) {
        // What the failed movie holds, up to its last whole fragment, goes on the disk before the file is closed.
        impl_->file->cutBack();
        impl_->syncer->finish(true);
        impl_->file->close();
    }
    // The encoders' threads end with them; a finished writer may be kept for a long time.
    impl_->releaseCodecs();
    if (completion)
        completion();
}

MovieWriter::Statistics MovieWriter::statistics() const {
    Statistics statistics;
    {
        std::lock_guard lock(impl_->mutex);
        statistics = impl_->statistics;
    }
    if (impl_->syncer) {
        const detail::FileSyncer::Counts syncs = impl_->syncer->counts();
        statistics.fileSyncs = syncs.syncs;
        statistics.fileSyncSeconds = syncs.seconds;
        statistics.longestFileSyncSeconds = syncs.longestSeconds;
    }
    return statistics;
}

} // namespace platform

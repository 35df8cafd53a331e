// Recording in real time: 1920x1080 frames at 30 fps that change every frame, with a microphone track and an
// application-audio track, each fed at its live pace from a thread of its own, as the renderer and the two audio
// sources feed the writer. Run it on two cores, as the program must manage:
//
//   taskset -c 0,1 build/bench/bench/MovieWriterBench --benchmark_filter=RealTimeRecording1080p30
//
// It takes the recording's length in real time (60 s; MBW_BENCH_RECORDING_SECONDS sets another for a quick
// look), then reads the movie back and checks it. Counters: dropped_video_frames (goal 0),
// encode_cpu_ms_per_frame (all CPU time of the process but the feeding threads', per frame: conversion, encoding,
// muxing), the audio buffers dropped, and what the movie holds.
#include "Platform/Media/HostClock.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Movie/MovieFinishing.h"
#include "Platform/Movie/MovieWriter.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::MediaTime;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
// How far the picture moves: the frames scroll over a larger textured picture.
constexpr int kMargin = 256;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int recordingSeconds() {
    const char* text = std::getenv("MBW_BENCH_RECORDING_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

// A picture larger than a frame: smooth gradients, coloured blocks with edges and a little grain, like a
// composition of a camera, a window and some text.
std::vector<std::uint8_t> makeTexture() {
    const int width = kWidth + kMargin;
    const int height = kHeight + kMargin;
    std::vector<std::uint8_t> texture(std::size_t(width) * std::size_t(height) * 4);
    std::minstd_rand random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &texture[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            const int block = ((x / 48) * 7 + (y / 40) * 13) % 5;
            const int grain = int(random() % 9) - 4;
            const auto clamp = [](int v) { return std::uint8_t(std::min(255, std::max(0, v))); };
            pixel[0] = clamp(x * 255 / width + block * 20 + grain);
            pixel[1] = clamp(y * 255 / height + (block == 2 ? 90 : 0) + grain);
            pixel[2] = clamp(((x + y) / 8) % 256 / 2 + block * 30 + grain);
            pixel[3] = 255;
        }
    }
    return texture;
}

struct Feeder {
    std::thread thread;
    double cpuSeconds = 0;
};

void RealTimeRecording1080p30(benchmark::State& state) {
    const int seconds = recordingSeconds();
    const int frameCount = seconds * kFps;
    const std::vector<std::uint8_t> texture = makeTexture();
    QTemporaryDir folder;

    for (auto _ : state) {
        platform::MovieWriterSettings settings;
        settings.path = folder.filePath("Recording.mov");
        settings.video.size = QSize(kWidth, kHeight);
        settings.audioTracks = {platform::MovieAudioTrackSettings{1}, platform::MovieAudioTrackSettings{2}};
        auto writer = platform::MovieWriter::create(settings);
        platform::PixelBufferPool pool(kWidth, kHeight);

        const MediaTime start = platform::HostClock::now();
        const auto startTime = std::chrono::steady_clock::now();
        writer->startSession(start);
        const double cpuBefore = processCpuSeconds();
        std::atomic<std::int64_t> droppedVideo{0};
        std::atomic<std::int64_t> droppedAudio{0};

        // Each source stamps its buffers with the host time of their first sample, rounded to milliseconds as the
        // host clock gives it, and delivers them when that time has come.
        const auto audioFeeder = [&](int track, int channels, int bufferFrames, Feeder& feeder) {
            feeder.thread = std::thread([&, track, channels, bufferFrames] {
                const int rate = 48000;
                const std::int64_t total = std::int64_t(seconds) * rate;
                for (std::int64_t first = 0; first < total; first += bufferFrames) {
                    std::this_thread::sleep_until(startTime + std::chrono::nanoseconds(
                                                                  (first + bufferFrames) * 1'000'000'000 / rate));
                    const auto buffer = platform::testing::toneBuffer(
                        rate, channels, platform::AudioSampleFormat::Float32Interleaved, first, bufferFrames, 440, 0.3,
                        platform::testing::hostTimeAfter(start, first, rate));
                    if (writer->appendAudio(track, buffer) == platform::MovieWriter::AppendResult::Dropped)
                        ++droppedAudio;
                }
                feeder.cpuSeconds = threadCpuSeconds();
            });
        };
        Feeder microphone;
        Feeder appAudio;
        Feeder video;
        audioFeeder(0, 1, 480, microphone);
        audioFeeder(1, 2, 1024, appAudio);
        video.thread = std::thread([&] {
            const int textureWidth = kWidth + kMargin;
            for (int i = 0; i < frameCount; ++i) {
                std::this_thread::sleep_until(startTime + std::chrono::nanoseconds(std::int64_t(i) * 1'000'000'000 / kFps));
                auto buffer = pool.create();
                const int dx = (i * 5) % kMargin;
                const int dy = (i * 3) % kMargin;
                for (int y = 0; y < kHeight; ++y) {
                    std::memcpy(buffer->scanLine(y),
                                &texture[(std::size_t(y + dy) * std::size_t(textureWidth) + std::size_t(dx)) * 4],
                                std::size_t(kWidth) * 4);
                }
                const platform::VideoFrame frame(std::move(buffer), platform::testing::hostTimeAfter(start, i, kFps),
                                                 MediaTime::make(1, kFps));
                if (writer->appendVideo(frame) == platform::MovieWriter::AppendResult::Dropped)
                    ++droppedVideo;
            }
            video.cpuSeconds = threadCpuSeconds();
        });
        video.thread.join();
        microphone.thread.join();
        appAudio.thread.join();

        std::promise<void> done;
        const auto finishStarted = std::chrono::steady_clock::now();
        writer->finish([&] { done.set_value(); });
        done.get_future().wait();
        const double finishMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - finishStarted).count();
        const double encodeCpu =
            processCpuSeconds() - cpuBefore - video.cpuSeconds - microphone.cpuSeconds - appAudio.cpuSeconds;
        const platform::MovieWriter::Statistics statistics = writer->statistics();

        state.counters["dropped_video_frames"] = double(droppedVideo.load());
        state.counters["dropped_audio_buffers"] = double(droppedAudio.load());
        state.counters["encode_cpu_ms_per_frame"] = encodeCpu * 1000.0 / double(std::max<std::int64_t>(1, statistics.encodedVideoFrames));
        state.counters["feed_cpu_ms_per_frame"] = video.cpuSeconds * 1000.0 / frameCount;
        state.counters["finish_ms"] = finishMs;
        if (writer->status() != platform::MovieWriterStatus::Completed) {
            state.SkipWithError(("the movie failed: " + writer->errorText()).c_str());
            break;
        }

        // Read the movie back: three tracks in order, every frame kept, the length recorded.
        const platform::testing::MovieInfo movie = platform::testing::probeMovie(settings.path);
        state.counters["movie_seconds"] = movie.duration;
        state.counters["movie_megabytes"] = double(QFileInfo(settings.path).size()) / 1e6;
        const bool tracksRight = movie.tracks.size() == 3 && movie.tracks[0].codec == "h264" &&
                                 movie.tracks[0].width == kWidth && movie.tracks[0].height == kHeight &&
                                 movie.tracks[1].codec == "aac" && movie.tracks[1].channelCount == 1 &&
                                 movie.tracks[2].codec == "aac" && movie.tracks[2].channelCount == 2;
        if (!tracksRight) {
            state.SkipWithError("the movie does not hold video, mono and stereo tracks as written");
            break;
        }
        state.counters["video_frames_in_movie"] = double(movie.tracks[0].packetCount);
        if (movie.tracks[0].packetCount != frameCount - droppedVideo.load() ||
            std::fabs(movie.duration - seconds) > 1.0 / kFps) {
            state.SkipWithError("the movie's frames or length differ from what was appended");
            break;
        }
        QFile::remove(settings.path);
    }
}
BENCHMARK(RealTimeRecording1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The writer's share of a frame that is not the encoder's: full-range BGRA to limited-range 4:2:0 with the BT.709
// matrix, by the writer's own conversion, one thread.
void BgraTo420p1080p(benchmark::State& state) {
    const std::vector<std::uint8_t> texture = makeTexture();
    const int textureStride = (kWidth + kMargin) * 4;
    AVFrame* picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    av_frame_get_buffer(picture, 0);
    int i = 0;
    for (auto _ : state) {
        const std::uint8_t* source = &texture[std::size_t((i * 3) % kMargin) * std::size_t(textureStride) +
                                              std::size_t((i * 5) % kMargin) * 4];
        platform::convertBgraTo420(source, textureStride, kWidth, kHeight, picture->data[0], picture->linesize[0],
                                   picture->data[1], picture->linesize[1], picture->data[2], picture->linesize[2]);
        benchmark::DoNotOptimize(picture->data[0][0]);
        ++i;
    }
    av_frame_free(&picture);
}
BENCHMARK(BgraTo420p1080p)->Unit(benchmark::kMillisecond);

// What the stop of a long recording costs beyond closing the movie: a 10 min 1080p30 recording with a microphone
// track, in fragments as the writer leaves it, made one ordinary movie (its samples copied, then renamed into
// place). The movie is two seconds of the writer's own output (moving texture, a tone) repeated, so its bit rate is
// the writer's. Counters: finish_seconds (goal: under 2 s), movie_megabytes, and as a baseline a plain copy of the
// same file's bytes (plain_copy_seconds) with finish_to_copy_ratio, which survives a busy disk better than a time.
//
//   build/bench/bench/MovieWriterBench --benchmark_filter=FinishTenMinuteRecording1080p30
void FinishTenMinuteRecording1080p30(benchmark::State& state) {
    constexpr double kSeconds = 600;
    QTemporaryDir folder;
    // Two seconds of the writer's output.
    const QString sample = folder.filePath("sample.mov");
    {
        platform::MovieWriterSettings settings;
        settings.path = sample;
        settings.video.size = QSize(kWidth, kHeight);
        settings.audioTracks = {platform::MovieAudioTrackSettings{1}};
        settings.videoQueueCapacity = 100;
        settings.audioQueueCapacity = 1000;
        auto writer = platform::MovieWriter::create(settings);
        const MediaTime start = MediaTime::make(1000, 1000);
        writer->startSession(start);
        const std::vector<std::uint8_t> texture = makeTexture();
        const int textureStride = (kWidth + kMargin) * 4;
        platform::PixelBufferPool pool(kWidth, kHeight);
        for (int i = 0; i < 60; ++i) {
            auto buffer = pool.create();
            const std::uint8_t* source = &texture[std::size_t((i * 3) % kMargin) * std::size_t(textureStride) +
                                                  std::size_t((i * 5) % kMargin) * 4];
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(buffer->scanLine(y), source + std::size_t(y) * std::size_t(textureStride), kWidth * 4);
            writer->appendVideo(platform::VideoFrame(std::move(buffer), platform::testing::hostTimeAfter(start, i, 30),
                                                     MediaTime::make(1, 30)));
            for (int k = 0; k < 10; ++k) {
                const std::int64_t first = (i * 10 + k) * 160;
                writer->appendAudio(0, platform::testing::toneBuffer(48000, 1, platform::AudioSampleFormat::Float32Interleaved,
                                                                     first, 160, 440, 0.5,
                                                                     platform::testing::hostTimeAfter(start, first, 48000)));
            }
        }
        std::promise<void> done;
        writer->finish([&] { done.set_value(); });
        done.get_future().wait();
    }
    // Repeated to ten minutes, in fragments as the writer writes them.
    const std::string movie = QFile::encodeName(folder.filePath("Recording.mov")).toStdString();
    {
        AVFormatContext* in = nullptr;
        avformat_open_input(&in, QFile::encodeName(sample).constData(), nullptr, nullptr);
        avformat_find_stream_info(in, nullptr);
        std::vector<AVPacket*> packets;
        for (AVPacket* packet = av_packet_alloc(); av_read_frame(in, packet) >= 0; packet = av_packet_alloc())
            packets.push_back(packet);
        // Each track from zero, as in the fragments (the sound's priming included).
        std::vector<std::int64_t> firstTime(in->nb_streams, AV_NOPTS_VALUE);
        std::vector<std::int64_t> span(in->nb_streams, 0);
        for (const AVPacket* packet : packets) {
            std::int64_t& first = firstTime[std::size_t(packet->stream_index)];
            if (first == AV_NOPTS_VALUE || packet->dts < first)
                first = packet->dts;
        }
        // Each track repeats after its own length (the sound runs a little past the two seconds of pictures).
        for (const AVPacket* packet : packets) {
            std::int64_t& length = span[std::size_t(packet->stream_index)];
            length = std::max(length, packet->dts + packet->duration - firstTime[std::size_t(packet->stream_index)]);
        }
        AVFormatContext* out = nullptr;
        avformat_alloc_output_context2(&out, nullptr, "mov", movie.c_str());
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            AVStream* stream = avformat_new_stream(out, nullptr);
            avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar);
            stream->codecpar->codec_tag = 0;
            stream->time_base = in->streams[i]->time_base;
        }
        avio_open(&out->pb, movie.c_str(), AVIO_FLAG_WRITE);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+write_colr+empty_moov+default_base_moof+frag_discont", 0);
        av_dict_set(&options, "frag_duration", "500000", 0);
        av_dict_set(&options, "use_editlist", "0", 0);
        out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;
        const int started = avformat_write_header(out, &options);
        av_dict_free(&options);
        if (started < 0) {
            state.SkipWithError("cannot start the fragmented movie");
            return;
        }
        for (int round = 0; round < int(kSeconds / 2); ++round) {
            for (AVPacket* packet : packets) {
                AVPacket* copy = av_packet_clone(packet);
                const AVRational base = in->streams[copy->stream_index]->time_base;
                const std::int64_t shift = std::int64_t(round) * span[std::size_t(copy->stream_index)];
                const std::int64_t first = firstTime[std::size_t(copy->stream_index)];
                copy->pts += shift - first;
                copy->dts += shift - first;
                av_packet_rescale_ts(copy, base, out->streams[copy->stream_index]->time_base);
                av_interleaved_write_frame(out, copy);
                av_packet_free(&copy);
            }
        }
        av_write_trailer(out);
        avio_closep(&out->pb);
        avformat_free_context(out);
        for (AVPacket* packet : packets)
            av_packet_free(&packet);
        avformat_close_input(&in);
    }
    const double megabytes = double(QFileInfo(QString::fromStdString(movie)).size()) / 1e6;

    double finishSeconds = 0;
    double copySeconds = 0;
    std::string error;
    for (auto _ : state) {
        // The baseline: the same bytes read and written once.
        const auto copyStart = std::chrono::steady_clock::now();
        {
            const int from = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
            const std::string copyPath = movie + ".copy";
            const int to = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            std::vector<char> chunk(1 << 20);
            for (ssize_t got; (got = ::read(from, chunk.data(), chunk.size())) > 0;) {
                if (::write(to, chunk.data(), std::size_t(got)) != got)
                    break;
            }
            ::close(to);
            ::close(from);
            ::unlink(copyPath.c_str());
        }
        copySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();
        const auto finishStart = std::chrono::steady_clock::now();
        const int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
        error = platform::detail::makeOrdinary(fd, movie);
        ::close(fd);
        finishSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - finishStart).count();
    }
    if (!error.empty())
        state.SkipWithError(error.c_str());
    const platform::testing::MovieInfo info = platform::testing::probeMovie(QString::fromStdString(movie));
    state.counters["finish_seconds"] = finishSeconds;
    state.counters["plain_copy_seconds"] = copySeconds;
    state.counters["finish_to_copy_ratio"] = finishSeconds / std::max(copySeconds, 1e-6);
    state.counters["movie_megabytes"] = megabytes;
    state.counters["movie_seconds"] = info.duration;
    state.counters["still_in_fragments"] = platform::isUnfinishedMovie(QString::fromStdString(movie)) ? 1 : 0;
}
BENCHMARK(FinishTenMinuteRecording1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

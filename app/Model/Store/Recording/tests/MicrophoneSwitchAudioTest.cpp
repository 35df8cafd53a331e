// Recordings on the test services' audio server, read back from the movie: the microphone changed from one tone
// source to another half-way holds its sound throughout, with no gap longer than one buffer, up to the end of the
// last buffer the microphone delivered; and on a machine whose every core is busy, the microphone's sound is there
// from the movie's start to its stop, with at most short gaps, on a private PulseAudio and a private PipeWire.
#include "app/Model/Store/Recording/RecordingSessions.h"
#include "app/Model/Store/Recording/RecordingWriter.h"

#include "MBWVideo2/Audio/SelectedMicrophoneFinder.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "Platform/Capture/PulseSources.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include "RecordingTestSupport.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SpawnedProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace mbw {
namespace {

using namespace std::chrono_literals;

using recording_test::NoScenes;

QString pactl(const QStringList& arguments) {
    const auto output = testing_support::pactl(qEnvironmentVariable("PULSE_SERVER"), arguments);
    EXPECT_TRUE(output.has_value()) << "pactl " << arguments.join(' ').toStdString();
    return output ? output->trimmed() : QString();
}

// Turns the main thread's queue and event loop for `span`, appending a frame every 1/30 s as the renderer would.
void recordFor(std::chrono::milliseconds span, const std::function<void()>& everyFrame) {
    const auto end = std::chrono::steady_clock::now() + span;
    auto nextFrame = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= nextFrame) {
            everyFrame();
            nextFrame += 33ms;
        }
        platform::DispatchQueue::drainMain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A microphone of the test's own on the audio server for as long as the test runs: a tone played into a null sink,
// offered as an ordinary source over that sink's monitor. Such a source hands out its samples in the small blocks
// its reader asks for, as a real microphone does; the server's sine source delivers 2 s at a time, so a switch
// between two of those gains or loses whole seconds at the hand-over through where the blocks happen to fall.
class ToneMicrophone {
public:
    ToneMicrophone(const QString& name, int frequency) {
        const QString sink = name + QStringLiteral("_sink");
        if (load({"module-null-sink", "sink_name=" + sink}) &&
            load({"module-sine", "sink=" + sink, "frequency=" + QString::number(frequency)}))
            load({"module-remap-source", "source_name=" + name, "master=" + sink + ".monitor"});
    }
    ~ToneMicrophone() {
        for (auto module = modules_.rbegin(); module != modules_.rend(); ++module)
            pactl({"unload-module", *module});
    }
    ToneMicrophone(const ToneMicrophone&) = delete;
    ToneMicrophone& operator=(const ToneMicrophone&) = delete;

    bool loaded() const { return modules_.size() == 3; }

private:
    bool load(QStringList arguments) {
        arguments.prepend("load-module");
        const QString module = pactl(arguments);
        if (module.isEmpty())
            return false;
        modules_.push_back(module);
        return true;
    }

    std::vector<QString> modules_;
};

// A recorder on the host clock, noting the host time (seconds) its movie starts at: the clock's first reading.
std::shared_ptr<RecordingWriter> recorderNotingItsStart(const std::shared_ptr<std::atomic<double>>& movieStart) {
    return std::make_shared<RecordingWriter>(RecordingWriter::WriterMaker{}, [movieStart] {
        const platform::MediaTime now = platform::HostClock::now();
        double none = 0;
        movieStart->compare_exchange_strong(none, now.seconds());
        return now;
    });
}

// Finishes the recorder's movie, turning the main queue until it is complete; false after a minute.
bool finishAndWait(RecordingWriter& recorder) {
    std::atomic<bool> finished{false};
    recorder.finishWriting([&] { finished = true; });
    const auto deadline = std::chrono::steady_clock::now() + 60s; // far above the usual, for a loaded machine
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(1ms);
    }
    return finished;
}

// Hands the microphone's buffers to the recorder until it is closed, noting how many came, the longest, where the
// latest one ends and when one last came (host seconds).
class MicrophoneSink final : public BufferSink {
public:
    explicit MicrophoneSink(std::shared_ptr<RecordingWriter> recorder) : recorder_(std::move(recorder)) {}
    void saveVideoSampleBufferToWriter(const platform::VideoFrame& frame) override {
        recorder_->saveVideoSampleBufferToWriter(frame);
    }
    void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer&) override {}
    void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) override {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        recorder_->saveMicrophoneSampleBufferToWriter(buffer);
        ++buffers_;
        longest_ = std::max(longest_, buffer.duration().seconds());
        end_ = std::max(end_, (buffer.presentationTime() + buffer.duration()).seconds());
        arrival_ = platform::HostClock::now().seconds();
    }
    // From here on no buffer reaches the recorder; the host time of closing.
    double close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        return platform::HostClock::now().seconds();
    }
    int buffers() const {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    double longest() const {
        std::lock_guard lock(mutex_);
        return longest_;
    }
    double end() const {
        std::lock_guard lock(mutex_);
        return end_;
    }
    double arrival() const {
        std::lock_guard lock(mutex_);
        return arrival_;
    }

private:
    std::shared_ptr<RecordingWriter> recorder_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    int buffers_ = 0;
    double longest_ = 0;
    double end_ = 0;
    double arrival_ = 0;
};

TEST(MicrophoneSwitchOnTheAudioServer, LeavesNoGapLongerThanOneBufferInTheMovie) {
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
    platform::CaptureBackend::setCurrent(nullptr);
    const ToneMicrophone first(QStringLiteral("switch_tone_a"), 440);
    const ToneMicrophone second(QStringLiteral("switch_tone_b"), 660);
    ASSERT_TRUE(first.loaded() && second.loaded());
    QTemporaryDir folder;

    AudioRecordingState state = AudioRecordingState::unmapped();
    state.setSelectedMicrophoneID(QStringLiteral("pulse:switch_tone_a"));
    ASSERT_TRUE(state.selectedMicrophone());
    auto states = std::make_shared<platform::CurrentValueSubject<AudioRecordingState>>(state);
    platform::CurrentValueSubject<NoScenes> store{NoScenes{}};

    // The host times the movie starts and stops at.
    auto movieStart = std::make_shared<std::atomic<double>>(0);
    auto recorder = recorderNotingItsStart(movieStart);
    auto sink = std::make_shared<MicrophoneSink>(recorder);
    RecordingSessions::CapturerMaker maker = [&store](std::shared_ptr<BaseStreamImpl> mic) {
        return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store), std::move(mic));
    };
    auto sessions = RecordingSessions::create(*states, maker, sink);
    ASSERT_TRUE(sessions->microphoneCapturer());

    const QString moviePath = folder.filePath("Recording.mov");
    sessions->listenForMicrophoneBuffers();
    recorder->createWriter(QUrl::fromLocalFile(moviePath), state, FixedVideoRenderSettings(QSizeF(160, 90), 30));
    const std::shared_ptr<VideoWriter> writer = recorder->writer();
    ASSERT_TRUE(writer);
    int frames = 0;
    const auto frame = [&] {
        sink->saveVideoSampleBufferToWriter(platform::testing::solidFrame(
            160, 90, platform::testing::Bgra{0, 0, 0}, platform::HostClock::now()));
        ++frames;
    };
    recordFor(3000ms, frame);

    AudioRecordingState next = state;
    next.setSelectedMicrophoneID(QStringLiteral("pulse:switch_tone_b"));
    ASSERT_TRUE(next.selectedMicrophone());
    states->send(next);
    recordFor(3000ms, frame);

    sessions->stopListeningForMicrophoneBuffers();
    const double stoppedAt = sink->close();
    ASSERT_TRUE(finishAndWait(*recorder)) << "the movie was not finished within a minute";

    const double longest = sink->longest();
    ASSERT_GT(longest, 0);
    const platform::testing::SoundSamples sound = platform::testing::decodeSound(moviePath, 0);
    ASSERT_GT(sound.sampleRate, 0);
    // The first samples may come before the movie is open, so the sound is looked at from where it starts.
    const std::optional<double> firstSound = platform::testing::firstSoundLouderThan(sound, 0.1f);
    ASSERT_TRUE(firstSound);
    const std::size_t from = std::size_t((*firstSound - sound.start) * sound.sampleRate);
    // Up to the last sound: the track is carried on with silence to the end of the video, which is no gap.
    std::size_t to = sound.firstChannel.size();
    while (to > from && std::fabs(sound.firstChannel[to - 1]) < 1e-3f)
        --to;
    std::size_t run = 0;
    std::size_t longestRun = 0;
    for (std::size_t i = from; i < to; ++i) {
        // A sine crosses zero, but never stays there.
        run = std::fabs(sound.firstChannel[i]) < 1e-3f ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(double(longestRun) / sound.sampleRate, longest) << "silent samples in a row: " << longestRun;
    // And the second microphone's sound goes on to the end: the source delivered up to the stop but for what was
    // still on its way (host times both, so the writer's setup does not count against the source; a loaded machine
    // holds a buffer or two back, a microphone that fell silent after the switch would lack seconds), and
    // the movie holds the sound to the end of the last buffer, or to the stop where that buffer runs on past it (a
    // source that hands over its sound ahead), give or take the 1/30 s within which the writer takes a buffer to
    // follow on and the AAC packet that holds the stop. The track's own length says nothing of the microphone: the
    // writer carries it on with silence to the video's end.
    EXPECT_GE(sink->end(), stoppedAt - std::max(2 * longest, 0.25)) << "stopped at " << stoppedAt;
    std::size_t loud = to;
    while (loud > from && std::fabs(sound.firstChannel[loud - 1]) < 0.1f)
        --loud;
    // The track lasts at least as long as the video.
    const platform::testing::MovieInfo movie = platform::testing::probeMovie(moviePath);
    ASSERT_EQ(movie.tracks.size(), 2u);
    // The sound that ran on past the picture is cut where the picture ends.
    const double videoEnd = movie.tracks[0].start + movie.tracks[0].duration;
    const double soundEnd = std::min(sink->end() - movieStart->load(), videoEnd);
    EXPECT_NEAR(sound.start + double(loud) / sound.sampleRate, soundEnd, 1.0 / 30 + 1024.0 / 44100 + 0.005);
    // Within a frame: with frames at uneven times (a loaded machine), the finished movie's picture ends a few
    // milliseconds off the frames' own times, as the container derives it from the frames' decoding order.
    EXPECT_GE(movie.tracks[1].start + movie.tracks[1].duration,
              movie.tracks[0].start + movie.tracks[0].duration - 1.0 / 30);
    sessions.reset();
}

// Busy loops, `perCore` on every core this process may use, for as long as it lives.
class CpuLoad {
public:
    explicit CpuLoad(int perCore) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        for (int i = 0; i < count * perCore; ++i)
            threads_.emplace_back([this] {
                std::uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spin = spin * 6364136223846793005ULL + 1;
                sink_.fetch_add(spin, std::memory_order_relaxed);
            });
    }
    ~CpuLoad() {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

// A private server of each kind, the program's microphone for as long as it lives: PULSE_SERVER names it, and the
// device registry is made anew over it.
class MicrophoneServer {
public:
    explicit MicrophoneServer(testing_support::AudioServerProgram program)
        : server_(QStringList{"busy_sink"}, QStringList{}, program), previous_(qgetenv("PULSE_SERVER")) {}
    bool start() {
        if (!server_.start())
            return false;
        qputenv("PULSE_SERVER", server_.address().toUtf8());
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::CaptureBackend::setCurrent(nullptr);
        return true;
    }
    ~MicrophoneServer() {
        qputenv("PULSE_SERVER", previous_);
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        platform::CaptureBackend::setCurrent(nullptr);
    }
    MicrophoneServer(const MicrophoneServer&) = delete;
    MicrophoneServer& operator=(const MicrophoneServer&) = delete;
    QString log() const { return server_.log(); }
    QString address() const { return server_.address(); }
    // The server gone, and back at the same address (with only what its configuration loads).
    void stop() { server_.stop(); }
    bool restart() { return server_.start(); }

private:
    testing_support::PrivatePulseServer server_;
    QByteArray previous_;
};

// On a private server of each kind, its tone source chosen as the microphone; skipped where the server is not
// installed.
class OnAPrivateMicrophone : public ::testing::TestWithParam<testing_support::AudioServerProgram> {
protected:
    void SetUp() override {
        if (!testing_support::audioServerProgramInstalled(GetParam()))
            GTEST_SKIP() << "no " << testing_support::audioServerProgramName(GetParam()).toStdString();
        server.emplace(GetParam());
        ASSERT_TRUE(server->start()) << server->log().toStdString();
        state.setSelectedMicrophoneID(QStringLiteral("pulse:private_sine"));
        ASSERT_TRUE(state.selectedMicrophone());
        states.emplace(state);
    }

    // Recording sessions over the chosen microphone, handing its buffers to `sink`.
    std::shared_ptr<RecordingSessions> sessionsFor(std::weak_ptr<BufferSink> sink) {
        RecordingSessions::CapturerMaker maker = [this](std::shared_ptr<BaseStreamImpl> mic) {
            return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store), std::move(mic));
        };
        return RecordingSessions::create(*states, maker, std::move(sink));
    }

    std::optional<MicrophoneServer> server;
    QTemporaryDir folder;
    AudioRecordingState state = AudioRecordingState::unmapped();
    std::optional<platform::CurrentValueSubject<AudioRecordingState>> states;
    platform::CurrentValueSubject<NoScenes> store{NoScenes{}};
};

const auto kBothServers = ::testing::ValuesIn(testing_support::kAudioServerPrograms);
std::string serverName(const ::testing::TestParamInfo<testing_support::AudioServerProgram>& info) {
    return testing_support::audioServerParameterName(info.param);
}

class MicrophoneOnABusyMachine : public OnAPrivateMicrophone {};

// The server's own tone source, recorded while busy loops hold every core (twice over), on each kind of server: its
// sound starts with the movie, and runs to the stop with no gap longer than a loaded machine's short stall.
TEST_P(MicrophoneOnABusyMachine, KeepsTheSoundFromTheStartToTheStopWithAtMostShortGaps) {
#if defined(__SANITIZE_THREAD__)
    // A measure of real time: under ThreadSanitizer every step runs many times slower, and with the test's own busy
    // loops on top no audio server keeps time. The plain build runs it.
    GTEST_SKIP() << "timing under load is measured in the plain build";
#endif
    auto movieStart = std::make_shared<std::atomic<double>>(0);
    auto recorder = recorderNotingItsStart(movieStart);

    std::optional<CpuLoad> load;
    load.emplace(2);
    auto sink = std::make_shared<MicrophoneSink>(recorder);
    auto sessions = sessionsFor(sink);
    ASSERT_TRUE(sessions->microphoneCapturer());
    sessions->listenForMicrophoneBuffers();
    // The microphone's stream is running once a buffer came (the writer drops what comes before it is made): a
    // movie started from then on has the sound from its first frame.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sink->buffers() == 0 && std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_GT(sink->buffers(), 0) << "no microphone buffer within a minute";

    const QString moviePath = folder.filePath("Busy.mov");
    recorder->createWriter(QUrl::fromLocalFile(moviePath), state, FixedVideoRenderSettings(QSizeF(160, 90), 30));
    const std::shared_ptr<VideoWriter> writer = recorder->writer();
    ASSERT_TRUE(writer);
    recordFor(8000ms, [&] {
        sink->saveVideoSampleBufferToWriter(platform::testing::solidFrame(
            160, 90, platform::testing::Bgra{0, 0, 0}, platform::HostClock::now()));
    });
    sessions->stopListeningForMicrophoneBuffers();
    const double stoppedAt = sink->close();
    load.reset();
    ASSERT_TRUE(finishAndWait(*recorder)) << "the movie was not finished within a minute";
    const auto statistics = writer->statistics();
    ASSERT_FALSE(statistics.audio.empty());
    EXPECT_EQ(statistics.audio[0].droppedFull, 0) << "microphone buffers the writer had no room for";

    const platform::testing::SoundSamples sound = platform::testing::decodeSound(moviePath, 0);
    ASSERT_GT(sound.sampleRate, 0);
    const double rate = sound.sampleRate;
    const double stoppedIn = stoppedAt - movieStart->load();
    const std::optional<double> firstSound = platform::testing::firstSoundLouderThan(sound, 0.05f);
    ASSERT_TRUE(firstSound) << "the microphone's track is silent";
    EXPECT_LE(*firstSound, 0.1) << "silence at the start";
    // Up to half a second before the stop (a loaded machine may hold back what was on its way then), the tone with
    // no silence longer than a short stall, and no more than a twentieth silent in all.
    const auto from = std::size_t(std::max(0.0, *firstSound - sound.start) * rate);
    const auto to = std::min(sound.firstChannel.size(), std::size_t(std::max(0.0, stoppedIn - 0.5 - sound.start) * rate));
    ASSERT_GT(to, from + std::size_t(rate)) << "less than a second of sound to look at";
    std::size_t run = 0;
    std::size_t longestRun = 0;
    std::size_t silent = 0;
    for (std::size_t i = from; i < to; ++i) {
        // A sine crosses zero, but never stays there.
        const bool quiet = std::fabs(sound.firstChannel[i]) < 1e-3f;
        run = quiet ? run + 1 : 0;
        silent += quiet ? 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(double(longestRun) / rate, 0.25) << "the longest gap, in seconds";
    EXPECT_LE(double(silent) / double(to - from), 0.05) << "the share of silence";
    // And nothing after the picture's end, to within a frame: the server's tone source hands over its sound up to
    // 2 s ahead of the clock.
    std::size_t loud = sound.firstChannel.size();
    while (loud > 0 && std::fabs(sound.firstChannel[loud - 1]) < 0.05f)
        --loud;
    const platform::testing::MovieInfo movie = platform::testing::probeMovie(moviePath);
    ASSERT_FALSE(movie.tracks.empty());
    const double pictureEnd = movie.tracks[0].start + movie.tracks[0].duration;
    EXPECT_LE(sound.start + double(loud) / rate, pictureEnd + 1.0 / 30 + 0.005) << "sound after the picture";
    EXPECT_NEAR(movie.tracks.at(1).duration, movie.tracks[0].duration, 1.0 / 30) << "the tracks end apart";
    sessions.reset();
}

class MicrophoneFromTheFirstFrame : public OnAPrivateMicrophone {};

// What a microphone's capturer published (host seconds: where each buffer starts and ends, and when it came) and when
// it told that its microphone gives nothing: what the program had of the source, to measure each movie against.
class PublishedSound {
public:
    explicit PublishedSound(AudioDeviceCapturer& capturer) {
        buffers_ = capturer.audioPublisherForStream().sink([this](const platform::AudioBuffer& buffer) {
            const double now = platform::HostClock::now().seconds();
            std::lock_guard lock(mutex_);
            spans_.push_back({buffer.presentationTime().seconds(),
                              (buffer.presentationTime() + buffer.duration()).seconds(), now});
        });
        // And what it published before, that is still ahead of the clock (a source's first block), as come now.
        const double now = platform::HostClock::now().seconds();
        for (const platform::AudioBuffer& buffer : capturer.audioAheadOfClock()) {
            std::lock_guard lock(mutex_);
            const double start = buffer.presentationTime().seconds();
            if (std::none_of(spans_.begin(), spans_.end(), [&](const Span& span) { return span.start == start; }))
                spans_.push_back({start, (buffer.presentationTime() + buffer.duration()).seconds(), now});
        }
        // On the main queue.
        losses_ = capturer.deviceLostPublisher().sink([this](const bool& lost) {
            const double now = platform::HostClock::now().seconds();
            std::lock_guard lock(mutex_);
            if (lost)
                lossesAt_.push_back(now);
        });
    }
    PublishedSound(const PublishedSound&) = delete;
    PublishedSound& operator=(const PublishedSound&) = delete;

    // The first host time from `from` on that published sound covers; none while nothing reaches past it.
    std::optional<double> firstFrom(double from) const {
        std::lock_guard lock(mutex_);
        std::optional<double> first;
        for (const Span& span : spans_)
            if (span.end > from) {
                const double at = std::max(span.start, from);
                first = first ? std::min(*first, at) : at;
            }
        return first;
    }
    // Whether a loss was told while no published sound covered `at`: between the last buffer before it came and
    // the first after it came.
    bool lossToldOver(double at) const {
        std::lock_guard lock(mutex_);
        double before = 0;
        double after = std::numeric_limits<double>::infinity();
        for (const Span& span : spans_) {
            if (span.end <= at)
                before = std::max(before, span.arrival);
            else
                after = std::min(after, span.arrival);
        }
        return std::any_of(lossesAt_.begin(), lossesAt_.end(), [&](double told) { return told >= before && told <= after; });
    }
    // Where the sound around `at` came from, for a failure's message.
    std::string around(double at) const {
        std::lock_guard lock(mutex_);
        std::string text;
        double lastEnd = 0;
        for (const Span& span : spans_) {
            // Only where the line breaks, within a few seconds of `at`.
            if (std::fabs(span.arrival - at) < 5 && std::fabs(span.start - lastEnd) > 0.005)
                text += " [" + std::to_string(span.start - at) + ", came " + std::to_string(span.arrival - at) + "]";
            lastEnd = span.end;
        }
        for (const double told : lossesAt_)
            if (std::fabs(told - at) < 5)
                text += " loss told at " + std::to_string(told - at);
        return text;
    }

private:
    struct Span {
        double start;
        double end;
        double arrival;
    };
    mutable std::mutex mutex_;
    std::vector<Span> spans_;
    std::vector<double> lossesAt_;
    platform::AnyCancellable buffers_;
    platform::AnyCancellable losses_;
};

// As the program records: the microphone runs for the meter before, and the recording listens to it only from the
// moment it opens the movie. Each movie has the microphone's sound from its start, wherever the start falls between
// the blocks the source hands over (the server's tone source: up to 2 s at a time): from the first moment after its
// start that the capturer had sound for, which is the start itself unless the source gave nothing then. A loaded
// server's tone source can stop for seconds (a PipeWire one does, until its stream is opened again): then the
// capturer must have told that loss, and the movie has the sound from its return.
TEST_P(MicrophoneFromTheFirstFrame, EveryMovieHasTheSoundFromItsStart) {
#if defined(__SANITIZE_THREAD__)
    // A measure of real time: under ThreadSanitizer, beside other tests, a private server can stall for seconds.
    // The plain build runs it; the hand-over's threads are those of the switch test above.
    GTEST_SKIP() << "timing is measured in the plain build";
#endif
    auto movieStart = std::make_shared<std::atomic<double>>(0);
    auto recorder = recorderNotingItsStart(movieStart);
    auto sessions = sessionsFor(recorder);
    ASSERT_TRUE(sessions->microphoneCapturer());
    const PublishedSound published(*sessions->microphoneCapturer());
    // The meter shows the microphone running before any recording.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto heard = [&] {
        const std::optional<float> level = sessions->microphoneCapturer()->averagePowerLevelDB();
        return level && std::isfinite(*level);
    };
    while (!heard() && std::chrono::steady_clock::now() < deadline)
        recordFor(50ms, [] {});
    ASSERT_TRUE(heard()) << "the microphone gave nothing within a minute";

    // Starts a third of a second apart, so that they fall at different places between the source's blocks.
    for (int movie = 0; movie < 6; ++movie) {
        SCOPED_TRACE("movie " + std::to_string(movie));
        recordFor(std::chrono::milliseconds(700 + 333 * movie), [] {});
        const QString moviePath = folder.filePath(QStringLiteral("Start%1.mov").arg(movie));
        movieStart->store(0);
        sessions->listenForMicrophoneBuffers();
        recorder->createWriter(QUrl::fromLocalFile(moviePath), state, FixedVideoRenderSettings(QSizeF(160, 90), 30));
        recordFor(1500ms, [&] {
            recorder->saveVideoSampleBufferToWriter(platform::testing::solidFrame(
                160, 90, platform::testing::Bgra{0, 0, 0}, platform::HostClock::now()));
        });
        sessions->stopListeningForMicrophoneBuffers();
        ASSERT_TRUE(finishAndWait(*recorder)) << "the movie was not finished within a minute";
        const double start = movieStart->load();
        // A source that stopped comes back once its stream is opened again.
        const auto back = std::chrono::steady_clock::now() + 60s;
        while (!published.firstFrom(start) && std::chrono::steady_clock::now() < back)
            recordFor(50ms, [] {});
        const std::optional<double> given = published.firstFrom(start);
        ASSERT_TRUE(given) << "the microphone gave nothing more within a minute";
        const double givenIn = *given - start;
        if (givenIn > 0.1) {
            EXPECT_TRUE(published.lossToldOver(start))
                << "no sound until " << givenIn << " s into the movie, and no loss told:"
                << published.around(start);
        }

        const platform::testing::SoundSamples sound = platform::testing::decodeSound(moviePath, 0);
        ASSERT_GT(sound.sampleRate, 0);
        const std::optional<double> firstSound = platform::testing::firstSoundLouderThan(sound, 0.05f);
        // What came within the movie is in it.
        if (givenIn < 1.4) {
            ASSERT_TRUE(firstSound) << "the microphone's track is silent:" << published.around(start);
            EXPECT_LE(*firstSound, givenIn + 0.1) << "silence at the start:" << published.around(start);
        }
    }
    sessions.reset();
}

// A microphone of the test's own on the private server, with a sound in it (noise played into the sink it reads
// from: a source of zeros alone counts as silent): its source can be unloaded and loaded again while the sound
// plays on.
class NoisyMicrophone {
public:
    NoisyMicrophone(QString server, QString name) : server_(std::move(server)), name_(std::move(name)) {}
    ~NoisyMicrophone() {
        player_.end();
        if (microphone_)
            testing_support::unloadMicrophone(server_, *microphone_);
    }
    NoisyMicrophone(const NoisyMicrophone&) = delete;
    NoisyMicrophone& operator=(const NoisyMicrophone&) = delete;

    // Loads it and starts the sound; false when the server refused.
    bool load() {
        microphone_ = testing_support::loadMicrophone(server_, name_, QStringLiteral("NoisyMic"));
        if (!microphone_)
            return false;
        player_.end();
        return player_.start("pacat", {"--server=" + server_.toStdString(), "--playback",
                                       "--device=" + name_.toStdString() + "_master", "--raw", "--format=u8",
                                       "--rate=8000", "--channels=1", "/dev/urandom"},
                             {}, "/dev/null");
    }
    // The source alone goes (an unplugged microphone); its sink and sound stay.
    bool unloadSource() { return microphone_ && testing_support::pactl(server_, {"unload-module", microphone_->source}); }
    bool loadSource() {
        const auto source = testing_support::pactl(
            server_, {"load-module", "module-remap-source", "source_name=" + name_, "master=" + name_ + "_master.monitor",
                      "source_properties=device.description=NoisyMic"});
        if (source && microphone_)
            microphone_->source = source->trimmed();
        return source.has_value();
    }
    // The server went: what it had loaded went with it.
    void forget() {
        player_.end();
        microphone_.reset();
    }

private:
    QString server_;
    QString name_;
    std::optional<testing_support::LoadedMicrophone> microphone_;
    testing_support::Spawned player_;
};

class MicrophoneLostOnTheServer : public OnAPrivateMicrophone {};

// While recording on each kind of server, the microphone's source unloaded is told at once as no sound, and loaded
// again as the sound's return once its sound comes; the server stopped is told as the audio server gone, and started
// again (the microphone loaded anew) as the return. The registry and the microphone's stream are the real ones.
TEST_P(MicrophoneLostOnTheServer, EachLossIsToldAndSoIsTheSoundsReturn) {
    auto registry = std::make_shared<platform::LinuxCaptureDeviceRegistry>();
    platform::CaptureDeviceRegistry::setCurrent(registry);
    ASSERT_TRUE(registry->startMonitoring());
    NoisyMicrophone microphone(server->address(), QStringLiteral("noisy_mic"));
    ASSERT_TRUE(microphone.load());
    const auto turnUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s; // far above the usual, for a loaded machine
        while (!done() && std::chrono::steady_clock::now() < deadline)
            recordFor(20ms, [] {});
        return done();
    };
    ASSERT_TRUE(turnUntil([&] { return registry->deviceWithUniqueID(QStringLiteral("pulse:noisy_mic")) != nullptr; }));
    state.setSelectedMicrophoneID(QStringLiteral("pulse:noisy_mic"));
    ASSERT_TRUE(state.selectedMicrophone());
    states->send(state);

    auto sink = std::make_shared<MicrophoneSink>(std::make_shared<RecordingWriter>());
    auto sessions = sessionsFor(sink);
    ASSERT_TRUE(sessions->microphoneCapturer());
    std::vector<MicrophoneReport> reports;
    const platform::AnyCancellable listening =
        sessions->microphoneReports().sink([&](const MicrophoneReport& report) { reports.push_back(report); });
    sessions->listenForMicrophoneBuffers();
    ASSERT_TRUE(turnUntil([&] { return sink->buffers() > 0; })) << "no microphone buffer within a minute";
    recordFor(500ms, [] {});
    ASSERT_TRUE(reports.empty()) << "a microphone with sound is not told of";
    const auto lastIs = [&](MicrophoneReport::Kind kind) { return !reports.empty() && reports.back().kind == kind; };

    ASSERT_TRUE(microphone.unloadSource());
    ASSERT_TRUE(turnUntil([&] { return lastIs(MicrophoneReport::Kind::soundLost); })) << "the unplug was not told";
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().microphoneName, QStringLiteral("NoisyMic"));
    ASSERT_TRUE(microphone.loadSource());
    ASSERT_TRUE(turnUntil([&] { return lastIs(MicrophoneReport::Kind::soundBack); })) << "the return was not told";
    const int before = sink->buffers();
    ASSERT_TRUE(turnUntil([&] { return sink->buffers() > before + 5; })) << "no sound after the return";

    reports.clear();
    server->stop();
    microphone.forget();
    ASSERT_TRUE(turnUntil([&] { return lastIs(MicrophoneReport::Kind::audioServerGone); }))
        << "the server's end was not told";
    // Heard first, perhaps, as the stream's silence: then its going follows.
    EXPECT_LE(reports.size(), 2u);
    if (reports.size() == 2) {
        EXPECT_EQ(reports.front().kind, MicrophoneReport::Kind::soundLost);
    }
    ASSERT_TRUE(server->restart()) << server->log().toStdString();
    ASSERT_TRUE(microphone.load());
    ASSERT_TRUE(turnUntil([&] { return lastIs(MicrophoneReport::Kind::soundBack); })) << "the return was not told";
    const int after = sink->buffers();
    ASSERT_TRUE(turnUntil([&] { return sink->buffers() > after + 5; })) << "no sound after the server's return";

    sessions->stopListeningForMicrophoneBuffers();
    sessions.reset();
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
    registry->stopMonitoring();
}

// Where in a movie's microphone track there is sound: for each tenth of a second from the track's start, whether a
// sample in it is louder than silence.
std::vector<bool> loudSlices(const platform::testing::SoundSamples& sound) {
    std::vector<bool> slices;
    const auto slice = std::size_t(sound.sampleRate / 10);
    for (std::size_t from = 0; slice > 0 && from + slice <= sound.firstChannel.size(); from += slice)
        slices.push_back(std::any_of(sound.firstChannel.begin() + std::ptrdiff_t(from),
                                     sound.firstChannel.begin() + std::ptrdiff_t(from + slice),
                                     [](float sample) { return std::fabs(sample) > 0.05f; }));
    return slices;
}

// Whether the slices wholly between `from` and `to` seconds into the movie are all loud (all quiet with `loud`
// false).
bool allSlices(const platform::testing::SoundSamples& sound, double from, double to, bool loud) {
    const std::vector<bool> slices = loudSlices(sound);
    for (auto i = std::size_t(std::max(0.0, std::ceil((from - sound.start) * 10)));
         i < slices.size() && sound.start + double(i + 1) / 10 <= to; ++i)
        if (slices[i] != loud)
            return false;
    return true;
}

// A recording on each kind of server, with the program's own pieces over the real audio server: the device
// registry, the selected microphone's finder and the recording sessions feeding a movie.
class RecordingOnTheServer : public ::testing::TestWithParam<testing_support::AudioServerProgram> {
protected:
    void SetUp() override {
        if (!testing_support::audioServerProgramInstalled(GetParam()))
            GTEST_SKIP() << "no " << testing_support::audioServerProgramName(GetParam()).toStdString();
        server.emplace(QStringList{"private_out"}, QStringList{}, GetParam());
        address.emplace("PULSE_SERVER", server->address().toUtf8());
        platform::CaptureBackend::setCurrent(nullptr);
        platform::CaptureDeviceRegistry::setCurrent(registry);
        ASSERT_TRUE(registry->startMonitoring());
    }
    void TearDown() override {
        reporting.cancel();
        finder.cancel();
        sessions.reset();
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        registry->stopMonitoring();
        platform::DispatchQueue::drainMain();
    }

    // The recording sessions over the microphone named `id`, its state kept as a store would, its device taken
    // when it arrives; their reports collected.
    void follow(const QString& id) {
        AudioRecordingState state = AudioRecordingState::unmapped();
        state.setSelectedMicrophoneID(id);
        states.emplace(state);
        finder = SelectedMicrophoneFinder::follow(
            *states,
            [this](const AudioRecordingActions& action) {
                states->send(recordingStateReducer()(action, states->value()));
            },
            registry);
        RecordingSessions::CapturerMaker maker = [this](std::shared_ptr<BaseStreamImpl> mic) {
            return AudioDeviceCapturer::make(platform::Publisher<NoScenes>(store), std::move(mic));
        };
        sessions = RecordingSessions::create(*states, maker, sink);
        reporting =
            sessions->microphoneReports().sink([this](const MicrophoneReport& report) { reports.push_back(report); });
    }
    // Listens, and opens the movie with the settings as they are; the movie's start, host seconds.
    double startMovie() {
        sessions->listenForMicrophoneBuffers();
        recorder->createWriter(QUrl::fromLocalFile(moviePath()), states->value(),
                               FixedVideoRenderSettings(QSizeF(160, 90), 30));
        return movieStart->load();
    }
    // Turns the main queue with frames until `done` holds: a minute at most, for a loaded machine.
    bool recordUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            recordFor(20ms, frame());
        return done();
    }
    std::function<void()> frame() {
        return [this] {
            recorder->saveVideoSampleBufferToWriter(platform::testing::solidFrame(
                160, 90, platform::testing::Bgra{0, 0, 0}, platform::HostClock::now()));
        };
    }
    bool lastIs(MicrophoneReport::Kind kind) const { return !reports.empty() && reports.back().kind == kind; }
    std::vector<MicrophoneReport::Kind> kinds() const {
        std::vector<MicrophoneReport::Kind> all;
        for (const MicrophoneReport& report : reports)
            all.push_back(report.kind);
        return all;
    }
    QString moviePath() const { return folder.filePath("Recording.mov"); }
    // Stops and finishes the movie; false after a minute.
    bool stopMovie() {
        sessions->stopListeningForMicrophoneBuffers();
        sink->close();
        return finishAndWait(*recorder);
    }
    double now() const { return platform::HostClock::now().seconds(); }

    std::optional<testing_support::PrivatePulseServer> server;
    std::optional<testing_support::ScopedEnvironment> address;
    const std::shared_ptr<platform::LinuxCaptureDeviceRegistry> registry =
        std::make_shared<platform::LinuxCaptureDeviceRegistry>();
    QTemporaryDir folder;
    std::optional<platform::CurrentValueSubject<AudioRecordingState>> states;
    platform::CurrentValueSubject<NoScenes> store{NoScenes{}};
    const std::shared_ptr<std::atomic<double>> movieStart = std::make_shared<std::atomic<double>>(0);
    const std::shared_ptr<RecordingWriter> recorder = recorderNotingItsStart(movieStart);
    std::shared_ptr<MicrophoneSink> sink = std::make_shared<MicrophoneSink>(recorder);
    platform::AnyCancellable finder;
    std::shared_ptr<RecordingSessions> sessions;
    std::vector<MicrophoneReport> reports;
    platform::AnyCancellable reporting;
};

class RecordingBeforeTheServer : public RecordingOnTheServer {};

// Started while no audio server runs: told at once, and the movie has the microphone's track from its start, silent
// until the server comes; then the microphone's sound is in it, told back once it is.
TEST_P(RecordingBeforeTheServer, HasTheMicrophonesTrackAndItsSoundOnceTheServerComes) {
    ASSERT_TRUE(recordUntil(
        [&] { return !registry->followsAudioServer() && registry->audioServerConnectionAttempts() > 0; }));
    follow(platform::PulseSources::uniqueID("private_sine"));
    ASSERT_EQ(states->value().selectedMicrophone(), nullptr) << "no server: no device";
    const double start = startMovie();
    ASSERT_TRUE(recorder->writer());
    EXPECT_TRUE(recorder->writer()->hasMicrophoneTrack()) << "the movie has no microphone track";
    EXPECT_EQ(kinds(), std::vector<MicrophoneReport::Kind>{MicrophoneReport::Kind::noAudioServer});
    recordFor(1500ms, frame());

    const double serverStarted = now();
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    ASSERT_TRUE(recordUntil([&] { return lastIs(MicrophoneReport::Kind::soundBack); }))
        << "the microphone's sound was never told back";
    const double heardAt = now();
    EXPECT_EQ(kinds(), (std::vector<MicrophoneReport::Kind>{MicrophoneReport::Kind::noAudioServer,
                                                            MicrophoneReport::Kind::soundBack}));
    EXPECT_EQ(reports.back().microphoneName, states->value().selectedMicrophone()->localizedName());
    recordFor(1500ms, frame());
    const double stoppedAt = now();
    ASSERT_TRUE(stopMovie()) << "the movie was not finished within a minute";

    const platform::testing::MovieInfo movie = platform::testing::probeMovie(moviePath());
    ASSERT_EQ(movie.tracks.size(), 2u) << "no microphone track";
    const platform::testing::SoundSamples sound = platform::testing::decodeSound(moviePath(), 0);
    ASSERT_GT(sound.sampleRate, 0);
    EXPECT_TRUE(allSlices(sound, 0, serverStarted - start, false)) << "sound before there was a server";
    // From a little after it was told back to a little before the stop (what was on its way then).
    EXPECT_TRUE(allSlices(sound, heardAt - start + 0.2, stoppedAt - start - 0.5, true))
        << "silence in the microphone's track after its sound came";
}

// Started while no audio server runs, and the server that comes has no such microphone: what was told as no server
// is told anew as the microphone not being there, once, and the movie keeps its silent track.
TEST_P(RecordingBeforeTheServer, SaysTheMicrophoneIsMissingWhenTheServerComesWithoutIt) {
    ASSERT_TRUE(recordUntil(
        [&] { return !registry->followsAudioServer() && registry->audioServerConnectionAttempts() > 0; }));
    follow(platform::PulseSources::uniqueID("never_plugged_in"));
    startMovie();
    EXPECT_EQ(kinds(), std::vector<MicrophoneReport::Kind>{MicrophoneReport::Kind::noAudioServer});
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    ASSERT_TRUE(recordUntil([&] { return lastIs(MicrophoneReport::Kind::soundLost); }))
        << "the server's coming changed nothing told";
    EXPECT_EQ(reports.back().microphoneName, QString());
    recordFor(1000ms, frame());
    EXPECT_EQ(kinds(), (std::vector<MicrophoneReport::Kind>{MicrophoneReport::Kind::noAudioServer,
                                                            MicrophoneReport::Kind::soundLost}));
    ASSERT_TRUE(stopMovie()) << "the movie was not finished within a minute";
    EXPECT_EQ(platform::testing::probeMovie(moviePath()).tracks.size(), 2u);
}

class RecordingAMutedMicrophone : public RecordingOnTheServer {};

// A microphone muted on the server (pactl set-source-mute), before the start or a while in: told as muted; unmuted,
// told back; the track goes on throughout, silent while muted and with the microphone's sound after. (A microphone
// of the test's own: the servers' tone sources hand over seconds ahead, which a mute does not reach back into.)
TEST_P(RecordingAMutedMicrophone, IsToldWhileMutedAndTheTrackGoesOn) {
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    NoisyMicrophone microphone(server->address(), QStringLiteral("noisy_mic"));
    ASSERT_TRUE(microphone.load());
    const auto mute = [&](bool muted) {
        return testing_support::pactl(server->address(), {"set-source-mute", "noisy_mic", muted ? "1" : "0"})
            .has_value();
    };
    for (const bool mutedBeforeTheStart : {true, false}) {
        SCOPED_TRACE(mutedBeforeTheStart ? "muted before the start" : "muted during the recording");
        ASSERT_TRUE(recordUntil([&] { return registry->deviceWithUniqueID("pulse:noisy_mic") != nullptr; }));
        follow(platform::PulseSources::uniqueID("noisy_mic"));
        ASSERT_TRUE(sessions->microphoneCapturer());
        if (mutedBeforeTheStart) {
            ASSERT_TRUE(mute(true));
            ASSERT_TRUE(recordUntil([&] { return sessions->microphoneCapturer()->deviceMuted(); }))
                << "the mute was not heard";
        } else {
            // Its stream runs, as it does for the meter before a recording.
            ASSERT_TRUE(recordUntil([&] {
                const std::optional<float> level = sessions->microphoneCapturer()->averagePowerLevelDB();
                return level && std::isfinite(*level);
            })) << "the microphone gave nothing";
        }
        const double start = startMovie();
        recordFor(1000ms, frame());
        double mutedAt = start;
        if (!mutedBeforeTheStart) {
            EXPECT_TRUE(reports.empty()) << "a microphone with sound is not told of";
            mutedAt = now();
            ASSERT_TRUE(mute(true));
        }
        ASSERT_TRUE(recordUntil([&] { return lastIs(MicrophoneReport::Kind::muted); })) << "the mute was not told";
        EXPECT_EQ(reports.back().microphoneName, QStringLiteral("NoisyMic"));
        const double toldMutedAt = now();
        recordFor(2500ms, frame());
        const double unmutedAt = now();
        ASSERT_TRUE(mute(false));
        ASSERT_TRUE(recordUntil([&] { return lastIs(MicrophoneReport::Kind::soundBack); }))
            << "the unmute was not told";
        const double heardAt = now();
        recordFor(1500ms, frame());
        const double stoppedAt = now();
        EXPECT_EQ(kinds(), (std::vector<MicrophoneReport::Kind>{MicrophoneReport::Kind::muted,
                                                                MicrophoneReport::Kind::soundBack}));
        ASSERT_TRUE(stopMovie()) << "the movie was not finished within a minute";

        const platform::testing::SoundSamples sound = platform::testing::decodeSound(moviePath(), 0);
        ASSERT_GT(sound.sampleRate, 0);
        // Where there was sound, a character a tenth of a second, for a failure's message.
        std::string shape;
        for (const bool loud : loudSlices(sound))
            shape += loud ? '#' : '.';
        // Within a quarter second of each change (the sound on its way then, and how far a buffer's time may lie
        // from its arrival).
        EXPECT_TRUE(allSlices(sound, toldMutedAt - start + 0.25, unmutedAt - start - 0.25, false))
            << "sound while muted: " << shape;
        EXPECT_TRUE(allSlices(sound, heardAt - start + 0.25, stoppedAt - start - 0.5, true))
            << "silence once unmuted: " << shape;
        if (!mutedBeforeTheStart) {
            EXPECT_TRUE(allSlices(sound, 0.5, mutedAt - start - 0.25, true)) << "silence before the mute: " << shape;
        }
        // The next round starts afresh.
        reporting.cancel();
        reports.clear();
        finder.cancel();
        sessions.reset();
        sink = std::make_shared<MicrophoneSink>(recorder);
        QFile::remove(moviePath());
        movieStart->store(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordingBeforeTheServer, kBothServers, serverName);

INSTANTIATE_TEST_SUITE_P(Servers, RecordingAMutedMicrophone, kBothServers, serverName);

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneFromTheFirstFrame, kBothServers, serverName);

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneLostOnTheServer, kBothServers, serverName);

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneOnABusyMachine, kBothServers, serverName);

} // namespace
} // namespace mbw

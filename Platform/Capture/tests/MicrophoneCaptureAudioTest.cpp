// Microphones through a capture session: a tone source's buffers, levels and timing, and stopping from another thread
// while buffers flow, on a private server of each kind; from the test services' audio server a source that is not
// there and one unplugged mid-stream and loaded again; a private server restarted mid-stream, and a server that is
// not there. (Sources that stall: MicrophoneStallAudioTest.)
#include "Platform/Capture/CaptureSession.h"
#include "Platform/Capture/LinuxCaptureBackend.h"
#include "Platform/Capture/PulseMicrophone.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Media/HostClock.h"

#include "SessionRecorder.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using testing_support::SessionRecorder;
using Kind = CaptureSessionEvent::Kind;
using namespace std::chrono_literals;

namespace {

// Runs pactl against the test server; its output, trimmed. Spawned, not forked: a fork of this many-threaded
// process is more than ThreadSanitizer supports.
QString spawnPactl(const QStringList& arguments) {
    std::vector<std::string> words{"pactl"};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    QByteArray output;
    char chunk[256];
    for (ssize_t got; spawned == 0 && (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, got);
    ::close(pipe[0]);
    int status = -1;
    if (spawned == 0)
        ::waitpid(pid, &status, 0);
    EXPECT_TRUE(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments.join(' ').toStdString();
    return QString::fromUtf8(output).trimmed();
}

std::int64_t hostNanoseconds(MediaTime time) {
    return std::llround(time.seconds() * 1e9);
}

CaptureDevicePtr microphone(const QString& source) {
    CaptureDeviceDescription description;
    description.uniqueID = "pulse:" + source;
    description.localizedName = source;
    description.mediaTypes = {CaptureDeviceMediaType::Audio};
    description.path = source;
    return CaptureDevice::make(description);
}

class MicrophoneCapture : public ::testing::Test {
protected:
    SessionRecorder recorder;
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("test.audio");
    std::shared_ptr<CaptureSession> session = CaptureSession::create();
    std::shared_ptr<CaptureDataOutput> output = CaptureDataOutput::make(CaptureDataOutput::Media::Audio);

    void SetUp() override {
        ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
        session->addOutput(output);
        recorder.attach(session, output, queue);
    }
    void TearDown() override {
        session->stopRunning();
        output->setSampleHandler(nullptr, nullptr);
    }

    void use(const QString& source) {
        CaptureError error;
        auto input = LinuxCaptureBackend().makeInput(microphone(source), &error);
        ASSERT_TRUE(input) << error.message.toStdString();
        ASSERT_TRUE(session->addInput(input));
    }
};

// A 440 Hz microphone of the test's own, on a private server of the parameter's kind, as the session's input: on
// PulseAudio its sine source (the test services' kind, which renders 2 s at a time); on PipeWire a null sink's monitor
// remapped as a source, which the test's player feeds. PipeWire's own sine node gives nothing more to anyone once some
// tens of record streams have come and gone on it, until nobody has held it for a while: on the shared server, where
// every test's streams come and go, a test measuring its sound would measure that.
class ToneMicrophone : public ::testing::TestWithParam<testing_support::AudioServerProgram> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::audioServerProgramInstalled(GetParam()))
            << "needs " << testing_support::audioServerProgramName(GetParam()).toStdString()
            << " (scripts/setup installs it)";
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        if (GetParam() == testing_support::AudioServerProgram::pipeWire) {
            tone = testing_support::loadMicrophone(server.address(), "tone_mic");
            ASSERT_TRUE(tone) << "loading the microphone";
            player = std::make_unique<testing_support::TonePlayer>(server.address(), "tone_mic_master");
            ASSERT_TRUE(player->start()) << "the player did not start";
        }
        session->addOutput(output);
        recorder.attach(session, output, queue);
        const QString source = tone ? QStringLiteral("tone_mic") : QStringLiteral("private_sine");
        ASSERT_TRUE(session->addInput(
            std::make_shared<PulseCaptureInput>(microphone(source), server.address().toStdString())));
    }
    void TearDown() override {
        session->stopRunning();
        output->setSampleHandler(nullptr, nullptr);
    }

    testing_support::PrivatePulseServer server{{"private_out"}, {}, GetParam()};
    std::optional<testing_support::LoadedMicrophone> tone;
    std::unique_ptr<testing_support::TonePlayer> player;
    SessionRecorder recorder;
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("test.audio");
    std::shared_ptr<CaptureSession> session = CaptureSession::create();
    std::shared_ptr<CaptureDataOutput> output = CaptureDataOutput::make(CaptureDataOutput::Media::Audio);
};

} // namespace

TEST_P(ToneMicrophone, GivesBuffersAt440HzWithTheirLevels) {
    const std::optional<CaptureError> error = session->startRunning();
    ASSERT_FALSE(error) << error->message.toStdString();
    // Measured from its sound on: a player's tone reaches its sink's monitor a little after the stream starts.
    const auto fromTheSound = [&] {
        std::vector<AudioBuffer> buffers = recorder.audio();
        buffers.erase(buffers.begin(), std::find_if(buffers.begin(), buffers.end(), [](const AudioBuffer& buffer) {
                          const std::vector<float> samples = buffer.toFloat();
                          return std::any_of(samples.begin(), samples.end(), [](float sample) { return sample != 0; });
                      }));
        return buffers;
    };
    ASSERT_TRUE(recorder.waitUntil([&] { return fromTheSound().size() >= 8; })) << "no sound";
    ASSERT_TRUE(recorder.waitForEvent(Kind::Started));

    const auto buffers = fromTheSound();
    const AudioFormat format = buffers.front().format();
    EXPECT_EQ(format.sampleFormat, AudioSampleFormat::Float32Interleaved);
    EXPECT_GT(format.sampleRate, 0);
    std::vector<float> mono;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(buffers[i].format(), format);
        EXPECT_GT(buffers[i].frameCount(), 0);
        // One after the other on the host clock, without overlaps, however the server bunched them.
        if (i > 0) {
            EXPECT_GE(buffers[i].presentationTime(),
                      buffers[i - 1].presentationTime() + buffers[i - 1].duration() - MediaTime::make(1, 1000));
        }
        const std::vector<float> samples = buffers[i].toFloat();
        for (std::size_t s = 0; s < samples.size(); s += std::size_t(format.channelCount))
            mono.push_back(samples[s]);
    }
    mono.erase(mono.begin(), std::find_if(mono.begin(), mono.end(), [](float sample) { return sample != 0; }));
    // The tone: upward zero crossings per second of samples.
    int crossings = 0;
    for (std::size_t s = 1; s < mono.size(); ++s)
        crossings += (mono[s - 1] < 0 && mono[s] >= 0) ? 1 : 0;
    const double seconds = double(mono.size()) / double(format.sampleRate);
    ASSERT_GE(seconds, 0.1);
    EXPECT_NEAR(crossings / seconds, 440.0, 15.0);

    // Its levels: those of the tone the buffers carry (the servers' test sources differ in amplitude), a sine's
    // power 3 dB below its peak. They are the latest buffer's, and a loaded machine's server may hand over a buffer
    // shorter than a cycle of the tone, which reads lower: they are read until a full buffer's hold, for a while.
    float amplitude = 0;
    for (const float sample : mono)
        amplitude = std::max(amplitude, std::abs(sample));
    ASSERT_GT(amplitude, 0.1f);
    const double peak = 20 * std::log10(double(amplitude));
    const auto theTone = [peak](const std::vector<AudioChannelLevel>& levels) {
        return !levels.empty() && std::all_of(levels.begin(), levels.end(), [peak](const AudioChannelLevel& level) {
            return std::abs(level.peakHoldLevel - peak) <= 0.5 && std::abs(level.averagePowerLevel - (peak - 3.01)) <= 0.5;
        });
    };
    std::vector<AudioChannelLevel> levels = session->audioChannelLevels();
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         !theTone(levels) && std::chrono::steady_clock::now() < end; levels = session->audioChannelLevels())
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(int(levels.size()), format.channelCount);
    for (const AudioChannelLevel& level : levels) {
        EXPECT_NEAR(level.peakHoldLevel, peak, 0.5);
        EXPECT_NEAR(level.averagePowerLevel, peak - 3.01, 0.5);
    }
    session->stopRunning();
    EXPECT_TRUE(session->audioChannelLevels().empty());
}

// The first buffer starts where the stream did, though PulseAudio's sine source hands over 2 s at a time (and so
// its first samples may come a second or more after the start); what follows keeps to the stream's own sample
// count, without gaps or overlaps, and never runs further ahead of the host clock than the source renders ahead.
TEST_P(ToneMicrophone, TheSoundStartsWithTheStreamAndKeepsToTheSampleCount) {
    std::mutex mutex;
    std::vector<std::int64_t> arrivals;
    recorder.setOnSample([&](const CaptureSample&) {
        std::lock_guard lock(mutex);
        arrivals.push_back(HostClock::nanoseconds());
    });
    const std::int64_t asked = HostClock::nanoseconds();
    ASSERT_EQ(session->startRunning(), std::nullopt);
    const std::int64_t started = HostClock::nanoseconds();
    // Past the first block of PulseAudio's sine source, and of a second one.
    ASSERT_TRUE(recorder.waitUntil([&] {
        const auto buffers = recorder.audio();
        return !buffers.empty() && (buffers.back().presentationTime() + buffers.back().duration() -
                                    buffers.front().presentationTime()).seconds() >= 3.0;
    })) << "3 s of sound";
    session->stopRunning();
    const auto buffers = recorder.audio();
    std::vector<std::int64_t> arrived;
    {
        std::lock_guard lock(mutex);
        arrived = arrivals;
    }
    ASSERT_EQ(arrived.size(), buffers.size());
    const std::int64_t first = hostNanoseconds(buffers.front().presentationTime());
    EXPECT_GE(first, asked - 25'000'000) << "no sound from before the stream";
    EXPECT_LE(first, started + 100'000'000) << "at most 0.1 s of silence at the start";
    const int rate = buffers.front().format().sampleRate;
    std::int64_t frames = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE(i);
        // Its place on the line: the first's start and the samples before it, to within the millisecond that
        // presentation times are kept in.
        const std::int64_t place = first + frames * 1'000'000'000 / rate;
        EXPECT_NEAR(double(hostNanoseconds(buffers[i].presentationTime())), double(place), 1.1e6);
        frames += buffers[i].frameCount();
        // Rendered ahead by at most the sine source's 2 s, and never behind its arrival by more than a loaded
        // machine's delay in reading.
        const std::int64_t end = hostNanoseconds(buffers[i].presentationTime() + buffers[i].duration());
        EXPECT_LE(end - arrived[i], 2'200'000'000);
        EXPECT_LE(arrived[i] - end, 3'000'000'000);
    }
}

TEST_F(MicrophoneCapture, AMissingSourceIsNotFound) {
    use("no_such_source");
    const std::optional<CaptureError> error = session->startRunning();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CaptureErrorCode::DeviceNotFound);
    EXPECT_FALSE(session->isRunning());
}

// The buffers after a return start where they arrived: the source was surely away from `away` (its loss seen) to
// `back` (the return asked for), so the widest gap between buffers is at least that long (nothing that follows is
// moved earlier into it), and the buffer after that gap comes within 2 s of the return where the machine keeps up (the
// stream tries again every 300 ms); a busy machine, or a sanitizer build beside other tests, is given as long again,
// as for a server's return. A retry that backs off still fails.
void expectGapCovers(const std::vector<AudioBuffer>& buffers, std::int64_t away, std::int64_t back) {
    ASSERT_GE(buffers.size(), 2u);
    std::size_t widest = 1;
    MediaTime widestGap = MediaTime::make(-1, 1000);
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        const MediaTime gap =
            buffers[i].presentationTime() - (buffers[i - 1].presentationTime() + buffers[i - 1].duration());
        if (gap > widestGap) {
            widestGap = gap;
            widest = i;
        }
    }
    EXPECT_GE(widestGap.seconds(), double(back - away) / 1e9 - 0.05) << "the time away is kept as a gap";
    EXPECT_LT((buffers[widest].presentationTime() - HostClock::timeFromNanoseconds(back)).seconds(), 4.0)
        << "heard again within 2 s of the return, or a busy machine's 2 s more";
}

// A microphone of the test's own that can be unplugged, handing out its samples in the small blocks its reader asks
// for, as a real microphone does (the sine source of PulseAudio renders 2 s ahead, so its time away would not be a
// gap): a source remapped over a null sink that the test's player feeds with a tone, on either server.
class PluggableMicrophone {
public:
    PluggableMicrophone() : player_(qEnvironmentVariable("PULSE_SERVER"), "capture_test_tone_sink", 880) {
        sink_ = spawnPactl({"load-module", "module-null-sink", "sink_name=capture_test_tone_sink"});
        if (!sink_.isEmpty())
            playing_ = player_.start();
    }
    ~PluggableMicrophone() {
        unplug();
        player_.stop();
        if (!sink_.isEmpty())
            spawnPactl({"unload-module", sink_});
    }
    PluggableMicrophone(const PluggableMicrophone&) = delete;
    PluggableMicrophone& operator=(const PluggableMicrophone&) = delete;

    static QString name() { return QStringLiteral("capture_test_mic"); }
    bool plugIn() {
        if (!playing_)
            return false;
        plugged_ = spawnPactl({"load-module", "module-remap-source", "source_name=" + name(),
                               "master=capture_test_tone_sink.monitor"});
        return !plugged_.isEmpty();
    }
    void unplug() {
        if (!plugged_.isEmpty())
            spawnPactl({"unload-module", plugged_});
        plugged_.clear();
    }

private:
    testing_support::TonePlayer player_;
    QString sink_;
    bool playing_ = false;
    QString plugged_;
};

// Unplugged, the source interrupts the stream; loaded again, it is heard again in the same session.
TEST_F(MicrophoneCapture, AnUnpluggedSourceInterruptsAndIsHeardAgainOnceBack) {
    PluggableMicrophone microphone;
    ASSERT_TRUE(microphone.plugIn());
    use(PluggableMicrophone::name());
    ASSERT_EQ(session->startRunning(), std::nullopt);
    ASSERT_TRUE(recorder.waitForSamples(3));
    microphone.unplug();
    ASSERT_TRUE(recorder.waitForEvent(Kind::Interrupted)) << "the source went away";
    const std::int64_t away = HostClock::nanoseconds();
    const std::size_t before = recorder.sampleCount();

    ASSERT_TRUE(microphone.plugIn());
    const std::int64_t back = HostClock::nanoseconds();
    ASSERT_TRUE(recorder.waitForEvent(Kind::InterruptionEnded)) << "the source came back";
    ASSERT_TRUE(recorder.waitForSamples(before + 3))
        << "no buffers after the source came back; events: " << ::testing::PrintToString(recorder.kinds());
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::Started, Kind::Interrupted, Kind::InterruptionEnded}));
    EXPECT_TRUE(recorder.errors().empty());
    expectGapCovers(recorder.audio(), away, back);
}

// A server that stops and starts again, twice: the same session is heard again each time, within 2 s of the
// return (the private server's sine source renders 2 s ahead, so the sound before the stop may run that far on),
// its buffers never overlapping what came before, and never further ahead of their arrival than the source renders
// ahead, though a restarted source hands over its first 2 s at once.
TEST_F(MicrophoneCapture, ARestartedServerIsHeardAgain) {
    testing_support::PrivatePulseServer server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    auto input = std::make_shared<PulseCaptureInput>(microphone("private_sine"), server.address().toStdString());
    ASSERT_TRUE(session->addInput(input));
    std::mutex mutex;
    std::vector<std::int64_t> arrivals;
    recorder.setOnSample([&](const CaptureSample&) {
        std::lock_guard lock(mutex);
        arrivals.push_back(HostClock::nanoseconds());
    });
    ASSERT_EQ(session->startRunning(), std::nullopt);
    ASSERT_TRUE(recorder.waitForSamples(3));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 3));
        server.stop();
        ASSERT_TRUE(recorder.waitForEvents(Kind::Interrupted, round + 1)) << "the server went away";
        const std::size_t before = recorder.sampleCount();
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        const std::int64_t back = HostClock::nanoseconds();
        ASSERT_TRUE(recorder.waitForEvents(Kind::InterruptionEnded, round + 1)) << "the server came back";
        ASSERT_TRUE(recorder.waitForSamples(before + 3)) << "no buffers after the server came back";
        // Within 2 s where the machine keeps up (the stream tries again every 300 ms); a busy machine, or a
        // sanitizer build beside other tests, is given as long again to reconnect. A retry that backs off still
        // fails.
        const std::vector<AudioBuffer> buffers = recorder.audio();
        EXPECT_LT(hostNanoseconds(buffers[before].presentationTime()) - back, 4'000'000'000)
            << "heard again within 2 s of the return, or a busy machine's 2 s more";
    }
    session->stopRunning();
    EXPECT_TRUE(recorder.errors().empty());
    const std::vector<AudioBuffer> buffers = recorder.audio();
    std::lock_guard lock(mutex);
    ASSERT_EQ(arrivals.size(), buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE(i);
        const std::int64_t start = hostNanoseconds(buffers[i].presentationTime());
        EXPECT_LE(start - arrivals[i], 2'101'000'000) << "ahead of its arrival";
        if (i > 0) {
            EXPECT_GE(start, hostNanoseconds(buffers[i - 1].presentationTime() + buffers[i - 1].duration()) - 1'000'000)
                << "over the buffer before";
        }
    }
}

TEST_F(MicrophoneCapture, NoServerIsServerUnavailable) {
    auto input = std::make_shared<PulseCaptureInput>(microphone("test_sine"), "unix:/nonexistent/native", 2000ms);
    ASSERT_TRUE(session->addInput(input));
    const std::optional<CaptureError> error = session->startRunning();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CaptureErrorCode::ServerUnavailable);
    EXPECT_FALSE(input->setActiveMinFrameDuration(MediaTime::make(1, 30), nullptr));
    EXPECT_TRUE(input->formats().empty());
}

TEST_P(ToneMicrophone, StopFromAnotherThreadWhileBuffersFlow) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(session->startRunning(), std::nullopt);
        ASSERT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 3));
        auto stopped = std::async(std::launch::async, [&] { session->stopRunning(); });
        ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
        const std::size_t count = recorder.sampleCount();
        queue->sync([] {});
        EXPECT_EQ(recorder.sampleCount(), count);
    }
    ASSERT_EQ(session->startRunning(), std::nullopt);
    ASSERT_TRUE(recorder.waitForSamples(recorder.sampleCount() + 3));
    auto released = std::async(std::launch::async, [moved = std::move(session)]() mutable { moved.reset(); });
    ASSERT_EQ(released.wait_for(60s), std::future_status::ready);
    session = CaptureSession::create(); // for TearDown
}

INSTANTIATE_TEST_SUITE_P(Servers, ToneMicrophone, ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const auto& info) { return testing_support::audioServerParameterName(info.param); });

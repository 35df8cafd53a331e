// Microphones that stop giving sound and give it again, on each kind of audio server (a private one per test): what
// the stream tells its sink, that a stalled stream is released and opened again, that its sound comes back into the
// same sink, and that a muted source's silence is no stall. The stand-ins are the test's own: a null sink's
// monitor remapped as a source (as hot-plug uses) fed by the test's player, and a pipe source fed by the test.
#include "Platform/Capture/PulseMicrophone.h"
#include "Platform/Capture/tests/SharedServerTools.h"
#include "Platform/Media/HostClock.h"
#include "testing/SpawnedProgram.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;
using testing_support::AudioServerProgram;
using namespace std::chrono_literals;

// Named: the other capture tests compile in the same batches.
namespace microphone_stall {
namespace {

CaptureDevicePtr microphone(const QString& source) {
    CaptureDeviceDescription description;
    description.uniqueID = "pulse:" + source;
    description.localizedName = source;
    description.mediaTypes = {CaptureDeviceMediaType::Audio};
    description.path = source;
    return CaptureDevice::make(description);
}

bool onlyZeros(const AudioBuffer& buffer) {
    const std::vector<float> samples = buffer.toFloat();
    return std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0f; });
}

std::int64_t hostNanoseconds(MediaTime time) {
    return std::llround(time.seconds() * 1e9);
}

// What a stream handed its sink, in order, safe to read while its threads add to it.
class SinkRecorder {
public:
    struct Buffer {
        AudioBuffer buffer;
        std::int64_t arrived = 0; // host nanoseconds
        bool zeros = false;
    };
    struct Told {
        bool interrupted = false;
        std::size_t buffersBefore = 0; // how many buffers had come when it was told
        std::size_t soundSinceLastTold = 0;
    };

    CaptureStreamSink sink() {
        CaptureStreamSink sink;
        sink.sample = [this](CaptureSample sample) {
            auto* audio = std::get_if<AudioBuffer>(&sample);
            if (!audio)
                return;
            Buffer buffer{*audio, HostClock::nanoseconds(), onlyZeros(*audio)};
            std::lock_guard lock(mutex_);
            soundSinceTold_ += buffer.zeros ? 0 : 1;
            buffers_.push_back(std::move(buffer));
            ++changes_;
            changed_.notify_all();
        };
        sink.interrupted = [this](bool interrupted) {
            std::lock_guard lock(mutex_);
            told_.push_back({interrupted, buffers_.size(), soundSinceTold_});
            soundSinceTold_ = 0;
            ++changes_;
            changed_.notify_all();
        };
        sink.failed = [this](CaptureError) {
            std::lock_guard lock(mutex_);
            ++failures_;
            ++changes_;
            changed_.notify_all();
        };
        sink.muted = [this](bool muted) {
            std::lock_guard lock(mutex_);
            mutes_.push_back(muted);
            ++changes_;
            changed_.notify_all();
        };
        return sink;
    }

    std::vector<Buffer> buffers() const {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    std::vector<Told> told() const {
        std::lock_guard lock(mutex_);
        return told_;
    }
    std::vector<bool> toldValues() const {
        std::vector<bool> values;
        for (const Told& told : told())
            values.push_back(told.interrupted);
        return values;
    }
    int failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    // What the stream said of its mute, in order.
    std::vector<bool> mutes() const {
        std::lock_guard lock(mutex_);
        return mutes_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return buffers_.size();
    }

    // Seconds of the buffers from `from` on that carry sound (zeros: that carry only zeros).
    double seconds(std::size_t from, bool zeros = false) const {
        std::lock_guard lock(mutex_);
        double total = 0;
        for (std::size_t i = from; i < buffers_.size(); ++i)
            if (buffers_[i].zeros == zeros)
                total += buffers_[i].buffer.duration().seconds();
        return total;
    }

    // Until `done` holds, at most `limit`: far above what the servers take here, for a loaded machine. `done` runs
    // without the lock (it may call the getters), again after each change.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::uint64_t seen = 0;
            {
                std::lock_guard lock(mutex_);
                seen = changes_;
            }
            if (done())
                return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; }))
                return false;
        }
    }
    bool waitForTold(std::size_t count) const {
        return waitUntil([&] { return told().size() >= count; });
    }
    bool waitForSound(std::size_t from, double seconds) const {
        return waitUntil([&] { return this->seconds(from) >= seconds; });
    }
    // Forgets everything, for a new stream (the one before stopped).
    void clear() {
        std::lock_guard lock(mutex_);
        buffers_.clear();
        told_.clear();
        soundSinceTold_ = 0;
        failures_ = 0;
        ++changes_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Buffer> buffers_;
    std::vector<Told> told_;
    std::size_t soundSinceTold_ = 0;
    int failures_ = 0;
    std::vector<bool> mutes_;
    std::uint64_t changes_ = 0; // what the waits wake for
};

// pactl against the server PULSE_SERVER names; whether it succeeded.
bool pactlDid(const QStringList& arguments) {
    const bool done = testing_support::pactl(qEnvironmentVariable("PULSE_SERVER"), arguments).has_value();
    EXPECT_TRUE(done) << "pactl " << arguments.join(' ').toStdString();
    return done;
}

// Polls `done` (a question to the server, say) every 50 ms until it holds, at most `limit`.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// No buffer starts before the one before it ends (to within the millisecond presentation times are kept in).
void expectNoOverlaps(const std::vector<SinkRecorder::Buffer>& buffers) {
    for (std::size_t i = 1; i < buffers.size(); ++i) {
        const MediaTime end = buffers[i - 1].buffer.presentationTime() + buffers[i - 1].buffer.duration();
        EXPECT_GE(buffers[i].buffer.presentationTime(), end - MediaTime::make(1, 1000)) << "buffer " << i;
    }
}

// How a stand-in source stops giving sound.
enum class Stop {
    playerStops,     // the player feeding a null sink whose monitor is the source goes away
    writerPauses,    // the program writing a pipe source pauses
    serverStops,     // the server's process that moves the sound is stopped (SIGSTOP), its connections kept
    sourceSuspended, // the server is told to suspend the source
    sourceUnplugged, // the source is unloaded (and loaded again to resume)
};

// What a stream gets from the source while it is stopped.
enum class Quiet { zeros, nothing, unsupported };

struct StallCase {
    const char* name;
    Stop stop;
    Quiet onPulseAudio;
    Quiet onPipeWire;
    // A stall the server can see the stream released from (it answers, and the source stays).
    bool released;
};

// Between them, the rows have each server give zeros and give nothing.
const StallCase kStallCases[] = {
    {"APlayerThatStops", Stop::playerStops, Quiet::zeros, Quiet::zeros, true},
    // PipeWire's pipe source fills in zeros while nobody writes; PulseAudio's gives nothing.
    {"APipeNobodyWritesTo", Stop::writerPauses, Quiet::nothing, Quiet::zeros, true},
    {"AServerThatStopsMovingSound", Stop::serverStops, Quiet::nothing, Quiet::nothing, false},
    // PipeWire's pulse server takes a request to suspend a remapped source and goes on giving its sound.
    {"ASuspendedSource", Stop::sourceSuspended, Quiet::nothing, Quiet::unsupported, false},
    {"AnUnpluggedSource", Stop::sourceUnplugged, Quiet::nothing, Quiet::nothing, false},
};

void PrintTo(const StallCase& stall, std::ostream* out) { *out << stall.name; }

// A source that gives a tone until it is stopped, and again once resumed; on the server PULSE_SERVER names.
class StandIn {
public:
    StandIn(Stop stop, const testing_support::PrivatePulseServer& server) : stop_(stop), server_(server) {}
    ~StandIn() {
        resume();
        player_.reset();
        if (writer_.joinable()) {
            done_ = true;
            writer_.join();
        }
        if (!pipeModule_.isEmpty())
            capture_testing::pactl({"unload-module", pipeModule_});
        if (microphone_)
            testing_support::unloadMicrophone(address(), *microphone_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    QString source() const {
        return stop_ == Stop::writerPauses ? QStringLiteral("stall_pipe") : QStringLiteral("stall_mic");
    }

    // Loads the source and starts its tone.
    bool begin() {
        if (stop_ == Stop::writerPauses)
            return beginPipe();
        microphone_ = testing_support::loadMicrophone(address(), "stall_mic");
        player_ = std::make_unique<testing_support::TonePlayer>(address(), "stall_mic_master");
        return microphone_ && player_->start();
    }

    bool stop() {
        stopped_ = true;
        switch (stop_) {
        case Stop::playerStops:
            player_->stop();
            return true;
        case Stop::writerPauses:
            paused_ = true;
            return true;
        case Stop::serverStops:
            return ::kill(server_.soundPid(), SIGSTOP) == 0;
        case Stop::sourceSuspended:
            return pactlDid({"suspend-source", source(), "1"});
        case Stop::sourceUnplugged:
            return pactlDid({"unload-module", microphone_->source});
        }
        return false;
    }

    // Also safe when it was not stopped.
    bool resume() {
        if (!stopped_)
            return true;
        stopped_ = false;
        switch (stop_) {
        case Stop::playerStops:
            return player_->start();
        case Stop::writerPauses:
            paused_ = false;
            return true;
        case Stop::serverStops:
            return ::kill(server_.soundPid(), SIGCONT) == 0;
        case Stop::sourceSuspended:
            return pactlDid({"suspend-source", source(), "0"});
        case Stop::sourceUnplugged: {
            const QString module =
                capture_testing::pactl({"load-module", "module-remap-source", "source_name=stall_mic",
                                        "master=stall_mic_master.monitor"});
            microphone_->source = module;
            return !module.isEmpty();
        }
        }
        return false;
    }

private:
    QString address() const { return server_.address(); }

    // A pipe source, and a thread writing a tone into it in real time (a little ahead) while not paused.
    bool beginPipe() {
        if (!folder_.isValid())
            return false;
        const std::string fifo = folder_.filePath("microphone").toStdString();
        pipeModule_ = capture_testing::pactl({"load-module", "module-pipe-source", "source_name=stall_pipe",
                                              "file=" + QString::fromStdString(fifo), "format=float32le",
                                              "rate=48000", "channels=1"});
        if (pipeModule_.isEmpty())
            return false;
        writer_ = std::thread([this, fifo] {
            const int pipe = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (pipe < 0)
                return;
            std::vector<float> block(480); // 10 ms
            std::int64_t frame = 0;
            auto due = std::chrono::steady_clock::now();
            while (!done_) {
                const auto now = std::chrono::steady_clock::now();
                if (paused_) {
                    due = now;
                } else if (due < now + 30ms) {
                    for (float& sample : block)
                        sample = 0.5f * float(std::sin(2 * M_PI * 440 * double(frame++) / 48000));
                    if (::write(pipe, block.data(), block.size() * sizeof(float)) < 0)
                        break;
                    due = std::max(due, now - 30ms) + 10ms;
                    continue;
                }
                std::this_thread::sleep_for(5ms);
            }
            ::close(pipe);
        });
        return true;
    }

    const Stop stop_;
    const testing_support::PrivatePulseServer& server_;
    std::optional<testing_support::LoadedMicrophone> microphone_;
    std::unique_ptr<testing_support::TonePlayer> player_;
    QTemporaryDir folder_;
    QString pipeModule_;
    std::thread writer_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> done_{false};
    bool stopped_ = false;
};

// A test on a private server of the parameter's kind, which PULSE_SERVER names for the test's span.
template <typename Parameter>
class OnAPrivateServer : public ::testing::TestWithParam<Parameter> {
protected:
    static AudioServerProgram program() {
        if constexpr (std::is_same_v<Parameter, AudioServerProgram>)
            return ::testing::TestWithParam<Parameter>::GetParam();
        else
            return std::get<0>(::testing::TestWithParam<Parameter>::GetParam());
    }
    void SetUp() override {
        ASSERT_TRUE(testing_support::audioServerProgramInstalled(program()))
            << "needs " << testing_support::audioServerProgramName(program()).toStdString()
            << " (scripts/setup installs it)";
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        address.emplace("PULSE_SERVER", server.address().toUtf8());
    }
    void TearDown() override {
        if (stream)
            stream->stop();
    }

    // Starts the stream on `source` into the recorder.
    void open(const QString& source) {
        auto input = std::make_shared<PulseCaptureInput>(microphone(source), server.address().toStdString());
        CaptureError error;
        stream = input->startStream(recorder.sink(), &error);
        ASSERT_TRUE(stream) << error.message.toStdString();
    }

    testing_support::PrivatePulseServer server{{"private_out"}, {}, program()};
    std::optional<testing_support::ScopedEnvironment> address;
    SinkRecorder recorder;
    std::unique_ptr<CaptureStream> stream;
};

class MicrophoneStall : public OnAPrivateServer<std::tuple<AudioServerProgram, StallCase>> {};

} // namespace

// A source stops giving sound: the sink is told at once (within the stall's allowance), once; a stall is released on
// the server and opened again; once the source gives sound again the sink is told so, once, after that sound was
// handed over, and the sound flows on into the same sink, placed where it came (the time without it a gap of its own
// length, nothing overlapping).
TEST_P(MicrophoneStall, IsToldOnceAndHeardAgainOnceItResumes) {
    const StallCase& stall = std::get<1>(GetParam());
    const Quiet quiet = program() == AudioServerProgram::pipeWire ? stall.onPipeWire : stall.onPulseAudio;
    if (quiet == Quiet::unsupported)
        GTEST_SKIP() << "this server has no such stop";
    StandIn standIn(stall.stop, server);
    ASSERT_TRUE(standIn.begin());
    ASSERT_NO_FATAL_FAILURE(open(standIn.source()));
    ASSERT_TRUE(recorder.waitForSound(0, 0.5)) << "no sound before the stop";

    const std::size_t stoppedAt = recorder.count();
    ASSERT_TRUE(standIn.stop());
    ASSERT_TRUE(recorder.waitForTold(1)) << "the stop was never told";
    const SinkRecorder::Told interruption = recorder.told().front();
    EXPECT_TRUE(interruption.interrupted);
    {
        const auto buffers = recorder.buffers();
        const bool zeros = std::any_of(buffers.begin() + std::ptrdiff_t(stoppedAt),
                                       buffers.begin() + std::ptrdiff_t(interruption.buffersBefore),
                                       [](const SinkRecorder::Buffer& buffer) { return buffer.zeros; });
        EXPECT_EQ(zeros, quiet == Quiet::zeros) << "the stopped source gave " << (zeros ? "zeros" : "nothing");
    }
    if (stall.released) {
        const QString address = server.address();
        const QString source = standIn.source();
        EXPECT_TRUE(pollUntil([&] { return testing_support::sourceOutputsOn(address, source) == 0; }))
            << "the stalled stream was not released";
        // Opened again after its pause, and so the sound resumes well after what came before ended.
        EXPECT_TRUE(pollUntil([&] { return testing_support::sourceOutputsOn(address, source) == 1; }))
            << "the stream was not opened again";
    }

    // Stopped a while longer: sound glued on to what came before would land well before the return.
    std::this_thread::sleep_for(1500ms);
    const std::int64_t back = HostClock::nanoseconds();
    ASSERT_TRUE(standIn.resume());
    ASSERT_TRUE(recorder.waitForTold(2)) << "the return was never told";
    const SinkRecorder::Told ending = recorder.told()[1];
    EXPECT_FALSE(ending.interrupted);
    EXPECT_GE(ending.soundSinceLastTold, 1u) << "told before its sound was handed over";
    ASSERT_TRUE(recorder.waitForSound(ending.buffersBefore, 0.5)) << "no sound after the return";
    stream->stop();

    EXPECT_EQ(recorder.toldValues(), (std::vector<bool>{true, false}));
    EXPECT_EQ(recorder.failures(), 0);
    const auto buffers = recorder.buffers();
    expectNoOverlaps(buffers);
    // The first sound that came after the return is placed after it (a line glued on to what came before would
    // place it up to the time away earlier), to within how far a source may run ahead.
    const auto first = std::find_if(buffers.begin(), buffers.end(), [&](const SinkRecorder::Buffer& buffer) {
        return buffer.arrived > back && !buffer.zeros;
    });
    ASSERT_NE(first, buffers.end());
    EXPECT_GE(hostNanoseconds(first->buffer.presentationTime()), back - 250'000'000)
        << "sound after the return placed " << double(back - hostNanoseconds(first->buffer.presentationTime())) / 1e9
        << " s before it";
}

INSTANTIATE_TEST_SUITE_P(Servers, MicrophoneStall,
                         ::testing::Combine(::testing::ValuesIn(testing_support::kAudioServerPrograms),
                                            ::testing::ValuesIn(kStallCases)),
                         [](const auto& info) {
                             return testing_support::audioServerParameterName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

namespace {

// What is muted on the server: the source, or the stream on it (as a mixer mutes one application's recording).
enum class Muted { source, stream };

void PrintTo(Muted muted, std::ostream* out) { *out << (muted == Muted::source ? "the source" : "the stream"); }

class MutedMicrophone : public OnAPrivateServer<std::tuple<AudioServerProgram, Muted>> {
protected:
    bool mute(bool muted) {
        const QString value = muted ? "1" : "0";
        if (std::get<1>(GetParam()) == Muted::source)
            return pactlDid({"set-source-mute", "stall_mic", value});
        const QString stream = streamOn("stall_mic");
        EXPECT_FALSE(stream.isEmpty()) << "no record stream on the source";
        return !stream.isEmpty() && pactlDid({"set-source-output-mute", stream, value});
    }
    // The index of the record stream on `source`, as the server lists it; empty when there is none.
    static QString streamOn(const QString& source) {
        const QString address = qEnvironmentVariable("PULSE_SERVER");
        const auto sources = testing_support::pactl(address, {"list", "short", "sources"});
        const auto streams = testing_support::pactl(address, {"list", "short", "source-outputs"});
        if (!sources || !streams)
            return {};
        QString index;
        for (const QString& line : sources->split('\n', Qt::SkipEmptyParts))
            if (line.section('\t', 1, 1) == source)
                index = line.section('\t', 0, 0);
        for (const QString& line : streams->split('\n', Qt::SkipEmptyParts))
            if (!index.isEmpty() && line.section('\t', 1, 1) == index)
                return line.section('\t', 0, 0);
        return {};
    }
    // Until three stalls' allowance of zeros has come from buffer `from` on: a stream counted as stalled would have
    // been told, and released, long before.
    bool waitForZerosPastAStall(std::size_t from) {
        const double seconds = 3 * std::chrono::duration<double>(PulseCaptureInput::kStall).count();
        return recorder.waitUntil([&] { return recorder.seconds(from, true) >= seconds; });
    }
};

} // namespace

// A muted source, or a muted stream, gives zeros on purpose: no stall, while it plays or not, and the sink hears of
// each mute and unmute once. Unmuted while it gives nothing but zeros, it is stalled: the mute is followed on the
// server, not taken from when the zeros began.
TEST_P(MutedMicrophone, IsNoStallUntilItIsUnmutedIntoSilence) {
    const auto microphone = testing_support::loadMicrophone(server.address(), "stall_mic");
    ASSERT_TRUE(microphone);
    testing_support::TonePlayer player(server.address(), "stall_mic_master");
    ASSERT_TRUE(player.start());
    ASSERT_NO_FATAL_FAILURE(open("stall_mic"));
    ASSERT_TRUE(recorder.waitForSound(0, 0.5)) << "no sound before the mute";

    EXPECT_TRUE(recorder.mutes().empty()) << "an unmuted start says nothing of it";

    ASSERT_TRUE(mute(true));
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.mutes().size() == 1; })) << "the mute was not told";
    ASSERT_TRUE(waitForZerosPastAStall(recorder.count())) << "told " << recorder.told().size() << " times";
    EXPECT_TRUE(recorder.told().empty()) << "a muted microphone that plays was taken for a stalled one";
    ASSERT_TRUE(mute(false));
    ASSERT_TRUE(recorder.waitForSound(recorder.count(), 0.5)) << "no sound once unmuted";
    EXPECT_EQ(recorder.mutes(), (std::vector<bool>{true, false}));

    ASSERT_TRUE(mute(true));
    player.stop();
    ASSERT_TRUE(waitForZerosPastAStall(recorder.count())) << "told " << recorder.told().size() << " times";
    EXPECT_TRUE(recorder.told().empty()) << "a muted microphone that plays nothing was taken for a stalled one";

    ASSERT_TRUE(mute(false));
    ASSERT_TRUE(recorder.waitForTold(1)) << "zeros from an unmuted microphone were not taken for a stall";
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(recorder.waitForTold(2)) << "the sound's return was never told";
    ASSERT_TRUE(recorder.waitForSound(recorder.told()[1].buffersBefore, 0.5));
    stream->stop();
    EXPECT_EQ(recorder.toldValues(), (std::vector<bool>{true, false}));
    EXPECT_EQ(recorder.mutes(), (std::vector<bool>{true, false, true, false}));
    expectNoOverlaps(recorder.buffers());
    testing_support::unloadMicrophone(server.address(), *microphone);
}

INSTANTIATE_TEST_SUITE_P(Servers, MutedMicrophone,
                         ::testing::Combine(::testing::ValuesIn(testing_support::kAudioServerPrograms),
                                            ::testing::Values(Muted::source, Muted::stream)),
                         [](const auto& info) {
                             return testing_support::audioServerParameterName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Muted::source ? "_TheSource" : "_TheStream");
                         });

namespace {

// What the server says of the record streams coming and going, as another client hears it (pactl subscribe): a
// line of its own for each, in order, safe to read while its reader adds to it.
class StreamEvents {
public:
    explicit StreamEvents(const QString& server) {
        started_ = program_.start("pactl", {"--server=" + server.toStdString(), "subscribe"});
        if (started_)
            reader_ = std::thread([this] {
                while (!done_) {
                    const std::string line = program_.readLine(1);
                    if (line.find("on source-output") == std::string::npos)
                        continue;
                    std::lock_guard lock(mutex_);
                    if (line.find("'new'") != std::string::npos)
                        ++opened_;
                }
            });
    }
    ~StreamEvents() {
        done_ = true;
        if (reader_.joinable())
            reader_.join();
        program_.end();
    }
    StreamEvents(const StreamEvents&) = delete;
    StreamEvents& operator=(const StreamEvents&) = delete;

    bool started() const { return started_; }
    // Record streams opened on the server since this began to listen.
    int opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    testing_support::Spawned program_;
    bool started_ = false;
    std::atomic<bool> done_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    int opened_ = 0;
};

// Another program's record stream on `source` for as long as it lives (parec, into nothing).
class OtherRecorder {
public:
    OtherRecorder(const QString& server, const QString& source) {
        program_.start("parec", {"--server=" + server.toStdString(), "--device=" + source.toStdString(),
                                 "--latency-msec=20", "/dev/null"});
    }
    void end() { program_.end(SIGTERM); }

private:
    testing_support::Spawned program_;
};

// PipeWire's own tone source (a node of PipeWire itself, as a sound card's is) stops delivering once a few record
// streams have come and gone on it, and starts afresh only when its server suspends it, which the server does once
// no stream has held it for 5 s: a stuck node, as a driver that loses its device leaves one.
class StalledNode : public OnAPrivateServer<AudioServerProgram> {
protected:
    // Short-lived streams of other programs on the tone source until one of ours opened on it stalls before any
    // sound: then `stream` runs on the stuck node and has told its interruption. False when the node never stuck.
    bool openOnAStuckNode() {
        const QString address = server.address();
        for (int round = 0; round < 100; ++round) {
            for (int i = 0; i < 3; ++i) {
                OtherRecorder brief(address, "private_sine");
                std::this_thread::sleep_for(150ms);
                brief.end();
            }
            recorder.clear();
            open("private_sine");
            // Sound first: the node still delivers; the first thing told, the stall.
            if (recorder.waitUntil([&] { return recorder.seconds(0) > 0 || !recorder.told().empty(); }) &&
                recorder.seconds(0) == 0 && !recorder.told().empty())
                return true;
            stream->stop();
            stream.reset();
        }
        return false;
    }
};

} // namespace

// Released, the stuck node's stream is not opened again before the node has been suspended (each stream opened
// earlier would hold the node on and put its fresh start off by its server's whole wait): opened once, it brings
// the sound back.
TEST_P(StalledNode, IsOpenedAgainOnceItsServerSuspendedIt) {
    StreamEvents events(server.address());
    ASSERT_TRUE(events.started());
    if (!openOnAStuckNode())
        GTEST_SKIP() << "this PipeWire's tone source did not get stuck";
    EXPECT_TRUE(recorder.told().front().interrupted);
    const int openedBefore = events.opened();
    ASSERT_TRUE(recorder.waitForTold(2)) << "the sound never came back";
    EXPECT_FALSE(recorder.told()[1].interrupted);
    ASSERT_TRUE(recorder.waitForSound(recorder.told()[1].buffersBefore, 0.5));
    EXPECT_EQ(events.opened() - openedBefore, 1) << "streams opened on the stuck node before its sound came back";
    EXPECT_EQ(recorder.failures(), 0);
}

// Another program holds the stuck node as well: its server does not suspend it while that stream is there, so the
// released stream is tried again meanwhile, not held back for a suspension that cannot come; once the other stream
// has gone, it is opened once more, with the sound.
TEST_P(StalledNode, HeldByAnotherProgramIsTriedAgainAndHeardOnceItIsLetGo) {
    if (!openOnAStuckNode())
        GTEST_SKIP() << "this PipeWire's tone source did not get stuck";
    const QString address = server.address();
    ASSERT_TRUE(pollUntil([&] { return testing_support::sourceOutputsOn(address, "private_sine") == 0; }))
        << "the stalled stream was not released";
    OtherRecorder holder(address, "private_sine");
    ASSERT_TRUE(pollUntil([&] { return testing_support::sourceOutputsOn(address, "private_sine") >= 1; }));
    StreamEvents events(address);
    ASSERT_TRUE(events.started());
    ASSERT_TRUE(pollUntil([&] { return events.opened() >= 1; })) << "the stream was not tried again while held";
    EXPECT_EQ(recorder.toldValues(), std::vector<bool>{true});
    holder.end();
    const int openedBefore = events.opened();
    ASSERT_TRUE(recorder.waitForTold(2)) << "the sound never came back";
    ASSERT_TRUE(recorder.waitForSound(recorder.told()[1].buffersBefore, 0.5));
    EXPECT_LE(events.opened() - openedBefore, 1) << "streams opened on the stuck node after it was let go";
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledNode, ::testing::Values(AudioServerProgram::pipeWire),
                         [](const auto& info) { return testing_support::audioServerParameterName(info.param); });

} // namespace microphone_stall

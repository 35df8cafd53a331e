// The switcher against a private audio server laid out as a user's, PulseAudio and PipeWire each: a real output (a
// null sink standing for the speakers, its monitor carrying what they would give out) as default, the capture sink
// loaded from the snippet the build makes, the way the server loads the package's, and another program playing a
// tone to whatever the default output is. Switching on and back, what reaches the real output and the tap at each
// output volume, and outputs and the server going away while switched.
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"
#include "MBWAudioCaptureAPI/Switcher/tests/SwitcherFakes.h"

#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/PulseMicrophone.h"
#include "Platform/Media/HostClock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace mbw {
namespace {

using platform::DispatchQueue;
using testing_support::pactl;
using testing_support::AudioServerProgram;
using testing_support::PrivatePulseServer;

const QString kRealSink = QStringLiteral("private_real");
const QString kCaptureSink = QString::fromLatin1(kCaptureSinkName);
constexpr float kToneAmplitude = 0.5f;

// Runs the main queue until `done` holds; at most a minute (the server answers on its own time, and a restart of
// the playthrough waits out the switcher's own settling delay first).
bool waitUntil(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 6000; ++attempt) {
        DispatchQueue::drainMain();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Runs the main queue for a while, for what must not happen.
void runFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

float peakOf(const platform::AudioBuffer& buffer) {
    float peak = 0.0f;
    for (const float s : buffer.toFloat())
        peak = std::max(peak, std::abs(s));
    return peak;
}

// The loudest sample a source delivered since the last reset.
class PeakListener {
public:
    PeakListener(const QString& server, const QString& source) {
        platform::CaptureDeviceDescription description;
        description.uniqueID = "pulse:" + source;
        description.path = source;
        input_ = std::make_shared<platform::PulseCaptureInput>(platform::CaptureDevice::make(description),
                                                                server.toStdString());
        platform::CaptureStreamSink sink;
        sink.sample = [this](platform::CaptureSample sample) {
            if (const auto* buffer = std::get_if<platform::AudioBuffer>(&sample)) {
                const float peak = peakOf(*buffer);
                std::lock_guard lock(mutex_);
                if (from_.isValid() && buffer->presentationTime().isValid() && buffer->presentationTime() < from_)
                    return;
                peak_ = std::max(peak_, peak);
                ++buffers_;
            }
        };
        platform::CaptureError error;
        stream_ = input_->startStream(sink, &error);
    }
    ~PeakListener() {
        if (stream_)
            stream_->stop();
    }
    bool listening() const { return stream_ != nullptr; }
    // Forgets what came so far; with `from`, also whatever is still on its way from before that host time.
    void reset(platform::MediaTime from = {}) {
        std::lock_guard lock(mutex_);
        peak_ = 0;
        buffers_ = 0;
        from_ = from;
    }
    float peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    int buffers() const {
        std::lock_guard lock(mutex_);
        return buffers_;
    }

private:
    std::shared_ptr<platform::PulseCaptureInput> input_;
    std::shared_ptr<platform::CaptureStream> stream_;
    mutable std::mutex mutex_;
    float peak_ = 0;
    int buffers_ = 0;
    platform::MediaTime from_;
};

// The snippet the build makes for the server's drop-in folder.
QString captureSinkSnippet(AudioServerProgram program) {
    return QStringLiteral(MBW_SNIPPET_BUILD_FOLDER "/") +
           (program == AudioServerProgram::pipeWire ? "mbw-audio-capture.conf" : "mbw-audio-capture.pa");
}

class SwitcherOnServer : public ::testing::TestWithParam<AudioServerProgram> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        if (!testing_support::audioServerProgramInstalled(GetParam()))
            GTEST_SKIP() << "no " << testing_support::audioServerProgramName(GetParam()).toStdString();
        ASSERT_TRUE(QFile::exists(captureSinkSnippet(GetParam())));
        server_ = std::make_unique<PrivatePulseServer>(QStringList{kRealSink}, QStringList{}, GetParam(),
                                                       QStringList{captureSinkSnippet(GetParam())});
        ASSERT_TRUE(server_->start()) << server_->log().toStdString();
        platform::PulseAudioHardware::Options options;
        options.server = server_->address().toStdString();
        options.reconnectInterval = std::chrono::milliseconds(100);
        hardware_ = std::make_shared<platform::PulseAudioHardware>(options);
        ASSERT_TRUE(hardware_->waitUntilReady(std::chrono::seconds(10)));
        stash::AudioDevice::reinitialize(hardware_);
        ASSERT_TRUE(waitUntil([] { return AudioDevice::deviceForCoreAudioUID(kCaptureSinkUID) != nullptr; }))
            << pactl(server_->address(), {"list", "short", "sinks"}).value_or("(no answer)").toStdString();
        // The user's output at half volume on the server's scale: a linear gain of 0.125.
        ASSERT_TRUE(pactl(server_->address(), {"set-sink-volume", kRealSink, "50%"}));
        ASSERT_TRUE(waitUntil([] {
            const auto real = AudioDevice::deviceForCoreAudioUID(kRealSink);
            return real && std::abs(real->outputVolume() - 0.5f) < 0.01f;
        }));
        startTone();

        AppAudioCaptureDeviceSwitcherImpl::Dependencies deps;
        deps.daemon = daemon_;
        const std::string address = server_->address().toStdString();
        deps.makePlaythrough = [address] {
            return std::make_shared<MBWAVAudioPlaythroughImpl>(MBWAVAudioPlaythroughImpl::Options{address});
        };
        deps.isDaemonOnDisk = [] { return true; };
        deps.daemonVersionOnDisk = [] { return 12.0; };
        switcher_ = AppAudioCaptureDeviceSwitcherImpl::create(false, std::move(deps));
        switcher_->setDelegate(&delegate_);
        switcher_->setAudioTap([this](const std::optional<platform::AudioBuffer>& buffer) {
            if (!buffer)
                return;
            const float peak = peakOf(*buffer);
            std::lock_guard lock(tapMutex_);
            // Rising, never overlapping the buffer before.
            const platform::MediaTime time = buffer->presentationTime();
            if (!time.isValid() || (lastTapEnd_.isValid() && time < lastTapEnd_))
                tapOutOfOrder_ = true;
            lastTapEnd_ = time + buffer->duration();
            if (tapFrom_.isValid() && time.isValid() && time < tapFrom_)
                return;
            tapPeak_ = std::max(tapPeak_, peak);
            ++tapBuffers_;
        });
    }

    void TearDown() override {
        if (!server_)
            return;
        switcher_.reset();
        stopTone();
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
    }

    // Another program playing a tone to the default output, as any application does.
    void startTone() {
        const QString path = folder_.filePath("tone.raw");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        std::vector<std::int16_t> samples(48000 * 2 * 60);
        for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
            const auto value = std::int16_t(std::lround(
                kToneAmplitude * 32767.0 * std::sin(2.0 * M_PI * 440.0 * double(frame) / 48000.0)));
            samples[2 * frame] = value;
            samples[2 * frame + 1] = value;
        }
        file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(std::int16_t)));
        file.close();
        std::vector<std::string> arguments{"pacat",        "--server=" + server_->address().toStdString(),
                                           "--raw",        "--format=s16le",
                                           "--rate=48000", "--channels=2",
                                           "--playback",   path.toStdString()};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&tone_, "pacat", nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(waitUntil([this] { return sinkInputsOn(kRealSink) == 1; })) << "the tone never started";
    }
    void stopTone() {
        if (tone_ <= 0)
            return;
        ::kill(tone_, SIGKILL);
        ::waitpid(tone_, nullptr, 0);
        tone_ = -1;
    }

    int sinkInputsOn(const QString& sink) { return testing_support::sinkInputsOn(server_->address(), sink); }
    std::string defaultSink() {
        const auto answer = pactl(server_->address(), {"get-default-sink"});
        return answer ? answer->trimmed().toStdString() : std::string();
    }
    // Unloads the module that made the sink.
    bool unloadSink(const QString& sink) {
        const auto modules = pactl(server_->address(), {"list", "short", "modules"});
        if (!modules)
            return false;
        for (const QString& line : modules->split('\n', Qt::SkipEmptyParts))
            if (line.section('\t', 1, 1) == "module-null-sink" &&
                line.section('\t', 2).contains("sink_name=" + sink))
                return pactl(server_->address(), {"unload-module", line.section('\t', 0, 0)}).has_value();
        return false;
    }
    void switchOn() {
        switcher_->setAudioPreviewDevice(AudioDevice::proxiedDefaultSystemOutput());
        MBWError error(QString::fromUtf8(MBWError::kDomain), 0, QString());
        ASSERT_TRUE(switcher_->switchOutputToCaptureDevice(&error)) << error.localizedDescription().toStdString();
    }
    bool delegateHeard(const std::string& event) const {
        return std::find(delegate_.events.begin(), delegate_.events.end(), event) != delegate_.events.end();
    }
    // Half a second after now, on the host clock that stamps the samples: what was heard before it, however late
    // a loaded machine delivers it, is the switch itself.
    static platform::MediaTime pastTheSwitch() {
        return platform::HostClock::now() + platform::MediaTime::make(500, 1000);
    }
    float tapPeak() {
        std::lock_guard lock(tapMutex_);
        return tapPeak_;
    }
    int tapBuffers() {
        std::lock_guard lock(tapMutex_);
        return tapBuffers_;
    }
    void resetTap(platform::MediaTime from = {}) {
        std::lock_guard lock(tapMutex_);
        tapPeak_ = 0;
        tapBuffers_ = 0;
        tapFrom_ = from;
    }

    QTemporaryDir folder_;
    std::unique_ptr<PrivatePulseServer> server_;
    std::shared_ptr<platform::PulseAudioHardware> hardware_;
    pid_t tone_ = -1;
    std::shared_ptr<FakeDaemon> daemon_ = std::make_shared<FakeDaemon>();
    RecordingDelegate delegate_;
    std::shared_ptr<AppAudioCaptureDeviceSwitcherImpl> switcher_;
    std::mutex tapMutex_;
    float tapPeak_ = 0;
    platform::MediaTime tapFrom_;
    platform::MediaTime lastTapEnd_;
    bool tapOutOfOrder_ = false;
    int tapBuffers_ = 0;
};

TEST_P(SwitcherOnServer, TheToneGoesThroughTheCaptureSinkToTheRealOutputScaledOnceAndBack) {
    PeakListener realOutput(server_->address(), kRealSink + ".monitor");
    ASSERT_TRUE(realOutput.listening());
    ASSERT_TRUE(waitUntil([&] { return realOutput.peak() > 0.04f; }));
    realOutput.reset();
    ASSERT_TRUE(waitUntil([&] { return realOutput.buffers() > 20; }));
    // What the speakers get before switching: the tone at the user's volume.
    const float before = realOutput.peak();
    EXPECT_NEAR(before, kToneAmplitude * 0.125f, 0.02f);

    switchOn();
    EXPECT_EQ(defaultSink(), kCaptureSinkName);
    // The tone follows the default into the capture sink; the playthrough plays to the real output.
    EXPECT_TRUE(waitUntil([&] { return sinkInputsOn(kCaptureSink) == 1 && sinkInputsOn(kRealSink) == 1; }));

    // Past the switch: the real output hears the tone at the user's volume once, not twice (0.0078), the tap at
    // full level, in order.
    const platform::MediaTime settled = pastTheSwitch();
    realOutput.reset(settled);
    resetTap(settled);
    ASSERT_TRUE(waitUntil([&] { return realOutput.buffers() > 30 && tapBuffers() > 30; }));
    EXPECT_NEAR(realOutput.peak(), kToneAmplitude * 0.125f, 0.02f);
    EXPECT_NEAR(tapPeak(), kToneAmplitude, 0.08f);
    {
        std::lock_guard lock(tapMutex_);
        EXPECT_FALSE(tapOutOfOrder_);
    }
    ASSERT_FALSE(daemon_->calls.empty());
    EXPECT_EQ(daemon_->calls.front(), QStringLiteral("register %1 %2").arg(::getpid()).arg(kRealSink));

    EXPECT_TRUE(switcher_->switchOutputToPreviousDefaultDevice(false));
    EXPECT_EQ(defaultSink(), kRealSink.toStdString());
    EXPECT_TRUE(waitUntil([&] { return sinkInputsOn(kCaptureSink) == 0 && sinkInputsOn(kRealSink) == 1; }));
    EXPECT_EQ(daemon_->calls.back(), QStringLiteral("unregister %1").arg(::getpid()));
}

TEST_P(SwitcherOnServer, TheRealOutputGoingAwayEndsThePlaythroughWithoutALoop) {
    if (GetParam() == AudioServerProgram::pipeWire)
        GTEST_SKIP() << "PipeWire's own output cannot be unloaded by a client";
    switchOn();
    ASSERT_TRUE(waitUntil([&] { return sinkInputsOn(kRealSink) == 1; }));
    ASSERT_TRUE(unloadSink(kRealSink));
    EXPECT_TRUE(waitUntil([&] { return switcher_->audioSystemState() == AppAudioCaptureDeviceSwitcherImpl::kPreviewGone; }));
    // Only the tone plays into the capture sink: the playthrough's stream was not moved into it.
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(sinkInputsOn(kCaptureSink), 1);
    EXPECT_TRUE(switcher_->isSwitched());
}

// A delegate may keep the preview running while the machine waits (the tap goes on recording); the playback the
// server ended with the real output must come back with it.
TEST_P(SwitcherOnServer, TheRealOutputComingBackToAPreviewKeptRunningIsPlayedToAgain) {
    delegate_.pause = false;
    if (GetParam() == AudioServerProgram::pipeWire)
        GTEST_SKIP() << "PipeWire's own output cannot be unloaded by a client";
    switchOn();
    ASSERT_TRUE(waitUntil([&] { return sinkInputsOn(kRealSink) == 1; }));
    ASSERT_TRUE(unloadSink(kRealSink));
    ASSERT_TRUE(waitUntil([&] { return switcher_->audioSystemState() == AppAudioCaptureDeviceSwitcherImpl::kPreviewGone; }));
    ASSERT_TRUE(pactl(server_->address(), {"load-module", "module-null-sink", "sink_name=" + kRealSink}));
    ASSERT_TRUE(waitUntil([&] { return switcher_->audioSystemState() == AppAudioCaptureDeviceSwitcherImpl::kNotRunning; }));
    EXPECT_TRUE(switcher_->isSwitched());
    EXPECT_TRUE(waitUntil([&] { return sinkInputsOn(kRealSink) == 1; }));
    resetTap();
    EXPECT_TRUE(waitUntil([&] { return tapBuffers() > 10; }));
}

TEST_P(SwitcherOnServer, TheCaptureSinkGoingAwaySwitchesBackAfterTheLimitAndStaysBackWhenItReturns) {
    switcher_->setTimeoutWaitingForIdleDeviceChange(2.0f);
    switchOn();
    ASSERT_TRUE(waitUntil([&] { return sinkInputsOn(kCaptureSink) == 1; }));
    ASSERT_TRUE(unloadSink(kCaptureSink));
    EXPECT_TRUE(waitUntil([&] { return delegateHeard("captureGone"); }));
    EXPECT_FALSE(switcher_->isSwitched());
    EXPECT_EQ(defaultSink(), kRealSink.toStdString());

    ASSERT_TRUE(pactl(server_->address(), {"load-module", QString::fromLatin1(kCaptureSinkModule),
                                          QString::fromStdString(captureSinkModuleArguments())}));
    ASSERT_TRUE(waitUntil([] {
        const auto capture = AudioDevice::deviceForCoreAudioUID(kCaptureSinkUID);
        return capture && capture->isAlive();
    }));
    runFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(defaultSink(), kRealSink.toStdString());
    EXPECT_EQ(sinkInputsOn(kCaptureSink), 0);
}

TEST_P(SwitcherOnServer, AServerRestartIsRecovered) {
    switchOn();
    // As the application does when no preview device is chosen: none, after switching on.
    switcher_->setPreviewAudioDevice(nullptr);
    ASSERT_TRUE(waitUntil([&] { return sinkInputsOn(kRealSink) == 1; }));
    stopTone();
    server_->stop();
    ASSERT_TRUE(server_->start()) << server_->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return delegateHeard("recovered"); })) << ::testing::PrintToString(delegate_.events);
    EXPECT_TRUE(delegateHeard("restarted"));
    EXPECT_TRUE(switcher_->isSwitched());
    EXPECT_FALSE(switcher_->coreAudioRestartInProgress());
    EXPECT_EQ(defaultSink(), kCaptureSinkName);
    // The playthrough runs again on the new server.
    EXPECT_TRUE(waitUntil([&] { return sinkInputsOn(kRealSink) == 1; }));

    EXPECT_TRUE(switcher_->switchOutputToPreviousDefaultDevice(false));
    EXPECT_EQ(defaultSink(), kRealSink.toStdString());
}

// Each program's sound reaches the tap at the level it plays it, whatever the user's output volume and mute; they
// govern what the speakers give out.
TEST_P(SwitcherOnServer, TheTapGetsTheToneAtItsLevelAndTheOutputVolumeGovernsOnlyWhatIsHeard) {
    PeakListener realOutput(server_->address(), kRealSink + ".monitor");
    ASSERT_TRUE(realOutput.listening());
    struct Row {
        const char* name;
        int percent;
        bool muted;
    };
    const Row rows[] = {{"100%", 100, false}, {"50%", 50, false}, {"10%", 10, false}, {"muted", 50, true}};
    const float withinOneDecibel[] = {kToneAmplitude * std::pow(10.0f, -1.0f / 20), kToneAmplitude * std::pow(10.0f, 1.0f / 20)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(pactl(server_->address(), {"set-sink-volume", kRealSink, QString("%1%").arg(row.percent)}));
        ASSERT_TRUE(pactl(server_->address(), {"set-sink-mute", kRealSink, row.muted ? "1" : "0"}));
        ASSERT_TRUE(waitUntil([&] {
            const auto real = AudioDevice::deviceForCoreAudioUID(kRealSink);
            return real && std::abs(real->outputVolume() - float(row.percent) / 100) < 0.01f &&
                   real->muted() == row.muted;
        }));
        switchOn();
        ASSERT_TRUE(waitUntil([&] { return sinkInputsOn(kCaptureSink) == 1 && sinkInputsOn(kRealSink) == 1; }));
        // Past the switch, a stretch at the new level.
        const platform::MediaTime settled = pastTheSwitch();
        realOutput.reset(settled);
        resetTap(settled);
        ASSERT_TRUE(waitUntil([&] { return realOutput.buffers() > 30 && tapBuffers() > 30; }));
        EXPECT_GE(tapPeak(), withinOneDecibel[0]);
        EXPECT_LE(tapPeak(), withinOneDecibel[1]);
        // The server's volume scale is cubic.
        const float heard = row.muted ? 0.0f : kToneAmplitude * std::pow(float(row.percent) / 100, 3.0f);
        EXPECT_NEAR(realOutput.peak(), heard, 0.005f + heard * 0.1f);
        EXPECT_TRUE(switcher_->switchOutputToPreviousDefaultDevice(false));
        ASSERT_TRUE(waitUntil([&] { return sinkInputsOn(kCaptureSink) == 0 && sinkInputsOn(kRealSink) == 1; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SwitcherOnServer,
                         ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const auto& info) { return testing_support::audioServerParameterName(info.param); });

} // namespace
} // namespace mbw

#pragma once
// Application audio end to end, on an audio server of the machine's kind: another program plays a tone to the
// default output, the application delegate switches the real switcher on (app audio on), a real recording runs for a
// while, and the movie's app-audio track is decoded. Meanwhile the real output's monitor is recorded: what the user
// hears. One measurement per output volume and mute of the real output. For the delegate's tests and the bench.
//
// The server is one the caller started: the test services' (PULSE_SERVER) or a private one. The capture sink must
// be on it. Main thread only; QApplication or QCoreApplication running.

#include "app/Delegate/AppDelegate.h"
#include "app/Logging/AppLogging.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Rendering/testing/BareComposition.h"

#include "MBWAudioCaptureAPI/LevelMonitoring/MBWAVFAudioLevelsMonitorImpl.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"
#include "MBWAudioCaptureAPI/Switcher/tests/SwitcherFakes.h"
#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/RunProgram.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include "testing/CapturingLogSink.h"
#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace app_audio_rig {

inline constexpr float kToneAmplitude = 0.5f;
// The tone's and the listener's format: float samples, interleaved.
inline constexpr int kRate = 48000;
inline constexpr int kChannels = 2;

// pacat's and parec's arguments for that format.
inline std::vector<std::string> rawFormatArguments() {
    return {"--raw", "--format=float32le", "--rate=" + std::to_string(kRate),
            "--channels=" + std::to_string(kChannels)};
}

struct Row {
    std::string server;
    double outputVolume = 0;
    bool muted = false;
    double sourcePeak = 0;
    double recordedPeak = 0;
    // The recording's level: the median peak of its 20 ms blocks that carry sound (see soundingBlockLevel).
    double recordedLevel = 0;
    double heardPeak = 0;
    // What the writer counted of the app-audio track's buffers, for a failure's message.
    std::string appAudioCounts;
};

// The median of the peaks of `samples`' blocks of `blockLength` samples that reach a hundredth of `reference`; 0
// when none does. A click where a loaded machine let the capture run dry rings in the encoded sound above the tone,
// and a late start leaves silent blocks: both move the peak or a plain median, not this.
inline double soundingBlockLevel(const std::vector<float>& samples, std::size_t from, std::size_t blockLength,
                                 double reference) {
    std::vector<float> peaks;
    for (std::size_t start = from; blockLength > 0 && start + blockLength <= samples.size(); start += blockLength) {
        float peak = 0;
        for (std::size_t i = start; i < start + blockLength; ++i)
            peak = std::max(peak, std::abs(samples[i]));
        if (peak >= reference / 100)
            peaks.push_back(peak);
    }
    if (peaks.empty())
        return 0;
    std::nth_element(peaks.begin(), peaks.begin() + std::ptrdiff_t(peaks.size() / 2), peaks.end());
    return peaks[peaks.size() / 2];
}

// Runs the main queue and Qt's events until `done` holds or `limit` passed.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        platform::DispatchQueue::drainMain();
        QCoreApplication::processEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A program of its own (an argument vector), its output to `log`; ended with SIGTERM.
class Child {
public:
    Child(std::vector<std::string> arguments, const QString& log) {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string path = log.toStdString();
        posix_spawn_file_actions_addopen(&actions, 2, path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    void end() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// What the listener leaves out at its start: the tone and the playthrough settling on the output.
inline constexpr std::chrono::milliseconds kHeardSkip{250};

inline float peakOfRawFloats(const QString& path, std::size_t skipSamples) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = file.readAll();
    const auto* samples = reinterpret_cast<const float*>(data.constData());
    const std::size_t count = std::size_t(data.size()) / sizeof(float);
    float peak = 0;
    for (std::size_t i = skipSamples; i < count; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

// Loggers made while this is the set-up write to no console: their lines go to the failure's message only.
class QuietLogging final : public mbw::Logging {
public:
    QuietLogging() : mbw::Logging(std::nullopt) {}
    void setupLogger(mbw::Logger& logger, mbw::LogLevel outputLevel, const std::optional<QString>&) override {
        logger.setOutputLevel(outputLevel);
    }
};

// The switcher's, the playthrough engine's and the delegate's log lines, for a failure's message: kept for the
// process, as the bridged loggers are.
inline const std::shared_ptr<testing_support::CapturingLogSink>& logSink() {
    static const auto sink = [] {
        auto made = std::make_shared<testing_support::CapturingLogSink>();
        mbw::stash::StashLogging::appAudioCapture()->addDestination(made);
        mbw::stash::StashLogging::avfAudio()->addDestination(made);
        return made;
    }();
    return sink;
}

class Rig {
public:
    // `server`: libpulse's address of the server; `realSink`: the user's output, the default before switching.
    Rig(QString server, QString realSink) : server_(std::move(server)), realSink_(std::move(realSink)) {}
    ~Rig() { tearDown(); }

    // Connects the device model to the server and starts the tone; empty when ready, else what failed.
    std::string setUp() {
        if (!folder_.isValid())
            return "no temporary folder";
        platform::UserDefaults::setStandard(
            std::make_shared<platform::UserDefaults>(folder_.filePath(QStringLiteral("defaults.conf"))));
        mbw::AlertPresenter::setCurrent(alerts_);
        startLogging();
        platform::PulseAudioHardware::Options options;
        options.server = server_.toStdString();
        hardware_ = std::make_shared<platform::PulseAudioHardware>(options);
        if (!hardware_->waitUntilReady(std::chrono::seconds(60)))
            return "the audio server did not answer";
        mbw::stash::AudioDevice::reinitialize(hardware_);
        if (!runUntil([] { return mbw::stash::AudioDevice::mbwAudioCaptureHALDevice() != nullptr; },
                      std::chrono::seconds(60)))
            return "the capture sink is not on the server";
        // Another program plays the tone to the default output, a minute of it.
        const QString tone = folder_.filePath(QStringLiteral("tone.raw"));
        QFile file(tone);
        if (!file.open(QIODevice::WriteOnly))
            return "cannot write the tone";
        std::vector<float> samples(std::size_t(kRate) * kChannels * 60);
        for (std::size_t frame = 0; frame < samples.size() / kChannels; ++frame)
            std::fill_n(samples.begin() + std::ptrdiff_t(frame * kChannels), kChannels,
                        float(kToneAmplitude * std::sin(2.0 * M_PI * 440.0 * double(frame) / kRate)));
        for (const float s : samples)
            sourcePeak_ = std::max(sourcePeak_, std::abs(s));
        file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(float)));
        file.close();
        std::vector<std::string> player{"pacat", "--server=" + server_.toStdString(), "--playback"};
        for (const auto& argument : rawFormatArguments())
            player.push_back(argument);
        player.insert(player.end(), {"--latency-msec=30", tone.toStdString()});
        toneClient_ = std::make_unique<Child>(player, folder_.filePath(QStringLiteral("pacat.log")));
        if (!toneClient_->started())
            return "pacat did not start";
        return {};
    }

    platform::AudioServerKind serverKind() const {
        return hardware_ ? hardware_->serverKind() : platform::AudioServerKind::unknown;
    }

    // One measurement: the real output at `percent` (and muted), app audio on through the delegate, `length` of
    // recording. Absent with `failure` set when a step failed.
    std::optional<Row> measure(int percent, bool muted, std::chrono::milliseconds length, std::string* failure) {
        const auto fail = [&](const std::string& why) {
            *failure = why;
            stopAppAudio();
            return std::optional<Row>();
        };
        if (!pactl({"set-sink-volume", realSink_, QString("%1%").arg(percent)}) ||
            !pactl({"set-sink-mute", realSink_, muted ? "1" : "0"}))
            return fail("pactl could not set the output's volume");
        // Also the real output back as the default after the last measurement: a switcher made while the model
        // still shows the capture sink as the default finds no real output to play through to. PipeWire's session
        // manager passes a new default on late, after later volume changes.
        const auto seen = [&] {
            const auto real = mbw::stash::AudioDevice::deviceForCoreAudioUID(realSink_);
            const auto output = mbw::stash::AudioDevice::defaultOutputDevice();
            return real && std::abs(real->outputVolume() - float(percent) / 100) < 0.01f && real->muted() == muted &&
                   output && output->deviceUID() == real->deviceUID();
        };
        if (!runUntil(seen, std::chrono::seconds(60)))
            return fail("the device model never saw the output's volume, or the output as the default");

        startAppAudio();
        const auto switchedOn = [&] {
            return switcher_->isSwitched() && switcher_->audioPlaythroughController()->isPlaythroughRunning();
        };
        if (!runUntil(switchedOn, std::chrono::seconds(60)))
            return fail("the delegate did not switch app audio on: " + diagnosis());
        // The tone moves to the capture sink with the default; past that, a stretch to record.
        runUntil([] { return false; }, std::chrono::milliseconds(500));

        const QString heard = folder_.filePath(QStringLiteral("heard-%1-%2.raw").arg(percent).arg(muted));
        std::vector<std::string> recorder{"parec", "--server=" + server_.toStdString(),
                                          "--device=" + (realSink_ + ".monitor").toStdString()};
        for (const auto& argument : rawFormatArguments())
            recorder.push_back(argument);
        recorder.insert(recorder.end(), {"--latency-msec=20", "--file-format=raw", heard.toStdString()});
        Child listener(recorder, folder_.filePath(QStringLiteral("parec.log")));
        if (!listener.started())
            return fail("parec did not start");
        // The delegate's own recording, into the rig's videos folder: the tap follows its controller.
        const auto& recording = delegate_->recordingController();
        delegate_->startRecording();
        if (!delegate_->canStopRecording())
            return fail("the recording did not start");
        const QString movie = recording->state.get().movie.url.toLocalFile();
        renderer_->saveVideoSampleBufferToWriter(
            platform::testing::solidFrame(320, 180, {0, 0, 0, 255}, platform::HostClock::now()));
        runUntil([] { return false; }, length);
        const std::shared_ptr<mbw::VideoWriter> writer = renderer_->writer();
        delegate_->stopRecording();
        if (!runUntil([&] { return !recording->isRecording(); }, std::chrono::seconds(60)))
            return fail("the movie did not finish");
        // A null sink with no client asking for less renders up to 2 s ahead, so its monitor may give nothing for
        // a second or more: the listener runs, the playthrough still on, until it holds the skipped start and as
        // long as was recorded.
        const qint64 heardBytes = qint64(kRate * kChannels * sizeof(float)) * (kHeardSkip + length).count() / 1000;
        if (!runUntil([&] { return QFileInfo(heard).size() >= heardBytes; }, std::chrono::seconds(60)))
            return fail("the listener heard " + std::to_string(QFileInfo(heard).size()) + " of " +
                        std::to_string(heardBytes) + " bytes");
        listener.end();
        stopAppAudio();

        Row row;
        row.server = serverKind() == platform::AudioServerKind::pipeWire ? "pipewire" : "pulse";
        row.outputVolume = percent / 100.0;
        row.muted = muted;
        row.sourcePeak = sourcePeak_;
        // The second audio track is the application audio. Its first half second is left out: the tone moving
        // into the capture sink.
        try {
            const auto sound = platform::testing::decodeSound(movie, 1);
            const std::size_t skip = std::size_t(sound.sampleRate / 2);
            float peak = 0;
            for (std::size_t i = skip; i < sound.firstChannel.size(); ++i)
                peak = std::max(peak, std::abs(sound.firstChannel[i]));
            row.recordedPeak = peak;
            row.recordedLevel =
                soundingBlockLevel(sound.firstChannel, skip, std::size_t(sound.sampleRate / 50), sourcePeak_);
        } catch (const std::exception& error) {
            return fail(std::string("the movie cannot be read: ") + error.what());
        }
        row.heardPeak = peakOfRawFloats(heard, std::size_t(kRate * kChannels * kHeardSkip.count() / 1000));
        if (writer) {
            const auto statistics = writer->statistics();
            if (statistics.audio.size() > 1) {
                const auto& track = statistics.audio[1];
                row.appAudioCounts = "buffers " + std::to_string(track.queued) + ", dropped " +
                                     std::to_string(track.droppedFull + track.droppedTiming) + ", silence " +
                                     std::to_string(track.silenceFrames) + " and overlap " +
                                     std::to_string(track.overlapFrames) + " frames";
            }
        }
        return row;
    }

private:
    void startLogging() {
        mbw::Logging::setShared(std::make_shared<QuietLogging>());
        mbw::Logging::setEnabled(true);
        const auto& sink = logSink();
        sink->clear();
        mbw::stash::LoggingBridge::enableCategory(mbw::stash::OldLogCategory::kAppAudioCapture);
        mbw::stash::LoggingBridge::enableCategory(mbw::stash::OldLogCategory::kAVFAudio);
        mbw::stash::LoggingBridge::setAllLoggersToLevel(4);
        mbw::AppLogging::setSwitchAppAudio(nullptr);
        const auto delegateLog = mbw::AppLogging::switchAppAudio();
        mbw::Logging::shared()->loggingEnabled(delegateLog->identifier(), true);
        delegateLog->addDestination(sink);
        delegateLog->setOutputLevel(mbw::LogLevel::verbose);
    }

    // What the switcher and the engine show, the alerts the user saw, and the last lines logged.
    std::string diagnosis() const {
        std::string text = "switched " + std::to_string(switcher_ && switcher_->isSwitched()) + ", playthrough " +
                           std::to_string(switcher_ && switcher_->audioPlaythroughController() &&
                                          switcher_->audioPlaythroughController()->isPlaythroughRunning());
        for (const auto& shown : alerts_->shown())
            text += "\nalert: " + shown.alert.messageText.toStdString() + ": " +
                    shown.alert.informativeText.toStdString();
        const auto lines = logSink()->lines();
        for (std::size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
            text += "\nlog: " + lines[i].text;
        return text;
    }

    bool pactl(const QStringList& arguments) {
        return platform::runProgram("pactl", QStringList{"--server=" + server_} + arguments, std::chrono::seconds(60))
                   .exitCode == 0;
    }

    void startAppAudio() {
        mbw::AppAudioCaptureDeviceSwitcherImpl::Dependencies deps;
        deps.daemon = std::make_shared<mbw::FakeDaemon>();
        const std::string address = server_.toStdString();
        deps.makePlaythrough = [address] {
            return std::make_shared<mbw::MBWAVAudioPlaythroughImpl>(mbw::MBWAVAudioPlaythroughImpl::Options{address});
        };
        switcher_ = mbw::AppAudioCaptureDeviceSwitcherImpl::create(false, std::move(deps));
        mbw::AppAudioParts parts;
        parts.switcher = switcher_;
        parts.levelsMonitor = std::make_shared<mbw::MBWAVFAudioLevelsMonitorImpl>();

        auto recorder = std::make_shared<mbw::RecordingWriter>(
            [](const QUrl& url, const mbw::AudioRecordingState&, const mbw::VideoRenderSettings& video) {
                mbw::VideoWriter::Options options;
                options.audioQueueCapacity = 4096;
                return mbw::VideoWriter::create(url, mbw::VideoWriterAudioSettings{true, true},
                                                mbw::VideoWriter::outputSize(video), options, video.targetFrameRate());
            });
        renderer_ = mbw::OffscreenRendererWriter::create(
            mbw::OffscreenRenderer::Sources{scenes_, settings_,
                                            std::make_shared<platform::PassthroughSubject<mbw::LifecycleEvent>>()},
            std::make_shared<mbw::BareComposition>(), recorder);

        mbw::WorldState state;
        state.renderSettings = mbw::VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180));
        state.recording.setRecordAppAudio(true);
        store_ = mbw::OveltaVidmixStore::makeStore(state);
        delegate_ = std::make_unique<mbw::AppDelegate>(parts);
        delegate_->store = store_;
        delegate_->recordingSlice = mbw::recordingSlice(store_);
        delegate_->videoSettingsSlice = mbw::videoSettingsSlice(store_);
        delegate_->offscreenRenderer = renderer_;
        delegate_->setupAppAudio();
        platform::DispatchQueue::drainMain();
    }

    void stopAppAudio() {
        if (delegate_) {
            delegate_->recordingSlice->dispatch(mbw::RecordAppAudio{false}, QStringLiteral("App Audio"));
            runUntil([&] { return !switcher_->isSwitched(); }, std::chrono::seconds(60));
        }
        delegate_.reset();
        store_.reset();
        mbw::OveltaVidmixStore::setShared(nullptr);
        renderer_.reset();
        switcher_.reset();
        platform::DispatchQueue::drainMain();
    }

    void tearDown() {
        stopAppAudio();
        toneClient_.reset();
        if (hardware_) {
            hardware_.reset();
            mbw::stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>());
        }
        mbw::AlertPresenter::setCurrent(nullptr);
        platform::UserDefaults::setStandard(nullptr);
        mbw::AppLogging::setSwitchAppAudio(nullptr);
        mbw::Logging::setShared(nullptr);
    }

    QString server_;
    QString realSink_;
    QTemporaryDir folder_;
    // The recordings go to the rig's own videos folder (the audio server's address and cookie come from its own
    // variables, not from the home folder).
    testing_support::ScopedEnvironment home_{"HOME", folder_.path().toUtf8()};
    testing_support::ScopedEnvironment configHome_{"XDG_CONFIG_HOME", folder_.filePath("config").toUtf8()};
    std::shared_ptr<mbw::ScriptedAlertPresenter> alerts_ = std::make_shared<mbw::ScriptedAlertPresenter>();
    std::shared_ptr<platform::PulseAudioHardware> hardware_;
    std::unique_ptr<Child> toneClient_;
    float sourcePeak_ = 0;
    platform::CurrentValueSubject<mbw::SceneList> scenesSubject_{mbw::SceneList()};
    platform::Publisher<mbw::SceneList> scenes_ = scenesSubject_;
    platform::CurrentValueSubject<mbw::VideoRecordingState> settingsSubject_{
        mbw::VideoRecordingState(QSizeF(0, 0), 30, QSizeF(320, 180))};
    platform::Publisher<mbw::VideoRecordingState> settings_ = settingsSubject_;
    std::shared_ptr<mbw::AppAudioCaptureDeviceSwitcherImpl> switcher_;
    std::shared_ptr<mbw::OveltaVidmixStore> store_;
    std::shared_ptr<mbw::OffscreenRendererWriter> renderer_;
    std::unique_ptr<mbw::AppDelegate> delegate_;
};

} // namespace app_audio_rig

// Recording the program output in real time, end to end: the application's store holds one scene of four inputs
// (the whole screen through the real screen capturer, a stand-in camera delivering 1280 x 720 at 30 frames per
// second, a picture with transparency and a PDF page), the offscreen renderer renders it at 1920 x 1080 and 30
// frames per second, and the recording writer records it with a tone from the audio server as the microphone,
// through the recording sessions. Then the movie is read back. Run it with the test services (Xvfb, the audio
// server), on two cores, as the program must manage:
//
//   scripts/test-services taskset -c 0,1 build/bench/bench/RecordingBench
//
// It takes the recording's length in real time (60 s; MBW_BENCH_RECORDING_SECONDS sets another for a quick
// look; MBW_BENCH_GAPS=1 lists where ticks were missed). MBW_BENCH_DESK=1 also opens the scene on the desk in a
// window, as the user watches it while recording, and times the main thread's painting of it: desk_paint_ms_mean,
// desk_paint_ms_p95 and desk_paint_ms_max per painted frame, desk_paints_per_second. Counters: dropped_video_frames (render ticks missed plus frames the writer dropped; goal 0),
// audio_video_offset_ms (the larger of the differences between the microphone track and the video track at the
// start and at the end; goal 33 ms at most), and what the movie holds. Where the ends come from:
// video_end_after_stop_ms and audio_end_after_stop_ms place each track's end against the moment the recording was
// ended (the video's last frame lasts a whole frame; the microphone's last buffer is the last one that arrived).
// writer_cpu_ms_per_frame: the CPU time of the writer's worker and its encoder's threads from the start to the stop,
// per frame encoded. file_syncs, file_sync_ms_mean and file_sync_ms_longest: how often the movie's bytes were put on
// the disk while it was written, and how long that took (on the writer's sync queue).
//
// Two more cases record scenes of real inputs only, as a user builds them: RealInputs1080p30 records one scene of
// the test X server's screen, two windows of another program redrawing (two clocks that tick every second), a
// playing movie, a PDF page and a still image; SceneSwitching1080p30 records while switching between two such
// scenes (the same inputs, placed otherwise) every half second. Both need xclock (x11-apps). Goal for each: 0
// dropped_video_frames in three runs in a row, on two cores:
//
//   scripts/test-services taskset -c 0,1 build/bench/bench/RecordingBench --benchmark_filter=RealInputs1080p30
//
// Three more run the released program whole, as a user does, with its workspace on the test X server
// (bench/AppRun.h: the program built beside the benchmarks, in a fresh home): WorkspaceSceneSwitching1080p30 records
// while the benchmark clicks the storyboard's tiles of two scenes in turn every half second;
// WorkspaceDeskSceneSwitching1080p30 while the selected scene is open on the desk and the benchmark clicks the scene
// list's rows. Each scene holds the whole screen and two clocks redrawing, small;
// WorkspaceScaledInputsSceneSwitching1080p30 clicks the tiles of scenes as users build them: the screen, the two
// clocks enlarged 1.5x and a 3000 x 2000 photo at a third, each placed otherwise in the other scene (a switch
// moves them, and the photo's scaled copy is made anew); WorkspaceScaledWindows1080p30 records the screen and the
// clocks enlarged 1.5x in one scene, unswitched. Each also prints the program's CPU time per recorded second against
// FFmpeg grabbing and encoding the same screen (x11grab, libx264 "ultrafast", the program's preset) in the same
// run. The microphone is the test services' sine source. The
// program keeps to two cores, both kept busy by other work throughout (one thread spinning on each); the clicks and
// the keys that start and stop the recording go through the X server (xdotool); the movie is read back. Figures: frames_expected
// (at the frame rate from the movie's first picture to its last), frames_written, missed_frames, longest_gap_ms,
// gaps_over_50ms, black_frames (pictures black all over, by FFmpeg's blackframe filter), one line each. Goal: 0
// missed frames, no gap over 50 ms, no black frame, in 60 s. They need xdotool, xclock and ffmpeg:
//
//   cmake --build build/bench --target benchmarks   # the program too
//   scripts/test-services build/bench/bench/RecordingBench --benchmark_filter=Workspace
//
// WorkspaceMovieSwitchingAtRest1080p30 and WorkspaceMovieSwitchingBusy1080p30 record two scenes of one playing movie
// each while their tiles are clicked in turn every half second, and count the pictures of the movie that repeat the
// one before (FFmpeg's framemd5): frames in which a movie stood still after its scene was switched to. Goal: at most
// 2 repeated frames per switch at rest, 4 on two busy cores.
//
// WorkspaceFourScenesMovieSwitching1080p30 (storyboard tiles) and WorkspaceDeskFourScenesMovieSwitching1080p30 (the
// selected scene on the desk, picked in the scene list) record four scenes as users make them, one of them a movie
// as users bring them (key frames seconds apart, its picture number written into it), switched every half second,
// and read the movie's numbers back: repeated frames, turns that began late, missed frames (recordFourScenesWithAMovie
// below). With MBW_BENCH_BUSY_CORES=1, on two busy cores.
//
// The microphone is a source the benchmark adds to the audio server for the run and removes afterwards: a 440 Hz
// tone played into a null sink of its own, offered as an ordinary source over that sink's monitor. That source
// follows the latency its reader asks for; the server's own sine source delivers 2 s at a time whatever is
// asked, which would quantise the track's start and end to 2 s and measure the test source, not the recording.
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Recording/RecordingSessions.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/ViewBasedRendering/SceneView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"

#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Window/Finder/WindowCapturerNotifications.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWVideo2/Model/Serialization/ScreenTransform.h"

#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Capture/LinuxCaptureBackend.h"
#include "Platform/Capture/PulseSources.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/PatternMovie.h"
#include "Platform/Permissions/FakePermissionAuthority.h"
#include "Platform/WindowServer/ScreenList.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRadialGradient>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/AppRun.h"
#include "bench/BenchPictures.h"
#include "bench/SpinningCores.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace mbw;

constexpr double kFps = 30;
const QString kToneSink = QStringLiteral("bench_tone_sink");
const QString kToneSource = QStringLiteral("bench_tone");
const QString kMicrophone = platform::PulseSources::uniqueID(kToneSource);

// MBW_BENCH_BUSY_CORES=1: while recording, one thread spins on each core the benchmark may use, as when every
// core is busy with other work. MBW_BENCH_HOLD_MAIN_MS=N: the main thread is held N ms of every second (a busy
// interface), in one block. With either, window_fps (the lowest rate any window input delivered while recording)
// and window_longest_gap_ms tell whether the windows' pictures kept coming.
bool busyCores() { return std::getenv("MBW_BENCH_BUSY_CORES") != nullptr; }

std::chrono::milliseconds mainHold() {
    const char* text = std::getenv("MBW_BENCH_HOLD_MAIN_MS");
    return std::chrono::milliseconds(std::clamp(text ? std::atoi(text) : 0, 0, 1000));
}

// The recording's length: MBW_BENCH_RECORDING_SECONDS, `otherwise` unless told.
int recordingSeconds(int otherwise = 60) {
    const char* text = std::getenv("MBW_BENCH_RECORDING_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : otherwise;
}

// pactl against the benchmark's audio server (the one the environment names, as for the capture). Its output;
// absent, with pactl's complaint on stderr, when it fails.
std::optional<QString> pactl(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        fprintf(stderr, "pactl %s: did not run or finish\n", qPrintable(arguments.join(QLatin1Char(' '))));
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fprintf(stderr, "pactl %s: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                process.readAllStandardError().trimmed().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The tone microphone's three modules, loaded in order and unloaded in reverse when this goes (also when the run
// fails part way).
class ToneMicrophone {
public:
    ToneMicrophone() = default;
    ToneMicrophone(const ToneMicrophone&) = delete;
    ToneMicrophone& operator=(const ToneMicrophone&) = delete;
    ~ToneMicrophone() {
        for (auto module = modules_.rbegin(); module != modules_.rend(); ++module)
            pactl({QStringLiteral("unload-module"), *module});
    }

    // The module that makes the source.
    QString sourceModule() const { return modules_.size() == 3 ? modules_.back() : QString(); }

    bool load() {
        return loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + kToneSink,
                           QStringLiteral("sink_properties=device.description=Bench_Tone_Sink")}) &&
               loadModule({QStringLiteral("module-sine"), QStringLiteral("sink=") + kToneSink,
                           QStringLiteral("frequency=440")}) &&
               loadModule({QStringLiteral("module-remap-source"), QStringLiteral("source_name=") + kToneSource,
                           QStringLiteral("master=") + kToneSink + QStringLiteral(".monitor"),
                           QStringLiteral("source_properties=device.description=Bench_Tone")});
    }

private:
    bool loadModule(QStringList arguments) {
        arguments.prepend(QStringLiteral("load-module"));
        const std::optional<QString> index = pactl(arguments);
        if (!index || index->trimmed().isEmpty())
            return false;
        modules_.push_back(index->trimmed());
        return true;
    }

    std::vector<QString> modules_;
};

// The tab-separated rows of a short pactl listing ("sources", "source-outputs").
std::vector<QStringList> shortListing(const QString& what) {
    std::vector<QStringList> rows;
    if (const std::optional<QString> text = pactl({QStringLiteral("list"), QStringLiteral("short"), what}))
        for (const QString& line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            rows.push_back(line.split(QLatin1Char('\t')));
    return rows;
}

// How many record streams read the source now.
int readersOfSource(const QString& source) {
    QString index;
    for (const QStringList& row : shortListing(QStringLiteral("sources")))
        if (row.size() > 1 && row[1] == source)
            index = row[0];
    int readers = 0;
    for (const QStringList& row : shortListing(QStringLiteral("source-outputs")))
        if (!index.isEmpty() && row.size() > 1 && row[1] == index)
            ++readers;
    return readers;
}

// A field of a source in pactl's long listing ("Owner Module", "Latency"); absent when it is not listed.
std::optional<QString> sourceField(const QString& source, const QString& field) {
    const std::optional<QString> text = pactl({QStringLiteral("list"), QStringLiteral("sources")});
    if (!text)
        return std::nullopt;
    const QString prefix = field + QStringLiteral(": ");
    bool inSource = false;
    for (const QString& raw : text->split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Name: ")))
            inSource = line.mid(6) == source;
        else if (inSource && line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return std::nullopt;
}

// The latency the source runs with now ("configured" in its Latency field), in ms; -1 when it is not listed.
double configuredLatencyMs(const QString& source) {
    const QString latency = sourceField(source, QStringLiteral("Latency")).value_or(QString());
    const qsizetype configured = latency.indexOf(QLatin1String("configured "));
    if (configured < 0)
        return -1;
    bool ok = false;
    const double usec = latency.mid(configured + 11).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? usec / 1000 : -1;
}

// The stand-in camera, and the audio server's devices through the real backend.
class BenchCaptureBackend final : public platform::CaptureBackend {
public:
    explicit BenchCaptureBackend(std::shared_ptr<platform::FakeCaptureBackend> fake) : fake_(std::move(fake)) {}
    std::shared_ptr<platform::CaptureDeviceInput> makeInput(const platform::CaptureDevicePtr& device,
                                                            platform::CaptureError* error) override {
        if (device->uniqueID().startsWith(QStringLiteral("pulse:")))
            return linux_.makeInput(device, error);
        return fake_->makeInput(device, error);
    }

private:
    std::shared_ptr<platform::FakeCaptureBackend> fake_;
    platform::LinuxCaptureBackend linux_;
};

QString writeStill(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("still.png"));
    stillWithAlpha().save(path);
    return path;
}

QString writePage(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("page.pdf"));
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    QPainter painter(&writer);
    for (int line = 0; line < 40; ++line)
        painter.fillRect(QRectF(500, 600 + line * 140, 2900 + (line * 53) % 1100, 60), Qt::black);
    painter.end();
    return path;
}

QString writeMovie(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("movie.mov"));
    platform::testing::PatternMovieSpec spec;
    spec.size = QSize(1280, 720);
    spec.framesPerSecond = 30;
    spec.frameCount = 300;
    spec.texture = true;
    platform::testing::writePatternMovie(path, spec);
    return path;
}

// Windows of another program that redraw by themselves: clocks ticking every second, each with a title of the
// benchmark's own; ended when this goes.
class ClockWindows {
public:
    ClockWindows() = default;
    ClockWindows(const ClockWindows&) = delete;
    ClockWindows& operator=(const ClockWindows&) = delete;
    ~ClockWindows() {
        for (auto& clock : clocks_) {
            clock->kill();
            clock->waitForFinished();
        }
    }

    // Each at the place its entry of `geometries` gives ("400x400+1500+60"), where the window manager puts it
    // when there is none.
    bool open(const QStringList& titles, const QStringList& geometries = {}) {
        for (qsizetype i = 0; i < titles.size(); ++i) {
            const QString& title = titles[i];
            auto clock = std::make_unique<QProcess>();
            clock->start(QStringLiteral("xclock"), {QStringLiteral("-update"), QStringLiteral("1"),
                                                    QStringLiteral("-geometry"),
                                                    geometries.value(i, QStringLiteral("480x480")),
                                                    QStringLiteral("-title"), title});
            if (!clock->waitForStarted(5000))
                return false;
            clocks_.push_back(std::move(clock));
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<QProcess>> clocks_;
};

enum class Setup {
    FourLayers,     // the rendering benchmark's scene: screen, stand-in camera, picture, PDF page
    RealInputs,     // one scene of real inputs only
    SceneSwitching, // two scenes of real inputs, switched every half second while recording
};

const QStringList kClockTitles = {QStringLiteral("bench-clock-a"), QStringLiteral("bench-clock-b")};

std::shared_ptr<BaseStreamImpl> placed(std::shared_ptr<BaseStreamImpl> stream, QSizeF offset, double scale) {
    stream->setOffset(offset);
    stream->setScale(QSizeF(scale, scale));
    return stream;
}

// Times every paint of a widget on the main thread: the paint event is delivered again from inside the filter,
// with the filter out of the way, and swallowed.
class PaintClock final : public QObject {
public:
    explicit PaintClock(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintClock() override { widget_->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_ || event->type() != QEvent::Paint || !counting)
            return false;
        widget_->removeEventFilter(this);
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::sendEvent(widget_, event);
        milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
        widget_->installEventFilter(this);
        return true;
    }

    bool counting = false;
    std::vector<double> milliseconds;

private:
    QWidget* widget_;
};

// Runs the main thread's event loop (which carries the main queue) until `until`, sleeping while it has nothing
// to do, as the program's loop does.
void turnMainUntil(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(left, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The threads of this process by id, each with its name and the CPU time it has run (seconds), from /proc.
struct ThreadTimes {
    QString name;
    double cpuSeconds = 0;
};
std::map<QString, ThreadTimes> threadTimes() {
    std::map<QString, ThreadTimes> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(id + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        ThreadTimes times;
        times.name = QString::fromUtf8(comm.readAll()).trimmed();
        // The first field: nanoseconds on a CPU.
        times.cpuSeconds = QString::fromUtf8(schedstat.readAll()).section(QLatin1Char(' '), 0, 0).toDouble() / 1e9;
        threads[id] = times;
    }
    return threads;
}

// The encoder's threads of a movie writer: those that `create` starts under the name of the thread that runs it
// (libx264 starts its threads as it opens, and a new thread takes its maker's name).
template <typename Create>
std::vector<QString> threadsStartedBy(Create&& create) {
    const auto before = threadTimes();
    QFile comm(QStringLiteral("/proc/thread-self/comm"));
    const QString ownName = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
    create();
    std::vector<QString> started;
    for (const auto& [id, times] : threadTimes())
        if (!before.count(id) && times.name == ownName)
            started.push_back(id);
    return started;
}

double cpuSecondsOf(const std::vector<QString>& threads) {
    const auto now = threadTimes();
    double total = 0;
    for (const QString& id : threads)
        if (const auto found = now.find(id); found != now.end())
            total += found->second.cpuSeconds;
    return total;
}

void makeApplication() {
    static int argc = 1;
    static char name[] = "RecordingBench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the web engine the desk's parts link tears its contexts down in the application's
    // destructor, which at exit would run after the thread storage it needs is gone.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

void recordScenes(benchmark::State& state, Setup setup) {
    makeApplication();

    ToneMicrophone tone;
    if (!tone.load()) {
        state.SkipWithError("could not add the tone source to the audio server: run it under the test services");
        return;
    }
    // A source of that name that was there before would take the name, and ours would get another.
    if (sourceField(kToneSource, QStringLiteral("Owner Module")) != tone.sourceModule()) {
        state.SkipWithError("the source named bench_tone is not the benchmark's");
        return;
    }
    // The microphone as the program's microphone list offers it.
    std::optional<platform::CaptureDeviceDescription> microphone;
    for (platform::CaptureDeviceDescription& offered : platform::PulseSources::microphones())
        if (offered.uniqueID == kMicrophone)
            microphone = std::move(offered);
    if (!microphone) {
        state.SkipWithError("the tone source is not among the microphones");
        return;
    }

    QTemporaryDir folder;
    auto registry = std::make_shared<platform::FakeCaptureDeviceRegistry>();
    registry->add(platform::FakeCaptureDeviceRegistry::camera(QStringLiteral("cam"), QStringLiteral("Bench Camera")));
    registry->add(*microphone);
    platform::CaptureDeviceRegistry::setCurrent(registry);
    platform::CaptureBackend::setCurrent(
        std::make_shared<BenchCaptureBackend>(platform::FakeCaptureBackend::create(registry, platform::Scheduler::defaultScheduler())));
    auto permissions = std::make_shared<platform::FakePermissionAuthority>();
    permissions->setCaptureStatus(platform::CaptureMediaType::video, platform::CaptureAuthorization::authorized);
    permissions->setCaptureStatus(platform::CaptureMediaType::audio, platform::CaptureAuthorization::authorized);
    permissions->setScreenRecordingAllowed(true);
    platform::PermissionAuthority::setCurrent(permissions);

    const auto screen = AVFScreenStream::ofMainScreen();
    if (!screen) {
        state.SkipWithError("no screen: run it under the test services");
        return;
    }
    ClockWindows clocks;
    std::vector<Scene> scenes;
    if (setup == Setup::FourLayers) {
        // The four inputs of the rendering benchmark's scene, placed as there.
        std::vector<StreamRef> inputs{
            placed(screen, QSizeF(0, 0), 1.0),
            placed(std::make_shared<AVFVideoCaptureDeviceStream>(registry->deviceWithUniqueID("cam"), std::nullopt),
                   QSizeF(0.333, 0.315), 0.3),
            placed(std::make_shared<StaticImageStream>(QUrl::fromLocalFile(writeStill(folder))),
                   QSizeF(-0.344, -0.287), 0.5),
            placed(std::make_shared<StaticImageStream>(QUrl::fromLocalFile(writePage(folder))), QSizeF(0.021, -0.056),
                   0.4),
        };
        scenes.emplace_back(QStringLiteral("Bench"), inputs);
    } else {
        if (!clocks.open(kClockTitles)) {
            state.SkipWithError("xclock does not run here (x11-apps)");
            return;
        }
        const QString still = writeStill(folder);
        const QString page = writePage(folder);
        const QString movie = writeMovie(folder);
        // The same six inputs in each scene; the second places them otherwise.
        const int sceneCount = setup == Setup::SceneSwitching ? 2 : 1;
        for (int k = 0; k < sceneCount; ++k) {
            const double flip = k == 0 ? 1.0 : -1.0;
            std::shared_ptr<BaseStreamImpl> desktop = screen;
            if (k > 0)
                desktop = AVFScreenStream::ofMainScreen();
            std::vector<StreamRef> inputs{placed(desktop, QSizeF(0, 0), 1.0)};
            for (int w = 0; w < kClockTitles.size(); ++w) {
                auto window = std::make_shared<WindowStream>(
                    kClockTitles[w], WindowDescriptor(QStringLiteral("xclock"), kClockTitles[w],
                                                      WindowMatchMode::byAppNamePartialAndWindowTitlePartial));
                auto descriptor = window->windowDescriptor();
                descriptor.updateContinuously = true;
                window->setWindowDescriptor(descriptor);
                inputs.push_back(placed(window, QSizeF(flip * (w == 0 ? -0.33 : 0.33), flip * -0.3), 0.3));
            }
            auto player = std::make_shared<AVFURLAssetStream>(QStringLiteral("Movie"), QUrl::fromLocalFile(movie));
            player->play();
            inputs.push_back(placed(player, QSizeF(flip * 0.25, flip * 0.25), 0.4));
            inputs.push_back(placed(std::make_shared<StaticImageStream>(QUrl::fromLocalFile(page)),
                                    QSizeF(flip * -0.3, flip * 0.2), 0.35));
            inputs.push_back(placed(std::make_shared<StaticImageStream>(QUrl::fromLocalFile(still)),
                                    QSizeF(0, flip * 0.3), 0.3));
            scenes.emplace_back(QStringLiteral("Bench %1").arg(k + 1), inputs);
        }
    }
    WorldState world;
    for (std::size_t k = 0; k < scenes.size(); ++k)
        world.scenes.addScene(scenes[k], k == 0);
    world.recording = AudioRecordingState::unmapped();
    world.recording.setSelectedMicrophoneID(kMicrophone);
    world.renderSettings = VideoRecordingState(QSizeF(0, 0), kFps, QSizeF(1920, 1080));

    auto store = OveltaVidmixStore::makeStore(world);
    const StreamStateAndActions<WorldState> owner = *store->streamStateAndActions();
    auto factory = MBWCapturerFactory<WorldState>::create(owner, store->lifecycleManager(),
                                                          applicationCapturerMakers<WorldState>());
    auto renderer = OffscreenRendererWriter::create(sceneListSlice(store), factory, videoSettingsSlice(store), owner);
    auto recording = recordingSlice(store);
    renderer->setSessions(RecordingSessions::create(owner, recording, renderer));
    renderer->listenForRenderedFrames();

    // The desk of the scene, in a window as large as the workspace's middle pane usually is.
    std::unique_ptr<SceneView> desk;
    std::unique_ptr<PaintClock> paints;
    if (std::getenv("MBW_BENCH_DESK")) {
        Constants::adjustForOSVersion(); // as the program at launch: square corners
        OveltaVidmixStore::setShared(store);
        const auto scenes = sceneListSlice(store);
        desk = std::make_unique<SceneView>(sceneSlice(scenes, scenes->state().selectedScene()),
                                           videoSettingsSlice(store), LayerContexts::forWorkspace(), factory,
                                           std::make_shared<WindowEventData>());
        desk->resize(960, 540);
        desk->show();
        paints = std::make_unique<PaintClock>(desk->viewport());
    }

    // How the microphone delivers: the longest wait between two of its buffers while recording, and since when it
    // has delivered without a long wait (the tone's sink may still be playing out a long block from before the
    // capture asked for short ones).
    const auto& microphoneCapturer = renderer->sessions()->microphoneCapturer();
    if (!microphoneCapturer || !recording->state().selectedMicrophone() ||
        recording->state().selectedMicrophone()->uniqueID() != kMicrophone) {
        state.SkipWithError("the tone source is not the recording's microphone");
        return;
    }
    constexpr std::int64_t kLongWait = 100'000'000;
    auto lastDelivery = std::make_shared<std::atomic<std::int64_t>>(0);
    auto longestWait = std::make_shared<std::atomic<std::int64_t>>(0);
    auto steadySince = std::make_shared<std::atomic<std::int64_t>>(0);
    auto microphoneWatch = microphoneCapturer->audioPublisherForStream().sink(
        [lastDelivery, longestWait, steadySince](const platform::AudioBuffer&) {
            const std::int64_t now = platform::HostClock::nanoseconds();
            const std::int64_t last = lastDelivery->exchange(now);
            if (last == 0 || now - last > kLongWait)
                steadySince->store(now);
            if (last != 0 && now - last > longestWait->load())
                longestWait->store(now - last);
        });
    // The capturers open and deliver their first frames, and the microphone delivers steadily.
    turnMainUntil(std::chrono::steady_clock::now() + 2s);
    const auto warmUpEnd = std::chrono::steady_clock::now() + 10s;
    const auto steady = [&] {
        const std::int64_t since = steadySince->load();
        return since != 0 && platform::HostClock::nanoseconds() - since > 500'000'000;
    };
    while (!steady() && std::chrono::steady_clock::now() < warmUpEnd)
        turnMainUntil(std::chrono::steady_clock::now() + 50ms);
    if (!steady()) {
        state.SkipWithError("the microphone does not deliver steadily");
        return;
    }
    // The program's own record stream reads the tone source, and the source runs with the latency it asked for.
    const int toneReaders = readersOfSource(kToneSource);
    const double toneLatencyMs = configuredLatencyMs(kToneSource);
    if (toneReaders < 1) {
        state.SkipWithError("nothing reads the tone source");
        return;
    }
    longestWait->store(0);

    const int seconds = recordingSeconds();
    const QString moviePath = folder.filePath(QStringLiteral("Recording.mov"));
    // Frames published while the movie is open, by presentation time: a tick missed shows as a longer step. Heard
    // on the render thread, where every frame goes out (the preview on the main thread hears only new pictures).
    std::mutex frameTimesMutex;
    std::vector<double> frameTimes;
    std::atomic<bool> recordingNow{false};
    auto frameWatch = renderer->treeRenderer()->previewFrameTexturePublisher().sink(
        [&](const platform::VideoFrame& frame) {
            if (!recordingNow || frame.isNull())
                return;
            std::lock_guard lock(frameTimesMutex);
            frameTimes.push_back(frame.presentationTime().seconds());
        });
    std::shared_ptr<VideoWriter> writer;
    // When each window input delivered while recording, by capturer (the hub hears of every window frame).
    std::mutex windowMutex;
    std::map<const void*, std::vector<std::chrono::steady_clock::time_point>> windowFrames;
    std::atomic<bool> windowsCounting{false};
    auto windowWatch = WindowCapturerNotifications::shared()->activityPublisher().sink(
        [&](const std::shared_ptr<AbstractCapturer>& capturer) {
            if (!windowsCounting || !capturer)
                return;
            std::lock_guard lock(windowMutex);
            windowFrames[capturer.get()].push_back(std::chrono::steady_clock::now());
        });
    // Host times, in seconds, of the movie's time zero (the writer takes the time as it starts, in whole
    // milliseconds) and of the call that ends the recording.
    double writerStart = 0;
    double stopTime = 0;
    // The writer's CPU while it recorded: its worker's and its encoder's threads'.
    double writerCpuSeconds = 0;
    std::int64_t framesEncoded = 0;
    for (auto _ : state) {
        renderer->sessions()->listenForMicrophoneBuffers();
        const std::vector<QString> encoderThreads = threadsStartedBy([&] {
            renderer->createWriter(QUrl::fromLocalFile(moviePath), recording->state(), store->state().renderSettings);
        });
        const double encoderCpuBefore = cpuSecondsOf(encoderThreads);
        writerStart = platform::HostClock::now().seconds();
        writer = renderer->writer();
        recordingNow = true;
        if (paints)
            paints->counting = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::optional<bench::SpinningCores> spinning;
        if (busyCores())
            spinning.emplace();
        windowFrames.clear();
        windowsCounting = true;
        if (mainHold().count() > 0) {
            while (std::chrono::steady_clock::now() < end) {
                const auto free = std::min(end, std::chrono::steady_clock::now() + (1000ms - mainHold()));
                while (std::chrono::steady_clock::now() < free)
                    turnMainUntil(free);
                const auto held = std::min(end, std::chrono::steady_clock::now() + mainHold());
                while (std::chrono::steady_clock::now() < held)
                    benchmark::DoNotOptimize(held);
            }
        } else if (setup == Setup::SceneSwitching) {
            // The other scene every half second, as a user clicks through them.
            auto next = std::chrono::steady_clock::now() + 500ms;
            for (int switches = 1; std::chrono::steady_clock::now() < end; ++switches, next += 500ms) {
                // The loop may come back early (a nested loop of the store's work): the wait is to the time.
                while (std::chrono::steady_clock::now() < std::min(end, next))
                    turnMainUntil(std::min(end, next));
                if (std::chrono::steady_clock::now() >= end)
                    break;
                store->dispatch(WorldActions::Scenes{SceneListActions::Select{scenes[std::size_t(switches % 2)].id()}});
                state.counters["scene_switches"] = double(switches);
            }
        } else {
            turnMainUntil(end);
        }
        windowsCounting = false;
        spinning.reset();
        recordingNow = false;
        if (paints)
            paints->counting = false;
        stopTime = double(platform::HostClock::nanoseconds()) / 1e9;
        {
            const platform::MovieWriter::Statistics recorded = writer->statistics();
            writerCpuSeconds = recorded.workerCpuSeconds + cpuSecondsOf(encoderThreads) - encoderCpuBefore;
            framesEncoded = recorded.encodedVideoFrames;
        }
        bool finished = false;
        renderer->finishWriting([&] { finished = true; });
        while (!finished)
            turnMainUntil(std::chrono::steady_clock::now() + 10ms);
    }
    frameWatch.cancel();
    // No delivery runs after the cancel; the lock orders the render thread's last writes before the reads below.
    { std::lock_guard lock(frameTimesMutex); }
    microphoneWatch.cancel();
    windowWatch.cancel();
    {
        std::lock_guard lock(windowMutex);
        double lowest = windowFrames.empty() ? 0 : 1e9;
        double longestGap = 0;
        for (const auto& [capturer, times] : windowFrames) {
            lowest = std::min(lowest, double(times.size()) / seconds);
            for (std::size_t i = 1; i < times.size(); ++i)
                longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        }
        state.counters["window_inputs"] = double(windowFrames.size());
        state.counters["window_fps"] = lowest;
        state.counters["window_longest_gap_ms"] = longestGap;
    }

    std::int64_t missedTicks = 0;
    for (std::size_t i = 1; i < frameTimes.size(); ++i)
        missedTicks += std::max<std::int64_t>(0, std::llround((frameTimes[i] - frameTimes[i - 1]) * kFps) - 1);
    if (std::getenv("MBW_BENCH_GAPS"))
        for (std::size_t i = 1; i < frameTimes.size(); ++i)
            if (frameTimes[i] - frameTimes[i - 1] > 1.5 / kFps)
                fprintf(stderr, "gap at %.3f s: %.0f ms\n", frameTimes[i - 1] - frameTimes[0], 1000 * (frameTimes[i] - frameTimes[i - 1]));
    const platform::MovieWriter::Statistics statistics = writer->statistics();
    const std::int64_t writerDrops = statistics.video.droppedFull + statistics.video.droppedTiming;
    const platform::testing::MovieInfo movie = platform::testing::probeMovie(moviePath);
    double startOffset = -1;
    double endOffset = -1;
    long long movieFrames = 0;
    if (movie.tracks.size() >= 2) {
        const auto& video = movie.tracks[0];
        const auto& audio = movie.tracks[1];
        movieFrames = video.packetCount;
        startOffset = 1000 * std::fabs(audio.start - video.start);
        endOffset = 1000 * std::fabs((audio.start + audio.duration) - (video.start + video.duration));
        // Where each track ends against the moment the recording was ended.
        state.counters["video_end_after_stop_ms"] = 1000 * (writerStart + video.start + video.duration - stopTime);
        state.counters["audio_end_after_stop_ms"] = 1000 * (writerStart + audio.start + audio.duration - stopTime);
    } else {
        state.SkipWithError("the movie has no microphone track");
    }
    state.counters["dropped_video_frames"] = double(missedTicks + writerDrops);
    state.counters["render_ticks_missed"] = double(missedTicks);
    state.counters["writer_dropped_frames"] = double(writerDrops);
    state.counters["frames_published"] = double(frameTimes.size());
    state.counters["movie_frames"] = double(movieFrames);
    if (!frameTimes.empty())
        state.counters["first_frame_after_start_ms"] = 1000 * (frameTimes.front() - writerStart);
    state.counters["audio_video_offset_ms"] = std::max(startOffset, endOffset);
    state.counters["audio_start_offset_ms"] = startOffset;
    state.counters["audio_end_offset_ms"] = endOffset;
    state.counters["microphone_longest_wait_ms"] = double(longestWait->load()) / 1e6;
    state.counters["microphone_source_latency_ms"] = toneLatencyMs;
    state.counters["microphone_source_readers"] = double(toneReaders);
    const auto perOne = [](double total, std::int64_t count) { return total / double(std::max<std::int64_t>(1, count)); };
    state.counters["writer_cpu_ms_per_frame"] = 1000 * perOne(writerCpuSeconds, framesEncoded);
    state.counters["file_syncs"] = double(statistics.fileSyncs);
    state.counters["file_sync_ms_mean"] = 1000 * perOne(statistics.fileSyncSeconds, statistics.fileSyncs);
    state.counters["file_sync_ms_longest"] = 1000 * statistics.longestFileSyncSeconds;
    state.counters["audio_silence_frames"] =
        statistics.audio.empty() ? -1.0 : double(statistics.audio[0].silenceFrames);

    if (paints && !paints->milliseconds.empty()) {
        std::vector<double> sorted = paints->milliseconds;
        std::sort(sorted.begin(), sorted.end());
        double total = 0;
        for (const double ms : sorted)
            total += ms;
        state.counters["desk_paints_per_second"] = double(sorted.size()) / seconds;
        state.counters["desk_paint_ms_mean"] = total / double(sorted.size());
        state.counters["desk_paint_ms_p95"] = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
        state.counters["desk_paint_ms_max"] = sorted.back();
    }
    paints.reset();
    desk.reset();
    TransientStateHolder::shared().streamStates.clear();
    OveltaVidmixStore::setShared(nullptr);
    renderer.reset();
    factory.reset();
    store.reset();
    turnMainUntil(std::chrono::steady_clock::now() + 100ms);
    platform::CaptureBackend::setCurrent(nullptr);
    platform::CaptureDeviceRegistry::setCurrent(nullptr);
}
void FourLayerScene1080p30(benchmark::State& state) { recordScenes(state, Setup::FourLayers); }
void RealInputs1080p30(benchmark::State& state) { recordScenes(state, Setup::RealInputs); }
void SceneSwitching1080p30(benchmark::State& state) { recordScenes(state, Setup::SceneSwitching); }
BENCHMARK(FourLayerScene1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(RealInputs1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(SceneSwitching1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- The whole program, its workspace on screen

// A program on PATH; empty when there is none.
QString program(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// Runs a program to its end (up to 30 s); its standard error when it succeeded, absent when it did not.
std::optional<QByteArray> runToEnd(const QString& path, const QStringList& arguments) {
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardError();
}

// Where the user picks the next scene: a tile of the storyboard, or a row of the scene list beside the selected
// scene open on the desk.
enum class Picking {
    StoryboardTiles,
    SceneListOnDesk,
};

// A click on a tile where it shows its picture, away from the button at its centre and the name above it; on a
// row, at its middle.
QPoint clickPoint(const QRect& target, Picking picking) {
    if (picking == Picking::SceneListOnDesk)
        return target.center();
    return QPoint(target.x() + target.width() / 6, target.y() + target.height() * 5 / 6);
}

// The last thing the program logged that `said` matches, in the home's logs ("N of M frames missed"); empty when it
// logged none.
QString lastLogged(const QString& home, const QRegularExpression& said) {
    QString last;
    QDirIterator logs(home, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (!log.open(QIODevice::ReadOnly))
            continue;
        QRegularExpressionMatchIterator matches = said.globalMatch(QString::fromUtf8(log.readAll()));
        while (matches.hasNext())
            last = matches.next().captured(0);
    }
    return last;
}

// The last lines of a file, for a failure's message.
void printTail(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 15); i < lines.size(); ++i)
        fprintf(stderr, "  %s\n", lines[i].constData());
}

// The pictures of the movie that are black all over (FFmpeg's blackframe filter: every pixel's luma under 32); -1
// when the movie cannot be read.
int wholeBlackPictures(const QString& ffmpeg, const QString& movie) {
    const std::optional<QByteArray> log =
        runToEnd(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), movie,
                          QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-vf"),
                          QStringLiteral("blackframe=amount=100:threshold=32"), QStringLiteral("-f"),
                          QStringLiteral("null"), QStringLiteral("-")});
    return log ? int(log->count("pblack:")) : -1;
}

// One recording of the released program while the benchmark picks the two scenes in turn as `picking` says (the
// file's top tells the setting and the figures).
// What each of the two scenes holds: the whole screen and the two clocks, small; or, as users build them, the
// screen, the two clocks enlarged 1.5x and a large photo shown at a third, placed otherwise in each scene.
enum class SceneInputs {
    ScreenAndSmallWindows,
    EnlargedWindowsAndPhoto,
    EnlargedWindows, // the screen and the two clocks enlarged 1.5x, recorded without switching
};

// A 3000 x 2000 photo-like picture (a JPEG, as cameras write them): smooth colours with fine detail all over.
QString writePhoto(const QString& folder) {
    const QString path = folder + QStringLiteral("/photo.jpg");
    QImage image(3000, 2000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 3000, 2000);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 180, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(250, 250, 250));
    for (int x = 0; x < 3000; x += 7)
        painter.drawLine(x, 0, 3000 - x, 2000);
    painter.end();
    image.save(path, "JPG", 90);
    return path;
}

// The CPU time (user and system, all threads) a process has used so far, from /proc; -1 when it cannot be read.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces: fields are counted after its closing parenthesis (state is field 3).
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

// The plain baseline of a recording's cost in the same run: FFmpeg grabbing the same X screen at the output's size
// and rate and encoding it with libx264 at the program's preset ("ultrafast"), on the same cores. Its CPU seconds
// per second recorded; -1 when it did not run.
double ffmpegCpuPerRecordedSecond(const QString& ffmpeg, const QString& folder, QSize size, int seconds) {
    const QString time = QStringLiteral("/usr/bin/time");
    const QString display = qEnvironmentVariable("DISPLAY");
    if (!QFileInfo(time).isExecutable() || display.isEmpty())
        return -1;
    const std::optional<QByteArray> printed = runToEnd(
        time, {QStringLiteral("-f"), QStringLiteral("cpu %U %S"), ffmpeg, QStringLiteral("-nostdin"),
               QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("x11grab"),
               QStringLiteral("-framerate"), QString::number(kFps), QStringLiteral("-video_size"),
               QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), QStringLiteral("-i"), display,
               QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
               QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
               QStringLiteral("yuv420p"), QStringLiteral("-y"), folder + QStringLiteral("/baseline.mov")});
    if (!printed)
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("cpu ([0-9.]+) ([0-9.]+)")).match(QString::fromUtf8(*printed));
    if (!match.hasMatch())
        return -1;
    return (match.captured(1).toDouble() + match.captured(2).toDouble()) / seconds;
}

// What a run of the released program needs: the program built beside the benchmarks, xdotool to click and press
// keys, and FFmpeg to read the movie back.
struct WorkspaceTools {
    QString xdotool;
    QString ffmpeg;
    bench::AppFiles files;
};

// Absent, the run skipped, when one is missing (xclock too, where the scenes hold `clocks`).
std::optional<WorkspaceTools> findWorkspaceTools(benchmark::State& state, bool clocks) {
    makeApplication();
    WorkspaceTools tools{program("xdotool"), program("ffmpeg"), {}};
    if (tools.xdotool.isEmpty() || tools.ffmpeg.isEmpty() || (clocks && program("xclock").isEmpty())) {
        state.SkipWithError(clocks ? "needs xdotool, ffmpeg and xclock (x11-apps)" : "needs xdotool and ffmpeg");
        return std::nullopt;
    }
    QString why;
    std::optional<bench::AppFiles> files = bench::findAppFiles(&why);
    if (!files) {
        state.SkipWithError(why.toStdString().c_str());
        return std::nullopt;
    }
    tools.files = std::move(*files);
    return tools;
}

// Whether the benchmark, and so the program it starts, is held to two cores; false, the run skipped, when fewer
// are there to hold it to.
bool heldToTwoCores(benchmark::State& state, const bench::KeptToTwoCores& kept) {
    if (!kept.held())
        state.SkipWithError("needs two cores");
    return kept.held();
}

// The test X server's first screen, as the program lists it; absent, the run skipped, when there is none.
std::optional<platform::Screen> firstScreen(benchmark::State& state) {
    platform::ScreenList::setCurrent(nullptr);
    const auto screens = platform::ScreenList::current()->screens();
    if (screens.empty()) {
        state.SkipWithError("no screen: run it under the test services");
        return std::nullopt;
    }
    return screens.front();
}

// Opens the clocks and waits until the X server lists each window by its title; false, the run skipped, when one
// does not start or (`notShown`) its window does not appear.
bool openShownClocks(benchmark::State& state, ClockWindows& clocks, const QString& xdotool, const QStringList& titles,
                     const QStringList& geometries, const char* notShown) {
    if (!clocks.open(titles, geometries)) {
        state.SkipWithError("xclock does not run here");
        return false;
    }
    for (const QString& title : titles)
        if (!runToEnd(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title})) {
            state.SkipWithError(notShown);
            return false;
        }
    return true;
}

// A movie input that plays as the document opens.
bench::Json playingMovieInput(const QString& path, double scale) {
    bench::Json input = bench::movieInput(path, 0, 0, scale);
    input["payload"]["autoPlay"] = true;
    return input;
}

// The user's hand on the workspace, through the X server: a click where a scene is picked (`picking`), or at a
// point; keys with the modifiers held now cleared.
struct UserInput {
    QString xdotool;
    Picking picking;

    void clickAt(QPoint at) const {
        runToEnd(xdotool, {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                           QStringLiteral("click"), QStringLiteral("1")});
    }
    void click(const QRect& target) const { clickAt(clickPoint(target, picking)); }
    void press(const char* keys) const {
        runToEnd(xdotool, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(keys)});
    }
};

// The released program in its home, driven as a user drives it. Each step skips the run when it fails, and prints
// the program's log where that tells why.
class WorkspaceRun {
public:
    using Clock = std::chrono::steady_clock;

    // What a recording does besides starting and stopping, each optional: `turn` every half second after the keys
    // that start it (the targets to pick from, the turn's time); `started` once the movie is there; `ending` at its
    // end, before the keys that stop it.
    struct Steps {
        std::function<void(const std::vector<QRect>&, Clock::time_point)> turn;
        std::function<void()> started;
        std::function<void()> ending;
    };

    WorkspaceRun(benchmark::State& state, const WorkspaceTools& tools, const bench::FreshHome& home, Picking picking)
        : state_(state), home_(home), app_(tools.files, home, bench::ProbeAsks{.tiles = true}),
          user_{tools.xdotool, picking} {}

    bench::RunningApp& app() { return app_; }
    const UserInput& user() const { return user_; }

    // One recording of `seconds`: the program started and its `scenes` to pick from shown, 3 s for the capturers to
    // open and deliver, other work spinning on `cores` from then on to the stop where `busy`, the recording started
    // on the first scene, the steps, the recording stopped. False when the run was skipped.
    bool record(int scenes, int seconds, const std::vector<int>& cores, bool busy, const Steps& steps) {
        const std::optional<std::vector<QRect>> targets = showScenesToPick(scenes);
        if (!targets)
            return false;
        std::this_thread::sleep_for(3s);
        std::optional<bench::BusyCores> load;
        if (busy)
            load.emplace(cores);
        const std::optional<Clock::time_point> started = startRecording(targets->front());
        if (!started)
            return false;
        const auto end = *started + std::chrono::seconds(seconds);
        if (steps.started)
            steps.started();
        for (auto next = *started + 500ms; steps.turn && next < end; next += 500ms) {
            std::this_thread::sleep_until(next);
            steps.turn(*targets, next);
        }
        std::this_thread::sleep_until(end);
        if (steps.ending)
            steps.ending();
        user_.press("ctrl+shift+r");
        return true;
    }

    // Lets the program finish its movie and end by itself. The movie it recorded; absent when it does not end.
    std::optional<QString> endForItsMovie() {
        std::this_thread::sleep_for(1s);
        if (!app_.quit(120s)) {
            state_.SkipWithError("the program did not end by itself");
            return std::nullopt;
        }
        return home_.movies().value(0);
    }

private:
    // Starts the program and waits for its workspace and the `count` scenes to pick from as the user picks them:
    // the tiles in view, or the scene list's rows. Where to click for each.
    std::optional<std::vector<QRect>> showScenesToPick(int count) {
        if (!app_.start() || !app_.waitShown(60s)) {
            printTail(app_.logPath());
            state_.SkipWithError("the program did not show its workspace (its log above)");
            return std::nullopt;
        }
        const bool rows = user_.picking == Picking::SceneListOnDesk;
        const std::size_t wanted = std::size_t(count);
        const std::optional<bench::Tiles> seen = app_.waitTiles(
            [rows, count, wanted](const bench::Tiles& tiles) {
                return rows ? tiles.rows.size() == wanted : tiles.count == count && tiles.shown.size() == wanted;
            },
            30s);
        if (!seen) {
            printTail(app_.logPath());
            static const char* const kNumbers[] = {"no", "one", "two", "three", "four"};
            const std::string number =
                count >= 0 && count < int(std::size(kNumbers)) ? kNumbers[count] : std::to_string(count);
            state_.SkipWithError(("the workspace did not show the " + number + " scenes to pick from").c_str());
            return std::nullopt;
        }
        return rows ? seen->rows : seen->shown;
    }

    // Picks the first scene (the window takes the keys), then presses ctrl+r half a second later. When the keys
    // went; absent when no movie appears in the home within 10 s.
    std::optional<Clock::time_point> startRecording(const QRect& first) {
        user_.click(first);
        std::this_thread::sleep_for(500ms);
        user_.press("ctrl+r");
        const auto started = Clock::now();
        while (home_.movies().isEmpty() && Clock::now() < started + 10s)
            std::this_thread::sleep_for(50ms);
        if (home_.movies().isEmpty()) {
            printTail(app_.logPath());
            state_.SkipWithError("the recording did not start");
            return std::nullopt;
        }
        return started;
    }

    benchmark::State& state_;
    const bench::FreshHome& home_;
    bench::RunningApp app_;
    const UserInput user_;
};

// The recording's timing read back: frames missed at the frame rate (a gap of n frame times misses n - 1), the
// longest gap in seconds, and the gaps over 50 ms; `listGaps` prints each gap over one and a half frame times.
struct PictureTiming {
    long long missed = 0;
    double longestGap = 0;
    int gapsOver50 = 0;
};
PictureTiming timingOf(const std::vector<platform::testing::PictureSample>& pictures, bool listGaps) {
    PictureTiming timing;
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        const double gap = pictures[i].time - pictures[i - 1].time;
        timing.missed += std::max<long long>(0, std::llround(gap * kFps) - 1);
        timing.longestGap = std::max(timing.longestGap, gap);
        if (gap > 0.050)
            ++timing.gapsOver50;
        if (listGaps && gap > 1.5 / kFps)
            fprintf(stderr, "gap at %.3f s: %.0f ms\n", pictures[i - 1].time - pictures.front().time, 1000 * gap);
    }
    return timing;
}

void recordInWorkspace(benchmark::State& state, Picking picking,
                       SceneInputs kind = SceneInputs::ScreenAndSmallWindows) {
    const std::optional<WorkspaceTools> tools = findWorkspaceTools(state, true);
    if (!tools)
        return;
    const std::optional<platform::Screen> screen = firstScreen(state);
    if (!screen)
        return;
    const bench::KeptToTwoCores kept;
    if (!heldToTwoCores(state, kept))
        return;
    const std::vector<int> cores = kept.cores();

    ClockWindows clocks;
    if (!openShownClocks(state, clocks, tools->xdotool, kClockTitles,
                         {QStringLiteral("400x400+1500+60"), QStringLiteral("400x400+1500+560")},
                         "the clocks' windows did not appear"))
        return;

    bench::FreshHome home;
    const bench::Json display = screenInfoToJSON(ScreenInfo(*screen));
    bench::Json scenes = bench::Json::array();
    const bool enlarged = kind != SceneInputs::ScreenAndSmallWindows;
    const bool switching = kind != SceneInputs::EnlargedWindows;
    const QString photo = kind == SceneInputs::EnlargedWindowsAndPhoto ? writePhoto(home.path()) : QString();
    for (int k = 0; k < 2; ++k) {
        // The same inputs in each scene; the second places the windows otherwise.
        const double flip = k == 0 ? 1.0 : -1.0;
        bench::Json inputs = bench::Json::array();
        inputs.push_back(bench::screenInput(display, 0, 0, 1.0));
        for (int w = 0; w < kClockTitles.size(); ++w) {
            const double x = w == 0 ? -1.0 : 1.0;
            inputs.push_back(enlarged ? bench::windowInput("xclock", kClockTitles[w].toStdString(), flip * x * 0.25,
                                                           flip * -0.2, 1.5)
                                      : bench::windowInput("xclock", kClockTitles[w].toStdString(), flip * x * 0.33,
                                                           flip * -0.3, 0.3));
        }
        if (!photo.isEmpty())
            inputs.push_back(bench::pictureInput(photo, flip * 0.3, flip * 0.25, 1.0 / 3, 3000, 2000));
        scenes.push_back(bench::scene("Bench " + std::to_string(k + 1), (k - 0.5) * 320, 0, std::move(inputs)));
    }
    if (!home.writeDocument(bench::document(std::move(scenes),
                                            platform::PulseSources::uniqueID(QStringLiteral("test_sine")),
                                            picking == Picking::SceneListOnDesk))) {
        state.SkipWithError("could not write the program's document");
        return;
    }

    const int seconds = recordingSeconds();
    WorkspaceRun workspace(state, *tools, home, picking);
    int switches = 0;
    double cpuAtStart = -1, cpuAtEnd = -1;
    WorkspaceRun::Steps steps;
    if (switching)
        steps.turn = [&](const std::vector<QRect>& targets, auto) {
            workspace.user().click(targets[std::size_t(++switches % 2)]);
        };
    steps.started = [&] { cpuAtStart = processCpuSeconds(workspace.app().pid()); };
    steps.ending = [&] { cpuAtEnd = processCpuSeconds(workspace.app().pid()); };
    for (auto _ : state)
        if (!workspace.record(2, seconds, cores, true, steps))
            return;
    const std::optional<QString> recorded = workspace.endForItsMovie();
    if (!recorded)
        return;
    const QString& movie = *recorded;
    const QString& ffmpeg = tools->ffmpeg;

    std::vector<platform::testing::PictureSample> pictures;
    try {
        pictures = platform::testing::decodePictures(movie);
    } catch (const std::exception& failure) {
        state.SkipWithError((std::string("the movie cannot be read: ") + failure.what()).c_str());
        return;
    }
    if (pictures.size() < 2) {
        state.SkipWithError("the movie holds no pictures");
        return;
    }
    // Frames are expected at the frame rate from the first picture to the last; a gap of n frame times misses
    // n - 1 of them.
    const double span = pictures.back().time - pictures.front().time;
    const long long expected = std::llround(span * kFps) + 1;
    const long long written = (long long)pictures.size();
    const auto [missed, longestGap, gapsOver50] = timingOf(pictures, std::getenv("MBW_BENCH_GAPS") != nullptr);
    const int black = wholeBlackPictures(ffmpeg, movie);
    bool microphoneTrack = false;
    try {
        for (const auto& track : platform::testing::probeMovie(movie).tracks)
            microphoneTrack = microphoneTrack || track.mediaType == "audio";
    } catch (const std::exception&) {
    }
    state.counters["frames_expected"] = double(expected);
    state.counters["frames_written"] = double(written);
    state.counters["missed_frames"] = double(missed);
    state.counters["longest_gap_ms"] = 1000 * longestGap;
    state.counters["gaps_over_50ms"] = gapsOver50;
    state.counters["black_frames"] = black;
    state.counters["scene_switches"] = switches;
    state.counters["microphone_track"] = microphoneTrack ? 1 : 0;
    // What the program spent on the whole (capture, composition, the workspace, the recording) per second recorded,
    // against FFmpeg grabbing and encoding the same screen at the same size, rate and preset.
    const double programCpu = cpuAtStart >= 0 && cpuAtEnd >= 0 ? (cpuAtEnd - cpuAtStart) / seconds : -1;
    const QSize grabbed(std::min(1920, int(screen->frame.width())), std::min(1080, int(screen->frame.height())));
    const double ffmpegCpu = ffmpegCpuPerRecordedSecond(ffmpeg, home.path(), grabbed, std::min(seconds, 15));
    state.counters["program_cpu_s_per_recorded_s"] = programCpu;
    state.counters["ffmpeg_ultrafast_cpu_s_per_recorded_s"] = ffmpegCpu;
    state.counters["cpu_vs_ffmpeg"] = programCpu > 0 && ffmpegCpu > 0 ? programCpu / ffmpegCpu : -1;
    const char* name = kind == SceneInputs::EnlargedWindowsAndPhoto
                           ? "workspace, enlarged windows and a photo, scenes switched on the storyboard every 0.5 s, "
                             "2 busy cores"
                       : kind == SceneInputs::EnlargedWindows
                           ? "workspace, the screen and two windows enlarged 1.5x, one scene, 2 busy cores"
                       : picking == Picking::SceneListOnDesk
                           ? "workspace, scene on the desk, switched in the scene list every 0.5 s, 2 busy cores"
                           : "workspace, scenes switched on the storyboard every 0.5 s, 2 busy cores";
    fprintf(stdout, "%s: frames expected %lld\n", name, expected);
    fprintf(stdout, "%s: frames written %lld\n", name, written);
    fprintf(stdout, "%s: missed frames %lld (goal 0)\n", name, missed);
    fprintf(stdout, "%s: longest gap between frames %.0f ms (goal at most 50 ms)\n", name, 1000 * longestGap);
    fprintf(stdout, "%s: gaps over 50 ms %d (goal 0)\n", name, gapsOver50);
    fprintf(stdout, "%s: wholly black frames %d (goal 0)\n", name, black);
    fprintf(stdout, "%s: scene switches %d, microphone track %s\n", name, switches, microphoneTrack ? "yes" : "no");
    fprintf(stdout, "%s: program CPU %.3f s per recorded second, ffmpeg x11grab + libx264 ultrafast %.3f (%.2fx)\n",
            name, programCpu, ffmpegCpu, programCpu > 0 && ffmpegCpu > 0 ? programCpu / ffmpegCpu : -1.0);
    const QString logged =
        lastLogged(home.path(), QRegularExpression(QStringLiteral("\\d+ of \\d+ frames missed")));
    fprintf(stdout, "%s: the program logged \"%s\"\n", name, logged.isEmpty() ? "nothing of missed frames" : qPrintable(logged));
    fflush(stdout);
}
// The pictures of the movie in order, each as the MD5 of the pixels of its centre (a square of 160 pixels a side;
// FFmpeg's framemd5); empty when it cannot be read.
std::vector<std::string> pictureDigests(const QString& ffmpeg, const QString& movie) {
    QProcess process;
    process.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-map"),
                           QStringLiteral("0:v:0"), QStringLiteral("-vf"), QStringLiteral("crop=160:160"),
                           QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    std::vector<std::string> digests;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() >= 6)
            digests.push_back(fields.last().trimmed().toStdString());
    }
    return digests;
}

// The released program records two scenes of the whole screen with one playing movie over its middle each (1280 x
// 720 textured pattern movies: every picture differs from the one before), while the benchmark clicks their tiles in
// turn every half second; then the movie is read back and every picture whose centre (the movie's) is the same as
// the one before is a frame in which the playing movie stood still. Figures: repeated_frames, repeated_per_switch (mean), longest_still_run (the
// most pictures in a row the same as the one before them), scene_switches, and what the program logged of them.
// Goal: at most 2 repeated frames after a switch at rest, 4 on two busy cores (`busy`). MBW_BENCH_RECORDING_SECONDS
// sets the length (20 s unless told).
void recordMovieSwitching(benchmark::State& state, bool busy) {
    const std::optional<WorkspaceTools> tools = findWorkspaceTools(state, false);
    if (!tools)
        return;
    const bench::KeptToTwoCores kept;
    if (!heldToTwoCores(state, kept))
        return;
    const std::vector<int> cores = kept.cores();

    const int seconds = recordingSeconds(20);
    const std::optional<platform::Screen> screen = firstScreen(state);
    if (!screen)
        return;
    const bench::Json display = screenInfoToJSON(ScreenInfo(*screen));
    QTemporaryDir media;
    bench::Json scenes = bench::Json::array();
    for (int k = 0; k < 2; ++k) {
        const QString path = media.filePath(QStringLiteral("movie %1.mov").arg(k));
        platform::testing::PatternMovieSpec spec;
        spec.size = QSize(1280, 720);
        spec.framesPerSecond = 30;
        spec.frameCount = (seconds + 15) * 30;
        spec.texture = true;
        try {
            platform::testing::writePatternMovie(path, spec);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
            return;
        }
        bench::Json inputs = bench::Json::array();
        inputs.push_back(bench::screenInput(display, 0, 0, 1.0));
        inputs.push_back(playingMovieInput(path, 0.6));
        scenes.push_back(bench::scene("Movie " + std::to_string(k + 1), (k - 0.5) * 320, 0, std::move(inputs)));
    }
    bench::FreshHome home;
    if (!home.writeDocument(bench::document(std::move(scenes), QString()))) {
        state.SkipWithError("could not write the program's document");
        return;
    }
    WorkspaceRun workspace(state, *tools, home, Picking::StoryboardTiles);
    int switches = 0;
    WorkspaceRun::Steps steps;
    steps.turn = [&](const std::vector<QRect>& targets, auto) {
        workspace.user().click(targets[std::size_t(++switches % 2)]);
    };
    for (auto _ : state)
        if (!workspace.record(2, seconds, cores, busy, steps))
            return;
    const std::optional<QString> recorded = workspace.endForItsMovie();
    if (!recorded)
        return;
    const std::vector<std::string> digests = pictureDigests(tools->ffmpeg, *recorded);
    if (digests.size() < 2) {
        state.SkipWithError("the movie cannot be read");
        return;
    }
    long long repeated = 0;
    int run = 0;
    int longestRun = 0;
    for (std::size_t i = 1; i < digests.size(); ++i) {
        run = digests[i] == digests[i - 1] ? run + 1 : 0;
        repeated += run > 0;
        longestRun = std::max(longestRun, run);
    }
    const double perSwitch = switches > 0 ? double(repeated) / switches : 0;
    state.counters["repeated_frames"] = double(repeated);
    state.counters["repeated_per_switch"] = perSwitch;
    state.counters["longest_still_run"] = longestRun;
    state.counters["scene_switches"] = switches;
    state.counters["frames"] = double(digests.size());
    const char* name = busy ? "two playing movies switched every 0.5 s, 2 busy cores"
                            : "two playing movies switched every 0.5 s, at rest";
    fprintf(stdout, "%s: frames %zu, scene switches %d\n", name, digests.size(), switches);
    fprintf(stdout, "%s: repeated frames %lld (%.1f %%), %.2f per switch (goal at most %d), longest still run %d\n",
            name, repeated, 100.0 * double(repeated) / double(digests.size()), perSwitch, busy ? 4 : 2, longestRun);
    const QString logged = lastLogged(
        home.path(), QRegularExpression(QStringLiteral("\\d+ of \\d+ frames repeated a playing movie's picture")));
    fprintf(stdout, "%s: the program logged \"%s\"\n", name,
            logged.isEmpty() ? "nothing of repeated frames" : qPrintable(logged));
    fflush(stdout);
}
void WorkspaceMovieSwitchingAtRest1080p30(benchmark::State& state) { recordMovieSwitching(state, false); }
void WorkspaceMovieSwitchingBusy1080p30(benchmark::State& state) { recordMovieSwitching(state, true); }
BENCHMARK(WorkspaceMovieSwitchingAtRest1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(WorkspaceMovieSwitchingBusy1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A movie as users bring them: FFmpeg's test pattern with the frame's number written as a bar code of 12 bits (60
// px high, 80 px a bit, from x 160 at the top; white is 1, the lowest bit left), encoded by libx264 at its defaults:
// key frames about 8 s apart, so a seek into it decodes up to 250 pictures. Empty when FFmpeg cannot make it.
QString writeCountedMovie(const QString& ffmpeg, const QString& folder, int seconds) {
    const QString path = folder + QStringLiteral("/counted.mp4");
    QProcess process;
    process.start(
        ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=size=1280x720:rate=30"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                 QStringLiteral("-i"), QStringLiteral("color=black:size=960x60:rate=30"),
                 QStringLiteral("-filter_complex"),
                 QStringLiteral("[1:v]format=gray,geq=lum='255*mod(floor(N/pow(2,floor(X/80))),2)'[bar];"
                                "[0:v][bar]overlay=160:0:shortest=1"),
                 QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                 QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuv420p"), path});
    const bool made = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    if (!made)
        process.kill();
    return made && QFileInfo(path).size() > 0 ? path : QString();
}

// What FFmpeg decodes of a crop of every picture shrunk to `columns` x 1 (`pixel`: gray or rgb24), one row of bytes
// per picture; empty when it cannot be read.
std::vector<QByteArray> shrunkCrops(const QString& ffmpeg, const QString& movie, const QString& crop, int columns,
                                    const char* pixel) {
    QProcess process;
    process.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-i"), movie, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                           QStringLiteral("-vf"),
                           QStringLiteral("crop=%1,scale=%2:1:flags=area").arg(crop).arg(columns),
                           QStringLiteral("-pix_fmt"), QString::fromLatin1(pixel), QStringLiteral("-f"),
                           QStringLiteral("rawvideo"), QStringLiteral("-")});
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return {};
    const QByteArray bytes = process.readAllStandardOutput();
    const int row = columns * (std::string_view(pixel) == "gray" ? 1 : 3);
    std::vector<QByteArray> rows;
    for (qsizetype at = 0; at + row <= bytes.size(); at += row)
        rows.push_back(bytes.mid(at, row));
    return rows;
}

// The released program records four scenes as users make them, switched in turn on the storyboard every half
// second: a playing movie (writeCountedMovie, shown at 0.75 in the middle), a photo, a window of another program and
// a PDF page; each scene also shows a square of its own colour near the top left, which tells in the movie which
// scene a picture shows. The scenes are picked in rounds of five (the movie's, the photo's, the window's, the
// movie's, the page's), so the capturer of the movie is dropped between some of its turns, as a person's switching
// does; every fifth switch a menu of the menu bar opens for a moment. Read back: the bar code of each
// picture of the movie's scene; a picture whose number is not above the one of the movie's picture before it (in its turn or
// at the end of the turn before) is a frame in which the movie stood still. Figures: movie_turns,
// repeated_frames, repeated_per_turn (mean), most_repeated_in_a_turn (goal at most 2 at rest, 4 with
// MBW_BENCH_BUSY_CORES=1), shortest_turn_frames (a turn that began late, the scene before still shown while the
// movie had no picture, is short), missed_frames and longest_gap_ms (the recording's timing: goal 0 missed).
// MBW_BENCH_TURNS=1 lists the movie's picture numbers of each turn.
// MBW_BENCH_RECORDING_SECONDS sets the length (20 s unless told).
void recordFourScenesWithAMovie(benchmark::State& state, Picking picking) {
    const std::optional<WorkspaceTools> tools = findWorkspaceTools(state, true);
    if (!tools)
        return;
    const QString& ffmpeg = tools->ffmpeg;
    const bool busy = busyCores();
    const int seconds = recordingSeconds(20);
    // Made before the program is held to its cores: the movie is the user's, not the program's work.
    QTemporaryDir media;
    const QString movie = writeCountedMovie(ffmpeg, media.path(), seconds + 10);
    if (movie.isEmpty()) {
        state.SkipWithError("FFmpeg did not make the movie");
        return;
    }
    const bench::KeptToTwoCores kept;
    if (!heldToTwoCores(state, kept))
        return;
    const std::vector<int> cores = kept.cores();

    ClockWindows clocks;
    if (!openShownClocks(state, clocks, tools->xdotool, {kClockTitles[0]}, {QStringLiteral("400x400+1500+60")},
                         "xclock does not run here"))
        return;
    bench::FreshHome home;
    const QString photo = writePhoto(media.path());
    const QString page = writePage(media);
    const QColor colours[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
    bench::Json scenes = bench::Json::array();
    for (int k = 0; k < 4; ++k) {
        bench::Json inputs = bench::Json::array();
        if (k == 0) {
            inputs.push_back(playingMovieInput(movie, 0.75));
        } else if (k == 1) {
            inputs.push_back(bench::pictureInput(photo, 0.1, 0.1, 1.0 / 3, 3000, 2000));
        } else if (k == 2) {
            inputs.push_back(bench::windowInput("xclock", kClockTitles[0].toStdString(), 0.1, 0.05, 1.5));
        } else {
            inputs.push_back(bench::pictureInput(page, 0.1, 0.05, 1.0, 612, 792));
        }
        QImage square(160, 160, QImage::Format_RGB32);
        square.fill(colours[k]);
        const QString squarePath = media.filePath(QStringLiteral("scene%1.png").arg(k));
        square.save(squarePath);
        inputs.push_back(bench::pictureInput(squarePath, -0.4, -0.4, 1.0, 160, 160));
        // Two rows of two tiles, all in view.
        scenes.push_back(bench::scene("Scene " + std::to_string(k + 1), (k % 2 - 0.5) * 320, (k / 2 - 0.5) * 240,
                                      std::move(inputs)));
    }
    if (!home.writeDocument(bench::document(std::move(scenes), QString(), picking == Picking::SceneListOnDesk))) {
        state.SkipWithError("could not write the program's document");
        return;
    }
    WorkspaceRun workspace(state, *tools, home, picking);
    int switches = 0;
    int menus = 0;
    // A round of 2.5 s, the movie's scene twice in it: against the factory's sweep every 2 s, the scene selected at
    // a sweep changes from one to the next, as when a person switches.
    static constexpr std::size_t kTurns[] = {0, 1, 2, 0, 3};
    WorkspaceRun::Steps steps;
    steps.turn = [&](const std::vector<QRect>& targets, WorkspaceRun::Clock::time_point next) {
        workspace.user().click(targets[kTurns[std::size_t(++switches) % std::size(kTurns)]]);
        // Every fifth switch the View menu of the menu bar opens for a moment (the window manager puts the
        // workspace at the screen's top left), and closes before the next switch.
        if (switches % 5 == 2) {
            std::this_thread::sleep_until(next + 100ms);
            workspace.user().clickAt(QPoint(207, 28));
            std::this_thread::sleep_until(next + 350ms);
            workspace.user().press("Escape");
            ++menus;
        }
    };
    for (auto _ : state)
        if (!workspace.record(4, seconds, cores, busy, steps))
            return;
    const std::optional<QString> movieRecorded = workspace.endForItsMovie();
    if (!movieRecorded)
        return;
    const QString& recorded = *movieRecorded;
    // The squares: 80 x 80 inside the one at (192, 108); the bar code: 12 bits of 60 px across the movie's top.
    const std::vector<QByteArray> squares =
        shrunkCrops(ffmpeg, recorded, QStringLiteral("80:80:152:68"), 1, "rgb24");
    const std::vector<QByteArray> bars = shrunkCrops(ffmpeg, recorded, QStringLiteral("720:30:600:277"), 12, "gray");
    if (squares.size() < 2 || squares.size() != bars.size()) {
        state.SkipWithError("the movie cannot be read");
        return;
    }
    const auto sceneOf = [&](const QByteArray& rgb) {
        int best = -1, nearest = 120 * 120;
        for (int k = 0; k < 4; ++k) {
            const int dr = int(quint8(rgb[0])) - colours[k].red(), dg = int(quint8(rgb[1])) - colours[k].green(),
                      db = int(quint8(rgb[2])) - colours[k].blue();
            if (dr * dr + dg * dg + db * db < nearest) {
                nearest = dr * dr + dg * dg + db * db;
                best = k;
            }
        }
        return best;
    };
    const auto numberOf = [](const QByteArray& gray) {
        int number = 0;
        for (int bit = 0; bit < 12; ++bit)
            number |= (quint8(gray[bit]) > 128 ? 1 : 0) << bit;
        return number;
    };
    int turns = 0, mostInATurn = 0, inTurn = 0;
    long long repeated = 0, movieFrames = 0;
    std::optional<int> last;
    bool inMovieScene = false;
    // Frames of each turn of the movie's scene: one that starts late (the scene before still shown while the
    // movie has no picture) is short.
    std::vector<int> turnLengths;
    for (std::size_t i = 0; i < squares.size(); ++i) {
        const bool movieScene = sceneOf(squares[i]) == 0;
        if (movieScene && !inMovieScene) {
            ++turns;
            inTurn = 0;
            turnLengths.push_back(0);
        }
        inMovieScene = movieScene;
        if (!movieScene)
            continue;
        ++movieFrames;
        ++turnLengths.back();
        const int number = numberOf(bars[i]);
        if (std::getenv("MBW_BENCH_TURNS"))
            fprintf(stderr, "%s%d", inTurn == 0 && (!last || i == 0 || sceneOf(squares[i - 1]) != 0) ? "\nturn: " : " ",
                    number);
        // Not newer than the movie's picture before: it stood still (or went back).
        if (last && number <= *last) {
            ++repeated;
            mostInATurn = std::max(mostInATurn, ++inTurn);
        }
        last = number;
    }
    std::vector<platform::testing::PictureSample> pictures;
    try {
        pictures = platform::testing::decodePictures(recorded);
    } catch (const std::exception&) {
    }
    const PictureTiming timing = timingOf(pictures, false);
    const long long missed = timing.missed;
    const double longestGap = timing.longestGap;
    // The same for every scene's turns, the first and the last of the recording left out.
    std::vector<int> shortestOf(4, 0);
    {
        std::vector<std::pair<int, int>> runs; // scene, frames
        for (const QByteArray& square : squares) {
            const int scene = sceneOf(square);
            if (runs.empty() || runs.back().first != scene)
                runs.emplace_back(scene, 0);
            ++runs.back().second;
        }
        for (std::size_t r = 1; r + 1 < runs.size(); ++r)
            if (runs[r].first >= 0) {
                int& shortest = shortestOf[std::size_t(runs[r].first)];
                shortest = shortest == 0 ? runs[r].second : std::min(shortest, runs[r].second);
            }
    }
    const double perTurn = turns > 0 ? double(repeated) / turns : 0;
    // The first and the last turn may be cut by the recording's start and end.
    const int shortestTurn = turnLengths.size() > 2
                                 ? *std::min_element(turnLengths.begin() + 1, turnLengths.end() - 1)
                                 : 0;
    state.counters["shortest_turn_frames"] = shortestTurn;
    state.counters["movie_turns"] = turns;
    state.counters["repeated_frames"] = double(repeated);
    state.counters["repeated_per_turn"] = perTurn;
    state.counters["most_repeated_in_a_turn"] = mostInATurn;
    state.counters["missed_frames"] = double(missed);
    state.counters["longest_gap_ms"] = 1000 * longestGap;
    const char* name = picking == Picking::SceneListOnDesk
                           ? (busy ? "four scenes on the desk, one a playing movie, switched every 0.5 s, 2 busy cores"
                                   : "four scenes on the desk, one a playing movie, switched every 0.5 s, at rest")
                           : (busy ? "four scenes, one a playing movie, switched every 0.5 s, 2 busy cores"
                                   : "four scenes, one a playing movie, switched every 0.5 s, at rest");
    fprintf(stdout, "%s: frames %zu, scene switches %d, menus opened %d, the movie's turns %d, its frames %lld\n",
            name, squares.size(), switches, menus, turns, movieFrames);
    fprintf(stdout, "%s: repeated frames of the movie %lld (%.1f %%), %.2f per turn, most in a turn %d (goal %d)\n",
            name, repeated, movieFrames > 0 ? 100.0 * double(repeated) / double(movieFrames) : 0.0, perTurn,
            mostInATurn, busy ? 4 : 2);
    fprintf(stdout, "%s: missed frames %lld (goal 0), longest gap %.0f ms\n", name, missed, 1000 * longestGap);
    fprintf(stdout, "%s: shortest turn of the movie's scene %d frames (15 in half a second)\n", name, shortestTurn);
    fprintf(stdout, "%s: shortest turns of the movie's, the photo's, the window's and the page's scenes %d %d %d %d\n",
            name, shortestOf[0], shortestOf[1], shortestOf[2], shortestOf[3]);
    fflush(stdout);
}
void WorkspaceFourScenesMovieSwitching1080p30(benchmark::State& state) {
    recordFourScenesWithAMovie(state, Picking::StoryboardTiles);
}
// The same with the selected scene open on the desk, picked in the scene list: only that scene is shown.
void WorkspaceDeskFourScenesMovieSwitching1080p30(benchmark::State& state) {
    recordFourScenesWithAMovie(state, Picking::SceneListOnDesk);
}
BENCHMARK(WorkspaceFourScenesMovieSwitching1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(WorkspaceDeskFourScenesMovieSwitching1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void WorkspaceSceneSwitching1080p30(benchmark::State& state) { recordInWorkspace(state, Picking::StoryboardTiles); }
void WorkspaceDeskSceneSwitching1080p30(benchmark::State& state) {
    recordInWorkspace(state, Picking::SceneListOnDesk);
}
// The scenes users switch between: the screen, two windows enlarged 1.5x (rounded, fitted, redrawing every second)
// and a large photo; each switch brings the photo and the windows to a new place.
void WorkspaceScaledInputsSceneSwitching1080p30(benchmark::State& state) {
    recordInWorkspace(state, Picking::StoryboardTiles, SceneInputs::EnlargedWindowsAndPhoto);
}
// The recording's cost against FFmpeg's for the screen and two windows enlarged 1.5x, with no switching.
void WorkspaceScaledWindows1080p30(benchmark::State& state) {
    recordInWorkspace(state, Picking::StoryboardTiles, SceneInputs::EnlargedWindows);
}
BENCHMARK(WorkspaceSceneSwitching1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(WorkspaceScaledWindows1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(WorkspaceScaledInputsSceneSwitching1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(WorkspaceDeskSceneSwitching1080p30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

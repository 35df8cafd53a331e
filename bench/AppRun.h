#pragma once
// The released program run whole, as a user starts it, for the benchmarks that measure what only the whole program
// shows (the workspace on screen while recording, the CPU at rest, the start-up): a fresh home of its own, the
// workspace probe loaded into it (bench/probe/WorkspaceProbe.cpp: when the workspace is shown, where the tiles
// are), its document written beforehand in the program's own format, and the cores it may use kept busy by other
// work. Run under the test services (the X server, the audio server, the session bus).
//
// The program is the one built beside the benchmarks (build/bench/app/ovelta-vidmixer, by
// `cmake --build build/bench --target ovelta-vidmixer`, optimised as shipped), or the one MBW_BENCH_APP names.
#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace bench {

inline long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

// The program and the probe; absent, with why in *why, when either is missing.
struct AppFiles {
    QString program;
    QString probe;
};
inline std::optional<AppFiles> findAppFiles(QString* why) {
    const QString here = QCoreApplication::applicationDirPath();
    AppFiles files;
    files.program = qEnvironmentVariableIsEmpty("MBW_BENCH_APP") ? here + QStringLiteral("/../app/ovelta-vidmixer")
                                                                 : qEnvironmentVariable("MBW_BENCH_APP");
    files.probe = here + QStringLiteral("/WorkspaceProbe.so");
    if (!QFileInfo(files.program).isExecutable()) {
        *why = files.program + QStringLiteral(" is not there: cmake --build build/bench --target ovelta-vidmixer, "
                                              "or name the program in MBW_BENCH_APP");
        return std::nullopt;
    }
    if (!QFileInfo::exists(files.probe)) {
        *why = files.probe + QStringLiteral(" is not there: build the benchmarks target");
        return std::nullopt;
    }
    files.program = QFileInfo(files.program).canonicalFilePath();
    return files;
}

// A home as a new user's: the home folder and the XDG folders in a temporary folder, removed afterwards. The
// runtime folder, the display and the servers stay those of the environment (the test services').
class FreshHome {
public:
    // MBW_BENCH_KEEP_HOMES=1 keeps it, for a look at what the program wrote and logged (its path on stderr).
    FreshHome() {
        for (const char* folder : {".config", ".cache", ".local/share", ".local/state"})
            QDir().mkpath(folder_.filePath(QString::fromLatin1(folder)));
        if (qEnvironmentVariable("MBW_BENCH_KEEP_HOMES") == QLatin1String("1")) {
            folder_.setAutoRemove(false);
            std::fprintf(stderr, "home kept: %s\n", qPrintable(folder_.path()));
        }
    }
    QString path() const { return folder_.path(); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder_.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder_.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder_.filePath(QStringLiteral(".local/state")));
        return environment;
    }

    // The document the program reads at start ("settings.json" in its data folder).
    bool writeDocument(const QByteArray& bytes) const {
        const QString folder = folder_.filePath(QStringLiteral(".local/share/Ovelta Vidmixer"));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile file(folder + QStringLiteral("/settings.json"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    // The movies recorded here, wherever the program puts them in the home.
    QStringList movies() const {
        QStringList found;
        QDirIterator files(path(), {QStringLiteral("*.mov")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            found.append(files.next());
        found.sort();
        return found;
    }

private:
    QTemporaryDir folder_;
};

// Where the storyboard's tiles are: how many it holds, and the screen rectangles of those wholly in view; and
// those of the scene list's rows in view.
struct Tiles {
    int count = 0;
    std::vector<QRect> shown;
    std::vector<QRect> rows;
};

// What the probe reports besides the workspace's first paint.
struct ProbeAsks {
    bool tiles = false;  // where the tiles and the scene list's rows are, every second
    int filledTiles = 0; // when the workspace is first shown with this many tiles or more (0: not asked)
    bool stalls = false; // the longest wait of the main loop so far, whenever it grows
};

// The program running in a home, with the probe. Ended (asked to quit, then killed) when this goes.
class RunningApp {
public:
    RunningApp(const AppFiles& files, const FreshHome& home, ProbeAsks asks = {})
        : files_(files), home_(home), asks_(asks) {}
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;
    ~RunningApp() { quit(std::chrono::seconds(60)); }

    bool start() {
        QProcessEnvironment environment = home_.environment();
        environment.insert(QStringLiteral("LD_PRELOAD"), files_.probe);
        environment.insert(QStringLiteral("MBW_PROBE_OUT"), probePath());
        if (asks_.tiles)
            environment.insert(QStringLiteral("MBW_PROBE_TILES"), QStringLiteral("1"));
        if (asks_.filledTiles > 0)
            environment.insert(QStringLiteral("MBW_PROBE_FILLED_TILES"), QString::number(asks_.filledTiles));
        if (asks_.stalls)
            environment.insert(QStringLiteral("MBW_PROBE_STALLS"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(home_.path());
        process_.setStandardOutputFile(logPath());
        process_.setStandardErrorFile(logPath(), QIODevice::Append);
        startedAt_ = monotonicNanoseconds();
        process_.start(files_.program, {});
        return process_.waitForStarted(10000);
    }

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    QString logPath() const { return home_.path() + QStringLiteral("/program.log"); }

    // Milliseconds from the start to the workspace's first paint on the screen; absent when it is not shown
    // within `timeout`.
    std::optional<double> waitShown(std::chrono::seconds timeout) { return waitFor("shown ", timeout); }
    // Milliseconds from the start to the first paint of the workspace holding the tiles asked for.
    std::optional<double> waitFilled(std::chrono::seconds timeout) { return waitFor("filled ", timeout); }

    // The latest tiles the probe reported, once `ready` holds for them; absent when it does not within `timeout`.
    template <typename Ready>
    std::optional<Tiles> waitTiles(Ready&& ready, std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::optional<Tiles> latest;
            const auto rectangles = [](const QList<QByteArray>& fields, qsizetype from) {
                std::vector<QRect> rects;
                for (qsizetype i = from; i < fields.size(); ++i) {
                    const QList<QByteArray> numbers = fields[i].split(',');
                    if (numbers.size() == 4)
                        rects.emplace_back(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(),
                                           numbers[3].toInt());
                }
                return rects;
            };
            for (const QByteArray& line : probeLines()) {
                const QList<QByteArray> fields = line.split(' ');
                if (line.startsWith("tiles ")) {
                    latest = Tiles{fields.value(1).toInt(), rectangles(fields, 2), {}};
                } else if (latest && (line == "rows" || line.startsWith("rows "))) {
                    latest->rows = rectangles(fields, 1);
                }
            }
            if (latest && ready(*latest))
                return latest;
            if (std::chrono::steady_clock::now() > end || !running())
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The longest wait of the program's main loop the probe has seen so far, in milliseconds (ProbeAsks::stalls).
    double longestStall() const {
        double longest = 0;
        for (const QByteArray& line : probeLines())
            if (line.startsWith("stall "))
                longest = std::max(longest, line.split(' ').value(1).toDouble());
        return longest;
    }

    // The longest wait of the main loop that began once `event` ("shown ", "filled ") was reported, in milliseconds
    // (ProbeAsks::stalls); 0 when there was none of 50 ms or more, or the event did not come.
    double longestStallAfter(const QByteArray& event) const {
        const QList<QByteArray> lines = probeLines();
        long long from = -1;
        for (const QByteArray& line : lines)
            if (line.startsWith(event))
                from = line.split(' ').value(1).toLongLong();
        if (from < 0)
            return 0;
        double longest = 0;
        for (const QByteArray& line : lines) {
            if (!line.startsWith("wait "))
                continue;
            const QList<QByteArray> fields = line.split(' ');
            const double ms = fields.value(1).toDouble();
            if (fields.value(2).toLongLong() - (long long)(ms * 1e6) >= from)
                longest = std::max(longest, ms);
        }
        return longest;
    }

    // Each wait of the main loop of 50 ms or more (ProbeAsks::stalls): how long, and when it began, in milliseconds
    // from the start.
    struct Wait {
        double ms = 0;
        double beganMs = 0;
    };
    std::vector<Wait> waits() const {
        std::vector<Wait> found;
        for (const QByteArray& line : probeLines()) {
            if (!line.startsWith("wait "))
                continue;
            const QList<QByteArray> fields = line.split(' ');
            const double ms = fields.value(1).toDouble();
            found.push_back({ms, double(fields.value(2).toLongLong() - startedAt_) / 1e6 - ms});
        }
        return found;
    }

    // The largest resident set the process has had (VmHWM), in MiB; -1 when it cannot be read.
    double peakMemoryMiB() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        return -1;
    }

    // Sends SIGTERM and waits for the program to end; the milliseconds it took, or absent (and killed) when it did
    // not end within `timeout`.
    std::optional<double> terminate(std::chrono::seconds timeout) {
        const long long from = monotonicNanoseconds();
        if (!quit(timeout))
            return std::nullopt;
        return double(monotonicNanoseconds() - from) / 1e6;
    }

    // The CPU time the process has run, all its threads, user and system (utime + stime), in seconds; -1 when it
    // cannot be read.
    double cpuSeconds() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // The fields after the command's name, which is in parentheses and may hold spaces: utime and stime are
        // the 14th and 15th of the whole line, the 12th and 13th after the name.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }

    // Asks the program to quit as the session does (SIGTERM: it saves and finishes its movies first) and waits for
    // it to end; kills it after `timeout`. True when it ended by itself.
    bool quit(std::chrono::seconds timeout) {
        if (process_.state() == QProcess::NotRunning)
            return ended_;
        ::kill(pid_t(pid()), SIGTERM);
        ended_ = process_.waitForFinished(int(std::chrono::milliseconds(timeout).count()));
        if (!ended_) {
            process_.kill();
            process_.waitForFinished();
        }
        return ended_;
    }

private:
    std::optional<double> waitFor(const QByteArray& event, std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (const QByteArray& line : probeLines())
                if (line.startsWith(event))
                    return double(line.mid(event.size()).split(' ').value(0).toLongLong() - startedAt_) / 1e6;
            if (std::chrono::steady_clock::now() > end || !running())
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    QString probePath() const { return home_.path() + QStringLiteral("/probe.txt"); }
    QList<QByteArray> probeLines() const {
        QFile probe(probePath());
        if (!probe.open(QIODevice::ReadOnly))
            return {};
        return probe.readAll().split('\n');
    }

    AppFiles files_;
    const FreshHome& home_;
    ProbeAsks asks_;
    QProcess process_;
    long long startedAt_ = 0;
    bool ended_ = false;
};

// The cores this thread may run on.
inline std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &set))
                cores.push_back(core);
    return cores;
}

// Keeps this thread, and the programs it starts from now on, to `cores`.
inline bool keepToCores(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores)
        CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// While it lives, keeps this thread (and the programs it starts) to the first two of the cores it may use, then
// gives it all of them back; held() is false, and nothing is changed, where it may use fewer than two.
class KeptToTwoCores {
public:
    KeptToTwoCores() : allowed_(allowedCores()) {
        if (held())
            keepToCores(cores());
    }
    KeptToTwoCores(const KeptToTwoCores&) = delete;
    KeptToTwoCores& operator=(const KeptToTwoCores&) = delete;
    ~KeptToTwoCores() {
        if (held())
            keepToCores(allowed_);
    }
    bool held() const { return allowed_.size() >= 2; }
    std::vector<int> cores() const { return {allowed_[0], allowed_[1]}; }

private:
    std::vector<int> allowed_;
};

// Other work keeping cores busy: one thread spinning on each, at the ordinary priority, until this goes.
class BusyCores {
public:
    explicit BusyCores(const std::vector<int>& cores) {
        for (const int core : cores) {
            threads_.emplace_back([this, core] {
                keepToCores({core});
                volatile unsigned long long spins = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores() {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// ---- The program's document, as it writes it (one "scenes" object, "ui", "recording", "render")

using mbw::Json;

inline std::string newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// A file's URL as the program keeps it in the document: the JSON text of the URL, fully encoded (a space in a name
// is not read back), inside the string, its slashes escaped as the program writes them (another spelling is read,
// but the program then keeps a copy of the document as it was).
inline std::string urlText(const QString& path) {
    std::string text;
    for (const char c : Json(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString()).dump()) {
        if (c == '/')
            text += '\\';
        text += c;
    }
    return text;
}

inline std::string pair(double x, double y) {
    return "[" + QString::number(x).toStdString() + "," + QString::number(y).toStdString() + "]";
}

// An input's common part: placed with its centre at `offset` (fractions of the frame) at `scale`.
inline Json inputBase(const std::string& name, double x, double y, double scale) {
    return Json{{"name", name}, {"id", newID()}, {"offset", pair(x, y)}, {"scale", pair(scale, scale)},
                {"connected", "true"}};
}
inline Json visibleInput(const std::string& name, double x, double y, double scale, int width, int height) {
    Json object = inputBase(name, x, y, scale);
    object["size"] = pair(width, height);
    object["backingScale"] = 1.0;
    return object;
}
inline Json videoInput(const std::string& name, double x, double y, double scale, int width, int height) {
    Json object = visibleInput(name, x, y, scale, width, height);
    object["wantedFps"] = 30.0;
    object["autoPlay"] = false;
    return object;
}
inline Json typed(const char* type, Json payload) { return Json{{"type", type}, {"payload", std::move(payload)}}; }

// The whole screen, as the screen list names it (ScreenTransform's JSON of it).
inline Json screenInput(const Json& screen, double x, double y, double scale) {
    Json object = videoInput("Screen", x, y, scale, 1920, 1080);
    object["screen"] = screen;
    return typed("AVFScreenStream", std::move(object));
}
// A window of another program, found by its program's name and its title, kept up to date as it redraws.
inline Json windowInput(const std::string& program, const std::string& title, double x, double y, double scale) {
    Json object = videoInput(title, x, y, scale, 400, 400);
    object["descriptor"] = Json{{"mode", 0}, {"app", program}, {"title", title}, {"updateContinuously", true}};
    object["highlightWhenCapturing"] = false;
    return typed("WindowStream", std::move(object));
}
// A movie file, 1280 x 720 unless told.
inline Json movieInput(const QString& path, double x, double y, double scale, int width = 1280, int height = 720) {
    Json object = videoInput(QFileInfo(path).fileName().toStdString(), x, y, scale, width, height);
    object["url"] = urlText(path);
    return typed("AVFURLAssetStream", std::move(object));
}
// A picture or a PDF page, of the size it has (the program measures it again as it reads the file).
inline Json pictureInput(const QString& path, double x, double y, double scale, int width, int height) {
    Json object = visibleInput(QFileInfo(path).fileName().toStdString(), x, y, scale, width, height);
    object["url"] = urlText(path);
    return typed("StaticImageStream", std::move(object));
}
inline Json microphoneInput(const QString& deviceID) {
    Json object = inputBase("Microphone", 0, 0, 1);
    object["volume"] = 1.0;
    object["deviceID"] = deviceID.toStdString();
    return typed("AVFAudioCaptureDeviceStream", std::move(object));
}

// A scene; its tile at `deskX`, `deskY` on the storyboard.
inline Json scene(const std::string& name, double deskX, double deskY, Json inputs) {
    return Json{{"id", newID()}, {"name", name}, {"offsetOnDesk", pair(deskX, deskY)}, {"inputs", std::move(inputs)}};
}

// The document: the scenes (the first selected; on the desk in place of the storyboard when `onDesk`), the
// workspace's panes all shown, the microphone of the recording, and 1920 x 1080 at 30 frames per second.
inline QByteArray document(Json scenes, const QString& microphoneID, bool onDesk = false) {
    const std::string first = scenes.empty() ? std::string() : std::string(scenes[0]["id"]);
    Json list{{"scenes", std::move(scenes)}, {"showSelectedOnDesk", onDesk}};
    if (!first.empty())
        list["selectedID"] = first;
    Json recording{{"selectedPreviewDeviceID", "__MBW:defaultSystemOutputAudioDeviceUniqueID"}, {"appAudio", false}};
    if (!microphoneID.isEmpty())
        recording["selectedMicID"] = microphoneID.toStdString();
    const Json whole{{"scenes", std::move(list)},
                     {"ui", Json{{"debugMode", false}, {"presentationShowing", false}, {"scenesListShowing", true},
                                 {"propertiesShowing", true}, {"recordPropertiesShowing", true}}},
                     {"recording", std::move(recording)},
                     {"render", Json{{"targetFrameSize", "[1920,1080]"}, {"targetFrameRate", 30.0}}}};
    return QByteArray::fromStdString(whole.dump(2));
}

} // namespace bench

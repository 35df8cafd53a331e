/*
 * Runs a private PulseAudio or PipeWire server for tests, with its configuration, state, socket
 * and log in one folder, and drives it through the command line clients. The constructor only
 * writes the configuration; starting spawns the processes in the order they depend on each other,
 * records them in `pids_` and waits until `pactl` gets an answer, and stopping ends them in
 * reverse. The helpers that count streams and load a microphone also go through `pactl`. The tone
 * player feeds `pacat` over a socket from a thread of its own and uses the stream count to learn
 * that it is playing.
 */
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Foundation/RunProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

bool writeText(const QString& path, const QString& text) {
    // `QFile` does not create missing folders, so the parents are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// A string of PipeWire's configuration language: quotes and backslashes escaped.
QString configString(QString text) {
    // Backslashes go first: done second, the ones just put before the quotes would be doubled as
    // well. For example a"b becomes "a\"b".
    text.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + text + '"';
}

// Keeps each file's own name. `QFile::copy` does not overwrite, so of two files with the same name
// the first stays.
void copyInto(const QStringList& files, const QString& folder) {
    QDir().mkpath(folder);
    for (const QString& file : files)
        QFile::copy(file, folder + "/" + QFileInfo(file).fileName());
}

} // namespace

QString audioServerProgramName(AudioServerProgram program) {
    return program == AudioServerProgram::pipeWire ? QStringLiteral("pipewire") : QStringLiteral("pulse");
}

bool audioServerProgramInstalled(AudioServerProgram program) {
    // PipeWire needs the session manager, the pulse server and a bus of its own beside it, so it
    // counts as installed only when all four programs are found.
    const QStringList programs = program == AudioServerProgram::pipeWire
                                     ? QStringList{"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"}
                                     : QStringList{"pulseaudio"};
    for (const QString& name : programs)
        if (QStandardPaths::findExecutable(name).isEmpty())
            return false;
    return true;
}

PrivatePulseServer::PrivatePulseServer(QStringList sinks, QStringList moreConfig, AudioServerProgram program,
                                       QStringList dropIns)
    : program_(program) {
    const QString dir = folder_.path();
    QDir().mkpath(dir + "/runtime");
    // Owner only, as a runtime folder is expected to be.
    QFile::setPermissions(dir + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dir + "/state");
    if (program_ == AudioServerProgram::pipeWire)
        writePipeWireConfig(sinks, moreConfig, dropIns);
    else
        writePulseAudioConfig(sinks, moreConfig, dropIns);
}

void PrivatePulseServer::writePulseAudioConfig(const QStringList& sinks, const QStringList& moreConfig,
                                               const QStringList& dropIns) {
    // The server runs these commands from top to bottom, so the default sink and source are set
    // last, when the modules that create them have been loaded.
    const QString dir = folder_.path();
    QString text = QString("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n").arg(dir);
    for (const QString& sink : sinks)
        text += QString("load-module module-null-sink sink_name=%1\n").arg(sink);
    text += "load-module module-sine-source source_name=private_sine frequency=440\n";
    for (const QString& line : moreConfig)
        text += line + "\n";
    // As the packaged default.pa reads the snippets of the system's drop-in folder.
    copyInto(dropIns, dir + "/default.pa.d");
    text += QString(".include %1/default.pa.d\n").arg(dir);
    if (!sinks.isEmpty())
        text += QString("set-default-sink %1\n").arg(sinks.front());
    text += "set-default-source private_sine\n";
    writeText(dir + "/default.pa", text);
}

void PrivatePulseServer::writePipeWireConfig(const QStringList& sinks, const QStringList& moreConfig,
                                             const QStringList& dropIns) {
    const QString config = folder_.path() + "/.config";
    // The sinks and the sine source live in PipeWire itself, as a desktop's devices do; the sinks' monitors carry
    // their volume and mute, as PulseAudio's do.
    QString objects = "context.spa-libs = { audiotestsrc = audiotestsrc/libspa-audiotestsrc }\n"
                      "context.objects = [\n";
    // The first sink gets the higher session priority, which favours it as the default even before
    // `start()` names it outright.
    for (const QString& sink : sinks)
        objects += QString("    { factory = adapter args = { factory.name = support.null-audio-sink node.name = %1 "
                           "media.class = Audio/Sink audio.position = [ FL FR ] monitor.channel-volumes = true "
                           "priority.session = %2 } }\n")
                       .arg(configString(sink))
                       .arg(sink == sinks.front() ? 2000 : 1000);
    // Also closes the `context.objects` list opened above, so further objects must be added before
    // this.
    objects += "    { factory = adapter args = { factory.name = audiotestsrc node.name = \"private_sine\" "
               "media.class = Audio/Source audio.position = [ FL FR ] } }\n]\n";
    writeText(config + "/pipewire/pipewire.conf.d/private.conf", objects);

    // This version of the pulse server runs the start-up commands of one drop-in only (the first): the packaged
    // snippets' place. More commands go with the address, which sorts first, only when there is no snippet.
    QString pulse = QString("pulse.properties = { server.address = [ %1 ] }\n")
                        .arg(configString("unix:" + folder_.path() + "/native"));
    if (dropIns.isEmpty() && !moreConfig.isEmpty()) {
        pulse += "pulse.cmd = [\n";
        // Only module loading is carried over, without its first word: "load-module module-x a=1"
        // becomes the argument "module-x a=1". Other lines are skipped.
        for (const QString& line : moreConfig)
            if (line.startsWith("load-module "))
                pulse += QString("    { cmd = \"load-module\" args = %1 flags = [ ] }\n")
                             .arg(configString(line.mid(QStringLiteral("load-module ").size()).trimmed()));
        pulse += "]\n";
    }
    writeText(config + "/pipewire/pipewire-pulse.conf.d/00-private.conf", pulse);
    copyInto(dropIns, config + "/pipewire/pipewire-pulse.conf.d");
    // Kept for `start()`, which sets it through `pactl` once the server answers. The PulseAudio
    // side writes its default into default.pa instead.
    defaultSink_ = sinks.isEmpty() ? QString() : sinks.front();

    // No hardware: the session manager leaves the machine's own devices to the machine's own server.
    writeText(config + "/wireplumber/main.lua.d/51-private.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
    writeText(config + "/wireplumber/bluetooth.lua.d/51-private.lua", "bluez_monitor.enabled = false\n");
}

PrivatePulseServer::~PrivatePulseServer() { stop(); }

// For PipeWire this is the second process started, and -1 unless all four are recorded, since the
// index means PipeWire only while the list is complete.
pid_t PrivatePulseServer::soundPid() const {
    // Started as the bus, PipeWire, its session manager and its pulse server.
    if (program_ == AudioServerProgram::pipeWire)
        return pids_.size() == 4 ? pids_[1] : -1;
    return pid();
}

QString PrivatePulseServer::address() const { return "unix:" + folder_.path() + "/native"; }

// Starts one program with the private environment and appends its output to the log. Answers the
// process id, or -1 when it could not be spawned; the caller has to record the id for `stop()` to
// end it.
pid_t PrivatePulseServer::spawn(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& moreEnvironment) {
    const std::string dir = folder_.path().toStdString();
    // The server's own environment: its home and runtime folders inside ours.
    std::vector<std::string> environment;
    // Inherited variables are dropped by prefix before the private ones are added, so none appears
    // twice with two values. `XDG_RUNTIME_DIR`, for one, is removed here and set again below.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Nothing of the shared services: no bus (the shared server owns the audio server's bus name there), no
        // display to start a bus on, no client settings.
        if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_", 0) == 0 || text.rfind("PULSE_", 0) == 0 ||
            text.rfind("PIPEWIRE_", 0) == 0 || text.rfind("DBUS_", 0) == 0 || text.rfind("DISPLAY=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + dir);
    environment.push_back("XDG_CONFIG_HOME=" + dir + "/.config");
    environment.push_back("XDG_STATE_HOME=" + dir + "/state");
    environment.push_back("XDG_RUNTIME_DIR=" + dir + "/runtime");
    environment.push_back("PULSE_RUNTIME_PATH=" + dir + "/runtime");
    environment.push_back("PULSE_STATE_PATH=" + dir + "/state");
    environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
    // These pointers lead into the strings of `environment`, which must not change or grow until
    // the spawn is done. The same holds for `argv` and `copy`.
    std::vector<char*> envp;
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // Ended with the test program, however it ends (a crash, a kill): a server left running would hold its folder.
    std::vector<std::string> copy{"setpriv", "--pdeathsig", "KILL", "--"};
    // `setpriv` replaces itself with the program, so the id stays the server's own. It also means
    // that a program which cannot be run shows as an early exit, not as a failed spawn. Linux ties
    // the death signal to the thread that spawned the process, so that thread must live as long as
    // the server.
    copy.insert(copy.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : copy)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir + "/log";
    // Appending lets the processes of one server share the log without overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Polls `ready` every 100 ms. It gives up at the deadline, or as soon as a recorded process has
// exited, since a server that died at start would otherwise cost the full minute.
bool PrivatePulseServer::waitFor(const std::function<bool()>& ready) {
    // Far above the second a server takes to come up here, for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        for (const pid_t pid : pids_) {
            int status = 0;
            // With `WNOHANG` this answers 0 for a process still running and its id once it has
            // exited. That call also reaps it, so the id is removed at once: `stop()` must not
            // signal a number the system may give to another process. Returning right away also
            // matters, because the erase invalidates the loop's iterators.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(pids_, pid);
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool PrivatePulseServer::start() {
    // A running server is left as it is, so calling this twice is harmless.
    if (!pids_.empty())
        return true;
    const std::string dir = folder_.path().toStdString();
    // Records each process as soon as it exists, so that a failure further along still lets
    // `stop()` end the ones already running.
    const auto started = [this](pid_t pid) {
        if (pid > 0)
            pids_.push_back(pid);
        return pid > 0;
    };
    bool ok = true;
    if (program_ == AudioServerProgram::pulseAudio) {
        ok = started(spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--system=no",
                            "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr", "-F",
                            dir + "/default.pa"},
                           {}));
    } else {
        const std::string bus = "unix:path=" + dir + "/bus";
        const std::vector<std::string> onBus{"DBUS_SESSION_BUS_ADDRESS=" + bus};
        // Each program needs the socket of the one before, so the chain waits for the bus and then
        // for PipeWire's own socket to appear. The order also fixes the places in `pids_` that
        // `soundPid()` relies on, and the first failure skips the rest.
        ok = started(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, {})) &&
             waitFor([&] { return QFileInfo::exists(QString::fromStdString(dir + "/bus")); }) &&
             started(spawn({"pipewire"}, onBus)) &&
             waitFor([&] { return QFileInfo::exists(QString::fromStdString(dir + "/runtime/pipewire-0")); }) &&
             started(spawn({"wireplumber"}, onBus)) && started(spawn({"pipewire-pulse"}, onBus));
    }
    // Up once it answers; PipeWire's session manager chooses the defaults, and is told the ones wanted.
    ok = ok && waitFor([this] {
             if (program_ == AudioServerProgram::pulseAudio)
                 return pactl(address(), {"info"}).has_value();
             // Setting the defaults doubles as the readiness check: it is repeated until the
             // server accepts both, which it cannot do before the source and the sink exist.
             return pactl(address(), {"set-default-source", "private_sine"}) &&
                    (defaultSink_.isEmpty() || pactl(address(), {"set-default-sink", defaultSink_}));
         });
    // Ends whatever did start, which empties `pids_`, so a later call begins afresh.
    if (!ok)
        stop();
    return ok;
}

QString PrivatePulseServer::log() const {
    QFile file(folder_.path() + "/log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void PrivatePulseServer::stop() {
    // The last started first: the pulse server before what it talks to.
    while (!pids_.empty()) {
        // Each process gets 50 tries of 100 ms, about five seconds, to end on SIGTERM before it is
        // killed. It is waited for in both cases, so no zombie stays behind, and the next one is
        // not touched until it is gone.
        const pid_t pid = pids_.back();
        pids_.pop_back();
        kill(pid, SIGTERM);
        bool ended = false;
        for (int attempt = 0; attempt < 50 && !ended; ++attempt) {
            int status = 0;
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            int status = 0;
            // Blocks, unlike the polling above, because SIGKILL cannot be ignored.
            waitpid(pid, &status, 0);
        }
    }
}

// Absent means that `pactl` failed. A command that succeeds without printing gives an empty
// string, which still counts as present, so callers test for presence and not for text.
std::optional<QString> pactl(const QString& server, const QStringList& arguments) {
    const platform::ProgramResult result =
        platform::runProgram("pactl", QStringList{"-s", server} + arguments, std::chrono::seconds(30));
    if (result.exitCode != 0)
        return std::nullopt;
    return QString::fromUtf8(result.standardOutput);
}

namespace {

// The streams on the device named `name`: `devices` and `streams` are pactl's short kinds ("sinks", "sink-inputs").
int streamsOn(const QString& server, const QString& devices, const QString& streams, const QString& name) {
    const auto deviceList = pactl(server, {"list", "short", devices});
    const auto streamList = pactl(server, {"list", "short", streams});
    // -1 says the server could not be asked, which is kept apart from 0, the answer for a device
    // that is missing or has no streams.
    if (!deviceList || !streamList)
        return -1;
    QString index;
    // The short lists are separated by tabs. A device line starts with index and name, and a
    // stream line has the device's index second: for the device "3, tone_sink", a stream "12, 3"
    // counts.
    for (const QString& line : deviceList->split('\n', Qt::SkipEmptyParts))
        if (line.section('\t', 1, 1) == name)
            index = line.section('\t', 0, 0);
    if (index.isEmpty())
        return 0;
    int count = 0;
    for (const QString& line : streamList->split('\n', Qt::SkipEmptyParts))
        if (line.section('\t', 1, 1) == index)
            ++count;
    return count;
}

} // namespace

int sinkInputsOn(const QString& server, const QString& sink) {
    return streamsOn(server, "sinks", "sink-inputs", sink);
}

int sourceOutputsOn(const QString& server, const QString& source) {
    return streamsOn(server, "sources", "source-outputs", source);
}

// Builds a microphone out of a null sink and a source remapped from its monitor, so what a test
// plays into `name` + "_master" is heard from `name`. `pactl` prints the index of each loaded
// module, and both are kept for unloading.
std::optional<LoadedMicrophone> loadMicrophone(const QString& server, const QString& name,
                                               const QString& description) {
    const std::optional<QString> master =
        pactl(server, {"load-module", "module-null-sink", "sink_name=" + name + "_master"});
    if (!master)
        return std::nullopt;
    const std::optional<QString> source =
        pactl(server, {"load-module", "module-remap-source", "source_name=" + name, "master=" + name + "_master.monitor",
                       "source_properties=device.description=" + (description.isEmpty() ? name : description)});
    if (!source) {
        // Takes the sink down again, so a half-made microphone does not stay on the server.
        pactl(server, {"unload-module", master->trimmed()});
        return std::nullopt;
    }
    return LoadedMicrophone{source->trimmed(), master->trimmed()};
}

bool unloadMicrophone(const QString& server, const LoadedMicrophone& microphone) {
    // The source goes first because it reads from the sink's monitor. Its result is stored rather
    // than joined directly, so the sink is unloaded even when this step failed.
    const bool source = pactl(server, {"unload-module", microphone.source}).has_value();
    return pactl(server, {"unload-module", microphone.master}).has_value() && source;
}

TonePlayer::TonePlayer(QString server, QString sink, double frequency, float amplitude)
    : server_(std::move(server)), sink_(std::move(sink)), frequency_(frequency), amplitude_(amplitude) {}

// Must stop first: destroying a `std::thread` that is still joinable ends the program.
TonePlayer::~TonePlayer() { stop(); }

// True once a stream shows on the sink, or if the tone was playing already. On failure nothing is
// left running.
bool TonePlayer::start(std::chrono::milliseconds limit) {
    if (playing())
        return true;
    // A socket, not a pipe, for pacat's input: writing to it once pacat has gone fails, without a signal.
    int ends[2];
    // Close-on-exec keeps both ends out of the child; it gets only the copy placed on its standard
    // input, because `dup2` clears that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    std::vector<std::string> words{"pacat", "--playback", "--server=" + server_.toStdString(),
                                         "--device=" + sink_.toStdString(), "--format=float32le",
                                         "--rate=" + std::to_string(kRate), "--channels=" + std::to_string(kChannels),
                                         // Enough that a busy machine's feeder does not run dry; a stop (a kill)
                                         // drops what is buffered.
                                         "--latency-msec=200", "--client-name=test tone", "--stream-name=tone"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, "pacat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        return false;
    }
    pid_ = pid;
    socket_ = ends[0];
    // pacat reads as the server plays: the feeder's writes wait for it, which keeps the tone in real time.
    feeder_ = std::thread([this, socket = socket_, frame = frame_]() mutable {
        // A hundredth of a second of interleaved samples: at 48000 Hz and two channels, for
        // example, 960 floats.
        std::vector<float> block(std::size_t(kRate / 100 * kChannels)); // 10 ms
        for (;;) {
            for (std::size_t i = 0; i < block.size(); i += kChannels) {
                // The frame counter runs on across blocks, so the sine has no jump at their
                // borders. Each channel gets the same value.
                const float value = amplitude_ * float(std::sin(2 * M_PI * frequency_ * double(frame++) / kRate));
                for (int channel = 0; channel < kChannels; ++channel)
                    block[i + std::size_t(channel)] = value;
            }
            const char* data = reinterpret_cast<const char*>(block.data());
            std::size_t left = block.size() * sizeof(float);
            // A stream socket may take only part of a block, so the rest is sent from where it
            // stopped. Dropping it would shift the samples against each other.
            while (left > 0) {
                const ssize_t sent = ::send(socket, data, left, MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR)
                    continue;
                if (sent <= 0) {
                    // Handed back as the thread ends, so a later start continues the phase. No
                    // lock is needed, because `stop()` joins this thread before anyone else reads
                    // it.
                    frame_ = frame;
                    return;
                }
                data += sent;
                left -= std::size_t(sent);
            }
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts every stream on the sink, so it speaks for this tone only where nothing else plays
    // there. A failed query gives -1 and is simply tried again until `limit` has passed.
    while (sinkInputsOn(server_, sink_) < 1) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void TonePlayer::stop() {
    if (!playing())
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // The feeder's next write fails, and it ends.
    ::shutdown(socket_, SHUT_RDWR);
    // Joined before the socket is closed, so the feeder cannot send to a descriptor number that
    // has meanwhile been given to something else.
    feeder_.join();
    ::close(socket_);
    socket_ = -1;
}

std::string audioServerParameterName(AudioServerProgram program) {
    return program == AudioServerProgram::pipeWire ? "PipeWire" : "PulseAudio";
}

} // namespace testing_support

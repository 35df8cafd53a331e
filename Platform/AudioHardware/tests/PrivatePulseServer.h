#pragma once
// A user-mode audio server of the test's own, in a temporary folder: the test may stop and start it again (a
// server restart) without touching the test services' server that other tests share. Either PulseAudio, or
// PipeWire with its session manager and its pulse server (and a bus of their own, which the session manager needs),
// as most desktops run it; both need their programs, as the test services do. Also, against any server as another
// client would: `pactl`, microphones of the test's own, and a player to feed them a tone.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace testing_support {

enum class AudioServerProgram { pulseAudio, pipeWire };

// "pulse" or "pipewire": the name tests and scripts use (AUDIO_SERVER).
QString audioServerProgramName(AudioServerProgram program);
// Whether the program's executables are installed.
bool audioServerProgramInstalled(AudioServerProgram program);

class PrivatePulseServer {
public:
    // Null sinks named `sinks` (the first is the default) and a sine source "private_sine"; then `moreConfig`, lines
    // of PulseAudio's start-up script ("load-module ..."; PipeWire's pulse server runs them as its start-up
    // commands, unless there are drop-ins), read again at every start. `dropIns`: files put in the server's own
    // drop-in folder, read the way the server reads a packaged snippet (PulseAudio's default.pa.d include, the
    // pulse server's pipewire-pulse.conf.d). On PipeWire the sinks and the sine source are PipeWire's own nodes (not
    // modules a client can unload), and the sinks' monitors carry their volume and mute, as PulseAudio's do.
    explicit PrivatePulseServer(QStringList sinks = {"private_a", "private_b"}, QStringList moreConfig = {},
                                AudioServerProgram program = AudioServerProgram::pulseAudio,
                                QStringList dropIns = {});
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts the server and waits (up to 15 s) until it answers. False when it did not come up.
    bool start();
    // Ends the server (SIGTERM, then SIGKILL after 5 s) and waits for it.
    void stop();
    bool isRunning() const { return !pids_.empty(); }
    // The process that answers clients, for tests that stop (SIGSTOP) or kill it themselves.
    pid_t pid() const { return pids_.empty() ? -1 : pids_.back(); }
    // The process that moves the sound (PulseAudio itself; PipeWire's daemon, not its pulse server), for tests that
    // stop it (SIGSTOP) while its clients' connections stay up.
    pid_t soundPid() const;
    AudioServerProgram program() const { return program_; }

    // The server's address for libpulse ("unix:<folder>/native").
    QString address() const;
    // What the server wrote, for failure messages.
    QString log() const;

private:
    void writePulseAudioConfig(const QStringList& sinks, const QStringList& moreConfig, const QStringList& dropIns);
    void writePipeWireConfig(const QStringList& sinks, const QStringList& moreConfig, const QStringList& dropIns);
    // Starts one program with the server's environment; -1 when it could not be started.
    pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& moreEnvironment);
    bool waitFor(const std::function<bool()>& ready);

    AudioServerProgram program_;
    QTemporaryDir folder_;
    QString defaultSink_;
    // In start order; the last answers clients.
    std::vector<pid_t> pids_;
};

// Runs pactl against `server` with `arguments`; its standard output, or absent when it failed. 30 s at most.
std::optional<QString> pactl(const QString& server, const QStringList& arguments);

// The playing streams on the sink named `sink`, as another client lists them; -1 when pactl failed.
int sinkInputsOn(const QString& server, const QString& sink);
// The record streams on the source named `source`, the same way.
int sourceOutputsOn(const QString& server, const QString& source);

// A microphone added to a running server as another client would, in a form both servers take (PipeWire's pulse
// server has no sine source module): a null sink "<name>_master", and the source `name` remapped from its monitor.
// Each is the module number pactl gave.
struct LoadedMicrophone {
    QString source;
    QString master;
};
// Loads microphone `name`, described as `description` (its name when empty), onto `server`; absent (and nothing left
// loaded) when pactl failed.
std::optional<LoadedMicrophone> loadMicrophone(const QString& server, const QString& name,
                                               const QString& description = {});
// Unloads it, the source before the sink it reads; false when pactl failed.
bool unloadMicrophone(const QString& server, const LoadedMicrophone& microphone);

// A tone played into the sink named `sink` on `server`, as another client plays (pacat, fed by a thread of its own),
// until stopped: its stream then leaves the server and the sink plays nothing. Played into a loaded microphone's
// "<name>_master", it makes a microphone of the test's own that gives sound and goes quiet on either server, where a
// server's own sine source cannot (PipeWire's gives nothing more once some tens of record streams have come and gone
// on it, until nobody has held it for a while).
class TonePlayer {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    TonePlayer(QString server, QString sink, double frequency = 440, float amplitude = 0.5f);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Plays; true once the server lists its stream on the sink, false when it did not within `limit`.
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Ends the player at once (also when the server does not answer).
    void stop();
    bool playing() const { return pid_ > 0; }

private:
    const QString server_;
    const QString sink_;
    const double frequency_;
    const float amplitude_;
    pid_t pid_ = -1;
    int socket_ = -1;
    std::thread feeder_;
    std::int64_t frame_ = 0; // the tone's phase, on through restarts (the feeder's while it runs)
};

// The servers a test runs on, each named as a test parameter ("PulseAudio", "PipeWire").
inline constexpr AudioServerProgram kAudioServerPrograms[] = {AudioServerProgram::pulseAudio,
                                                              AudioServerProgram::pipeWire};
std::string audioServerParameterName(AudioServerProgram program);
// How a failing parameterised test names its server.
inline void PrintTo(AudioServerProgram program, std::ostream* out) { *out << audioServerParameterName(program); }

} // namespace testing_support

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Foundation/RunProgram.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

PrivatePulseServer::PrivatePulseServer(QStringList sinks, QStringList moreConfig) {
    const QString dir = folder_.path();
    QDir().mkpath(dir + "/runtime");
    QDir().mkpath(dir + "/state");
    QFile config(dir + "/default.pa");
    if (config.open(QIODevice::WriteOnly)) {
        QString text = QString("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n").arg(dir);
        for (const QString& sink : sinks)
            text += QString("load-module module-null-sink sink_name=%1\n").arg(sink);
        text += "load-module module-sine-source source_name=private_sine frequency=440\n";
        for (const QString& line : moreConfig)
            text += line + "\n";
        if (!sinks.isEmpty())
            text += QString("set-default-sink %1\n").arg(sinks.front());
        text += "set-default-source private_sine\n";
        config.write(text.toUtf8());
    }
}

PrivatePulseServer::~PrivatePulseServer() { stop(); }

QString PrivatePulseServer::address() const { return "unix:" + folder_.path() + "/native"; }

bool PrivatePulseServer::start() {
    if (pid_ > 0)
        return true;
    const QByteArray dir = folder_.path().toUtf8();
    const QByteArray config = dir + "/default.pa";
    // The server's own environment: its home and runtime folders inside ours.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Nothing of the shared services: no bus (the shared server owns the audio server's bus name there), no
        // display to start a bus on, no client settings.
        if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_", 0) == 0 || text.rfind("PULSE_", 0) == 0 ||
            text.rfind("DBUS_", 0) == 0 || text.rfind("DISPLAY=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + dir.toStdString());
    environment.push_back("XDG_RUNTIME_DIR=" + dir.toStdString() + "/runtime");
    environment.push_back("PULSE_RUNTIME_PATH=" + dir.toStdString() + "/runtime");
    environment.push_back("PULSE_STATE_PATH=" + dir.toStdString() + "/state");
    std::vector<char*> envp;
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--system=no",
                                       "--exit-idle-time=-1", "--disallow-exit", "--log-target=stderr",
                                       "-F", config.toStdString()};
    std::vector<char*> argv;
    for (auto& text : arguments)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir.toStdString() + "/log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    pid_ = pid;
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (pactl(address(), {"info"}))
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return false;
}

QString PrivatePulseServer::log() const {
    QFile file(folder_.path() + "/log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void PrivatePulseServer::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    for (int attempt = 0; attempt < 50; ++attempt) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::optional<QString> pactl(const QString& server, const QStringList& arguments) {
    const platform::ProgramResult result =
        platform::runProgram("pactl", QStringList{"-s", server} + arguments, std::chrono::seconds(30));
    if (result.exitCode != 0)
        return std::nullopt;
    return QString::fromUtf8(result.standardOutput);
}

int sinkInputsOn(const QString& server, const QString& sink) {
    const auto sinks = pactl(server, {"list", "short", "sinks"});
    const auto inputs = pactl(server, {"list", "short", "sink-inputs"});
    if (!sinks || !inputs)
        return -1;
    QString index;
    for (const QString& line : sinks->split('\n', Qt::SkipEmptyParts))
        if (line.section('\t', 1, 1) == sink)
            index = line.section('\t', 0, 0);
    if (index.isEmpty())
        return 0;
    int count = 0;
    for (const QString& line : inputs->split('\n', Qt::SkipEmptyParts))
        if (line.section('\t', 1, 1) == index)
            ++count;
    return count;
}

} // namespace testing_support

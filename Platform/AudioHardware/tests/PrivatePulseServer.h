#pragma once
// A user-mode audio server of the test's own, in a temporary folder: the test may stop and start it again (a
// server restart) without touching the test services' server that other tests share. It needs the pulseaudio
// program, as the test services do. Also: `pactl` run against any server, as another client would.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include <sys/types.h>

namespace testing_support {

class PrivatePulseServer {
public:
    // Null sinks named `sinks` (the first is the default) and a sine source "private_sine"; then `moreConfig`, lines
    // of the server's start-up script (what a packaged snippet adds), read again at every start.
    explicit PrivatePulseServer(QStringList sinks = {"private_a", "private_b"}, QStringList moreConfig = {});
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts the server and waits (up to 15 s) until it answers. False when it did not come up.
    bool start();
    // Ends the server (SIGTERM, then SIGKILL after 5 s) and waits for it.
    void stop();
    bool isRunning() const { return pid_ > 0; }
    // The server's process, for tests that stop (SIGSTOP) or kill it themselves.
    pid_t pid() const { return pid_; }

    // The server's address for libpulse ("unix:<folder>/native").
    QString address() const;
    // What the server wrote, for failure messages.
    QString log() const;

private:
    QTemporaryDir folder_;
    pid_t pid_ = -1;
};

// Runs pactl against `server` with `arguments`; its standard output, or absent when it failed. 10 s at most.
std::optional<QString> pactl(const QString& server, const QStringList& arguments);

// The playing streams on the sink named `sink`, as another client lists them; -1 when pactl failed.
int sinkInputsOn(const QString& server, const QString& sink);

} // namespace testing_support

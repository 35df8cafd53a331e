#pragma once
// The daemon connection over a bus (the session bus in the program). Each call waits on the client's own serial
// queue for the daemon's reply, the bus starting the daemon first when it is not running, and is tried again (up
// to kAttempts, kRetryPause apart) when the daemon could not be reached or did not answer: the daemon may end in the
// instant a call reaches it, and the next attempt starts it again. A refusal (access denied, bad arguments, an
// unknown method: any error the daemon itself answers with, but the generic Failed) is final.
//
// Where the bus cannot be relied on to start the daemon (no service manager of the user's: the bus would start it
// with the bus's own environment, or not at all when its activation file is not in a folder the bus reads), the
// client is given a starter: before an attempt finds the daemon's name without an owner, the starter runs it, and
// the attempt waits (up to kStartTime) for it to take its name.
//
// What this logs: each failed attempt. Whether a registration worked is the caller's to log (it knows which
// device it switched to).
//
// Release: never waits. Calls not yet started complete at once with an error and touch no bus; a call waiting for
// its reply completes with that reply, but a failed attempt is not tried again. Either way each completion runs
// exactly once, on the client's queue, possibly after the client is gone: completions must not reach into the
// client's owner without a guard of their own.

#include "MBWAudioCaptureAPI/Switcher/AudioDaemonConnection.h"

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <memory>

namespace mbw {

class AudioDaemonClient final : public AudioDaemonConnection {
public:
    static constexpr int kAttempts = 3;
    static constexpr std::chrono::milliseconds kRetryPause{250};
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{25000};
    // The version handed out when the daemon cannot be reached; it reads as old.
    static constexpr double kUnreachableVersion = 0.2;
    // The userInfo key of an error that carries the bus's error name.
    static constexpr const char* kBusErrorNameKey = "DBusErrorName";
    // How long a daemon the starter started may take to take its name on the bus.
    static constexpr std::chrono::seconds kStartTime{10};

    // Starts the daemon; false, with the reason, when it did not (or is started another way). Runs on the
    // client's queue.
    using DaemonStarter = std::function<bool(QString* error)>;

    // `replyTimeout` bounds each attempt, starting the daemon included.
    explicit AudioDaemonClient(QDBusConnection bus, std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout,
                               DaemonStarter starter = {});
    ~AudioDaemonClient() override;
    AudioDaemonClient(const AudioDaemonClient&) = delete;
    AudioDaemonClient& operator=(const AudioDaemonClient&) = delete;

    void registerApp(const QString& caller, pid_t pid, const QString& deviceUID, Done done) override;
    void unregisterApp(const QString& caller, pid_t pid, Done done) override;
    void daemonVersionNumber(const QString& caller, VersionDone done) override;

    // Whether a failure with this bus error name is worth another attempt.
    static bool isRetryable(const QString& busErrorName);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace mbw

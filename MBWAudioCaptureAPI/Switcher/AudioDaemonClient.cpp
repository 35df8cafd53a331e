/*
 * Sends registration, unregistration and version requests to the audio daemon over D-Bus without
 * blocking the caller. Each request is put on one serial queue, so requests go out in the order
 * they were queued and one at a time. There a shared retry loop starts the daemon if it can, makes
 * a blocking call, and tries again when the daemon could not be reached. Results go to the
 * completion callback on that same queue, so a slow callback delays the requests behind it. Queued
 * work shares ownership of the state, which lets it outlive the client; a closed flag then ends it
 * early.
 */
#include "MBWAudioCaptureAPI/Switcher/AudioDaemonClient.h"

#include "HelperCommon/DaemonProtocol.h"
#include "MBWStash/Logging/LoggingBridge.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaType>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <variant>

namespace mbw {

namespace protocol = MBWAudioDaemonProtocol;
using stash::OldLogCategory::kAppAudioCapture;

// Held by shared pointer and captured by each queued block, so it stays valid after the client is
// destroyed. The constructor fills in the bus, timeout, starter and queue before anything is
// queued and nothing here changes them later, so the queue reads them without the mutex; only the
// closed flag needs it.
struct AudioDaemonClient::State {
    // QDBusConnection has no default constructor, so it needs an initializer; the client's
    // constructor assigns the caller's connection.
    QDBusConnection bus{QString()};
    int replyTimeoutMs = 0;
    AudioDaemonClient::DaemonStarter starter;
    std::shared_ptr<platform::DispatchQueue> queue;
    std::mutex mutex;
    std::condition_variable closing;
    bool closed = false; // guarded by mutex

    bool isClosed() {
        std::lock_guard lock(mutex);
        return closed;
    }
    // The pause between attempts; cut short when the client goes.
    void pause(std::chrono::milliseconds length = kRetryPause) {
        std::unique_lock lock(mutex);
        // The predicate makes this return at once if the client has already closed, and keeps a
        // spurious wakeup from ending the pause early.
        closing.wait_for(lock, length, [this] { return closed; });
    }

    // Asked as a plain call on the connection, which any thread may make (the interface object is the
    // connection thread's).
    bool daemonOnBus() {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << QString::fromLatin1(protocol::kServiceName);
        const QDBusReply<bool> owned = bus.call(ask, QDBus::Block, replyTimeoutMs);
        // A question that fails or times out counts as "no owner", the same as a plain no.
        return owned.isValid() && owned.value();
    }

    // With a starter: starts the daemon when its name has no owner, and waits for it to take the name.
    void startDaemonUnlessOnBus() {
        if (!starter || !bus.isConnected() || daemonOnBus())
            return;
        QString error;
        if (!starter(&error)) {
            // The failure is only logged: the caller still makes its bus call, and that call's
            // error is what the completion receives.
            MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Did not start the audio daemon: %s", qPrintable(error));
            return;
        }
        MBW_APP_LOG_WITH(kAppAudioCapture, 3, "Started the audio daemon");
        const auto until = std::chrono::steady_clock::now() + kStartTime;
        // A started process is not reachable until it owns its name, so the name is polled. The
        // limit is tested between questions, and each question may itself block for the reply
        // timeout, so the whole wait can run past kStartTime.
        while (!daemonOnBus() && !isClosed()) {
            if (std::chrono::steady_clock::now() >= until) {
                MBW_APP_LOG_WITH(kAppAudioCapture, 1, "The audio daemon did not take its name on the bus");
                return;
            }
            pause(std::chrono::milliseconds(50));
        }
    }
};

namespace {

MBWError errorWithBusName(const QString& text, const QString& busErrorName) {
    MBWError error = MBWError::errorWithMessage(text);
    if (!busErrorName.isEmpty())
        error.setUserInfoValue(QString::fromLatin1(AudioDaemonClient::kBusErrorNameKey), busErrorName);
    return error;
}

// Outside text (the caller's name, the bus's text) is joined on, never used as a format.
MBWError failedCallError(const QString& caller, const std::optional<QDBusError>& connectionError) {
    QString text = QStringLiteral("Failed to make call to remote from '") + caller + QLatin1Char('\'');
    if (!connectionError)
        return MBWError::errorWithMessage(text);
    text += QStringLiteral(". Got error while trying to make remote connection: ") + connectionError->name() +
            QStringLiteral(": ") + connectionError->message();
    return errorWithBusName(text, connectionError->name());
}

// Carries no bus error name, since no call was made; a failure reported by the bus has one under
// kBusErrorNameKey.
MBWError closedError(const QString& caller) {
    return MBWError::errorWithMessage(QStringLiteral("The audio daemon connection was closed before the call from '") +
                                      caller + QStringLiteral("' was made"));
}

QDBusMessage daemonCall(const char* method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(protocol::kServiceName),
                                          QString::fromLatin1(protocol::kObjectPath),
                                          QString::fromLatin1(protocol::kInterface), QString::fromLatin1(method));
}

// Runs on the client's queue: the call, tried again while the failure is one of reaching the daemon.
std::variant<QDBusMessage, MBWError> callWithRetry(AudioDaemonClient::State& state, const QString& caller,
                                                   const QDBusMessage& call) {
    std::optional<QDBusError> lastError;
    for (int attempt = 0; attempt < AudioDaemonClient::kAttempts; ++attempt) {
        // Closed before the first attempt, the request ends with the closed error. Closed later,
        // it stops retrying and reports the last bus error, which says more about what went wrong.
        if (state.isClosed()) {
            if (attempt == 0)
                return closedError(caller);
            break;
        }
        // Repeated before each attempt, so a daemon that ended since the previous one is started
        // again.
        state.startDaemonUnlessOnBus();
        // Blocks the client's queue, not the caller's thread. The same message is sent again on a
        // retry, so after a lost reply the daemon may receive one request twice.
        const QDBusMessage reply = state.bus.call(call, QDBus::Block, state.replyTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return reply;
        // Without an error message as the reply, the connection's last error is used; if that is
        // empty too, a generic Failed error is made, which isRetryable accepts.
        QDBusError error = reply.type() == QDBusMessage::ErrorMessage ? QDBusError(reply) : state.bus.lastError();
        if (!error.isValid())
            error = QDBusError(QDBusError::Failed, QStringLiteral("the bus gave no answer"));
        MBW_APP_LOG_WITH(kAppAudioCapture, 1, "Failed to get connection to daemon, attempt %d. Error: %s", attempt,
                         qPrintable(error.name() + QStringLiteral(": ") + error.message()));
        // Decided before the error is moved into lastError, because the name is read from it.
        const bool retry = AudioDaemonClient::isRetryable(error.name());
        lastError = std::move(error);
        if (!retry)
            break;
        // No pause follows the last attempt: with three attempts, for example, there would be
        // pauses after attempts 0 and 1 only.
        if (attempt + 1 < AudioDaemonClient::kAttempts)
            state.pause();
    }
    return failedCallError(caller, lastError);
}

} // namespace

AudioDaemonClient::AudioDaemonClient(QDBusConnection bus, std::chrono::milliseconds replyTimeout,
                                     DaemonStarter starter)
    : state_(std::make_shared<State>()) {
    state_->bus = std::move(bus);
    state_->starter = std::move(starter);
    state_->replyTimeoutMs = int(replyTimeout.count());
    state_->queue = platform::DispatchQueue::makeSerial("com.mossbrookware.audio.daemon.client");
}

// Does not wait for queued work. Setting the flag under the mutex means a pausing thread cannot
// miss the wakeup. A bus call already under way runs on to its reply or timeout, so completions
// may run after the client is gone and must not rely on it.
AudioDaemonClient::~AudioDaemonClient() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->closing.notify_all();
}

// Matches exact names plus the whole Spawn family: Spawn.ChildExited is retried, while
// AccessDenied is not, since asking again would get the same refusal.
bool AudioDaemonClient::isRetryable(const QString& busErrorName) {
    // Failures to reach the daemon, or of a daemon that ended while the call was on its way. The bus starts the
    // daemon again for the next attempt.
    static const QStringList reachability{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.NoNetwork"),
        QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"),
        // What Qt makes of a call that never left this process.
        QStringLiteral("org.freedesktop.DBus.Error.Failed"),
    };
    return reachability.contains(busErrorName) ||
           busErrorName.startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn."));
}

// The completion gets no value on success and the error otherwise. The arguments are appended in
// the order of the D-Bus signature, a 32-bit integer and then a string.
void AudioDaemonClient::registerApp(const QString& caller, pid_t pid, const QString& deviceUID, Done done) {
    auto call = daemonCall(protocol::kRegisterApp);
    call << int(pid) << deviceUID;
    state_->queue->async([state = state_, caller, call, done = std::move(done)] {
        const auto outcome = callWithRetry(*state, caller, call);
        if (done)
            done(std::holds_alternative<MBWError>(outcome) ? std::optional(std::get<MBWError>(outcome))
                                                             : std::nullopt);
    });
}

void AudioDaemonClient::unregisterApp(const QString& caller, pid_t pid, Done done) {
    auto call = daemonCall(protocol::kUnregisterApp);
    call << int(pid);
    state_->queue->async([state = state_, caller, call, done = std::move(done)] {
        const auto outcome = callWithRetry(*state, caller, call);
        if (done)
            done(std::holds_alternative<MBWError>(outcome) ? std::optional(std::get<MBWError>(outcome))
                                                             : std::nullopt);
    });
}

void AudioDaemonClient::daemonVersionNumber(const QString& caller, VersionDone done) {
    state_->queue->async([state = state_, caller, done = std::move(done)] {
        const auto outcome = callWithRetry(*state, caller, daemonCall(protocol::kDaemonVersionNumber));
        std::optional<MBWError> failure;
        if (const auto* error = std::get_if<MBWError>(&outcome)) {
            failure = *error;
        } else {
            const auto arguments = std::get<QDBusMessage>(outcome).arguments();
            if (arguments.size() == 1 && arguments.front().metaType().id() == QMetaType::Double) {
                if (done)
                    done(true, arguments.front().toDouble(), std::nullopt);
                return;
            }
            failure = MBWError::errorWithMessage(
                QStringLiteral("The audio daemon did not answer its version with a number"));
        }
        MBWError wrapped =
            MBWError::errorWithMessage(QStringLiteral("Could not get remote proxy to talk to Audio Daemon. Error ") +
                                       failure->localizedDescription());
        // Copies the user info across so that the bus error name survives the new message and
        // callers can still look it up.
        for (auto it = failure->userInfo().cbegin(); it != failure->userInfo().cend(); ++it)
            wrapped.setUserInfoValue(it.key(), it.value());
        if (done)
            done(false, kUnreachableVersion, wrapped);
    });
}

} // namespace mbw

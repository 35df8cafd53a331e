#pragma once
// The privileged helper tool's service on the system bus: installs and removes the capture sink's audio-server
// snippets machine-wide for a caller that polkit lets through. It keeps no state between requests.
//
// Main thread only: the bus connection delivers every call there, and a command's file work runs there once
// polkit has answered. While a command waits for polkit (maybe for a person at a prompt) others are served.
//
// No caller can crowd out the others: each caller (bus connection), and each user (by the uid the bus gives for
// the connection, however many connections it opens), has at most one command in progress and the tool
// kHelperToolMaxCommandsInProgress in all; beyond that a command is refused at once (kHelperToolErrorBusy), before
// polkit is asked. A command whose caller leaves the bus, or whose check outlives the tool's wait for polkit
// (kAuthorizationPromptTimeoutMs), is withdrawn from polkit, and nothing is written for it even when polkit grants
// it.
//
// Idle exit: after `idleTimeout` with no command in progress and no call (getVersion included), the tool first
// gives up its name, so that the bus starts a fresh tool for any later call, then answers every call that reached
// it before, then emits idle().
//
// Stop (SIGTERM: systemd stops the tool so as soon as its name goes, and at shutdown): every command in progress is
// withdrawn from polkit and answered kHelperToolErrorBusy, having changed nothing, as is any command that reaches
// the tool afterwards; once the bus has all of that, idle() is emitted.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

class QDBusServiceWatcher;

namespace mbw {

class HelperTool : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mossbrookware.MBWAudioHelperTool")

public:
    // `root`: the machine's root ("/" when installed); `packageFolder`: the package's folder holding the snippets
    // as shipped.
    HelperTool(QDBusConnection bus, QString root, QString packageFolder, std::chrono::milliseconds idleTimeout,
               QObject* parent = nullptr);
    ~HelperTool() override;

    // Puts the service on the bus under its name. False with the bus's reason when the name cannot be taken.
    bool run(QString* error);

    // The user a caller's connection belongs to (none when the bus cannot say): the bus's answer unless a test
    // stands in for it (an empty function: the bus's answer again).
    using CallerUser = std::function<std::optional<uint>(const QString& sender)>;
    void setCallerUser(CallerUser callerUser) { callerUser_ = std::move(callerUser); }
    // How long a polkit check may wait for a person; kAuthorizationPromptTimeoutMs unless a test shortens it.
    void setAuthorizationTimeout(std::chrono::milliseconds timeout) { authorizationTimeout_ = timeout; }

    // Whether the idle countdown runs: not while any request waits for polkit or for the disk.
    bool isIdleCountdownRunning() const { return idleTimer_.isActive(); }

    // The end of the idle countdown (the timer calls it; public so that a test can end it at a moment of its own):
    // gives up the name, then answers what reached the tool before, then emits idle().
    void idleTimedOut();
    // Ends the tool at once without leaving a caller unanswered or a check open at polkit (see Stop above).
    void stop();

Q_SIGNALS:
    void idle();

public Q_SLOTS:
    Q_SCRIPTABLE QString getVersion();
    Q_SCRIPTABLE void installHALDriver();
    Q_SCRIPTABLE void uninstallHALDriver();

private:
    enum class Command { Install = 1, Uninstall };
    struct Request {
        QDBusMessage message;
        uint user = 0;
        QString cancellationId;
        // The caller left the bus: nothing more is done or answered for it.
        bool withdrawn = false;
    };

    void serve(Command command, const char* method);
    void authorized(const QString& sender, Command command);
    void finish(const QString& sender, bool success, const QString& errorName, const QString& text);
    void callerLeft(const QString& sender);
    void noteActivity();
    void leaveOnceDone();
    // Once every message sent before the last such call has reached the bus: drained_, then leaveOnceDone().
    void drainThenLeave();

    QDBusConnection bus_;
    QString root_;
    QString packageFolder_;
    QTimer idleTimer_;
    CallerUser callerUser_;
    std::chrono::milliseconds authorizationTimeout_;
    QDBusServiceWatcher* callers_ = nullptr;
    // By the caller's unique name.
    std::map<QString, Request> inProgress_;
    quint64 checksMade_ = 0;
    bool leaving_ = false;
    bool stopping_ = false;
    // Every call the bus handed over before the name went has come in.
    bool drained_ = false;
    int roundTripsInFlight_ = 0;
    bool left_ = false;
};

} // namespace mbw

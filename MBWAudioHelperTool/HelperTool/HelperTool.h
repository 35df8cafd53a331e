#pragma once
// The privileged helper tool's service on the system bus: installs and removes the capture sink's audio-server
// snippets machine-wide for a caller that polkit lets through. It keeps no state between requests.
//
// Main thread only: the bus connection delivers every call there, and a command's file work runs there once
// polkit has answered. While a command waits for polkit (maybe for a person at a prompt) others are served.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace mbw {

class HelperTool : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mossbrookware.MBWAudioHelperTool")

public:
    // `root`: the machine's root ("/" when installed); `packageFolder`: the package's folder holding the snippets
    // as shipped. After `idleTimeout` with no request in progress, idle() is emitted.
    HelperTool(QDBusConnection bus, QString root, QString packageFolder, std::chrono::milliseconds idleTimeout,
               QObject* parent = nullptr);

    // Puts the service on the bus under its name. False with the bus's reason when the name cannot be taken.
    bool run(QString* error);

    // Whether the idle countdown runs: not while any request waits for polkit or for the disk.
    bool isIdleCountdownRunning() const { return idleTimer_.isActive(); }

Q_SIGNALS:
    void idle();

public Q_SLOTS:
    Q_SCRIPTABLE QString getVersion();
    Q_SCRIPTABLE void installHALDriver();
    Q_SCRIPTABLE void uninstallHALDriver();

private:
    enum class Command { Install = 1, Uninstall };
    void serve(Command command, const char* method);
    void finish(const QDBusMessage& request, bool success, const QString& errorName, const QString& text);

    QDBusConnection bus_;
    QString root_;
    QString packageFolder_;
    QTimer idleTimer_;
    int requestsInProgress_ = 0;
};

} // namespace mbw

#pragma once
// The daemon on the session bus: serves MBWAudioDaemonProtocol at its object path under its well-known name, and
// hands every call that passes the caller check to the one MBWAudioDaemon.
//
// A registration or unregistration acts only for the caller's own process: the process and the user come from the
// bus, never from the call. For a registration the process is then opened (a process file descriptor) and the
// caller must still be on the bus afterwards, so the descriptor cannot belong to a later process that took over a
// freed identifier. A refused call is answered with org.freedesktop.DBus.Error.AccessDenied and changes nothing.
//
// The daemon itself, and the SIGTERM handling with it, exist from the first call on; before it SIGTERM ends the
// process in the usual way. Main thread only.

#include "MBWAudioDaemon/Service/MBWAudioDaemon.h"
#include "MBWAudioDaemon/Service/SigTermNotifier.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

#include <functional>
#include <memory>

namespace mbw::daemon {

class ServiceDelegate final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mossbrookware.MBWAudioDaemon")

public:
    // `exitProcess` is the daemon's way to end the process (see MBWAudioDaemon).
    ServiceDelegate(QDBusConnection connection, std::function<void(int)> exitProcess, QObject* parent = nullptr);
    ~ServiceDelegate() override;

    // Serves the object, then takes the well-known name. False, with the reason, when either fails (another
    // daemon of this user holds the name).
    bool listen(QString* error);

    // Null before the first call.
    MBWAudioDaemon* daemon() const { return daemon_.get(); }

public Q_SLOTS:
    double daemonVersionNumber();
    void registerApp(int pid, const QString& deviceUID);
    void registerAppSubscribed(int pid, const QString& deviceUID, bool subscribed);
    void unregisterApp(int pid);

private:
    MBWAudioDaemon& sharedAudioDaemon();
    void registerFor(const char* method, int pid, const QString& deviceUID, bool subscribed);
    // Whether the current call's sender is process `pid` of this user; answers the refusal itself when not.
    bool callerIsProcess(const char* method, int pid);
    void refuse(const char* method, const QString& why);

    QDBusConnection connection_;
    std::function<void(int)> exitProcess_;
    std::unique_ptr<MBWAudioDaemon> daemon_;
    std::unique_ptr<SigTermNotifier> sigTerm_;
};

} // namespace mbw::daemon

#pragma once
// The daemon on the session bus: serves MBWAudioDaemonProtocol at its object path under its well-known name, and
// hands every call that passes the caller check to the one MBWAudioDaemon.
//
// A registration or unregistration acts only for the caller's own process: the process and the user come from the
// bus, never from the call. For a registration the process to watch is taken as CallerCheck.h says: the bus's
// process descriptor where it gives one, else the identifier opened now and checked against when the caller's
// connection was first seen (the daemon notes each connection the bus announces). What that cannot hold is said
// there. The caller must still be on the bus afterwards. A refused call is answered with
// org.freedesktop.DBus.Error.AccessDenied and changes nothing.
//
// The daemon itself, and the SIGTERM handling with it, exist from the first call on; before it SIGTERM ends the
// process in the usual way. Main thread only.

#include "MBWAudioDaemon/Service/MBWAudioDaemon.h"
#include "MBWAudioDaemon/Service/SigTermNotifier.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace mbw::daemon {

class ServiceDelegate final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.mossbrookware.MBWAudioDaemon")

public:
    // `exitProcess` is the daemon's way to end the process (see MBWAudioDaemon).
    ServiceDelegate(QDBusConnection connection, std::function<void(int)> exitProcess, QObject* parent = nullptr);
    ~ServiceDelegate() override;

    // Starts noting the connections the bus announces, serves the object, then takes the well-known name. False,
    // with the reason, when any of it fails (another daemon of this user holds the name).
    bool listen(QString* error);

    // Null before the first call.
    MBWAudioDaemon* daemon() const { return daemon_.get(); }

public Q_SLOTS:
    double daemonVersionNumber();
    void registerApp(int pid, const QString& deviceUID);
    void registerAppSubscribed(int pid, const QString& deviceUID, bool subscribed);
    void unregisterApp(int pid);

private Q_SLOTS:
    // Not exported: only public slots are.
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    // The bus went away (the session ended): with no application registered there is nothing left to do, and no one
    // could reach this daemon again; with some, it stays to give their outputs back.
    void busDisconnected();

private:
    MBWAudioDaemon& sharedAudioDaemon();
    void registerFor(const char* method, int pid, const QString& deviceUID, bool subscribed);
    // The current call's sender's credentials when it is process `pid` of this user; answers the refusal itself
    // when not.
    std::optional<QVariantMap> callerCredentials(const char* method, int pid);
    // A moment (bootTicksNow()) by which `sender`'s connection existed.
    quint64 connectedBy(const QString& sender) const;
    void refuse(const char* method, const QString& why);

    QDBusConnection connection_;
    std::function<void(int)> exitProcess_;
    std::unique_ptr<MBWAudioDaemon> daemon_;
    std::unique_ptr<SigTermNotifier> sigTerm_;
    // When the bus announced each connection still on it; older connections existed by watchingSince_.
    std::map<QString, quint64> connectionsSeen_;
    quint64 watchingSince_ = 0;
};

} // namespace mbw::daemon

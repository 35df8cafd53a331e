/*
 * Receives the daemon's bus calls and passes the accepted ones to a single MBWAudioDaemon, created
 * on first use. listen must succeed before clients can reach the service by name. A registration
 * passes through the credentials check, the opening of the process and a last look at whether the
 * caller is still connected; an unregistration needs only the first. Connection times gathered
 * from the bus's announcements feed the second step. The current call's message supplies the
 * sender throughout, so these helpers work only while a bus call is being handled.
 */
#include "MBWAudioDaemon/Service/ServiceDelegate.h"

#include "MBWAudioDaemon/Service/CallerCheck.h"

#include "HelperCommon/DaemonProtocol.h"
#include "MBWStash/Logging/LoggingBridge.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>

#include <cstring>
#include <unistd.h>

namespace mbw::daemon {

namespace {

// The bus's own answers come at once; a bus that does not answer in this time is not fit to vouch for a caller.
constexpr int kBusAnswerTimeoutMs = 5000;

QDBusMessage busDriverCall(const char* method, const QString& argument) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", QString::fromLatin1(method));
    call << argument;
    return call;
}

} // namespace

ServiceDelegate::ServiceDelegate(QDBusConnection connection, std::function<void(int)> exitProcess, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), exitProcess_(std::move(exitProcess)) {
    static_assert(sizeof(pid_t) == sizeof(int), "process identifiers travel as int32");
}

ServiceDelegate::~ServiceDelegate() {
    connection_.unregisterObject(QString::fromLatin1(MBWAudioDaemonProtocol::kObjectPath));
}

bool ServiceDelegate::listen(QString* error) {
    if (!connection_.isConnected()) {
        *error = QStringLiteral("not connected to the bus: %1").arg(connection_.lastError().message());
        return false;
    }
    // Before anything can call: every connection made from now on is then seen before its first call.
    if (!connection_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                             SLOT(nameOwnerChanged(QString, QString, QString)))) {
        *error = QStringLiteral("could not follow the bus's connections: %1").arg(connection_.lastError().message());
        return false;
    }
    // libdbus tells of a lost connection with a signal of its own on this path.
    connection_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                        QStringLiteral("Disconnected"), this, SLOT(busDisconnected()));
    // The fallback time for senders missing from connectionsSeen_, so it must be set before a call
    // can be served.
    watchingSince_ = bootTicksNow();
    if (!connection_.registerObject(QString::fromLatin1(MBWAudioDaemonProtocol::kObjectPath), this,
                                    QDBusConnection::ExportAllSlots)) {
        *error = QStringLiteral("could not serve %1").arg(MBWAudioDaemonProtocol::kObjectPath);
        return false;
    }
    // The name comes last, so a client that finds it also finds the object. If the name is
    // refused, the object is withdrawn again.
    if (!connection_.registerService(QString::fromLatin1(MBWAudioDaemonProtocol::kServiceName))) {
        *error = QStringLiteral("could not take the name %1: %2")
                     .arg(MBWAudioDaemonProtocol::kServiceName, connection_.lastError().message());
        connection_.unregisterObject(QString::fromLatin1(MBWAudioDaemonProtocol::kObjectPath));
        return false;
    }
    return true;
}

void ServiceDelegate::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    // Unique connection names begin with a colon; changes of well-known names say nothing about
    // when a connection was made.
    if (!name.startsWith(':'))
        return;
    // An empty new owner means the connection closed, and erasing it keeps the map to live
    // connections. An empty old owner means it has just opened: ":1.42" going from "" to ":1.42"
    // is stored with the current tick.
    if (newOwner.isEmpty())
        connectionsSeen_.erase(name);
    else if (oldOwner.isEmpty())
        connectionsSeen_.emplace(name, bootTicksNow());
}

// Without a daemon object no call has ever arrived, which counts as nothing registered.
void ServiceDelegate::busDisconnected() {
    if (daemon_ && daemon_->numberOfProcesses() > 0) {
        MBW_APP_LOG(2, "The bus is gone; watching the applications still registered");
        return;
    }
    MBW_APP_LOG(3, "The bus is gone and no application is registered: exiting");
    exitProcess_(0);
}

quint64 ServiceDelegate::connectedBy(const QString& sender) const {
    const auto seen = connectionsSeen_.find(sender);
    return seen != connectionsSeen_.end() ? seen->second : watchingSince_;
}

MBWAudioDaemon& ServiceDelegate::sharedAudioDaemon() {
    if (!daemon_) {
        daemon_ = std::make_unique<MBWAudioDaemon>(exitProcess_);
        // Created after the daemon because its callback dereferences daemon_. As the later member
        // it is also destroyed first, so no SIGTERM callback can meet a destroyed daemon.
        sigTerm_ = std::make_unique<SigTermNotifier>([this] { daemon_->sigTermReceived(); });
    }
    return *daemon_;
}

// Even a version query creates the daemon, and with it the process timer and the SIGTERM handling.
double ServiceDelegate::daemonVersionNumber() {
    sharedAudioDaemon();
    return MBWAudioDaemon::daemonVersionNumber();
}

void ServiceDelegate::registerApp(int pid, const QString& deviceUID) {
    registerFor(MBWAudioDaemonProtocol::kRegisterApp, pid, deviceUID, true);
}

void ServiceDelegate::registerAppSubscribed(int pid, const QString& deviceUID, bool subscribed) {
    registerFor(MBWAudioDaemonProtocol::kRegisterAppSubscribed, pid, deviceUID, subscribed);
}

// The registry is touched only in the last line, so a refusal at any step leaves earlier
// registrations alone. Each failed step has already sent its error reply when this returns.
void ServiceDelegate::registerFor(const char* method, int pid, const QString& deviceUID, bool subscribed) {
    auto& daemon = sharedAudioDaemon();
    const auto credentials = callerCredentials(method, pid);
    if (!credentials)
        return;
    QString refusal;
    auto process = openCallerProcess(*credentials, pid, connectedBy(message().service()), &refusal);
    if (!process) {
        refuse(method, refusal);
        return;
    }
    // Taken after the descriptor: while the caller is still connected, its process has not ended, so the
    // descriptor is that process's.
    const QDBusReply<bool> connected =
        connection().call(busDriverCall("NameHasOwner", message().service()), QDBus::Block, kBusAnswerTimeoutMs);
    // A timeout or an error reply counts the same as a caller that has left.
    if (!connected.isValid() || !connected.value()) {
        refuse(method, QStringLiteral("the caller left the bus"));
        return;
    }
    daemon.registerApp(pid, std::move(process), deviceUID, subscribed);
}

// No process handle is needed, as nothing will be watched; the credentials alone tie the caller to
// the entry it removes.
void ServiceDelegate::unregisterApp(int pid) {
    auto& daemon = sharedAudioDaemon();
    if (!callerCredentials(MBWAudioDaemonProtocol::kUnregisterApp, pid))
        return;
    daemon.unregisterApp(pid);
}

std::optional<QVariantMap> ServiceDelegate::callerCredentials(const char* method, int pid) {
    const QDBusMessage reply = connection().call(busDriverCall("GetConnectionCredentials", message().service()),
                                                 QDBus::Block, kBusAnswerTimeoutMs);
    // A timeout shows up here as an error message instead of a reply, so a silent bus leads to a
    // refusal.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        refuse(method, QStringLiteral("no credentials for the caller: %1").arg(reply.errorMessage()));
        return std::nullopt;
    }
    // The map arrives as a still-packed D-Bus argument, which qdbus_cast unpacks.
    const QVariantMap credentials = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    if (const auto refusal = refusalForCaller(credentials, pid, ::getuid())) {
        refuse(method, *refusal);
        return std::nullopt;
    }
    return credentials;
}

void ServiceDelegate::refuse(const char* method, const QString& why) {
    MBW_APP_LOG(2, "Refused %s from %s: %s", method, message().service().toUtf8().constData(),
                why.toUtf8().constData());
    // Sending the error also stops Qt from sending the slot's normal reply, so callers of refuse
    // only have to return.
    sendErrorReply(QDBusError::AccessDenied, why);
}

} // namespace mbw::daemon

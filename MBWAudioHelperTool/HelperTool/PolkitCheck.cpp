/*
 * Turns one polkit question into a single asynchronous bus call and reduces its reply to one of
 * four outcomes. The check returns as soon as the call is sent, and the handler connected to the
 * call's watcher later passes the outcome to `done`. The cancellation id is the only link between
 * a check and its withdrawal, so both calls must go out on the same connection with the same id.
 */
#include "MBWAudioHelperTool/HelperTool/PolkitCheck.h"

#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "HelperCommon/Authorization/PolkitTypes.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>

namespace mbw {
namespace {

// CheckAuthorization's answer on the bus: (bba{ss}).
constexpr char kResultSignature[] = "(bba{ss})";

} // namespace

void checkAuthorization(const QDBusConnection& bus, const QString& sender, const QString& action,
                        const QString& cancellationId, int timeoutMs, QObject* context,
                        std::function<void(AuthorizationOutcome, const QString& failure)> done) {
    // QtDBus can marshal a custom type only once it is registered, so this comes before any
    // argument is appended.
    registerPolkitTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(kPolkitServiceName, kPolkitAuthorityPath,
                                                       kPolkitAuthorityInterface, "CheckAuthorization");
    const PolkitSubject subject{"system-bus-name", {{"name", sender}}};
    call << busForm(subject) << action << busForm(QMap<QString, QString>())
         << QVariant::fromValue(kPolkitAllowUserInteraction) << cancellationId;
    // Being a child of `context`, the watcher is destroyed with it, and `done` then never runs.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, bus, action, cancellationId, done = std::move(done)] {
                         // Deferred because this handler runs inside the watcher's own signal and
                         // still reads the reply from it.
                         watcher->deleteLater();
                         // The message as it came: an error reply carries a name and a text, never the result.
                         const QDBusMessage reply = watcher->reply();
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             // Given up on: polkit would otherwise keep the prompt (and its own place) open.
                             const QDBusError::ErrorType error = QDBusError(reply).type();
                             // QtDBus raises NoReply itself when `timeoutMs` runs out, and polkit
                             // learns nothing of that. Other errors, such as the one that ends a
                             // withdrawn check, need no cancel.
                             if (error == QDBusError::NoReply || error == QDBusError::Timeout)
                                 cancelAuthorizationCheck(bus, cancellationId);
                             const QString failure = reply.errorName() + ": " + reply.errorMessage();
                             qWarning("polkit could not check %s: %s", qUtf8Printable(action), qUtf8Printable(failure));
                             done(AuthorizationOutcome::Failed, failure);
                             return;
                         }
                         // Checked before the arguments are touched: an empty reply has the
                         // signature "" and no argument 0 to read.
                         if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != kResultSignature) {
                             const QString failure =
                                 QString("polkit answered %1 with \"%2\", not \"%3\"")
                                     .arg(action, reply.signature(), QLatin1String(kResultSignature));
                             qWarning("%s", qUtf8Printable(failure));
                             done(AuthorizationOutcome::Failed, failure);
                             return;
                         }
                         const auto result = qdbus_cast<PolkitAuthorizationResult>(reply.arguments().at(0));
                         // Without the "polkit.dismissed" detail the lookup gives an empty string,
                         // so the outcome is Denied.
                         if (result.isAuthorized)
                             done(AuthorizationOutcome::Granted, {});
                         else if (result.details.value("polkit.dismissed") == "true")
                             done(AuthorizationOutcome::Dismissed, {});
                         else
                             done(AuthorizationOutcome::Denied, {});
                     });
}

void cancelAuthorizationCheck(const QDBusConnection& bus, const QString& cancellationId) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPolkitServiceName, kPolkitAuthorityPath,
                                                       kPolkitAuthorityInterface, "CancelCheckAuthorization");
    call << cancellationId;
    // A polkit that is not running holds no check to withdraw, so it is not started for this.
    call.setAutoStartService(false);
    // Any reply is ignored, including an error for a check that has already ended.
    bus.send(call);
}

} // namespace mbw

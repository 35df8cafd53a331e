#include "MBWAudioHelperTool/HelperTool/PolkitCheck.h"

#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "HelperCommon/Authorization/PolkitTypes.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace mbw {

void checkAuthorization(const QDBusConnection& bus, const QString& sender, const QString& action,
                        const QString& cancellationId, int timeoutMs, QObject* context,
                        std::function<void(AuthorizationOutcome, const QString& failure)> done) {
    registerPolkitTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(kPolkitServiceName, kPolkitAuthorityPath,
                                                       kPolkitAuthorityInterface, "CheckAuthorization");
    const PolkitSubject subject{"system-bus-name", {{"name", sender}}};
    call << busForm(subject) << action << busForm(QMap<QString, QString>())
         << QVariant::fromValue(kPolkitAllowUserInteraction) << cancellationId;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, bus, cancellationId, done = std::move(done)] {
                         watcher->deleteLater();
                         const QDBusPendingReply<PolkitAuthorizationResult> reply = *watcher;
                         // Given up on: polkit would otherwise keep the prompt (and its own place) open.
                         const QDBusError::ErrorType error = reply.isError() ? reply.error().type()
                                                                              : QDBusError::NoError;
                         if (error == QDBusError::NoReply || error == QDBusError::Timeout)
                             cancelAuthorizationCheck(bus, cancellationId);
                         if (reply.isError()) {
                             done(AuthorizationOutcome::Failed, reply.error().name() + ": " + reply.error().message());
                             return;
                         }
                         const PolkitAuthorizationResult result = reply.value();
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
    call.setAutoStartService(false);
    bus.send(call);
}

} // namespace mbw

#include "MBWAudioHelperTool/HelperTool/HelperTool.h"

#include "HelperCommon/Authorization/Common.h"
#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "MBWAudioHelperTool/HelperTool/PolkitCheck.h"
#include "MBWAudioHelperTool/HelperTool/SnippetFiles.h"

#include <QDBusMessage>

namespace mbw {

HelperTool::HelperTool(QDBusConnection bus, QString root, QString packageFolder,
                       std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), root_(std::move(root)), packageFolder_(std::move(packageFolder)) {
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(idleTimeout);
    connect(&idleTimer_, &QTimer::timeout, this, &HelperTool::idle);
    // Started by the bus for a call: counts down until that call arrives, and exits if it never does.
    idleTimer_.start();
}

bool HelperTool::run(QString* error) {
    if (!bus_.registerObject(kHelperToolObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
        *error = QString("Could not publish %1: %2").arg(kHelperToolObjectPath, bus_.lastError().message());
        return false;
    }
    if (!bus_.registerService(kHelperToolServiceName)) {
        *error = QString("Could not take the name %1: %2").arg(kHelperToolServiceName, bus_.lastError().message());
        bus_.unregisterObject(kHelperToolObjectPath);
        return false;
    }
    return true;
}

QString HelperTool::getVersion() { return kHelperToolVersion; }

void HelperTool::installHALDriver() { serve(Command::Install, kInstallHALDriverMethod); }

void HelperTool::uninstallHALDriver() { serve(Command::Uninstall, kUninstallHALDriverMethod); }

void HelperTool::serve(Command command, const char* method) {
    const std::optional<QString> action = Common::authorizationRightForCommand(method);
    Q_ASSERT(action);
    setDelayedReply(true);
    const QDBusMessage request = message();
    ++requestsInProgress_;
    idleTimer_.stop();
    // The subject is the sender the bus stamped on the message: a caller cannot name anyone else.
    checkAuthorization(bus_, request.service(), *action, this,
                       [this, command, request](AuthorizationOutcome outcome, const QString& failure) {
                           switch (outcome) {
                           case AuthorizationOutcome::Granted: break;
                           case AuthorizationOutcome::Denied:
                               finish(request, false, kHelperToolErrorNotAuthorized, "Not authorized");
                               return;
                           case AuthorizationOutcome::Dismissed:
                               finish(request, false, kHelperToolErrorCancelled, "The request was dismissed");
                               return;
                           case AuthorizationOutcome::Failed:
                               finish(request, false, kHelperToolErrorAuthorizationFailed,
                                      "Could not check the authorization. " + failure);
                               return;
                           }
                           QString error;
                           const bool done = command == Command::Install
                                                 ? installSnippets(root_, packageFolder_, &error)
                                                 : uninstallSnippets(root_, &error);
                           finish(request, done, kHelperToolErrorFailed, error);
                       });
}

void HelperTool::finish(const QDBusMessage& request, bool success, const QString& errorName, const QString& text) {
    bus_.send(success ? request.createReply() : request.createErrorReply(errorName, text));
    if (--requestsInProgress_ == 0)
        idleTimer_.start();
}

} // namespace mbw

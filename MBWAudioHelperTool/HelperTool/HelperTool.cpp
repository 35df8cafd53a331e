#include "MBWAudioHelperTool/HelperTool/HelperTool.h"

#include "HelperCommon/Authorization/Common.h"
#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "MBWAudioHelperTool/HelperTool/PolkitCheck.h"
#include "MBWAudioHelperTool/HelperTool/SnippetFiles.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>

#include <algorithm>

namespace mbw {

HelperTool::HelperTool(QDBusConnection bus, QString root, QString packageFolder,
                       std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), root_(std::move(root)), packageFolder_(std::move(packageFolder)),
      authorizationTimeout_(kAuthorizationPromptTimeoutMs) {
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(idleTimeout);
    connect(&idleTimer_, &QTimer::timeout, this, &HelperTool::idleTimedOut);
    // Started by the bus for a call: counts down until that call arrives, and exits if it never does.
    idleTimer_.start();
    callers_ = new QDBusServiceWatcher(this);
    callers_->setConnection(bus_);
    callers_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(callers_, &QDBusServiceWatcher::serviceUnregistered, this, &HelperTool::callerLeft);
}

HelperTool::~HelperTool() = default;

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

QString HelperTool::getVersion() {
    noteActivity();
    return kHelperToolVersion;
}

void HelperTool::installHALDriver() { serve(Command::Install, kInstallHALDriverMethod); }

void HelperTool::uninstallHALDriver() { serve(Command::Uninstall, kUninstallHALDriverMethod); }

void HelperTool::noteActivity() {
    if (!leaving_ && inProgress_.empty())
        idleTimer_.start();
}

void HelperTool::serve(Command command, const char* method) {
    const std::optional<QString> action = Common::authorizationRightForCommand(method);
    Q_ASSERT(action);
    const QDBusMessage request = message();
    const QString sender = request.service();
    if (stopping_) {
        sendErrorReply(kHelperToolErrorBusy, "The helper tool is stopping; nothing was changed. Try again");
        return;
    }
    // Refused before polkit is asked: a held prompt must not let one caller queue up work, or take every place.
    if (inProgress_.count(sender)) {
        sendErrorReply(kHelperToolErrorBusy, "Another command of this caller is still in progress");
        return;
    }
    // One user's many connections count as one caller: an authentication agent that never answers must not let a
    // user hold every place.
    std::optional<uint> user;
    if (callerUser_) {
        user = callerUser_(sender);
    } else if (const QDBusReply<uint> busUser = bus_.interface()->serviceUid(sender); busUser.isValid()) {
        user = busUser.value();
    }
    if (!user) {
        sendErrorReply(kHelperToolErrorFailed, "The caller's user could not be found");
        return;
    }
    if (std::any_of(inProgress_.begin(), inProgress_.end(),
                    [&](const auto& entry) { return entry.second.user == *user; })) {
        sendErrorReply(kHelperToolErrorBusy, "Another command of this user is still in progress");
        return;
    }
    if (int(inProgress_.size()) >= kHelperToolMaxCommandsInProgress) {
        sendErrorReply(kHelperToolErrorBusy, "The helper is busy with other commands; try again later");
        return;
    }
    setDelayedReply(true);
    idleTimer_.stop();
    const QString cancellationId = QString("mbw-helper-%1").arg(++checksMade_);
    inProgress_[sender] = Request{request, *user, cancellationId, false};
    callers_->addWatchedService(sender);
    // The subject is the sender the bus stamped on the message: a caller cannot name anyone else.
    checkAuthorization(bus_, sender, *action, cancellationId, int(authorizationTimeout_.count()), this,
                       [this, sender, command](AuthorizationOutcome outcome, const QString& failure) {
                           const auto found = inProgress_.find(sender);
                           if (found == inProgress_.end())
                               return;
                           if (found->second.withdrawn) {
                               finish(sender, false, {}, {});
                               return;
                           }
                           switch (outcome) {
                           case AuthorizationOutcome::Granted: authorized(sender, command); return;
                           case AuthorizationOutcome::Denied:
                               finish(sender, false, kHelperToolErrorNotAuthorized, "Not authorized");
                               return;
                           case AuthorizationOutcome::Dismissed:
                               finish(sender, false, kHelperToolErrorCancelled, "The request was dismissed");
                               return;
                           case AuthorizationOutcome::Failed:
                               finish(sender, false, kHelperToolErrorAuthorizationFailed,
                                      "Could not check the authorization. " + failure);
                               return;
                           }
                       });
}

void HelperTool::authorized(const QString& sender, Command command) {
    // The bus's word, asked now: the notice of a caller's leaving may still be on its way. Nothing is written for a
    // caller that is gone.
    const QDBusReply<bool> present = bus_.interface()->isServiceRegistered(sender);
    if (!present.isValid() || !present.value()) {
        inProgress_[sender].withdrawn = true;
        finish(sender, false, {}, {});
        return;
    }
    QString error;
    const bool done = command == Command::Install ? installSnippets(root_, packageFolder_, &error)
                                                  : uninstallSnippets(root_, &error);
    finish(sender, done, kHelperToolErrorFailed, error);
}

void HelperTool::callerLeft(const QString& sender) {
    const auto found = inProgress_.find(sender);
    if (found == inProgress_.end() || found->second.withdrawn)
        return;
    // Its place is freed once polkit lets go of the check (it answers the check with an error).
    found->second.withdrawn = true;
    cancelAuthorizationCheck(bus_, found->second.cancellationId);
}

void HelperTool::finish(const QString& sender, bool success, const QString& errorName, const QString& text) {
    const auto found = inProgress_.find(sender);
    if (found == inProgress_.end())
        return;
    if (!found->second.withdrawn) {
        const QDBusMessage& request = found->second.message;
        bus_.send(success ? request.createReply() : request.createErrorReply(errorName, text));
    }
    inProgress_.erase(found);
    callers_->removeWatchedService(sender);
    if (!inProgress_.empty())
        return;
    if (leaving_)
        leaveOnceDone();
    else
        idleTimer_.start();
}

void HelperTool::idleTimedOut() {
    if (leaving_ || !inProgress_.empty())
        return;
    leaving_ = true;
    idleTimer_.stop();
    // Without the name, later calls make the bus start a fresh tool; those the bus already handed to this one come
    // in before the bus's answer below, and are served as usual.
    bus_.unregisterService(kHelperToolServiceName);
    drainThenLeave();
}

void HelperTool::stop() {
    if (stopping_)
        return;
    stopping_ = true;
    leaving_ = true;
    idleTimer_.stop();
    bus_.unregisterService(kHelperToolServiceName);
    // A command waiting for polkit is withdrawn there (its prompt closes) and answered now; polkit's later answer
    // finds nothing in progress and writes nothing. File work runs on this thread, so none is half done here.
    for (const auto& [sender, request] : inProgress_) {
        callers_->removeWatchedService(sender);
        if (request.withdrawn)
            continue;
        cancelAuthorizationCheck(bus_, request.cancellationId);
        bus_.send(request.message.createErrorReply(kHelperToolErrorBusy,
                                                   "The helper tool is stopping; nothing was changed. Try again"));
    }
    inProgress_.clear();
    // The answer to a round trip sent now comes after all of that has reached the bus: until then the tool stays,
    // even should an idle exit's earlier round trip come back first.
    drained_ = false;
    drainThenLeave();
}

void HelperTool::drainThenLeave() {
    const QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "GetId");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ping), this);
    ++roundTripsInFlight_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (--roundTripsInFlight_ > 0)
            return;
        drained_ = true;
        leaveOnceDone();
    });
}

void HelperTool::leaveOnceDone() {
    if (left_ || !drained_ || !inProgress_.empty())
        return;
    left_ = true;
    Q_EMIT idle();
}

} // namespace mbw

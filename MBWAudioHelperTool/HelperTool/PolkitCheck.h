#pragma once
// Asks polkit whether the sender of a bus message holds an action, letting polkit prompt for a password.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace mbw {

enum class AuthorizationOutcome {
    Granted = 1,
    Denied,
    // The user dismissed the password prompt.
    Dismissed,
    // polkit could not be asked, or failed the call (a withdrawn check among them).
    Failed,
};

// Calls CheckAuthorization on `bus`'s authority for `action` with the subject "system-bus-name" `sender` (the
// caller's unique name, as the bus stamped it on the message), user interaction allowed and `cancellationId`
// (unique among this connection's checks), then `done` with the outcome and, for Failed, the bus error's name and
// text (or the shape of a reply that is not the result), which it also logs. The call may wait for a person, up to
// `timeoutMs`; a check still open then is withdrawn from polkit (its prompt closes) and fails. `done` runs on `context`'s thread, and not at all once `context` is gone.
void checkAuthorization(const QDBusConnection& bus, const QString& sender, const QString& action,
                        const QString& cancellationId, int timeoutMs, QObject* context,
                        std::function<void(AuthorizationOutcome, const QString& failure)> done);

// Withdraws the check made with `cancellationId` (its prompt closes; the check then fails). Does not wait.
void cancelAuthorizationCheck(const QDBusConnection& bus, const QString& cancellationId);

} // namespace mbw

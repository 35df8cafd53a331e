/*
 * Holds the table that ties each disk command to its polkit action and checks that polkit knows
 * those actions. Look-up, enumeration and set-up all read the one table from commandInfo(), so a
 * command added there reaches all three. Set-up asks polkit for its whole action list in one
 * blocking call, then walks the table against that list.
 */
#include "HelperCommon/Authorization/Common.h"

#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "HelperCommon/Authorization/PolkitTypes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QSet>

#include <QCoreApplication>

namespace mbw {

// Prompts are translated once, when the first call builds the table; a translator installed later
// does not change them.
const std::map<QString, CommandRight>& Common::commandInfo() {
    // Never destroyed: a bus reply may still look a right up while the process exits.
    static const auto* const table = new std::map<QString, CommandRight>{
        {kInstallHALDriverMethod,
         {"com.mossbrookware.MBWAH.installHALDriver", "auth_admin",
          QCoreApplication::translate("Common", "mossbrookware is trying to install its app-audio driver")}},
        {kUninstallHALDriverMethod,
         {"com.mossbrookware.MBWAH.unInstallHALDriver", "auth_admin",
          QCoreApplication::translate("Common", "mossbrookware is trying to uninstall its app-audio driver")}},
    };
    return *table;
}

std::optional<QString> Common::authorizationRightForCommand(const QString& command) {
    const auto& table = commandInfo();
    const auto found = table.find(command);
    // A command outside the table, such as getVersion, has no right to ask for.
    if (found == table.end())
        return std::nullopt;
    return found->second.authRightName;
}

void Common::enumerateRightsUsingBlock(
    const std::function<void(const QString& name, const QString& defaultRule, const QString& description)>& block) {
    for (const auto& [command, right] : commandInfo()) {
        // Checked only in builds with Qt's assertions on.
        Q_ASSERT(!right.authRightName.isEmpty() && !right.authRightDefault.isEmpty());
        block(right.authRightName, right.authRightDefault, right.authRightDescription);
    }
}

void Common::setupAuthorizationRights(const QDBusConnection* bus, std::optional<AuthHelperError>* error) {
    if (!bus) {
        if (error)
            *error = AuthHelperError{AuthHelperError::kNoAuthority, "Invalid call. No authRef specified"};
        return;
    }
    // Must come before the reply is read: QtDBus cannot turn it into a list of
    // PolkitActionDescription until that type is registered.
    registerPolkitTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(kPolkitServiceName, kPolkitAuthorityPath,
                                                       kPolkitAuthorityInterface, "EnumerateActions");
    call << QString();
    const QDBusReply<QList<PolkitActionDescription>> reply = bus->call(call);
    QSet<QString> known;
    // After a failed call `known` stays empty, so each right counts as unknown and the error
    // carries the bus's own reason.
    if (reply.isValid()) {
        for (const PolkitActionDescription& action : reply.value())
            known.insert(action.actionId);
    }
    const QString failure = reply.isValid() ? QString("polkit does not know it")
                                            : reply.error().name() + ": " + reply.error().message();
    enumerateRightsUsingBlock([&](const QString& name, const QString& defaultRule, const QString& description) {
        // Later rights overwrite earlier ones: with both unknown, the map's key order puts
        // installHALDriver first, so the uninstall right's error remains.
        if (known.contains(name) || !error)
            return;
        *error = AuthHelperError{AuthHelperError::kRightUnknown,
                                 QString("Could not setup auth right: %1 (default: %2), %3. Error: %4")
                                     .arg(name, defaultRule, description, failure)};
    });
}

} // namespace mbw

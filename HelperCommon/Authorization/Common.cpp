#include "HelperCommon/Authorization/Common.h"

#include "HelperCommon/Authorization/HelperToolProtocol.h"

#include <QCoreApplication>

namespace mbw {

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
    if (found == table.end())
        return std::nullopt;
    return found->second.authRightName;
}

void Common::enumerateRightsUsingBlock(
    const std::function<void(const QString& name, const QString& defaultRule, const QString& description)>& block) {
    for (const auto& [command, right] : commandInfo()) {
        Q_ASSERT(!right.authRightName.isEmpty() && !right.authRightDefault.isEmpty());
        block(right.authRightName, right.authRightDefault, right.authRightDescription);
    }
}

} // namespace mbw

#pragma once
// The helper tool's command table: for each of its disk commands (keyed by the bus method's name) the polkit action
// that guards it, the default the action ships with and the prompt polkit shows. The client and the tool share it;
// the polkit policy file the package installs declares the same actions.

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace mbw {

struct CommandRight {
    // The polkit action id.
    QString authRightName;
    // The implicit authorization the action ships with: "auth_admin" (asked every time, never kept).
    QString authRightDefault;
    // The prompt, translated through the application's translations (the text itself when there is none).
    QString authRightDescription;
};

class Common {
public:
    // The table, built on first use and kept for the process's life.
    static const std::map<QString, CommandRight>& commandInfo();
    // The action guarding `command` (a bus method name), absent for a command not in the table.
    static std::optional<QString> authorizationRightForCommand(const QString& command);
    // Calls `block` once per command with its action, default and prompt, in the table's order.
    static void enumerateRightsUsingBlock(
        const std::function<void(const QString& name, const QString& defaultRule, const QString& description)>&
            block);
};

} // namespace mbw

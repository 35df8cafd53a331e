#pragma once
// The helper tool's command table: for each of its disk commands (keyed by the bus method's name) the polkit action
// that guards it, the default the action ships with and the prompt polkit shows. The client and the tool share it;
// the polkit policy file the package installs declares the same actions.

#include <QString>

class QDBusConnection;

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

// An error of the rights' set-up: domain "Auth Helper".
struct AuthHelperError {
    static constexpr const char* kDomain = "Auth Helper";
    // No bus to reach polkit was given.
    static constexpr int kNoAuthority = 1;
    // polkit does not know a right of the table, or could not be asked.
    static constexpr int kRightUnknown = 2;

    int code = 0;
    QString localizedDescription;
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
    // Makes sure polkit, reached on `bus` (the system bus), knows every right of the table. Rights cannot be made
    // at run time: the package's policy file declares them, so this checks that polkit has read it. A null `bus`
    // stores a kNoAuthority error and asks nothing. Each right polkit does not know stores a kRightUnknown error
    // naming it (the last such right wins). `error` may be null; nothing is stored when all is well. Blocks for
    // polkit's answer (the bus's default timeout at most).
    static void setupAuthorizationRights(const QDBusConnection* bus, std::optional<AuthHelperError>* error);
};

} // namespace mbw

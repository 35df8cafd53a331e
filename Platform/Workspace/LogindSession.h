#pragma once
// The login session's activity from logind on the system bus. This process's session is found by its process
// (Manager.GetSessionByPID), else by $XDG_SESSION_ID (Manager.GetSession), else through the session object logind
// gives every caller ("session/auto", whose Id names the real one: logind signals changes on the real path only).
// Its Active property is then followed through PropertiesChanged, reading it back when a change only invalidates it.
//
// Without logind (no system bus, or no logind on it) nothing is ever reported, and one line is logged.
//
// Threads: made, used and released on the main thread; the bus's answers arrive there through the event loop.

#include "Platform/Workspace/LoginSession.h"

#include <QDBusConnection>

#include <memory>

namespace platform {

class LogindSession final : public LoginSession {
public:
    explicit LogindSession(QDBusConnection systemBus);
    ~LogindSession() override;
    LogindSession(const LogindSession&) = delete;
    LogindSession& operator=(const LogindSession&) = delete;

    [[nodiscard]] AnyCancellable observeActivity(Observer observer) override;

    class Watcher;

private:
    std::shared_ptr<Watcher> watcher_;
};

} // namespace platform

#pragma once
// Whether this login session is the active one on its seat (a user switch, or the screen handed to another
// session, makes it inactive). An interface so tests can play the session changes.
//
// Threads: observe() on the main thread; observers are called on the main queue.

#include "Platform/Reactive/AnyCancellable.h"

#include <functional>

namespace platform {

class LoginSession {
public:
    using Observer = std::function<void(bool active)>;
    virtual ~LoginSession() = default;
    // Called at each change of the session's activity (never for the state at the time of the call), until the
    // token ends.
    [[nodiscard]] virtual AnyCancellable observeActivity(Observer observer) = 0;
};

} // namespace platform

#pragma once
// Reports which screens and panels the user opens: a start report once, soon after the store is built, then one
// report per navigation action (opening a scene's desk, the storyboard, showing or hiding the presentation, the
// scene list and the properties). Reads actions only; sends nothing while the user's consent is off.

#include "app/Model/Store/WorldActions.h"
#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Model/Store/Middleware.h"

namespace mbw {

class AnalyticsMiddleware final : public Middleware<WorldActions, WorldActions, WorldState> {
public:
    AnalyticsMiddleware() = default;

    // Keeps the state getter and queues the start report on the main queue.
    void receiveContext(GetState getState, Output output) override;
    AfterReducer handle(const WorldActions& action, const ActionSource& source) override;

private:
    GetState getState_;
};

} // namespace mbw

#pragma once
// Announces, after the dispatch has returned, every stream action that moves, scales or resizes a stream on the
// canvas: "streamOffsetWasChanged" on the default notification centre, the stream as object, so the output
// composition lays its layers out again. It never changes, holds back or adds an action.

#include "app/Model/Store/WorldActions.h"
#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Model/Store/Middleware.h"

#include <QString>

namespace mbw {

// "streamOffsetWasChanged".
const QString& streamOffsetWasChangedNotification();

class LayoutMiddleware final : public Middleware<WorldActions, WorldActions, WorldState> {
public:
    LayoutMiddleware() = default;

    void receiveContext(GetState getState, Output output) override;
    // Queues one post on the main queue per matching action, in dispatch order; the notification's object is the
    // stream carried in the action (a StreamRef in Notification::object, absent when the action carries none).
    AfterReducer handle(const WorldActions& action, const ActionSource& source) override;

    const GetState& getState() const { return getState_; }

private:
    GetState getState_;
};

} // namespace mbw
